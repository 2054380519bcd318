// CPDFNumberTree: a PDF number tree (integer keys) loaded whole into memory, as the document's
// page labels are.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/pdf_obj.h"

class CPDFDict;
class CPDFParser;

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

  void Load(CPDFParser* store, const CPDFObj* value);
  void LoadDict(CPDFParser* store, const CPDFDict* dict);
  void Clear();

  CKLArray<CPDFNumberTree> kids;
  CKLArray<CPDFNumberTreeEntry> entries;  // the node's Nums pairs in the file's order
};
