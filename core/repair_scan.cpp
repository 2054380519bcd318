// The repair scan: rebuilds the entries of a damaged file from the object headers found by one
// sequential pass over the whole source, with the trailers and cross-reference streams met on
// the way. The pass reads large pieces and keeps a look-ahead after every candidate, so each byte
// is examined a bounded number of times and memory stays fixed whatever the file holds. The pieces
// go through the file's block cache, which keeps a file it can hold whole (the objects a page asks
// for after the open are then not read again) and lets them past it for a larger one. Only the
// bytes just before a keyword ("obj", "xref", "trailer") can begin anything: a search for the
// keywords skips the rest, and the byte-wise pass runs from a byte before each keyword where it is
// known to be in step.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/array.h"
#include "core/buf_reader.h"
#include "core/char_class.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/obj_parser.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "filters/pdf_stream.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Pieces small enough that a long stream body whose Length is right is mostly not read.
constexpr int64_t kBlock = int64_t{1} << 18;
// Bytes kept readable after every candidate: headers, keywords and the dictionaries read
// during the scan must fit in it.
constexpr int64_t kLookAhead = int64_t{1} << 16;
// Cross-reference streams remembered by the scan; the last ones found are the ones read.
constexpr int32_t kMaxFoundObjects = 1 << 16;
// Bytes of an object stream's number and offset pairs read while indexing it.
constexpr int64_t kMaxObjStmHeader = int64_t{16} << 20;
// Bytes read again, in all, to learn whether dictionaries longer than the look-ahead are the
// catalog.
constexpr int64_t kMaxLongDictReads = int64_t{32} << 20;

enum : uint8_t { kOther = 0, kSpace = 1, kDigit = 2, kLetterT = 3 };

struct ClassTable {
  uint8_t of[256] = {};
  constexpr ClassTable() {
    of[9] = of[10] = of[11] = of[12] = of[13] = of[32] = kSpace;
    for (int c = '0'; c <= '9'; ++c) of[c] = kDigit;
    of[static_cast<uint8_t>('t')] = kLetterT;
  }
};
constexpr ClassTable kClass;

// The bytes from an object header's first digit to the end of its "obj", at most.
constexpr int64_t kHeaderWindow = 31;

// Bytes searched for a keyword at a time: the search does not run far ahead into a stream body
// the pass will step over.
constexpr int64_t kSearchWindow = 4096;
// The longest keyword, "trailer".
constexpr int64_t kLongestKeyword = 7;

// Whether "obj", "xref" or "trailer" begins at buf[p] and ends before buf[end].
bool KeywordAt(const uint8_t* buf, int64_t p, int64_t end) {
  const auto is = [&](const char* word, int64_t length) {
    return end - p >= length && std::memcmp(buf + p, word, static_cast<size_t>(length)) == 0;
  };
  return is("obj", 3) || is("xref", 4) || is("trailer", kLongestKeyword);
}

// The first place in [from, to) where a keyword begins (and ends before buf[end]); `to` when
// there is none. The three keywords are looked for in one pass, sixteen places at a time, by
// their first three letters.
int64_t FindKeyword(const uint8_t* buf, int64_t from, int64_t to, int64_t end) {
  int64_t q = from;
#ifdef __SSE2__
  const auto letter = [](char c) { return _mm_set1_epi8(c); };
  const __m128i o = letter('o'), b = letter('b'), j = letter('j'), x = letter('x');
  const __m128i r = letter('r'), e = letter('e'), t = letter('t'), a = letter('a');
  for (; q < to && q + 18 <= end; q += 16) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + q));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + q + 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + q + 2));
    const __m128i obj = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(v0, o), _mm_cmpeq_epi8(v1, b)), _mm_cmpeq_epi8(v2, j));
    const __m128i xre = _mm_and_si128(_mm_cmpeq_epi8(v0, x), _mm_cmpeq_epi8(v2, e));
    const __m128i tra = _mm_and_si128(_mm_cmpeq_epi8(v0, t), _mm_cmpeq_epi8(v2, a));
    const __m128i r1 = _mm_and_si128(_mm_cmpeq_epi8(v1, r), _mm_or_si128(xre, tra));
    for (uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(obj, r1))); bits; bits &= bits - 1) {
      const int64_t p = q + std::countr_zero(bits);
      if (p >= to) return to;
      if (KeywordAt(buf, p, end)) return p;
    }
  }
