// The object parser: PDF object syntax read from a CKLBufReader into CPDFObj values.

#include "core/obj_parser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "core/buf_reader.h"
#include "core/limits.h"
#include "core/obj_num_set.h"
#include "core/pdf_obj.h"
#include "core/stream.h"
#include "security/sec_hand.h"

namespace {

enum : uint8_t {
  kLookSpace = 1,   // whitespace of the number look-ahead: 9 to 13 and 32, not 0
  kSpace = 2,       // whitespace of the reader: also 0
  kNameEnd = 4,     // ends a name
  kKeyword = 8,     // may stand in a content keyword
  kAlnum = 16,      // letters and digits
  kDigit = 32,
};

struct ByteClasses {
  uint8_t of[256] = {};
  constexpr ByteClasses() {
    for (int c = 9; c <= 13; ++c) of[c] |= kLookSpace | kSpace | kNameEnd;
    of[32] |= kLookSpace | kSpace | kNameEnd;
    of[0] |= kSpace | kNameEnd;
    for (const char c : {'(', ')', '/', '<', '>', '[', ']'}) of[static_cast<uint8_t>(c)] |= kNameEnd;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] |= kKeyword | kAlnum;
    for (int c = 'a'; c <= 'z'; ++c) of[c] |= kKeyword | kAlnum;
    for (int c = '0'; c <= '9'; ++c) of[c] |= kAlnum | kDigit;
    of[static_cast<uint8_t>('"')] |= kKeyword;
    of[static_cast<uint8_t>('\'')] |= kKeyword;
    of[static_cast<uint8_t>('*')] |= kKeyword;
  }
};
constexpr ByteClasses kClass;

inline bool Is(uint8_t c, uint8_t cls) { return (kClass.of[c] & cls) != 0; }

// Whether digits stand at p and an exponent directly after them. The window's 0 byte ends the scan.
bool DigitsWithExponent(const uint8_t* p) {
  if (!Is(*p, kDigit)) return false;
  while (Is(*p, kDigit)) ++p;
  return KLIsExponentAt(p);
}

// A number that may stand written with an exponent: an integer where the exponent makes it a
// whole one, as its plain form would be; a real keeping the digits it was read from otherwise.
void ReadNumberInto(CKLBufReader* r, CPDFObj* v) {
  int64_t whole = CKLBufReader::kNotWhole;
  const CKLFixed real = r->ReadNumber(&v->w[1], &whole);
  if (whole != CKLBufReader::kNotWhole) [[unlikely]] {
    v->w[0] = whole;
    v->w[1] = 0;
    v->tag = PDFOBJ_INT;
    return;
  }
  v->real = real;
  v->tag = PDFOBJ_REAL;
}

// The value of a byte taken as a hexadecimal digit; any byte converts by the same arithmetic.
inline int HexDigit(uint8_t c) { return c <= '9' ? c - '0' : (c <= 'F' ? c - 55 : c - 87); }

// The growing block of a string being read, a 0 after the last byte. The capacity doubles, so a
// long string costs a linear number of copies. Past the allocation limit or on a failed
// allocation the string is dropped (empty), but the reader still consumes it.
class StringBuilder {
 public:
  ~StringBuilder() { std::free(data_); }
  bool Reserve(int64_t extra) {
    if (failed_) return false;
    const int64_t need = length_ + extra + 1;
    if (need <= capacity_) return true;
    if (need > kl_limits::kMaxFileAllocation) return Fail();
    int64_t capacity = capacity_ < 32 ? 32 : capacity_ * 2;
    if (capacity < need) capacity = need;
    if (capacity > kl_limits::kMaxFileAllocation) capacity = kl_limits::kMaxFileAllocation;
    void* block = std::realloc(data_, static_cast<size_t>(capacity));
    if (!block) return Fail();
    data_ = static_cast<uint8_t*>(block);
    capacity_ = capacity;
    return true;
  }
  void Put(int c) {
    if (Reserve(1)) data_[length_++] = static_cast<uint8_t>(c);
  }
  void Put(const uint8_t* bytes, int64_t n) {
    if (Reserve(n)) {
      std::memcpy(data_ + length_, bytes, static_cast<size_t>(n));
      length_ += n;
    }
  }
  // Hands the bytes to `out` in a block of their size; an empty string has no block. False when
  // the string was dropped.
  bool Finish(CKLBytes* out) {
    out->Clear();
    if (failed_) return false;
    if (length_ == 0) return true;
    if (capacity_ > length_ + 1) {
      // The room left by doubling is given back; the bytes stay where they are when it cannot.
      if (void* block = std::realloc(data_, static_cast<size_t>(length_ + 1))) data_ = static_cast<uint8_t*>(block);
    }
    data_[length_] = 0;
    out->data = data_;
    out->length = static_cast<int32_t>(length_);
    data_ = nullptr;
    return true;
  }

