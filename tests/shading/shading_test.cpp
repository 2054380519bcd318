// What every shading shares: the factory, the Background entry, the shadings that cannot paint
// and the band split of the pixel-mapped fills.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "content/color_space.h"
#include "raster/thread_task.h"
#include "shading/shading_axial.h"
#include "tests/shading/shading_test_support.h"

namespace {

using kltest::Coverage;
using kltest::Dest32;
using kltest::Pixel;
using kltest::ShadingStore;

const char* kRamp = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";

TEST(ShadingTest, FactoryMakesTheTypesItKnows) {
  ShadingStore store;
  store.AddStream(1, "/ShadingType 4", "");
  store.Add(2, "<< /ShadingType 2.0 >>");
  for (int type = 1; type <= 7; ++type) {
    SCOPED_TRACE(type);
    const std::string value = "<< /ShadingType " + std::to_string(type) + " >>";
    std::unique_ptr<CPDFShading> s = store.Shading(value);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->shadingType, type);
    // A mesh needs a stream: a dictionary is not even read.
    EXPECT_EQ(s->loaded, type <= 3 ? 1 : 0);
    EXPECT_EQ(s->usable, 0);
  }
  for (const char* value : {"<< /ShadingType 8 >>", "<< /ShadingType 0 >>",
                            "<< /Coords [0 0 1 1] >>", "[1 2]", "9 0 R", "/DeviceRGB"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(store.Shading(value), nullptr);
  }
  ASSERT_NE(store.Shading("1 0 R"), nullptr);
  EXPECT_EQ(store.Shading("2 0 R")->shadingType, CPDFShading::kAxial);
  EXPECT_EQ(CPDFShading::Create(&store.Store(), nullptr), nullptr);
}

TEST(ShadingTest, BackgroundBecomesAColourAndAGray) {
  ShadingStore store;
  store.AddStream(9, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]", "{0 0}");
  struct Case {
    const char* entries;
    uint8_t has;
    uint32_t color;  // 0xAARRGGBB
    uint8_t gray;
  };
  const Case cases[] = {
      {"/ColorSpace /DeviceRGB /Background [1 0 0]", 1, 0xFFFF0000, 76},
      {"/ColorSpace /DeviceRGB /Background [2 -1 0.6]", 1, 0xFFFF0099, 93},  // bytes 255, 0, 153
      {"/ColorSpace /DeviceRGB /Background [1]", 1, 0xFFFF0000,
       76},  // a short array: 0 for the rest
      {"/ColorSpace /DeviceGray /Background [0.6]", 1, 0xFF999999, 153},
      {"/ColorSpace /DeviceCMYK /Background [0 0 1 0]", 1,
       kl_device_color::CMYKToPixel(0, 0, 255, 0), 226},
      // Every component of the space is read, not only for spaces of one, three or four: a
      // shading pattern of DeviceN [/Cyan /Magenta] with Background [1 0] paints cyan outside its
      // axis in pdftoppm and mutool alike, where four zero components would give white.
      {"/ColorSpace [/DeviceN [/Cyan /Magenta] /DeviceCMYK 9 0 R] /Background [1 0]", 1,
       kl_device_color::CMYKToPixel(255, 0, 0, 0), 179},
      {"/ColorSpace /DeviceRGB /Background 5", 0, 0, 0},
      {"/ColorSpace /DeviceRGB", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    std::unique_ptr<CPDFShading> s =
        store.Shading(std::string("<< /ShadingType 2 ") + c.entries + " >>");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->hasBackground, c.has);
    EXPECT_EQ(kltest::Pack(s->background), c.color);
    EXPECT_EQ(s->backgroundGray, c.gray);
  }
}

// Without a usable colour space or function, or without Coords, nothing is painted.
TEST(ShadingTest, UnusableShadingsPaintNothing) {
  ShadingStore store;
  const std::string ramp = kRamp;
  const std::string cases[] = {
      "<< /ShadingType 2 /Coords [0 0 10 0] /Function " + ramp + " >>",
      "<< /ShadingType 2 /ColorSpace /Nonsense /Coords [0 0 10 0] /Function " + ramp + " >>",
      "<< /ShadingType 2 /ColorSpace /Pattern /Coords [0 0 10 0] /Function " + ramp + " >>",
      "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 10 0] >>",
      "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 10 0] /Function 9 0 R >>",
      "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 10 0] /Function [" + ramp +
          " 9 0 R] >>",
      "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 10 0] /Function [] >>",
      "<< /ShadingType 2 /ColorSpace /DeviceGray /Function " + ramp + " >>",
      "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 10] /Function " + ramp + " >>",
      "<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [0 0 1 0 0] /Function " + ramp + " >>",
      "<< /ShadingType 1 /ColorSpace /DeviceGray >>",
  };
  const CKLBmp8 coverage = Coverage(8, 8);
  for (const std::string& value : cases) {
    SCOPED_TRACE(value);
    std::unique_ptr<CPDFShading> s = store.Shading(value);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->usable, 0);
    CKLBmp32 dest = Dest32(8, 8, 0x55);
    EXPECT_EQ(s->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &dest), 0);
    EXPECT_EQ(Pixel(dest, 3, 3), 0x55555555u);
  }
  // The same axial shading with everything it needs paints.
  std::unique_ptr<CPDFShading> good = store.Shading(
      "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 10 0] /Function " + ramp + " >>");
  EXPECT_EQ(good->usable, 1);
  CKLBmp32 dest = Dest32(8, 8);
  EXPECT_EQ(good->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &dest), 1);
}

