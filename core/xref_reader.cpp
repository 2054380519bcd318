// Reading cross-reference sections into the object store: classic tables with their trailers,
// cross-reference streams and the XRefStm streams of hybrid files. The newest section is read
// first and an entry once set is never replaced (except as the row precedence allows), so the
// newest definition of each object wins; older sections wait on the pending stack.
#include <cstring>
#include <utility>

#include "core/buf_reader.h"
#include "core/char_class.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "filters/pdf_stream.h"

namespace {

constexpr int64_t kMaxEntries = kl_limits::kMaxObjectNumber + 1;
constexpr int64_t kTailSize = 16384;

// Prev and XRefStm: a direct integer or a direct real without fraction; -1 otherwise.
int64_t SectionLink(const CPDFObj* v) {
  if (!v) return -1;
  if (v->tag == PDFOBJ_INT) return v->w[0];
  if (v->tag == PDFOBJ_REAL && (static_cast<int64_t>(v->real) & (CKLFixed::kOne - 1)) == 0) {
    return static_cast<int64_t>(v->real) >> 26;
  }
  return -1;
}

// The first number past the limit in rows that begin at `first` and reach past it.
int64_t FirstPastLimit(int64_t first) { return first > kMaxEntries ? first : kMaxEntries; }

// Remembers that the section at position was read; false when the set cannot grow or the
// document has read as many sections as it may.
bool MarkSectionRead(CPDFParser& store, int64_t position) {
  if (store.readSections.Count() >= kl_limits::kMaxXRefSections) return store.readSections.Contains(position);
  return store.readSections.Insert(position) >= 0;
}

// Pushes a section named by a trailer. A section already read is not pushed again, so a chain
// of Prev links that loops ends.
void PushLinkedSection(CPDFParser& store, int64_t position) {
  if (position < -1) position = static_cast<int64_t>(static_cast<uint32_t>(position));
  if (position < 0 || store.readSections.Contains(position)) return;
  store.PushXRefOffset(position);
}

// While a section is read nothing in it is decrypted and no other section is loaded: an object
// fetched on the way (an indirect Length or Size) is looked up in the entries known so far.
class SectionScope {
 public:
  explicit SectionScope(CPDFParser& store)
      : store_(store), handler_(store.secHand), pending_(std::move(store.pending)) {
    store.secHand = nullptr;
  }
  ~SectionScope() {
    store_.secHand = handler_;
    if (keepPending_) store_.pending = std::move(pending_);
  }
  SectionScope(const SectionScope&) = delete;
  SectionScope& operator=(const SectionScope&) = delete;

  // Puts the pending sections back now, so that the ones this section names go on top.
  void RestorePending() {
    store_.pending = std::move(pending_);
    keepPending_ = false;
  }
  // The repair scan replaced the pending stack.
  void DropPending() { keepPending_ = false; }