 private:
  bool Fail() {
    failed_ = true;
    std::free(data_);
    data_ = nullptr;
    length_ = capacity_ = 0;
    return false;
  }
  uint8_t* data_ = nullptr;
  int64_t length_ = 0;
  int64_t capacity_ = 0;
  bool failed_ = false;
};

void Decrypt(CKLBytes* str, const CPDFDecryptCtx* ctx) {
  CPDFSecHand* handler = ctx->handler;
  const uint64_t size = handler->GetDecryptedSize(static_cast<uint32_t>(str->length));
  uint8_t* plain = static_cast<uint8_t*>(std::malloc(size + 1));
  if (!plain) {
    str->Clear();
    return;
  }
  int32_t n = 0;
  handler->DecryptString(ctx->objNum, ctx->gen, str->data, str->length, plain, &n);
  if (n <= 0) {
    std::free(plain);
    str->Clear();
    return;
  }
  if (static_cast<uint64_t>(n) > size) n = static_cast<int32_t>(size);
  plain[n] = 0;
  str->Clear();
  str->data = plain;
  str->length = n;
}

void MarkUnrecognised(CPDFObj* value) { value->w[0] = -1; }

// The keyword at the cursor ends an indirect object or begins its stream data: a dictionary
// that reaches it has lost its ">>" and ends there.
bool AtObjectEnd(CKLBufReader* r) {
  if (r->Current() != 'e' && r->Current() != 's') return false;
  r->Ensure(10);
  const uint8_t* p = r->Cur();
  const uint32_t n = r->Available();
  for (const char* word : {"endobj", "stream", "endstream"}) {
    const uint32_t length = static_cast<uint32_t>(std::strlen(word));
    if (n >= length && std::memcmp(p, word, length) == 0 && (n == length || !Is(p[length], kAlnum))) return true;
  }
  return false;
}

// The longest dictionary key read without an allocation of its own.
constexpr size_t kShortKey = 127;

// A key at the cursor that ends inside the window, has no escape and is at most kShortKey bytes
// long: copied into `key` and passed over with the whitespace after it, as a key parsed as a
// value is; false, the cursor unmoved, for any other.
bool ReadShortKey(CKLBufReader* r, char (&key)[kShortKey + 1]) {
  if (r->Current() != '/') return false;
  const uint8_t* p = r->Cur() + 1;
  const uint8_t* end = r->Cur() + r->Available();
  const uint8_t* q = p;
  while (q < end && static_cast<size_t>(q - p) <= kShortKey && !Is(*q, kNameEnd) && *q != '#') ++q;
  const size_t length = static_cast<size_t>(q - p);
  if (q == end || *q == '#' || length > kShortKey) return false;
  std::memcpy(key, p, length);
  key[length] = 0;
  r->Skip(static_cast<int64_t>(length) + 1);
  r->SkipWhitespace();
  return true;
}

// A string value starts at the cursor ("(" or "<" but not "<<").
bool IsStringStart(CKLBufReader* r) {
  r->Ensure(2);
  if (r->Available() < 1) return false;
  const uint8_t c = r->Cur()[0];
  return c == '(' || (c == '<' && (r->Available() < 2 || r->Cur()[1] != '<'));
}

}  // namespace

// The values one parse has stored in containers, against the bytes it has consumed: nesting past
// the depth cap leaves a container's bytes to be read again by its parent, and without this
// bound every such byte would make new values.
struct KLParseBudget {
  KLParseBudget(const CKLBufReader* reader, CPDFParseNotes* notes) : start(reader->Position()), notes(notes) {}
  // True when one more value would pass the bound; the parse then stops where it stands, and
  // what it leaves out is noted.
  bool Spent(const CKLBufReader* reader) {
    if (made < reader->Position() - start + kl_limits::kParseValueSlack) return false;
    Cut();
    return true;
  }
  // A bound or a failed allocation left part of the value out.
  void Cut() {
    if (notes) notes->cut = true;
  }
  // A reference met: its number is noted.
  void Reference(int64_t number) {
    if (!notes) return;
    if (number > notes->largestRef) notes->largestRef = number;
    if (notes->refs) notes->refs->Add(number);
  }
  int64_t start;
  int64_t made = 0;
  CPDFParseNotes* notes;
};

// ---- Token readers ----

