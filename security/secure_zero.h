// Wiping key material so that the compiler cannot drop the stores as dead.
#pragma once

#include <cstddef>

inline void KLSecureZero(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *v++ = 0;
}
