// The resource dictionaries of forms, tiling patterns and Type3 fonts, one CPDFResources per
// dictionary and document. A form drawn again, or named again from other resources, finds its
// resources built instead of fetching and reading them once more; each holder takes a lock and
// gives it back, so the maps go with the last holder and are built again by the next.
//
// Holders can hold one another in a ring (a Type3 font whose resources reach, through a pattern,
// the font itself): no lock of the ring is ever given back. The cache goes with the document and
// first frees the maps of all its resources, which releases every object held in them, so every
// such ring ends there.
#pragma once

#include <cstdint>

#include "core/array.h"

class CPDFObj;
class CPDFParser;
class CPDFResources;

class CPDFResourceCache {
 public:
  CPDFResourceCache() = default;
  ~CPDFResourceCache();
  CPDFResourceCache(const CPDFResourceCache&) = delete;
  CPDFResourceCache& operator=(const CPDFResourceCache&) = delete;

  // The resources kept under `key`, made (loaded from `value`, not locked) on the first call;
  // null when they cannot be kept.
  CPDFResources* Find(int64_t key, CPDFParser* store, const CPDFObj* value);

 private:
  struct Entry {
    int64_t key;
    CPDFResources* resources;  // owned
  };
  CKLArray<Entry> entries_;  // sorted by key
};

// The locked resources of a holder's Resources entry `value`; `holder` is the holder's object
// number (0 when it is not an object of its own). Resources named by reference, or written
// directly in a holder that is an object, are the document's shared ones; any other are the
// holder's own. Null without memory.
CPDFResources* KLLockResources(CPDFParser* store, const CPDFObj* value, int32_t holder);
// Gives back what KLLockResources gave (null does nothing).
void KLUnlockResources(CPDFResources* resources);