#endif
  for (; q < to; ++q) {
    if (KeywordAt(buf, q, end)) return q;
  }
  return to;
}

// A byte that the pass leaves with its position just after it, whatever came before: not a
// digit, whitespace or NUL (those the header and number rules take in runs).
bool InStepAfter(uint8_t c) { return c == 't' || (kClass.of[c] == kOther && c != 0); }

// Where the pass may go on from `from` without missing anything that begins before `target`:
// just after the last in-step byte in [from, target), else from itself.
int64_t InStepPoint(const uint8_t* buf, int64_t from, int64_t target) {
  for (int64_t q = target - 1; q >= from; --q) {
    if (InStepAfter(buf[q])) return q + 1;
  }
  return from;
}


// Digits, optional whitespace, digits, optional whitespace and "obj" within the first bytes
// at p. Returns the length up to and including "obj" (0: no header) and the object number.
int64_t HeaderLength(const uint8_t* p, int64_t avail, int64_t* number) {
  const int64_t n = avail < kHeaderWindow ? avail : kHeaderWindow;
  int64_t i = 0;
  int64_t value = 0;
  while (i < n && KLIsDigit(p[i])) {
    // Past the limit the number is still read, while it fits.
    if (value <= (INT64_MAX - 9) / 10) value = value * 10 + (p[i] - '0');
    ++i;
  }
  while (i < n && KLIsSpaceNotNul(p[i])) ++i;
  const int64_t genStart = i;
  while (i < n && KLIsDigit(p[i])) ++i;
  if (i == genStart) return 0;
  while (i < n && KLIsSpaceNotNul(p[i])) ++i;
  if (i + 3 > n || std::memcmp(p + i, "obj", 3) != 0) return 0;
  *number = value;
  return i + 3;
}

// Position after whitespace and '%' comment lines from i, stopping at end.
int64_t SkipSpaceAndComments(const uint8_t* buf, int64_t i, int64_t end) {
  for (;;) {
    while (i < end && KLIsSpaceNotNul(buf[i])) ++i;
    if (i >= end || buf[i] != '%') return i;
    while (i < end && buf[i] != '\r' && buf[i] != '\n') ++i;
  }
}

// The source read in large blocks; buf[0] is at source position base.
struct BlockReader {
  CKLStream* source = nullptr;
  int64_t sourceSize = 0;
  uint8_t* buf = nullptr;
  int64_t base = 0;
  int64_t length = 0;
  bool atEnd = false;

  // Drops the bytes before `keep` and fills the block up to `fill` bytes.
  void Advance(int64_t keep, int64_t fill = kBlock + kLookAhead) {
    std::memmove(buf, buf + keep, static_cast<size_t>(length - keep));
    base += keep;
    length -= keep;
    while (length < fill && !atEnd) {
      const uint32_t want = static_cast<uint32_t>(fill - length);
      const uint32_t got = source->Read(source, buf + length, want);
      if (got == 0) atEnd = true;
      length += got;
    }
  }

  // Continues the pass at source position pos, which lies past the block. What follows a stream
  // body is often the next one's dictionary: a short piece is read first, so that a jump over
  // that body too does not read much of it.
  void JumpTo(int64_t pos) {
    source->Seek(source, CKLStream::kSeekSet, pos);
    base = pos;
    length = 0;
    atEnd = false;
    Advance(0, 2 * kLookAhead);
  }

