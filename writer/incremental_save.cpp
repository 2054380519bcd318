// Incremental updates. An update goes after the file's current end: the objects created or
// changed since the document's last save (or its open), a cross-reference section listing them,
// a trailer naming the newest section before it as Prev, and the end block. No byte already in
// the file is written again, so earlier revisions (an earlier update of the same open document
// included, and the digests of signatures) stay valid whatever happens to a later save. The
// update is gathered in memory and reaches the file whole (CPDFUpdateBuffer).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/array.h"
#include "core/char_class.h"
#include "core/memory.h"
#include "core/obj_num_set.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "core/stream_sink.h"
#include "core/xref_entry.h"
#include "writer/update_buffer.h"
#include "writer/xref_rows.h"

namespace {

// More entries corrected on fetch than this, and every object is fetched once before a save, so
// that the save records all the corrected positions.
constexpr int32_t kRepairPassThreshold = 10;
constexpr int32_t kMaxGeneration = 65535;

// One object the update lists: where its header is and under which generation.
struct CPDFUpdateRow {
  int32_t number;
  int32_t generation;
  int64_t position;
};

// True when some object changed since the last save (or the open).
bool AnyUnsaved(const CPDFParser& store) {
  for (const CPDFNewObj* slot : store.newObjs) {
    if (slot->unsaved) return true;
  }
  return false;
}

int32_t ClampGeneration(int32_t gen) { return gen < 0 ? 0 : gen > kMaxGeneration ? kMaxGeneration : gen; }

// The steps both forms of update share: the repair pass, the objects and the end block.
class CPDFUpdate {
 public:
  CPDFUpdate(CPDFParser& store, CPDFEncrypt* encrypt)
      : store_(store), encrypt_(encrypt), buffer_(store.fileSize), out_(&buffer_) {}
  // An update the memory could not hold says so.
  ~CPDFUpdate() {
    if (buffer_.OutOfMemory() && store_.saveProblem == CPDFParser::kSaveFine) {
      store_.FailSave(CPDFParser::kSaveNoMemory, 0);
    }
  }
  CPDFUpdate(const CPDFUpdate&) = delete;
  CPDFUpdate& operator=(const CPDFUpdate&) = delete;

  // Where the update is gathered, at the positions it will have in the file.
  CKLStream* Out() { return out_; }

  // Writes the update's objects: those misplaced in a linearized file or reading on to the end
  // of the file, then every in-memory object changed since the last save except `reserved`
  // (whose row gets the position where writing stops). False on any failure.
  bool WriteBody(int32_t reserved);
  // The trailer values every section carries (Encrypt, ID, Info, Prev, Root, Size).
  void FillTrailer(CPDFDict& trailer);
  // Writes the end block naming the section at `sectionPos`, then the whole update into the
  // file, and flushes; then the update is the file's newest revision, which the next save
  // follows. False on any failure.
  bool WriteEnd(int64_t sectionPos);

  CKLArray<CPDFUpdateRow> rows;  // by number

 private:
  // Entries of a section appended to a linearized file whose position lands inside a number:
  // the object is written again into the update, where readers find it whole.
  void PromoteMisplaced();
  // Objects whose reading runs on to the end of the file (a Kids array cut by a truncation, a
  // stream without "endstream") would read on into the update: each is written into it as it
  // reads now (its data kept in memory). The update lists scanned positions as they stand, so
  // those are read first. False when one cannot be kept.
  bool PromoteOpenEnded();
  // Writes "\n" and every in-memory object changed since the last save except `reserved`.
  bool WriteObjects(int32_t reserved);