 private:
  CPDFParser& store_;
  CPDFSecHand* handler_;
  CKLArray<int64_t> pending_;
  bool keepPending_ = true;
};

// The rows of one classic subsection into entries first .. first + count - 1. The entries grow
// with the rows actually read, not with the count the header claims; a row for a number far
// beyond what the source fills densely gets an entry of its own (CPDFParser::MakeEntry).
void ReadXRefRows(CPDFParser& store, CKLBufReader& r, int64_t first, int64_t count,
                  bool beyondLinear) {
  bool headFixPossible = first == 1;
  for (int64_t i = 0; i < count; ++i) {
    uint32_t position = 0;
    int32_t generation = 0;
    uint8_t kind = 0;
    for (;;) {
      const uint8_t* p = r.Ensure(20);
      if (!p || r.Available() == 0) return;
      if (r.Available() >= 18 && KLIsSpaceNotNul(p[10]) && KLIsSpaceNotNul(p[16]) &&
          (p[17] == 'f' || p[17] == 'n')) {
        // Fixed columns: every byte counts as its digit value, unchecked.
        position = 0;
        for (int k = 0; k < 10; ++k) {
          position = position * 10u + static_cast<uint32_t>(static_cast<int32_t>(p[k]) - '0');
        }
        generation = 0;
        for (int k = 11; k < 16; ++k) generation = generation * 10 + (static_cast<int32_t>(p[k]) - '0');
        kind = p[17];
        r.Skip(17);
      } else {
        const int64_t pos = r.ReadInt();
        r.SkipWhitespace();
        const int64_t gen = r.ReadInt();
        const uint8_t* c = r.SkipWhitespace();
        // Both 0 ends a subsection shorter than its header says (at "trailer").
        if (!c || (pos == 0 && gen == 0)) return;
        position = static_cast<uint32_t>(pos);
        generation = static_cast<int32_t>(gen);
        kind = *c;
      }
      // The free-list head of object 0 in a subsection whose header is one too high.
      if (i == 0 && headFixPossible && generation == 65535 && kind == 'f') {
        headFixPossible = false;
        if (!r.Skip(1) || !r.SkipWhitespace()) return;
        continue;
      }
      break;
    }
    if (kind == 'f') {
      store.CoverFileEntries(first + i + 1, first + count);
    } else if (CPDFXRefEntry* e = store.MakeEntry(first + i, first + count); e && e->type == kXRefUnset) {
      *e = CPDFXRefEntry{beyondLinear ? kXRefBeyondLinear : kXRefOffset, generation,
                         static_cast<int64_t>(position)};
    }
    if (!r.Skip(1) || !r.SkipWhitespace()) return;
  }
}

// A big-endian field of width bytes.
uint64_t Field(const uint8_t* p, int64_t width) {
  uint64_t v = 0;
  for (int64_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// Reads up to `need` decoded bytes; the block grows with the data that actually comes, so a
// Size that the data does not back costs no memory. *got is the number read.
uint8_t* ReadRows(CPDFStream* decoder, int64_t need, int64_t* got) {
  constexpr int64_t kFirstBlock = 65536;
  int64_t capacity = need < kFirstBlock ? need : kFirstBlock;
  uint8_t* data = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(capacity)));
  *got = 0;
  while (data) {
    const int64_t n = kl_filters::ReadFully(decoder, data + *got, capacity - *got);
    *got += n;
    if (*got < capacity || capacity == need) return data;
    const int64_t grown = capacity > need - capacity ? need : capacity * 2;
    uint8_t* bigger = static_cast<uint8_t*>(KLRealloc(data, static_cast<size_t>(grown)));
    if (!bigger) KLFree(data);
    data = bigger;
    capacity = grown;
  }
  return nullptr;
}

// One cross-reference stream row for object number `number`, by the precedence of rows; the
// entries grow as ReadXRefRows grows them, not past upTo. False when the memory cannot be had.
bool StoreStreamRow(CPDFParser& store, int64_t number, int64_t upTo, const uint8_t* row,
                    const int64_t* w, bool beyondLinear) {
  const uint64_t rowType = w[0] == 0 ? 1 : Field(row, w[0]);
  const uint64_t f2 = Field(row + w[0], w[1]);
  const uint64_t f3 = Field(row + w[0] + w[1], w[2]);
  // A value no entry can hold (an offset past 2^63, an object stream number past the limit,
  // a generation or index past 2^31) leaves the row out, as a row of unknown type is.
  const uint64_t f2Limit = rowType == 2 ? kl_limits::kMaxObjectNumber : INT64_MAX;
  const bool usable = (rowType == 1 || rowType == 2) && f2 <= f2Limit && f3 <= INT32_MAX;
  if (!usable) {
    store.CoverFileEntries(number + 1, upTo);
    CPDFXRefEntry* e = store.FindEntry(number);
    if (e && e->type == kXRefHint) *e = CPDFXRefEntry{};
    return true;
  }
  CPDFXRefEntry* e = store.MakeEntry(number, upTo);
  if (!e) return false;
  const bool replaces = e->type == kXRefUnset || e->type == kXRefHint ||
                        (rowType == 2 && e->IsScanned());
  if (!replaces) return true;
  const int32_t type =
      rowType == 2 ? kXRefCompressed : (beyondLinear ? kXRefBeyondLinear : kXRefOffset);
  *e = CPDFXRefEntry{type, static_cast<int32_t>(f3), static_cast<int64_t>(f2)};
  return true;
}

}  // namespace

