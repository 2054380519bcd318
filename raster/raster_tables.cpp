#include "raster/raster_tables.h"

#include <cstddef>
#include <numbers>

namespace {

// One block, laid out as the pointers below describe.
struct TableBlock {
  uint8_t unionTable[256][256];
  uint16_t divideTable[256][256];
  CKLFixed sine[kKLSineTableSize];
};
static_assert(offsetof(TableBlock, divideTable) == 65536);
static_assert(offsetof(TableBlock, sine) == 196608);

// sin(x) for 0 <= x <= pi/2 by its Taylor series in extended precision (std::sin cannot run at
// compile time). Far more exact than the truncation to 2^-26 needs: every entry equals the one
// the C library's sine gives.
constexpr long double QuarterWaveSine(long double x) {
  long double term = x, sum = x;
  for (int k = 3; k < 40; k += 2) {
    term *= -x * x / (k * (k - 1));
    sum += term;
  }
  return sum;
}

constexpr TableBlock BuildTables() {
  TableBlock t{};
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      t.unionTable[a][b] = static_cast<uint8_t>(a + b - ((a * (b + 1)) >> 8));
      t.divideTable[a][b] = b == 0 ? 0xFFFF : static_cast<uint16_t>((a * 256) / b);
    }
  }
  constexpr long double kStep = std::numbers::pi_v<long double> / 1024;
  for (int n = 1; n < kKLSineTableSize - 1; ++n) {
    t.sine[n] = CKLFixed(static_cast<int64_t>(QuarterWaveSine(n * kStep) * 67108864.0L));
  }
  t.sine[0] = CKLFixed(0);
  t.sine[kKLSineTableSize - 1] = CKLFixed::kOne;
  return t;
}

// Computed by the compiler: loading the library builds nothing, and the pages are read in only
// when something draws.
alignas(64) constexpr TableBlock kTables = BuildTables();

}  // namespace

const uint8_t (*KLAlphaUnion)[256] = kTables.unionTable;
const uint16_t (*KLAlphaDivide)[256] = kTables.divideTable;
const CKLFixed* KLSineTable = kTables.sine;
