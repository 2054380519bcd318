#include "content/resources_cache.h"

#include <algorithm>
#include <new>

#include "content/resources.h"
#include "core/page_node.h"
#include "core/pdf_parser.h"

namespace {

// The object number of a Resources dictionary of its own; minus the holder's number for one
// written in the holder; 0 when the dictionary is neither.
int64_t KeyOf(const CPDFObj* value, int32_t holder) {
  if (value->tag == PDFOBJ_REF) return value->ref.num > 0 ? value->ref.num : 0;
  return holder > 0 ? -int64_t{holder} : 0;
}

// The first index of `items`, sorted by `field`, whose field is not below `value`.
template <class T, class K>
int64_t FirstNotBelow(const CKLArray<T>& items, K T::*field, K value) {
  int64_t low = 0;
  int64_t high = items.Count();
  while (low < high) {
    const int64_t mid = (low + high) >> 1;
    if (items[mid].*field < value) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Removes the items `drop` picks, keeping the order of the others.
template <class T, class Pick>
void RemoveWhere(CKLArray<T>& items, Pick drop) {
  int64_t kept = 0;
  for (int64_t i = 0; i < items.Count(); ++i) {
    if (!drop(items[i])) items[kept++] = items[i];
  }
  items.Resize(kept);
}

}  // namespace

CPDFResourceCache::~CPDFResourceCache() {
  // Objects released with one entry's maps may give back locks on others: every map is freed
  // before any entry is deleted.
  for (CPDFResources* res : made_) res->ReleaseMaps();
  for (CPDFResources* res : made_) delete res;
}

int64_t CPDFResourceCache::IndexOf(int64_t key) const { return FirstNotBelow(entries_, &Entry::key, key); }

CPDFResources* CPDFResourceCache::Make(CPDFParser* store, const CPDFObj* value, uint64_t id) {
  CPDFResources* made = new (std::nothrow) CPDFResources;
  if (!made) return nullptr;
  made->Load(store, value);
  made->cached = true;
  made->cacheId = id;
  if (!made_.Append(made)) {
    delete made;
    return nullptr;
  }
  return made;
}

CPDFResources* CPDFResourceCache::FindShared(CPDFParser* store, const CPDFObj* value) {
  if (value->tag != PDFOBJ_DICT || !value->dict) return Make(store, value, 0);
  const uint64_t hash = CPDFResources::CategoriesHash(value->dict);
  const int64_t low = FirstNotBelow(shared_, &Shared::hash, hash);
  for (int64_t i = low; i < shared_.Count() && shared_[i].hash == hash; ++i) {
    if (shared_[i].resources->ReadFromSame(value->dict)) return shared_[i].resources;
  }
  CPDFResources* made = Make(store, value, hash);
  // Kept unshared when the index cannot grow.
  if (made) shared_.Insert(low, Shared{hash, made});
  return made;
}

CPDFResources* CPDFResourceCache::Find(int64_t key, CPDFParser* store, const CPDFObj* value) {
  const int64_t at = IndexOf(key);
  if (at < entries_.Count() && entries_[at].key == key) return entries_[at].resources;
  CPDFResources* res = key < 0 ? FindShared(store, value) : Make(store, value, static_cast<uint64_t>(key));
  if (!res || !entries_.Insert(at, Entry{key, res})) return nullptr;
  KeepBuiltIfReadAgain(res);
  return res;
}

void CPDFResourceCache::KeepBuiltIfReadAgain(CPDFResources* resources) {
  if (!std::binary_search(letGo_.begin(), letGo_.end(), resources->cacheId)) return;
  for (const CPDFResources* kept : keptBuilt_) {
    if (kept == resources) return;
  }
  if (!keptBuilt_.Append(resources)) return;
  resources->Lock(resources->store);
  if (keptBuilt_.Count() <= kMaxKeptBuilt) return;
  CPDFResources* oldest = keptBuilt_[0];
  keptBuilt_.RemoveAt(0);
  oldest->Unlock();
  if (oldest->lockCount == 0) Drop(oldest);
}

CPDFResources* CPDFResourceCache::Own(int64_t key, CPDFParser* store, const CPDFObj* value, CPDFResources* held) {
  int64_t sharedAt = -1;
  for (int64_t i = 0; i < shared_.Count() && sharedAt < 0; ++i) {
    if (shared_[i].resources == held) sharedAt = i;
  }
  const int64_t at = IndexOf(key);
  if (sharedAt < 0 || at >= entries_.Count() || entries_[at].key != key) return held;
  CPDFResources* mine = entries_[at].resources;
  if (mine == held) {
    int64_t keys = 0;
    for (const Entry& e : entries_) keys += e.resources == held ? 1 : 0;
    if (keys == 1) {
      // The holder's alone from now on: no other dictionary finds it.
      shared_.RemoveAt(sharedAt);
      return held;
    }
    mine = Make(store, value, 0);
    if (!mine) return held;
    entries_[at].resources = mine;
  }
  // Another form of the holder took resources of its own before: they are this one's too.
  mine->Lock(store);
  held->Unlock();
  return mine;
}

void CPDFResourceCache::Drop(CPDFResources* resources) {
  RemoveWhere(entries_, [resources](const Entry& e) { return e.resources == resources; });
  RemoveWhere(shared_, [resources](const Shared& e) { return e.resources == resources; });
  RemoveWhere(made_, [resources](const CPDFResources* made) { return made == resources; });
  RemoveWhere(keptBuilt_, [resources](const CPDFResources* kept) { return kept == resources; });
  const uint64_t id = resources->cacheId;
  delete resources;
  if (id == 0) return;
  // Forgetting them all keeps the list bounded: each is let go once more.
  if (letGo_.Count() >= kMaxLetGo) letGo_.Reset();
  const uint64_t* at = std::lower_bound(letGo_.begin(), letGo_.end(), id);
  if (at == letGo_.end() || *at != id) letGo_.Insert(at - letGo_.begin(), id);
}

CPDFResources* KLLockResources(CPDFParser* store, const CPDFObj* value, int32_t holder) {
  CPDFResources* res = nullptr;
  const int64_t key = store && value ? KeyOf(value, holder) : 0;
  if (key != 0) {
    if (!store->resourceCache) store->resourceCache = new (std::nothrow) CPDFResourceCache;
    if (store->resourceCache) res = store->resourceCache->Find(key, store, value);
  }
  if (!res) {
    res = new (std::nothrow) CPDFResources;
    if (!res) return nullptr;
    res->Load(store, value);
  }
  res->Lock(store);
  return res;
}

CPDFResources* KLOwnResources(CPDFParser* store, const CPDFObj* value, int32_t holder, CPDFResources* held) {
  if (!held || !held->cached || !store || !store->resourceCache || !value || holder <= 0) return held;
  return store->resourceCache->Own(-int64_t{holder}, store, value, held);
}

void KLUnlockResources(CPDFResources* resources, bool keep) {
  if (!resources) return;
  if (!resources->cached) {
    delete resources;
    return;
  }
  resources->Unlock();
  CPDFResourceCache* cache = resources->store ? resources->store->resourceCache : nullptr;
  if (!keep && resources->lockCount == 0 && cache) cache->Drop(resources);
}

void KLDeleteResourceCache(CPDFResourceCache* cache) { delete cache; }
