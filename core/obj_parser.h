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

// What the repair scan needs of an object's dictionary, read without building it: where it
// ends, whether it has a Type entry and which name that is, and its Length when that is a direct
// unsigned integer.
struct CKLDictSkim {
  int64_t end = 0;             // bytes from the "<<" through its ">>"
  bool hasType = false;
  char typeName[16] = {};      // the Type when it is a name of at most 15 bytes, else empty
  int64_t length = -1;         // a direct unsigned integer Length, else -1
};

// Reads the dictionary that p[0 .. n) begins with ("<<") as CPDFObj::Parse reads it and fills
// `skim`. False, `skim` then meaningless, for anything the skim does not follow (a name with a
// # escape, a Type or Length given twice, a signed or long Length, an indirect object, a
// keyword, a dictionary not closed within n bytes): such a dictionary is to be parsed whole.
bool KLSkimDict(const uint8_t* p, int64_t n, CKLDictSkim* skim);
