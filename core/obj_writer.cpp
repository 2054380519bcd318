// The object writer: CPDFObj values written in PDF syntax. The output has no line breaks inside
// values and exactly one form per value, which the document writer relies on.

#include "core/obj_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/buf_reader.h"
#include "core/limits.h"
#include "core/pdf_obj.h"
#include "core/stream.h"
#include "core/stream_sink.h"
#include "core/string_util.h"
#include "security/sec_hand.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

// Bytes of a name written as they are; every other byte is written #XX.
struct PlainNameBytes {
  bool is[256] = {};
  constexpr PlainNameBytes() {
    for (int c = '0'; c <= '9'; ++c) is[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) is[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) is[c] = true;
    is[static_cast<uint8_t>('+')] = is[static_cast<uint8_t>('-')] = true;
    is[static_cast<uint8_t>('.')] = is[static_cast<uint8_t>('_')] = true;
  }
};
constexpr PlainNameBytes kPlainName;

void PutName(CKLStreamSink& s, const char* text) {
  s.Put('/');
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
    if (kPlainName.is[*p]) {
      s.Put(static_cast<char>(*p));
    } else {
      const char escape[3] = {'#', kHex[*p >> 4], kHex[*p & 15]};
      s.Put(escape, 3);
    }
  }
}

void PutHex(CKLStreamSink& s, const uint8_t* bytes, int32_t n) {
  s.Put('<');
  char pair[2];
  for (int32_t i = 0; i < n; ++i) {
    pair[0] = kHex[bytes[i] >> 4];
    pair[1] = kHex[bytes[i] & 15];
    s.Put(pair, 2);
  }
  s.Put('>');
}

// What each byte takes inside a literal string: 1 as it is (printable ASCII), 2 after a backslash
// (the delimiters, the backslash and the controls with a letter of their own), 4 as \ddd. A carriage
// return is escaped too: a reader takes a raw one for a line feed.
struct LiteralBytes {
  uint8_t cost[256] = {};
  char letter[256] = {};
  constexpr LiteralBytes() {
    for (int c = 0; c < 256; ++c) cost[c] = c >= 0x20 && c < 0x7F ? 1 : 4;
    const char escaped[][2] = {{'(', '('}, {')', ')'}, {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'},
                               {'\t', 't'},  {'\b', 'b'}, {'\f', 'f'}};
    for (const auto& e : escaped) {
      cost[static_cast<uint8_t>(e[0])] = 2;
      letter[static_cast<uint8_t>(e[0])] = e[1];
    }
  }
};
constexpr LiteralBytes kLiteral;

int64_t LiteralLength(const uint8_t* bytes, int32_t n) {
  int64_t length = 2;
  for (int32_t i = 0; i < n; ++i) length += kLiteral.cost[bytes[i]];
  return length;
}

void PutLiteral(CKLStreamSink& s, const uint8_t* bytes, int32_t n) {
  s.Put('(');
  int32_t plain = 0;  // where the run of bytes written as they are began
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t c = bytes[i];
    if (kLiteral.cost[c] == 1) continue;
    s.Put(bytes + plain, static_cast<size_t>(i - plain));
    plain = i + 1;
    if (kLiteral.letter[c]) {
      const char escape[2] = {'\\', kLiteral.letter[c]};
      s.Put(escape, 2);
    } else {
      const char escape[4] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + (c >> 3 & 7)),
                              static_cast<char>('0' + (c & 7))};
      s.Put(escape, 4);
    }
  }
  s.Put(bytes + plain, static_cast<size_t>(n - plain));
  s.Put(')');
}

// The shorter of the literal and the hexadecimal form; hexadecimal where they are as long, and
// always with `hexOnly` (a signature's Contents, which is filled in later digit by digit).
void PutStringBytes(CKLStreamSink& s, const uint8_t* bytes, int32_t n, bool hexOnly) {
  if (!hexOnly && LiteralLength(bytes, n) < 2 + 2 * int64_t{n}) {
    PutLiteral(s, bytes, n);
  } else {
    PutHex(s, bytes, n);
  }
}

