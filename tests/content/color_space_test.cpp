// Device colour spaces: single colours and image rows through the conversion procedures, the
// CMYK corner blend, initial colours, family answers and the Pattern space's forwarding.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "content/color_space.h"

namespace {

CPDFColor ColorOf(std::initializer_list<int32_t> comps) {
  CPDFColor c{};
  int i = 0;
  for (int32_t v : comps) c.comps[i++] = v;
  return c;
}

struct Bgr {
  int b, g, r;
};

Bgr ToBGR(const CPDFCSBase* space, const CPDFColor& c) {
  uint8_t bgra[4] = {1, 2, 3, 4};
  space->ToBGRA(space, &c, bgra);
  EXPECT_EQ(bgra[3], 255);
  return {bgra[0], bgra[1], bgra[2]};
}

int Gray(const CPDFCSBase* space, const CPDFColor& c) {
  uint8_t g = 0;
  space->ToGray(space, &c, &g);
  return g;
}

TEST(DeviceColorTest, SingleColoursConvertByTheDeviceFormulas) {
  struct Case {
    const CPDFCSBase* space;
    CPDFColor color;
    Bgr bgr;  // not checked when b is -1
    int gray;
  };
  const Case cases[] = {
      {&g_PDFCSDeviceGray, ColorOf({128}), {128, 128, 128}, 128},
      {&g_PDFCSDeviceRGB, ColorOf({255, 0, 0}), {0, 0, 255}, 76},       // (306 * 255) >> 10
      {&g_PDFCSDeviceRGB, ColorOf({10, 200, 30}), {30, 200, 10}, 123},  // (3060 + 120200 + 3510) >> 10
      // Paper white is 254, not 255: the corner weights add up to at most 254.
      {&g_PDFCSDeviceCMYK, ColorOf({0, 0, 0, 0}), {254, 254, 254}, 255},
      {&g_PDFCSDeviceCMYK, ColorOf({0, 0, 0, 255}), {31, 31, 34}, 0},
      {&g_PDFCSDeviceCMYK, ColorOf({255, 0, 0, 0}), {237, 171, 0}, 179},
      // Weighted CMY plus K reaching 255 is black.
      {&g_PDFCSDeviceCMYK, ColorOf({100, 100, 100, 200}), {-1, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    if (c.bgr.b >= 0) {
      const Bgr got = ToBGR(c.space, c.color);
      EXPECT_EQ(got.b, c.bgr.b);
      EXPECT_EQ(got.g, c.bgr.g);
      EXPECT_EQ(got.r, c.bgr.r);
    }
    EXPECT_EQ(Gray(c.space, c.color), c.gray);
  }
}

TEST(DeviceColorTest, CMYKCornerBlendAgreesWithTheCornerTableOnEveryCorner) {
  // At a corner of the cube exactly one weight is nonzero, so each channel is that corner's
  // multiplier times its weight (>> 10), or the weight itself, or an eighth of it.
  struct Corner {
    int c, m, y, k;
    int r, g, b;
  };
  const Corner corners[] = {
      {255, 255, 0, 0, (185 * 252) >> 10, (197 * 252) >> 10, (586 * 252) >> 10},
      {0, 255, 255, 0, (952 * 253) >> 10, (112 * 253) >> 10, (145 * 253) >> 10},
      {255, 255, 255, 0, (217 * 252) >> 10, (217 * 252) >> 10, (229 * 252) >> 10},
      {255, 255, 255, 255, 0, 0, 0},
      {0, 0, 255, 0, 254, (972 * 254) >> 10, 0},
  };
  for (const Corner& k : corners) {
    const Bgr got = ToBGR(&g_PDFCSDeviceCMYK, ColorOf({k.c, k.m, k.y, k.k}));
    EXPECT_EQ(got.r, k.r) << k.c << ' ' << k.m << ' ' << k.y << ' ' << k.k;
    EXPECT_EQ(got.g, k.g);
    EXPECT_EQ(got.b, k.b);
  }
}

TEST(DeviceColorTest, ToCMYKOfEachDeviceSpace) {
  CPDFColor out{};
  const CPDFColor red = ColorOf({255, 0, 0});
  g_PDFCSDeviceRGB.ToCMYK(&g_PDFCSDeviceRGB, &red, &out);
  EXPECT_EQ(out.comps[0], 0);
  EXPECT_EQ(out.comps[1], 255);
  EXPECT_EQ(out.comps[2], 255);
  EXPECT_EQ(out.comps[3], 0);
  const CPDFColor black = ColorOf({0, 0, 0});
  g_PDFCSDeviceRGB.ToCMYK(&g_PDFCSDeviceRGB, &black, &out);
  EXPECT_EQ(out.comps[3], 255);
  EXPECT_EQ(out.comps[0] | out.comps[1] | out.comps[2], 0);
  const CPDFColor gray = ColorOf({55});
  g_PDFCSDeviceGray.ToCMYK(&g_PDFCSDeviceGray, &gray, &out);
  EXPECT_EQ(out.comps[3], 200);
  const CPDFColor ink = ColorOf({1, 2, 3, 4, 5});
  g_PDFCSDeviceCMYK.ToCMYK(&g_PDFCSDeviceCMYK, &ink, &out);
  EXPECT_EQ(out.comps[4], 5);  // all sixteen copied
}

// Rows of every pixel different, and rows of runs (no ink first, a colour repeated, another
// between its repeats), through the full, half and quarter row procedures.
TEST(DeviceColorTest, RowsGiveOnePixelPerTakenSourcePixelAndAgreeWithSingleColours) {
  struct Space {
    const CPDFCSBase* space;
    int bytes;
  };
  const Space spaces[] = {{&g_PDFCSDeviceGray, 1}, {&g_PDFCSDeviceRGB, 3}, {&g_PDFCSDeviceCMYK, 4}};
  const std::vector<int> distinct = {1, 2, 3, 4, 5};
  const std::vector<int> runs = {0, 0, 1, 1, 1, 2, 1, 0, 0, 3, 3};  // 0: every byte 0
  for (const Space& s : spaces) {
    for (const std::vector<int>& colours : {distinct, runs}) {
      const int pixels = static_cast<int>(colours.size());
      std::vector<uint8_t> row(pixels * s.bytes);
      for (size_t i = 0; i < row.size(); ++i) {
        const int colour = colours[i / s.bytes];
        row[i] = colour ? static_cast<uint8_t>(37 * (colour * s.bytes + i % s.bytes) + 11) : 0;
      }
      // A guard pixel after the expected output shows that nothing more is written.
      const int halves = (pixels + 1) / 2, quarters = (pixels + 3) / 4;
      std::vector<uint32_t> full(pixels + 1, 0xDEADBEEF), half(halves + 1, 0xDEADBEEF),
          quarter(quarters + 1, 0xDEADBEEF);
      std::vector<uint16_t> grayAlpha(pixels + 1, 0xBEEF);
      const int32_t length = static_cast<int32_t>(row.size());
      s.space->RowToBGRA(s.space, full.data(), row.data(), length);
      s.space->RowToBGRAHalf(s.space, half.data(), row.data(), length);
      s.space->RowToBGRAQuarter(s.space, quarter.data(), row.data(), length);
      s.space->RowToGrayAlpha(s.space, grayAlpha.data(), row.data(), length);
      EXPECT_EQ(full[pixels], 0xDEADBEEF);
      EXPECT_EQ(half[halves], 0xDEADBEEF);
      EXPECT_EQ(quarter[quarters], 0xDEADBEEF);
      EXPECT_EQ(grayAlpha[pixels], 0xBEEF);
      for (int p = 0; p < pixels; ++p) {
        CPDFColor c{};
        for (int k = 0; k < s.bytes; ++k) c.comps[k] = row[p * s.bytes + k];
        const Bgr bgr = ToBGR(s.space, c);
        const uint32_t expect = 0xFF000000u | bgr.r << 16 | bgr.g << 8 | bgr.b;
        EXPECT_EQ(full[p], expect) << "space " << int(s.space->type) << " pixel " << p;
        if (p % 2 == 0) {
          EXPECT_EQ(half[p / 2], expect) << "space " << int(s.space->type) << " pixel " << p;
        }
        if (p % 4 == 0) {
          EXPECT_EQ(quarter[p / 4], expect) << "space " << int(s.space->type) << " pixel " << p;
        }
        EXPECT_EQ(grayAlpha[p], 0xFF00 | Gray(s.space, c));
      }
    }
  }
}

// A long CMYK row (taken eight pixels at a time where the processor allows, the rest one by one)
// gives each pixel what its single colour gives: runs of no ink and of one colour across blocks
// of eight, every ink level 0 to 255 in each channel, the corners of the ink cube, and a spread
// of mixes, in a row whose length is no multiple of eight.
TEST(DeviceColorTest, LongCMYKRowsAgreeWithSingleColours) {
  std::vector<uint8_t> row(4 * 9, 0);
  for (int p = 0; p < 6; ++p) row.insert(row.end(), {10, 200, 30, 40});
  for (int p = 0; p < 17; ++p) row.insert(row.end(), {90, 20, 130, 0});
  for (int v = 0; v < 256; ++v) {
    for (int channel = 0; channel < 4; ++channel) {
      for (int k = 0; k < 4; ++k) row.push_back(static_cast<uint8_t>(k == channel ? v : (v * 7 + k * 50) & 255));
    }
  }
  for (int corner = 0; corner < 16; ++corner) {
    for (int k = 0; k < 4; ++k) row.push_back((corner >> k) & 1 ? 255 : 0);
  }
  uint32_t seed = 12345;
  for (int p = 0; p < 1001; ++p) {
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1103515245u + 12345u;
      row.push_back(static_cast<uint8_t>(seed >> 24));
    }
  }
  const int pixels = static_cast<int>(row.size() / 4);
  std::vector<uint32_t> out(pixels + 1, 0xDEADBEEF);
  g_PDFCSDeviceCMYK.RowToBGRA(&g_PDFCSDeviceCMYK, out.data(), row.data(), static_cast<int32_t>(row.size()));
  EXPECT_EQ(out[pixels], 0xDEADBEEF);
  int differing = 0;
  for (int p = 0; p < pixels; ++p) {
    const Bgr bgr = ToBGR(&g_PDFCSDeviceCMYK, ColorOf({row[4 * p], row[4 * p + 1], row[4 * p + 2], row[4 * p + 3]}));
    differing += out[p] != (0xFF000000u | bgr.r << 16 | bgr.g << 8 | bgr.b);
  }
  EXPECT_EQ(differing, 0);
}

TEST(DeviceColorTest, InitialColoursAndFamilies) {
  CPDFColor c = ColorOf({9, 9, 9, 9});
  g_PDFCSDeviceCMYK.GetInitialColor(&c);
  EXPECT_EQ(c.comps[0] + c.comps[1] + c.comps[2], 0);
  EXPECT_EQ(c.comps[3], 255);
  c = ColorOf({9, 9, 9, 9});
  g_PDFCSDeviceRGB.GetInitialColor(&c);
  EXPECT_EQ(c.comps[0] + c.comps[1] + c.comps[2] + c.comps[3], 0);

  EXPECT_TRUE(g_PDFCSDeviceGray.IsGray());
  EXPECT_FALSE(g_PDFCSDeviceGray.IsRGB());
  EXPECT_TRUE(g_PDFCSDeviceRGB.IsRGB());
  EXPECT_TRUE(g_PDFCSDeviceCMYK.IsCMYK());
  EXPECT_TRUE(g_PDFCSDeviceCMYK.IsDeviceCMYK());
  EXPECT_FALSE(g_PDFCSDeviceRGB.IsLab());
  EXPECT_EQ(g_PDFCSCMYK, &g_PDFCSDeviceCMYK);
  EXPECT_EQ(g_PDFCSDeviceCMYK.components, 4);
  EXPECT_EQ(g_PDFCSPattern.components, 0);
}

TEST(PatternColorSpaceTest, ForwardsToItsUnderlyingSpaceAndGivesNothingWithoutOne) {
  CPDFCSPattern withRGB(new CPDFCSDeviceRGB);  // owned, deleted with the pattern space
  const CPDFColor red = ColorOf({255, 0, 0});
  const Bgr got = ToBGR(&withRGB, red);
  EXPECT_EQ(got.r, 255);
  EXPECT_TRUE(withRGB.IsRGB());
  EXPECT_EQ(withRGB.type, CPDFCSBase::kPattern);

  uint8_t bgra[4] = {1, 1, 1, 1};
  g_PDFCSPattern.ToBGRA(&g_PDFCSPattern, &red, bgra);
  EXPECT_EQ(bgra[0] | bgra[1] | bgra[2] | bgra[3], 0);
  CPDFColor cmyk{};
  g_PDFCSPattern.ToCMYK(&g_PDFCSPattern, &red, &cmyk);
  EXPECT_EQ(cmyk.comps[3], 255);
  uint32_t untouched = 7;
  const uint8_t row[3] = {1, 2, 3};
  g_PDFCSPattern.RowToBGRA(&g_PDFCSPattern, &untouched, row, 3);
  EXPECT_EQ(untouched, 7u);
  EXPECT_FALSE(g_PDFCSPattern.IsRGB());
}

}  // namespace
