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