  CPDFParser& store_;
  CPDFEncrypt* encrypt_;
  CPDFUpdateBuffer buffer_;
  CKLStream* out_;
  int64_t size_ = 0;  // the Size FillTrailer wrote
};

void CPDFUpdate::PromoteMisplaced() {
  CPDFObj value;
  for (int64_t number = store_.NextEntry(0); number >= 0; number = store_.NextEntry(number)) {
    const int32_t n = static_cast<int32_t>(number);
    const CPDFXRefEntry e = *store_.FindEntry(n);
    if (e.type != kXRefBeyondLinear || e.offset < 1) continue;
    uint8_t before = 0;
    CKLStream* source = store_.source;
    source->Seek(source, CKLStream::kSeekSet, e.offset - 1);
    if (source->Read(source, &before, 1) != 1 || !KLIsDigit(before)) continue;
    // Read from that very position, as a scan would have found it; the header search would
    // refuse a header glued to the digit before it.
    const int32_t gen = ClampGeneration(e.generation);
    *store_.FindEntry(n) = CPDFXRefEntry{kXRefMemory, -1, e.offset};
    store_.FetchObject(value, CPDFRef{n, gen});
    if (value.IsNull()) {
      *store_.FindEntry(n) = e;
    } else {
      store_.SetObj(n, gen, value);
    }
  }
}

bool CPDFUpdate::PromoteOpenEnded() {
  CPDFObj value;
  for (int64_t number = store_.NextEntry(0); number >= 0; number = store_.NextEntry(number)) {
    const int32_t n = static_cast<int32_t>(number);
    const CPDFXRefEntry e = *store_.FindEntry(n);
    if (e.type == kXRefUnset || e.type == kXRefCompressed || e.IsInMemory()) continue;
    if (!e.IsScanned() && !store_.openEnded.Contains(n)) continue;
    const int32_t gen =
        e.IsScanned() ? store_.HeaderGenerationAt(n, e.offset) : ClampGeneration(e.generation);
    store_.FetchObject(value, CPDFRef{n, gen});
    CPDFStreamObj* stream = value.tag == PDFOBJ_STREAM ? value.stream : nullptr;
    // Data that no usable Length bounds within the file shows where it ends when read.
    uint8_t* data = nullptr;
    int32_t length = 0;
    if (stream && (store_.openEnded.Contains(n) || store_.MayRunToEnd(*stream))) {
      data = store_.ReadPlainStream(stream, &length);
    }
    if (!store_.openEnded.Contains(n)) {
      KLFree(data);
      continue;
    }
    if (!stream) {
      store_.SetObj(n, gen, value);
      continue;
    }
    if (!data) return store_.FailSave(CPDFParser::kSaveUnreadable, n);
    if (!store_.SetOwnStreamObj(CPDFRef{n, gen}, &stream->dict, data, length)) return false;
  }
  return true;
}

bool CPDFUpdate::WriteBody(int32_t reserved) {
  store_.RecordCorrectedOffsets();
  PromoteMisplaced();
  return PromoteOpenEnded() && WriteObjects(reserved);
}

bool CPDFUpdate::WriteObjects(int32_t reserved) {
  // Objects made since the open that nothing written refers to (the fonts of a drawing kept in
  // memory, say) stay out of the update; all are written when the walk could not finish.
  CPDFObjNumSet inUse;
  const bool sorted = store_.MarkAddedInUse(&inUse);
  // The file ends where the open or the last save left it (the caller made sure of that).
  if (store_.source->GetSize(store_.source) != store_.fileSize) return false;
  if (out_->Write(out_, "\n", 1) != 1) return false;
  for (int64_t number = store_.NextEntry(0); number >= 0; number = store_.NextEntry(number)) {
    const int32_t n = static_cast<int32_t>(number);
    // Entries are read afresh each time: writing a stream may fetch its Length and move them.
    const CPDFXRefEntry e = *store_.FindEntry(n);
    if (e.type != kXRefMemory) continue;
    CPDFUpdateRow row{n, 0, e.offset};
    if (e.IsScanned()) {
      row.generation = store_.HeaderGenerationAt(n, e.offset);
    } else if (n != reserved) {
      CPDFNewObj* slot = store_.newObjs[e.offset];
      // Written by an earlier save and unchanged since: that update's section lists it.
      if (!slot->unsaved) continue;
      if (sorted && slot->added && !inUse.Contains(n)) continue;
      // A value a bound cut while it was read would be written short.
      if (store_.cutObjects.Contains(n)) return store_.FailSave(CPDFParser::kSaveCut, n);
      row.generation = ClampGeneration(slot->generation);
      row.position = out_->Tell(out_);
      if (!store_.WriteIndirect(out_, slot->value, n, row.generation, encrypt_)) return false;
    }
    if (!rows.Append(row)) return false;
  }
  const int64_t stop = out_->Tell(out_);
  for (CPDFUpdateRow& row : rows) {
    if (row.number == reserved) row.position = stop;
  }
  return true;
}

void CPDFUpdate::FillTrailer(CPDFDict& trailer) {
  if (!store_.encrypt.IsNull()) trailer.SetValue("Encrypt", &store_.encrypt);
  trailer.SetValue("ID", &store_.id);
  if (!store_.info.IsNull()) trailer.SetValue("Info", &store_.info);
  if (store_.firstSectionPos != 0) trailer.SetInt64("Prev", store_.firstSectionPos);
  if (!store_.root.IsNull()) trailer.SetValue("Root", &store_.root);
  // Size is one more than the highest number the file holds, not only of those this update
  // lists, and never falls below what a section of the file (an earlier update included)
  // declares. A number given to an object made since the open that no update wrote is not the
  // file's: the objects of a drawing kept in memory stay out of Size as they stay out of the file.
  const int64_t listed = rows.Count() ? int64_t{rows[rows.Count() - 1].number} + 1 : 1;
  size_ = std::max(listed, store_.declaredSize);
  for (int64_t n = store_.NextEntry(size_ - 1); n >= 0; n = store_.NextEntry(n)) {
    const CPDFXRefEntry* e = store_.FindEntry(n);
    if (e->type != kXRefUnset && !(e->IsInMemory() && store_.newObjs[e->offset]->added)) size_ = n + 1;
  }
  trailer.SetInt64("Size", size_);
}

bool CPDFUpdate::WriteEnd(int64_t sectionPos) {
  CKLStreamSink sink(out_);
  sink.Put("\nstartxref\n");
  sink.PutInt64(sectionPos);
  sink.Put("\n%%EOF\n");
  if (!sink.Finish() || !buffer_.WriteInto(store_.source)) return false;
  // What this update lists is saved; the next one starts after it and names it as Prev.
  for (const CPDFUpdateRow& row : rows) {
    const CPDFXRefEntry* e = store_.FindEntry(row.number);
    if (e && e->type == kXRefMemory && !e->IsScanned()) {
      store_.newObjs[e->offset]->unsaved = false;
      store_.newObjs[e->offset]->otherChange = false;
    }
  }
  store_.fileSize = store_.source->GetSize(store_.source);
  store_.firstSectionPos = sectionPos;
  // The next update follows this one's Size, which counts the objects made since the open that
  // it wrote.
  if (size_ > store_.declaredSize) store_.declaredSize = size_;
  return true;
}

// Splits the rows into runs of consecutive numbers, calling run(first row index, count).
template <class F>
void ForEachRun(const CKLArray<CPDFUpdateRow>& rows, F run) {
  int64_t begin = 0;
  for (int64_t i = 1; i <= rows.Count(); ++i) {
    if (i < rows.Count() && rows[i].number == rows[i - 1].number + 1) continue;
    run(begin, i - begin);
    begin = i;
  }
}

}  // namespace

