// Counting the 1 bits of packed one-bit samples, with the processor's population count
// instruction where it has one: without it the compiler calls a software routine for each word.
#pragma once

#include <cstdint>

// The 1 bits among samples [begin, end) of a row packed most significant bit first.
uint32_t KLCountBits(const uint8_t* row, int64_t begin, int64_t end);