  // The n bytes at source position pos, from the block when it holds them; fewer at the end of
  // the source. The pass's own read position is kept.
  int64_t Peek(int64_t pos, uint8_t* out, int64_t n) {
    if (pos >= base && pos + n <= base + length) {
      std::memcpy(out, buf + (pos - base), static_cast<size_t>(n));
      return n;
    }
    source->Seek(source, CKLStream::kSeekSet, pos);
    const int64_t got = CKLStreamFile::ReadOnceFrom(source, out, static_cast<uint32_t>(n));
    source->Seek(source, CKLStream::kSeekSet, base + length);
    return got;
  }
};

// The direct Length of a stream dictionary, -1 without one.
int64_t DirectLength(const CPDFDict& dict) {
  const CPDFObj* length = dict.Find("Length");
  return length && length->tag == PDFOBJ_INT && length->w[0] >= 0 ? length->w[0] : -1;
}

// The position where the body of a stream ends when its dictionary (ending at buf[after]) is
// followed by "stream" and its direct Length (-1: none) lands exactly on "endstream" (after at
// most an end-of-line); -1 otherwise, and the pass reads the body byte by byte.
int64_t StreamBodyEnd(BlockReader& block, int64_t length, int64_t after) {
  const uint8_t* buf = block.buf;
  const int64_t end = block.length;
  if (length < 0) return -1;
  int64_t p = after;
  if (end - p < 8 || std::memcmp(buf + p, "stream", 6) != 0) return -1;
  p += 6;
  while (p < end && buf[p] == ' ') ++p;
  if (end - p >= 2 && buf[p] == '\r' && buf[p + 1] == '\n') {
    p += 2;
  } else if (p < end && (buf[p] == '\n' || buf[p] == '\r')) {
    ++p;
  }
  // A Length past the end of the source cannot land on anything (and may not even add up).
  const int64_t at = block.base + p;
  if (length > block.sourceSize - at) return -1;
  const int64_t target = at + length;
  uint8_t tail[11] = {};
  const int64_t got = block.Peek(target, tail, sizeof tail);
  int64_t k = 0;
  while (k < 2 && k < got && (tail[k] == '\r' || tail[k] == '\n')) ++k;
  return got - k >= 9 && std::memcmp(tail + k, "endstream", 9) == 0 ? target : -1;
}

// A dictionary read from memory at buf[at ..], limited to the look-ahead.
void ParseDictAt(CPDFObj& out, const uint8_t* buf, int64_t at, int64_t end, int64_t* consumed) {
  const int64_t limit = end - at < kLookAhead ? end - at : kLookAhead;
  CKLBufReader reader;
  reader.InitMemory(buf + at, static_cast<int32_t>(limit));
  out.Parse(&reader, nullptr);
  *consumed = reader.Position();
}

// Objects found by the scan {object number, header position}, the oldest dropped when there
// are too many.
struct FoundObjects {
  struct Item {
    int64_t number;
    int64_t position;
  };
  CKLArray<Item> items;

  void Add(int64_t number, int64_t position) {
    if (items.Count() == kMaxFoundObjects) {
      const int64_t dropped = items.Count() / 2;
      for (int64_t i = dropped; i < items.Count(); ++i) items[i - dropped] = items[i];
      items.Resize(items.Count() - dropped);
    }
    items.Append(Item{number, position});
  }
};

// Reads the cross-reference stream at position into the entries: its rows are never encrypted,
// so the security handler is set aside while it is decoded, as it is while sections load.
int32_t ReadFoundXRefStream(CPDFParser& store, const CPDFObj& value, int64_t position, int64_t* prev) {
  CPDFSecHand* handler = store.secHand;
  store.secHand = nullptr;
  CPDFStream* decoder = store.OpenStream(value.stream);
  const int32_t ok = store.ReadXRefStream(value, position, decoder, prev);
  delete decoder;
  store.secHand = handler;
  return ok;
}

// Parses the object at position from the source into out.
void ParseObjectAt(CKLStream* source, int64_t position, CPDFObj& out) {
  source->Seek(source, CKLStream::kSeekSet, position);
  CKLBufReader reader;
  reader.InitStream(source);
  out.Parse(&reader, nullptr);
}

