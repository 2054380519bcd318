// The resource dictionaries of forms, tiling patterns and Type3 fonts, one CPDFResources per
// dictionary and document. A form drawn again, or named again from other resources, finds its
// resources built instead of fetching and reading them once more; each holder takes a lock and
// gives it back, so the maps go with the last holder and are built again by the next.
//
// Dictionaries written in their holders are also kept by what they hold: holders whose
// dictionaries name the same objects and write the same values (as layout programs write one long
// list into every form) share one CPDFResources, read once and built once while any of them is
// drawn. A holder that changes its own dictionary first takes resources of its own
// (KLOwnResources), so that the change reaches no other holder.
//
// A holder that reads its resources for one draw (a form whose text is taken) lets them go with
// its lock when no other holder locks them. The cache remembers what it let go: resources read
// again after that are shared by holders drawn one after the other (forms that each write the
// same long list), and the cache keeps the latest of them built, locking them itself.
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
  // Resources read again after Drop let them go that the cache keeps built, and the resources let
  // go that it remembers (all forgotten when there are more).
  static constexpr int64_t kMaxKeptBuilt = 16;
  static constexpr int64_t kMaxLetGo = 4096;

  CPDFResourceCache() = default;
  ~CPDFResourceCache();
  CPDFResourceCache(const CPDFResourceCache&) = delete;
  CPDFResourceCache& operator=(const CPDFResourceCache&) = delete;

  // The resources kept under `key`, made (loaded from `value`, not locked) on the first call;
  // null when they cannot be kept.
  CPDFResources* Find(int64_t key, CPDFParser* store, const CPDFObj* value);
  // Resources under `key` that no other key shares, in place of `held` (which the caller has
  // locked): `held` itself once it is no longer found by what it holds, or new ones read from
  // `value`. The lock moves to what is returned; `held` when nothing can be made.
  CPDFResources* Own(int64_t key, CPDFParser* store, const CPDFObj* value, CPDFResources* held);
  // Takes resources that no holder locks out of the cache, under every key, and deletes them,
  // remembering their cacheId.
  void Drop(CPDFResources* resources);
  // The resources kept.
  int64_t Count() const { return made_.Count(); }

 private:
  struct Entry {
    int64_t key;
    CPDFResources* resources;
  };
  struct Shared {
    uint64_t hash;
    CPDFResources* resources;
  };
  // Resources read from `value`, kept by the cache under `id` (CPDFResources::cacheId); null
  // without memory.
  CPDFResources* Make(CPDFParser* store, const CPDFObj* value, uint64_t id);
  // Locks `resources` once more for the cache when Drop let them go before; the oldest so locked
  // beyond kMaxKeptBuilt are unlocked.
  void KeepBuiltIfReadAgain(CPDFResources* resources);
  // The resources of a dictionary written in a holder, shared with any other holder that writes
  // the same; null without memory.
  CPDFResources* FindShared(CPDFParser* store, const CPDFObj* value);
  int64_t IndexOf(int64_t key) const;
  CKLArray<Entry> entries_;   // sorted by key
  CKLArray<Shared> shared_;   // sorted by hash
  CKLArray<CPDFResources*> made_;  // owned
  CKLArray<uint64_t> letGo_;  // the cacheId of resources Drop deleted, sorted
  CKLArray<CPDFResources*> keptBuilt_;  // locked by the cache, oldest first
};

// The locked resources of a holder's Resources entry `value`; `holder` is the holder's object
// number (0 when it is not an object of its own). Resources named by reference, or written
// directly in a holder that is an object, are the document's shared ones; any other are the
// holder's own. Null without memory.
CPDFResources* KLLockResources(CPDFParser* store, const CPDFObj* value, int32_t holder);
// Before a holder changes the dictionary written in it: the locked resources that the holder
// alone reads from `value`, in place of `held`, which it locked with KLLockResources (the lock
// moves). Resources of a dictionary of its own, or not kept, are returned as they are.
CPDFResources* KLOwnResources(CPDFParser* store, const CPDFObj* value, int32_t holder, CPDFResources* held);
// Gives back what KLLockResources gave (null does nothing). With `keep` false (a holder that read
// them for one draw), resources of the document's that no holder locks any more leave it.
void KLUnlockResources(CPDFResources* resources, bool keep = true);