void PutString(CKLStreamSink& s, const CKLBytes& str, const CPDFWriteCtx* ctx, bool hexOnly) {
  if (!ctx || !ctx->encrypt || str.length <= 0 || !str.data) {
    PutStringBytes(s, str.data, str.data ? str.length : 0, hexOnly);
    return;
  }
  // The encryptor may use its input as scratch, so it gets a copy.
  const uint32_t size = ctx->encrypt->GetEncryptedSize(static_cast<uint32_t>(str.length));
  uint8_t* in = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(str.length)));
  uint8_t* out = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  int32_t n = -1;
  if (in && out) {
    std::memcpy(in, str.data, static_cast<size_t>(str.length));
    ctx->encrypt->EncryptString(ctx->objNum, ctx->gen, in, str.length, out, &n);
  }
  if (n < 0 || static_cast<uint64_t>(n) > size) {
    s.Fail();
    n = 0;
  }
  PutStringBytes(s, out, n, hexOnly);
  std::free(in);
  std::free(out);
}

// A text of a fixed value's magnitude: integer part and up to eight fraction digits.
constexpr int32_t kMostDigits = 8;
struct RealText {
  uint64_t whole;
  int32_t count;
  uint8_t digits[kMostDigits];
};

// The texts of `count` digits just below (or at) and just above the fraction f, by the reader's
// weights; their distances from f. Above all nines lies the next integer.
void Neighbours(uint64_t whole, int64_t f, const uint8_t (&greedy)[kKLFractionDigits], int32_t count,
                RealText* below, int64_t* belowError, RealText* above, int64_t* aboveError) {
  *below = RealText{whole, count, {}};
  int64_t value = 0;
  for (int32_t i = 0; i < count; ++i) {
    below->digits[i] = greedy[i];
    value += greedy[i] * kKLFractionWeights[i];
  }
  *belowError = f - value;
  *above = *below;
  int32_t i = count - 1;
  while (i >= 0 && above->digits[i] == 9) above->digits[i--] = 0;
  if (i < 0) {
    *above = RealText{whole + 1, 0, {}};
    *aboveError = CKLFixed::kOne - f;
    return;
  }
  ++above->digits[i];
  value = 0;
  for (int32_t j = 0; j <= i; ++j) value += above->digits[j] * kKLFractionWeights[j];
  above->count = i + 1;
  *aboveError = value - f;
}

// The shortest text the number reader reads back as the magnitude m; false when its weights
// reach no text that does.
bool ReaderText(uint64_t m, RealText* text) {
  const uint64_t whole = m >> 26;
  const int64_t f = static_cast<int64_t>(m & (CKLFixed::kOne - 1));
  // The largest digits not passing f, one place after another.
  uint8_t greedy[kKLFractionDigits];
  int64_t rest = f;
  for (int i = 0; i < kKLFractionDigits; ++i) {
    const int64_t d = rest / kKLFractionWeights[i] < 9 ? rest / kKLFractionWeights[i] : 9;
    greedy[i] = static_cast<uint8_t>(d);
    rest -= d * kKLFractionWeights[i];
  }
  for (int32_t count = 0; count <= kKLFractionDigits; ++count) {
    RealText below, above;
    int64_t belowError = 0, aboveError = 0;
    Neighbours(whole, f, greedy, count, &below, &belowError, &above, &aboveError);
    if (belowError == 0 || aboveError == 0) {
      *text = belowError == 0 ? below : above;
      return true;
    }
  }
  return false;
}

// The shortest decimal whose exact value lies nearer the magnitude m than any other multiple of
// 2^-26, so that a reader of exact decimals gets m back. Eight digits always suffice: they step by
// less than 2^-26.
RealText ExactText(uint64_t m) {
  const int64_t f = static_cast<int64_t>(m & (CKLFixed::kOne - 1));
  RealText text{m >> 26, 0, {}};
  int64_t scale = 1;
  for (int32_t count = 1; count <= kMostDigits; ++count) {
    scale *= 10;
    const int64_t d = (f * scale + (CKLFixed::kOne >> 1)) >> 26;
    // |d / scale - f / 2^26| < 2^-27; a tie cannot happen with so few digits.
    const int64_t miss = d * CKLFixed::kOne - f * scale;
    if (2 * (miss < 0 ? -miss : miss) >= scale) continue;
    text.count = count;
    for (int32_t i = count - 1, rest = static_cast<int32_t>(d); i >= 0; --i, rest /= 10)
      text.digits[i] = static_cast<uint8_t>(rest % 10);
    break;
  }
  return text;
}

