#include "core/grid_split.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using kltest::kOne;
constexpr int64_t kStep = int64_t{1} << 12;  // 2^-14 pixel

// Translations on and between the 2^-14 pixel steps, on both sides of the origin, give the pixel
// holding them and the step back to its corner rounded either way.
TEST(KLSplitTranslation, WholePixelAndTheStepBackRoundedEitherWay) {
  struct Case {
    int64_t translation, pixel, away, toward;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {3 * kOne, 3, 0, 0},
      {3 * kOne + kOne / 4, 3, -kOne / 4, -kOne / 4},
      {3 * kOne + kStep + 1, 3, -2 * kStep, -kStep},
      {3 * kOne + kStep - 1, 3, -kStep, 0},
      {-kOne / 4, -1, -3 * kOne / 4, -3 * kOne / 4},
      {-1, -1, -kOne, -kOne + kStep},
      {-7 * kOne - kStep - 1, -8, -kOne + kStep, -kOne + 2 * kStep},
  };
  for (const Case& c : cases) {
    const CKLMatrix m{kOne, 0, 0, kOne, c.translation, c.translation};
    const CKLGridSplit away = KLSplitTranslation(m, KLGridRounding::kAwayFromTranslation);
    const CKLGridSplit toward = KLSplitTranslation(m, KLGridRounding::kTowardTranslation);
    EXPECT_EQ(away.pixelX, c.pixel) << c.translation;
    EXPECT_EQ(toward.pixelY, c.pixel) << c.translation;
    EXPECT_EQ(int64_t{away.backX}, c.away) << c.translation;
    EXPECT_EQ(int64_t{away.backY}, c.away) << c.translation;
    EXPECT_EQ(int64_t{toward.backX}, c.toward) << c.translation;
    EXPECT_EQ(int64_t{toward.backY}, c.toward) << c.translation;
  }
}

}  // namespace
