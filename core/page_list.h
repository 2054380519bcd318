// The document's flat page list: one entry per page in document order, mapping a page index to
// its page object and caching the page's size in hundredths of a point.
#pragma once

#include <atomic>
#include <cstdint>

class CPDFPage;

struct CPDFPageCacheEntry {
  int32_t objNum;   // set by the linearized-file reader and the page-size walk; 0 otherwise
  int32_t reserved; // always 0
  int32_t width;    // 1/100 point; 0 = not measured yet
  int32_t height;   // 1/100 point; 0 = not measured yet
  CPDFPage* page;   // null until collected from the page tree; owned by the tree
};

// The count is the list's publication: it is stored (release) only once the entries exist, so
// a reader that loads it (acquire) without the document lock finds them complete.
struct CPDFPageList {
  std::atomic<int32_t> count{0};
  CPDFPageCacheEntry* entries = nullptr;  // count zeroed entries, owned; null when none
};

// Frees the entries; the count becomes 0.
void KLFreePageList(CPDFPageList* list);
// Sizes the list to count zeroed entries. A count beyond what may be allocated, or a failed
// allocation, keeps the count with no entries, so that every lookup by index finds no page.
void KLAllocPageList(CPDFPageList* list, int32_t count);
