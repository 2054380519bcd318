#include "raster/raster_tables.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

const uint8_t (*KLAlphaUnion)[256] = nullptr;
const uint16_t (*KLAlphaDivide)[256] = nullptr;
const CKLFixed* KLSineTable = nullptr;

namespace {

constexpr size_t kUnionBytes = 256 * 256;
constexpr size_t kDivideBytes = 256 * 256 * sizeof(uint16_t);
constexpr size_t kSineBytes = kKLSineTableSize * sizeof(CKLFixed);

// Owns the block from load to unload.
struct TableBlock {
  void* memory;

  TableBlock() : memory(malloc(kUnionBytes + kDivideBytes + kSineBytes)) {
    if (memory == nullptr) return;
    auto* base = static_cast<unsigned char*>(memory);
    auto* unionTable = reinterpret_cast<uint8_t(*)[256]>(base);
    auto* divideTable = reinterpret_cast<uint16_t(*)[256]>(base + kUnionBytes);
    auto* sine = reinterpret_cast<CKLFixed*>(base + kUnionBytes + kDivideBytes);
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) {
        unionTable[a][b] = static_cast<uint8_t>(a + b - ((a * (b + 1)) >> 8));
        divideTable[a][b] = b == 0 ? 0xFFFF : static_cast<uint16_t>((a * 256) / b);
      }
    }
    for (int n = 1; n < kKLSineTableSize - 1; ++n) {
      sine[n] = CKLFixed(static_cast<int64_t>(std::sin((n * std::numbers::pi) * (1.0 / 1024)) * 67108864.0));
    }
    sine[0] = CKLFixed(0);
    sine[kKLSineTableSize - 1] = CKLFixed::kOne;
    KLAlphaUnion = unionTable;
    KLAlphaDivide = divideTable;
    KLSineTable = sine;
  }

  ~TableBlock() {
    KLAlphaUnion = nullptr;
    KLAlphaDivide = nullptr;
    KLSineTable = nullptr;
    free(memory);
  }

  TableBlock(const TableBlock&) = delete;
  TableBlock& operator=(const TableBlock&) = delete;
};

}  // namespace

bool InitRasterTables() {
  static TableBlock block;
  return block.memory != nullptr;
}

// Built while the library loads, before any thread of it exists.
[[maybe_unused]] static const bool g_rasterTablesBuilt = InitRasterTables();
