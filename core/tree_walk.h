// The walk that loads a name tree or a number tree node by node: a node object loads once per
// tree (a Kids entry leading back to a node already loaded ends there, so loops end and shared
// kids cannot multiply), kids go at most kMaxNameTreeDepth levels deep and kids that leave no
// node are dropped; each node then reads its own leaf array (Names or Nums).
#pragma once

#include "core/limits.h"
#include "core/obj_num_set.h"
#include "core/pdf_parser.h"

// Tree provides: kids (a CKLArray of Tree), entries, kLeafKey, and
// LoadLeaves(store, node's own reference or {0, 0}, leaf array).
template <class Tree>
class CPDFTreeWalk {
 public:
  static void Load(Tree* root, CPDFParser* store, const CPDFObj* value) {
    CPDFObjNumSet loaded;
    LoadAt(root, store, value, &loaded, 0);
  }
  static void LoadDict(Tree* root, CPDFParser* store, const CPDFDict* dict) {
    if (!dict) return;
    CPDFObjNumSet loaded;
    LoadDictAt(root, store, dict, CPDFRef{0, 0}, &loaded, 0);
  }

 private:
  static void LoadAt(Tree* node, CPDFParser* store, const CPDFObj* value, CPDFObjNumSet* loaded, int depth) {
    if (!value) return;
    CPDFRef ref{0, 0};
    if (value->tag == PDFOBJ_REF) {
      if (loaded->Contains(value->ref.num) || !loaded->Add(value->ref.num)) return;
      ref = value->ref;
    }
    CPDFObj resolved;
    CPDFParser::CopyResolved(store, resolved, value);
    if (resolved.tag == PDFOBJ_DICT) LoadDictAt(node, store, resolved.dict, ref, loaded, depth);
  }

  static void LoadDictAt(Tree* node, CPDFParser* store, const CPDFDict* dict, const CPDFRef& ref,
                         CPDFObjNumSet* loaded, int depth) {
    CPDFObj held;
    const CPDFArray* kidValues = CPDFParser::GetArray(store, dict->Find("Kids"), held);
    if (kidValues && depth + 1 < kl_limits::kMaxNameTreeDepth) {
      for (int32_t i = 0; i < kidValues->count; ++i) {
        const CPDFObj& item = kidValues->items[i];
        if (item.tag != PDFOBJ_DICT && item.tag != PDFOBJ_REF) continue;
        Tree* kid = node->kids.AppendSlot();
        if (!kid) break;
        LoadAt(kid, store, &item, loaded, depth + 1);
        if (kid->entries.Empty() && kid->kids.Empty()) node->kids.RemoveLast();
      }
      node->kids.Trim();
    }
    CPDFObj heldLeaves;
    node->LoadLeaves(store, ref, CPDFParser::GetArray(store, dict->Find(Tree::kLeafKey), heldLeaves));
  }
};