char* CKLBufReader::ReadName() {
  if (Current() != '/') return nullptr;
  int64_t room = 16;
  char* name = static_cast<char*>(std::malloc(static_cast<size_t>(room) + 2));
  ++cursor;
  int64_t n = 0;
  for (;;) {
    if (cursor >= filled && !Refill()) break;
    const uint8_t* p = window + cursor;
    const uint8_t* end = window + filled;
    const uint8_t* q = p;
    while (q < end && !Is(*q, kNameEnd) && *q != '#') ++q;
    const int64_t run = q - p;
    int32_t escaped = 0;
    if (run == 0) {
      if (q == end || *q != '#') break;
      escaped = ReadNameChar();
    }
    const int64_t adding = run ? run : 1;
    if (name && n + adding > room) {
      // Doubling, so that a long name costs a linear number of copies.
      while (n + adding > room) room *= 2;
      char* grown = room > kl_limits::kMaxFileAllocation
                        ? nullptr
                        : static_cast<char*>(std::realloc(name, static_cast<size_t>(room) + 2));
      if (!grown) std::free(name);
      name = grown;
    }
    if (run) {
      if (name) std::memcpy(name + n, p, static_cast<size_t>(run));
      cursor += static_cast<uint32_t>(run);
    } else if (name) {
      name[n] = static_cast<char>(escaped);
    }
    n += adding;
  }
  // A name that could not be stored is still consumed.
  if (name) name[n] = 0;
  return name;
}

int32_t CKLBufReader::ReadStringChar(int32_t* depth) {
  if (Available() < 4) Ensure(4);
  if (cursor >= filled) return -1;
  const uint8_t c = window[cursor++];
  if (c != '\\') {
    if (c == '(') ++*depth;
    if (c == ')') --*depth;
    return c;
  }
  if (cursor >= filled) return -1;
  const uint8_t e = window[cursor];
  switch (e) {
    case 'n': ++cursor; return 10;
    case 'r': ++cursor; return 13;
    case 't': ++cursor; return 9;
    case 'b': ++cursor; return 8;
    case 'f': ++cursor; return 12;
    case '(':
    case ')':
    case '\\': ++cursor; return e;
    case '\r':
    case '\n':
      ++cursor;
      if (cursor < filled && (window[cursor] == '\r' || window[cursor] == '\n')) ++cursor;
      return -1;
    default: break;
  }
  if (e < '0' || e > '7') return -1;  // the backslash is dropped, the byte read next
  int32_t v = 0;
  for (int i = 0; i < 3 && cursor < filled && window[cursor] >= '0' && window[cursor] <= '7'; ++i)
    v = v * 8 + (window[cursor++] - '0');
  return v & 0xFF;
}

bool CKLBufReader::ReadString(CKLBytes* out, const CPDFDecryptCtx* ctx) {
  out->Clear();
  const int32_t open = Current();
  if (open != '(' && open != '<') return true;
  ++cursor;
  StringBuilder text;
  if (open == '(') {
    int32_t depth = 0;
    for (;;) {
      if (cursor >= filled && !Refill()) break;
      const uint8_t* p = window + cursor;
      const uint8_t* end = window + filled;
      const uint8_t* q = p;
      while (q < end && *q != '\\' && *q != '(' && *q != ')') ++q;
      if (q > p) {
        text.Put(p, q - p);
        cursor += static_cast<uint32_t>(q - p);
        continue;
      }
      if (*q == ')' && depth == 0) break;
      const int32_t c = ReadStringChar(&depth);
      if (c >= 0) text.Put(c);
    }
    Skip(1);
  } else {
    for (;;) {
      // Runs of digit pairs without whitespace go straight through.
      if (cursor >= filled && !Refill()) break;
      const uint8_t* p = window + cursor;
      const uint8_t* end = window + filled;
      const uint8_t* q = p;
      while (end - q >= 2 && !Is(q[0], kSpace) && q[0] != '>' && !Is(q[1], kSpace) && q[1] != '>') q += 2;
      if (q > p && text.Reserve((q - p) / 2)) {
        for (const uint8_t* r = p; r < q; r += 2) text.Put((HexDigit(r[0]) * 16 + HexDigit(r[1])) & 0xFF);
      }
      cursor += static_cast<uint32_t>(q - p);
      // One pair by the general rule: whitespace may stand anywhere, a lone last digit means x0.
      const uint8_t* h = SkipWhitespace();
      if (!h || *h == '>') break;
      const int high = HexDigit(*h);
      ++cursor;
      const uint8_t* l = SkipWhitespace();
      if (!l || *l == '>') {
        text.Put((high * 16) & 0xFF);
        if (!l) break;
        continue;
      }
      ++cursor;
      text.Put((high * 16 + HexDigit(*l)) & 0xFF);
    }
    Skip(1);
  }
  const bool whole = text.Finish(out);
  if (ctx && ctx->handler && out->data) Decrypt(out, ctx);
  return whole;
}

