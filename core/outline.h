// The document outline: CPDFOutlines, the root the document owns, and its tree of
// CPDFOutlineItem records, loaded whole on first request and read-only afterwards. Every item
// dictionary is loaded at most once per outline, so cyclic First and Next chains end.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/pdf_obj.h"

class CPDFAction;
class CPDFParser;
struct CPDFOutlineLoad;

class CPDFOutlineItem {
 public:
  static constexpr int32_t kOpen = 0x100;
  static constexpr int32_t kItalic = 1;
  static constexpr int32_t kBold = 2;

  CPDFOutlineItem() = default;
  CPDFOutlineItem(const CPDFOutlineItem&) = delete;
  CPDFOutlineItem& operator=(const CPDFOutlineItem&) = delete;

  // Deletes the item, the siblings after it (an item owns its next sibling), their children and
  // their actions.
  static void Delete(CPDFOutlineItem* item);

  CPDFRef ref = {0, 0};        // the item's dictionary, when reached by a reference
  CPDFRef parentRef = {0, 0};  // set on every item but the first of its chain
  CKLBytes title;              // PDF text, not decoded
  int32_t count = 0;
  int32_t flags = kOpen;
  CPDFOutlineItem* firstChild = nullptr;  // owned
  CPDFOutlineItem* lastChild = nullptr;
  CPDFOutlineItem* nextSibling = nullptr;  // owned
  CPDFOutlineItem* prevSibling = nullptr;
  CPDFOutlineItem* parent = nullptr;  // null for top-level items
  CPDFObj nextValue;                  // Next as read; cleared on the last item of a chain
  CPDFObj prevValue;                  // Prev as read
  uint8_t color[4] = {0, 0, 0, 255};  // blue, green, red, alpha
  CPDFAction* action = nullptr;       // owned: from Dest, else A

 private:
  ~CPDFOutlineItem();
  friend struct CPDFOutlineLoad;
};

class CPDFOutlines {
 public:
  CPDFOutlines() = default;
  ~CPDFOutlines();
  CPDFOutlines(const CPDFOutlines&) = delete;
  CPDFOutlines& operator=(const CPDFOutlines&) = delete;

  // Loads the tree from the Outlines value; a value that does not resolve to a dictionary loads
  // nothing.
  void Load(CPDFParser* store, const CPDFObj* value);

  CPDFOutlineItem* first = nullptr;  // owned, with its sibling chain
  CPDFOutlineItem* last = nullptr;
  int32_t count = 0;     // Count of the Outlines dictionary as read
  CPDFRef ref = {0, 0};  // the Outlines dictionary's reference, when given by one
};