// Gives the objects listed in the object streams found an entry of type 2 where they have
// none: a file whose cross-reference streams are lost still reaches its compressed objects.
// The last stream in the file goes first, so the newest listing of an object wins. With
// findCatalog the values are read too; returns the number of the last compressed catalog
// dictionary found, -1 when there is none.
int64_t IndexObjectStreams(CPDFParser& store, const FoundObjects& objStms, bool findCatalog) {
  int64_t catalog = -1;
  for (int64_t k = objStms.items.Count() - 1; k >= 0; --k) {
    const FoundObjects::Item& stm = objStms.items[k];
    CPDFObj value;
    ParseObjectAt(store.source, stm.position, value);
    if (value.tag != PDFOBJ_STREAM) continue;
    const int64_t first = CPDFParser::GetInt(nullptr, value.stream->dict.Find("First"), 0);
    const int64_t n = CPDFParser::GetInt(nullptr, value.stream->dict.Find("N"), 0);
    if (first <= 0 || n <= 0) continue;
    const int64_t want = first < kMaxObjStmHeader ? first : kMaxObjStmHeader;
    CPDFStream* decoder = store.OpenStream(value.stream);
    if (!decoder) continue;
    uint8_t* header = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(want)));
    const int64_t got = header ? kl_filters::ReadFully(decoder, header, want) : 0;
    delete decoder;
    // Every pair takes at least four bytes.
    const int64_t pairs = n < got / 4 + 1 ? n : got / 4 + 1;
    // The pairs of the decoded header vouch for entries beyond the source's own bytes.
    store.decodedEntries += pairs;
    int64_t* numbers = static_cast<int64_t*>(KLAlloc(sizeof(int64_t) * static_cast<size_t>(pairs)));
    int64_t listed = 0;
    CKLBufReader reader;
    reader.InitMemory(header, static_cast<int32_t>(got));
    while (numbers && listed < pairs) {
      const uint8_t* p = reader.SkipWhitespace();
      if (!p || !KLIsDigit(*p)) break;
      const int64_t number = reader.ReadInt();
      if (!reader.SkipWhitespace()) break;
      reader.ReadInt();
      numbers[listed] = number;
      CPDFXRefEntry* e = store.MakeEntry(number, store.FileEntryLimit());
      store.NoteNumber(number);
      if (number > kl_limits::kMaxObjectNumber) store.NoteBeyondLimit(number);
      if (e && e->type == kXRefUnset) {
        *e = CPDFXRefEntry{kXRefCompressed, static_cast<int32_t>(listed), stm.number};
      }
      ++listed;
    }
    KLFree(header);
    const CPDFObjStm* record =
        findCatalog && catalog < 0 && numbers
            ? store.GetObjectStream(stm.position, static_cast<int32_t>(stm.number))
            : nullptr;
    for (int64_t i = 0; record && i < listed && i < record->count; ++i) {
      CPDFObj v;
      record->Value(static_cast<int32_t>(i), v);
      const CPDFObj* type = v.tag == PDFOBJ_DICT ? v.dict->Find("Type") : nullptr;
      if (type && type->IsName("Catalog") && numbers[i] >= 0 &&
          numbers[i] <= kl_limits::kMaxObjectNumber) {
        catalog = numbers[i];
      }
    }
    KLFree(numbers);
  }
  return catalog;
}

