#include "core/fixed.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace {

using kltest::kOne;
constexpr int64_t F(double v) { return static_cast<int64_t>(v * 67108864.0); }

struct MulCase {
  const char* form;
  int64_t a;
  int64_t b;
  int64_t product;
};

// One case per form of the product, with low bits chosen so that a different form would give a
// different result.
const MulCase kMulCases[] = {
    {"small x small", kOne, kOne, kOne},
    {"small x small, floor", -1, kOne / 2, -1},
    {"small x small, floor positive", 1, kOne / 2, 0},
    {"small x small, bounds inclusive", F(32.0), F(-32.0), F(-1024.0)},
    {"small x large: b loses 12 bits", F(4.5) + 1, F(100.0) + 1, F(450.0) + 100},
    {"medium x [-32, 4]: a loses 12 bits", F(100.0) + 0xFFF, F(4.0), F(400.0)},
    {"medium x [-32, 4]: lower bound", F(100.0) + 0xFFF, F(-32.0), F(-3200.0)},
    {"medium x [-32, 4]: b keeps its bits", F(64.0), F(3.0) + 0xFFF, F(192.0) + 64 * 0xFFF},
    {"medium x other: both lose 12 bits", F(100.0) + 1, F(4.5) + 1, F(450.0)},
    {"medium x other: just above 4.0", F(64.0), F(4.0) + 0xFFF, F(256.0)},
    {"medium x other: below -32.0", F(64.0), F(-32.0) - 1, F(-2048.0) - (int64_t{1} << 18)},
    {"large x small", F(100000.0) + 0xFFFFF, F(2.0) + 1, F(200000.0) + (F(100000.0) >> 26)},
    {"large x small, result beyond 2^31", F(100000000.0) + 0xFFFFF, F(30.0) + 1,
     F(3000000000.0) + (F(100000000.0) >> 26)},
    {"small x large, result beyond 2^23", F(20.0) + 1, F(1000000.0) + 0xFFF, F(20000000.0) + 1000000},
    {"large x not small", F(100000.0), F(100.0), F(10000000.0)},
    {"large x not small, negative", F(-100000.0), F(100.0), F(-10000000.0)},
};

TEST(CKLFixed, MulFormsFollowTheFirstOperand) {
  for (const MulCase& c : kMulCases) {
    EXPECT_EQ(int64_t{CKLFixed::Mul(c.a, c.b)}, c.product) << c.form;
    CKLFixed v = c.a;
    v.MulAssign(c.b);
    EXPECT_EQ(int64_t{v}, c.product) << c.form << " (MulAssign)";
  }
}

TEST(CKLFixed, MulIsAsymmetric) {
  const int64_t a = F(100.0) + 1, b = F(4.5) + 1;
  EXPECT_EQ(int64_t{CKLFixed::Mul(a, b)}, F(450.0));
  EXPECT_EQ(int64_t{CKLFixed::Mul(b, a)}, F(450.0) + 100);
}

// A fixed value with a random magnitude from 2^lo to 2^hi units and a random sign.
int64_t RandomFixed(std::mt19937_64& rng, int lo, int hi) {
  const double exponent = std::uniform_real_distribution<double>(lo, hi)(rng);
  const int64_t v = static_cast<int64_t>(std::exp2(exponent));
  return (rng() & 1) ? -v : v;
}

