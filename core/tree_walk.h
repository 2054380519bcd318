// The walk that loads a name tree or a number tree node by node: a node object loads once per
// tree (a Kids entry leading back to a node already loaded ends there, so loops end and shared
// kids cannot multiply) and kids that leave no node are dropped; each node then reads its own
// leaf array (Names or Nums). The walk keeps its own stack instead of recursing, so a tree of any
// depth is read whole: its work is bounded by the nodes it visits, each once.
#pragma once

#include "core/array.h"
#include "core/obj_num_set.h"
#include "core/pdf_parser.h"

// Tree provides: kids (a CKLArray of Tree), entries, kLeafKey, and
// LoadLeaves(store, node's own reference or {0, 0}, leaf array).
template <class Tree>
class CPDFTreeWalk {
 public:
  static void Load(Tree* root, CPDFParser* store, const CPDFObj* value) {
    if (!value) return;
    CPDFTreeWalk walk(store);
    if (walk.Push(root, *value, kEnter)) walk.Run();
  }
  static void LoadDict(Tree* root, CPDFParser* store, const CPDFDict* dict) {
    if (!dict) return;
    CPDFTreeWalk walk(store);
    walk.Read(root, dict, CPDFRef{0, 0});
    walk.Run();
  }

  // Calls visit(node) for `root` and every node below it in document order (a node before its
  // kids, kids in order) until it answers true. Returns kStopped when a node answered true,
  // kVisitedAll, or kNoRoom when the walk could not get its room.
  enum Outcome : int32_t { kVisitedAll, kStopped, kNoRoom };
  template <class Fn>
  static Outcome EachNode(const Tree& root, Fn visit) {
    CKLArray<const Tree*> pending;
    if (!pending.Append(&root)) return kNoRoom;
    while (!pending.Empty()) {
      const Tree* node = pending.Last();
      pending.RemoveLast();
      if (visit(*node)) return kStopped;
      if (!RoomFor(pending, node->kids.Count())) return kNoRoom;
      for (int64_t i = node->kids.Count() - 1; i >= 0; --i) pending.Append(&node->kids[i]);
    }
    return kVisitedAll;
  }

  // Empties a node's kids level by level: the kids of the kids are moved out before each is
  // destroyed, so no destructor runs deeper than one level.
  static void ClearKids(Tree* node) {
    CKLArray<Tree> pending = static_cast<CKLArray<Tree>&&>(node->kids);
    while (!pending.Empty()) {
      Tree& last = pending.Last();
      CKLArray<Tree> grandKids = static_cast<CKLArray<Tree>&&>(last.kids);
      pending.RemoveLast();
      if (!RoomFor(pending, grandKids.Count())) {
        // No room to hold them flat: they go one level at a time.
        for (Tree& kid : grandKids) ClearKids(&kid);
        continue;
      }
      for (Tree& kid : grandKids) pending.Append(static_cast<Tree&&>(kid));
    }
  }

 private:
  // Room for n more items, doubling: a stack reserved step by step grows in O(n) in all.
  template <class T>
  static bool RoomFor(CKLArray<T>& a, int64_t n) {
    const int64_t need = a.Count() + n;
    return need <= a.Capacity() || a.Reserve(need > 2 * a.Capacity() ? need : 2 * a.Capacity());
  }

  // kEnter: the node is to be read from its value; kPrune: its kids are all read, and those that
  // came to nothing are dropped.
  enum Step : int32_t { kEnter, kPrune };
  struct Pending {
    Tree* node = nullptr;
    CPDFObj value;  // the Kids item the node is read from (kEnter)
    Step step = kEnter;
  };

  explicit CPDFTreeWalk(CPDFParser* store) : store_(store) {}

  bool Push(Tree* node, const CPDFObj& value, Step step) {
    Pending* slot = stack_.AppendSlot();
    if (!slot) return false;
    slot->node = node;
    slot->value.Assign(&value);
    slot->step = step;
    return true;
  }

  void Run() {
    while (!stack_.Empty()) {
      Pending& top = stack_.Last();
      Tree* node = top.node;
      if (top.step == kPrune) {
        stack_.RemoveLast();
        Prune(node);
        continue;
      }
      CPDFObj value = static_cast<CPDFObj&&>(top.value);
      stack_.RemoveLast();
      Enter(node, value);
    }
  }

  void Enter(Tree* node, const CPDFObj& value) {
    CPDFRef ref{0, 0};
    if (value.tag == PDFOBJ_REF) {
      if (loaded_.Contains(value.ref.num) || !loaded_.Add(value.ref.num)) return;
      ref = value.ref;
    }
    CPDFObj resolved;
    CPDFParser::CopyResolved(store_, resolved, &value);
    if (resolved.tag == PDFOBJ_DICT) Read(node, resolved.dict, ref);
  }

  // Reads the node's leaves and makes room for its kids, which are pushed so that the first is
  // read next: the nodes load in document order, as a recursive walk would.
  void Read(Tree* node, const CPDFDict* dict, const CPDFRef& ref) {
    CPDFObj heldLeaves;
    node->LoadLeaves(store_, ref, CPDFParser::GetArray(store_, dict->Find(Tree::kLeafKey), heldLeaves));
    CPDFObj held;
    const CPDFArray* kidValues = CPDFParser::GetArray(store_, dict->Find("Kids"), held);
    if (!kidValues) return;
    int64_t count = 0;
    for (int32_t i = 0; i < kidValues->count; ++i) count += IsNode(kidValues->items[i]);
    // The kids never move once made: the stack points at them.
    if (count == 0 || !node->kids.Resize(count) || !RoomFor(stack_, count + 1)) {
      node->kids.Clear();
      return;
    }
    Push(node, CPDFObj(), kPrune);
    int64_t k = count;
    for (int32_t i = kidValues->count - 1; i >= 0; --i) {
      if (IsNode(kidValues->items[i])) Push(&node->kids[--k], kidValues->items[i], kEnter);
    }
  }

  static bool IsNode(const CPDFObj& item) { return item.tag == PDFOBJ_DICT || item.tag == PDFOBJ_REF; }

  static void Prune(Tree* node) {
    int64_t kept = 0;
    for (int64_t i = 0; i < node->kids.Count(); ++i) {
      Tree& kid = node->kids[i];
      if (kid.entries.Empty() && kid.kids.Empty()) continue;
      if (kept != i) node->kids[kept] = static_cast<Tree&&>(kid);
      ++kept;
    }
    node->kids.Resize(kept);
    node->kids.Trim();
  }

  CPDFParser* store_;
  CPDFObjNumSet loaded_;
  CKLArray<Pending> stack_;
};
