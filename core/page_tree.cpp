#include "core/page_tree.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/limits.h"
#include "core/page_list.h"
#include "core/pdf_parser.h"
#include "core/usage_map.h"

namespace {

// The kind of node a kid dictionary makes: Type, else Auto, names it (Pages a node, Page a page,
// any other name nothing: a catalog or another typed dictionary is no page); else Kids makes a
// node and Contents a page; 0 for neither.
int32_t KindOf(const CPDFDict* dict) {
  const CPDFObj* type = dict->Find("Type");
  if (!type || type->tag != PDFOBJ_NAME) type = dict->Find("Auto");
  if (type && type->tag == PDFOBJ_NAME) {
    if (type->IsName("Pages")) return CPDFPageNode::kKindNode;
    return type->IsName("Page") ? CPDFPageNode::kKindPage : 0;
  }
  if (dict->Find("Kids")) return CPDFPageNode::kKindNode;
  if (dict->Find("Contents")) return CPDFPageNode::kKindPage;
  return 0;
}

int32_t AddClamped(int32_t a, int32_t b) {
  const int64_t sum = int64_t{a} + b;
  return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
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
  if (root == this && KindOf(dict) == kKindPage && !CPDFParser::IsNumber(store, count) &&
      !dict->Find("Parent")) {
    kids.Append(value);
    leafCount = 1;
    return kids.count;
  }
  const CPDFObj* kidsValue = dict->Find("Kids");
  if (!kidsValue) return 0;
  CPDFObj kidsArray;
  CPDFParser::CopyResolved(store, kidsArray, kidsValue);
  if (kidsArray.tag == PDFOBJ_ARRAY) kids.CopyFrom(kidsArray.array);
  // Kids that name one kid without the brackets (damaged files have them) hold that kid.
  if (kidsArray.tag == PDFOBJ_DICT) kids.Append(kidsValue);
  return 1;
}

void CPDFPageTree::DeleteChildren() {
  const int32_t n = expanded.load(std::memory_order_relaxed);
  if (children) {
    for (int32_t i = n - 1; i >= 0; --i) {
      delete children[i];
      children[i] = nullptr;
    }
  }
  std::free(children);
  children = nullptr;
  expanded.store(0, std::memory_order_relaxed);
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

void CPDFPageTree::MarkObjects(CPDFUsageMap* map) {
  if (objNum <= 0 || objNum >= store->entryCount) return;
  uint8_t* flags = map->At(objNum);
  if (!flags || (*flags & CPDFUsageMap::kVisited)) return;
  *flags |= CPDFUsageMap::kVisited;
  if (!map->noObjectStreams) *flags |= CPDFUsageMap::kObjectStream;
  const int32_t n = expanded.load(std::memory_order_acquire);
  for (int32_t i = 0; i < n; ++i) {
    if (children[i]) children[i]->MarkObjects(map);
  }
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

int32_t CPDFPageTree::CheckConformance() {
  ExpandKids(nullptr);
  const int32_t n = expanded.load(std::memory_order_relaxed);
  for (int32_t i = 0; i < n; ++i) {
    if (!children[i]) continue;
    if (const int32_t code = children[i]->CheckConformance()) return code;
  }
  return 0;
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
  if (resolved.tag != PDFOBJ_DICT) return nullptr;
  const int32_t childKind = KindOf(resolved.dict);
  const bool byRef = kid->tag == PDFOBJ_REF;

  CPDFPageNode* child = nullptr;
  if (childKind == kKindNode) {
    // A node below the depth limit, or one already in the tree (a loop, or shared by two
    // parents), gives no child: the walks stay finite.
    if (depth + 1 >= kl_limits::kMaxTreeDepth) return nullptr;
    if (byRef && (kid->ref.num == objNum || root->NodeNumberUsed(kid->ref.num))) return nullptr;
    CPDFPageTree* node = new (std::nothrow) CPDFPageTree;
    if (!node) return nullptr;
    node->mediaBox = mediaBox;
    node->cropBox = cropBox;
    node->rotation = rotation;
    node->resources = resources;
    node->depth = depth + 1;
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
  child->Load(store, form, &resolved);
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
  // No Count: the leaves are counted once the node is expanded.
  ExpandKids(lock);
  const int32_t n = expanded.load(std::memory_order_acquire);
  int32_t sum = 0;
  for (int32_t i = n - 1; i >= 0; --i) {
    CPDFPageNode* child = children[i];
    if (!child) continue;
    sum = AddClamped(sum, child->kind == kKindNode ? static_cast<CPDFPageTree*>(child)->CountPages(lock) : 1);
  }
  leafCount = sum;
  return sum;
}

int32_t CPDFPageTree::CollectPages(CPDFPageList* list, int32_t first) {
  int32_t i = first;
  if (i >= list->count) return i;
  ExpandKids(nullptr);
  const int32_t n = expanded.load(std::memory_order_relaxed);
  if (n == 0) return AddClamped(i, leafCount);
  for (int32_t k = 0; k < n && i < list->count; ++k) {
    CPDFPageNode* child = children[k];
    if (!child) continue;
    if (child->kind == kKindNode) {
      i = static_cast<CPDFPageTree*>(child)->CollectPages(list, i);
      continue;
    }
    if (list->entries) list->entries[i].page = KLPageOfNode(child);
    ++i;
  }
  return i;
}

int32_t CPDFPageTree::GetPageSizes(CPDFPageList* list, int32_t first, int32_t maxima[2],
                                   CRITICAL_SECTION* lock) {
  int32_t i = first;
  if (i >= list->count) return i;
  ExpandKids(lock);
  const int32_t n = expanded.load(std::memory_order_acquire);
  if (n == 0) return AddClamped(i, leafCount);
  for (int32_t k = 0; k < n && i < list->count; ++k) {
    CPDFPageNode* child = children[k];
    if (!child) continue;
    if (child->kind == kKindNode) {
      i = static_cast<CPDFPageTree*>(child)->GetPageSizes(list, i, maxima, lock);
      continue;
    }
    int32_t w = 0, h = 0;
    KLGetPageSize100(KLPageOfNode(child), w, h);
    if (list->entries) {
      CPDFPageCacheEntry& e = list->entries[i];
      e.objNum = child->objNum;
      e.reserved = 0;
      e.width = w;
      e.height = h;
    }
    if (w > maxima[0]) maxima[0] = w;
    if (h > maxima[1]) maxima[1] = h;
    ++i;
  }
  return i;
}

int32_t CPDFPageTree::FindPageIndex(const CPDFRef& ref, int32_t* counter, CRITICAL_SECTION* lock) {
  ExpandKids(lock);
  const int32_t n = expanded.load(std::memory_order_acquire);
  // Indices as the page list has them: a node that cannot expand holds its Count of slots.
  if (n == 0) *counter = AddClamped(*counter, leafCount);
  for (int32_t k = 0; k < n; ++k) {
    CPDFPageNode* child = children[k];
    if (!child) continue;
    if (child->kind == kKindNode) {
      if (static_cast<CPDFPageTree*>(child)->FindPageIndex(ref, counter, lock)) return 1;
      continue;
    }
    if (child->objNum == ref.num && child->gen == ref.gen) return 1;
    ++*counter;
  }
  return 0;
}
