// CPDFNameTree: a PDF name tree (byte-string keys), loaded whole into memory node by node, the
// document's Dests, EmbeddedFiles and JavaScript trees among them. Values stay as they stand in
// the tree: a reference is resolved by whoever uses it.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/bytes.h"
#include "core/pdf_obj.h"
#include "platform/win_types.h"

class CPDFArray;
class CPDFDict;
class CPDFParser;
template <class Tree>
class CPDFTreeWalk;

struct CPDFNameTreeEntry {
  CKLBytes key;  // empty for a key that is no string, nor a reference to one
  CPDFObj value;
  uint32_t textHash = 0;  // of the key read as text, so that Find decodes only likely matches
};

class CPDFNameTree {
 public:
  CPDFNameTree() = default;
  ~CPDFNameTree() { Clear(); }
  CPDFNameTree(const CPDFNameTree&) = delete;
  CPDFNameTree& operator=(const CPDFNameTree&) = delete;
  CPDFNameTree(CPDFNameTree&& other) noexcept;
  CPDFNameTree& operator=(CPDFNameTree&& other) noexcept;

  // Empties this node, then loads it and everything below it from a dictionary or a reference to
  // one; a null value loads nothing. Each node object loads once (a Kids entry leading back to a
  // node already loaded ends there), however deep the tree.
  void Load(CPDFParser* store, const CPDFObj* value);
  void LoadDict(CPDFParser* store, const CPDFDict* dict);
  // The value stored under `key`, owned by the tree; null when absent or for a null key. The
  // first entry in document order (a node's own entries before its kids', depth first) whose
  // key has the same bytes or reads as the same text wins; Limits are not trusted. The first
  // Find builds an index of the whole tree by text, so callers serialise Find as they do Load.
  const CPDFObj* Find(const CKLBytes* key) const;
  void Clear();

  CKLArray<CPDFNameTree> kids;
  CKLArray<CPDFNameTreeEntry> entries;  // the node's Names pairs in the file's order
  CPDFParser* store = nullptr;          // not owned
  CPDFRef ref = {0, 0};                 // the node's own reference when it was given by one

 private:
  friend class CPDFTreeWalk<CPDFNameTree>;
  static constexpr const char* kLeafKey = "Names";
  struct TextKey;
  // Reads the node's Names pairs (none without the array) and keeps its store and reference.
  void LoadLeaves(CPDFParser* store, const CPDFRef& ref, const CPDFArray* names);
  const CPDFObj* FindAt(const CKLBytes& key, const TextKey& text) const;
  // The index: open addressing by text hash, the first entry of each text in document order;
  // empty when some key could not be read as text or the room could not be had.
  bool BuildIndex() const;
  bool IndexEntries(const CPDFNameTree& node, CKLArray<WCHAR>& a, CKLArray<WCHAR>& b) const;
  const CPDFObj* FindIndexed(const CKLBytes& key, const TextKey& text) const;

  mutable CKLArray<const CPDFNameTreeEntry*> index_;
  mutable bool indexTried_ = false;
};
