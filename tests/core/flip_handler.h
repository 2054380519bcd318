// A security handler that flips the low bit of every byte: a cipher that shows whether
// decryption ran.
#pragma once

#include <cstdint>

#include "security/sec_hand.h"

namespace kltest {

class FlipHandler : public CPDFSecHand {
 public:
  int32_t Decrypt(int32_t, int32_t, uint8_t* in, int32_t n, uint8_t* out,
                  int32_t* outLength) override {
    for (int32_t i = 0; i < n; ++i) out[i] = in[i] ^ 1;
    *outLength = n;
    return 1;
  }
  CPDFEncrypt* CreateEncrypt() override { return nullptr; }
};

}  // namespace kltest
