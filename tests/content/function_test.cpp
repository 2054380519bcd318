// PDF functions of types 0, 2 and 3 and the factory: check values, sample widths, the handling of
// incomplete and hostile dictionaries, and the bounds on nesting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "content/function.h"
#include "tests/content/object_store_util.h"

namespace {

using kltest::Eval;
using kltest::ObjectStore;

constexpr double kTolerance = 1e-5;  // interpolation keeps 18 bits of each sample

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// A one-object store holding a sampled function stream.
std::unique_ptr<CPDFFunction> Sampled(const std::string& entries, const std::string& data) {
  ObjectStore store;
  store.AddStream(1, "/FunctionType 0 " + entries, data);
  return store.Create("1 0 R");
}

std::unique_ptr<CPDFFunction> FromDict(const std::string& dict) {
  ObjectStore store;
  store.Add(1, dict);
  return store.Create("1 0 R");
}

TEST(FunctionFactory, NamesAndKinds) {
  ObjectStore store;
  store.Add(1, "<< /FunctionType 1 /Domain [0 1] >>");
  store.Add(2, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
  store.Add(3, "/Identity");
  std::unique_ptr<CPDFFunction> identity = store.Create("/Identity");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->type, CPDFFunction::kIdentity);
  EXPECT_EQ(Eval(*identity, {0.25, -3, 7}, 3), (std::vector<double>{0.25, -3, 7}));
  EXPECT_TRUE(store.Create("3 0 R"));  // a reference to the name
  EXPECT_FALSE(store.Create("/Other"));
  EXPECT_FALSE(store.Create("1 0 R"));  // FunctionType 1 does not exist
  EXPECT_FALSE(store.Create("<< /Domain [0 1] /N 1 >>"));  // no FunctionType
  EXPECT_FALSE(store.Create("5"));
  EXPECT_FALSE(store.Create("9 0 R"));  // no such object
  ASSERT_TRUE(store.Create("2 0 R"));
  EXPECT_EQ(store.Create("2 0 R")->type, CPDFFunction::kExponential);

  // Without a store references are not followed.
  CPDFObj ref;
  ref.SetRef(2, 0);
  EXPECT_EQ(CPDFFunction::Create(&ref, nullptr), nullptr);
  EXPECT_EQ(CPDFFunction::Create(nullptr, nullptr), nullptr);
}

TEST(FunctionFactory, DomainAndRangeAreRequiredAndBounded) {
  std::string inputs17, outputs17;
  for (int i = 0; i < 17; ++i) inputs17 += "0 1 ";
  outputs17 = inputs17;
  EXPECT_FALSE(FromDict("<< /FunctionType 2 /N 1 >>"));                      // no Domain
  EXPECT_FALSE(FromDict("<< /FunctionType 2 /Domain 5 /N 1 >>"));            // not an array
  EXPECT_FALSE(FromDict("<< /FunctionType 4 /Domain [" + inputs17 + "] /Range [0 1] >>"));
  EXPECT_FALSE(FromDict("<< /FunctionType 2 /Domain [0 1] /Range [" + outputs17 + "] /N 1 >>"));
  // Domain and Range through references.
  ObjectStore store;
  store.Add(1, "<< /FunctionType 2 /Domain 2 0 R /Range 3 0 R /C1 [4] /N 1 >>");
  store.Add(2, "[0 1]");
  store.Add(3, "[0 2]");
  std::unique_ptr<CPDFFunction> f = store.Create("1 0 R");
  ASSERT_TRUE(f);
  EXPECT_NEAR(Eval(*f, {0.75}, 1)[0], 2.0, kTolerance);
}

TEST(SampledFunction, CheckValues) {
  const std::string twoSamples = Bytes({0, 255});
  std::unique_ptr<CPDFFunction> f =
      Sampled("/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", twoSamples);
  ASSERT_TRUE(f);
  EXPECT_EQ(Eval(*f, {0.5}, 1)[0], 0.5);  // exactly
  EXPECT_EQ(Eval(*f, {2.0}, 1)[0], 1.0);
  EXPECT_EQ(Eval(*f, {-1.0}, 1)[0], 0.0);

  std::unique_ptr<CPDFFunction> inverted =
      Sampled("/Domain [0 1] /Range [0 1] /Decode [1 0] /Size [2] /BitsPerSample 8", twoSamples);
  ASSERT_TRUE(inverted);
  for (double t : {0.0, 0.25, 0.5, 1.0}) EXPECT_NEAR(Eval(*inverted, {t}, 1)[0], 1 - t, kTolerance);

  // Only the three high bytes of a 32-bit sample count.
  std::unique_ptr<CPDFFunction> wide = Sampled("/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 32",
                                               Bytes({0x80, 0, 0, 0, 0x80, 0, 0, 0xFF}));
  ASSERT_TRUE(wide);
  EXPECT_EQ(Eval(*wide, {0}, 1), Eval(*wide, {1}, 1));
}

// Each width reads the same four sample values 0, 1/3, 2/3 and 1 (and 1-bit 1, 0, 1, 0).
TEST(SampledFunction, EveryWidthReadsItsSamples) {
  struct Case {
    int bits;
    std::string data;
    std::vector<double> expected;
  };
  const std::vector<double> thirds = {0, 1.0 / 3, 2.0 / 3, 1};
  const std::vector<Case> cases = {
      {1, Bytes({0xA0}), {1, 0, 1, 0}},
      {2, Bytes({0x1B}), thirds},
      {4, Bytes({0x05, 0xAF}), thirds},
      {8, Bytes({0, 85, 170, 255}), thirds},
      {12, Bytes({0x00, 0x05, 0x55, 0xAA, 0xAF, 0xFF}), thirds},
      {16, Bytes({0, 0, 0x55, 0x55, 0xAA, 0xAA, 0xFF, 0xFF}), thirds},
      {24, Bytes({0, 0, 0, 0x55, 0x55, 0x55, 0xAA, 0xAA, 0xAA, 0xFF, 0xFF, 0xFF}), thirds},
      {32, Bytes({0, 0, 0, 9, 0x55, 0x55, 0x55, 9, 0xAA, 0xAA, 0xAA, 9, 0xFF, 0xFF, 0xFF, 9}), thirds},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CPDFFunction> f = Sampled(
        "/Domain [0 3] /Range [0 1] /Size [4] /BitsPerSample " + std::to_string(c.bits), c.data);
    ASSERT_TRUE(f) << c.bits;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(Eval(*f, {double(i)}, 1)[0], c.expected[i], kTolerance) << c.bits << " " << i;
  }
}

TEST(SampledFunction, TwoInputsVaryFirstInputFastest) {
  // Samples (i0, i1): (0,0) 0, (1,0) 64, (0,1) 128, (1,1) 255.
  std::unique_ptr<CPDFFunction> f = Sampled(
      "/Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8", Bytes({0, 64, 128, 255}));
  ASSERT_TRUE(f);
  EXPECT_NEAR(Eval(*f, {1, 0}, 1)[0], 64 / 255.0, kTolerance);
  EXPECT_NEAR(Eval(*f, {0, 1}, 1)[0], 128 / 255.0, kTolerance);
  EXPECT_NEAR(Eval(*f, {0.5, 0.5}, 1)[0], (0 + 64 + 128 + 255) / 4.0 / 255.0, kTolerance);
  EXPECT_NEAR(Eval(*f, {0.25, 1}, 1)[0], (0.75 * 128 + 0.25 * 255) / 255.0, kTolerance);

  // Two outputs per sample point follow each other.
  std::unique_ptr<CPDFFunction> pairs =
      Sampled("/Domain [0 1] /Range [0 1 0 1] /Size [2] /BitsPerSample 8", Bytes({0, 255, 255, 0}));
  ASSERT_TRUE(pairs);
  const std::vector<double> mid = Eval(*pairs, {0.25}, 2);
  EXPECT_NEAR(mid[0], 0.25, kTolerance);
  EXPECT_NEAR(mid[1], 0.75, kTolerance);
}

TEST(SampledFunction, EncodeDecodeRangeAndDegenerateDomain) {
  // Encode maps the Domain onto the samples backwards; Decode and Range shape the output.
  std::unique_ptr<CPDFFunction> f = Sampled(
      "/Domain [0 1] /Range [0 10] /Encode [1 0] /Decode [0 20] /Size [2] /BitsPerSample 8",
      Bytes({0, 255}));
  ASSERT_TRUE(f);
  EXPECT_NEAR(Eval(*f, {0}, 1)[0], 10, kTolerance);  // 20 clamped to the Range
  EXPECT_NEAR(Eval(*f, {0.75}, 1)[0], 5, kTolerance);
  // Equal Domain bounds put every input on the first or the last sample.
  std::unique_ptr<CPDFFunction> flat =
      Sampled("/Domain [1 1] /Range [0 1] /Size [3] /BitsPerSample 8", Bytes({10, 20, 30}));
  ASSERT_TRUE(flat);
  EXPECT_NEAR(Eval(*flat, {1}, 1)[0], 10 / 255.0, kTolerance);
  EXPECT_NEAR(Eval(*flat, {0.9}, 1)[0], 10 / 255.0, kTolerance);
  EXPECT_NEAR(Eval(*flat, {1.1}, 1)[0], 30 / 255.0, kTolerance);
  EXPECT_NEAR(Eval(*flat, {1e9}, 1)[0], 30 / 255.0, kTolerance);
}

TEST(SampledFunction, ShortDataLeavesZerosAndIsNeverOverread) {
  // Four 16-bit samples wanted, three bytes given: one whole sample, the rest 0.
  std::unique_ptr<CPDFFunction> f =
      Sampled("/Domain [0 3] /Range [0 1] /Size [4] /BitsPerSample 16", Bytes({0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(f);
  EXPECT_NEAR(Eval(*f, {0}, 1)[0], 1.0, kTolerance);
  EXPECT_EQ(Eval(*f, {1}, 1)[0], 0.0);
  EXPECT_EQ(Eval(*f, {3}, 1)[0], 0.0);
}

TEST(SampledFunction, UnusableDictionariesGiveNull) {
  const std::string data = Bytes({0, 255});
  const std::vector<std::string> bad = {
      "/Domain [0 1] /Size [2] /BitsPerSample 8",                     // no Range
      "/Domain [0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8",      // Size of the wrong length
      "/Domain [0 1] /Range [0 1] /BitsPerSample 8",                  // no Size
      "/Domain [0 1] /Range [0 1] /Size [0] /BitsPerSample 8",
      "/Domain [0 1] /Range [0 1] /Size [-2] /BitsPerSample 8",
      "/Domain [0 1] /Range [0 1] /Size [2]",                         // no BitsPerSample
      "/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 3",
      "/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 64",
      "/Domain [0 1 0 1] /Range [0 1] /Size [65536 65536] /BitsPerSample 8",  // too many samples
      "/Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Size [2147483647 2147483647 2147483647] "
      "/BitsPerSample 8",  // a product past 64 bits
  };
  for (const std::string& entries : bad) EXPECT_FALSE(Sampled(entries, data)) << entries;
  // A sampled function must be a stream.
  EXPECT_FALSE(FromDict("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>"));
  // A stream without data cannot be read.
  EXPECT_FALSE(Sampled("/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", ""));
}

// Sampled functions of one to three inputs, evaluated point by point and a row at a time, over
// points on samples, between them and outside the Domain, with fewer inputs given than taken and
// output strides shorter and longer than the outputs: a hash of the values pins the point form to
// what it gave before the row form existed, and the row form gives the same values.
TEST(SampledFunction, RowsGiveWhatEachPointGives) {
  struct Case {
    std::string entries;
    std::string data;
  };
  std::string ramp;
  for (int i = 0; i < 3 * 4 * 5 * 2; ++i) ramp.push_back(static_cast<char>((i * 97 + 13) & 255));
  const Case cases[] = {
      {"/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", Bytes({0, 255})},
      {"/Domain [-1 3] /Range [0 1 0.2 0.8 -1 1] /Decode [0 1 1 0 -2 2] /Size [5] /BitsPerSample 8",
       ramp.substr(0, 15)},
      {"/Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8",
       Bytes({0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 64})},
      {"/Domain [0 2 0 1] /Range [0 1 0 1] /Encode [3 0 0 3] /Size [4 4] /BitsPerSample 16",
       ramp.substr(0, 64)},
      {"/Domain [0 1 0 1 0 1] /Range [0 1 0 1] /Size [3 4 5] /BitsPerSample 4", ramp.substr(0, 60)},
      {"/Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [3 2] /BitsPerSample 8", ramp.substr(0, 18)},
  };
  const double values[] = {0, 0.25, 0.5, 1.0 / 3, 0.7, 1, -0.3, 1.7, 2.5};
  constexpr int kInputs = 3, kPoints = 9 * 9 * 3;
  CKLFixed in[kPoints * kInputs];
  for (int p = 0; p < kPoints; ++p) {
    in[kInputs * p] = kltest::ToFixed(values[p % 9]);
    in[kInputs * p + 1] = kltest::ToFixed(values[p / 9 % 9]);
    in[kInputs * p + 2] = kltest::ToFixed(values[p / 81 * 4]);
  }
  uint64_t hash = 1469598103934665603u;
  for (const Case& c : cases) {
    std::unique_ptr<CPDFFunction> f = Sampled(c.entries, c.data);
    ASSERT_TRUE(f) << c.entries;
    for (int inStride = 1; inStride <= kInputs; ++inStride) {
      for (int outStride : {1, 3, 5}) {
        // The points packed at inStride; each one's outputs past the function's own are 0.
        CKLFixed packed[kPoints * kInputs];
        for (int p = 0; p < kPoints; ++p) std::copy_n(in + kInputs * p, inStride, packed + inStride * p);
        CKLFixed row[kPoints * 5];
        std::fill(std::begin(row), std::end(row), CKLFixed(-1));
        f->EvaluateRow(packed, inStride, row, outStride, kPoints);
        for (int p = 0; p < kPoints; ++p) {
          CKLFixed point[CPDFFunction::kMaxInputs] = {};
          CKLFixed alone[CPDFFunction::kMaxOutputs] = {};
          std::copy_n(packed + inStride * p, inStride, point);
          f->Evaluate(point, alone);
          for (int j = 0; j < outStride; ++j) {
            const int64_t v = alone[j];
            EXPECT_EQ(row[outStride * p + j], v) << c.entries << " " << inStride << " " << p << " " << j;
            hash = (hash ^ static_cast<uint64_t>(v)) * 1099511628211u;
          }
        }
      }
    }
  }
  EXPECT_EQ(hash, 0x6ca83ce830d0f424u);
}

TEST(ExponentialFunction, CheckValues) {
  struct Case {
    std::string dict;
    double input;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {"/C0 [0] /C1 [1] /N 2", 0.5, {0.25}},
      {"/C0 [0] /C1 [1] /N 0", 0.3, {1}},               // N 0: C1 everywhere
      {"/C0 [0] /C1 [1] /N 2", 3.0, {1}},               // evaluated at Domain max
      {"/C0 [0.5] /C1 [1] /N 1", 0.5, {0.75}},
      {"/C0 [1 0 0.5] /C1 [0 1 0.5] /N 1", 0.25, {0.75, 0.25, 0.5}},
      {"/C0 [0 0 0] /N 1", 0.25, {0.25}},               // no C1: one output, C1 1.0
      {"/N 3", 0.5, {0.125}},                           // C0 0, C1 1
      {"/C0 [0] /C1 [4] /N 1 /Range [0 2]", 0.75, {2}},  // clamped by Range
      // Range pairs cover only the first output; the second is not clamped.
      {"/C0 [0 0] /C1 [4 4] /N 1 /Range [0 2]", 0.75, {2, 3}},
      {"/C0 [0] /C1 [4] /N 1", 0.75, {3}},              // no Range, no clamp
  };
  for (const Case& c : cases) {
    std::unique_ptr<CPDFFunction> f = FromDict("<< /FunctionType 2 /Domain [0 1] " + c.dict + " >>");
    ASSERT_TRUE(f) << c.dict;
    const std::vector<double> out = Eval(*f, {c.input}, static_cast<int>(c.expected.size()));
    for (size_t j = 0; j < c.expected.size(); ++j) EXPECT_NEAR(out[j], c.expected[j], 1e-6) << c.dict;
  }
}

TEST(ExponentialFunction, NonFiniteResultsSaturateIntoTheRange) {
  // 0 raised to a negative power is infinite.
  std::unique_ptr<CPDFFunction> clamped =
      FromDict("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N -1 /Range [-5 5] >>");
  ASSERT_TRUE(clamped);
  EXPECT_EQ(Eval(*clamped, {0}, 1)[0], 5);
  EXPECT_NEAR(Eval(*clamped, {0.5}, 1)[0], 2, 1e-6);
  // A negative base to a fractional power is NaN, which counts as 0.
  std::unique_ptr<CPDFFunction> negative =
      FromDict("<< /FunctionType 2 /Domain [-1 1] /C0 [0] /C1 [1] /N 0.5 /Range [-5 5] >>");
  ASSERT_TRUE(negative);
  EXPECT_EQ(Eval(*negative, {-0.5}, 1)[0], 0);
  EXPECT_FALSE(FromDict("<< /FunctionType 2 /Domain [0 1 0 1] /N 1 >>"));  // one input only
}

TEST(StitchingFunction, IntervalsBoundsAndEncode) {
  ObjectStore store;
  store.Add(1,
            "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 1 0] "
            "/Functions [2 0 R 2 0 R] >>");
  store.Add(2, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>");
  std::unique_ptr<CPDFFunction> f = store.Create("1 0 R");
  ASSERT_TRUE(f);
  EXPECT_NEAR(Eval(*f, {0.25}, 1)[0], 0.5, 1e-6);
  EXPECT_NEAR(Eval(*f, {0.5}, 1)[0], 1.0, 1e-6);   // a bound belongs to the interval below
  EXPECT_NEAR(Eval(*f, {0.75}, 1)[0], 0.5, 1e-6);  // second half encoded backwards
  EXPECT_NEAR(Eval(*f, {2}, 1)[0], 0.0, 1e-6);     // clamped to the Domain
}

TEST(StitchingFunction, MalformedArraysGiveNull) {
  const std::string leaf = "<< /FunctionType 2 /Domain [0 1] /N 1 >>";
  const std::vector<std::string> bad = {
      "/Bounds [] /Encode [0 1]",                                  // no Functions
      "/Functions [] /Bounds [] /Encode []",                       // none at all
      "/Functions [LEAF LEAF] /Bounds [] /Encode [0 1 0 1]",       // Bounds too short
      "/Functions [LEAF] /Bounds [] /Encode [0 1 0]",              // Encode of the wrong length
      "/Functions [LEAF 7] /Bounds [0.5] /Encode [0 1 0 1]",       // an item that is no function
      "/Functions [LEAF] /Encode [0 1]",                           // no Bounds
  };
  for (std::string entries : bad) {
    for (size_t at; (at = entries.find("LEAF")) != std::string::npos;) entries.replace(at, 4, leaf);
    EXPECT_FALSE(FromDict("<< /FunctionType 3 /Domain [0 1] " + entries + " >>")) << entries;
  }
  EXPECT_TRUE(FromDict("<< /FunctionType 3 /Domain [0 1] /Functions [" + leaf +
                       "] /Bounds [] /Encode [0 1] >>"));
  EXPECT_FALSE(FromDict("<< /FunctionType 3 /Domain [0 1 0 1] /Functions [" + leaf +
                        "] /Bounds [] /Encode [0 1] >>"));  // one input only
}

TEST(StitchingFunction, CyclesDepthAndSharedSubFunctionsAreBounded) {
  const std::string stitch = "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [";
  {
    ObjectStore store;  // refers to itself
    store.Add(1, stitch + "1 0 R] >>");
    EXPECT_FALSE(store.Create("1 0 R"));
  }
  {
    ObjectStore store;  // through a second object
    store.Add(1, stitch + "2 0 R] >>");
    store.Add(2, stitch + "1 0 R] >>");
    EXPECT_FALSE(store.Create("1 0 R"));
  }
  // A chain of n stitching functions over one exponential function is n + 1 deep.
  auto chain = [&](int n) {
    ObjectStore store;
    for (int i = 1; i <= n; ++i) store.Add(i, stitch + std::to_string(i + 1) + " 0 R] >>");
    store.Add(n + 1, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>");
    return store.Create("1 0 R");
  };
  std::unique_ptr<CPDFFunction> deepest = chain(15);
  ASSERT_TRUE(deepest);
  EXPECT_NEAR(Eval(*deepest, {0.5}, 1)[0], 0.5, 1e-6);
  EXPECT_FALSE(chain(16));

  // Ten levels that each use the next one eight times would make 8^10 functions.
  ObjectStore store;
  for (int i = 1; i <= 10; ++i) {
    std::string items;
    for (int k = 0; k < 8; ++k) items += std::to_string(i + 1) + " 0 R ";
    store.Add(i, "<< /FunctionType 3 /Domain [0 1] /Bounds [0.1 0.2 0.3 0.4 0.5 0.6 0.7] "
                 "/Encode [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /Functions [" + items + "] >>");
  }
  store.Add(11, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
  EXPECT_FALSE(store.Create("1 0 R"));
}

}  // namespace

namespace {

// The conversions of function results, reached through a kind of function that adds nothing.
struct Conversions : CPDFFunction {
  using CPDFFunction::Clamp;
  using CPDFFunction::ClampedFromFloat;
  using CPDFFunction::ClampsInDoubles;
  using CPDFFunction::FixedFromFloat;
};

// Clamping in doubles gives what truncating to fixed point and then clamping gives, for floats
// of every exponent and sign, the values that are not finite, and bounds from a point to 2^53.
TEST(FunctionConversions, ClampInDoublesAsAfterTruncation) {
  std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 1e-30f, -1e-30f, 1e38f, -1e38f,
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min()};
  for (uint32_t bits = 0; bits < 0xFFFFF000u; bits += 0x10003u) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
  }
  const int64_t one = CKLFixed::kOne;
  const std::pair<int64_t, int64_t> bounds[] = {
      {0, one},          {-one, one},     {-5 * one, -one},         {one / 3, one / 3},      {-1, 1},
      {0, 0},            {7, 9},          {-(int64_t{1} << 53), int64_t{1} << 53},
      {-(int64_t{1} << 40) - 3, (int64_t{1} << 45) + 5}};
  for (const auto& [lo, hi] : bounds) {
    ASSERT_TRUE(Conversions::ClampsInDoubles(lo, hi));
    for (float v : values) {
      EXPECT_EQ(Conversions::ClampedFromFloat(v, static_cast<double>(lo), static_cast<double>(hi)),
                Conversions::Clamp(Conversions::FixedFromFloat(v), lo, hi))
          << v << " in " << lo << " " << hi;
    }
  }
  EXPECT_FALSE(Conversions::ClampsInDoubles(one, 0));  // a Range upside down
  EXPECT_FALSE(Conversions::ClampsInDoubles(0, (int64_t{1} << 53) + 1));
  EXPECT_FALSE(Conversions::ClampsInDoubles(INT64_MIN, INT64_MAX));
}

}  // namespace
