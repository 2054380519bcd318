// CPDFActionTarget: a parsed target dictionary, the path from a document to an embedded one that
// a GoToE action follows (Hide actions read their T into the same record).
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/pdf_obj.h"

class CPDFParser;

class CPDFActionTarget {
 public:
  CPDFActionTarget() = default;
  ~CPDFActionTarget() { Clear(); }
  CPDFActionTarget(const CPDFActionTarget&) = delete;
  CPDFActionTarget& operator=(const CPDFActionTarget&) = delete;

  // A value that does not resolve to a dictionary changes nothing.
  void Load(CPDFParser* store, const CPDFObj* value);
  // Frees the strings and the nested targets.
  void Clear();

  int32_t relation = 0;  // 1 when R is /P (the parent), else 0 (a child)
  CKLBytes embeddedName;
  int32_t pageIndex = -1;
  CKLBytes pageDestName;
  int32_t annotIndex = 0;
  CKLBytes annotName;
  CPDFActionTarget* next = nullptr;  // owned, from T
};
