// Memory helpers. All blocks of the engine come from the C runtime heap, so a block may be freed
// by whichever part owns it; none of these throws.
#pragma once

#include <cstddef>
#include <cstdint>

void* KLAlloc(size_t size);
void* KLRealloc(void* block, size_t size);
void* KLCalloc(size_t count, size_t size);
void KLFree(void* block);

// Copies n bytes front to back, so an overlapping destination above the source repeats the
// pattern (as a byte-by-byte copy would). Nothing for null pointers or n <= 0.
void KLMemCpy(void* dst, const void* src, int64_t n);
// Nothing for a null pointer or n <= 0.
void KLMemSet(void* dst, uint8_t value, int64_t n);

void KLMemCpy32(uint32_t* dst, const uint32_t* src, int64_t count);
void KLMemSet32(uint32_t* dst, uint32_t value, int64_t count);
void KLMemInvert32(uint32_t* words, int64_t count);
