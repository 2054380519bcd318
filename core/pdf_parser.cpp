#include "core/pdf_parser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/buf_reader.h"
#include "core/char_class.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/obj_parser.h"
#include "core/stream.h"
#include "security/sec_hand.h"

namespace {

constexpr int32_t kEntryStep = 256;
// Look-ahead in which a header must stand, as the object parser sees it.
constexpr uint32_t kHeaderWindow = 64;

bool IsAlnum(uint8_t c) { return KLIsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Does a header of object `number` start at p (avail bytes readable, NUL after them)?
bool HeaderAt(const uint8_t* p, uint32_t avail, uint32_t number) {
  const uint32_t limit = avail < kHeaderWindow ? avail : kHeaderWindow;
  uint32_t i = 0;
  int64_t value = 0;
  while (i < limit && KLIsDigit(p[i])) {
    if (value <= number) value = value * 10 + (p[i] - '0');
    ++i;
  }
  if (value != number) return false;
  while (i < limit && KLIsSpaceNotNul(p[i])) ++i;
  while (i < limit && KLIsDigit(p[i])) ++i;
  while (i < limit && KLIsSpaceNotNul(p[i])) ++i;
  if (i + 3 > limit || std::memcmp(p + i, "obj", 3) != 0) return false;
  return i + 3 == avail || !IsAlnum(p[i + 3]);
}

// Fills the reader at pos of the source. The cursor is never left inside a run of digits that
// began before pos: such a run is skipped. False when nothing can be read at pos.
bool OpenReaderAt(CKLBufReader& r, CKLStream* source, int64_t pos) {
  if (pos < 0) return false;
  const int64_t start = pos > 0 ? pos - 1 : 0;
  source->Seek(source, 0, start);
  r.InitStream(source);
  if (r.filled == 0) return false;
  if (start == pos) return true;
  const bool before = KLIsDigit(r.window[0]);
  if (!r.Skip(1)) return false;
  if (before && KLIsDigit(r.window[r.cursor])) return r.SkipDigits() != nullptr;
  return true;
}

}  // namespace

const uint8_t* KLFindObjHeader(CKLBufReader& reader, uint32_t number) {
  if (!reader.SkipToDigit()) return nullptr;
  for (;;) {
    const uint8_t* p = reader.Ensure(static_cast<int32_t>(kHeaderWindow));
    if (!p) return nullptr;
    if (HeaderAt(p, reader.filled - reader.cursor, number)) return p;
    if (!reader.SkipDigits() || !reader.SkipToDigit()) return nullptr;
  }
}

CPDFParser::CPDFParser() = default;

CPDFParser::~CPDFParser() {
  Clear();
  ClearSharedStreams();
}

void CPDFParser::Clear() {
  ClearEntries();
  for (CPDFNewObj* slot : newObjs) delete slot;
  newObjs.Clear();
  for (CPDFStreamData& d : streamData) {
    delete d.stream;
    KLFree(d.data);
  }
  streamData.Clear();
  heldStreams.Clear();
  ReleaseCaches();
  secHand = nullptr;
  DestroyResEnv();
  std::free(ocExceptions);
  ocExceptions = nullptr;
  ocExceptionCount = 0;
  std::free(ocGroups);
  ocGroups = nullptr;
  ocGroupCount = 0;
  readSections.Clear();
  missingHeaders.Clear();
  decodedEntries = 0;
  largestNumber = 0;
  declaredSize = 0;
  beyondLimit = 0;
  referenced.words.Clear();
  lowFree = 1;
  numbersExhausted = false;
  cutObjects.Clear();
  openEnded.Clear();
  saveProblem = kSaveFine;
  saveProblemObject = 0;
  outputIntentColors = 0;
  flags = 0;
  ocBaseStateOff = 0;
}

void CPDFParser::ClearEntries() {
  std::free(entries);
  entries = nullptr;
  entryCount = 0;
  ResetEntries();
  pending.Clear();
  repairedCount = 0;
  encrypt.Clear();
  id.Clear();
  root.Clear();
  info.Clear();
  trailerTaken = false;
}

void CPDFParser::DropSharedStream(int32_t number) {
  for (int64_t i = sharedStreams.Count() - 1; i >= 0; --i) {
    if (sharedStreams[i]->objNum != number) continue;
    delete sharedStreams[i];
    sharedStreams.RemoveAt(i);
  }
}

void CPDFParser::ClearSharedStreams() {
  for (CPDFStreamObj* stream : sharedStreams) delete stream;
  sharedStreams.Clear();
}

void CPDFParser::ClearObjStmCache() {
  for (CPDFObjStm& stm : objStms) stm.Release();
  objStms.Clear();
  objStmBytes = 0;
}

// --- Entries ---

CPDFXRefEntry* CPDFParser::FindSparseEntry(int64_t number) {
  int64_t index = 0;
  if (number < entryCount || !sparseIndex.Find(number, &index)) return nullptr;
  return &sparse[index].entry;
}

CPDFXRefEntry* CPDFParser::MakeEntry(int64_t number, int64_t upTo) {
  if (number < 0 || number > kl_limits::kMaxObjectNumber) return nullptr;
  NoteNumber(number);
  if (CPDFXRefEntry* e = FindEntry(number)) return e;
  if (number < FileEntryLimit()) return CoverFileEntries(number + 1, upTo) ? &entries[number] : nullptr;
  // Far beyond what the source fills densely: one item for this number alone.
  if (!sparse.Append(CPDFSparseEntry{static_cast<int32_t>(number), CPDFXRefEntry{}})) return nullptr;
  if (sparseIndex.Insert(number, sparse.Count() - 1) < 0) {
    sparse.RemoveLast();
    return nullptr;
  }
  sparseOrdered = false;
  return &sparse.Last().entry;
}

int64_t CPDFParser::NextEntry(int64_t after) {
  const int64_t n = after < 0 ? 0 : after + 1;
  if (n < entryCount) return n;
  if (sparse.Empty()) return -1;
  if (!sparseOrdered) {
    sparseOrder.Reset();
    for (const CPDFSparseEntry& s : sparse) {
      if (s.number >= entryCount && !sparseOrder.Append(s.number)) return -1;
    }
    std::sort(sparseOrder.begin(), sparseOrder.end());
    sparseOrdered = true;
  }
  const int32_t* at = std::lower_bound(sparseOrder.begin(), sparseOrder.end(), n);
  for (; at != sparseOrder.end(); ++at) {
    if (*at >= entryCount) return *at;
  }
  return -1;
}

void CPDFParser::ResetEntries() {
  for (int32_t i = 0; i < entryCount; ++i) entries[i] = CPDFXRefEntry{};
  sparse.Clear();
  sparseIndex.Clear();
  sparseOrder.Clear();
  sparseOrdered = true;
}

bool CPDFParser::ResizeXRef(int64_t n) {
  if (n <= entryCount) return true;
  if (n > kl_limits::kMaxObjectNumber + 1) return false;
  void* grown = std::realloc(static_cast<void*>(entries), sizeof(CPDFXRefEntry) * n);
  if (!grown) {
    std::free(entries);
    entries = nullptr;
    entryCount = 0;
    ResetEntries();
    return false;
  }
  entries = static_cast<CPDFXRefEntry*>(grown);
  for (int64_t i = entryCount; i < n; ++i) entries[i] = CPDFXRefEntry{kXRefUnset, -1, 0};
  // Sparse entries the array now covers move into it.
  for (const CPDFSparseEntry& s : sparse) {
    if (s.number >= entryCount && s.number < n) entries[s.number] = s.entry;
  }
  if (!sparse.Empty()) sparseOrdered = false;
  entryCount = static_cast<int32_t>(n);
  return true;
}

bool CPDFParser::SetXRefSize(int64_t n) {
  const bool grows = n > entryCount;
  if (!ResizeXRef(n)) return false;
  if (grows) nextObjNum = static_cast<int32_t>(n);
  return true;
}

int64_t CPDFParser::FileEntryLimit() const {
  const int64_t size = source ? source->GetSize(source) : fileSize;
  const int64_t bytes = size > 0 && size < kl_limits::kMaxObjectNumber ? size : kl_limits::kMaxObjectNumber;
  // Objects held in memory vouch for their numbers as the source's bytes do.
  int64_t limit = bytes * kl_limits::kXRefEntriesPerByte + decodedEntries + newObjs.Count();
  if (limit < kl_limits::kMinXRefEntries) limit = kl_limits::kMinXRefEntries;
  return limit < kl_limits::kMaxObjectNumber + 1 ? limit : kl_limits::kMaxObjectNumber + 1;
}

bool CPDFParser::CoverFileEntries(int64_t n, int64_t upTo) {
  if (n <= entryCount) return true;
  const int64_t limit = FileEntryLimit();
  if (n > limit) return false;
  int64_t target = entryCount < kEntryStep ? kEntryStep : int64_t{entryCount} * 2;
  if (target > upTo) target = upTo;
  if (target > limit) target = limit;
  if (target < n) target = n;
  return ResizeXRef(target);
}

void CPDFParser::NoteFileSize(int64_t size) {
  if (size <= 0 || size > kl_limits::kMaxObjectNumber + 1) return;
  NoteNumber(size - 1);
  if (size > declaredSize) declaredSize = size;
  if (size <= nextObjNum || size <= entryCount) return;
  const int64_t limit = FileEntryLimit();
  nextObjNum = static_cast<int32_t>(size < limit ? size : (limit > entryCount ? limit : entryCount));
}

void CPDFParser::PushXRefOffset(int64_t position) {
  if (position >= 0) pending.Append(position);
}

bool CPDFParser::PopAndLoadSection() {
  if (pending.Empty()) return false;
  const int64_t position = pending.Last();
  pending.RemoveLast();
  return LoadXRefSection(position) != 0;
}

void CPDFParser::LoadPendingSections() {
  while (!pending.Empty() && PopAndLoadSection()) {
  }
}

CPDFXRefEntry* CPDFParser::GetXRefEntry(uint32_t number) {
  // A number past the limit is never covered: no section is read for it.
  if (number > kl_limits::kMaxObjectNumber) return nullptr;
  CPDFXRefEntry* e = FindEntry(number);
  while ((!e || e->type == kXRefUnset) && !pending.Empty()) {
    // A section may grow the entries (and move them) even when it then fails to load.
    const bool loaded = PopAndLoadSection();
    e = FindEntry(number);
    if (!loaded) break;
  }
  return e;
}

void CPDFParser::SetScannedOffset(int64_t number, int64_t position) {
  CPDFXRefEntry* e = MakeEntry(number, (number + kEntryStep) & ~int64_t{kEntryStep - 1});
  if (!e) return;
  if (!e->IsScanned()) ++repairedCount;
  *e = CPDFXRefEntry{kXRefMemory, -1, position};
}

// --- Objects ---

void CPDFParser::ParseAt(CPDFObj& out, CKLBufReader& reader, uint32_t number, int32_t generation) {
  CPDFDecryptCtx ctx{static_cast<int32_t>(number), generation, secHand};
  CPDFParseNotes notes;
  notes.refs = &referenced;
  out.Parse(&reader, IsEncrypted() && secHand ? &ctx : nullptr, &notes);
  NoteParsed(number, notes);
  if (reader.Current() < 0) openEnded.Insert(number);
}

void CPDFParser::NoteParsed(int64_t number, const CPDFParseNotes& notes) {
  NoteNumber(notes.largestRef);
  if (notes.cut) cutObjects.Insert(number);
}

void CPDFParser::FetchDirect(CPDFObj& out, uint32_t number, int32_t generation) {
  // A hint-table position that fails its check falls back to the sections once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.Clear();
    const CPDFXRefEntry* found = GetXRefEntry(number);
    if (!found) return;
    const CPDFXRefEntry entry = *found;

    if (entry.type == kXRefCompressed) {
      if (entry.offset < 0 || entry.offset > kl_limits::kMaxObjectNumber) return;
      const CPDFXRefEntry* stmEntry = GetXRefEntry(static_cast<uint32_t>(entry.offset));
      if (!stmEntry) return;
      const CPDFObjStm* stm = GetObjectStream(stmEntry->offset, static_cast<int32_t>(entry.offset));
      CPDFParseNotes notes;
      notes.refs = &referenced;
      if (stm) stm->Value(stm->SlotOf(static_cast<int32_t>(number), entry.generation), out, &notes);
      NoteParsed(number, notes);
      return;
    }
    if (entry.IsInMemory()) {
      if (entry.offset >= 0 && entry.offset < newObjs.Count()) {
        out.Assign(&newObjs[entry.offset]->value);
      }
      return;
    }
    if (!source) return;
    CKLBufReader reader;
    if (entry.IsScanned()) {
      if (!OpenReaderAt(reader, source, entry.offset)) return;
      ParseAt(out, reader, number, generation);
      return;
    }
    if (entry.type == kXRefUnset) return;
    if (entry.type != kXRefHint && missingHeaders.Contains(number)) return;

    // A position from the sections or the hint tables: find the header near it.
    if (!OpenReaderAt(reader, source, entry.offset)) return;
    if (!KLIsDigit(reader.window[reader.cursor])) {
      if (entry.type == kXRefHint) {
        entries[number] = CPDFXRefEntry{kXRefUnset, 0, 0};
        continue;
      }
      const int64_t back = entry.offset > 16 ? entry.offset - 16 : 0;
      if (!OpenReaderAt(reader, source, back)) return;
    }
    int64_t foundAt = 0;
    if (KLFindObjHeader(reader, number)) {
      foundAt = reader.Position();
      ParseAt(out, reader, number, generation);
    } else if (entry.type == kXRefHint) {
      entries[number] = CPDFXRefEntry{kXRefUnset, 0, 0};
      continue;
    } else {
      missingHeaders.Insert(number);
    }

    // A header far from the recorded position in a file of classic tables only: later
    // definitions that the tables do not mention win.
    if (foundAt - 8 > entry.offset &&
        (flags & (kFlagTableRead | kFlagStreamRead)) == kFlagTableRead) {
      while (KLFindObjHeader(reader, number)) {
        foundAt = reader.Position();
        ParseAt(out, reader, number, generation);
      }
    }

    if (entry.type == kXRefHint && out.tag == PDFOBJ_REF &&
        out.ref.num == static_cast<int32_t>(number)) {
      entries[number] = CPDFXRefEntry{kXRefUnset, 0, 0};
      continue;
    }
    if (foundAt != 0 && foundAt != entry.offset) SetScannedOffset(number, foundAt);
    return;
  }
  out.Clear();
}