void PutText(CKLStreamSink& s, bool negative, uint64_t whole, const uint8_t* digits, int32_t count) {
  char text[48];
  char* p = text;
  if (negative) *p++ = '-';
  p = std::to_chars(p, text + sizeof(text), whole).ptr;
  if (count) *p++ = '.';
  for (int32_t i = 0; i < count; ++i) *p++ = static_cast<char>('0' + digits[i]);
  s.Put(text, static_cast<size_t>(p - text));
}

// The digits a real was read from, while the number reader still gives them the value held.
bool PutOwnDigits(CKLStreamSink& s, const CPDFObj& v) {
  int64_t digits = 0;
  int32_t decimals = 0;
  if (!KLUnpackDecimal(v.w[1], &digits, &decimals) || KLDecimalValue(digits, decimals) != v.real) return false;
  char plain[24];
  const uint64_t magnitude = digits < 0 ? 0 - static_cast<uint64_t>(digits) : static_cast<uint64_t>(digits);
  const int32_t n = static_cast<int32_t>(std::to_chars(plain, plain + sizeof(plain), magnitude).ptr - plain);
  // Zeros in front up to one before the point: 0.05 keeps 5 with two decimals.
  const int32_t zeros = decimals + 1 > n ? decimals + 1 - n : 0;
  const int32_t total = zeros + n;
  char text[300];
  char* p = text;
  if (digits < 0) *p++ = '-';
  for (int32_t i = 0; i < total; ++i) {
    if (i == total - decimals) *p++ = '.';
    *p++ = i < zeros ? '0' : plain[i - zeros];
  }
  s.Put(text, static_cast<size_t>(p - text));
  return true;
}

// A real read from a file is written with its own digits. Any other is written as the shortest
// text that reads back as the same fixed value: by the number reader (a value read from 0.5, one
// unit short of a half, is written 0.5; one read from 3.14159265358979e0 is written 3.1415926, as
// the reader weighs its first seven decimals) or by an exact reader (the half itself is written 0.5
// too; a third 0.33333333), the number reader's where they are as short.
void PutReal(CKLStreamSink& s, const CPDFObj& real) {
  if (PutOwnDigits(s, real)) return;
  const CKLFixed v = real.real;
  if ((v & (CKLFixed::kOne - 1)) == 0) {
    s.PutInt(static_cast<int32_t>(v >> 26));
    return;
  }
  const bool negative = v < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  RealText t = ExactText(magnitude);
  RealText read;
  if (ReaderText(magnitude, &read) && read.count <= t.count) t = read;
  PutText(s, negative && (t.whole != 0 || t.count != 0), t.whole, t.digits, t.count);
}

void WriteValue(CKLStreamSink& s, CPDFObj& v, const CPDFWriteCtx* ctx, int depth);

void WriteArray(CKLStreamSink& s, CPDFArray& a, const CPDFWriteCtx* ctx, int depth) {
  s.Put('[');
  for (int32_t i = 0; i < a.count; ++i) {
    if (i) s.Put(' ');
    WriteValue(s, a.items[i], ctx, depth + 1);
  }
  s.Put(']');
}

void WriteDict(CKLStreamSink& s, CPDFDict& d, const CPDFWriteCtx* ctx, int depth) {
  const bool signature = d.byteRangeOffset >= 0;
  s.Put("<<", 2);
  for (int32_t i = 0; i < d.count; ++i) {
    const char* key = d.KeyAt(i);
    CPDFObj& value = *d.ValueAt(i);
    PutName(s, key);
    if (signature) {
      s.Put(' ');
      if (std::strcmp(key, "ByteRange") == 0) {
        // 64 bytes are reserved for the value, so it can be rewritten in place later.
        const int64_t at = s.Tell();
        d.byteRangeOffset = at;
        WriteValue(s, value, ctx, depth + 1);
        for (int64_t written = s.Tell() - at; written < 64; ++written) s.Put(' ');
        continue;
      }
      if (std::strcmp(key, "Contents") == 0) {
        d.contentsOffset = s.Tell();
        if (value.tag == PDFOBJ_STRING) {
          PutString(s, value.str, ctx, true);
          continue;
        }
      }
    } else if (value.tag != PDFOBJ_STRING && value.tag != PDFOBJ_NAME && value.tag != PDFOBJ_ARRAY &&
               value.tag != PDFOBJ_DICT) {
      s.Put(' ');
    }
    WriteValue(s, value, ctx, depth + 1);
  }
  s.Put(">>", 2);
}

