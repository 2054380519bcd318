// The process-wide lookup table of the extended CMYK colour space (17 x 17 x 17 x 17 entries),
// shared with a reference count by the resource environments that use it. Nothing loads it yet,
// so its count stays 0 and the calls below do nothing.
#pragma once

#include <cstdint>

struct CKLCmykTable {
  int32_t refCount = 0;
  uint8_t* data = nullptr;
  int64_t size = 0;
};

extern CKLCmykTable g_KLCmykTable;

// One more reference when the table is present (its count is not 0).
void KLCmykTableAddRef();
// One reference less when the table is present; the last one frees it and sets its size to 0.
void KLCmykTableRelease();