// The number of the last object among `longDicts` (dictionaries the look-ahead cut before any
// Type) that is a catalog, each read whole from the source this time; -1 when none is. The
// reads stop after kMaxLongDictReads bytes.
int64_t LongCatalog(CKLStream* source, const FoundObjects& longDicts) {
  const int64_t size = source->GetSize(source);
  int64_t budget = kMaxLongDictReads;
  for (int64_t k = longDicts.items.Count() - 1; k >= 0 && budget > 0; --k) {
    const FoundObjects::Item& item = longDicts.items[k];
    const int64_t want = size - item.position < budget ? size - item.position : budget;
    uint8_t* bytes = want > 0 ? static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(want))) : nullptr;
    if (!bytes) continue;
    source->Seek(source, CKLStream::kSeekSet, item.position);
    const int64_t got = source->Read(source, bytes, static_cast<uint32_t>(want));
    if (got <= 0) {
      KLFree(bytes);
      continue;
    }
    budget -= got;
    CPDFObj value;
    CKLBufReader reader;
    reader.InitMemory(bytes, static_cast<int32_t>(got));
    value.Parse(&reader, nullptr);
    KLFree(bytes);
    const CPDFObj* type = value.tag == PDFOBJ_DICT ? value.dict->Find("Type") : nullptr;
    if (type && type->IsName("Catalog")) return item.number;
  }
  return -1;
}

}  // namespace

