#include "content/form_content_cache.h"

#include <new>

#include "content/op_list.h"
#include "core/page_node.h"
#include "core/pdf_parser.h"

CPDFFormContentCache::~CPDFFormContentCache() {
  for (CPDFSharedContent* e : entries_) e->cache = nullptr;
}

int64_t CPDFFormContentCache::IndexOf(int64_t key) const {
  int64_t low = 0;
  int64_t high = entries_.Count();
  while (low < high) {
    const int64_t mid = (low + high) >> 1;
    if (entries_[mid]->key < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

CPDFSharedContent* CPDFFormContentCache::Find(const CPDFRef& ref) const {
  const int64_t key = KLPackRef(ref);
  const int64_t i = IndexOf(key);
  return i < entries_.Count() && entries_[i]->key == key ? entries_[i] : nullptr;
}

bool CPDFFormContentCache::Add(const CPDFRef& ref, CPDFSharedContent* entry) {
  entry->key = KLPackRef(ref);
  if (!entries_.Insert(IndexOf(entry->key), entry)) return false;
  entry->cache = this;
  return true;
}

void CPDFFormContentCache::Remove(CPDFSharedContent* entry) {
  const int64_t i = IndexOf(entry->key);
  if (i < entries_.Count() && entries_[i] == entry) entries_.RemoveAt(i);
  entry->cache = nullptr;
}

CPDFSharedContent* KLAcquireFormContent(CPDFParser* store, const CPDFRef& ref, CPDFStream* stage) {
  if (!store->formContentCache) store->formContentCache = new (std::nothrow) CPDFFormContentCache;
  CPDFFormContentCache* cache = store->formContentCache;
  CPDFSharedContent* entry = cache ? cache->Find(ref) : nullptr;
  if (!entry) {
    entry = new (std::nothrow) CPDFSharedContent;
    if (!entry) return nullptr;
    entry->ops = new (std::nothrow) CPDFOpList;
    if (entry->ops && stage) CPDFOpList::Parse(&stage, 1, entry->ops, nullptr);
    // Without room in the index the parse serves this holder alone.
    if (cache) cache->Add(ref, entry);
  }
  ++entry->holders;
  return entry;
}

void KLReleaseFormContent(CPDFSharedContent* entry) {
  if (!entry || --entry->holders > 0) return;
  if (entry->cache) entry->cache->Remove(entry);
  delete entry->ops;
  delete entry;
}

void KLDeleteFormContentCache(CPDFFormContentCache* cache) { delete cache; }
