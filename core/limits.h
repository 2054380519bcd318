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

// Largest pixel block of one bitmap (stride x height); a larger or overflowing size leaves the
// bitmap without pixels.
inline constexpr int64_t kMaxBitmapBytes = int64_t{1} << 30;  // 1 GiB

// Largest row of a predictor (bytes); larger parameters install no predictor.
inline constexpr int64_t kMaxPredictorRow = int64_t{1} << 24;  // 16 MiB

// Largest source the repair scan reads.
inline constexpr int64_t kMaxRepairSource = 524288000;

// Largest registry hive file that is read; a larger one is treated as damaged.
inline constexpr int64_t kMaxRegistryFile = int64_t{64} << 20;  // 64 MiB

// Deepest key nesting in the registry, in a hive file and in a registry script (the Windows limit).
inline constexpr int kMaxRegistryDepth = 512;

// Deepest nesting of functions inside functions (stitching functions and their sub-functions),
// and the most functions one function value may make in all, so that shared sub-functions
// cannot multiply.
inline constexpr int kMaxFunctionNesting = 16;
inline constexpr int kMaxFunctionCount = 1024;

// Most samples (outputs times the product of the sizes) of one sampled function's table.
inline constexpr int64_t kMaxFunctionSamples = int64_t{1} << 23;

// Deepest nesting of colour spaces inside colour spaces (Indexed bases, alternates of ICCBased,
// Separation and DeviceN spaces, underlying spaces of Pattern spaces).
inline constexpr int kMaxColorSpaceNesting = 8;

// Deepest nesting of conditional blocks in a calculator function program.
inline constexpr int kMaxCalculatorNesting = 64;

// Deepest nesting of drawing runs inside one another (form XObjects, transparency groups, soft
// masks, pattern cells, Type3 glyphs), counted along the whole chain of render targets; deeper
// content draws nothing, so a form that draws itself ends.
inline constexpr int kMaxDrawNesting = 32;

// Most decoded bytes of one mesh shading's stream (free-form, lattice, Coons and tensor meshes);
// longer data is cut there.
inline constexpr int64_t kMaxMeshData = 0x800000;  // 8 MiB

// Most triangles one triangle mesh keeps and most patches one patch mesh keeps; elements beyond
// them are not read.
inline constexpr int64_t kMaxMeshTriangles = int64_t{1} << 20;
inline constexpr int64_t kMaxMeshPatches = int64_t{1} << 18;

// Work of one mesh fill, in units (a pixel painted is one) per pixel of the destination, plus a
// fixed allowance: a mesh whose polygons overlap the area many times over stops painting there.
inline constexpr int64_t kMaxMeshFillWorkPerPixel = 64;
inline constexpr int64_t kMaxMeshFillWorkBase = int64_t{1} << 20;

// Most tiles one tiling-pattern fill places; a fill that needs more paints nothing.
inline constexpr int64_t kMaxTilesPerFill = 1000000;

}  // namespace kl_limits
