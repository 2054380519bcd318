#include "raster/raster_tables.h"

#include <cmath>
#include <cstddef>
#include <numbers>

const uint8_t (*KLAlphaUnion)[256] = nullptr;
const uint16_t (*KLAlphaDivide)[256] = nullptr;
const CKLFixed* KLSineTable = nullptr;

namespace {

// One static block, so building the tables cannot fail for want of memory.
struct TableBlock {
  uint8_t unionTable[256][256];
  uint16_t divideTable[256][256];
  CKLFixed sine[kKLSineTableSize];
};
static_assert(offsetof(TableBlock, divideTable) == 65536);
static_assert(offsetof(TableBlock, sine) == 196608);

alignas(64) TableBlock g_tableBlock;

void BuildTables(TableBlock& t) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      t.unionTable[a][b] = static_cast<uint8_t>(a + b - ((a * (b + 1)) >> 8));
      t.divideTable[a][b] = b == 0 ? 0xFFFF : static_cast<uint16_t>((a * 256) / b);
    }
  }
  for (int n = kKLSineTableSize - 2; n >= 1; --n) {
    t.sine[n] = CKLFixed(static_cast<int64_t>(std::sin((n * std::numbers::pi) * (1.0 / 1024)) * 67108864.0));
  }
  t.sine[0] = CKLFixed(0);
  t.sine[kKLSineTableSize - 1] = CKLFixed::kOne;
}

}  // namespace

bool InitRasterTables() {
  static const bool built = [] {
    BuildTables(g_tableBlock);
    KLAlphaUnion = g_tableBlock.unionTable;
    KLAlphaDivide = g_tableBlock.divideTable;
    KLSineTable = g_tableBlock.sine;
    return true;
  }();
  return built;
}

// Built while the library loads, before any thread of it exists.
[[maybe_unused]] static const bool g_rasterTablesBuilt = InitRasterTables();
