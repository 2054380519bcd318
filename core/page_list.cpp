#include <cstdlib>

#include "core/limits.h"
#include "core/pdf_doc.h"

void KLFreePageList(CPDFPageList* list) {
  list->count.store(0, std::memory_order_release);
  std::free(list->entries);
  list->entries = nullptr;
}

void KLAllocPageList(CPDFPageList* list, int32_t count) {
  KLFreePageList(list);
  if (count <= 0) return;
  const int64_t bytes = int64_t{count} * static_cast<int64_t>(sizeof(CPDFPageCacheEntry));
  if (bytes <= kl_limits::kMaxFileAllocation) {
    list->entries = static_cast<CPDFPageCacheEntry*>(
        std::calloc(static_cast<size_t>(count), sizeof(CPDFPageCacheEntry)));
  }
  list->count.store(count, std::memory_order_release);
}

void CPDFDoc::BuildPageList() {
  // Built aside and published by its count, so that unlocked readers never see a count whose
  // entries are still being filled.
  CPDFPageList built;
  KLAllocPageList(&built, pageTree.CountPagesUnlocked());
  int32_t count = built.count.load(std::memory_order_relaxed);
  const int32_t reached = pageTree.CollectPages(&built, 0);
  // A Count above the leaves the tree holds shrinks to the leaves reached.
  if (reached < count) count = reached > 0 ? reached : 0;
  KLFreePageList(&pageList);
  pageList.entries = count > 0 ? built.entries : nullptr;
  if (count <= 0) std::free(built.entries);
  built.entries = nullptr;
  pageList.count.store(count, std::memory_order_release);
}

int32_t CPDFDoc::GetPageCount() {
  int32_t count = pageList.count.load(std::memory_order_acquire);
  if (count == 0) {
    EnterCriticalSection(&lock);
    if (pageList.count.load(std::memory_order_relaxed) == 0) BuildPageList();
    count = pageList.count.load(std::memory_order_relaxed);
    LeaveCriticalSection(&lock);
  }
  return count;
}

CPDFPage* CPDFDoc::PeekPage(int32_t index) {
  if (index < 0 || index >= GetPageCount()) return nullptr;
  // Pages of a linearized file appear in the list as they are loaded, while the render thread
  // may be walking the tree: such a list is read and refreshed under the lock.
  if (IsLinearized()) return PeekPageLocked(index);
  CPDFPage* page = pageList.entries ? pageList.entries[index].page : nullptr;
  // A place the tree holds no page for gets one under the lock.
  return page || !pageList.entries ? page : PeekPageLocked(index);
}

CPDFPage* CPDFDoc::PeekPageLocked(int32_t index) {
  EnterCriticalSection(&lock);
  CPDFPage* page = nullptr;
  if (index >= 0) {
    if (pageList.count.load(std::memory_order_relaxed) == 0) BuildPageList();
    const int32_t count = pageList.count.load(std::memory_order_relaxed);
    if (index < count && pageList.entries) {
      if (!pageList.entries[index].page && IsLinearized()) pageTree.CollectPages(&pageList, 0);
      if (!pageList.entries[index].page) pageList.entries[index].page = MakeStrayPage(index);
      page = pageList.entries[index].page;
    }
  }
  LeaveCriticalSection(&lock);
  return page;
}

CPDFPage* CPDFDoc::MakeStrayPage(int32_t index) {
  if (!strayPages.Reserve(strayPages.Count() + 1)) return nullptr;
  CPDFPageNode* node = KLNewPageNode(pageTree.mediaBox, pageTree.cropBox, pageTree.rotation, pageTree.resources);
  if (!node) return nullptr;
  strayPages.Append(node);
  CPDFObj named;
  const int32_t number = IsLinearized() ? pageList.entries[index].objNum : 0;
  if (number > 0) {
    const CPDFXRefEntry* entry = store.GetXRefEntry(static_cast<uint32_t>(number));
    const bool ownGeneration = entry && entry->type != kXRefCompressed && entry->generation > 0;
    named.SetRef(number, ownGeneration ? entry->generation : 0);
    CPDFObj value;
    store.FetchObject(value, named.ref);
    const CPDFObj* type = value.tag == PDFOBJ_DICT ? value.dict->Find("Type") : nullptr;
    if (!type || !type->IsName("Page")) named.Clear();
  }
  node->Load(&store, pageTree.form, named.IsNull() ? nullptr : &named);
  return KLPageOfNode(node);
}

