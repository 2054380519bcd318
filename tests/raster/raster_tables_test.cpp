#include "raster/raster_tables.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

TEST(RasterTables, OneBlock) {
  ASSERT_NE(KLAlphaUnion, nullptr);
  const auto* base = reinterpret_cast<const unsigned char*>(KLAlphaUnion);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(KLAlphaDivide), base + 65536);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(KLSineTable), base + 196608);
}

TEST(RasterTables, AlphaUnion) {
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(KLAlphaUnion[0][v], v);
    EXPECT_EQ(KLAlphaUnion[v][0], v);
    EXPECT_EQ(KLAlphaUnion[255][v], 255);
    EXPECT_EQ(KLAlphaUnion[v][255], 255);
  }
  // The formula is not symmetric in its rounding: the first index is the one multiplied by b + 1.
  EXPECT_EQ(KLAlphaUnion[10][245], 246);
  EXPECT_EQ(KLAlphaUnion[245][10], 245);
  EXPECT_EQ(KLAlphaUnion[128][128], 192);
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      ASSERT_EQ(KLAlphaUnion[a][b], a + b - ((a * (b + 1)) >> 8)) << a << "," << b;
      ASSERT_GE(KLAlphaUnion[a][b], a > b ? a : b);  // laying a layer never lowers the alpha
    }
  }
}

TEST(RasterTables, AlphaDivide) {
  for (int a = 0; a < 256; ++a) EXPECT_EQ(KLAlphaDivide[a][0], 0xFFFF);
  for (int v = 1; v < 256; ++v) {
    EXPECT_EQ(KLAlphaDivide[v][v], 256);
    EXPECT_EQ(KLAlphaDivide[0][v], 0);
  }
  EXPECT_EQ(KLAlphaDivide[255][1], 65280);  // the largest value
  EXPECT_EQ(KLAlphaDivide[1][3], 85);
  EXPECT_EQ(KLAlphaDivide[128][255], 128);
}

// Source alpha over destination alpha through both tables, as the compositing kernels use them.
int Composite(int s, int as, int d, int ad, int* aOut) {
  *aOut = KLAlphaUnion[as][ad];
  int share = KLAlphaDivide[as][*aOut];
  return (d * 256 + (s - d) * share) >> 8;
}

TEST(RasterTables, CompositingThroughTheTables) {
  int aOut = 0;
  for (int d = 0; d < 256; d += 17) {
    for (int ad = 0; ad < 256; ad += 15) {
      EXPECT_EQ(Composite(200, 255, d, ad, &aOut), 200);  // opaque source replaces
      EXPECT_EQ(aOut, 255);
      if (ad > 0) {
        EXPECT_EQ(Composite(200, 0, d, ad, &aOut), d);  // clear source leaves the backdrop
        EXPECT_EQ(aOut, ad);
      }
    }
  }
  // Over a clear backdrop the source keeps its colour and alpha.
  EXPECT_EQ(Composite(90, 100, 0, 0, &aOut), 90);
  EXPECT_EQ(aOut, 100);
  // Half over opaque: halfway.
  EXPECT_EQ(Composite(200, 128, 100, 255, &aOut), 150);
}

TEST(RasterTables, SineQuarterWave) {
  EXPECT_EQ(KLSineTable[0], 0);
  EXPECT_EQ(KLSineTable[512], 0x4000000);
  EXPECT_EQ(KLSineTable[256], 47453132);  // sin(pi/4) truncated
  EXPECT_EQ(KLSineTable[1], 205887);
  EXPECT_EQ(KLSineTable[511], 67108548);
  EXPECT_EQ(KLSineTable[100], 20267276);
  for (int n = 1; n < kKLSineTableSize; ++n) ASSERT_GT(KLSineTable[n], KLSineTable[n - 1]) << n;
  // Truncation: each entry is within one unit below the exact value.
  for (int n = 1; n < 512; ++n) {
    long double exact = std::sin(static_cast<long double>(n) * 3.14159265358979323846264338327950288L / 1024) *
                        67108864.0L;
    ASSERT_LE(static_cast<long double>(KLSineTable[n]), exact) << n;
    ASSERT_GT(static_cast<long double>(KLSineTable[n]) + 1, exact) << n;
  }
}

}  // namespace