int64_t CPDFParser::FindStartXRef() {
  if (!source) return 0;
  const int64_t size = source->GetSize(source);
  int64_t start = size - 2048;
  if (size > 16384) {
    start = size - 16384;
  } else if (size > 8192) {
    start = size - 8192;
  } else if (size > 4096) {
    start = size - 4096;
  }
  if (start < 0) start = 0;
  uint8_t tail[kTailSize];
  source->Seek(source, CKLStream::kSeekSet, start);
  int64_t length = 0;
  while (length < kTailSize) {
    const uint32_t got = source->Read(source, tail + length, static_cast<uint32_t>(kTailSize - length));
    if (got == 0) break;
    length += got;
  }
  int64_t result = 0;
  static constexpr char kKey[] = "startxref";
  for (int64_t i = 0; i + 9 <= length;) {
    const void* hit = std::memchr(tail + i, 's', static_cast<size_t>(length - 8 - i));
    if (!hit) break;
    i = static_cast<const uint8_t*>(hit) - tail;
    if (std::memcmp(tail + i, kKey, 9) != 0) {
      ++i;
      continue;
    }
    i += 9;
    while (i < length && !KLIsDigit(tail[i])) ++i;
    result = 0;
    // Positions past 2^62 cannot be in any source; stop before the value could overflow.
    while (i < length && KLIsDigit(tail[i])) {
      if (result < (int64_t{1} << 58)) result = result * 10 + (tail[i] - '0');
      ++i;
    }
  }
  return result;
}

void CPDFParser::TakeTrailer(const CPDFDict* trailer) {
  if (!trailer) return;
  if (root.IsNull()) root.Assign(trailer->Find("Root"));
  if (!trailerTaken && info.IsNull()) info.Assign(trailer->Find("Info"));
  trailerTaken = true;
  if (id.IsNull()) id.Assign(trailer->Find("ID"));
  if (encrypt.IsNull()) encrypt.Assign(trailer->Find("Encrypt"));
}

int32_t CPDFParser::LoadXRefSection(int64_t position) {
  if (position <= 0 || !source) return 0;
  if (!MarkSectionRead(*this, position)) return 0;
  source->Seek(source, CKLStream::kSeekSet, position);
  CKLBufReader reader;
  reader.InitStream(source);
  if (!reader.SkipWhitespace()) return 0;
  // An update's Prev names the newest section read, where it starts: not a position that held
  // no section, nor the blanks before one.
  const int64_t start = reader.Position();
  const uint8_t* p = reader.Ensure(4);
  SectionScope scope(*this);

  if (p && reader.Available() >= 4 && std::memcmp(p, "xref", 4) == 0) {
    if (!(flags & (kFlagFirstTable | kFlagFirstStream))) flags |= kFlagFirstTable;
    int64_t prev = -1;
    int64_t xrefStm = -1;
    if (!ReadXRefTable(reader, &prev, &xrefStm)) return 0;
    flags |= kFlagTableRead;
    // XRefStm goes on top, so the stream of a hybrid file is read before the older table.
    scope.RestorePending();
    PushLinkedSection(*this, prev);
    PushLinkedSection(*this, xrefStm);
    if (firstSectionPos == 0) firstSectionPos = start;
    return 1;
  }

  if (!(flags & (kFlagFirstTable | kFlagFirstStream))) flags |= kFlagFirstStream;
  const int64_t at = reader.Position();
  CPDFObj value;
  value.Parse(&reader, nullptr);
  if (value.tag != PDFOBJ_STREAM) {
    const bool oldVersion = version[0] == '1' && version[2] < '5';
    if (!oldVersion || !newObjs.Empty()) return 0;
    scope.DropPending();
    if (!RebuildXRef(1)) return 0;
    pending.Reset();
    return 1;
  }
  flags |= kFlagStreamRead;
  // The stream is an object of the file, which an update's section would have to account for.
  if (value.stream->objNum > kl_limits::kMaxObjectNumber) NoteBeyondLimit(value.stream->objNum);
  NoteFileSize(int64_t{value.stream->objNum} + 1);
  CPDFStream* decoder = OpenStream(value.stream);
  if (!decoder) return 0;
  int64_t prev = -1;
  const int32_t ok = ReadXRefStream(value, at, decoder, &prev);
  delete decoder;
  if (!ok) return 0;
  scope.RestorePending();
  PushLinkedSection(*this, prev);
  if (firstSectionPos == 0) firstSectionPos = start;
  return 1;
}

