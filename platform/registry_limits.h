// Bounds on what the registry reads from its files and registry scripts. The engine's list of
// input bounds (core/limits.h) names them too.
#pragma once

#include <cstdint>

// Largest registry hive file that is read; a larger one is treated as damaged.
inline constexpr int64_t kKLRegMaxFile = int64_t{64} << 20;  // 64 MiB

// Deepest key nesting in the registry, in a hive file and in a registry script (the Windows limit).
inline constexpr int kKLRegMaxDepth = 512;
