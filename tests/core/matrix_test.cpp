#include "core/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr int64_t FixedOf(double v) { return static_cast<int64_t>(v * 67108864.0); }
constexpr double kPi = 3.14159265358979323846;

CKLMatrix M(double a, double b, double c, double d, double e, double f) {
  return CKLMatrix{FixedOf(a), FixedOf(b), FixedOf(c), FixedOf(d), FixedOf(e), FixedOf(f)};
}

void ExpectMatrix(const CKLMatrix& m, const CKLMatrix& want, int64_t tolerance, const char* what) {
  const int64_t got[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
  const int64_t exp[6] = {want.a, want.b, want.c, want.d, want.e, want.f};
  for (int i = 0; i < 6; ++i)
    EXPECT_LE(std::llabs(got[i] - exp[i]), tolerance) << what << ": element " << i;
}

TEST(CKLMatrix, InvertAxisAligned) {
  CKLMatrix m = M(2, 0, 0, 2, 4, 6);
  m.Invert();
  ExpectMatrix(m, M(0.5, 0, 0, 0.5, -2, -3), 0, "scale and translate");

  // A diagonal of exactly 1.0 only negates the translation.
  m = M(1, 0, 0, 1, 4, 6);
  m.Invert();
  ExpectMatrix(m, M(1, 0, 0, 1, -4, -6), 0, "translation");

  m = M(1, 0, 0, -4, 3, 8);
  m.Invert();
  ExpectMatrix(m, M(1, 0, 0, -0.25, -3, 2), 0, "one axis");

  // A zero diagonal gives the largest value as its reciprocal, unreported.
  m = M(0, 0, 0, 1, 0, 0);
  m.Invert();
  EXPECT_EQ(int64_t{m.a}, INT64_MAX);
}

TEST(CKLMatrix, InvertGeneral) {
  // Quarter turn with translation: (x, y) -> (3 - y, x + 4).
  CKLMatrix m = M(0, 1, -1, 0, 3, 4);
  m.Invert();
  ExpectMatrix(m, M(0, -1, 1, 0, -4, 3), 0, "quarter turn");

  // Determinant 0: meaningless but no trap.
  m = M(1, 2, 2, 4, 1, 1);
  m.Invert();

  // A small turned matrix, whose determinant (22445 x 2^-52) lies below the fixed-point unit:
  // the inverse of the entries held, to the unit. Products of the entries truncated lose it.
  m = M(0.000002, 0.000001, -0.000001, 0.000002, 0, 0);
  const double held[4] = {static_cast<double>(m.a), static_cast<double>(m.b), static_cast<double>(m.c),
                          static_cast<double>(m.d)};
  const double det = held[0] * held[3] - held[1] * held[2];
  const double unit = 67108864.0 * 67108864.0 / det;  // the inverse's units per entry unit
  m.Invert();
  const double want[6] = {held[3] * unit, -held[1] * unit, -held[2] * unit, held[0] * unit, 0, 0};
  const int64_t got[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
  for (int i = 0; i < 6; ++i) EXPECT_LE(std::abs(static_cast<double>(got[i]) - want[i]), 1.0) << "element " << i;
}

// Both determinant paths (below and above 65536.0) give an inverse whose product with the
// matrix is close to the identity.
TEST(CKLMatrix, InvertRoundTrips) {
  const CKLMatrix cases[] = {
      M(0.5, 0.25, -0.25, 0.5, 10, 20),    // small determinant
      M(3, 1, 2, 5, -7, 100),
      M(300, 1, 0.5, 300, 1000, -2000),    // determinant 90000
      M(1000, 20, -30, 800, 5, 5),
  };
  for (const CKLMatrix& c : cases) {
    CKLMatrix inv = c;
    inv.Invert();
    CKLMatrix product = c;
    product.Concat(inv);
    ExpectMatrix(product, M(1, 0, 0, 1, 0, 0), FixedOf(0.002), "M x M^-1");
  }
}

TEST(CKLMatrix, TransformXYReadsBothBeforeWriting) {
  const CKLMatrix swap = M(0, 1, 1, 0, 0, 0);
  CKLFixed x = FixedOf(3), y = FixedOf(5);
  swap.TransformXY(x, y);
  EXPECT_EQ(int64_t{x}, FixedOf(5));
  EXPECT_EQ(int64_t{y}, FixedOf(3));

  CKLPoint p{FixedOf(1), FixedOf(2)};
  M(2, 0, 0, 3, 10, 20).TransformPoint(p);
  EXPECT_EQ(int64_t{p.x}, FixedOf(12));
  EXPECT_EQ(int64_t{p.y}, FixedOf(26));
}

TEST(CKLMatrix, TransformRect) {
  const struct {
    const char* what;
    CKLMatrix m;
    CKLRect in;
    CKLRect out;
  } cases[] = {
      {"mirror keeps x0 <= x1", M(-1, 0, 0, 1, 0, 0), {FixedOf(0), FixedOf(0), FixedOf(10), FixedOf(20)},
       {FixedOf(-10), FixedOf(0), FixedOf(0), FixedOf(20)}},
      {"scale and translate", M(2, 0, 0, 0.5, 1, -1), {FixedOf(1), FixedOf(2), FixedOf(3), FixedOf(4)},
       {FixedOf(3), FixedOf(0), FixedOf(7), FixedOf(1)}},
      {"mirror both axes", M(-2, 0, 0, -1, 5, 5), {FixedOf(1), FixedOf(2), FixedOf(3), FixedOf(4)},
       {FixedOf(-1), FixedOf(1), FixedOf(3), FixedOf(3)}},
      {"quarter turn: bounding box of the corners", M(0, 1, -1, 0, 0, 0),
       {FixedOf(0), FixedOf(0), FixedOf(10), FixedOf(20)}, {FixedOf(-20), FixedOf(0), FixedOf(0), FixedOf(10)}},
  };
  for (const auto& c : cases) {
    CKLRect r = c.in;
    c.m.TransformRect(r);
    EXPECT_EQ(int64_t{r.x0}, int64_t{c.out.x0}) << c.what;
    EXPECT_EQ(int64_t{r.y0}, int64_t{c.out.y0}) << c.what;
    EXPECT_EQ(int64_t{r.x1}, int64_t{c.out.x1}) << c.what;
    EXPECT_EQ(int64_t{r.y1}, int64_t{c.out.y1}) << c.what;
  }
}

TEST(CKLMatrix, ConcatAppliesThisFirst) {
  // Translate, then scale (axis-aligned second matrix).
  CKLMatrix m = M(1, 0, 0, 1, 10, 20);
  m.Concat(M(2, 0, 0, 3, 1, 1));
  ExpectMatrix(m, M(2, 0, 0, 3, 21, 61), 0, "translate then scale");

  // Translate, then a quarter turn (general second matrix).
  m = M(1, 0, 0, 1, 10, 20);
  m.Concat(M(0, 1, -1, 0, 0, 0));
  ExpectMatrix(m, M(0, 1, -1, 0, -20, 10), 0, "translate then turn");

  // The product of two general matrices against the plain formula.
  m = M(1, 2, 3, 4, 5, 6);
  m.Concat(M(0.5, -1, 2, 0.25, 7, 8));
  ExpectMatrix(m, M(4.5, -0.5, 9.5, -2, 21.5, 4.5), 0, "general");
}

TEST(KLVectorLength, LengthsFromAxesToTheLargestValues) {
  const struct {
    int64_t x, y, want;
  } cases[] = {
      {0, FixedOf(-3), FixedOf(3)},
      {FixedOf(-4), 0, FixedOf(4)},
      {FixedOf(3), FixedOf(4), FixedOf(5)},
      {FixedOf(-3), FixedOf(-4), FixedOf(5)},
      // Beyond what a value can hold: the largest value, not a wrapped or undefined one.
      {CKLFixed::kMax, CKLFixed::kMax, CKLFixed::kMax},
      {CKLFixed::kMax, -CKLFixed::kMax, CKLFixed::kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(int64_t{KLVectorLength(c.x, c.y)}, c.want) << c.x << ", " << c.y;
}

TEST(CKLRect, ContainsRect) {
  const CKLRect box{FixedOf(0), FixedOf(0), FixedOf(10), FixedOf(10)};
  const struct {
    CKLRect other;
    int64_t tolerance;
    int inside;
  } cases[] = {
      {{FixedOf(0), FixedOf(0), FixedOf(10), FixedOf(10)}, 0, 1},
      {{FixedOf(0) - 1, FixedOf(0), FixedOf(10), FixedOf(10)}, 0, 0},
      {{FixedOf(0), FixedOf(0) - 1, FixedOf(10), FixedOf(10)}, 0, 0},
      {{FixedOf(0), FixedOf(0), FixedOf(10) + 1, FixedOf(10)}, 0, 0},
      {{FixedOf(0), FixedOf(0), FixedOf(10), FixedOf(10) + 1}, 0, 0},
      {{FixedOf(0) - 1, FixedOf(0) - 1, FixedOf(10) + 1, FixedOf(10) + 1}, 1, 1},
      {{FixedOf(2), FixedOf(3), FixedOf(4), FixedOf(5)}, 0, 1},
      {{FixedOf(11), FixedOf(3), FixedOf(12), FixedOf(5)}, 0, 0},
      {{FixedOf(11), FixedOf(3), FixedOf(12), FixedOf(5)}, FixedOf(2), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(box.ContainsRect(c.other, c.tolerance), c.inside);

  CKLRect empty;
  empty.SetEmpty();
  EXPECT_EQ(int64_t{empty.x0}, FixedOf(2147483647.0));
  EXPECT_EQ(int64_t{empty.x1}, FixedOf(-2147483648.0));
}

TEST(KLAngle, IndexOfAnAngle) {
  EXPECT_EQ(static_cast<float>(1024.0 / kPi), 325.94931030f);
  const struct {
    float radians;
    int32_t index;
  } cases[] = {
      {0.0f, 0},
      {static_cast<float>(kPi / 2), 512},
      {static_cast<float>(kPi), 1024},
      {static_cast<float>(2 * kPi), 0},
      {static_cast<float>(-kPi / 2), 1536},
      {static_cast<float>(-kPi), 1024},
      {1e20f, 0},
      {-1e20f, 0},
      {NAN, 0},
      {INFINITY, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(KLAngleIndex(c.radians), c.index) << c.radians;
}

TEST(KLAngle, SineAndCosineFoldEveryQuadrant) {
  EXPECT_EQ(int64_t{KLSin(static_cast<float>(kPi / 2))}, FixedOf(1.0));
  EXPECT_EQ(int64_t{KLCos(static_cast<float>(kPi))}, FixedOf(-1.0));
  EXPECT_EQ(int64_t{KLCos(0.0f)}, FixedOf(1.0));
  EXPECT_EQ(int64_t{KLSin(0.0f)}, 0);
  for (int32_t i = 0; i < 2048; ++i) {
    const double angle = i * kPi / 1024;
    // The table truncates toward zero, so each value is within one unit of the true one.
    EXPECT_LE(std::fabs(KLSinIndex(i) - std::sin(angle) * 67108864.0), 1.0) << i;
    EXPECT_LE(std::fabs(KLCosIndex(i) - std::cos(angle) * 67108864.0), 1.0) << i;
  }
}

TEST(KLAngle, Rotation) {
  CKLMatrix m;
  m.SetRotation(static_cast<float>(kPi / 2));
  ExpectMatrix(m, M(0, 1, -1, 0, 0, 0), 0, "SetRotation");

  m = M(2, 0, 0, 3, 7, 9);
  m.Rotate(static_cast<float>(kPi / 2));
  // a' = k a - s b, b' = k b + s a, c' = k c - s d, d' = k d + s c; e and f kept.
  ExpectMatrix(m, M(0, 2, -3, 0, 7, 9), 0, "Rotate");
}

TEST(KLAngle, Atan2Constants) {
  const float pi = static_cast<float>(kPi);
  EXPECT_EQ(KLAtan2(0, FixedOf(-1.0)), pi);
  EXPECT_EQ(KLAtan2(FixedOf(-1.0), 0), static_cast<float>(1.5 * kPi));
  EXPECT_EQ(KLAtan2(FixedOf(1.0), 0), static_cast<float>(kPi / 2));
  EXPECT_EQ(KLAtan2(0, 0), static_cast<float>(kPi / 2));
  EXPECT_EQ(KLAtan2(0, FixedOf(1.0)), 0.0f);
  EXPECT_NEAR(KLAtan2(FixedOf(-1.0), FixedOf(1.0)), 1.75 * kPi, 3e-4);
  // Just below the x axis: close to a full turn, but never 2 pi itself.
  EXPECT_EQ(KLAtan2(-1, FixedOf(1.0)), 0.0f);
  EXPECT_LT(KLAtan2(FixedOf(-0.001), FixedOf(1.0)), static_cast<float>(2 * kPi));
  EXPECT_GT(KLAtan2(FixedOf(-0.001), FixedOf(1.0)), static_cast<float>(1.99 * kPi));
}

// Every quadrant and both octant halves against the true angle in [0, 2 pi); large
// coordinates are as accurate as small ones.
TEST(KLAngle, Atan2AgreesWithTheTrueAngle) {
  const double scales[] = {1.0 / 64, 1.0, 1000.0, 5000.0, 1e9};
  for (double scale : scales) {
    for (int step = 0; step < 64; ++step) {
      const double angle = (step + 0.37) * 2 * kPi / 64;
      const double x = std::cos(angle) * scale, y = std::sin(angle) * scale;
      double want = std::atan2(y, x);
      if (want < 0) want += 2 * kPi;
      EXPECT_NEAR(KLAtan2(FixedOf(y), FixedOf(x)), want, 3e-4) << "scale " << scale << " step " << step;
    }
  }
  // The most negative value counts as the largest magnitude.
  EXPECT_NEAR(KLAtan2(INT64_MIN, INT64_MIN), 1.25 * kPi, 3e-4);
  EXPECT_NEAR(KLAtan2(INT64_MIN, INT64_MAX), 1.75 * kPi, 3e-4);
  EXPECT_NEAR(KLAtan2(1, INT64_MIN), kPi, 3e-4);
}

}  // namespace
