// The colour-space factory and the CIE-based spaces: names and arrays, check values of CalRGB and
// Lab, ICCBased by component count and alternate, and the bound on nested spaces.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "content/cie_color_space.h"
#include "content/color_space.h"
#include "tests/content/object_store_util.h"

namespace {

using kltest::ObjectStore;

CPDFColor Color(std::initializer_list<int32_t> comps) {
  CPDFColor c{};
  int i = 0;
  for (int32_t v : comps) c.comps[i++] = v;
  return c;
}

// R, G, B of a colour.
std::vector<int> RGB(const CPDFCSBase& space, const CPDFColor& c) {
  uint8_t bgra[4] = {};
  space.ToBGRA(&space, &c, bgra);
  EXPECT_EQ(bgra[3], 255);
  return {bgra[2], bgra[1], bgra[0]};
}

int Gray(const CPDFCSBase& space, const CPDFColor& c) {
  uint8_t g = 0;
  space.ToGray(&space, &c, &g);
  return g;
}

std::unique_ptr<CPDFCSBase> Space(const std::string& text) {
  ObjectStore store;
  return store.Space(text);
}

TEST(ColorSpaceFactory, NamesAndArrays) {
  struct Case {
    std::string value;
    int type;  // 0: null
  };
  const std::vector<Case> cases = {
      {"/DeviceGray", CPDFCSBase::kDeviceGray}, {"/G", CPDFCSBase::kDeviceGray},
      {"/DefaultGray", CPDFCSBase::kDeviceGray}, {"/DeviceRGB", CPDFCSBase::kDeviceRGB},
      {"/RGB", CPDFCSBase::kDeviceRGB}, {"/DefaultRGB", CPDFCSBase::kDeviceRGB},
      {"/CMYK", CPDFCSBase::kDeviceCMYK}, {"/DefaultCMYK", CPDFCSBase::kDeviceCMYK},
      {"/Pattern", CPDFCSBase::kPattern},
      {"/CalRGB", 0}, {"/Indexed", 0}, {"/devicergb", 0}, {"/Other", 0},
      {"[/DeviceRGB 5 /junk]", CPDFCSBase::kDeviceRGB},  // the rest of a device array is ignored
      {"[/Pattern]", CPDFCSBase::kPattern},
      {"[/Pattern /DeviceRGB]", CPDFCSBase::kPattern},
      {"[/Pattern /Unknown]", 0}, {"[/Pattern /DeviceRGB /DeviceGray]", 0},
      {"[/CalGray << /Gamma 2.2 >>]", CPDFCSBase::kCalGray}, {"[/CalGray 5]", 0}, {"[/CalGray]", 0},
      {"[/CalRGB << >>]", CPDFCSBase::kCalRGB}, {"[/CalRGB]", 0},
      {"[/Lab << >>]", CPDFCSBase::kLab}, {"[/Lab [1 1 1]]", 0},
      {"[/ICCBased << /N 3 >>]", 0},  // must be a stream
      {"[5 /DeviceRGB]", 0}, {"[]", 0}, {"5", 0}, {"(DeviceRGB)", 0}, {"<< >>", 0}, {"null", 0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CPDFCSBase> space = Space(c.value);
    EXPECT_EQ(space ? space->type : 0, c.type) << c.value;
  }
  std::unique_ptr<CPDFCSBase> pattern = Space("[/Pattern /DeviceRGB]");
  ASSERT_TRUE(pattern);
  EXPECT_TRUE(pattern->IsRGB());
  EXPECT_EQ(pattern->components, 0);

  // Always a new object, never a shared instance.
  std::unique_ptr<CPDFCSBase> rgb = Space("/DeviceRGB");
  EXPECT_NE(rgb.get(), static_cast<CPDFCSBase*>(&g_PDFCSDeviceRGB));
}

TEST(ColorSpaceFactory, ReferencesAreFollowed) {
  ObjectStore store;
  store.Add(1, "[2 0 R 3 0 R]");  // the family name itself by reference
  store.Add(2, "/CalRGB");
  store.Add(3, "<< /Gamma [1 1 1] >>");
  store.Add(4, "/DeviceCMYK");
  std::unique_ptr<CPDFCSBase> calRGB = store.Space("1 0 R");
  ASSERT_TRUE(calRGB);
  EXPECT_EQ(calRGB->type, CPDFCSBase::kCalRGB);
  EXPECT_EQ(store.Space("4 0 R")->type, CPDFCSBase::kDeviceCMYK);
  EXPECT_FALSE(store.Space("9 0 R"));
  CPDFObj ref;
  ref.SetRef(4, 0);
  EXPECT_EQ(CPDFCSBase::Create(&ref, nullptr), nullptr);
}

TEST(CalRGB, CheckValues) {
  std::unique_ptr<CPDFCSBase> space = Space("[/CalRGB << >>]");
  ASSERT_TRUE(space);
  EXPECT_EQ(RGB(*space, Color({0, 0, 0})), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(RGB(*space, Color({255, 255, 255})), (std::vector<int>{255, 249, 255}));
  EXPECT_EQ(RGB(*space, Color({255, 0, 0})), (std::vector<int>{255, 0, 69}));
  EXPECT_EQ(Gray(*space, Color({255, 0, 0})), (306 * 255 + 117 * 69) >> 10);
  CPDFColor cmyk{};
  const CPDFColor red = Color({255, 0, 0});
  space->ToCMYK(space.get(), &red, &cmyk);
  EXPECT_EQ(std::vector<int>(cmyk.comps, cmyk.comps + 4), (std::vector<int>{0, 255, 186, 0}));
  // Image rows are not calibrated.
  const uint8_t row[6] = {255, 0, 0, 1, 2, 3};
  uint32_t out[2];
  space->RowToBGRA(space.get(), out, row, 6);
  EXPECT_EQ(out[0], 0xFFFF0000u);
  EXPECT_EQ(out[1], 0xFF010203u);
  // A white point and a black point move the result; a nonpositive white point is ignored.
  std::unique_ptr<CPDFCSBase> d50 = Space("[/CalRGB << /WhitePoint [0.9505 1 1.089] /BlackPoint [1 1 1] >>]");
  std::unique_ptr<CPDFCSBase> ignored = Space("[/CalRGB << /WhitePoint [-1 1 0] /Gamma [1 1] /Matrix [1 2] >>]");
  ASSERT_TRUE(d50 && ignored);
  EXPECT_NE(RGB(*d50, Color({128, 128, 128})), RGB(*space, Color({128, 128, 128})));
  EXPECT_EQ(RGB(*ignored, Color({128, 64, 32})), RGB(*space, Color({128, 64, 32})));
}

TEST(Lab, CheckValues) {
  for (const char* white : {"[1 1 1]", "[0.9642 1 0.8249]"}) {
    std::unique_ptr<CPDFCSBase> lab = Space(std::string("[/Lab << /WhitePoint ") + white + " >>]");
    ASSERT_TRUE(lab);
    EXPECT_EQ(RGB(*lab, Color({100, 0, 0})), (std::vector<int>{255, 255, 255})) << white;
    EXPECT_EQ(RGB(*lab, Color({0, 0, 0})), (std::vector<int>{0, 0, 0})) << white;
  }
  std::unique_ptr<CPDFCSBase> lab = Space("[/Lab << >>]");
  ASSERT_TRUE(lab);
  EXPECT_TRUE(lab->IsLab());
  EXPECT_EQ(RGB(*lab, Color({50, 0, 0})), (std::vector<int>{109, 109, 109}));
  EXPECT_EQ(Gray(*lab, Color({50, 0, 0})), 109);

  // A row byte triple 255, 128, 128 is L* 100, a* 0, b* 0; half and quarter rows skip pixels.
  const uint8_t row[15] = {255, 128, 128, 0, 128, 128, 255, 128, 128, 0, 0, 0, 0, 0, 0};
  uint32_t full[5] = {}, half[3] = {}, quarter[2] = {};
  uint16_t grays[5] = {};
  lab->RowToBGRA(lab.get(), full, row, 15);
  lab->RowToBGRAHalf(lab.get(), half, row, 15);
  lab->RowToBGRAQuarter(lab.get(), quarter, row, 15);
  lab->RowToGrayAlpha(lab.get(), grays, row, 15);
  EXPECT_EQ(full[0], 0xFFFFFFFFu);
  EXPECT_EQ(full[1], 0xFF000000u);
  EXPECT_EQ(half[0], full[0]);
  EXPECT_EQ(half[1], full[2]);
  EXPECT_EQ(half[2], full[4]);
  EXPECT_EQ(quarter[1], full[4]);
  EXPECT_EQ(grays[0], 0xFFFF);
  EXPECT_EQ(grays[1], 0xFF00);
}

// Rows take L*, a*, b* from bytes by their own tables; every byte triple must convert as the colour
// it stands for.
TEST(Lab, RowsAgreeWithColours) {
  std::unique_ptr<CPDFCSBase> lab = Space("[/Lab << /WhitePoint [0.9505 1 1.089] >>]");
  ASSERT_TRUE(lab);
  std::vector<uint8_t> row;
  for (int l = 0; l < 256; l += 5) {
    for (int a = 0; a < 256; a += 15) {
      for (int b = 0; b < 256; b += 15) row.insert(row.end(), {uint8_t(l), uint8_t(a), uint8_t(b)});
    }
  }
  const int32_t pixels = static_cast<int32_t>(row.size() / 3);
  std::vector<uint32_t> out(pixels);
  lab->RowToBGRA(lab.get(), out.data(), row.data(), static_cast<int32_t>(row.size()));
  for (int32_t i = 0; i < pixels; ++i) {
    const uint8_t* p = &row[i * 3];
    const std::vector<int> rgb = RGB(*lab, Color({p[0] * 100 / 255, p[1] - 128, p[2] - 128}));
    const uint32_t expected = 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
    ASSERT_EQ(out[i], expected) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
  }
}

TEST(Lab, ExtremeValuesSaturate) {
  // A white point whose rows sum to 0 saturates; components far outside their ranges still
  // convert to bytes.
  for (const char* white : {"[0 0 0]", "[1 1 1]", "[30000 -30000 30000]"}) {
    std::unique_ptr<CPDFCSBase> lab = Space(std::string("[/Lab << /WhitePoint ") + white + " >>]");
    ASSERT_TRUE(lab);
    for (int32_t v : {INT_MIN, -1000, 0, 1000, INT_MAX}) {
      RGB(*lab, Color({v, v, ~v}));
      RGB(*lab, Color({50, v, v}));
    }
  }
}

TEST(ICCBased, ConvertsThroughAnAlternateOfItsComponentCount) {
  ObjectStore store;
  store.AddStream(1, "/N 3", "profile");
  store.AddStream(2, "/N 7", "profile");
  store.AddStream(3, "/N 0", "profile");
  store.AddStream(4, "", "profile");
  store.AddStream(5, "/N 2", "profile");
  store.AddStream(7, "/N 3 /Alternate /DeviceGray", "profile");  // wrong count
  store.AddStream(8, "/N 1 /Alternate /DeviceCMYK", "profile");
  store.AddStream(9, "/N 3 /Alternate [/CalRGB << >>]", "profile");
  store.AddStream(10, "/N 2 /Alternate /DeviceRGB", "profile");
  store.Add(11, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>");
  store.AddStream(12, "/N 2 /Alternate [/DeviceN [/A /B] /DeviceGray 11 0 R]", "profile");

  std::unique_ptr<CPDFCSBase> rgb = store.Space("[/ICCBased 1 0 R]");
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->components, 3);
  EXPECT_TRUE(rgb->IsRGB());
  EXPECT_EQ(RGB(*rgb, Color({10, 20, 30})), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(rgb->RowToBGRA, g_PDFCSDeviceRGB.RowToBGRA);

  std::unique_ptr<CPDFCSBase> seven = store.Space("[/ICCBased 2 0 R]");
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->components, 4);
  EXPECT_TRUE(seven->IsDeviceCMYK());

  EXPECT_FALSE(store.Space("[/ICCBased 3 0 R]"));
  EXPECT_FALSE(store.Space("[/ICCBased 4 0 R]"));
  EXPECT_FALSE(store.Space("[/ICCBased 5 0 R]"));   // two components and no alternate
  EXPECT_FALSE(store.Space("[/ICCBased 10 0 R]"));  // nor one with two components

  std::unique_ptr<CPDFCSBase> two = store.Space("[/ICCBased 12 0 R]");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->components, 2);

  // An alternate of another component count gives way to the device space for N, so rows step
  // by N bytes.
  std::unique_ptr<CPDFCSBase> mismatched = store.Space("[/ICCBased 7 0 R]");
  ASSERT_TRUE(mismatched);
  EXPECT_TRUE(mismatched->IsRGB());
  const uint8_t row[6] = {255, 0, 0, 0, 0, 255};
  uint32_t out[3] = {0, 0, 0xDEADBEEF};
  mismatched->RowToBGRA(mismatched.get(), out, row, 6);
  EXPECT_EQ(out[0], 0xFFFF0000u);
  EXPECT_EQ(out[1], 0xFF0000FFu);
  EXPECT_EQ(out[2], 0xDEADBEEFu);
  std::unique_ptr<CPDFCSBase> gray = store.Space("[/ICCBased 8 0 R]");
  ASSERT_TRUE(gray);
  EXPECT_TRUE(gray->IsGray());

  // A calibrated alternate converts as itself.
  std::unique_ptr<CPDFCSBase> cal = store.Space("[/ICCBased 9 0 R]");
  ASSERT_TRUE(cal);
  EXPECT_EQ(RGB(*cal, Color({255, 255, 255})), (std::vector<int>{255, 249, 255}));
}

TEST(ColorSpaceFactory, NestingIsBoundedAndCyclesEnd) {
  // Pattern spaces one inside the other: nine levels are made, ten are not.
  auto nested = [](int levels) {
    std::string value = "/DeviceRGB";
    for (int i = 0; i < levels; ++i) value = "[/Pattern " + value + "]";
    return Space(value);
  };
  EXPECT_TRUE(nested(8));
  EXPECT_FALSE(nested(9));

  ObjectStore store;
  store.Add(1, "[/Indexed 1 0 R 1 <000000>]");
  store.Add(2, "[/Separation /A 2 0 R /Identity]");
  store.AddStream(3, "/N 3 /Alternate [/ICCBased 3 0 R]", "profile");
  EXPECT_FALSE(store.Space("1 0 R"));
  EXPECT_FALSE(store.Space("2 0 R"));
  // The innermost ICCBased gets no alternate from the file and falls back to DeviceRGB, and so
  // does every level above it.
  std::unique_ptr<CPDFCSBase> icc = store.Space("[/ICCBased 3 0 R]");
  ASSERT_TRUE(icc);
  EXPECT_EQ(RGB(*icc, Color({1, 2, 3})), (std::vector<int>{1, 2, 3}));
}

}  // namespace
