// The border style of an annotation: what a BS dictionary gives, what is written back, and the
// dash values a host sets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "annots/annot_border.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

std::vector<int64_t> DashOf(const CPDFAnnotBorder& b) {
  return b.dash ? std::vector<int64_t>(b.dash, b.dash + b.dashCount) : std::vector<int64_t>{};
}

TEST(AnnotBorderTest, ReadsWidthStyleAndDash) {
  struct Case {
    const char* bs;
    int64_t width;
    int32_t style;
    std::vector<int64_t> dash;
  };
  const Case cases[] = {
      {"<< >>", kOne, 0, {3 * kOne}},
      {"<< /S /D /D [] >>", kOne, 1, {}},
      {"<< /W 2 /S /Q >>", 2 * kOne, 0, {3 * kOne}},
      {"<< /W 3 /S /U /D [4 5 /x] >>", 3 * kOne, 4, {4 * kOne, 5 * kOne, 0}},
      {"<< /S /Dashed /D 7 >>", kOne, 0, {3 * kOne}},  // a long name and a non-array D are ignored
      {"<< /S (D) /D [1 0 R] >>", kOne, 0, {6 * kOne}},  // a string S; a referenced dash value
      {"<< /W /thick /S /I >>", 0, 3, {3 * kOne}},
  };
  kltest::MemStore mem;
  mem.Add(1, "6");
  mem.Open();
  for (const Case& c : cases) {
    CPDFObj bs;
    kltest::ParseValue(bs, c.bs);
    ASSERT_EQ(bs.tag, PDFOBJ_DICT) << c.bs;
    CPDFAnnotBorder border;
    border.Read(&mem.store, bs.dict);
    EXPECT_EQ(border.width, c.width) << c.bs;
    EXPECT_EQ(border.style, c.style) << c.bs;
    EXPECT_EQ(DashOf(border), c.dash) << c.bs;
  }
}

// The text of a dictionary as the object writer writes it.
std::string Written(CPDFDict& d) {
  CKLStreamMem m;
  EXPECT_TRUE(d.Write(&m, nullptr));
  return std::string(reinterpret_cast<const char*>(m.data), static_cast<size_t>(m.size));
}

TEST(AnnotBorderTest, WritesOnlyWhatItDoesNotReadAlready) {
  CPDFObj bs;
  kltest::ParseValue(bs, "<< /W 2.000 /S /S /D [3.0] /X 1 >>");
  CPDFAnnotBorder border;
  border.Read(nullptr, bs.dict);
  // Nothing new: the entries keep their digits.
  ASSERT_TRUE(border.WriteChanges(nullptr, bs.dict));
  EXPECT_EQ(Written(*bs.dict), "<</D[3.0]/S/S/W 2.000/X 1>>");
  border.width = 3 * kOne;
  ASSERT_TRUE(border.WriteChanges(nullptr, bs.dict));
  EXPECT_EQ(Written(*bs.dict), "<</D[3.0]/S/S/W 3/X 1>>");
  const float dash[] = {2, 1};
  ASSERT_TRUE(border.SetDash(dash, 2));
  ASSERT_TRUE(border.WriteChanges(nullptr, bs.dict));
  EXPECT_EQ(Written(*bs.dict), "<</D[2 1]/S/D/W 3/X 1>>");
  // Without a dash the entry goes; an unknown style writes no S.
  ASSERT_TRUE(border.SetDash(nullptr, 0));
  border.style = 9;
  ASSERT_TRUE(border.WriteChanges(nullptr, bs.dict));
  EXPECT_EQ(Written(*bs.dict), "<</S/D/W 3/X 1>>");

  // Into an empty dictionary, what differs from the defaults: read back, the same border.
  CPDFObj bevel;
  kltest::ParseValue(bevel, "<< /W 2 /S /B /D [2 1] >>");
  CPDFAnnotBorder read;
  read.Read(nullptr, bevel.dict);
  CPDFDict again;
  ASSERT_TRUE(read.WriteChanges(nullptr, &again));
  CPDFAnnotBorder back;
  back.Read(nullptr, &again);
  EXPECT_EQ(back.width, 2 * kOne);
  EXPECT_EQ(back.style, 2);
  EXPECT_EQ(DashOf(back), (std::vector<int64_t>{2 * kOne, kOne}));
  CPDFAnnotBorder plain;
  CPDFDict none;
  ASSERT_TRUE(plain.WriteChanges(nullptr, &none));
  EXPECT_EQ(Written(none), "<<>>");
}

TEST(AnnotBorderTest, HostDashValues) {
  CPDFAnnotBorder border;
  const float values[] = {2.5f, 1.0f};
  ASSERT_TRUE(border.SetDash(values, 2));
  EXPECT_EQ(DashOf(border), (std::vector<int64_t>{5 * kOne / 2, kOne}));
  EXPECT_EQ(border.style, CPDFAnnotBorder::kDashed);

  ASSERT_TRUE(border.SetDash(nullptr, 0));
  EXPECT_EQ(border.dash, nullptr);
  EXPECT_EQ(border.dashCount, 0);
  EXPECT_EQ(border.style, CPDFAnnotBorder::kSolid);

  // Refused values change nothing.
  ASSERT_TRUE(border.SetDash(values, 2));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float bad[][2] = {{1.0f, nan}, {inf, 1.0f}, {1.0f, 3e11f}, {-3e11f, 1.0f}};
  for (const auto& b : bad) EXPECT_FALSE(border.SetDash(b, 2));
  EXPECT_FALSE(border.SetDash(values, -1));
  EXPECT_FALSE(border.SetDash(nullptr, 2));
  EXPECT_EQ(DashOf(border), (std::vector<int64_t>{5 * kOne / 2, kOne}));
  EXPECT_EQ(border.style, CPDFAnnotBorder::kDashed);

  CKLFixed w = 7;
  EXPECT_TRUE(CPDFAnnotBorder::FixedFromHost(1.5f, &w));
  EXPECT_EQ(w, 0x6000000);
  EXPECT_TRUE(CPDFAnnotBorder::FixedFromHost(-2.25f, &w));
  EXPECT_EQ(w, -9 * kOne / 4);
  EXPECT_FALSE(CPDFAnnotBorder::FixedFromHost(nan, &w));
  EXPECT_FALSE(CPDFAnnotBorder::FixedFromHost(1.5e11f, &w));
  EXPECT_EQ(w, -9 * kOne / 4);
}

}  // namespace