void CPDFParser::RecordCorrectedOffsets() {
  if (repairedCount > kRepairPassThreshold) {
    LoadPendingSections();
    CPDFObj value;
    for (int64_t number = NextEntry(0); number >= 0; number = NextEntry(number)) {
      const int32_t n = static_cast<int32_t>(number);
      const CPDFXRefEntry e = *FindEntry(n);
      if (e.type == kXRefUnset || e.type == kXRefCompressed || e.IsInMemory()) continue;
      FetchObject(value, CPDFRef{n, e.generation < 0 ? 0 : e.generation});
    }
  }
  repairedCount = 0;
}

int32_t CPDFParser::SaveIncremental(CPDFEncrypt* encrypt) {
  if (!AnyUnsaved(*this)) return 1;
  if (!source) return 0;
  // The file holds objects the store cannot know: a section of ours would hide them.
  if (beyondLimit) return FailSave(kSaveBeyondLimit, beyondLimit);
  // Something made since the open found no number for its object.
  if (numbersExhausted) return FailSave(kSaveNoNumbers, largestNumber);
  CPDFUpdate update(*this, encrypt);
  if (!update.WriteBody(0)) return 0;

  CKLStream* out = update.Out();
  const int64_t sectionPos = out->Tell(out);
  CKLStreamSink sink(out);
  sink.Put("xref\r\n0 1\r\n0000000000 65535 f\r\n");
  char row[32];
  ForEachRun(update.rows, [&](int64_t first, int64_t count) {
    sink.PutInt(update.rows[first].number);
    sink.Put(' ');
    sink.PutInt64(count);
    sink.Put("\r\n");
    for (int64_t i = first; i < first + count; ++i) {
      // Ten digits hold every offset below 10^10; the generation is the object's own.
      std::snprintf(row, sizeof row, "%010lld %05d n\r\n", static_cast<long long>(update.rows[i].position),
                    update.rows[i].generation);
      sink.Put(row);
    }
  });
  sink.Put("trailer\r\n");
  if (!sink.Finish()) return 0;
  CPDFDict trailer;
  update.FillTrailer(trailer);
  if (!trailer.Write(out, nullptr)) return 0;
  return update.WriteEnd(sectionPos) ? 1 : 0;
}