void CPDFDoc::DeleteStrayPages() {
  for (CPDFPageNode* node : strayPages) delete node;
  strayPages.Clear();
}

bool CPDFDoc::MendPageTreeForCopy(CPDFStorePatch* patch) {
  const int32_t count = GetPageCount();
  if (!pageList.entries) return true;
  // The pages past the tree's leaves are the document's own, made now where not yet asked for.
  for (int32_t i = pageTree.CollectPages(&pageList, 0); i < count; ++i) {
    if (!pageList.entries[i].page && !(pageList.entries[i].page = MakeStrayPage(i))) return false;
  }
  return pageTree.MendForCopy(patch, pageList);
}

CPDFPage* CPDFDoc::GetPage(int32_t index) {
  EnterCriticalSection(&lock);
  CPDFPage* page = PeekPage(index);
  // A count at its limit hands out no further reference rather than wrapping.
  if (page && KLPageRefCount(page) == INT16_MAX) page = nullptr;
  if (page) ++KLPageRefCount(page);
  LeaveCriticalSection(&lock);
  return page;
}

void CPDFDoc::ReleasePage(CPDFPage* page) {
  if (!page) return;
  EnterCriticalSection(&lock);
  // The document's own reference stays: the tree and the page list still hold the page, so a
  // release without a matching GetPage is ignored.
  if (KLPageRefCount(page) > 1) --KLPageRefCount(page);
  LeaveCriticalSection(&lock);
}

void CPDFDoc::GetPageSize(const CPDFPage* page, CKLFixed& width, CKLFixed& height) {
  if (!page) {
    width = height = 0;
    return;
  }
  KLGetPageSize(page, width, height);
}

void CPDFDoc::GetPageSize100(const CPDFPage* page, int32_t& width, int32_t& height) {
  if (!page) {
    width = height = 0;
    return;
  }
  KLGetPageSize100(page, width, height);
}

void CPDFDoc::MeasurePage(int32_t index, int32_t& width, int32_t& height) {
  width = height = 0;
  if (index < 0 || index >= GetPageCount()) return;
  // The sizes cached in the entries are read and written under the lock.
  EnterCriticalSection(&lock);
  CPDFPageCacheEntry* entry = pageList.entries && index < pageList.count.load(std::memory_order_relaxed)
                                  ? &pageList.entries[index]
                                  : nullptr;
  if (entry && entry->width > 0 && entry->height > 0) {
    width = entry->width;
    height = entry->height;
  } else {
    GetPageSize100(PeekPage(index), width, height);
    if (entry) {
      entry->width = width;
      entry->height = height;
    }
  }
  LeaveCriticalSection(&lock);
}

int32_t CPDFDoc::GetPageWidth(int32_t index) {
  int32_t width, height;
  MeasurePage(index, width, height);
  return width;
}

int32_t CPDFDoc::GetPageHeight(int32_t index) {
  int32_t width, height;
  MeasurePage(index, width, height);
  return height;
}

void CPDFDoc::GetMaxPageSize(int32_t* width, int32_t* height) {
  EnterCriticalSection(&lock);
  if (maxPageWidth <= 0 || maxPageHeight <= 0) {
    if (pageList.count.load(std::memory_order_relaxed) == 0) BuildPageList();
    const int32_t count = pageList.count.load(std::memory_order_relaxed);
    int32_t maxima[2] = {0, 0};
    bool unmeasured = !pageList.entries;
    for (int32_t i = 0; pageList.entries && i < count; ++i) {
      const CPDFPageCacheEntry& e = pageList.entries[i];
      unmeasured = unmeasured || e.width <= 0 || e.height <= 0;
      if (e.width > maxima[0]) maxima[0] = e.width;
      if (e.height > maxima[1]) maxima[1] = e.height;
    }
    if (unmeasured) pageTree.GetPageSizes(&pageList, 0, maxima, &lock);
    maxPageWidth = maxima[0];
    maxPageHeight = maxima[1];
  }
  *width = maxPageWidth;
  *height = maxPageHeight;
  LeaveCriticalSection(&lock);
}
