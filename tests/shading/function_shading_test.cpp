// Function-based shadings: each covered pixel mapped through the inverse CTM and the inverse
// Matrix into the Domain and the function evaluated there.
#include <gtest/gtest.h>

#include "content/color_space.h"
#include "content/function.h"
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
  EXPECT_EQ(Pixel(dest, 50, 50), 0xFF7F7F7Fu);
  EXPECT_EQ(Pixel(dest, 100, 100) >> 24, 255u);  // still inside
  EXPECT_EQ(Pixel(dest, 101, 0), 0u);            // outside: transparent, whatever Background says
  EXPECT_EQ(Pixel(dest, 0, 101), 0u);

  // A Matrix that moves the domain right by 10 under an identity CTM.
  std::unique_ptr<CPDFShading> moved = GrayOfX(store, "/Matrix [1 0 0 1 10 0] /Domain [0 1 0 1]");
  const CKLBmp8 row = Coverage(12, 1);
  CKLBmp32 out = Dest32(12, 1);
  ASSERT_EQ(moved->FillBGRA(kltest::Scale(1, 1), 0, 0, row, &out), 1);
  EXPECT_EQ(Pixel(out, 9, 0), 0u);
  EXPECT_EQ(Pixel(out, 10, 0), 0xFF000000u);  // domain point (0, 0): gray 0
  EXPECT_EQ(Pixel(out, 11, 0), 0xFFFFFFFFu);  // (1, 0)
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
  EXPECT_EQ(Pixel(dest, 1, 1), (100u << 24) | 0xFF0033u);  // opaque at coverage 100
  EXPECT_EQ(Pixel(dest, 2, 1), 0x77777777u);  // coverage 0: untouched
  CKLBmpGray gray = kltest::DestGray(4, 2);
  ASSERT_EQ(s->FillGray(kltest::Scale(1, 1), 0, 0, coverage, &gray), 1);
  EXPECT_EQ(gray.Row(0)[0], kltest::GrayOf(0xFFFF0033u));
  EXPECT_EQ(gray.Row(0)[1], 100);
  // Sizes that differ paint nothing.
  CKLBmp32 other = Dest32(4, 3, 0x77);
  EXPECT_EQ(s->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &other), 0);
}

}  // namespace

namespace {

// A run of points gets, colour by colour and value by value, what each point gets alone: the
// colours of the device spaces (made a row at a time) and of the others, and the outputs of one
// function or of one function a component, past the 64 points of one run.
TEST(FunctionShadingTest, RowsGiveWhatEachPointGives) {
  ShadingStore store;
  store.AddStream(1, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]",
                  "{ 2 copy mul 3 1 roll 2 copy sub abs 3 1 roll add 2 div 1 index sqrt }");
  store.AddStream(2, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{ mul }");
  store.AddStream(3, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{ 0.25 cvi idiv }");
  const char* const spaces[] = {"/DeviceGray", "/DeviceRGB", "/DeviceCMYK",
                                "[/Indexed /DeviceRGB 3 <00112233445566778899AABB>]",
                                "[/Lab << /WhitePoint [0.95 1 1.09] /Range [-100 100 -100 100] >>]"};
  constexpr int kPoints = 150;
  CKLFixed in[2 * kPoints];
  for (int p = 0; p < kPoints; ++p) {
    in[2 * p] = kltest::Fx((p % 13) / 12.0 * 1.4 - 0.2);
    in[2 * p + 1] = kltest::Fx((p % 7) / 6.0);
  }
  for (const char* space : spaces) {
    for (const char* function : {"1 0 R", "[1 0 R 2 0 R 3 0 R 2 0 R]"}) {
      std::unique_ptr<CPDFShading> s =
          store.Shading(std::string("<< /ShadingType 1 /ColorSpace ") + space + " /Function " + function + " >>");
      ASSERT_TRUE(s && s->colorSpace) << space;
      const auto& functions = static_cast<CPDFShadingFunc&>(*s).functions;
      const int32_t stride = s->colorSpace->components;
      CKLFixed values[kPoints * 4];
      functions.EvaluateRow(in, 2, values, stride, kPoints);
      uint8_t row[4 * kPoints];
      CPDFShading::ColorsOf(s->colorSpace, values, stride, kPoints, row);
      for (int p = 0; p < kPoints; ++p) {
        CKLFixed alone[CPDFFunction::kMaxOutputs];
        functions.Evaluate(in + 2 * p, 2, alone);
        for (int32_t i = 0; i < stride; ++i) EXPECT_EQ(values[p * stride + i], alone[i]) << space << function << p;
        uint8_t bgra[4], gray;
        CPDFShading::ColorOf(s->colorSpace, alone, bgra, &gray);
        EXPECT_EQ(kltest::Pack(row + 4 * p), kltest::Pack(bgra)) << space << function << p;
      }
    }
  }
}

}  // namespace
