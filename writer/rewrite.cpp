// The complete rewrite: a new file holding only what the trailer's Root and Info reach, copied
// from the source (decrypted) or taken from memory, with one compressed cross-reference stream.
// A reference to no object means null: the copy drops it rather than keep a number that a later
// object could take.
#include <cstdio>
#include <cstring>

#include "core/array.h"
#include "core/char_class.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/obj_num_set.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "core/xref_entry.h"
#include "security/sec_hand.h"
#include "writer/xref_rows.h"

namespace {

// "%PDF-1.7", CR, "%", four bytes above 127, CR LF. Bytes 5 to 7 hold the version.
constexpr uint8_t kHeader[16] = {0x25, 0x50, 0x44, 0x46, 0x2D, 0x31, 0x2E, 0x37,
                                 0x0D, 0x25, 0xC8, 0xF0, 0xB5, 0xD8, 0x0D, 0x0A};
constexpr int32_t kVersionAt = 5;

// True when text is a version "d.d".
bool IsVersion(const char* text) {
  return text && KLIsDigit(text[0]) && text[1] == '.' && KLIsDigit(text[2]) && text[3] == 0;
}

// The version the copy declares: the higher of the source's header and its catalog's Version
// when that is above 1.7, else 1.7. A copy never lowers a document's version.
void CopyVersion(CPDFParser& from, char out[4]) {
  std::memcpy(out, "1.7", 4);
  if (IsVersion(from.version) && std::strcmp(from.version, out) > 0) std::memcpy(out, from.version, 4);
  CPDFObj held;
  const CPDFObj* catalog = CPDFParser::Resolve(&from, &from.root, held);
  const CPDFObj* declared = catalog && catalog->tag == PDFOBJ_DICT ? catalog->dict->Find("Version") : nullptr;
  if (declared && declared->tag == PDFOBJ_NAME && IsVersion(declared->name) && std::strcmp(declared->name, out) > 0) {
    std::memcpy(out, declared->name, 4);
  }
}

struct CPDFRun {
  int32_t first;
  int32_t count;
};

// Writes every reachable object into the output and turns the output's entries into what the new
// file holds: kind 1 at the new offsets, kind 2 where the object stays in a copied object stream,
// free otherwise. `maxGen` gets the largest generation or index written into a row.
class CPDFRewrite {
 public:
  CPDFRewrite(CPDFParser& from, CPDFParser& to, CPDFEncrypt* encrypt)
      : from_(from), to_(to), out_(to.source), encrypt_(encrypt) {}

  bool Begin();
  bool CopyEntries();
  // False when a reference reached names a number past the limit, which no entry holds: the
  // copy would lose what the file keeps there.
  bool MarkReachable();
  bool WriteObjects();
  void KeepCompressedInCopiedStreams();
  bool WriteSection();

 private:
  bool WriteObject(int32_t n);
  int64_t Position() { return out_->Tell(out_) - base_; }