// ---- Values ----

void CPDFObj::Parse(CKLBufReader* reader, const CPDFDecryptCtx* ctx, CPDFParseNotes* notes) {
  KLParseBudget budget(reader, notes);
  ParseAt(reader, ctx, 0, &budget);
}

void CPDFArray::Parse(CKLBufReader* reader, const CPDFDecryptCtx* ctx) {
  KLParseBudget budget(reader, nullptr);
  ParseAt(reader, ctx, 1, &budget);
}

void CPDFDict::Parse(CKLBufReader* reader, const CPDFDecryptCtx* ctx) {
  KLParseBudget budget(reader, nullptr);
  ParseAt(reader, ctx, 1, &budget);
}

void CPDFObj::ParseAt(CKLBufReader* r, const CPDFDecryptCtx* ctx, int depth, KLParseBudget* budget) {
  Clear();
  r->SkipWhitespace();
  if (!r->Ensure(64) || r->Available() == 0) return;
  const uint8_t* p = r->Cur();
  const uint8_t* end = r->window + r->filled;  // a 0 byte always follows
  const uint8_t c = *p;
  // Containers nest at most kMaxParseDepth deep; a deeper one is not recognised.
  const bool canNest = depth < kl_limits::kMaxParseDepth;

  if (c == '<' && p[1] == '<') {
    if (!canNest || !(dict = new (std::nothrow) CPDFDict)) {
      budget->Cut();
      MarkUnrecognised(this);
      return;
    }
    tag = PDFOBJ_DICT;
    dict->ParseAt(r, ctx, depth + 1, budget);
  } else if (c == '<' || c == '(') {
    new (&str) CKLBytes();
    tag = PDFOBJ_STRING;
    if (!r->ReadString(&str, ctx)) budget->Cut();
  } else if (c == '/') {
    name = r->ReadName();
    if (name) {
      tag = PDFOBJ_NAME;
    } else {
      budget->Cut();
    }
  } else if (c == '[') {
    if (!canNest || !(array = new (std::nothrow) CPDFArray)) {
      budget->Cut();
      MarkUnrecognised(this);
      return;
    }
    tag = PDFOBJ_ARRAY;
    array->ParseAt(r, ctx, depth + 1, budget);
  } else if (Is(c, kDigit)) {
    // Decided on the look-ahead: "N G R" is a reference, "N G obj" an indirect object.
    const uint8_t* limit = end - p > 64 ? p + 64 : end;
    const uint8_t* q = p;
    while (q < limit && Is(*q, kDigit)) ++q;
    while (q < limit && Is(*q, kLookSpace)) ++q;
    const uint8_t afterFirst = *q;
    while (q < limit && Is(*q, kDigit)) ++q;
    while (q < limit && Is(*q, kLookSpace)) ++q;
    if (q[0] == 'R' && !Is(q[1], kAlnum)) {
      const int64_t num = r->ReadInt();
      r->SkipWhitespace();
      const int64_t gen = r->ReadInt();
      r->FindChar('R');
      r->Skip(1);
      ref = {static_cast<int32_t>(num), static_cast<int32_t>(gen)};
      tag = PDFOBJ_REF;
      budget->Reference(ref.num);
    } else if (q[0] == 'o' && q[1] == 'b' && q[2] == 'j' && !Is(q[3], kAlnum)) {
      if (!canNest) {
        budget->Cut();
        MarkUnrecognised(this);
        return;
      }
      const int64_t num = r->ReadInt();
      r->SkipWhitespace();
      const int64_t gen = r->ReadInt();
      r->SkipWhitespace();
      r->Skip(3);
      if (!r->SkipWhitespaceAndComments()) return;
      CPDFObj value;
      value.ParseAt(r, ctx, depth + 1, budget);
      r->Ensure(6);
      if (value.tag == PDFOBJ_DICT && r->Available() >= 6 && std::memcmp(r->Cur(), "stream", 6) == 0) {
        CPDFStreamObj* record = new (std::nothrow) CPDFStreamObj;
        if (record && record->Parse(r, static_cast<int32_t>(num), static_cast<int32_t>(gen), value.dict)) {
          stream = record;
          tag = PDFOBJ_STREAM;
        } else {
          delete record;
        }
      } else {
        *this = std::move(value);
      }
    } else if (afterFirst == '.' || ((afterFirst | 0x20) == 'e' && DigitsWithExponent(r->Cur()))) {
      ReadNumberInto(r, this);
    } else {
      w[0] = r->ReadInt();
      tag = PDFOBJ_INT;
    }
  } else if (c == '.') {
    ReadNumberInto(r, this);
  } else if (c == '+' || c == '-') {
    // A signed reference "-3 0 R" keeps its sign; there is no signed "obj". Every pass stops at
    // the end of the bytes in the window.
    const uint8_t* limit = end - p > 64 ? p + 64 : end;
    const uint8_t* q = p + 1;
    while (q < limit && Is(*q, kDigit)) ++q;
    bool isRef = false;
    if (q < end && Is(*q, kLookSpace)) {
      while (q < end && Is(*q, kLookSpace)) ++q;
      if (q < end && Is(*q, kDigit)) {
        while (q < end && Is(*q, kDigit)) ++q;
        if (q < end && Is(*q, kLookSpace)) {
          while (q < end && Is(*q, kLookSpace)) ++q;
          isRef = q[0] == 'R' && !Is(q[1], kAlnum);
        }
      }
    }
    if (isRef) {
      const int64_t num = r->ReadInt();
      r->SkipWhitespace();
      const int64_t gen = r->ReadInt();
      r->FindChar('R');
      r->Skip(1);
      ref = {static_cast<int32_t>(num), static_cast<int32_t>(gen)};
      tag = PDFOBJ_REF;
      budget->Reference(ref.num);
    } else if (*q == '.' || ((*q | 0x20) == 'e' && DigitsWithExponent(r->Cur() + 1))) {
      ReadNumberInto(r, this);
    } else {
      w[0] = r->ReadInt();
      tag = PDFOBJ_INT;
    }
  } else if (end - p >= 4 && std::memcmp(p, "true", 4) == 0) {
    w[0] = 1;
    tag = PDFOBJ_BOOL;
    r->Skip(4);
  } else if (end - p >= 5 && std::memcmp(p, "false", 5) == 0) {
    tag = PDFOBJ_BOOL;
    r->Skip(5);
  } else if (end - p >= 4 && std::memcmp(p, "null", 4) == 0) {
    r->Skip(4);
  } else if (c == 'd' && (p[1] == '0' || p[1] == '1')) {
    w[0] = (int64_t{'d'} << 8) | p[1];
    tag = PDFOBJ_KEYWORD;
    r->Skip(2);
  } else {
    uint32_t packed = 0;
    int n = 0;
    while (n < 3 && p + n < end && Is(p[n], kKeyword)) {
      packed |= static_cast<uint32_t>(p[n]) << (24 - 8 * n);
      ++n;
    }
    if (n == 0) {
      MarkUnrecognised(this);
      return;
    }
    w[0] = packed;
    tag = PDFOBJ_KEYWORD;
    r->Skip(n);
  }
  r->SkipWhitespace();
}

