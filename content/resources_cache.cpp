#include "content/resources_cache.h"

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

}  // namespace

CPDFResourceCache::~CPDFResourceCache() {
  // Objects released with one entry's maps may give back locks on others: every map is freed
  // before any entry is deleted.
  for (Entry& e : entries_) e.resources->ReleaseMaps();
  for (Entry& e : entries_) delete e.resources;
}

CPDFResources* CPDFResourceCache::Find(int64_t key, CPDFParser* store, const CPDFObj* value) {
  int64_t low = 0;
  int64_t high = entries_.Count();
  while (low < high) {
    const int64_t mid = (low + high) >> 1;
    if (entries_[mid].key < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low < entries_.Count() && entries_[low].key == key) return entries_[low].resources;
  CPDFResources* made = new (std::nothrow) CPDFResources;
  if (!made) return nullptr;
  made->Load(store, value);
  made->cached = true;
  if (!entries_.Insert(low, Entry{key, made})) {
    delete made;
    return nullptr;
  }
  return made;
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

void KLUnlockResources(CPDFResources* resources) {
  if (!resources) return;
  if (resources->cached) {
    resources->Unlock();
  } else {
    delete resources;
  }
}

void KLDeleteResourceCache(CPDFResourceCache* cache) { delete cache; }
