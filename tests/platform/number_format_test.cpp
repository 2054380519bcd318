/*
 * Checks number formatting and parsing against the C library. In the C locale snprintf and strtod
 * supply the expected results, for lists of special values and, when formatting, for random ones
 * from a fixed seed. The last test switches to a locale with a decimal comma and expects the same
 * text and values as before. Small wrappers turn a negative result into a marker string, so a
 * failed call shows up as a mismatch.
 */
#include "platform/number_format.h"

#include <errno.h>
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

std::string Fixed(double v, int decimals) {
  // A double can have 309 digits before the point, which leaves room for the sign, the point and
  // the decimals.
  char buf[400];
  int n = KLFormatFixed(buf, sizeof(buf), v, decimals);
  return n < 0 ? std::string("<fail>") : std::string(buf, n);
}

std::string General(double v, int digits) {
  char buf[400];
  int n = KLFormatGeneral(buf, sizeof(buf), v, digits);
  return n < 0 ? std::string("<fail>") : std::string(buf, n);
}

std::string Int(int64_t v) {
  char buf[32];
  int n = KLFormatInt(buf, sizeof(buf), v);
  return n < 0 ? std::string("<fail>") : std::string(buf, n);
}

TEST(NumberFormat, IntegersAndBufferLimits) {
  EXPECT_EQ(Int(0), "0");
  EXPECT_EQ(Int(-1), "-1");
  EXPECT_EQ(Int(1234567), "1234567");
  EXPECT_EQ(Int(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(Int(INT64_MAX), "9223372036854775807");

  // Filled with other characters, so the terminating NUL has to come from the call.
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(KLFormatInt(buf, 4, 123), 3);
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(KLFormatInt(buf, 3, 123), -1);  // no room for the NUL
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(KLFormatFixed(buf, 4, 1.25, 2), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(KLFormatFixed(buf, 0, 1.0, 0), -1);
}

// In the C locale, printf is the oracle for the digits and the rounding.
TEST(NumberFormat, FixedMatchesPrintfInTheCLocale) {
  ASSERT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
  std::mt19937_64 rng(42);
  const double specials[] = {0.0, -0.0, 0.5, 1.5, 2.5, -0.5, 0.125, 1e-7, 123456789.987654321, 1e21, 0.1 + 0.2};
  auto check = [](double v, int d) {
    char expected[400];
    snprintf(expected, sizeof(expected), "%.*f", d, v);
    EXPECT_EQ(Fixed(v, d), expected) << v << " with " << d;
  };
  for (double v : specials) {
    for (int d = 0; d <= 8; ++d) check(v, d);
  }
  for (int i = 0; i < 3000; ++i) {
    // Gives -1000 to 1000 in steps of 0.001, for example 1500000 becomes 500.0. The next line
    // scales it by a power of two from -40 to 19.
    double mantissa = static_cast<double>(rng() % 2000001) / 1000.0 - 1000.0;
    double v = ldexp(mantissa, static_cast<int>(rng() % 60) - 40);
    check(v, static_cast<int>(rng() % 10));
  }
  // A negative count acts as zero decimals. This is checked apart because printf would take a
  // negative precision as left out and print six.
  EXPECT_EQ(Fixed(3.14159, -3), "3");
}

TEST(NumberFormat, GeneralMatchesPrintfInTheCLocale) {
  ASSERT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
  std::mt19937_64 rng(7);
  const double specials[] = {0.0,  -0.0, 1.0,  0.5,   2.5,  -1.25, 1e-5,  1e-4,  123456.5,
                             1e6,  1e21, 1e-300, 0.1 + 0.2, 9.9999995, HUGE_VAL, -HUGE_VAL, NAN};
  auto check = [](double v, int d) {
    char expected[400];
    snprintf(expected, sizeof(expected), "%.*g", d, v);
    EXPECT_EQ(General(v, d), expected) << v << " with " << d;
  };
  for (double v : specials) {
    // For %g a negative precision means the default of six digits and zero means one, so both ends
    // of the range are special cases.
    for (int d = -1; d <= 17; ++d) check(v, d);
  }
  for (int i = 0; i < 3000; ++i) {
    double mantissa = static_cast<double>(rng() % 2000001) / 1000.0 - 1000.0;
    double v = ldexp(mantissa, static_cast<int>(rng() % 120) - 60);
    check(v, static_cast<int>(rng() % 18));
  }
  char buf[4];
  // "0.125" needs six bytes with its NUL and fails, while "1.5" below fills the four exactly.
  EXPECT_EQ(KLFormatGeneral(buf, sizeof(buf), 0.125, 6), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(KLFormatGeneral(buf, sizeof(buf), 1.5, 6), 3);
  EXPECT_STREQ(buf, "1.5");
}

TEST(NumberFormat, ParseMatchesStrtodInTheCLocale) {
  const char* inputs[] = {" -1.5e3xyz", "+.5", "7.", "0x1p-2", "inf", "-nan", "1e400", "-1e400", "1e-400",
                          "abc", "1,5", "\t\n42", "", "-", "1e", "00012.50"};
  for (const char* s : inputs) {
    char* endOurs = nullptr;
    char* endC = nullptr;
    // Cleared before each parse, as a successful strtod leaves errno as it was and an old ERANGE
    // would be taken for a new one.
    errno = 0;
    double ours = KLParseDouble(s, &endOurs);
    int errOurs = errno;
    errno = 0;
    double c = strtod(s, &endC);
    int errC = errno;
    EXPECT_EQ(endOurs - s, endC - s) << s;
    EXPECT_EQ(errOurs, errC) << s;
    // NaN compares unequal even to itself, so it needs its own check.
    if (isnan(c)) {
      EXPECT_TRUE(isnan(ours)) << s;
    } else {
      EXPECT_EQ(ours, c) << s;
    }
  }
  EXPECT_EQ(KLParseDouble("0.1", nullptr), 0.1);
}

TEST(NumberFormat, CommaLocaleChangesNothing) {
  if (!kltest::UseCommaLocale()) {
    kltest::RestoreCLocale();
    GTEST_SKIP() << "no locale with a decimal comma could be installed";
  }
  char viaPrintf[32];
  snprintf(viaPrintf, sizeof(viaPrintf), "%.2f", 1.5);
  char* end = nullptr;
  const char* text = "2.75 0";
  double viaStrtod = strtod(text, &end);
  // Proof that the locale took effect: printf writes a comma and strtod stops at the point,
  // reading 2.
  const bool commaActive = std::string(viaPrintf) == "1,50" && viaStrtod == 2.0;

  std::string formatted = Fixed(1.5, 2);
  std::string big = Fixed(1234567.125, 3);
  std::string integer = Int(-1234567);
  std::string general = General(0.0625, 6);
  double parsed = KLParseDouble(text, &end);
  const long used = end - text;
  // Restored before the first assertion, because a failing ASSERT returns from the test and would
  // leave the comma locale to later tests.
  kltest::RestoreCLocale();

  ASSERT_TRUE(commaActive) << "the locale did not switch the C library to a comma";
  EXPECT_EQ(formatted, "1.50");
  EXPECT_EQ(big, "1234567.125");
  EXPECT_EQ(integer, "-1234567");
  EXPECT_EQ(general, "0.0625");
  EXPECT_EQ(parsed, 2.75);
  EXPECT_EQ(used, 4);
}

}  // namespace