static_assert(sizeof(CPDFObj) == 24, "kl_limits::kMaxContainerItems counts 24-byte values");

void CPDFArray::ParseAt(CKLBufReader* r, const CPDFDecryptCtx* ctx, int depth, KLParseBudget* budget) {
  ParseItems(r, ctx, depth, budget);
  Trim();
}

void CPDFArray::ParseItems(CKLBufReader* r, const CPDFDecryptCtx* ctx, int depth, KLParseBudget* budget) {
  r->Skip(1);
  for (;;) {
    const uint8_t* p = r->SkipWhitespace();
    if (!p) return;
    if (*p == '%') {
      if (!r->SkipComment()) return;
      continue;
    }
    if (*p == ']') {
      r->Skip(1);
      return;
    }
    break;
  }
  for (;;) {
    if (budget->Spent(r)) return;
    if (count == capacity) {
      // Growth doubles; an array of more than kMaxContainerItems is given up.
      const int32_t limit = kl_limits::kMaxContainerItems;
      const int32_t next = capacity < 4 ? 4 : (capacity > limit / 2 ? limit : capacity * 2);
      if (capacity >= limit || !GrowTo(next)) {
        budget->Cut();
        Clear();
        return;
      }
    }
    CPDFObj* item = &items[count];
    item->ParseAt(r, ctx, depth, budget);
    ++count;
    ++budget->made;
    if (item->IsUnrecognised()) return;
    const uint8_t* p = r->SkipWhitespaceAndComments();
    if (!p) return;
    if (*p == ']') {
      r->Skip(1);
      return;
    }
  }
}

