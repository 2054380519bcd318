#include <cstdlib>

#include "core/limits.h"
#include "core/pdf_doc.h"

void KLFreePageList(CPDFPageList* list) {
  std::free(list->entries);
  list->entries = nullptr;
  list->count = 0;
}

void KLAllocPageList(CPDFPageList* list, int32_t count) {
  KLFreePageList(list);
  list->count = count > 0 ? count : 0;
  if (list->count == 0) return;
  const int64_t bytes = int64_t{list->count} * static_cast<int64_t>(sizeof(CPDFPageCacheEntry));
  if (bytes > kl_limits::kMaxFileAllocation) return;
  list->entries = static_cast<CPDFPageCacheEntry*>(
      std::calloc(static_cast<size_t>(list->count), sizeof(CPDFPageCacheEntry)));
}

void CPDFDoc::BuildPageList() {
  KLAllocPageList(&pageList, pageTree.CountPagesUnlocked());
  pageTree.CollectPages(&pageList, 0);
}

int32_t CPDFDoc::GetPageCount() {
  if (pageList.count == 0) {
    EnterCriticalSection(&lock);
    if (pageList.count == 0) BuildPageList();
    LeaveCriticalSection(&lock);
  }
  return pageList.count;
}

CPDFPage* CPDFDoc::PeekPage(int32_t index) {
  if (index < 0) return nullptr;
  if (pageList.count == 0) {
    GetPageCount();
  } else if (IsLinearized() && index < pageList.count && pageList.entries &&
             !pageList.entries[index].page) {
    // Pages loaded since the last collection appear; the render thread may be walking the tree.
    EnterCriticalSection(&lock);
    pageTree.CollectPages(&pageList, 0);
    LeaveCriticalSection(&lock);
  }
  if (index >= pageList.count || !pageList.entries) return nullptr;
  return pageList.entries[index].page;
}

CPDFPage* CPDFDoc::PeekPageLocked(int32_t index) {
  EnterCriticalSection(&lock);
  CPDFPage* page = nullptr;
  if (index >= 0) {
    if (pageList.count == 0) BuildPageList();
    if (index < pageList.count && pageList.entries) page = pageList.entries[index].page;
  }
  LeaveCriticalSection(&lock);
  return page;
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
  const bool listed = pageList.entries && index >= 0 && index < pageList.count;
  width = listed ? pageList.entries[index].width : 0;
  height = listed ? pageList.entries[index].height : 0;
  if (width > 0 && height > 0) return;
  GetPageSize100(PeekPage(index), width, height);
  if (pageList.entries && index >= 0 && index < pageList.count) {
    pageList.entries[index].width = width;
    pageList.entries[index].height = height;
  }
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
    if (pageList.count == 0) BuildPageList();
    int32_t maxima[2] = {0, 0};
    bool unmeasured = !pageList.entries;
    for (int32_t i = 0; pageList.entries && i < pageList.count; ++i) {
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
