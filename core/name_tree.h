// CPDFNameTree: a PDF name tree (byte-string keys), loaded whole into memory node by node, the
// document's Dests, EmbeddedFiles and JavaScript trees among them. Values stay as they stand in
// the tree: a reference is resolved by whoever uses it.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/bytes.h"
#include "core/pdf_obj.h"

class CPDFDict;
class CPDFParser;

struct CPDFNameTreeEntry {
  CKLBytes key;  // empty for a key that is no string
  CPDFObj value;
};

class CPDFNameTree {
 public:
  CPDFNameTree() = default;
  ~CPDFNameTree() { Clear(); }
  CPDFNameTree(const CPDFNameTree&) = delete;
  CPDFNameTree& operator=(const CPDFNameTree&) = delete;
  CPDFNameTree(CPDFNameTree&& other) noexcept;
  CPDFNameTree& operator=(CPDFNameTree&& other) noexcept;

  // Loads this (empty) node and everything below it from a dictionary or a reference to one; a
  // null value loads nothing.
  void Load(CPDFParser* store, const CPDFObj* value);
  void LoadDict(CPDFParser* store, const CPDFDict* dict);
  // The value stored under `key` (same bytes, else the same text), owned by the tree; null when
  // absent or for a null key.
  const CPDFObj* Find(const CKLBytes* key) const;
  void Clear();

  CKLArray<CPDFNameTree> kids;
  CKLArray<CPDFNameTreeEntry> entries;  // the node's Names pairs in the file's order
  CPDFParser* store = nullptr;          // not owned
  CPDFRef ref = {0, 0};                 // the node's own reference when it was given by one
};
