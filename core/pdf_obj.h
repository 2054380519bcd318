// PDF values: CPDFObj, the one value type of the PDF layer, and its containers CPDFArray,
// CPDFDict and CPDFStreamObj. A value owns its payload outright; copying is always deep and never
// resolves a reference.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/fixed.h"
#include "core/rect.h"

class CKLStream;
class CKLBufReader;
class CPDFArray;
class CPDFDict;
class CPDFStreamObj;
struct CPDFDecryptCtx;
struct CPDFWriteCtx;
struct KLParseBudget;
struct CPDFParseNotes;

// Tags of CPDFObj.
enum : int32_t {
  PDFOBJ_NULL = 0,
  PDFOBJ_BOOL = 1,
  PDFOBJ_INT = 2,
  PDFOBJ_REAL = 3,
  PDFOBJ_STRING = 4,
  PDFOBJ_NAME = 5,
  PDFOBJ_ARRAY = 6,
  PDFOBJ_DICT = 7,
  PDFOBJ_REF = 8,
  PDFOBJ_STREAM = 9,
  PDFOBJ_KEYWORD = 10,
};

// An indirect reference {object number, generation}.
struct CPDFRef {
  int32_t num;
  int32_t gen;
};

// A reference as one 64-bit value: the object number in the low 32 bits, the generation in the
// high 32 bits (as the page-index queries take it), and back.
constexpr int64_t KLPackRef(const CPDFRef& ref) {
  return static_cast<int64_t>(uint64_t{static_cast<uint32_t>(ref.gen)} << 32 |
                              static_cast<uint32_t>(ref.num));
}
constexpr CPDFRef KLUnpackRef(int64_t packed) {
  return CPDFRef{static_cast<int32_t>(packed & 0xFFFFFFFF), static_cast<int32_t>(packed >> 32)};
}

// The packed form of a content keyword of one to three characters: first character in bits 24-31,
// second in 16-23, third in 8-15. "d0" and "d1" are packed as 'd' << 8 | digit.
constexpr uint32_t KLPackKeyword(const char* text) {
  if (text[0] == 'd' && (text[1] == '0' || text[1] == '1') && text[2] == 0)
    return (uint32_t{'d'} << 8) | static_cast<uint8_t>(text[1]);
  uint32_t packed = 0;
  int shift = 24;
  for (int i = 0; i < 3 && text[i]; ++i, shift -= 8)
    packed |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << shift;
  return packed;
}

// How CompareAt matches values: loosely (references whatever their numbers), exactly (references
// by number, null equal to null), or identically (exactly, and integers never equal to reals).
enum KLCompareMode : int32_t { KLCOMPARE_LOOSE, KLCOMPARE_EXACT, KLCOMPARE_IDENTICAL };

// A 24-byte tagged record: a 32-bit tag and two 64-bit payload words read according to it.
class CPDFObj {
 public:
  CPDFObj() : w{0, 0} {}
  ~CPDFObj() { Clear(); }
  CPDFObj(CPDFObj&& other) noexcept;
  CPDFObj& operator=(CPDFObj&& other) noexcept;
  // Copies allocate and may fail: use Assign.
  CPDFObj(const CPDFObj&) = delete;
  CPDFObj& operator=(const CPDFObj&) = delete;

  // Frees the payload and leaves a null value with the first word 0.
  void Clear() {
    if (tag >= PDFOBJ_STRING && tag != PDFOBJ_REF && tag <= PDFOBJ_STREAM) FreePayload();
    tag = PDFOBJ_NULL;
    w[0] = w[1] = 0;
  }
  // Deep copy of `other` (null when other is null). `other` may live inside this value.
  void Assign(const CPDFObj* other);

  void SetName(const char* text);
  void SetString(const void* bytes, int32_t length);
  void SetDict(const CPDFDict* dict);
  void SetArray(const CPDFArray* array);
  void SetStream(const CPDFStreamObj* record);
  void SetBool(int32_t value) { Clear(); w[0] = value; tag = PDFOBJ_BOOL; }
  void SetInt(int32_t value) { Clear(); w[0] = value; tag = PDFOBJ_INT; }
  void SetInt64(int64_t value) { Clear(); w[0] = value; tag = PDFOBJ_INT; }
  void SetReal(CKLFixed value) { Clear(); real = value; tag = PDFOBJ_REAL; }
  void SetRef(int32_t objNum, int32_t gen) { Clear(); ref = {objNum, gen}; tag = PDFOBJ_REF; }

  // 0 when the values are equal. References compare equal whatever their numbers; null and
  // keyword values never compare equal.
  int32_t Compare(const CPDFObj* other) const;
  // True when the values are equal with references to the same number and generation and null
  // equal to null (keyword values, also inside containers, never are): the same value written
  // again, whatever the form of its strings and numbers or the order of its keys.
  bool SameAs(const CPDFObj* other) const { return CompareAt(other, KLCOMPARE_EXACT, 0) == 0; }
  // SameAs with each number of the same kind: values that every reader takes alike.
  bool Identical(const CPDFObj* other) const { return CompareAt(other, KLCOMPARE_IDENTICAL, 0) == 0; }
  // A hash that Identical values share.
  uint64_t IdentityHash() const { return HashAt(0); }