// Over the steps EvenMulSteps allows, every product of a row of whole steps is the first plus the
// step times the first difference, wrapping, as the shading fills rely on; it stops where the
// products change form, or where the row would overflow.
TEST(CKLFixed, EvenMulStepsOnlyWhereEveryStepAddsTheSame) {
  const auto checkRow = [](int64_t a, int64_t steps, int64_t b) {
    const int64_t first = CKLFixed::Mul(a, b);
    const int64_t step = KLWrapSub(CKLFixed::Mul(a + kOne, b), first);
    for (int64_t k = 0; k <= steps; ++k) {
      if (int64_t{CKLFixed::Mul(a + k * kOne, b)} != KLWrapAdd(first, KLWrapMul(k, step))) return false;
    }
    return true;
  };
  struct StepCase {
    const char* what;
    int64_t a, steps, b;
  };
  const StepCase even[] = {
      {"device row, small factor", F(40.5), 1200, F(0.0028) + 5},
      {"small row", F(-20.25), 40, F(1000000.0) + 0xFFF},
      {"medium row, large factor", F(40.0) + 3, 5000, F(100000.0) + 1},
      {"large row", F(-80000.0) - 0x12345, 10000, F(7.0) + 1},
      {"large row, large factor", F(70000.0) + 1, 100, F(5000000.0) + 0xFFFFF},
  };
  for (const StepCase& c : even) {
    EXPECT_EQ(CKLFixed::EvenMulSteps(c.a, c.b, c.steps), c.steps) << c.what;
    EXPECT_TRUE(checkRow(c.a, c.steps, c.b)) << c.what;
  }
  // Rows whose products change form on the way: the steps differ.
  const StepCase uneven[] = {
      {"small into medium", F(30.0) + 0xABC, 3, F(1.5) + 1},
      {"medium across zero", F(-40.0) + 0xABC, 80, F(1.5) + 1},
      {"medium into large", F(65530.0) + 0xABCDE, 10, F(1.5) + 1},
  };
  for (const StepCase& c : uneven) {
    const int64_t steps = CKLFixed::EvenMulSteps(c.a, c.b, c.steps);
    EXPECT_LT(steps, c.steps) << c.what;
    EXPECT_TRUE(checkRow(c.a, steps, c.b)) << c.what;
    EXPECT_FALSE(checkRow(c.a, c.steps, c.b)) << c.what;
  }
  EXPECT_EQ(CKLFixed::EvenMulSteps(F(31.0), F(1.5), 100), 1);
  EXPECT_EQ(CKLFixed::EvenMulSteps(INT64_MAX - F(2.0), F(1.0), 3), 2);
  EXPECT_EQ(CKLFixed::EvenMulSteps(F(1000.0), F(300000.0), 3), 0);
  EXPECT_EQ(CKLFixed::EvenMulSteps(F(1.0), F(1.0), -1), 0);
  std::mt19937_64 rng(11);
  int evenRows = 0;
  for (int i = 0; i < 20000; ++i) {
    const int64_t a = RandomFixed(rng, 20, 62), b = RandomFixed(rng, 0, 62);
    const int64_t steps = CKLFixed::EvenMulSteps(a, b, 300);
    ASSERT_TRUE(checkRow(a, steps, b)) << a << " + " << steps << " x " << b;
    if (steps == 300) ++evenRows;
  }
  EXPECT_GT(evenRows, 5000);
}

