// The parsed content of form streams that many annotations draw, kept once per document: an
// appearance stream shared by thousands of annotations is parsed once, and each annotation's form
// holds a counted reference to the one parse. An entry lives while a form holds it; a form that
// replaces the stream's content takes its entry out of the index, so that forms read later parse
// the new content.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/pdf_obj.h"

class CPDFOpList;
class CPDFParser;
class CPDFStream;
class CPDFFormContentCache;

// One parse and its holders.
struct CPDFSharedContent {
  CPDFOpList* ops = nullptr;  // owned; null when the content could not be parsed
  int32_t holders = 0;
  int64_t key = 0;
  CPDFFormContentCache* cache = nullptr;  // null once out of the index
};

class CPDFFormContentCache {
 public:
  CPDFFormContentCache() = default;
  // Entries still held leave the index and go with their last holder.
  ~CPDFFormContentCache();
  CPDFFormContentCache(const CPDFFormContentCache&) = delete;
  CPDFFormContentCache& operator=(const CPDFFormContentCache&) = delete;

  // The entry of stream `ref`, or null when none is kept.
  CPDFSharedContent* Find(const CPDFRef& ref) const;
  // Keeps `entry` (holding one parse, no holders yet) under `ref`; false without memory.
  bool Add(const CPDFRef& ref, CPDFSharedContent* entry);
  // Takes `entry` out of the index; its holders keep it.
  void Remove(CPDFSharedContent* entry);

 private:
  int64_t IndexOf(int64_t key) const;
  CKLArray<CPDFSharedContent*> entries_;  // sorted by key
};

// The parsed content of stream `ref` from the document's cache with one more holder; `stage`
// (the stream's decoded content, or null) is parsed when no parse is kept. Null without memory.
CPDFSharedContent* KLAcquireFormContent(CPDFParser* store, const CPDFRef& ref, CPDFStream* stage);
// Gives back one holder; the last frees the parse.
void KLReleaseFormContent(CPDFSharedContent* entry);
