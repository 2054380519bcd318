// The content operators of the text buffer in which appearance streams are written: each one
// line ended by CR LF, numbers as six decimals of their single-precision value, always with '.'.
#include "core/str_buf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/matrix.h"
#include "core/path.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

// Each writer once, into one buffer.
std::string WriteAll() {
  CKLStrBuf b;
  b.ConcatMatrix(CKLMatrix{kOne, 0, 0, kOne, 0, 0});
  // 595.2756 as the fixed-point value the reader makes of it.
  b.ConcatMatrix(CKLMatrix{kOne, 0, 0, kOne, static_cast<int64_t>(595.2756 * kOne), -kOne / 2});
  b.SetFillRGB(0xFFFF8000);    // red 255, green 128, blue 0
  b.SetStrokeRGB(0x00000033);  // the alpha byte is not written
  b.SetLineWidth(1.5f);
  b.MoveText(-12.25f, 0.1f);
  b.SetLeading(14.0f);
  b.SetLineWidth(NAN);
  CKLPath path;
  path.MoveTo(kOne, 2 * kOne);
  path.LineTo(3 * kOne, 2 * kOne);
  path.LineTo(3 * kOne, 4 * kOne);
  path.ClosePath();
  b.FillPath(path);
  CKLPath empty;
  b.FillPath(empty);
  return b.Text();
}

const char kExpected[] =
    "1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 cm\r\n"
    "1.000000 0.000000 0.000000 1.000000 595.275574 -0.500000 cm\r\n"
    "1.000000 0.501961 0.000000 rg\r\n"
    "0.000000 0.000000 0.200000 RG\r\n"
    "1.500000 w\r\n"
    "-12.250000 0.100000 Td\r\n"
    "14.000000 TL\r\n"
    "0.000000 w\r\n"
    "1.000 2.000 m\r\n3.000 2.000 l\r\n3.000 4.000 l\r\nh\r\nf\r\n";

TEST(StrBufContent, WritersAppendOneLineEach) { EXPECT_EQ(WriteAll(), kExpected); }

TEST(StrBufContent, DecimalPointUnderACommaLocale) {
  if (!kltest::UseCommaLocale()) {
    kltest::RestoreCLocale();
    GTEST_SKIP() << "no locale with a decimal comma could be installed";
  }
  char viaPrintf[16];
  std::snprintf(viaPrintf, sizeof viaPrintf, "%.1f", 1.5);
  const std::string written = WriteAll();
  kltest::RestoreCLocale();
  ASSERT_STREQ(viaPrintf, "1,5") << "the locale did not switch the C library to a comma";
  EXPECT_EQ(written, kExpected);
}

}  // namespace