void CPDFDict::ParseAt(CKLBufReader* r, const CPDFDecryptCtx* ctx, int depth, KLParseBudget* budget) {
  // Entries are appended as read and sorted once at the end, so the order of the keys in the
  // file never makes the parse quadratic.
  const int32_t first = count;
  ParseEntries(r, ctx, depth, budget);
  SortFrom(first);
  Trim();
  if (ctx && ctx->handler) DecryptContents(ctx);
}

void CPDFDict::DecryptContents(const CPDFDecryptCtx* ctx) {
  CPDFObj* contents = Find("Contents");
  if (!contents || contents->tag != PDFOBJ_STRING) return;
  const CPDFObj* type = Find("Type");
  if (!type || !(type->IsName("Sig") || type->IsName("DocTimeStamp"))) Decrypt(&contents->str, ctx);
}

void CPDFDict::ParseEntries(CKLBufReader* r, const CPDFDecryptCtx* ctx, int depth, KLParseBudget* budget) {
  r->Skip(2);
  if (!r->SkipWhitespaceAndComments()) return;
  for (;;) {
    if (r->Ensure(2) && r->Available() >= 2 && r->Cur()[0] == '>' && r->Cur()[1] == '>') {
      r->Skip(2);
      return;
    }
    if (budget->Spent(r) || AtObjectEnd(r)) return;
    // Most keys are short plain names, read without a value of their own.
    char shortKey[kShortKey + 1];
    CPDFObj key;
    const char* name = shortKey;
    if (!ReadShortKey(r, shortKey)) {
      const int64_t keyStart = r->Position();
      key.ParseAt(r, nullptr, depth, budget);
      if (key.tag != PDFOBJ_NAME) {
        // A stray value where a key belongs costs only itself; a byte that starts no value is
        // passed over.
        if (r->Position() == keyStart) r->Skip(1);
        if (!r->SkipWhitespaceAndComments()) return;
        continue;
      }
      name = key.name;
    }
    // A dictionary of more than kMaxContainerItems keys is given up, as arrays are.
    if (count >= kl_limits::kMaxContainerItems) {
      budget->Cut();
      Clear();
      return;
    }
    const uint8_t* v = r->SkipWhitespaceAndComments();
    if (v && AtObjectEnd(r)) return;
    // A signature's Contents is written in clear; whether this is a signature dictionary is
    // known only at its end, so a Contents string is decrypted there (ParseAt).
    const bool deferred = ctx && ctx->handler && v && IsStringStart(r) && std::strcmp(name, "Contents") == 0;
    if (CPDFObj* slot = AppendKey(name)) {
      slot->ParseAt(r, deferred ? nullptr : ctx, depth, budget);
      ++budget->made;
    } else {
      budget->Cut();
      CPDFObj dropped;
      dropped.ParseAt(r, ctx, depth, budget);
    }
    if (!r->SkipWhitespaceAndComments()) return;
  }
}

int32_t CPDFStreamObj::Parse(CKLBufReader* r, int32_t num, int32_t generation, CPDFDict* d) {
  r->Skip(6);
  dict.TakeFrom(d);
  const CPDFObj* length = dict.FindLength();
  rawLength = length && length->tag == PDFOBJ_INT ? length->Int32() : 0;
  while (r->Current() == ' ') r->Skip(1);
  if (r->Current() == '\n') {
    r->Skip(1);
  } else if (r->Current() == '\r') {
    r->Skip(1);
    if (r->Current() == '\n') r->Skip(1);
  }
  dataOffset = r->Position();
  if (rawLength != 0) {
    CKLStream* s = r->source;
    if (!s) return 0;
    // Trust the Length only when "endstream" follows it closely.
    char tail[31];
    uint32_t got = 0;
    const int64_t saved = s->Tell(s);
    const int64_t target = dataOffset + rawLength;
    if (target >= 0) {
      s->Seek(s, CKLStream::kSeekSet, target);
      got = s->Read(s, tail, 30);
      if (got > 30) got = 30;
    }
    tail[got] = 0;
    s->Seek(s, CKLStream::kSeekSet, saved);
    if (!std::strstr(tail, "endstream")) {
      const uint8_t* m = r->FindBack("endstream", 2, 9);
      if (m) {
        // The end-of-line before the keyword belongs to the syntax, when it lies in the data.
        const int64_t at = r->endPos - r->filled + (m + 2 - r->window);
        int64_t dataEnd = at;
        if (at - 2 >= dataOffset && m[0] == '\r' && m[1] == '\n')
          dataEnd = at - 2;
        else if (at - 1 >= dataOffset && (m[1] == '\r' || m[1] == '\n'))
          dataEnd = at - 1;
        const int64_t n = dataEnd - dataOffset;
        rawLength = n == 0 ? -1 : (n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n));
      }
    }
  }
  int64_t dl = 0;
  decodedLength = KLIntOrRounded(dict.Find("DL"), &dl) ? static_cast<int32_t>(dl) : 0;
  objNum = num;
  gen = generation;
  source = r->source;
  plainData = 0;
  return 1;
}