// Reads `count` bytes of a stream's data from `at` into `buffer`. When the data comes from the
// output itself, writing goes on where it was.
bool ReadStreamData(CKLStreamSink& s, CKLStream* src, int64_t at, uint8_t* buffer, uint32_t count) {
  s.Flush();
  CKLStream* out = s.Out();
  const int64_t saved = src == out ? out->Tell(out) : 0;
  src->Seek(src, CKLStream::kSeekSet, at);
  // A file's data is copied past its block cache: each byte is read once.
  const uint32_t got = count ? CKLStreamFile::ReadOnceFrom(src, buffer, count) : 0;
  if (src == out) out->Seek(out, CKLStream::kSeekSet, saved);
  return got == count;
}

// The data of an unencrypted write goes over in pieces: a large stream needs no buffer of its
// own size, and the one piece buffer stays in the cache.
constexpr uint32_t kCopyPiece = 2 * CKLFileBlocks::kBlockSize;

void CopyStreamData(CKLStreamSink& s, CKLStream* src, int64_t at, int32_t length) {
  const uint32_t size = length < static_cast<int32_t>(kCopyPiece) ? static_cast<uint32_t>(length) : kCopyPiece;
  uint8_t* piece = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (!piece) {
    s.Fail();
    return;
  }
  for (int64_t done = 0; done < length;) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(size, length - done));
    if (!ReadStreamData(s, src, at + done, piece, n)) {
      s.Fail();
      break;
    }
    s.Put(piece, n);
    done += n;
  }
  std::free(piece);
}

// The whole data read, encrypted and written: the encryptor takes it in one piece.
void WriteSealedStream(CKLStreamSink& s, CPDFStreamObj& rec, const CPDFWriteCtx* ctx, int depth, int32_t length) {
  uint8_t* raw = static_cast<uint8_t*>(std::malloc(length ? static_cast<size_t>(length) : 1));
  if (!raw || !ReadStreamData(s, rec.source, rec.dataOffset, raw, static_cast<uint32_t>(length))) {
    std::free(raw);
    s.Fail();
    return;
  }
  const uint32_t size = ctx->encrypt->GetEncryptedSize(static_cast<uint32_t>(length));
  uint8_t* sealed = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  int32_t n = -1;
  if (sealed) {
    // Embedded files may have a method of their own.
    const CPDFObj* type = rec.dict.Find("Type");
    if (type && type->IsName("EmbeddedFile")) {
      ctx->encrypt->EncryptEmbeddedFile(ctx->objNum, ctx->gen, raw, length, sealed, &n);
    } else {
      ctx->encrypt->Encrypt(ctx->objNum, ctx->gen, raw, length, sealed, &n);
    }
  }
  std::free(raw);
  if (!sealed || n < 0 || static_cast<uint64_t>(n) > size) {
    std::free(sealed);
    s.Fail();
    return;
  }
  rec.dict.SetInt("Length", n);
  WriteDict(s, rec.dict, ctx, depth);
  s.Put("\nstream\n", 8);
  s.Put(sealed, static_cast<size_t>(n));
  s.Put("\nendstream", 10);
  std::free(sealed);
}

void WriteStream(CKLStreamSink& s, CPDFStreamObj& rec, const CPDFWriteCtx* ctx, int depth) {
  if (!rec.source) {
    s.Fail();
    return;
  }
  const int32_t length = rec.rawLength > 0 ? rec.rawLength : 0;
  if (ctx && ctx->encrypt) {
    WriteSealedStream(s, rec, ctx, depth, length);
    return;
  }
  // Every stream carries the length of what is written, also one whose source gave none.
  rec.dict.SetInt("Length", length);
  WriteDict(s, rec.dict, ctx, depth);
  s.Put("\nstream\n", 8);
  CopyStreamData(s, rec.source, rec.dataOffset, length);
  s.Put("\nendstream", 10);
}

