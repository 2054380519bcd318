// Function-based shadings: each covered pixel mapped through the inverse CTM and the inverse
// Matrix into the Domain and the function evaluated there.
#include <gtest/gtest.h>

#include "shading/shading_func.h"
#include "tests/shading/shading_test_support.h"

namespace {

using kltest::Coverage;
using kltest::Dest32;
using kltest::Pixel;
using kltest::ShadingStore;

// Object 1 of the store is the function: gray = x of the domain point.
std::unique_ptr<CPDFShading> GrayOfX(ShadingStore& store, const std::string& entries) {
  return store.Shading("<< /ShadingType 1 /ColorSpace /DeviceGray /Function 1 0 R " + entries +
                       " >>");
}

TEST(FunctionShadingTest, PixelsMapIntoTheDomain) {
  ShadingStore store;
  store.AddStream(1, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{pop}");
  std::unique_ptr<CPDFShading> s = GrayOfX(store, "/Background [1]");
  ASSERT_EQ(s->usable, 1);
  // Domain [0 1 0 1] spread over 100 device pixels.
  const CKLBmp8 coverage = Coverage(102, 102);
  CKLBmp32 dest = Dest32(102, 102);
  ASSERT_EQ(s->FillBGRA(kltest::Scale(100, 100), 0, 0, coverage, &dest), 1);
  // The truncated inverse scale puts pixel 50 a few raw units below 0.5.
  EXPECT_EQ(Pixel(dest, 50, 50), 0xFE7F7F7Fu);
  EXPECT_EQ(Pixel(dest, 100, 100) >> 24, 254u);  // still inside
  EXPECT_EQ(Pixel(dest, 101, 0), 0u);            // outside: transparent, whatever Background says
  EXPECT_EQ(Pixel(dest, 0, 101), 0u);

  // A Matrix that moves the domain right by 10 under an identity CTM.
  std::unique_ptr<CPDFShading> moved = GrayOfX(store, "/Matrix [1 0 0 1 10 0] /Domain [0 1 0 1]");
  const CKLBmp8 row = Coverage(12, 1);
  CKLBmp32 out = Dest32(12, 1);
  ASSERT_EQ(moved->FillBGRA(kltest::Scale(1, 1), 0, 0, row, &out), 1);
  EXPECT_EQ(Pixel(out, 9, 0), 0u);
  EXPECT_EQ(Pixel(out, 10, 0), 0xFE000000u);  // domain point (0, 0): gray 0
  EXPECT_EQ(Pixel(out, 11, 0), 0xFEFFFFFFu);  // (1, 0)
}

TEST(FunctionShadingTest, FunctionsPerComponentAndCoverage) {
  ShadingStore store;
  std::unique_ptr<CPDFShading> s = store.Shading(
      "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 10 0 10] /Function ["
      "<< /FunctionType 2 /Domain [0 10] /C0 [1] /C1 [1] /N 1 >> << /FunctionType 2 /Domain [0 10] "
      "/C0 [0] /C1 [0] /N 1 >>"
      " << /FunctionType 2 /Domain [0 10] /C0 [0.2] /C1 [0.2] /N 1 >>] >>");
  ASSERT_EQ(s->usable, 1);
  CKLBmp8 coverage = Coverage(4, 2, 100);
  coverage.Row(1)[2] = 0;
  CKLBmp32 dest = Dest32(4, 2, 0x77);
  ASSERT_EQ(s->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &dest), 1);
  EXPECT_EQ(Pixel(dest, 1, 1), (((255u * 100) >> 8) << 24) | 0xFF0033u);
  EXPECT_EQ(Pixel(dest, 2, 1), 0x77777777u);  // coverage 0: untouched
  CKLBmpGray gray = kltest::DestGray(4, 2);
  ASSERT_EQ(s->FillGray(kltest::Scale(1, 1), 0, 0, coverage, &gray), 1);
  EXPECT_EQ(gray.Row(0)[0], kltest::GrayOf(0xFFFF0033u));
  EXPECT_EQ(gray.Row(0)[1], (255 * 100) >> 8);
  // Sizes that differ paint nothing.
  CKLBmp32 other = Dest32(4, 3, 0x77);
  EXPECT_EQ(s->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &other), 0);
}

}  // namespace