// Whatever form the operands select, no intermediate overflows: for operands of at least 1.0
// whose true result stays in range, the result is within a small relative error of it.
TEST(CKLFixed, NoIntermediateOverflowsInRange) {
  std::mt19937_64 rng(7);
  int checked = 0;
  for (int i = 0; i < 200000; ++i) {
    const int64_t a = RandomFixed(rng, 26, 62), b = RandomFixed(rng, 26, 62);
    const long double product = static_cast<long double>(a) * b / 67108864.0L;
    if (std::fabs(product) < 0x1p61L) {
      const long double got = static_cast<long double>(int64_t{CKLFixed::Mul(a, b)});
      ASSERT_LE(std::fabs(got - product), std::fabs(product) * 0x1p-14L) << a << " x " << b;
      ++checked;
    }
    const long double quotient = static_cast<long double>(a) * 67108864.0L / b;
    if (std::fabs(quotient) < 0x1p61L && std::fabs(quotient) >= 0x1p26L) {
      const long double got = static_cast<long double>(int64_t{CKLFixed::Div(a, b)});
      ASSERT_LE(std::fabs(got - quotient), std::fabs(quotient) * 0x1p-9L) << a << " / " << b;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100000);
}

struct DivCase {
  const char* form;
  int64_t a;
  int64_t d;
  int64_t quotient;
};

const DivCase kDivCases[] = {
    {"zero divisor, negative", F(-3.0), 0, INT64_MAX},
    {"zero divisor, positive", F(3.0), 0, INT64_MAX},
    {"zero over zero", 0, 0, INT64_MAX},
    {"|a| <= 1024: truncates toward zero", kOne, F(3.0), kOne / 3},
    {"|a| <= 1024: negative truncates toward zero", -kOne, F(3.0), -(kOne / 3)},
    {"|a| <= 1024: bound inclusive", F(1024.0), F(0.5), F(2048.0)},
    {"|a| <= 1024: divisor -1 unit", F(-1024.0), -1, INT64_C(1) << 62},
    {"tiny divisor", F(2048.0), int64_t{1} << 16, F(2097152.0)},
    {"tiny divisor: most negative over -1 saturates", INT64_MIN, -1, INT64_MAX},
    {"general form", F(2048.0), F(2.0), F(1024.0)},
    {"general form, negative divisor", F(2048.0), F(-2.0), F(-1024.0)},
    {"general form, dividend too large to shift", F(1e9), F(1000.0), F(1e6)},
    // d >> 16 drops the low bits of d: the quotient is a / 4096 truncated toward zero.
    {"general form, dividend too large to shift, negative", F(-1e9) - 12345, F(4096.0) + 0xFFFF,
     (F(-1e9) - 12345) / 4096},
};

TEST(CKLFixed, DivForms) {
  for (const DivCase& c : kDivCases)
    EXPECT_EQ(int64_t{CKLFixed::Div(c.a, c.d)}, c.quotient) << c.form;
}

// Operands far outside the ranges the forms are made for wrap silently: no trap, no undefined
// behaviour (the sanitizer build checks the latter).
TEST(CKLFixed, ExtremeOperandsDoNotTrap) {
  const int64_t values[] = {INT64_MIN, INT64_MIN + 1, -F(1e6), -1, 0, 1, F(1e6), INT64_MAX};
  int64_t sink = 0;
  for (int64_t a : values) {
    for (int64_t b : values) {
      sink ^= CKLFixed::Mul(a, b);
      sink ^= CKLFixed::Div(a, b);
    }
  }
  EXPECT_EQ(int64_t{CKLFixed::Div(INT64_MIN, 0)}, INT64_MAX);
  (void)sink;
}

TEST(CKLFixed, ToByte) {
  const struct {
    int64_t v;
    int byte;
  } cases[] = {
      {F(0.5), 128}, {F(1.0), 255}, {F(7.0), 255}, {F(-0.25), 0}, {0, 0},
      {1, 0},        {F(0.25), 64}, {kOne - 1, 255}, {INT64_MIN, 0}, {INT64_MAX, 255},
  };
  for (const auto& c : cases) EXPECT_EQ(CKLFixed::ToByte(c.v), c.byte) << c.v;
}

TEST(CKLFixed, ToFloatIsTheNearestFloat) {
  const struct {
    int64_t v;
    float expected;
  } cases[] = {
      {0, 0.0f}, {kOne, 1.0f}, {-3 * kOne / 2, -1.5f}, {1, 0x1p-26f}, {12345678, 12345678 * 0x1p-26f},
      // Halfway between two floats once rounded to 53 bits, just above halfway in full: a route
      // through double would round down to 2^27.
      {(int64_t{1} << 53) + (int64_t{1} << 29) + 1, 134217744.0f},
      {INT64_MAX, 0x1p37f}, {INT64_MIN, -0x1p37f},
  };
  for (const auto& c : cases) EXPECT_EQ(CKLFixed::ToFloat(c.v), c.expected) << c.v;
}

TEST(CKLFixed, BehavesAsAnInteger) {
  CKLFixed v = F(1.5);
  v += kOne;
  v -= kOne / 2;
  EXPECT_EQ(int64_t{v}, F(2.0));
  v <<= 1;
  EXPECT_EQ(int64_t{v}, F(4.0));
  v >>= 2;
  EXPECT_EQ(v, kOne);
  EXPECT_EQ((v + 0x2000000) >> 26, 1);
}

}  // namespace
