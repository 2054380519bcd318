// CPDFNumberTree: a PDF number tree (integer keys) loaded whole into memory, as the document's
// page labels are.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/pdf_obj.h"

class CPDFArray;
class CPDFDict;
class CPDFParser;
template <class Tree>
class CPDFTreeWalk;

struct CPDFNumberTreeEntry {
  int32_t key = 0;
  CPDFObj value;
};

class CPDFNumberTree {
 public:
  CPDFNumberTree() = default;
  ~CPDFNumberTree() { Clear(); }
  CPDFNumberTree(const CPDFNumberTree&) = delete;
  CPDFNumberTree& operator=(const CPDFNumberTree&) = delete;
  CPDFNumberTree(CPDFNumberTree&& other) noexcept;
  CPDFNumberTree& operator=(CPDFNumberTree&& other) noexcept;

  // Empties this node, then loads it and everything below it as CPDFNameTree::Load does, with
  // the same bounds. A key is an integer, a real rounded half up, or 0 for anything else.
  void Load(CPDFParser* store, const CPDFObj* value);
  void LoadDict(CPDFParser* store, const CPDFDict* dict);
  void Clear();

  CKLArray<CPDFNumberTree> kids;
  CKLArray<CPDFNumberTreeEntry> entries;  // the node's Nums pairs in the file's order

 private:
  friend class CPDFTreeWalk<CPDFNumberTree>;
  static constexpr const char* kLeafKey = "Nums";
  void LoadLeaves(CPDFParser* store, const CPDFRef& ref, const CPDFArray* nums);
};