  // Reads one value or indirect object at the reader's cursor (obj_parser.cpp). On return the
  // cursor is past the value and the whitespace after it. Never fails: malformed input gives
  // null, shortened containers or the unrecognised-token marker; `notes`, when given, tells
  // what a bound left out.
  void Parse(CKLBufReader* reader, const CPDFDecryptCtx* ctx, CPDFParseNotes* notes = nullptr);
  // Writes the value in PDF syntax (obj_writer.cpp). False when anything could not be written
  // completely: a short write, stream data that could not be read or encrypted, no memory.
  bool Write(CKLStream* out, const CPDFWriteCtx* ctx);

  bool IsNull() const { return tag == PDFOBJ_NULL; }
  // The parser's marker for a token it did not recognise.
  bool IsUnrecognised() const { return tag == PDFOBJ_NULL && w[0] == -1; }
  bool IsName(const char* text) const;
  // Integer payload: the low 32 bits, as writing and comparison use it.
  int32_t Int32() const { return static_cast<int32_t>(w[0]); }
  uint32_t Keyword() const { return static_cast<uint32_t>(w[0]); }

  int32_t tag = PDFOBJ_NULL;
  union {
    int64_t w[2];            // raw words; integer (64-bit), boolean, keyword, marker
    CKLFixed real;           // PDFOBJ_REAL; w[1] holds the digits it was read from (KLPackDecimal)
    CKLBytes str;            // PDFOBJ_STRING
    char* name;              // PDFOBJ_NAME, without '/', escapes decoded
    CPDFArray* array;        // PDFOBJ_ARRAY
    CPDFDict* dict;          // PDFOBJ_DICT
    CPDFRef ref;             // PDFOBJ_REF
    CPDFStreamObj* stream;   // PDFOBJ_STREAM
  };

 private:
  friend class CPDFArray;
  friend class CPDFDict;
  void FreePayload();
  int32_t CompareAt(const CPDFObj* other, KLCompareMode mode, int depth) const;
  uint64_t HashAt(int depth) const;
  void ParseAt(CKLBufReader* reader, const CPDFDecryptCtx* ctx, int depth, KLParseBudget* budget);
};

static_assert(sizeof(CPDFObj) == 24);

class CPDFArray {
 public:
  CPDFArray() = default;
  ~CPDFArray() { Clear(); }
  CPDFArray(const CPDFArray&) = delete;
  CPDFArray& operator=(const CPDFArray&) = delete;

  void Clear();
  void CopyFrom(const CPDFArray* other);
  // Each appends at the end; a failed growth empties the array and drops the value.
  void Append(const CPDFObj* value);
  void AppendReal(const CKLFixed& value);
  void AppendInt(int32_t value);
  void AppendName(const char* text);
  void AppendString(const void* bytes, int32_t length);
  void AppendRef(const CPDFRef& ref);
  void AppendArray(const CPDFArray* array);

  // Reads items from '[' to the matching ']' (obj_parser.cpp).
  void Parse(CKLBufReader* reader, const CPDFDecryptCtx* ctx);
  bool Write(CKLStream* out, const CPDFWriteCtx* ctx);

  // The item at i, or null outside 0 .. count - 1.
  CPDFObj* At(int32_t i) const { return i >= 0 && i < count ? &items[i] : nullptr; }

  CPDFObj* items = nullptr;  // slots from count to capacity are null values
  int32_t count = 0;
  int32_t capacity = 0;

 private:
  friend class CPDFObj;
  // Grows the item block to `newCapacity` null slots in all; false when it cannot.
  bool GrowTo(int32_t newCapacity);
  // Gives back the slots past the count.
  void Trim();
  CPDFObj* AppendSlot();
  void ParseAt(CKLBufReader* reader, const CPDFDecryptCtx* ctx, int depth, KLParseBudget* budget);
  void ParseItems(CKLBufReader* reader, const CPDFDecryptCtx* ctx, int depth, KLParseBudget* budget);
};

// Entries stay sorted by key (unsigned bytes, so "Length" sorts before "Length1") and are found by
// bisection. Each entry is one heap block: the value followed by the key's NUL-terminated bytes.
class CPDFDict {
 public:
  CPDFDict() = default;
  ~CPDFDict() { Clear(); }
  CPDFDict(const CPDFDict&) = delete;
  CPDFDict& operator=(const CPDFDict&) = delete;

  // The key stored after an entry's value.
  static const char* KeyOf(const CPDFObj* entry) { return reinterpret_cast<const char*>(entry + 1); }

