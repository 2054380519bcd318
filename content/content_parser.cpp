// The content parser: joins the decoded bytes of content streams, reads values and operators
// through the object lexer, records every operator that has a handler with the values before it,
// and cuts inline images (BI ... ID ... EI) out of the bytes.
#include <cstring>
#include <new>

#include "content/op_list.h"
#include "core/buf_reader.h"
#include "core/char_class.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_obj.h"
#include "filters/pdf_stream.h"

namespace {

constexpr uint32_t kKeywordBI = PDFOpPack("BI");
// The lexer packs d0 and d1 as 'd' << 8 | digit; the operator table as every other name.
constexpr uint32_t kLexerD0 = (uint32_t{'d'} << 8) | '0';
constexpr uint32_t kLexerD1 = (uint32_t{'d'} << 8) | '1';

// The opcode of a packed name, or -1.
int32_t FindOpcode(uint32_t packed) {
  if (packed == kLexerD0) return PDFOP_d0;
  if (packed == kLexerD1) return PDFOP_d1;
  int32_t low = 0;
  int32_t high = PDFOP_COUNT - 1;
  while (low <= high) {
    const int32_t mid = (low + high) >> 1;
    if (PDFOpNames[mid] == packed) return mid;
    if (PDFOpNames[mid] < packed) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return -1;
}

// The reader of Parse: the window is filled from the stages in turn, with one blank after each.
struct CPDFContentReader : CKLBufReader {
  CPDFStream* const* stages = nullptr;
  int32_t count = 0;
  int32_t index = 0;

  static uint32_t ReadStreams(CKLBufReader* base, uint8_t* buffer, uint32_t length) {
    CPDFContentReader* r = static_cast<CPDFContentReader*>(base);
    uint32_t got = 0;
    while (got < length && r->index < r->count) {
      CPDFStream* stage = r->stages[r->index];
      if (stage) {
        for (;;) {
          const uint32_t room = length - got;
          const int32_t n = stage->ReadBytes(buffer + got, room > INT32_MAX ? INT32_MAX : static_cast<int32_t>(room));
          if (n <= 0) break;
          got += static_cast<uint32_t>(n) > room ? room : static_cast<uint32_t>(n);
          if (got == length) return got;  // the same stage goes on next time
        }
        // So that the last token of one stream never runs into the first of the next.
        buffer[got++] = ' ';
      }
      ++r->index;
    }
    return got;
  }
};

// Inline image data: a block that grows as bytes are copied into it, at most the allocation
// limit and what a 32-bit length can say.
class ImageData {
 public:
  ~ImageData() { KLFree(data_); }
  bool Reserve(int64_t extra) {
    const int64_t need = length_ + extra;
    if (need <= capacity_) return true;
    if (need > kl_limits::kMaxFileAllocation || need > INT32_MAX) return false;
    int64_t capacity = capacity_ ? capacity_ * 2 : 4096;
    if (capacity < need) capacity = need;
    if (capacity > kl_limits::kMaxFileAllocation) capacity = kl_limits::kMaxFileAllocation;
    uint8_t* grown = static_cast<uint8_t*>(KLRealloc(data_, static_cast<size_t>(capacity)));
    if (!grown) return false;
    data_ = grown;
    capacity_ = capacity;
    return true;
  }
  bool Put(const uint8_t* bytes, int64_t n) {
    if (n <= 0) return true;
    if (!Reserve(n)) return false;
    std::memcpy(data_ + length_, bytes, static_cast<size_t>(n));
    length_ += n;
    return true;
  }
  int64_t Length() const { return length_; }
  const uint8_t* Data() const { return data_; }
  int32_t Last() const { return length_ > 0 ? data_[length_ - 1] : -1; }
  // The block, cut to the bytes it holds: the page keeps every inline image until it is drawn,
  // and most are a few bytes in a block made for 4 KiB.
  uint8_t* Release() {
    uint8_t* out = data_;
    if (out && length_ < capacity_) {
      if (auto* cut = static_cast<uint8_t*>(KLRealloc(out, static_cast<size_t>(length_ > 0 ? length_ : 1)))) out = cut;
    }
    data_ = nullptr;
    length_ = capacity_ = 0;
    return out;
  }

 private:
  uint8_t* data_ = nullptr;
  int64_t length_ = 0;
  int64_t capacity_ = 0;
};

// White space of the end marker tests: 9 to 13 and 32 (not 0).
inline bool IsMarkerSpace(int32_t c) { return c == 32 || (c >= 9 && c <= 13); }

// Text-like bytes after a candidate end marker: tab, line ends and printable ASCII.
inline bool IsTextLike(uint8_t c) { return c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126); }

// A byte that may start the content after an inline image.
inline bool StartsContent(uint8_t c) {
  return KLIsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '%' || c == '(' ||
         c == '/' || c == '<' || c == '[' || c == '-';
}

// A number of an inline image dictionary: an integer, or a real rounded.
bool InlineNumber(const CPDFObj* v, int64_t* out) {
  if (!v) return false;
  if (v->tag == PDFOBJ_INT) {
    *out = v->w[0];
    return true;
  }
  if (v->tag == PDFOBJ_REAL) {
    *out = KLWrapAdd(v->real, 0x2000000) >> 26;
    return true;
  }
  return false;
}

// The data length an inline image declares, or 0 when it must be found by the EI scan.
int64_t DeclaredLength(const CPDFDict& dict) {
  int64_t f = 0;
  const CPDFObj* length = dict.Find("L");
  if (!length) length = dict.Find("Length");
  if (InlineNumber(length, &f)) return f > 0 ? f : 0;
  if (dict.Find("F") || dict.Find("Filter")) return 0;
  const CPDFObj* cs = dict.Find("CS");
  if (!cs || cs->tag != PDFOBJ_NAME) return 0;
  int64_t components = 0;
  if (cs->IsName("G")) {
    components = 1;
  } else if (cs->IsName("RGB")) {
    components = 3;
  } else if (cs->IsName("CMYK")) {
    components = 4;
  } else {
    return 0;
  }
  int64_t bpc = 0, width = 0, height = 0;
  if (!InlineNumber(dict.Find("BPC"), &bpc) || !InlineNumber(dict.Find("W"), &width) ||
      !InlineNumber(dict.Find("H"), &height))
    return 0;
  // Sizes beyond any real image (or not positive) leave the end to the scan.
  if (bpc <= 0 || bpc > 32 || width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return 0;
  const int64_t row = (bpc * width * components + 7) >> 3;
  if (row > kl_limits::kMaxFileAllocation / height) return 0;
  return row * height;
}

// The end-of-data marker of an inline image whose first filter is ASCII85 ("~>") or ASCIIHex
// (">"); null for any other. Such data are text, so the end marker test could take an "EI" in
// them for the image's end: the scan starts after their own end marker.
const char* AsciiEndMarker(const CPDFDict& dict) {
  const CPDFObj* filter = dict.Find("F");
  if (!filter) filter = dict.Find("Filter");
  if (filter && filter->tag == PDFOBJ_ARRAY) filter = filter->array->At(0);
  if (!filter || filter->tag != PDFOBJ_NAME) return nullptr;
  if (filter->IsName("A85") || filter->IsName("ASCII85Decode")) return "~>";
  if (filter->IsName("AHx") || filter->IsName("ASCIIHexDecode")) return ">";
  return nullptr;
}

// Bytes a memory reader still holds; -1 for a reader whose end is unknown.
int64_t BytesLeft(const CKLBufReader* r) {
  if (r->read != CKLBufReader::ReadMemory) return -1;
  return int64_t{r->Available()} + (r->length - r->delivered);
}

class CPDFContentTokenizer {
 public:
  CPDFContentTokenizer(CPDFOpList* list, int32_t* cancel) : list_(list), cancel_(cancel) {}

  int32_t Run(CKLBufReader* r) {
    if (!list_->firstOperands) {
      CPDFOperandChunk* chunk = CPDFOperandChunk::New(nullptr);
      if (!chunk) return CPDFOpList::kParseBadToken;
      list_->firstOperands = list_->lastOperands = chunk;
    }
    wChunk_ = pChunk_ = list_->firstOperands;
    wIndex_ = pIndex_ = 0;
    pending_ = 0;
    return Loop(r);
  }

 private:
  // Results of ReadInlineImage and ScanToEnd besides the parse results.
  static constexpr int32_t kGoOn = 1;
  static constexpr int32_t kFinished = 2;  // the rest of the content was read from a copy
  static constexpr int32_t kMarker = 3;
  static constexpr int32_t kEnded = 4;

  int32_t Loop(CKLBufReader* r) {
    for (;;) {
      if (!r->SkipWhitespaceAndComments()) return CPDFOpList::kParseOk;
      CPDFObj* slot = wChunk_->Slot(wIndex_);
      slot->Parse(r, nullptr);

      if (slot->tag == PDFOBJ_KEYWORD) {
        if (slot->Keyword() == kKeywordBI) {
          DropPending();
          const int32_t status = ReadInlineImage(r);
          if (status != kGoOn) return status == kFinished ? finishedResult_ : status;
        } else if (const int32_t status = Operator(slot->Keyword()); status != 0) {
          return status;
        }
      } else if (!slot->IsNull()) {
        if (++pending_ > CPDFOpList::kMaxOperands) return CPDFOpList::kParseStopped;
        if (!AdvanceW()) return CPDFOpList::kParseStopped;
      } else if (!SkipStray(r)) {
        return CPDFOpList::kParseBadToken;
      }
      if (KLCancelRequested(cancel_)) return CPDFOpList::kParseStopped;
    }
  }

  // Records a known operator with the pending operands, or drops both. 0, or -1 when no
  // operation chunk can be had.
  int32_t Operator(uint32_t packed) {
    const int32_t opcode = FindOpcode(packed);
    if (opcode < 0 || !PDFOpIsRecorded(static_cast<uint8_t>(opcode))) {
      DropPending();
      return 0;
    }
    CPDFContentOp* op = list_->AppendOp();
    if (!op) return CPDFOpList::kParseStopped;
    op->opcode = static_cast<uint8_t>(opcode);
    op->operandCount = static_cast<uint8_t>(pending_);
    op->firstOperand = static_cast<uint16_t>(pIndex_);
    op->chunk = pChunk_;
    // The keyword's own slot takes the next token.
    pChunk_ = wChunk_;
    pIndex_ = wIndex_;
    pending_ = 0;
    return 0;
  }

  void DropPending() {
    wChunk_ = pChunk_;
    wIndex_ = pIndex_;
    pending_ = 0;
  }

  bool AdvanceW() {
    if (++wIndex_ < wChunk_->capacity) return true;
    if (!wChunk_->next) {
      CPDFOperandChunk* chunk = CPDFOperandChunk::New(wChunk_);
      if (!chunk) return false;
      wChunk_->next = chunk;
      list_->lastOperands = chunk;
    }
    wChunk_ = wChunk_->next;
    wIndex_ = 0;
    return true;
  }

  // A null token: the keyword null, or a byte that starts no token. A stray ">>" or ">" followed
  // by white space is passed over; anything else ends the parse.
  static bool SkipStray(CKLBufReader* r) {
    const uint8_t* p = r->Ensure(3);
    if (!p || r->Available() == 0) return false;
    const uint32_t n = r->Available();
    if (n >= 3 && p[0] == '>' && p[1] == '>' && KLIsWhitespace(p[2])) {
      r->Skip(3);
    } else if (n >= 2 && p[0] == '>' && KLIsWhitespace(p[1])) {
      r->Skip(2);
    } else {
      return false;
    }
    return r->Current() >= 0;
  }

  // After BI: the dictionary up to ID, the data up to the accepted EI. kGoOn when the main loop
  // goes on with the reader, kFinished when the rest was parsed already, or a parse result.
  int32_t ReadInlineImage(CKLBufReader* r) {
    CPDFObj values[CPDFOpList::kMaxInlineValues];
    int32_t n = 0;
    bool tooMany = false;
    for (;;) {
      const uint8_t* p = r->SkipWhitespaceAndComments();
      if (!p) return kGoOn;  // the content ended inside the dictionary
      p = r->Ensure(2);
      if (r->Available() >= 2 && p[0] == 'I' && p[1] == 'D') break;
      if (r->Available() >= 2 && p[0] == 'B' && p[1] == 'I') {
        r->Skip(2);
        continue;
      }
      CPDFObj extra;
      CPDFObj* value = n < CPDFOpList::kMaxInlineValues ? &values[n] : &extra;
      const int64_t before = r->Position();
      value->Parse(r, nullptr);
      if (r->Position() == before) {
        r->Skip(1);  // a byte that starts no value
        continue;
      }
      if (n < CPDFOpList::kMaxInlineValues) {
        ++n;
      } else {
        tooMany = true;
      }
    }
    r->Skip(2);
    const int32_t separator = r->Current();
    if (separator == '\n' || separator == ' ') {
      r->Skip(1);
    } else if (separator == '\r') {
      r->Skip(1);
      if (r->Current() == '\n') r->Skip(1);
    }
    CPDFDict dict;
    dict.SetPairs(values, n);

    int64_t declared = DeclaredLength(dict);
    const int64_t left = BytesLeft(r);
    if (left >= 0 && declared > left) declared = 0;  // more than the content holds: scan for EI
    ImageData data;
    if (declared > 0) {
      if (!data.Reserve(declared < 4096 ? declared : 4096)) return CPDFOpList::kParseBadToken;
      if (!CopyDeclared(r, &data, declared)) return CPDFOpList::kParseStopped;
      if (data.Length() < declared) return ScanCopy(&data, dict, tooMany);
    } else if (!data.Reserve(4096)) {
      return CPDFOpList::kParseBadToken;
    } else if (const char* marker = AsciiEndMarker(dict)) {
      const int32_t copied = CopyThrough(r, &data, marker);
      if (copied < 0) return copied;
      if (copied == kEnded) return kGoOn;
    }
    const int32_t status = ScanToEnd(r, &data);
    if (status < 0) return status;
    if (status == kMarker) Keep(&data, dict, tooMany);
    return kGoOn;
  }

  // The declared bytes, unexamined; fewer when the content ends first.
  static bool CopyDeclared(CKLBufReader* r, ImageData* data, int64_t declared) {
    while (data->Length() < declared && r->Current() >= 0) {
      const int64_t want = declared - data->Length();
      const int64_t n = want < r->Available() ? want : r->Available();
      if (!data->Put(r->Cur(), n)) return false;
      r->cursor += static_cast<uint32_t>(n);
    }
    return true;
  }

  // Copies bytes up to and including `marker` (one or two bytes): kMarker, kEnded when the
  // content ends first, -1 when the data cannot grow.
  static int32_t CopyThrough(CKLBufReader* r, ImageData* data, const char* marker) {
    const uint8_t first = static_cast<uint8_t>(marker[0]);
    const uint32_t length = marker[1] ? 2 : 1;
    for (;;) {
      if (r->Current() < 0) return kEnded;
      const uint8_t* p = r->Cur();
      const uint32_t avail = r->Available();
      const uint8_t* hit = static_cast<const uint8_t*>(std::memchr(p, first, avail));
      const int64_t run = hit ? hit - p + 1 : avail;
      if (!data->Put(p, run)) return CPDFOpList::kParseStopped;
      r->cursor += static_cast<uint32_t>(run);
      if (!hit) continue;
      if (length == 1) return kMarker;
      if (r->Current() == static_cast<uint8_t>(marker[1])) {
        const uint8_t second = static_cast<uint8_t>(marker[1]);
        if (!data->Put(&second, 1)) return CPDFOpList::kParseStopped;
        r->Skip(1);
        return kMarker;
      }
    }
  }

  // The content ended inside data of a declared length: the image's end is looked for by the EI
  // scan over the copied bytes, and the content after it is parsed from the copy.
  int32_t ScanCopy(ImageData* copied, CPDFDict& dict, bool tooMany) {
    CKLBufReader tail;
    tail.InitMemory(copied->Data(), static_cast<int32_t>(copied->Length()));
    ImageData data;
    if (!data.Reserve(4096)) return CPDFOpList::kParseBadToken;
    const int32_t status = ScanToEnd(&tail, &data);
    if (status < 0) return status;
    if (status == kMarker) Keep(&data, dict, tooMany);
    finishedResult_ = Loop(&tail);
    return kFinished;
  }

  // Copies bytes up to an accepted end marker: kMarker with the marker's EI and white space at
  // the end of the data, kEnded when the content ends first, -1 when the data cannot grow.
  int32_t ScanToEnd(CKLBufReader* r, ImageData* data) {
    for (;;) {
      if (r->Current() < 0) return kEnded;
      const uint8_t* p = r->Cur();
      const uint32_t avail = r->Available();
      const uint8_t* e = static_cast<const uint8_t*>(std::memchr(p, 'E', avail));
      const int64_t run = e ? e - p : avail;
      if (!data->Put(p, run)) return CPDFOpList::kParseStopped;
      r->cursor += static_cast<uint32_t>(run);
      if (!e) continue;
      if (!AcceptsMarker(r, data->Last())) {
        if (!data->Put(r->Cur(), 1)) return CPDFOpList::kParseStopped;
        r->cursor += 1;
        continue;
      }
      markerAt_ = data->Length();
      if (!data->Put(r->Cur(), 2)) return CPDFOpList::kParseStopped;
      r->Skip(2);
      for (int32_t c = r->Current(); c >= 0 && KLIsWhitespace(static_cast<uint8_t>(c)); c = r->Current()) {
        const uint8_t b = static_cast<uint8_t>(c);
        if (!data->Put(&b, 1)) return CPDFOpList::kParseStopped;
        r->Skip(1);
      }
      const int32_t next = r->Current();
      if (next < 0 || StartsContent(static_cast<uint8_t>(next))) return kMarker;
    }
  }

  // At an E: EI and white space (or the end of the content), and either the end of the content
  // near, text after the marker, or "n" after the marker and white space before it.
  static bool AcceptsMarker(CKLBufReader* r, int32_t before) {
    const uint8_t* p = r->Ensure(12);
    const uint32_t n = r->Available();
    if (n == 2) return p[1] == 'I';  // EI ends the content
    if (n < 3 || p[1] != 'I' || !IsMarkerSpace(p[2])) return false;
    if (n < 12) return true;
    bool text = true;
    for (int i = 4; i < 12 && text; ++i) text = IsTextLike(p[i]);
    if (text) return true;
    return p[3] == 'n' && IsMarkerSpace(before);
  }

  // Records the image whose accepted marker ends the data.
  void Keep(ImageData* data, CPDFDict& dict, bool tooMany) {
    if (tooMany) return;  // more dictionary values than a record holds: the image is dropped
    // The byte before EI is the separator, not data.
    const int64_t length = markerAt_ > 0 ? markerAt_ - 1 : 0;
    CPDFOpList::AddInlineImage(list_, data->Release(), static_cast<int32_t>(length), &dict);
  }

  CPDFOpList* list_;
  int32_t* cancel_;
  CPDFOperandChunk* wChunk_ = nullptr;
  int32_t wIndex_ = 0;
  CPDFOperandChunk* pChunk_ = nullptr;
  int32_t pIndex_ = 0;
  int32_t pending_ = 0;
  int64_t markerAt_ = 0;
  int32_t finishedResult_ = 0;
};

}  // namespace

int32_t CPDFOpList::Tokenize(CKLBufReader* reader, CPDFOpList* list, int32_t* cancel) {
  if (!reader || !list) return kParseOk;
  CPDFContentTokenizer tokenizer(list, cancel);
  return tokenizer.Run(reader);
}

int32_t CPDFOpList::Parse(CPDFStream* const* stages, int32_t count, CPDFOpList* list, int32_t* cancel) {
  if (!stages || count <= 0 || !list) return kParseOk;
  CPDFContentReader reader;
  reader.stages = stages;
  reader.count = count;
  reader.read = CPDFContentReader::ReadStreams;
  reader.filled = CPDFContentReader::ReadStreams(&reader, reader.window, CKLBufReader::kWindow);
  reader.endPos = reader.filled;
  reader.window[reader.filled] = 0;
  return Tokenize(&reader, list, cancel);
}