void CPDFParser::FetchObject(CPDFObj& out, const CPDFRef& ref) {
  out.Clear();
  if (ref.num < 0) return;
  FetchDirect(out, static_cast<uint32_t>(ref.num), ref.gen);
  if (out.tag != PDFOBJ_REF) return;
  // Follow the chain; a number met twice (including the first) ends it with null.
  int32_t visited[kl_limits::kMaxTreeDepth];
  int32_t depth = 0;
  visited[depth++] = ref.num;
  while (out.tag == PDFOBJ_REF) {
    const CPDFRef next = out.ref;
    bool seen = depth == kl_limits::kMaxTreeDepth || next.num < 0;
    for (int32_t i = 0; i < depth && !seen; ++i) seen = visited[i] == next.num;
    if (seen) {
      out.Clear();
      return;
    }
    visited[depth++] = next.num;
    FetchDirect(out, static_cast<uint32_t>(next.num), next.gen);
  }
}

uint32_t CPDFParser::NewObjNum() {
  LoadPendingSections();
  // Above every number the file defines or names, where the limit leaves room: a new object
  // never answers a reference that named nothing, even one in an object not read yet.
  if (nextObjNum < 1) nextObjNum = 1;
  if (largestNumber >= nextObjNum && largestNumber < kl_limits::kMaxObjectNumber) {
    nextObjNum = static_cast<int32_t>(largestNumber + 1);
  }
  while (nextObjNum <= kl_limits::kMaxObjectNumber && !IsFreeNumber(nextObjNum)) ++nextObjNum;
  if (nextObjNum <= kl_limits::kMaxObjectNumber) return static_cast<uint32_t>(nextObjNum++);
  // Past the limit: the lowest number that no entry holds and no reference read names, kept
  // from the next call by the mark.
  while (lowFree <= kl_limits::kMaxObjectNumber && !IsFreeNumber(lowFree)) ++lowFree;
  if (lowFree <= kl_limits::kMaxObjectNumber && referenced.Add(lowFree)) return static_cast<uint32_t>(lowFree++);
  // No object can take such a number (GetNewObj refuses it); a save says so.
  numbersExhausted = true;
  return static_cast<uint32_t>(kl_limits::kMaxObjectNumber + 1);
}

