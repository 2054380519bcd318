// The parsed content of form streams, kept once per document: a form drawn by many pages, or an
// appearance stream shared by thousands of annotations, is parsed once, and each form that draws
// it holds a counted reference to the one parse. A parse no form holds stays kept for the next
// page, within a bound of entries and bytes, the least recently used going first.
//
// An entry is found only for the bytes it was parsed from: content stored anew under the same
// object lies elsewhere, so a changed form is parsed again while holders of the old parse keep it.
// Every call runs under the document lock, as all engine work on the document does.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/pdf_obj.h"

class CKLStream;
class CPDFOpList;
class CPDFParser;
class CPDFStream;
class CPDFFormContentCache;

// One parse and its holders.
struct CPDFSharedContent {
  CPDFOpList* ops = nullptr;  // owned; null when the content could not be parsed
  int32_t holders = 0;
  int64_t key = 0;
  // Where the parsed bytes lie.
  const CKLStream* source = nullptr;
  int64_t dataOffset = 0;
  int32_t rawLength = 0;
  int64_t bytes = 0;  // about the memory the parse takes
  CPDFFormContentCache* cache = nullptr;  // null once out of the index
  // The cache let the last parse of its stream go (LetGo): this one stays kept once unused.
  bool parsedBefore = false;
  // Neighbours in the cache's list of entries no form holds, oldest first.
  CPDFSharedContent* older = nullptr;
  CPDFSharedContent* newer = nullptr;
};

class CPDFFormContentCache {
 public:
  // Entries no form holds that the cache keeps, and about the most bytes their parses take.
  static constexpr int64_t kMaxUnusedForms = 1024;
  static constexpr int64_t kMaxUnusedFormBytes = int64_t{16} << 20;

  CPDFFormContentCache() = default;
  // Entries still held leave the index and go with their last holder; the others go now.
  ~CPDFFormContentCache();
  CPDFFormContentCache(const CPDFFormContentCache&) = delete;
  CPDFFormContentCache& operator=(const CPDFFormContentCache&) = delete;

  // The entry of stream `ref` parsed from the bytes `stream` names, or null when none is kept.
  // An entry of other bytes under `ref` leaves the index.
  CPDFSharedContent* Find(const CPDFRef& ref, const CPDFStreamObj* stream);
  // Keeps `entry` (holding one parse of `stream`, no holders yet) under `ref`; false without
  // memory.
  bool Add(const CPDFRef& ref, const CPDFStreamObj* stream, CPDFSharedContent* entry);
  // Takes `entry` out of the index; its holders keep it, and one no form holds goes.
  void Remove(CPDFSharedContent* entry);
  // `entry` has holders again, or has none since now.
  void Reuse(CPDFSharedContent* entry);
  void KeepUnused(CPDFSharedContent* entry);
  // Takes `entry`, which no form holds, out of the index and deletes it, remembering its stream: a
  // parse of it added later stays kept once unused.
  void LetGo(CPDFSharedContent* entry);

  // Entries no form holds, and about the bytes their parses take.
  int64_t UnusedCount() const { return unusedCount_; }
  int64_t UnusedBytes() const { return unusedBytes_; }

 private:
  int64_t IndexOf(int64_t key) const;
  void Unlink(CPDFSharedContent* entry);
  CKLArray<CPDFSharedContent*> entries_;  // sorted by key
  CPDFSharedContent* oldest_ = nullptr;
  CPDFSharedContent* newest_ = nullptr;
  int64_t unusedCount_ = 0;
  int64_t unusedBytes_ = 0;
  // Keys of the streams LetGo took, sorted; at most kMaxUnusedForms.
  CKLArray<int64_t> letGo_;
};

// The parsed content of `stream` (object `ref`) from the document's cache with one more holder;
// `stage` (the stream's decoded content, or null) is parsed when no parse is kept. Null without
// memory.
CPDFSharedContent* KLAcquireFormContent(CPDFParser* store, const CPDFRef& ref, const CPDFStreamObj* stream,
                                        CPDFStream* stage);
// Gives back one holder; without holders the parse stays kept within the cache's bound, or goes
// when it is out of the index. With `keep` false (a holder that read the form for one draw) a
// parse no form holds any more goes at once, unless its stream was parsed and let go before: a
// form drawn once leaves nothing behind, while one that pages draw again stays kept for the next.
void KLReleaseFormContent(CPDFSharedContent* entry, bool keep = true);