int32_t CPDFParser::RebuildXRef(int32_t scanOnly) {
  if (!source) return 0;
  const int64_t size = source->GetSize(source);
  if (size > kl_limits::kMaxRepairSource) return 0;
  pending.Reset();
  repairedCount = 0;

  BlockReader block;
  block.source = source;
  block.sourceSize = size;
  block.buf = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(kBlock + kLookAhead) + 1));
  if (!block.buf) return 0;
  source->Seek(source, CKLStream::kSeekSet, 0);
  block.Advance(0);

  const int64_t entryLimit = FileEntryLimit();
  FoundObjects found;
  FoundObjects objStms;
  FoundObjects longDicts;
  int64_t highest = -1;
  int64_t highestPos = -1;
  int64_t lastTrailer = -1;  // position of the "<<" after the last "trailer"
  bool xrefSeen = false;
  // The last object whose dictionary says it is a catalog: the Root of a file that has lost
  // every trailer.
  int64_t catalogNumber = -1;
  // End of the last dictionary read: one inside it is not read again, so the reads stay linear.
  int64_t parsedUntil = 0;

  // The first keyword place at or after the last search, or the first place it did not look at;
  // the pass is in step up to it.
  int64_t nextKeyword = -1;
  const auto forgetKeywords = [&]() { nextKeyword = -1; };
  int64_t i = 0;
  for (;;) {
    const int64_t limit = block.atEnd ? block.length : block.length - kLookAhead;
    if (i >= limit) {
      if (block.atEnd) break;
      block.Advance(i);
      forgetKeywords();
      i = 0;
      continue;
    }
    const uint8_t* buf = block.buf;
    const int64_t end = block.length;
    if (i > nextKeyword) {
      // A keyword that begins in the last bytes of the window is not known to fit in it.
      const int64_t stop = std::min(end, i + kSearchWindow);
      nextKeyword = FindKeyword(buf, i, stop == end ? end : stop - (kLongestKeyword - 1), end);
      // Whatever ends at the keyword (a header's "obj" is the latest) begins after this.
      i = InStepPoint(buf, i, nextKeyword - (kHeaderWindow - 3));
      continue;
    }
    switch (kClass.of[buf[i]]) {
      case kOther:
        // Most bytes begin nothing: a tight run over them, eight at a time.
        ++i;
        while (i + 8 <= limit && (kClass.of[buf[i]] | kClass.of[buf[i + 1]] | kClass.of[buf[i + 2]] |
                                  kClass.of[buf[i + 3]] | kClass.of[buf[i + 4]] | kClass.of[buf[i + 5]] |
                                  kClass.of[buf[i + 6]] | kClass.of[buf[i + 7]]) == kOther) {
          i += 8;
        }
        while (i < limit && kClass.of[buf[i]] == kOther) ++i;
        break;
      case kSpace:
        if (end - i >= 6 && std::memcmp(buf + i + 1, "xref", 4) == 0 && KLIsSpaceNotNul(buf[i + 5])) {
          xrefSeen = true;
          i += 5;
        } else {
          ++i;
        }
        break;
      case kLetterT: {
        if (end - i < 7 || std::memcmp(buf + i, "trailer", 7) != 0) {
          ++i;
          break;
        }
        const int64_t at = SkipSpaceAndComments(buf, i + 7, end);
        if (end - at >= 2 && buf[at] == '<' && buf[at + 1] == '<') {
          lastTrailer = block.base + at;
          // The trailer of a classic table: the last one in the file gives each value.
          if (xrefSeen && block.base + at >= parsedUntil) {
            CPDFObj trailer;
            int64_t consumed = 0;
            ParseDictAt(trailer, buf, at, end, &consumed);
            parsedUntil = block.base + at + consumed;
            if (trailer.tag == PDFOBJ_DICT) {
              if (const CPDFObj* v = trailer.dict->Find("Root")) root.Assign(v);
              if (const CPDFObj* v = trailer.dict->Find("Info")) info.Assign(v);
              if (const CPDFObj* v = trailer.dict->Find("Encrypt")) encrypt.Assign(v);
            }
          }
        }
        xrefSeen = false;
        i += 7;
        break;
      }
      case kDigit: {
        int64_t number = 0;
        const int64_t header = HeaderLength(buf + i, end - i, &number);
        if (header == 0) {
          while (i < end && (KLIsDigit(buf[i]) || buf[i] == 0)) ++i;
          // One byte more, unless it may begin "trailer".
          if (i < end && buf[i] != 't') ++i;
          break;
        }
        const int64_t headerPos = block.base + i;
        if (number <= kl_limits::kMaxObjectNumber) {
          SetScannedOffset(number, headerPos);
          if (number >= highest) {
            highest = number;
            highestPos = headerPos;
          }
          const int64_t at = SkipSpaceAndComments(buf, i + header, end);
          if (end - at >= 2 && buf[at] == '<' && buf[at + 1] == '<' &&
              block.base + at >= parsedUntil) {
            // Most dictionaries are skimmed for what the scan needs; the rest are parsed.
            CKLDictSkim skim;
            CPDFObj dict;
            int64_t consumed = 0;
            const bool skimmed = KLSkimDict(buf + at, std::min(end - at, kLookAhead), &skim);
            if (skimmed) {
              consumed = skim.end;
            } else {
              ParseDictAt(dict, buf, at, end, &consumed);
            }
            parsedUntil = block.base + at + consumed;
            if (skimmed || dict.tag == PDFOBJ_DICT) {
              const CPDFObj* type = skimmed ? nullptr : dict.dict->Find("Type");
              const auto isType = [&](const char* name) {
                return skimmed ? std::strcmp(skim.typeName, name) == 0 : type && type->IsName(name);
              };
              if (isType("XRef")) found.Add(number, headerPos);
              if (isType("ObjStm")) objStms.Add(number, headerPos);
              if (isType("Catalog")) catalogNumber = number;
              // Cut by the look-ahead before its Type: it may still be the catalog.
              if (!skimmed && !type && consumed >= kLookAhead) longDicts.Add(number, headerPos);
              // A stream body whose Length is right holds no object of the file: the pass
              // goes on after it.
              const int64_t length = skimmed ? skim.length : DirectLength(*dict.dict);
              const int64_t bodyEnd = StreamBodyEnd(block, length, at + consumed);
              if (bodyEnd >= 0) {
                if (bodyEnd - block.base <= block.length) {
                  i = bodyEnd - block.base;
                } else {
                  block.JumpTo(bodyEnd);
                  forgetKeywords();
                  i = 0;
                }
                break;
              }
            }
          }
        } else {
          // An object the entries cannot hold: a save must know the file uses its number.
          NoteNumber(number);
          NoteBeyondLimit(number);
        }
        i += header;
        break;
      }
    }
  }
  KLFree(block.buf);
  bool indexed = false;
  int64_t compressedCatalog = -1;
  const auto indexObjectStreams = [&]() {
    if (indexed) return;
    indexed = true;
    compressedCatalog = IndexObjectStreams(*this, objStms, root.IsNull() && catalogNumber < 0);
  };
  const auto rootOrScannedCatalog = [&]() {
    if (root.IsNull() && catalogNumber >= 0) root.SetRef(static_cast<int32_t>(catalogNumber), 0);
    if (root.IsNull()) {
      indexObjectStreams();
      if (compressedCatalog >= 0) root.SetRef(static_cast<int32_t>(compressedCatalog), 0);
    }
    if (root.IsNull()) {
      const int64_t longCatalog = LongCatalog(source, longDicts);
      if (longCatalog >= 0) root.SetRef(static_cast<int32_t>(longCatalog), 0);
    }
    return !root.IsNull();
  };

  // The catalog check reads through the scanned entries only.
  bool catalogOk = HasEntries() && root.tag == PDFOBJ_REF && encrypt.IsNull();
  if (catalogOk) {
    CPDFObj catalog;
    FetchObject(catalog, root.ref);
    const CPDFObj* type = catalog.tag == PDFOBJ_DICT ? catalog.dict->Find("Type") : nullptr;
    catalogOk = type && type->IsName("Catalog");
  }
  if (catalogOk && info.tag == PDFOBJ_REF) {
    CPDFObj infoDict;
    FetchObject(infoDict, info.ref);
    catalogOk = infoDict.tag == PDFOBJ_DICT;
  }
  if (catalogOk) found.items.Reset();

  if (!found.items.Empty()) {
    // The cross-reference streams found, the last one first.
    bool first = true;
    while (!found.items.Empty()) {
      const int64_t position = found.items.Last().position;
      found.items.RemoveLast();
      CPDFObj value;
      ParseObjectAt(source, position, value);
      if (value.tag != PDFOBJ_STREAM) continue;
      int64_t prev = -1;
      const int32_t ok = ReadFoundXRefStream(*this, value, position, &prev);
      if (!ok || (first && !rootOrScannedCatalog())) {
        ClearEntries();
        return 0;
      }
      first = false;
    }
    indexObjectStreams();
    return 1;
  }

  if (lastTrailer >= 0) {
    // New objects are numbered where the dense entries can hold them.
    nextObjNum = static_cast<int32_t>(highest + 1 < entryLimit ? highest + 1 : entryLimit);
    CPDFObj trailer;
    ParseObjectAt(source, lastTrailer, trailer);
    if (trailer.tag != PDFOBJ_DICT) return HasEntries() && rootOrScannedCatalog() ? 1 : 0;
    TakeTrailer(trailer.dict);
    if (!HasEntries() || !rootOrScannedCatalog()) return 0;
    indexObjectStreams();
    if (!scanOnly) {
      // XRefStm goes on top, so it is read before Prev.
      const CPDFObj* prev = trailer.dict->Find("Prev");
      const CPDFObj* xrefStm = trailer.dict->Find("XRefStm");
      PushXRefOffset(prev && prev->tag == PDFOBJ_INT ? prev->w[0] : -1);
      PushXRefOffset(xrefStm && xrefStm->tag == PDFOBJ_INT ? xrefStm->w[0] : -1);
    }
    return 1;
  }
  if (catalogOk) {
    indexObjectStreams();
    return 1;
  }

  // No trailer: the object with the highest number may be the cross-reference stream, or else
  // a dictionary of type Catalog stands in for the lost trailer.
  if (highest < 0) return 0;
  CPDFObj value;
  ParseObjectAt(source, highestPos, value);
  if (value.tag == PDFOBJ_STREAM) {
    const CPDFObj* type = value.stream->dict.Find("Type");
    if (type && type->IsName("XRef")) {
      int64_t prev = -1;
      const int32_t ok = ReadFoundXRefStream(*this, value, highestPos, &prev);
      if (ok && !root.IsNull()) {
        indexObjectStreams();
        if (prev > 0 && !scanOnly) PushXRefOffset(prev);
        return 1;
      }
    }
  }
  if (HasEntries() && rootOrScannedCatalog()) {
    indexObjectStreams();
    return 1;
  }
  ClearEntries();
  return 0;
}