bool CPDFParser::IsFreeNumber(int64_t number) {
  const CPDFXRefEntry* e = FindEntry(number);
  return (!e || e->type == kXRefUnset) && !referenced.Contains(number);
}

CPDFAnnotateScope::CPDFAnnotateScope(CPDFParser* store) : store_(store) {
  if (store_) ++store_->annotateScopes;
}

CPDFAnnotateScope::~CPDFAnnotateScope() {
  if (store_) --store_->annotateScopes;
}

CPDFNewObj* CPDFParser::GetNewObj(int64_t number, int32_t generation) {
  CPDFXRefEntry* e = MakeEntry(number, (number + kEntryStep) & ~int64_t{kEntryStep - 1});
  if (!e) return nullptr;
  if (e->IsInMemory()) {
    CPDFNewObj* slot = newObjs[e->offset];
    slot->unsaved = true;
    if (annotateScopes == 0) slot->otherChange = true;
    return slot;
  }
  // The place first, so the slot is never made without one.
  CPDFNewObj** place = newObjs.AppendSlot();
  if (!place) return nullptr;
  CPDFNewObj* slot = new (std::nothrow) CPDFNewObj;
  if (!slot) {
    newObjs.RemoveLast();
    return nullptr;
  }
  *place = slot;
  slot->added = e->type == kXRefUnset;
  slot->otherChange = annotateScopes == 0;
  *e = CPDFXRefEntry{kXRefMemory, generation, newObjs.Count() - 1};
  return slot;
}

