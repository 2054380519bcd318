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

TEST(AnnotBorderTest, WritesWhatItReads) {
  CPDFAnnotBorder border;
  CPDFDict out;
  border.Write(&out);
  ASSERT_NE(out.Find("W"), nullptr);
  EXPECT_EQ(out.Find("W")->real, kOne);
  EXPECT_TRUE(out.Find("S")->IsName("S"));
  const CPDFObj* d = out.Find("D");
  ASSERT_TRUE(d && d->tag == PDFOBJ_ARRAY);
  ASSERT_EQ(d->array->count, 1);
  EXPECT_EQ(d->array->At(0)->real, 3 * kOne);

  // Without a dash the entry goes; an unknown style writes no S.
  ASSERT_TRUE(border.SetDash(nullptr, 0));
  border.Write(&out);
  EXPECT_EQ(out.Find("D"), nullptr);
  border.style = 9;
  CPDFDict fresh;
  border.Write(&fresh);
  EXPECT_EQ(fresh.Find("S"), nullptr) << "an unknown style writes no S";

  CPDFObj bs;
  kltest::ParseValue(bs, "<< /W 2 /S /B /D [2 1] >>");
  CPDFAnnotBorder read;
  read.Read(nullptr, bs.dict);
  CPDFDict again;
  read.Write(&again);
  CPDFAnnotBorder back;
  back.Read(nullptr, &again);
  EXPECT_EQ(back.width, 2 * kOne);
  EXPECT_EQ(back.style, 2);
  EXPECT_EQ(DashOf(back), (std::vector<int64_t>{2 * kOne, kOne}));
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