// Colours of the device spaces, and of Separation and DeviceN spaces through tint transforms,
// made a row at a time give what each colour gives alone, with components below 0, above 1, on
// and either side of the half steps between bytes, and huge.
TEST(ShadingTest, DeviceColourRowsClampAndRoundAsSingleColours) {
  const int64_t one = CKLFixed::kOne, step = one / 255;
  const int64_t samples[] = {INT64_MIN,    -one,    -1,      0,   1,       step / 2 - 1, step / 2,
                             step / 2 + 1, one / 2, one - 1, one, one + 1, 7 * one,      INT64_MAX};
  constexpr int kCount = static_cast<int>(std::size(samples));
  ShadingStore store;
  store.AddStream(1, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
                  "{ 2 copy gt { exch } if 2 copy add 2 div 3 1 roll }");
  store.AddStream(2, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]", "{ dup 0.5 mul 1 index 1 exch sub }");
  store.AddStream(3, "/FunctionType 4 /Domain [0 1 0 1 0 1 0 1 0 1] /Range [0 1 0 1 0 1 0 1]", "{ add }");
  const std::string function = " /Function << /FunctionType 2 /Domain [0 1] /N 1 >> >>";
  std::vector<std::unique_ptr<CPDFShading>> tinted;
  for (const char* space : {"[/DeviceN [/A /B] /DeviceRGB 1 0 R]", "[/Separation /S /DeviceRGB 2 0 R]",
                            "[/DeviceN [/A /B /C /D /E] /DeviceCMYK 3 0 R]", "[/Separation /S /Pattern 2 0 R]"}) {
    tinted.push_back(store.Shading(std::string("<< /ShadingType 1 /ColorSpace ") + space + function));
    ASSERT_TRUE(tinted.back() && tinted.back()->colorSpace) << space;
  }
  for (const CPDFCSBase* space : {static_cast<const CPDFCSBase*>(&g_PDFCSDeviceGray),
                                  static_cast<const CPDFCSBase*>(&g_PDFCSDeviceRGB),
                                  static_cast<const CPDFCSBase*>(&g_PDFCSDeviceCMYK),
                                  static_cast<const CPDFCSBase*>(tinted[0]->colorSpace),
                                  static_cast<const CPDFCSBase*>(tinted[1]->colorSpace),
                                  static_cast<const CPDFCSBase*>(tinted[2]->colorSpace),
                                  static_cast<const CPDFCSBase*>(tinted[3]->colorSpace)}) {
    const int32_t n = space->components;
    constexpr int kColours = kCount * kCount;
    std::vector<CKLFixed> values(static_cast<size_t>(kColours) * n);
    for (int c = 0; c < kColours; ++c)
      for (int i = 0; i < n; ++i) values[c * n + i] = samples[(c / (i + 1) + i * 5) % kCount];
    // Also rows whose values are no whole number of fours.
    for (const int count : {kColours, 7, 1}) {
      std::vector<uint8_t> row(4 * count);
      CPDFShading::ColorsOf(space, values.data(), n, count, row.data());
      for (int c = 0; c < count; ++c) {
        uint8_t bgra[4], gray;
        CPDFShading::ColorOf(space, &values[c * n], bgra, &gray);
        ASSERT_EQ(kltest::Pack(&row[4 * c]), kltest::Pack(bgra))
            << n << " components, colour " << c << " of " << count;
      }
    }
  }
}

TEST(ShadingTest, WorkerCountFollowsTheArea) {
  const int32_t saved = g_KLWorkerCount;
  EXPECT_EQ(ShadingWorkerCount(2000, 2000), 0);  // the shipped setting
  g_KLWorkerCount = 3;
  struct Case {
    uint32_t w, h;
    int32_t workers;
  };
  for (const Case& c :
       {Case{200, 200, 0}, Case{201, 200, 1}, Case{1000, 1000, 2}, Case{1213, 1213, 3},
        Case{100000, 4, 0}, Case{980001, 1, 0}, Case{980, 1000, 1}, Case{196001, 5, 2}}) {
    EXPECT_EQ(ShadingWorkerCount(c.w, c.h), c.workers) << c.w << " x " << c.h;
  }
  g_KLWorkerCount = saved;
}

// The bands split rows only: a fill on four bands equals one on the calling thread.
TEST(ShadingTest, BandsPaintWhatOneThreadPaints) {
  ShadingStore store;
  std::unique_ptr<CPDFShading> s = store.Shading(
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 300 200] /Extend [true true] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0.5 1] /N 1 >> >>");
  const CKLBmp8 coverage = Coverage(300, 250, 200);
  CKLBmp32 single = Dest32(300, 250), banded = Dest32(300, 250);
  const CKLMatrix ctm{kltest::Fx(0.9), kltest::Fx(0.1), kltest::Fx(-0.2), kltest::Fx(1.1), 0, 0};
  const int32_t saved = g_KLWorkerCount;
  s->FillBGRA(ctm, 3, 4, coverage, &single);
  g_KLWorkerCount = 3;
  ASSERT_EQ(ShadingWorkerCount(300, 250), 1);
  s->FillBGRA(ctm, 3, 4, coverage, &banded);
  g_KLWorkerCount = saved;
  for (int32_t y = 0; y < 250; ++y)
    ASSERT_EQ(std::memcmp(single.Row(y), banded.Row(y), 1200), 0) << "row " << y;
}

}  // namespace