// ---- The skim of a dictionary ----

namespace {

// A cursor over p[0 .. n) that follows the parser's reading of values without making them, for
// the subset of the syntax it knows; `ok` goes false at anything else.
class DictSkimmer {
 public:
  DictSkimmer(const uint8_t* p, int64_t n) : p_(p), n_(n) {}

  // The dictionary whose "<<" is at the cursor, through its ">>"; `top` records Type and Length.
  bool Dict(int depth, CKLDictSkim* top) {
    if (depth > kMaxDepth) return false;
    i_ += 2;
    for (;;) {
      if (!Space()) return false;
      if (p_[i_] == '>') {
        if (i_ + 1 >= n_ || p_[i_ + 1] != '>') return false;
        i_ += 2;
        return true;
      }
      if (p_[i_] != '/') return false;
      const int64_t key = i_ + 1;
      if (!Name()) return false;
      const int64_t keyLength = i_ - key;
      if (!Space()) return false;
      const bool isType = top && keyLength == 4 && std::memcmp(p_ + key, "Type", 4) == 0;
      const bool isLength = top && keyLength == 6 && std::memcmp(p_ + key, "Length", 6) == 0;
      if (isType) {
        if (top->hasType) return false;
        top->hasType = true;
        if (p_[i_] == '/') {
          const int64_t value = i_ + 1;
          if (!Name()) return false;
          if (i_ - value < 16) std::memcpy(top->typeName, p_ + value, static_cast<size_t>(i_ - value));
          continue;
        }
      }
      if (isLength) {
        // A signed Length is an integer to the parser too: left to it.
        if (lengthSeen_ || p_[i_] == '+' || p_[i_] == '-') return false;
        lengthSeen_ = true;
        if (!Value(depth, &top->length)) return false;
        continue;
      }
      if (!Value(depth, nullptr)) return false;
    }
  }

  int64_t Position() const { return i_; }

 private:
  static constexpr int kMaxDepth = 32;
  // A reference's numbers and spaces the parser looks at after an unsigned number.
  static constexpr int64_t kLookAhead = 64;

  bool More() const { return i_ < n_; }
  // Whitespace and comments, as the reader skips them; false at the end of the bytes.
  bool Space() {
    for (;;) {
      while (More() && KLIsWhitespace(p_[i_])) ++i_;
      if (!More()) return false;
      if (p_[i_] != '%') return true;
      while (More() && p_[i_] != '\r' && p_[i_] != '\n') ++i_;
    }
  }
  // The name at the cursor ('/' first), without # escapes and not empty.
  bool Name() {
    const int64_t start = ++i_;
    while (More() && !Is(p_[i_], kNameEnd) && p_[i_] != '#') ++i_;
    return More() && p_[i_] != '#' && i_ > start;
  }
  // A value ends where a delimiter or whitespace begins.
  bool Ended() const { return More() && (Is(p_[i_], kNameEnd) || p_[i_] == '%'); }
  int64_t Digits(int64_t from) const {
    while (from < n_ && Is(p_[from], kDigit)) ++from;
    return from;
  }
  // "N G R" from the spaces after the first number at `q`, as the parser decides it; the
  // position after the R, or -1.
  int64_t ReferenceEnd(int64_t q, int64_t limit) const {
    while (q < limit && Is(p_[q], kLookSpace)) ++q;
    const int64_t gen = q;
    q = Digits(q);
    if (q == gen || q >= limit || !Is(p_[q], kLookSpace)) return -1;
    while (q < limit && Is(p_[q], kLookSpace)) ++q;
    if (q + 1 >= n_ || p_[q] != 'R' || Is(p_[q + 1], kAlnum)) return -1;
    return q + 1;
  }