void WriteValue(CKLStreamSink& s, CPDFObj& v, const CPDFWriteCtx* ctx, int depth) {
  const bool framed = ctx && ctx->header;
  if (framed) {
    s.PutInt(ctx->objNum);
    s.Put(' ');
    s.PutInt(ctx->gen);
    s.Put(" obj\n", 5);
  }
  CPDFWriteCtx nested;
  if (framed) {
    nested = *ctx;
    nested.header = 0;
    ctx = &nested;
  }
  const bool container = v.tag == PDFOBJ_ARRAY || v.tag == PDFOBJ_DICT || v.tag == PDFOBJ_STREAM;
  if (container && depth >= kl_limits::kMaxParseDepth) {
    s.Fail();
  } else {
    switch (v.tag) {
      case PDFOBJ_BOOL: s.Put(v.Int32() ? "true" : "false"); break;
      case PDFOBJ_INT: s.PutInt64(v.w[0]); break;
      case PDFOBJ_REAL: PutReal(s, v); break;
      case PDFOBJ_STRING: PutString(s, v.str, ctx, false); break;
      case PDFOBJ_NAME: PutName(s, v.name); break;
      case PDFOBJ_ARRAY: WriteArray(s, *v.array, ctx, depth); break;
      case PDFOBJ_DICT: WriteDict(s, *v.dict, ctx, depth); break;
      case PDFOBJ_REF:
        s.PutInt(v.ref.num);
        s.Put(' ');
        s.PutInt(v.ref.gen);
        s.Put(" R", 2);
        break;
      case PDFOBJ_STREAM: WriteStream(s, *v.stream, ctx, depth); break;
      // A content keyword only comes from malformed object syntax; null keeps the output valid.
      case PDFOBJ_NULL:
      case PDFOBJ_KEYWORD: s.Put("null", 4); break;
      default: break;
    }
  }
  if (framed) s.Put("\nendobj\n", 8);
}

// The context of the values inside a container: never framed.
const CPDFWriteCtx* Inner(const CPDFWriteCtx* ctx, CPDFWriteCtx* copy) {
  if (!ctx || !ctx->header) return ctx;
  *copy = *ctx;
  copy->header = 0;
  return copy;
}

}  // namespace

int32_t KLFormatNumber(char* buffer, float value) {
  const double x = value;
  const int decimals = (x > -0.01 && x < 0.01) ? 6
                       : (x > -0.1 && x < 0.1) ? 5
                       : (x > -1 && x < 1)     ? 4
                       : (x > -10 && x < 10)   ? 3
                                               : 2;
  return KLFormatDecimals(buffer, value, decimals);
}

int32_t KLFormatDecimals(char* buffer, float value, int32_t decimals) {
  char text[64];
  const std::to_chars_result r =
      std::to_chars(text, text + sizeof(text) - 1, static_cast<double>(value), std::chars_format::fixed, decimals);
  const size_t n = r.ec == std::errc() ? static_cast<size_t>(r.ptr - text) : 0;
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  return static_cast<int32_t>(n);
}

bool CPDFObj::Write(CKLStream* out, const CPDFWriteCtx* ctx) {
  if (!out) return false;
  CKLStreamSink s(out);
  WriteValue(s, *this, ctx, 0);
  return s.Finish();
}

bool CPDFArray::Write(CKLStream* out, const CPDFWriteCtx* ctx) {
  if (!out) return false;
  CKLStreamSink s(out);
  CPDFWriteCtx copy;
  WriteArray(s, *this, Inner(ctx, &copy), 0);
  return s.Finish();
}

bool CPDFDict::Write(CKLStream* out, const CPDFWriteCtx* ctx) {
  if (!out) return false;
  CKLStreamSink s(out);
  CPDFWriteCtx copy;
  WriteDict(s, *this, Inner(ctx, &copy), 0);
  return s.Finish();
}

bool CPDFStreamObj::Write(CKLStream* out, const CPDFWriteCtx* ctx) {
  if (!out) return false;
  CKLStreamSink s(out);
  CPDFWriteCtx copy;
  WriteStream(s, *this, Inner(ctx, &copy), 0);
  return s.Finish();
}