  CPDFObj* Find(const char* key) const;
  CPDFObj* FindLength() const { return Find("Length"); }
  // True with the entry's index when the key is present; else false with the index at which it
  // would be inserted.
  bool Search(const char* key, int32_t* index) const;
  // A new null entry at the sorted position `index`; null (nothing changed) for a null key or a
  // failed growth.
  CPDFObj* InsertKey(const char* key, int32_t index);
  void RemoveAt(int32_t index);
  void Clear();
  void CopyFrom(const CPDFDict* other);
  // Clears this and takes over the entries and offsets of `other`, which is left empty.
  void TakeFrom(CPDFDict* other);

  // With a value the entry becomes a deep copy of it; a null value removes the key.
  void SetValue(const char* key, const CPDFObj* value);
  void SetBool(const char* key, int32_t value);
  void SetInt(const char* key, int32_t value);
  void SetInt64(const char* key, int64_t value);
  void SetReal(const char* key, const CKLFixed& value);
  void SetRef(const char* key, const CPDFRef& ref);
  // A null argument removes the key.
  void SetName(const char* key, const char* text);
  void SetString(const char* key, const void* bytes, int32_t length);
  void SetArray(const char* key, const CPDFArray* array);
  void SetRect(const char* key, const CKLRect* rect);
  void SetDict(const char* key, const CPDFDict* dict);
  // Key, value pairs: a name or string key, any value; an odd count does nothing.
  void SetPairs(const CPDFObj* items, int32_t n);

  int32_t Compare(const CPDFDict* other) const;

  // Reads entries from "<<" to ">>" (obj_parser.cpp).
  void Parse(CKLBufReader* reader, const CPDFDecryptCtx* ctx);
  bool Write(CKLStream* out, const CPDFWriteCtx* ctx);

  CPDFObj* ValueAt(int32_t i) const { return entries[i]; }
  const char* KeyAt(int32_t i) const { return KeyOf(entries[i]); }

  CPDFObj** entries = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  // Not negative: a signature dictionary, whose writer records here where the ByteRange value
  // was written.
  int64_t byteRangeOffset = -1;
  // Where the writer put a signature dictionary's Contents value.
  int64_t contentsOffset = -1;

 private:
  friend class CPDFObj;
  friend CPDFStreamObj* KLFindEqualStream(CPDFStreamObj* const*, int32_t, const CPDFStreamObj*);
  // The entry for the key, inserted when missing; null when it cannot be made.
  CPDFObj* Slot(const char* key);
  // Room for one more entry pointer; false when the block cannot grow.
  bool Reserve();
  // Gives back the entry pointers past the count.
  void Trim();
  // A new null entry after the last one, the order left for SortFrom; null when it cannot be made.
  CPDFObj* AppendKey(const char* key);
  // Sorts the entries from index `first` on into the sorted ones before it; of equal keys the
  // one appended last stays.
  void SortFrom(int32_t first);
  int32_t CompareAt(const CPDFDict* other, KLCompareMode mode, int depth) const;
  void ParseAt(CKLBufReader* reader, const CPDFDecryptCtx* ctx, int depth, KLParseBudget* budget);
  void ParseEntries(CKLBufReader* reader, const CPDFDecryptCtx* ctx, int depth, KLParseBudget* budget);
  // Decrypts a Contents string that ParseEntries left as read, unless this is a signature.
  void DecryptContents(const CPDFDecryptCtx* ctx);
};

// A stream: its dictionary and where its raw bytes lie in a source byte stream.
class CPDFStreamObj {
 public:
  CPDFStreamObj() = default;
  ~CPDFStreamObj() = default;
  CPDFStreamObj(const CPDFStreamObj&) = delete;
  CPDFStreamObj& operator=(const CPDFStreamObj&) = delete;

  static void Delete(CPDFStreamObj* record) { delete record; }

  // Copies everything; the dictionary deeply.
  void CopyFrom(const CPDFStreamObj* other);

  // Cursor at "stream": fills the record with `dict` (taken over) and where the data lies.
  // 0 when the stream cannot be read from this reader (a memory reader and a nonzero Length).
  int32_t Parse(CKLBufReader* reader, int32_t objNum, int32_t gen, CPDFDict* dict);
  bool Write(CKLStream* out, const CPDFWriteCtx* ctx);

  CPDFDict dict;
  int64_t dataOffset = 0;   // in the source's own positions
  int32_t rawLength = 0;    // 0: still to be found; negative: no data
  int32_t objNum = 0;
  int32_t gen = 0;
  int32_t decodedLength = 0;  // the DL hint, 0 when absent
  int32_t plainData = 0;      // 1: the raw bytes are not encrypted in the source
  CKLStream* source = nullptr;  // not owned
};

// The one reader of "an integer or a rounded real": an integer value as it stands, a real rounded
// half up; false for anything else (and for null).
bool KLIntOrRounded(const CPDFObj* value, int64_t* out);

// A record of `list` (searched from the last to the first) that has the object number of
// `record` or a dictionary equal to its dictionary as SameAs compares; null when there is none.
// Candidates still need their data compared.
CPDFStreamObj* KLFindEqualStream(CPDFStreamObj* const* list, int32_t n, const CPDFStreamObj* record);