int32_t CPDFParser::ReadXRefTable(CKLBufReader& r, int64_t* prev, int64_t* xrefStm) {
  const bool beyondLinear = linearLength != 0 && r.Position() > linearLength;
  if (!r.Skip(4)) return 0;
  const uint8_t* p = r.SkipWhitespace();
  if (!p) return 0;
  // An empty table goes straight to its trailer.
  if (!KLIsDigit(*p) && !(r.Ensure(7) && r.Available() >= 7 && std::memcmp(r.Cur(), "trailer", 7) == 0)) {
    if (!r.SkipToDigit()) return 0;
  }

  int64_t lastEnd = 0;
  for (int32_t c = r.Current(); c >= 0 && KLIsDigit(static_cast<uint8_t>(c)); c = r.Current()) {
    const int64_t first = r.ReadInt();
    if (!r.SkipWhitespace()) return 0;
    const int64_t count = r.ReadInt();
    if (!r.SkipWhitespace()) return 0;
    // Numbers past the object number limit make the table unusable; nothing is allocated.
    if (first < 0 || count < 0) return 0;
    if (first > kMaxEntries || count > kMaxEntries - first) {
      if (count > 0) NoteBeyondLimit(FirstPastLimit(first));
      return 0;
    }
    const int64_t end = first + count;
    NoteFileSize(end);
    ReadXRefRows(*this, r, first, count, beyondLinear);
    lastEnd = end;
    if (!r.SkipWhitespace()) return 0;
  }

  r.SkipWhitespace();
  p = r.Ensure(7);
  if (!p || r.Available() < 7 || std::memcmp(p, "trailer", 7) != 0) return 0;
  r.Skip(7);
  r.SkipWhitespaceAndComments();
  CPDFObj trailer;
  trailer.Parse(&r, nullptr);
  if (trailer.tag != PDFOBJ_DICT) return 0;
  const int64_t size = GetInt(this, trailer.dict->Find("Size"), 0);
  if (lastEnd > 1 && lastEnd > size + 1) return 0;
  // Every number below Size may be in use: new objects are numbered from it on.
  NoteFileSize(size);
  TakeTrailer(trailer.dict);
  *prev = SectionLink(trailer.dict->Find("Prev"));
  *xrefStm = SectionLink(trailer.dict->Find("XRefStm"));
  return 1;
}