void CPDFParser::SetObj(int32_t number, int32_t generation, const CPDFObj& value) {
  CPDFNewObj* slot = GetNewObj(number, generation);
  if (!slot) return;
  slot->value.Assign(&value);
  slot->number = number;
  slot->generation = generation;
}

void CPDFParser::SetDictObj(int32_t number, int32_t generation, const CPDFDict* dict) {
  CPDFNewObj* slot = GetNewObj(number, generation);
  if (!slot) return;
  slot->value.SetDict(dict);
  slot->number = number;
  slot->generation = generation;
}

void CPDFParser::SetStreamObj(int32_t number, int32_t generation, const CPDFStreamObj* stream) {
  CPDFNewObj* slot = GetNewObj(number, generation);
  if (!slot) return;
  slot->value.SetStream(stream);
  slot->number = number;
  slot->generation = generation;
}

void CPDFParser::CreateInfo() {
  LoadPendingSections();
  const int32_t number = static_cast<int32_t>(NewObjNum());
  SetDictObj(number, 0, nullptr);
  info.SetRef(number, 0);
}

bool CPDFParser::SetOwnStreamObj(const CPDFRef& ref, CPDFDict* dict, uint8_t* data, int32_t length) {
  // The value goes into the store only once it is whole.
  CPDFObj value;
  value.SetStream(nullptr);
  if (value.tag != PDFOBJ_STREAM) {
    KLFree(data);
    return false;
  }
  CKLStreamMemFix* kept = SetStreamData(ref, data, length);
  if (!kept) return false;
  CPDFStreamObj& record = *value.stream;
  record.dict.TakeFrom(dict);
  record.dataOffset = 0;
  record.rawLength = length;
  record.objNum = ref.num;
  record.gen = ref.gen;
  record.decodedLength = 0;
  record.plainData = 1;
  record.source = kept;
  CPDFNewObj* slot = GetNewObj(ref.num, ref.gen);
  if (!slot) return false;
  slot->value = std::move(value);
  slot->number = ref.num;
  slot->generation = ref.gen;
  return true;
}

CKLStreamMemFix* CPDFParser::SetStreamData(const CPDFRef& ref, uint8_t* data, int32_t length) {
  CKLStreamMemFix* stream = new (std::nothrow) CKLStreamMemFix(data, length);
  if (!stream) {
    KLFree(data);
    return nullptr;
  }
  // Earlier data of the number stays until the store is cleared: other copies of the stream's
  // value (two annotations on one appearance, a value fetched before) still read it. A copy a
  // save registered compares against the old data, so it leaves the registry.
  DropSharedStream(ref.num);
  if (!streamData.Append(CPDFStreamData{ref.num, ref.gen, stream, data})) {
    delete stream;
    KLFree(data);
    return nullptr;
  }
  return stream;
}
