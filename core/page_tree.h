// The page tree: intermediate nodes (CPDFPageTree) and leaves (CPDFPage) under one base. A node
// reads its own dictionary when loaded and makes its children only when a walk first needs them,
// handing its inheritable values (boxes, rotation) down to each child.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/obj_num_set.h"
#include "core/page_node.h"
#include "core/pdf_obj.h"
#include "core/rect.h"
#include "platform/kernel.h"

struct CPDFPageList;
class CPDFStorePatch;

class CPDFPageTree : public CPDFPageNode {
 public:
  CPDFPageTree();
  ~CPDFPageTree() override;

  // 1 when the node has Kids, else 0.
  int32_t Load(CPDFParser* store, CPDFAcroForm* form, const CPDFObj* value) override;
  // Deletes the children (last first); the Kids copy stays, so the node can expand again.
  void Unload() override;
  // Forgets what an earlier load of the root read (its Kids, boxes, rotation, resources and node
  // marks), so that it loads another dictionary as a fresh root would.
  void ResetRoot();
  int32_t CheckConformance() override;
  // The node, its children and everything its dictionary refers to but its parent.
  void MarkObjects(CPDFUsageMap* map) override;

  // Makes the children once. With a lock, the children are made under it and published by the
  // expanded count, so concurrent callers make them once; without, the caller holds the lock.
  void ExpandKids(CRITICAL_SECTION* lock);
  // Pages below the node: the node's Count when given, else the leaves counted (and cached).
  int32_t CountPages(CRITICAL_SECTION* lock);
  int32_t CountPagesUnlocked() { return CountPages(nullptr); }
  // Stores the pages from index `first` on into the list, stopping at the list's count; a node
  // that cannot expand advances by its Count. Returns the index after the last page.
  int32_t CollectPages(CPDFPageList* list, int32_t first);
  // Measures the pages from index `first` on into the list's entries (object number and size in
  // hundredths), stopping at the list's count, and raises maxima {width, height} to the largest
  // seen. Walks as CollectPages does; returns the index after the last page.
  int32_t GetPageSizes(CPDFPageList* list, int32_t first, int32_t maxima[2], CRITICAL_SECTION* lock);
  // 1 when the page {number, generation} lies below the node; counter advances by every page and
  // null child passed before it.
  int32_t FindPageIndex(const CPDFRef& ref, int32_t* counter, CRITICAL_SECTION* lock);
  // Mends, through `patch`, the tree that a complete copy holds below this node, so that it holds
  // every page of `list` as the document shows it: a kid that is no dictionary (an empty page to
  // the document) becomes an empty page of the copy's own, the pages of the list past the
  // tree's leaves (made by the document beforehand) go on this node's Kids, and each Count
  // becomes the pages below its node. A node that has no number of its own, or whose dictionary
  // is no node's, stays as it is. The caller holds the lock; false when the patch could not be
  // made.
  bool MendForCopy(CPDFStorePatch* patch, const CPDFPageList& list);

  CPDFArray kids;
  CPDFPageNode** children = nullptr;  // expanded count slots, null for a kid that gave no child
  int32_t leafCount = 0;
  std::atomic<int32_t> expanded{0};
  CKLRect mediaBox;
  CKLRect cropBox;
  int32_t rotation = 0;  // as written; pages normalise it
  int32_t kidsNum = 0;   // the Kids array's object number when it is given by reference
  // The node's own resources, or those it inherits (borrowed); handed down to the children.
  CPDFResources* resources = nullptr;
  int32_t ownsResources = 0;
  CPDFObj resourcesValue;  // the node's own Resources entry, made again when the node expands again

 private:
  void ExpandKidsUnlocked();
  CPDFPageNode* MakeChild(const CPDFObj* kid);
  void DeleteChildren();
  // Marks the node visited; false when it was, or cannot be marked.
  bool EnterMarks(CPDFUsageMap* map);
  // Marks what the node's dictionary refers to, but its parent.
  void MarkOwnEntries(CPDFUsageMap* map);
  // MendForCopy's step for this node, of dictionary `dict`, whose children hold `leaves` pages:
  // its Kids become `mended` (unless null) and its Count `leaves`.
  bool MendOwnKids(CPDFStorePatch* patch, CPDFObj& dict, const CPDFArray* mended, int32_t leaves);
  // Appends to `kidsOut` the pages of `list` from `first` on, each page object not in `held`
  // once (added to it, its Parent made this node), the others empty pages; false when the patch
  // could not be made.
  bool AppendPagesPast(CPDFStorePatch* patch, const CPDFPageList& list, int32_t first, CPDFObjNumSet* held,
                       CPDFArray* kidsOut);
  void DropOwnResources();
  // Makes the node's own resources from its Resources entry when it has one and they are gone.
  void MakeOwnResources();
  // Object numbers of the intermediate nodes that exist below the root, one bit each: a node
  // object met again (a loop, or one node shared by two parents) makes no second node.
  bool NodeNumberUsed(int32_t number) const;
  void MarkNodeNumber(int32_t number, bool used);

  CPDFPageTree* root = this;
  CPDFObjNumSet nodeNumbers;  // root only
};
