#include "core/page_tree.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/array.h"
#include "core/limits.h"
#include "core/page_list.h"
#include "core/pdf_parser.h"
#include "core/store_patch.h"
#include "core/usage_map.h"

namespace {

// The name that types a page-tree dictionary: Type, else Auto; null when neither is a name.
const CPDFObj* TypeName(const CPDFDict* dict) {
  const CPDFObj* type = dict->Find("Type");
  if (!type || type->tag != PDFOBJ_NAME) type = dict->Find("Auto");
  return type && type->tag == PDFOBJ_NAME ? type : nullptr;
}

// The kind of node a kid dictionary makes: its type name says (Pages a node, Page a page, any
// other name nothing: a catalog or another typed dictionary is no page); untyped, Kids make a
// node, and a kid without them is a page, contents or not, as other readers count it.
int32_t KindOf(const CPDFDict* dict) {
  if (const CPDFObj* type = TypeName(dict)) {
    if (type->IsName("Pages")) return CPDFPageNode::kKindNode;
    return type->IsName("Page") ? CPDFPageNode::kKindPage : 0;
  }
  return dict->Find("Kids") ? CPDFPageNode::kKindNode : CPDFPageNode::kKindPage;
}

// A root that shows itself a page: typed so, or untyped with contents and no Kids. An untyped
// root with neither is an empty tree, not a page.
bool ShowsPage(const CPDFDict* dict) {
  if (const CPDFObj* type = TypeName(dict)) return type->IsName("Page");
  return !dict->Find("Kids") && dict->Find("Contents");
}

int32_t AddClamped(int32_t a, int32_t b) {
  const int64_t sum = int64_t{a} + b;
  return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

CPDFPageTree* AsNode(CPDFPageNode* child) {
  return child && child->kind == CPDFPageNode::kKindNode ? static_cast<CPDFPageTree*>(child) : nullptr;
}

// A node on a walk's own stack, with the next of its children to take.
struct WalkFrame {
  CPDFPageTree* node;
  int32_t next;
};

// Calls leaf(page, index) for each page below `top` in document order, indices from `first`,
// until the index reaches `limit` or leaf answers true (then *stopped). A node that gives no
// children holds its Count of indices. The walk keeps a stack of its own instead of recursing,
// so a tree of any depth is walked; each node is reached once, as the tree holds it once.
// Returns the index after the last page passed.
template <class Leaf>
int32_t WalkPages(CPDFPageTree* top, int32_t first, int32_t limit, CRITICAL_SECTION* lock, Leaf leaf,
                  bool* stopped = nullptr) {
  int32_t i = first;
  CKLArray<WalkFrame> stack;
  CPDFPageTree* enter = top;
  while (i < limit) {
    if (enter) {
      enter->ExpandKids(lock);
      if (enter->expanded.load(std::memory_order_acquire) == 0) {
        i = AddClamped(i, enter->leafCount);
      } else if (!stack.Append(WalkFrame{enter, 0})) {
        return i;
      }
      enter = nullptr;
      continue;
    }
    if (stack.Empty()) break;
    WalkFrame& frame = stack.Last();
    if (frame.next >= frame.node->expanded.load(std::memory_order_acquire)) {
      stack.RemoveLast();
      continue;
    }
    CPDFPageNode* child = frame.node->children[frame.next++];
    if (!child) continue;
    if ((enter = AsNode(child))) continue;
    if (leaf(child, i)) {
      if (stopped) *stopped = true;
      return i;
    }
    ++i;
  }
  return i;
}

}  // namespace

CPDFPageTree::CPDFPageTree() : CPDFPageNode(kKindNode) {
  mediaBox.SetEmpty();
  cropBox.SetEmpty();
}

CPDFPageTree::~CPDFPageTree() {
  DeleteChildren();
  DropOwnResources();
  leafCount = 0;
  kids.Clear();
  if (root != this) {
    root->MarkNodeNumber(objNum, false);
    root->MarkNodeNumber(kidsNum, false);
  }
}

int32_t CPDFPageTree::Load(CPDFParser* nodeStore, CPDFAcroForm* nodeForm, const CPDFObj* value) {
  store = nodeStore;
  form = nodeForm;
  kids.Clear();
  leafCount = 0;
  CPDFObj resolved;
  const CPDFDict* dict = nullptr;
  if (value && value->tag == PDFOBJ_REF) {
    objNum = value->ref.num;
    gen = value->ref.gen;
    store->FetchObject(resolved, value->ref);
    if (resolved.tag == PDFOBJ_DICT) dict = resolved.dict;
  } else if (value && value->tag == PDFOBJ_DICT) {
    dict = value->dict;
  }
  if (!dict) return 0;
  root->MarkNodeNumber(objNum, true);

  if (const CPDFObj* media = dict->Find("MediaBox")) CPDFParser::GetRect(store, mediaBox, media);
  if (const CPDFObj* crop = dict->Find("CropBox")) CPDFParser::GetRect(store, cropBox, crop);
  if (const CPDFObj* rotate = dict->Find("Rotate")) rotation = CPDFParser::GetInt(store, rotate, 0);
  // Own resources replace the inherited ones for the node and all below it.
  if (const CPDFObj* res = dict->Find("Resources")) {
    DropOwnResources();
    resourcesValue.Assign(res);
    MakeOwnResources();
  }
  // A Count that is negative, or larger than the number of objects the file can hold, cannot
  // be right: the leaves are counted instead.
  const CPDFObj* count = dict->Find("Count");
  if (count) {
    const int32_t n = CPDFParser::GetInt(store, count, 0);
    leafCount = n > 0 && n <= store->FileEntryLimit() ? n : 0;
  }
  // A root that is itself a page, with no Count of pages below it, is the document's one page
  // (whatever Kids it has), as other readers take it; the root node stands above it. One with a
  // Parent is a page of the tree above it, which the document loads instead.
  if (root == this && ShowsPage(dict) && !CPDFParser::IsNumber(store, count) &&
      !dict->Find("Parent")) {
    kids.Append(value);
    leafCount = 1;
    return kids.count;
  }
  const CPDFObj* kidsValue = dict->Find("Kids");
  if (!kidsValue) return 0;
  // A Kids array object that two nodes share (direct kids naming it again) would make its
  // nodes over and over: the first node to reach it takes it, the others get no kids.
  if (kidsValue->tag == PDFOBJ_REF) {
    if (kidsValue->ref.num == objNum || root->NodeNumberUsed(kidsValue->ref.num)) return 1;
    kidsNum = kidsValue->ref.num;
    root->MarkNodeNumber(kidsNum, true);
  }
  CPDFObj kidsArray;
  CPDFParser::CopyResolved(store, kidsArray, kidsValue);
  if (kidsArray.tag == PDFOBJ_ARRAY) kids.CopyFrom(kidsArray.array);
  // Kids that name one kid without the brackets (damaged files have them) hold that kid.
  if (kidsArray.tag == PDFOBJ_DICT) kids.Append(kidsValue);
  return 1;
}

void CPDFPageTree::DeleteChildren() {
  if (!children) {
    expanded.store(0, std::memory_order_relaxed);
    return;
  }
  // Without recursion, however deep the tree: every node's children go, last first, before the
  // node itself, so no page outlives the resources its ancestors lend it.
  CKLArray<WalkFrame> stack;
  if (!stack.Append(WalkFrame{this, expanded.load(std::memory_order_relaxed)})) {
    // No room for the walk: each child goes with its own children.
    for (int32_t i = expanded.load(std::memory_order_relaxed) - 1; i >= 0; --i) delete children[i];
    std::free(children);
    children = nullptr;
    expanded.store(0, std::memory_order_relaxed);
    return;
  }
  while (!stack.Empty()) {
    WalkFrame& frame = stack.Last();
    CPDFPageTree* node = frame.node;
    if (frame.next == 0) {
      stack.RemoveLast();
      std::free(node->children);
      node->children = nullptr;
      node->expanded.store(0, std::memory_order_relaxed);
      if (node != this) delete node;
      continue;
    }
    CPDFPageNode* child = node->children[--frame.next];
    node->children[frame.next] = nullptr;
    CPDFPageTree* sub = AsNode(child);
    if (sub && sub->children && stack.Append(WalkFrame{sub, sub->expanded.load(std::memory_order_relaxed)})) continue;
    delete child;
  }
}

void CPDFPageTree::Unload() {
  // The children borrow the resources: they go first.
  DeleteChildren();
  DropOwnResources();
  leafCount = 0;
}

void CPDFPageTree::ResetRoot() {
  Unload();
  kids.Clear();
  mediaBox.SetEmpty();
  cropBox.SetEmpty();
  rotation = 0;
  resources = nullptr;
  resourcesValue.Clear();
  objNum = 0;
  gen = 0;
  kidsNum = 0;
  nodeNumbers.Reset();
}

void CPDFPageTree::DropOwnResources() {
  if (!ownsResources) return;
  KLDeleteResources(resources);
  resources = nullptr;
  ownsResources = 0;
}

void CPDFPageTree::MakeOwnResources() {
  if (ownsResources || resourcesValue.IsNull()) return;
  CPDFResources* own = KLNewResources(store, &resourcesValue);
  if (!own) return;
  resources = own;
  ownsResources = 1;
}

bool CPDFPageTree::EnterMarks(CPDFUsageMap* map) {
  if (objNum <= 0 || objNum >= store->entryCount) return false;
  uint8_t* flags = map->At(objNum);
  if (!flags || (*flags & CPDFUsageMap::kVisited)) return false;
  *flags |= CPDFUsageMap::kVisited;
  if (!map->noObjectStreams) *flags |= CPDFUsageMap::kObjectStream;
  return true;
}

void CPDFPageTree::MarkOwnEntries(CPDFUsageMap* map) {
  CPDFObj node;
  store->FetchObject(node, CPDFRef{objNum, gen});
  if (node.tag != PDFOBJ_DICT) return;
  for (int32_t i = 0; i < node.dict->count; ++i) {
    const char* key = node.dict->KeyAt(i);
    if (!std::strcmp(key, "P") || !std::strcmp(key, "Parent")) continue;
    const CPDFObj* v = node.dict->ValueAt(i);
    if (v->tag == PDFOBJ_ARRAY) {
      store->MarkArray(map, v->array);
    } else if (v->tag == PDFOBJ_DICT) {
      store->MarkDict(map, v->dict);
    } else if (v->tag == PDFOBJ_REF) {
      store->MarkObject(map, v->ref);
    }
  }
}

void CPDFPageTree::MarkObjects(CPDFUsageMap* map) {
  // A node's children are marked before its own entries, as a recursive walk would, with a stack
  // of the walk's own.
  if (!EnterMarks(map)) return;
  CKLArray<WalkFrame> stack;
  if (!stack.Append(WalkFrame{this, 0})) return;
  while (!stack.Empty()) {
    WalkFrame& frame = stack.Last();
    CPDFPageTree* node = frame.node;
    if (frame.next >= node->expanded.load(std::memory_order_acquire)) {
      stack.RemoveLast();
      node->MarkOwnEntries(map);
      continue;
    }
    CPDFPageNode* child = node->children[frame.next++];
    if (!child) continue;
    CPDFPageTree* sub = AsNode(child);
    if (!sub) {
      child->MarkObjects(map);
    } else if (sub->EnterMarks(map) && !stack.Append(WalkFrame{sub, 0})) {
      sub->MarkOwnEntries(map);
    }
  }
}

int32_t CPDFPageTree::CheckConformance() {
  int32_t code = 0;
  WalkPages(this, 0, INT32_MAX, nullptr, [&code](CPDFPageNode* page, int32_t) {
    code = page->CheckConformance();
    return code != 0;
  });
  return code;
}

bool CPDFPageTree::NodeNumberUsed(int32_t number) const { return number > 0 && nodeNumbers.Contains(number); }

void CPDFPageTree::MarkNodeNumber(int32_t number, bool used) {
  if (number <= 0) return;
  if (used) {
    nodeNumbers.Add(number);
  } else {
    nodeNumbers.Remove(number);
  }
}

CPDFPageNode* CPDFPageTree::MakeChild(const CPDFObj* kid) {
  CPDFObj resolved;
  CPDFParser::CopyResolved(store, resolved, kid);
  // A kid that is missing or no dictionary still holds its place: an empty page of the size it
  // inherits, so that the pages after it keep the numbers other readers give them.
  const int32_t childKind = resolved.tag == PDFOBJ_DICT ? KindOf(resolved.dict) : kKindPage;
  const bool byRef = kid->tag == PDFOBJ_REF;

  CPDFPageNode* child = nullptr;
  if (childKind == kKindNode) {
    // A node already in the tree (a loop, or shared by two parents) gives no child: each node
    // is made once, so the walks stay finite however deep the tree.
    if (byRef && (kid->ref.num == objNum || root->NodeNumberUsed(kid->ref.num))) return nullptr;
    CPDFPageTree* node = new (std::nothrow) CPDFPageTree;
    if (!node) return nullptr;
    node->mediaBox = mediaBox;
    node->cropBox = cropBox;
    node->rotation = rotation;
    node->resources = resources;
    node->root = root;
    child = node;
  } else if (childKind == kKindPage) {
    child = KLNewPageNode(mediaBox, cropBox, rotation, resources);
    if (!child) return nullptr;
  } else {
    return nullptr;
  }
  if (byRef) {
    child->objNum = kid->ref.num;
    child->gen = kid->ref.gen;
  }
  child->parent = this;
  child->standsIn = resolved.tag != PDFOBJ_DICT;
  child->Load(store, form, resolved.tag == PDFOBJ_DICT ? &resolved : nullptr);
  return child;
}

void CPDFPageTree::ExpandKidsUnlocked() {
  const int32_t n = kids.count;
  if (n <= 0) return;
  // Unloaded, the node dropped its own resources; its new children inherit them again.
  MakeOwnResources();
  CPDFPageNode** made = static_cast<CPDFPageNode**>(std::calloc(static_cast<size_t>(n), sizeof(CPDFPageNode*)));
  if (!made) return;
  children = made;
  for (int32_t i = 0; i < n; ++i) children[i] = MakeChild(kids.At(i));
  expanded.store(n, std::memory_order_release);
}

void CPDFPageTree::ExpandKids(CRITICAL_SECTION* lock) {
  if (expanded.load(std::memory_order_acquire) != 0) return;
  if (!lock) {
    ExpandKidsUnlocked();
    return;
  }
  EnterCriticalSection(lock);
  if (expanded.load(std::memory_order_relaxed) == 0) ExpandKidsUnlocked();
  LeaveCriticalSection(lock);
}

int32_t CPDFPageTree::CountPages(CRITICAL_SECTION* lock) {
  if (leafCount != 0) return leafCount;
  // No Count: the leaves are counted once the node is expanded, and each node below without a
  // Count caches its own sum. The walk keeps its own stack of the nodes being summed.
  struct Frame {
    CPDFPageTree* node;
    int32_t next;
    int32_t sum;
  };
  CKLArray<Frame> stack;
  ExpandKids(lock);
  if (!stack.Append(Frame{this, 0, 0})) return 0;
  for (;;) {
    Frame& frame = stack.Last();
    CPDFPageTree* node = frame.node;
    if (frame.next >= node->expanded.load(std::memory_order_acquire)) {
      const int32_t sum = frame.sum;
      node->leafCount = sum;
      stack.RemoveLast();
      if (stack.Empty()) return sum;
      stack.Last().sum = AddClamped(stack.Last().sum, sum);
      continue;
    }
    CPDFPageNode* child = node->children[frame.next++];
    CPDFPageTree* sub = AsNode(child);
    if (!sub || sub->leafCount != 0) {
      if (child) frame.sum = AddClamped(frame.sum, sub ? sub->leafCount : 1);
      continue;
    }
    sub->ExpandKids(lock);
    stack.Append(Frame{sub, 0, 0});
  }
}

int32_t CPDFPageTree::CollectPages(CPDFPageList* list, int32_t first) {
  return WalkPages(this, first, list->count, nullptr, [list](CPDFPageNode* page, int32_t i) {
    if (list->entries) list->entries[i].page = KLPageOfNode(page);
    return false;
  });
}

int32_t CPDFPageTree::GetPageSizes(CPDFPageList* list, int32_t first, int32_t maxima[2],
                                   CRITICAL_SECTION* lock) {
  return WalkPages(this, first, list->count, lock, [list, maxima](CPDFPageNode* page, int32_t i) {
    int32_t w = 0, h = 0;
    KLGetPageSize100(KLPageOfNode(page), w, h);
    if (list->entries) {
      CPDFPageCacheEntry& e = list->entries[i];
      e.objNum = page->objNum;
      e.reserved = 0;
      e.width = w;
      e.height = h;
    }
    if (w > maxima[0]) maxima[0] = w;
    if (h > maxima[1]) maxima[1] = h;
    return false;
  });
}

int32_t CPDFPageTree::FindPageIndex(const CPDFRef& ref, int32_t* counter, CRITICAL_SECTION* lock) {
  // Indices as the page list has them: a node that cannot expand holds its Count of slots.
  bool found = false;
  *counter = WalkPages(
      this, *counter, INT32_MAX, lock,
      [&ref](CPDFPageNode* page, int32_t) { return page->objNum == ref.num && page->gen == ref.gen; }, &found);
  return found ? 1 : 0;
}

namespace {

// A rotation as pages normalise it turns the page a quarter or three.
bool TurnsSideways(int32_t rotation) {
  const int32_t r = (rotation % 360 + 360) % 360;
  return r == 90 || r == 270;
}

// A new empty page of the copy under `parent`, where the document shows `shown` (an empty page
// of the boxes its node hands down, turned by `rotation`): of the size the list measured for it
// when that differs (a linearized file's hint table measured the page the tree lost).
CPDFRef AddEmptyPage(CPDFStorePatch* patch, const CPDFObj& parent, const CPDFPage* shown, int32_t rotation,
                     const CPDFPageCacheEntry& entry) {
  CPDFObj empty;
  empty.SetDict(nullptr);
  if (empty.tag != PDFOBJ_DICT) return CPDFRef{0, 0};
  empty.dict->SetName("Type", "Page");
  empty.dict->SetValue("Parent", &parent);
  int32_t width = 0, height = 0;
  if (shown) KLGetPageSize100(shown, width, height);
  if (entry.width > 0 && entry.height > 0 && (entry.width != width || entry.height != height)) {
    const bool turned = TurnsSideways(rotation);
    const int64_t w = turned ? entry.height : entry.width;
    const int64_t h = turned ? entry.width : entry.height;
    const CKLRect box{0, 0, w * CKLFixed::kOne / 100, h * CKLFixed::kOne / 100};
    empty.dict->SetRect("MediaBox", &box);
  }
  return patch->Add(empty);
}

}  // namespace

bool CPDFPageTree::MendOwnKids(CPDFStorePatch* patch, CPDFObj& dict, const CPDFArray* mended, int32_t leaves) {
  if (mended) dict.dict->SetArray("Kids", mended);
  if (!mended && CPDFParser::GetInt(store, dict.dict->Find("Count"), -1) == leaves) return true;
  dict.dict->SetInt("Count", leaves);
  return patch->Replace(CPDFRef{objNum, gen}, dict);
}

bool CPDFPageTree::MendForCopy(CPDFStorePatch* patch, const CPDFPageList& list) {
  // The walk of WalkPages, children first, each node's pages summed on the way up. A node the
  // copy can write anew (one of its own number whose dictionary is a node's) keeps its
  // dictionary, and its Kids copied once one of them changes.
  struct Frame {
    CPDFPageTree* node;
    int32_t next;
    int32_t leaves;
    CPDFObj dict;
    std::unique_ptr<CPDFArray> mended;
    bool Mendable() const { return dict.tag == PDFOBJ_DICT; }
  };
  const auto enter = [](CKLArray<Frame>* stack, CPDFPageTree* node) {
    node->ExpandKids(nullptr);
    Frame* frame = stack->AppendSlot();
    if (!frame) return false;
    frame->node = node;
    if (node->objNum > 0) node->store->FetchObject(frame->dict, CPDFRef{node->objNum, node->gen});
    if (frame->dict.tag == PDFOBJ_DICT && KindOf(frame->dict.dict) != kKindNode) frame->dict.Clear();
    return true;
  };
  // The frame's own copy of its node's Kids, made when first changed; null when it cannot be.
  const auto ownKids = [](Frame& frame) -> CPDFArray* {
    if (frame.mended) return frame.mended.get();
    frame.mended.reset(new (std::nothrow) CPDFArray);
    if (!frame.mended) return nullptr;
    frame.mended->CopyFrom(&frame.node->kids);
    return frame.mended->count == frame.node->kids.count ? frame.mended.get() : nullptr;
  };
  CKLArray<Frame> stack;
  CPDFObjNumSet held;  // the page objects the tree holds
  int32_t index = 0;   // of the next page in document order
  const int32_t count = list.entries ? list.count.load(std::memory_order_relaxed) : 0;
  if (!enter(&stack, this)) return false;
  while (!stack.Empty()) {
    Frame& frame = stack.Last();
    CPDFPageTree* node = frame.node;
    const int32_t made = node->expanded.load(std::memory_order_relaxed);
    if (frame.next < made) {
      const int32_t slot = frame.next++;
      CPDFPageNode* child = node->children[slot];
      if (CPDFPageTree* sub = AsNode(child)) {
        if (!enter(&stack, sub)) return false;
        continue;
      }
      if (!child) continue;
      if (child->objNum > 0) held.Add(child->objNum);
      const int32_t at = index;
      index = AddClamped(index, 1);
      frame.leaves = AddClamped(frame.leaves, 1);
      // The empty page the document shows for a kid that is no dictionary is one of the copy's.
      if (!frame.Mendable() || !child->standsIn) continue;
      CPDFArray* mended = ownKids(frame);
      if (!mended) return false;
      CPDFObj parent;
      parent.SetRef(node->objNum, node->gen);
      const CPDFPageCacheEntry none{};
      const CPDFRef page = AddEmptyPage(patch, parent, KLPageOfNode(child), node->rotation,
                                        at < count ? list.entries[at] : none);
      if (page.num == 0) return false;
      mended->items[slot].SetRef(page.num, page.gen);
      continue;
    }
    // A node that gives no children holds its Count of pages, as the document counts them.
    if (made == 0) {
      frame.leaves = node->leafCount;
      index = AddClamped(index, node->leafCount);
    }
    if (node == this && frame.Mendable() && index < count) {
      CPDFArray* mended = ownKids(frame);
      if (!mended || !AppendPagesPast(patch, list, index, &held, mended)) return false;
      frame.leaves = AddClamped(frame.leaves, count - index);
    }
    if (frame.Mendable() && !node->MendOwnKids(patch, frame.dict, frame.mended.get(), frame.leaves)) return false;
    const int32_t leaves = frame.leaves;
    stack.RemoveLast();
    if (!stack.Empty()) stack.Last().leaves = AddClamped(stack.Last().leaves, leaves);
  }
  return true;
}

bool CPDFPageTree::AppendPagesPast(CPDFStorePatch* patch, const CPDFPageList& list, int32_t first,
                                   CPDFObjNumSet* held, CPDFArray* kidsOut) {
  CPDFObj self;
  self.SetRef(objNum, gen);
  const int32_t count = list.count.load(std::memory_order_relaxed);
  for (int32_t i = first; i < count; ++i) {
    const CPDFPage* shown = list.entries[i].page;
    const CPDFPageNode* page = shown ? KLNodeOfPage(shown) : nullptr;
    CPDFObj value;
    if (page && page->objNum > 0 && !held->Contains(page->objNum)) {
      store->FetchObject(value, CPDFRef{page->objNum, page->gen});
    }
    // A page object of the file goes under this node once; one the tree holds, or one met
    // before, gives way to an empty page.
    if (value.tag == PDFOBJ_DICT && held->Add(page->objNum)) {
      const CPDFObj* parent = value.dict->Find("Parent");
      const bool under = parent && parent->tag == PDFOBJ_REF && parent->ref.num == objNum && parent->ref.gen == gen;
      if (!under) {
        value.dict->SetValue("Parent", &self);
        if (!patch->Replace(CPDFRef{page->objNum, page->gen}, value)) return false;
      }
      kidsOut->AppendRef(CPDFRef{page->objNum, page->gen});
    } else {
      const CPDFRef made = AddEmptyPage(patch, self, shown, rotation, list.entries[i]);
      if (made.num == 0) return false;
      kidsOut->AppendRef(made);
    }
  }
  return kidsOut->count == kids.count + count - first;
}