int32_t CPDFParser::ReadXRefStream(const CPDFObj& value, int64_t position, CPDFStream* decoder,
                                   int64_t* prev) {
  if (!decoder || value.tag != PDFOBJ_STREAM || !value.stream) return 0;
  const CPDFDict& dict = value.stream->dict;
  const bool beyondLinear = linearLength != 0 && position > linearLength;

  // Widths that cannot describe a row make the stream unusable.
  int64_t w[3] = {1, 2, 1};
  const CPDFObj* widths = dict.Find("W");
  if (widths && widths->tag == PDFOBJ_ARRAY) {
    if (widths->array->count < 3) return 0;
    for (int32_t i = 0; i < 3; ++i) {
      if (!KLIntOrRounded(widths->array->At(i), &w[i])) return 0;
    }
  }
  if (w[0] < 0 || w[1] < 0 || w[2] < 0 || w[0] > 8 || w[1] > 8 || w[2] > 8) return 0;
  const int64_t rowSize = w[0] + w[1] + w[2];
  if (rowSize == 0) return 0;

  const CPDFObj* sizeValue = dict.Find("Size");
  if (!sizeValue || sizeValue->tag != PDFOBJ_INT) return 0;
  const int64_t declared = sizeValue->w[0];
  if (declared <= 0) return 0;
  // A Size past the limit claims numbers no reader can hold, and names no object: the rows below
  // the limit read, as the rows below any Size do.
  const int64_t size = declared < kMaxEntries ? declared : kMaxEntries;

  // Index pairs {first, count}; without Index one pair {0, Size}. Pairs reaching past the
  // object number limit make the stream unusable, and so does a total beyond it.
  const CPDFObj* index = dict.Find("Index");
  const bool hasIndex = index && index->tag == PDFOBJ_ARRAY;
  const int32_t pairCount = hasIndex ? index->array->count / 2 : 1;
  int64_t* pairs = nullptr;
  if (pairCount > 0) {
    pairs = static_cast<int64_t*>(KLAlloc(sizeof(int64_t) * 2 * static_cast<size_t>(pairCount)));
    if (!pairs) return 0;
  }
  int64_t totalRows = 0;
  for (int32_t i = 0; i < pairCount; ++i) {
    int64_t first = 0;
    int64_t count = size;
    if (hasIndex) {
      if (!KLIntOrRounded(index->array->At(2 * i), &first)) first = 0;
      if (!KLIntOrRounded(index->array->At(2 * i + 1), &count)) count = 0;
    }
    if (first < 0 || first > kMaxEntries || count > kMaxEntries - first) {
      if (first >= 0 && count > 0) NoteBeyondLimit(FirstPastLimit(first));
      KLFree(pairs);
      return 0;
    }
    pairs[2 * i] = first;
    pairs[2 * i + 1] = count;
    if (count > 0) totalRows += count;
    if (totalRows > kMaxEntries) {
      KLFree(pairs);
      return 0;
    }
  }
  NoteFileSize(declared);

  // The rows are read whole; memory follows the decoded data, not the counts.
  int64_t got = 0;
  uint8_t* data = nullptr;
  if (totalRows > 0) {
    data = ReadRows(decoder, totalRows * rowSize, &got);
    if (!data) {
      KLFree(pairs);
      return 0;
    }
  }
  // The rows present vouch for entries beyond the source's own bytes (object streams).
  decodedEntries += got / rowSize;
  int64_t offset = 0;
  for (int32_t i = 0; i < pairCount; ++i) {
    const int64_t first = pairs[2 * i];
    const int64_t count = pairs[2 * i + 1];
    // A short pair ends the rows; the section still counts as read.
    if (count < 0 || count * rowSize > got - offset) break;
    // Rows for numbers from Size on are dropped, unless the entries already hold them.
    const int64_t covered = size > entryCount ? size : entryCount;
    const int64_t end = first + count < covered ? first + count : covered;
    for (int64_t number = first; number < end; ++number) {
      if (!StoreStreamRow(*this, number, end, data + offset + (number - first) * rowSize, w, beyondLinear)) break;
    }
    offset += count * rowSize;
  }
  KLFree(data);
  KLFree(pairs);

  TakeTrailer(&dict);
  *prev = SectionLink(dict.Find("Prev"));
  if (nextObjNum < entryCount) nextObjNum = entryCount;
  return 1;
}
