/*
 * Lends out parsed form content by counted reference. KLAcquireFormContent finds an entry or
 * parses a new one and adds a holder; KLReleaseFormContent takes the holder back and, at zero,
 * deletes the entry, keeps it as unused or lets it go. The index is an array sorted by packed
 * reference, while unused entries are also linked from oldest to newest for eviction. An entry
 * must leave that list before it is held again.
 */
#include "content/form_content_cache.h"

#include <algorithm>
#include <new>

#include "content/op_list.h"
#include "core/page_node.h"
#include "core/pdf_parser.h"

namespace {

// Compares where the bytes lie, not the bytes themselves, so a lookup reads no stream data.
bool SameBytes(const CPDFSharedContent* entry, const CPDFStreamObj* stream) {
  return entry->source == stream->source && entry->dataOffset == stream->dataOffset &&
         entry->rawLength == stream->rawLength;
}

void DeleteEntry(CPDFSharedContent* entry) {
  delete entry->ops;
  delete entry;
}

}  // namespace

CPDFFormContentCache::~CPDFFormContentCache() {
  for (CPDFSharedContent* e : entries_) {
    // A held entry outlives the cache; the null pointer makes its last release delete it instead
    // of calling back here.
    e->cache = nullptr;
    if (e->holders <= 0) DeleteEntry(e);
  }
}

// Gives the first position whose key is not smaller, which is also where a new key belongs. With
// keys 10, 20, 30, both 20 and 15 give 1, and 40 gives 3, so callers must check the bound and the
// key.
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

CPDFSharedContent* CPDFFormContentCache::Find(const CPDFRef& ref, const CPDFStreamObj* stream) {
  const int64_t key = KLPackRef(ref);
  const int64_t i = IndexOf(key);
  if (i >= entries_.Count() || entries_[i]->key != key) return nullptr;
  CPDFSharedContent* entry = entries_[i];
  if (SameBytes(entry, stream)) return entry;
  Remove(entry);
  return nullptr;
}

bool CPDFFormContentCache::Add(const CPDFRef& ref, const CPDFStreamObj* stream, CPDFSharedContent* entry) {
  entry->key = KLPackRef(ref);
  entry->source = stream->source;
  entry->dataOffset = stream->dataOffset;
  entry->rawLength = stream->rawLength;
  // Measured once, so that KeepUnused and Unlink add and subtract the same amount.
  entry->bytes = entry->ops ? entry->ops->MemoryBytes() : 0;
  entry->parsedBefore = std::binary_search(letGo_.begin(), letGo_.end(), entry->key);
  if (!entries_.Insert(IndexOf(entry->key), entry)) return false;
  entry->cache = this;
  return true;
}

void CPDFFormContentCache::Remove(CPDFSharedContent* entry) {
  const int64_t i = IndexOf(entry->key);
  if (i < entries_.Count() && entries_[i] == entry) entries_.RemoveAt(i);
  entry->cache = nullptr;
  if (entry->holders > 0) return;
  Unlink(entry);
  DeleteEntry(entry);
}

void CPDFFormContentCache::Unlink(CPDFSharedContent* entry) {
  // A sole list member has no neighbours either; only oldest_ tells it from an entry outside the
  // list.
  if (!entry->older && !entry->newer && oldest_ != entry) return;
  (entry->older ? entry->older->newer : oldest_) = entry->newer;
  (entry->newer ? entry->newer->older : newest_) = entry->older;
  entry->older = entry->newer = nullptr;
  --unusedCount_;
  unusedBytes_ -= entry->bytes;
}

void CPDFFormContentCache::Reuse(CPDFSharedContent* entry) { Unlink(entry); }

void CPDFFormContentCache::KeepUnused(CPDFSharedContent* entry) {
  entry->older = newest_;
  (newest_ ? newest_->newer : oldest_) = entry;
  newest_ = entry;
  ++unusedCount_;
  unusedBytes_ += entry->bytes;
  // An entry larger than the byte bound evicts all older ones and then itself, so callers must not
  // touch it after KeepUnused.
  while (oldest_ && (unusedCount_ > kMaxUnusedForms || unusedBytes_ > kMaxUnusedFormBytes))
    Remove(oldest_);
}

void CPDFFormContentCache::LetGo(CPDFSharedContent* entry) {
  // Copied first, because Remove deletes the entry.
  const int64_t key = entry->key;
  Remove(entry);
  // Forgetting every stream keeps the list bounded: each is let go once more.
  if (letGo_.Count() >= kMaxUnusedForms) letGo_.Reset();
  const int64_t* at = std::lower_bound(letGo_.begin(), letGo_.end(), key);
  if (at == letGo_.end() || *at != key) letGo_.Insert(at - letGo_.begin(), key);
}

CPDFSharedContent* KLAcquireFormContent(CPDFParser* store, const CPDFRef& ref, const CPDFStreamObj* stream,
                                        CPDFStream* stage) {
  if (!store->formContentCache) store->formContentCache = new (std::nothrow) CPDFFormContentCache;
  CPDFFormContentCache* cache = store->formContentCache;
  CPDFSharedContent* entry = cache ? cache->Find(ref, stream) : nullptr;
  if (entry) {
    if (entry->holders == 0) cache->Reuse(entry);
  } else {
    entry = new (std::nothrow) CPDFSharedContent;
    if (!entry) return nullptr;
    entry->ops = new (std::nothrow) CPDFOpList;
    if (entry->ops && stage) CPDFOpList::Parse(&stage, 1, entry->ops, nullptr);
    // Without room in the index the parse serves this holder alone.
    if (cache) cache->Add(ref, stream, entry);
  }
  ++entry->holders;
  return entry;
}

void KLReleaseFormContent(CPDFSharedContent* entry, bool keep) {
  if (!entry) return;
  // Inline images may borrow a colour space from the resources the holder drew with, which can go
  // with it: the next draw makes them again.
  if (entry->ops) entry->ops->DropInlineImageLoads();
  if (--entry->holders > 0) return;
  if (!entry->cache) {
    DeleteEntry(entry);
  } else if (keep || entry->parsedBefore) {
    // With keep false, the first parse of a stream is let go and its key remembered; the second
    // has parsedBefore set and stays for the third draw.
    entry->cache->KeepUnused(entry);
  } else {
    entry->cache->LetGo(entry);
  }
}

void KLDeleteFormContentCache(CPDFFormContentCache* cache) { delete cache; }