  CPDFParser& from_;
  CPDFParser& to_;
  CKLStream* out_;
  CPDFEncrypt* encrypt_;
  CPDFObjNumSet reachable_;
  int64_t base_ = 0;
  int32_t maxGen_ = 0;
  int64_t maxStream_ = 0;  // the largest object stream number a kind-2 row names
};

bool CPDFRewrite::Begin() {
  base_ = out_->Tell(out_);
  CopyVersion(from_, to_.version);
  uint8_t header[sizeof kHeader];
  std::memcpy(header, kHeader, sizeof kHeader);
  std::memcpy(header + kVersionAt, to_.version, 3);
  return out_->Write(out_, header, sizeof header) == sizeof header;
}

bool CPDFRewrite::CopyEntries() {
  if (!to_.ResizeXRef(from_.entryCount)) return false;
  if (from_.entryCount > 0) {
    std::memcpy(to_.entries, from_.entries, sizeof(CPDFXRefEntry) * static_cast<size_t>(from_.entryCount));
  }
  // Then the numbers the source keeps beyond its dense entries.
  for (int64_t n = from_.NextEntry(from_.entryCount - 1); n >= 0; n = from_.NextEntry(n)) {
    CPDFXRefEntry* e = to_.MakeEntry(n, n + 1);
    if (!e) return false;
    *e = *from_.FindEntry(n);
  }
  to_.nextObjNum = from_.nextObjNum;
  return true;
}

bool CPDFRewrite::MarkReachable() {
  for (const CPDFObj* top : {&from_.root, &from_.info}) {
    // A direct catalog (or Info) is copied into the trailer: what it refers to comes along.
    int64_t beyond = 0;
    if (top->tag == PDFOBJ_REF) beyond = from_.MarkReachable(&reachable_, top->ref);
    if (top->tag == PDFOBJ_DICT) beyond = from_.MarkReachableDict(&reachable_, top->dict);
    if (beyond) return from_.FailSave(CPDFParser::kSaveBeyondLimit, beyond);
  }
  return true;
}

bool CPDFRewrite::WriteObject(int32_t n) {
  CPDFXRefEntry& e = *to_.FindEntry(n);
  if (e.IsInMemory()) {
    if (from_.cutObjects.Contains(n)) return from_.FailSave(CPDFParser::kSaveCut, n);
    // A copy: the document keeps its object as it is.
    CPDFNewObj* slot = from_.newObjs[e.offset];
    CPDFObj value;
    value.Assign(&slot->value);
    CPDFParser::DropReferencesOutside(value, reachable_);
    const int32_t gen = slot->generation;
    const int64_t at = Position();
    if (!from_.WriteIndirect(out_, value, n, gen, encrypt_)) return false;
    e = CPDFXRefEntry{kXRefOffset, gen, at};
  } else {
    // Copied from its place in the source; a scanned position takes its header's generation.
    CPDFXRefEntry copy = e;
    if (!from_.CopyObjectToOutput(out_, base_, n, &copy, encrypt_, &reachable_)) return false;
    e = CPDFXRefEntry{kXRefOffset, copy.generation, copy.offset};
  }
  if (e.generation > maxGen_) maxGen_ = e.generation;
  return true;
}

bool CPDFRewrite::WriteObjects() {
  for (int64_t n = to_.NextEntry(0); n >= 0; n = to_.NextEntry(n)) {
    CPDFXRefEntry& entry = *to_.FindEntry(n);
    const CPDFXRefEntry e = entry;
    if (e.type == kXRefCompressed) continue;  // settled once the object streams are written
    const bool noLocation = e.offset == 0 && e.type != kXRefMemory;
    const bool reachable = reachable_.Contains(n);
    // A left-out entry still widens the generation field, as the entries of the source do.
    if (!noLocation && !reachable && e.generation > maxGen_) maxGen_ = e.generation;
    if (noLocation || !reachable || e.type == kXRefUnset) {
      entry = CPDFXRefEntry{kXRefUnset, 0, 0};
      continue;
    }
    if (!WriteObject(static_cast<int32_t>(n))) return false;
  }
  return true;
}

void CPDFRewrite::KeepCompressedInCopiedStreams() {
  for (int64_t n = to_.NextEntry(0); n >= 0; n = to_.NextEntry(n)) {
    CPDFXRefEntry& e = *to_.FindEntry(n);
    if (e.type != kXRefCompressed) continue;
    // A row into an object stream that was left out would name nothing.
    const int64_t stream = e.offset;
    const CPDFXRefEntry* holder = stream > 0 ? to_.FindEntry(stream) : nullptr;
    if (!holder || holder->type != kXRefOffset) {
      e = CPDFXRefEntry{kXRefUnset, 0, 0};
    } else {
      if (e.generation > maxGen_) maxGen_ = e.generation;
      if (stream > maxStream_) maxStream_ = stream;
    }
  }
}

bool CPDFRewrite::WriteSection() {
  const int64_t start = Position();
  // The stream lists itself under the number after the last object, or under the lowest free
  // one when that would pass the largest number.
  int64_t self = 1;
  for (int64_t n = to_.NextEntry(0); n >= 0; n = to_.NextEntry(n)) {
    if (to_.FindEntry(n)->type != kXRefUnset) self = n + 1;
  }
  if (self > kl_limits::kMaxObjectNumber) {
    for (self = 1; to_.FindEntry(self) && to_.FindEntry(self)->type != kXRefUnset;) ++self;
  }
  CPDFXRefEntry* own = to_.MakeEntry(self, self + 1);
  if (!own) return false;
  *own = CPDFXRefEntry{kXRefOffset, 0, start};
  CKLArray<CPDFRun> runs;
  for (int64_t n = to_.NextEntry(0); n >= 0; n = to_.NextEntry(n)) {
    if (to_.FindEntry(n)->type == kXRefUnset) continue;
    if (runs.Count() && runs[runs.Count() - 1].first + runs[runs.Count() - 1].count == n) {
      ++runs[runs.Count() - 1].count;
    } else if (!runs.Append(CPDFRun{static_cast<int32_t>(n), 1})) {
      return false;
    }
  }
  // The second field holds offsets and, in kind-2 rows, object stream numbers.
  const int32_t w1 = KLByteWidth(static_cast<uint64_t>(start > maxStream_ ? start : maxStream_), 0);
  const int32_t w2 = KLByteWidth(static_cast<uint64_t>(maxGen_ > 0 ? maxGen_ : 0), 0);
  const int32_t rowSize = 1 + w1 + w2;
  int64_t rowCount = 0;
  for (const CPDFRun& run : runs) rowCount += run.count;
  const int64_t tableSize = rowCount * rowSize;
  if (tableSize > INT32_MAX) return false;
  uint8_t* table = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(tableSize)));
  if (!table) return false;
  uint8_t* p = table;
  for (const CPDFRun& run : runs) {
    for (int32_t n = run.first; n < run.first + run.count; ++n, p += rowSize) {
      const CPDFXRefEntry e = *to_.FindEntry(n);
      p[0] = e.type == kXRefCompressed ? 2 : 1;
      KLPutBigEndian(p + 1, static_cast<uint64_t>(e.offset), w1);
      KLPutBigEndian(p + 1 + w1, static_cast<uint64_t>(e.generation), w2);
    }
  }

  CPDFDict dict;
  if (encrypt_) dict.SetDict("Encrypt", &encrypt_->encryptDict);
  // The new file's own identifier digests the bytes written so far; writing goes on at the end.
  to_.MakeFileID();
  out_->Seek(out_, CKLStream::kSeekSet, base_ + start);
  dict.SetValue("ID", &to_.id);
  CPDFArray index;
  for (const CPDFRun& run : runs) {
    index.AppendInt(run.first);
    index.AppendInt(run.count);
  }
  dict.SetArray("Index", &index);
  // An Info or Root that names no object is none.
  CPDFObj info, root;
  info.Assign(&from_.info);
  root.Assign(&from_.root);
  CPDFParser::DropReferencesOutside(info, reachable_);
  CPDFParser::DropReferencesOutside(root, reachable_);
  if (!info.IsNull()) dict.SetValue("Info", &info);
  if (!root.IsNull()) dict.SetValue("Root", &root);
  dict.SetInt("Size", runs[runs.Count() - 1].first + runs[runs.Count() - 1].count);
  CPDFArray widths;
  widths.AppendInt(1);
  widths.AppendInt(w1);
  widths.AppendInt(w2);
  dict.SetArray("W", &widths);
  bool ok = Position() == start && KLWriteXRefStream(out_, static_cast<int32_t>(self), &dict, table, tableSize);
  KLFree(table);
  char tail[48];
  const int n = std::snprintf(tail, sizeof tail, "startxref\n%lld\n%%%%EOF\n", static_cast<long long>(start));
  ok = ok && out_->Write(out_, tail, static_cast<uint32_t>(n)) == static_cast<uint32_t>(n);
  ok = ok && out_->Flush(out_) == 0;
  if (!ok) return false;
  // The new file is read as a document of its own, whose positions count from its header.
  out_->baseOffset += base_;
  to_.fileSize = out_->GetSize(out_);
  to_.ResetEntries();
  return to_.LoadXRefSection(start) == 1;
}

}  // namespace

int32_t CPDFParser::SaveRewrite(CPDFParser* output, CPDFEncrypt* encrypt) {
  if (!output || !output->source || !source) return 0;
  // Something made since the open found no number for its object.
  if (numbersExhausted) return FailSave(kSaveNoNumbers, largestNumber);
  CPDFRewrite rewrite(*this, *output, encrypt);
  if (!rewrite.Begin()) return 0;
  // The walk and the repair pass correct positions in the source's entries; the copy comes after.
  if (!rewrite.MarkReachable()) return 0;
  RecordCorrectedOffsets();
  if (!rewrite.CopyEntries() || !rewrite.WriteObjects()) return 0;
  rewrite.KeepCompressedInCopiedStreams();
  if (!rewrite.WriteSection()) return 0;
  // A copy bound for PDF/A output gets its output intent and metadata as an update of its own.
  if (output->flags & kFlagPDFAIntent) {
    output->AddPDFAOutputIntent(1);
    return output->SaveXRefStream(encrypt);
  }
  return 1;
}