int32_t CPDFParser::SaveXRefStream(CPDFEncrypt* encrypt) {
  if (!AnyUnsaved(*this)) return 1;
  if (!source) return 0;
  if (beyondLimit) return FailSave(kSaveBeyondLimit, beyondLimit);
  const int32_t self = static_cast<int32_t>(NewObjNum());
  if (numbersExhausted) return FailSave(kSaveNoNumbers, largestNumber);
  CPDFNewObj* slot = GetNewObj(self, 0);
  if (!slot) return 0;
  slot->value.Clear();
  slot->number = self;
  slot->generation = 0;

  CPDFUpdate update(*this, encrypt);
  if (!update.WriteBody(self)) return 0;
  CKLStream* out = update.Out();
  const int64_t position = out->Tell(out);

  // Rows of kind 1: the offset and generation fields as wide as their largest value needs.
  uint64_t largestOffset = 0;
  int32_t largestGen = 0;
  for (const CPDFUpdateRow& row : update.rows) {
    if (static_cast<uint64_t>(row.position) > largestOffset) largestOffset = static_cast<uint64_t>(row.position);
    if (row.generation > largestGen) largestGen = row.generation;
  }
  const int32_t offsetWidth = KLByteWidth(largestOffset, 4);
  const int32_t genWidth = KLByteWidth(static_cast<uint64_t>(largestGen), 1);
  const int32_t rowSize = 1 + offsetWidth + genWidth;
  const int64_t tableSize = update.rows.Count() * rowSize;
  if (tableSize > INT32_MAX) return 0;
  uint8_t* table = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(tableSize ? tableSize : 1)));
  if (!table) return 0;
  uint8_t* p = table;
  for (const CPDFUpdateRow& row : update.rows) {
    p[0] = 1;
    KLPutBigEndian(p + 1, static_cast<uint64_t>(row.position), offsetWidth);
    KLPutBigEndian(p + 1 + offsetWidth, static_cast<uint64_t>(row.generation), genWidth);
    p += rowSize;
  }
  CPDFDict dict;
  update.FillTrailer(dict);
  CPDFArray index;
  ForEachRun(update.rows, [&](int64_t first, int64_t count) {
    index.AppendInt(update.rows[first].number);
    index.AppendInt(static_cast<int32_t>(count));
  });
  dict.SetArray("Index", &index);
  CPDFArray widths;
  widths.AppendInt(1);
  widths.AppendInt(offsetWidth);
  widths.AppendInt(genWidth);
  dict.SetArray("W", &widths);
  const bool written = KLWriteXRefStream(out, self, &dict, table, tableSize);
  KLFree(table);
  if (!written) return 0;
  return update.WriteEnd(position) ? 1 : 0;
}
