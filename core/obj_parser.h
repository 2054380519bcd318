// The object parser's decryption context: strings read inside an indirect object are decrypted
// with its number and generation as they are parsed (CPDFObj::Parse).
#pragma once

#include <cstdint>

class CPDFSecHand;

struct CPDFDecryptCtx {
  int32_t objNum;
  int32_t gen;
  CPDFSecHand* handler;  // not owned
};

struct CPDFObjNumSet;

// What one parse noticed beyond its value: the largest object number a reference in it names
// (-1 for none), every such number within the limit added to `refs` when given, and whether a
// bound on input (the items of a container, the bytes of a string or a name, the nesting depth)
// or a failed allocation left part of the value out.
struct CPDFParseNotes {
  int64_t largestRef = -1;
  CPDFObjNumSet* refs = nullptr;
  bool cut = false;
};
