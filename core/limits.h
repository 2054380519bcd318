// Bounds applied to every size, count, number and depth that comes from a file. Input is
// untrusted: a value beyond one of these is refused (a failure code or fewer bytes), never
// allocated or recursed into.
#pragma once

#include <cstdint>

namespace kl_limits {

// Largest object number a document may use; cross-reference data naming a larger one is unusable.
inline constexpr int64_t kMaxObjectNumber = 8388607;

// Deepest nesting of arrays and dictionaries the object parser follows.
inline constexpr int kMaxParseDepth = 512;

// Deepest recursion of any walk over the object graph or the page tree.
inline constexpr int kMaxTreeDepth = 256;

// Largest single allocation whose size is taken from a file value (a length, a count, a hint).
inline constexpr int64_t kMaxFileAllocation = int64_t{1} << 30;  // 1 GiB

// Largest row of a predictor (bytes); larger parameters install no predictor.
inline constexpr int64_t kMaxPredictorRow = int64_t{1} << 24;  // 16 MiB

// Largest source the repair scan reads.
inline constexpr int64_t kMaxRepairSource = 524288000;

// Largest registry hive file that is read; a larger one is treated as damaged.
inline constexpr int64_t kMaxRegistryFile = int64_t{64} << 20;  // 64 MiB

// Deepest key nesting in the registry, in a hive file and in a registry script (the Windows limit).
inline constexpr int kMaxRegistryDepth = 512;

// JBIG2: most symbols in a dictionary or available to a text region, and most page slots of one
// stream (each page information segment takes one).
inline constexpr int64_t kMaxJBig2Symbols = int64_t{1} << 20;
inline constexpr int32_t kMaxJBig2Pages = 16384;
// Most pixels one JBIG2 stream may allocate, decode or draw (pages, regions, symbols, placed
// instances): twice an A0 page at 600 dpi, and a bound on the memory and time any input can take.
inline constexpr int64_t kMaxJBig2Pixels = int64_t{1} << 30;

}  // namespace kl_limits
