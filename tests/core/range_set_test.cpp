// CKLRangeSet: codes kept as sorted, disjoint, non-touching inclusive ranges.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "core/range_set.h"

namespace {

std::vector<std::pair<uint32_t, uint32_t>> Ranges(const CKLRangeSet& s) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const CKLRangeSet::Range& r : s.ranges) out.emplace_back(r.first, r.last);
  return out;
}

using V = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(RangeSet, ExtendsMergesAndInserts) {
  CKLRangeSet s;
  s.Add(5);
  s.Add(7);
  EXPECT_EQ(Ranges(s), (V{{5, 5}, {7, 7}}));
  s.Add(6);  // joins the two
  EXPECT_EQ(Ranges(s), (V{{5, 7}}));
  s.Add(3);  // inserted before
  EXPECT_EQ(Ranges(s), (V{{3, 3}, {5, 7}}));
  s.Add(5);  // already there
  EXPECT_EQ(Ranges(s), (V{{3, 3}, {5, 7}}));
  s.Add(4);
  EXPECT_EQ(Ranges(s), (V{{3, 7}}));
  s.Add(2);  // extends the first down
  s.Add(20);
  s.Add(19);  // extends [20, 20] down
  EXPECT_EQ(Ranges(s), (V{{2, 7}, {19, 20}}));
  EXPECT_TRUE(s.Contains(19));
  EXPECT_FALSE(s.Contains(8));
  EXPECT_FALSE(s.Contains(1));
}

// The codes 0 and 0xFFFFFFFF have no neighbour below or above: adding one does not wrap into the
// other's range.
TEST(RangeSet, EndsOfTheCodeSpaceDoNotWrap) {
  CKLRangeSet s;
  s.Add(0xFFFFFFFFu);
  s.Add(0);
  EXPECT_EQ(Ranges(s), (V{{0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}}));
  s.Add(0xFFFFFFFEu);
  s.Add(1);
  EXPECT_EQ(Ranges(s), (V{{0, 1}, {0xFFFFFFFEu, 0xFFFFFFFFu}}));
}

TEST(RangeSet, AgreesWithASetOfCodes) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    CKLRangeSet s;
    std::set<uint32_t> codes;
    for (int i = 0; i < 300; ++i) {
      const uint32_t c = rng() % 200;
      s.Add(c);
      codes.insert(c);
    }
    for (uint32_t c = 0; c < 210; ++c) EXPECT_EQ(s.Contains(c), codes.count(c) == 1) << c;
    for (int64_t i = 0; i < s.Count(); ++i) {
      EXPECT_LE(s.ranges[i].first, s.ranges[i].last);
      if (i > 0) {
        EXPECT_GT(s.ranges[i].first, s.ranges[i - 1].last + 1);  // sorted, never touching
      }
    }
  }
}

}  // namespace
