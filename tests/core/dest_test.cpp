// Destinations: arrays read into a page and a view (numbers unvalidated, a left or top that is
// null or missing giving none, an unknown fit name reading nothing), names and strings kept as the name of a named destination.
#include <gtest/gtest.h>

#include <string>

#include "core/dest.h"
#include "core/pdf_parser.h"
#include "tests/core/mem_store_util.h"

namespace {

constexpr int64_t kMin = CKLRect::kEmptyMin;
constexpr int64_t kMax = CKLRect::kEmptyMax;

// A number as the parser reads it.
int64_t Fx(const char* text) {
  CPDFObj value;
  kltest::ParseValue(value, text);
  CKLFixed out;
  return CPDFParser::GetNumber(nullptr, out, &value);
}

TEST(DestTest, ArraysNamesAndOtherValues) {
  kltest::MemStore mem;
  mem.Add(3, "<< /Type /Page >>");
  mem.Add(4, "100");
  mem.Add(7, "[3 0 R /Fit]");
  mem.Add(9, "/FitV");
  CPDFParser& store = mem.Open();
  struct Case {
    const char* value;
    int32_t pageIndex;
    CPDFRef ref;
    int32_t fitMode;
    CKLRect position;
    int64_t zoom;
    const char* name;
  } cases[] = {
      {"[3 0 R /FitH 700]", -1, {3, 0}, CPDFDest::kFitH, {kMin, Fx("700"), kMax, kMax}, 0, ""},
      {"[0 /Fit]", 0, {0, 0}, CPDFDest::kFit, {kMin, kMin, kMax, kMax}, 0, ""},
      // A left or top left null, missing or no number keeps the view's own: none is given.
      {"[3 0 R /XYZ]", -1, {3, 0}, CPDFDest::kXYZ, {kMin, kMin, kMax, kMax}, 0, ""},
      {"[3 0 R /XYZ 0 null 0]", -1, {3, 0}, CPDFDest::kXYZ, {0, kMin, kMax, kMax}, 0, ""},
      {"[3 0 R /FitH null]", -1, {3, 0}, CPDFDest::kFitH, {kMin, kMin, kMax, kMax}, 0, ""},
      {"[3 0 R /XYZ 10 20.5 2]",
       -1,
       {3, 0},
       CPDFDest::kXYZ,
       {Fx("10"), Fx("20.5"), kMax, kMax},
       Fx("2"),
       ""},
      {"[3 0 R /XYZ null (x) 5]", -1, {3, 0}, CPDFDest::kXYZ, {kMin, kMin, kMax, kMax}, Fx("5"), ""},
      {"[3 0 R /Fitr 0 0 1 1]",
       -1,
       {3, 0},
       CPDFDest::kNoFit,
       {kMin, kMin, kMax, kMax},
       Fx("1"),
       ""},
      {"[3 0 R (Fit)]", -1, {3, 0}, CPDFDest::kNoFit, {kMin, kMin, kMax, kMax}, Fx("1"), ""},
      {"[]", -1, {0, 0}, CPDFDest::kNoFit, {kMin, kMin, kMax, kMax}, Fx("1"), ""},
      // FitR keeps the array's order, unsorted.
      {"[3 0 R /FitR 30 40 10 20]",
       -1,
       {3, 0},
       CPDFDest::kFitR,
       {Fx("30"), Fx("40"), Fx("10"), Fx("20")},
       0,
       ""},
      {"[5 /FitBV 72]", 5, {0, 0}, CPDFDest::kFitBV, {Fx("72"), kMin, kMax, kMax}, 0, ""},
      {"[2 /FitBH -1.5 99]", 2, {0, 0}, CPDFDest::kFitBH, {kMin, Fx("-1.5"), kMax, kMax}, 0, ""},
      {"[(page) /FitB]", -1, {0, 0}, CPDFDest::kFitB, {kMin, kMin, kMax, kMax}, 0, ""},
      // The fit name and the numbers are resolved, the page is not.
      {"[4 0 R 9 0 R 4 0 R]", -1, {4, 0}, CPDFDest::kFitV, {Fx("100"), kMin, kMax, kMax}, 0, ""},
      {"7 0 R", -1, {3, 0}, CPDFDest::kFit, {kMin, kMin, kMax, kMax}, 0, ""},
      {"/Chapter1", -1, {0, 0}, CPDFDest::kNoFit, {kMin, kMin, kMax, kMax}, Fx("1"), "Chapter1"},
      {"(Chapter1)", -1, {0, 0}, CPDFDest::kNoFit, {kMin, kMin, kMax, kMax}, Fx("1"), "Chapter1"},
      {"42", -1, {0, 0}, CPDFDest::kNoFit, {kMin, kMin, kMax, kMax}, Fx("1"), ""},
      {"99 0 R", -1, {0, 0}, CPDFDest::kNoFit, {kMin, kMin, kMax, kMax}, Fx("1"), ""},
  };
  for (const Case& c : cases) {
    CPDFObj value;
    kltest::ParseValue(value, c.value);
    CPDFDest dest;
    dest.Load(&store, &value);
    EXPECT_EQ(dest.pageIndex, c.pageIndex) << c.value;
    EXPECT_EQ(dest.pageRef.num, c.ref.num) << c.value;
    EXPECT_EQ(dest.pageRef.gen, c.ref.gen) << c.value;
    EXPECT_EQ(dest.fitMode, c.fitMode) << c.value;
    EXPECT_EQ(int64_t{dest.position.x0}, int64_t{c.position.x0}) << c.value;
    EXPECT_EQ(int64_t{dest.position.y0}, int64_t{c.position.y0}) << c.value;
    EXPECT_EQ(int64_t{dest.position.x1}, int64_t{c.position.x1}) << c.value;
    EXPECT_EQ(int64_t{dest.position.y1}, int64_t{c.position.y1}) << c.value;
    EXPECT_EQ(int64_t{dest.zoom}, c.zoom) << c.value;
    EXPECT_EQ(std::string(dest.name.data ? dest.name.AsText() : ""), c.name) << c.value;
  }
}

TEST(DestTest, NoValueAndNoStoreLeaveReferencesAlone) {
  CPDFDest none;
  none.Load(nullptr, nullptr);
  EXPECT_EQ(none.pageIndex, -1);
  EXPECT_EQ(none.fitMode, CPDFDest::kNoFit);
  EXPECT_EQ(none.name.length, 0);

  // Without a store the numbers behind references cannot be read: they give no coordinate.
  CPDFObj value;
  kltest::ParseValue(value, "[3 0 R /XYZ 4 0 R 5 6]");
  CPDFDest dest;
  dest.Load(nullptr, &value);
  EXPECT_EQ(dest.pageRef.num, 3);
  EXPECT_EQ(dest.fitMode, CPDFDest::kXYZ);
  EXPECT_EQ(int64_t{dest.position.x0}, kMin);
  EXPECT_EQ(int64_t{dest.position.y0}, Fx("5"));
  EXPECT_EQ(int64_t{dest.zoom}, Fx("6"));
}

}  // namespace