  // One value; a direct unsigned integer goes into `integer` when given (-1 for any other).
  bool Value(int depth, int64_t* integer) {
    if (integer) *integer = -1;
    const uint8_t c = p_[i_];
    if (c == '/') return Name();
    if (c == '<') {
      if (i_ + 1 < n_ && p_[i_ + 1] == '<') return Dict(depth + 1, nullptr);
      while (More() && p_[i_] != '>') ++i_;
      if (!More()) return false;
      ++i_;
      return true;
    }
    if (c == '(') return LiteralString();
    if (c == '[') return Array(depth);
    if (Is(c, kDigit)) return Unsigned(integer);
    if (c == '+' || c == '-') return Signed();
    if (c == '.') return Fraction(i_ + 1);
    for (const char* word : {"true", "false", "null"}) {
      const int64_t length = static_cast<int64_t>(std::strlen(word));
      if (n_ - i_ > length && std::memcmp(p_ + i_, word, static_cast<size_t>(length)) == 0) {
        i_ += length;
        return Ended();
      }
    }
    return false;
  }

  bool LiteralString() {
    int depth = 0;
    for (++i_; More(); ++i_) {
      const uint8_t c = p_[i_];
      if (c == '\\') {
        ++i_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && depth-- == 0) {
        ++i_;
        return true;
      }
    }
    return false;
  }

  bool Array(int depth) {
    if (depth + 1 > kMaxDepth) return false;
    ++i_;
    for (;;) {
      if (!Space()) return false;
      if (p_[i_] == ']') {
        ++i_;
        return true;
      }
      if (!Value(depth + 1, nullptr)) return false;
    }
  }

  // The fraction digits after a '.' at from - 1.
  bool Fraction(int64_t from) {
    i_ = Digits(from);
    return Ended();
  }

  bool Unsigned(int64_t* integer) {
    const int64_t digits = Digits(i_);
    if (digits >= n_) return false;
    if (p_[digits] == '.') {
      i_ = digits + 1;
      return Fraction(i_);
    }
    if (Is(p_[digits], kLookSpace)) {
      // The parser looks for "G R", or "G obj", within its look-ahead; the skim leaves an
      // object header and a look-ahead it cannot see the end of to the parser.
      const int64_t limit = std::min(n_, i_ + kLookAhead);
      int64_t q = digits;
      while (q < limit && Is(p_[q], kLookSpace)) ++q;
      if (q >= limit || p_[q] == '.') return false;
      if (Is(p_[q], kDigit)) {
        const int64_t g = Digits(q);
        int64_t s = g;
        while (s < limit && Is(p_[s], kLookSpace)) ++s;
        if (g >= limit || s >= limit) return false;
        if (p_[s] == 'o') return false;
        const int64_t end = ReferenceEnd(digits, limit);
        if (end >= 0) {
          i_ = end;
          return true;
        }
      }
    } else if (!Is(p_[digits], kNameEnd) && p_[digits] != '%') {
      return false;
    }
    if (integer && digits - i_ <= 15) {
      int64_t v = 0;
      for (int64_t k = i_; k < digits; ++k) v = v * 10 + (p_[k] - '0');
      *integer = v;
    } else if (integer) {
      return false;
    }
    i_ = digits;
    return true;
  }

  // A sign and digits, read as the parser reads them: "N G R" when a reference follows, a
  // number otherwise; whatever it would take for a fraction after spaces is left to it.
  bool Signed() {
    const int64_t digits = Digits(i_ + 1);
    if (digits >= n_) return false;
    if (p_[digits] == '.') return Fraction(digits + 1);
    if (!Is(p_[digits], kLookSpace)) {
      if (!Is(p_[digits], kNameEnd) && p_[digits] != '%') return false;
      i_ = digits;
      return true;
    }
    int64_t q = digits;
    while (q < n_ && Is(p_[q], kLookSpace)) ++q;
    if (q < n_ && Is(p_[q], kDigit)) {
      q = Digits(q);
      if (q < n_ && Is(p_[q], kLookSpace)) {
        while (q < n_ && Is(p_[q], kLookSpace)) ++q;
        if (q + 1 >= n_) return false;
        if (p_[q] == 'R' && !Is(p_[q + 1], kAlnum)) {
          i_ = q + 1;
          return true;
        }
      }
    }
    if (q >= n_ || p_[q] == '.') return false;
    i_ = digits;
    return true;
  }

  const uint8_t* p_;
  int64_t n_;
  int64_t i_ = 0;
  bool lengthSeen_ = false;
};

}  // namespace

bool KLSkimDict(const uint8_t* p, int64_t n, CKLDictSkim* skim) {
  *skim = CKLDictSkim{};
  if (n < 2 || p[0] != '<' || p[1] != '<') return false;
  DictSkimmer s(p, n);
  if (!s.Dict(0, skim)) return false;
  // The parser takes the whitespace after a value with it.
  int64_t end = s.Position();
  while (end < n && KLIsWhitespace(p[end])) ++end;
  skim->end = end;
  return true;
}
