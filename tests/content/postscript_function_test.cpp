// Calculator functions: check values, what the compiler accepts and refuses, and programs that
// break the stack, divide integers by zero or produce values that are not finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "content/postscript_function.h"
#include "tests/content/object_store_util.h"

namespace {

using kltest::Calculator;
using kltest::Eval;

struct PsCase {
  std::string program;
  std::vector<double> inputs;
  std::vector<double> expected;
};

void ExpectOutputs(const std::vector<PsCase>& cases, const std::string& domain, const std::string& range) {
  for (const PsCase& c : cases) {
    std::unique_ptr<CPDFFunction> f = Calculator(c.program, domain, range);
    ASSERT_TRUE(f) << c.program;
    const std::vector<double> out = Eval(*f, c.inputs, static_cast<int>(c.expected.size()));
    for (size_t j = 0; j < out.size(); ++j) EXPECT_NEAR(out[j], c.expected[j], 1e-5) << c.program;
  }
}

TEST(CalculatorFunction, CheckValues) {
  ExpectOutputs(
      {
          {"{ 2 mul }", {0.25}, {0.5}},
          {"{ 1 eq { 1 } { 0 } ifelse }", {1.0}, {1}},  // integer literal against a real input
          {"{ pop -2.6 round }", {0}, {-3}},
          {"{ pop 2.5 round }", {0}, {3}},
          {"{ pop -2.5 round }", {0}, {-2}},            // halves go up
          {"{ pop -2.5 cvi }", {0}, {-2}},              // toward zero
          {"{ pop 90 sin }", {0}, {1}},                 // degrees
          // A negative angle too small to move 360 is a whole turn: exactly 0, not sin(2 pi).
          {"{ pop -0.00000000000000000001 sin 1000000000000.0 mul }", {0}, {0}},
          {"{ pop 60 cos }", {0}, {0.5}},
          {"{ pop -1 0 atan }", {0}, {270}},
          {"{ pop -7 2 idiv }", {0}, {-3}},
          {"{ pop -7 2 mod }", {0}, {-1}},
          {"{ pop 5 not }", {0}, {-6}},
          {"{ pop true not { 1 } { 0 } ifelse }", {0}, {0}},
          {"{ pop 3 4 2 copy add add add }", {0}, {14}},
          {"{ pop 1 2 3 3 1 roll pop pop }", {0}, {3}},
          {"{ pop 1 2 3 3 -1 roll pop pop }", {0}, {2}},
          {"{ 0 1 { 0.5 add } if }", {0.25}, {0.5}},
          {"{ }", {2.5}, {2.5}},                        // inputs are not clipped to the Domain
          {"{ pop -.5 }", {0}, {-0.5}},
          {"{ pop 5-3 }", {0}, {5}},                    // an integer stops at its first non-digit
          {"{ pop - }", {0}, {0}},
          {"{ pop 4294967297 }", {0}, {1}},             // wraps in 32 bits
          {"{ % a comment { } \r pop 7 }", {0}, {7}},
          {"{pop 1 2 add}", {0}, {3}},
      },
      "[0 1]", "[-1000 1000]");
}

TEST(CalculatorFunction, OutputsComeOffTheStackAndAreClamped) {
  ExpectOutputs({{"{ dup 2 mul }", {0.25}, {0.25, 0.5}},
                 {"{ pop 2.0 -3 }", {0}, {1, 0}}},
                "[0 1]", "[0 1 0 1]");
  // Two inputs, pushed in order.
  ExpectOutputs({{"{ sub }", {0.75, 0.25}, {0.5}}}, "[0 1 0 1]", "[0 1]");
}

TEST(CalculatorFunction, CompilerAcceptsAndRefuses) {
  const std::vector<std::string> refused = {
      "{ foo }", "{ ADD }", "{ 1 { 2 } { 3 } if }", "{ { 1 } ifelse }", "{ 1 { 2 } }",
      "1 { }", "{ 1 add", "{ 1 $ }", "{ 1.5e3 }", "{ 1 { 2 } if", "", "  % only a comment",
  };
  for (const std::string& program : refused) EXPECT_FALSE(Calculator(program)) << program;
  const std::vector<std::string> accepted = {
      "{ 1 { 2 } if }", "{ }", "{ 1 } trailing text", "\n { \t 1 \n }", "{ 1 {2}{3}ifelse }",
  };
  for (const std::string& program : accepted) EXPECT_TRUE(Calculator(program)) << program;

  // Nesting of conditionals is capped.
  auto nested = [](int depth) {
    std::string program = "{ ";
    for (int i = 0; i < depth; ++i) program += "true { ";
    program += "0.5 ";
    for (int i = 0; i < depth; ++i) program += "} if ";
    return program + "}";
  };
  std::unique_ptr<CPDFFunction> deepest = Calculator(nested(64));
  ASSERT_TRUE(deepest);
  EXPECT_NEAR(Eval(*deepest, {0}, 1)[0], 0.5, 1e-6);
  EXPECT_FALSE(Calculator(nested(65)));

  // A calculator function needs a Range and a stream.
  kltest::ObjectStore store;
  store.AddStream(1, "/FunctionType 4 /Domain [0 1]", "{ }");
  store.Add(2, "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>");
  EXPECT_FALSE(store.Create("1 0 R"));
  EXPECT_FALSE(store.Create("2 0 R"));
}

// A program that goes wrong stops there; its outputs are what the stack then holds, clamped to
// the Range, with 0 for values it lacks.
TEST(CalculatorFunction, FaultsStopTheProgram) {
  std::string fill;  // 200 pushes: the stack holds 127 values
  for (int i = 1; i <= 200; ++i) fill += std::to_string(i) + " ";
  std::string full;  // exactly 127 values
  for (int i = 1; i <= 126; ++i) full += std::to_string(i) + " ";
  ExpectOutputs(
      {
          {"{ pop " + fill + "}", {0}, {127}},
          {"{ " + full + "dup pop }", {0.5}, {126}},   // 127 values fit, a 128th does not
          {"{ " + full + "pop 5 }", {0.5}, {5}},
          {"{ pop pop 5 }", {0}, {0}},                   // underflow
          {"{ pop 7 0 idiv 9 }", {0}, {0}},
          {"{ pop 7 0 mod 9 }", {0}, {0}},
          {"{ pop -2147483648 -1 idiv 9 }", {0}, {-1}},
          {"{ pop -2147483648 -1 mod 9 }", {0}, {-1}},
          {"{ 5 copy 9 }", {0.5}, {5}},                  // more than the stack holds
          {"{ -1 copy 9 }", {0.5}, {-1}},
          {"{ 3 index 9 }", {0.5}, {3}},
          {"{ 1 index 9 }", {0.5}, {1}},                 // only the input lies below
          {"{ 1 2 5 1 roll 9 }", {0.5}, {1}},
          {"{ pop 99999999999.0 cvi 9 }", {0}, {1000}},  // no integer holds it
          {"{ pop { 1 } if 9 }", {0}, {0}},              // if on an empty stack
      },
      "[0 1]", "[-1000 1000]");
  // Missing values are 0 before the clamp.
  ExpectOutputs({{"{ pop }", {0.5}, {0.25, 0.25}}}, "[0 1]", "[0.25 1 0.25 1]");
}

TEST(CalculatorFunction, ValuesThatAreNotFiniteClamp) {
  ExpectOutputs(
      {
          {"{ pop 1 0 div }", {0}, {100}},
          {"{ pop -1 0 div }", {0}, {-100}},
          {"{ pop 0 ln }", {0}, {-100}},
          {"{ pop -1 sqrt }", {0}, {0}},   // NaN
          {"{ pop 0 0 div }", {0}, {0}},
          {"{ pop 10 40 exp }", {0}, {100}},
          {"{ pop -1 sqrt sin }", {0}, {0}},  // NaN
          {"{ pop 1 0 div cos }", {0}, {0}},  // no angle: NaN
      },
      "[0 1]", "[-100 100]");
}

// A row gives each point what it gives alone where its outputs are NaN, infinite, huge, zero of
// either sign or beyond the Range, for Ranges narrow, wide, empty and too wide for doubles to
// hold their values exactly after scaling, on rows of no whole number of fours.
TEST(CalculatorFunction, RowsOfValuesThatAreNotFiniteClampAsPoints) {
  constexpr int kPoints = 67, kOutStride = 5;
  CKLFixed in[kPoints];
  for (int p = 0; p < kPoints; ++p) in[p] = CKLFixed::kOne / 2 + (p - kPoints / 2) * (p % 3 == 0 ? 1 : 40000);
  const char* const program =
      "{ 0.5 sub dup dup div 1 index 1 exch div 2 index 1000000000000000000000000000000.0 mul 3 index -1 mul }";
  for (const char* range : {"[-1 1 -1 1 -1 1 -1 1]", "[-0.5 0.25 0 0 -3 3 -100000 100000]",
                            "[-100000000 100000000 -100000000 1 0 0.5 -0.0001 0.0001]",
                            "[0 0 -1 -1 2 2 0.5 0.5]"}) {
    std::unique_ptr<CPDFFunction> f = Calculator(program, "[0 1]", range);
    ASSERT_TRUE(f) << range;
    CKLFixed row[kPoints * kOutStride];
    f->EvaluateRow(in, 1, row, kOutStride, kPoints);
    for (int p = 0; p < kPoints; ++p) {
      CKLFixed point[CPDFFunction::kMaxInputs] = {in[p]};
      CKLFixed alone[CPDFFunction::kMaxOutputs] = {};
      f->Evaluate(point, alone);
      for (int j = 0; j < 4; ++j) ASSERT_EQ(row[p * kOutStride + j], alone[j]) << range << " point " << p << " output " << j;
      EXPECT_EQ(row[p * kOutStride + 4], 0);
    }
  }
}

}  // namespace

namespace {

// Programs of every operator kind on two inputs: the operators of shadings, integer, bitwise and
// boolean work, stack moves by literal counts, faults that depend on the inputs, conditionals.
const char* const kTwoInputPrograms[] = {
    "{ pop }",
    "{ add 2 div }",
    "{ 0 }",
    "{ 0.5 sub exch 0.5 sub dup mul exch dup mul add sqrt 2 sqrt mul }",
    "{ pop 100 div }",
    "{ 2 copy mul }",
    "{ 4 mul floor exch 4 mul floor add 2 mod }",
    "{ dup mul exch dup mul add sqrt 1440 mul sin 1 add 2 div }",
    "{ 2 copy add 90 mul sin dup mul 3 1 roll 180 mul sin dup mul exch 180 mul sin dup mul 3 1 roll exch }",
    "{ cvi exch 3 mul cvi 2 idiv exch }",
    "{ 7 mul cvi 3 and exch 5 mul cvi 2 bitshift xor }",
    "{ 2 copy gt 3 1 roll le }",
    "{ 2 index 1 index exch pop add neg abs }",
    "{ 100 mul cvi exch 100 mul cvi 1 index 1 index 3 -1 roll mod }",
    "{ 10 mul cvi exch 10 mul cvi idiv 2 }",
    "{ 1 add ln exch 2 exp add 3 atan 45 cos mul }",
    "{ 0.3 sub abs exch 0.6 sub neg round ceiling truncate cvr add }",
    "{ 1 2 3 4 5 5 2 roll 7 copy pop pop pop }",
    "{ true false or not 1 and add }",
    "{ 2 copy eq 3 1 roll ne xor }",
    "{ 3.7 cvi 2 bitshift -1 bitshift 1 sub mul }",
    "{ sqrt exch log }",
    "{ 1000000000 dup mul cvr div }",
    "{ 1 index 1 index 4 1 roll lt 1 0 index not or }",
    "{ 1000 mul cvi exch 0.001 add 3000000000.0 mul cvi }",
    "{ exch 1.5 mul sin exch -3.25 mul cos neg -7 mod }",
    "{ 0.5 gt { 1 } { 0 } ifelse 3 -2 roll }",
    "{ pop pop pop 4 }",
    "{ 2 copy 2 copy 2 copy 2 copy 7 -3 roll 4 index 3 2 roll pop sub mul sub atan }",
    // Conditionals: ways that leave values of other types, nested ways, a way that faults
    // where it is not taken, constant conditions, ways that leave stacks of other depths.
    "{ exch 360 mul sin 2 add 4 div sub abs .1 exch sub dup 0 lt { pop 0 } if 10 mul sqrt 1 exch sub dup dup }",
    "{ 2 copy gt { sub 10 mul cvi } { add } ifelse 3 mul }",
    "{ dup 0.5 lt { 0.25 lt { 1 } { 2 } ifelse } { pop 3 } ifelse exch }",
    "{ dup 0 eq { pop 1 } { 10 exch 0.5 mul cvi idiv } ifelse }",
    "{ true { 2 mul } if 1 2 gt { exch } { 3 } ifelse }",
    "{ 2 copy 0.5 gt exch 0.5 gt and { add } { sub } ifelse }",
    "{ 2 copy lt { exch } if sub }",
    "{ dup 0.5 gt { pop } if }",
    // A way too long to run at every point next to the other.
    "{ dup 0.5 lt { 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul 1.1 mul } if }",
};

enum class Run { kPoints, kStackMachine, kRow };

// The raw outputs of every program above on an 8 x 8 grid of inputs, hashed: point by point
// (with the register form where there is one, or with the stack machine alone) or as one row.
// `forms` counts the programs that have a register form.
uint64_t HashOfOutputs(Run run, int* forms) {
  const double values[] = {0, 0.25, 0.5, 0.7, 1, 0.123456, -0.3, 1.7};
  constexpr int kPoints = 64, kOutStride = 5;  // one more than the outputs: that one stays 0
  CKLFixed in[kPoints * 2];
  for (int p = 0; p < kPoints; ++p) {
    in[2 * p] = kltest::ToFixed(values[p / 8]);
    in[2 * p + 1] = kltest::ToFixed(values[p % 8]);
  }
  uint64_t hash = 1469598103934665603u;
  for (const char* program : kTwoInputPrograms) {
    std::unique_ptr<CPDFFunction> f = Calculator(program, "[0 1 0 1]", "[-1000 1000 -1000 1000 -1000 1000 -1000 1000]");
    EXPECT_TRUE(f) << program;
    if (!f) continue;
    auto& calculator = static_cast<CPDFFuncPostScript&>(*f);
    *forms += calculator.registers.usable;
    if (run == Run::kStackMachine) calculator.registers.usable = 0;
    CKLFixed out[kPoints * kOutStride];
    std::fill(std::begin(out), std::end(out), CKLFixed(-1));
    if (run == Run::kRow) {
      f->EvaluateRow(in, 2, out, kOutStride, kPoints);
    } else {
      for (int p = 0; p < kPoints; ++p) {
        CKLFixed point[CPDFFunction::kMaxInputs] = {in[2 * p], in[2 * p + 1]};
        CKLFixed values[CPDFFunction::kMaxOutputs] = {};
        f->Evaluate(point, values);
        std::copy(values, values + kOutStride, out + p * kOutStride);
      }
    }
    for (int p = 0; p < kPoints; ++p) {
      for (int j = 0; j < 4; ++j) hash = (hash ^ static_cast<uint64_t>(static_cast<int64_t>(out[p * kOutStride + j]))) * 1099511628211u;
      EXPECT_EQ(out[p * kOutStride + 4], 0) << program;
    }
  }
  return hash;
}

// A row whose points repeat an operand, or differ from the point before in its last bits, gives
// each point what it gives alone: sine, cosine and logarithms of neighbours are not taken for
// each other.
TEST(CalculatorFunction, RowsOfNearlyEqualOperandsGiveEachPointsOwnValue) {
  constexpr int kPoints = 48;
  CKLFixed in[kPoints];
  for (int p = 0; p < kPoints; ++p) in[p] = CKLFixed(int64_t{12345678} + (p / 3) * 4 + (p % 3 == 2 ? 1 : 0));
  for (const char* program : {"{ 1440 mul sin }", "{ 2000 mul cos }", "{ 100 mul ln }", "{ 10000 mul log }"}) {
    std::unique_ptr<CPDFFunction> f = Calculator(program, "[0 1]", "[-1000 1000]");
    ASSERT_TRUE(f) << program;
    CKLFixed row[kPoints];
    f->EvaluateRow(in, 1, row, 1, kPoints);
    int changes = 0;
    for (int p = 0; p < kPoints; ++p) {
      CKLFixed point[CPDFFunction::kMaxInputs] = {in[p]};
      CKLFixed alone[CPDFFunction::kMaxOutputs] = {};
      f->Evaluate(point, alone);
      ASSERT_EQ(row[p], alone[0]) << program << " point " << p;
      if (p > 0 && row[p] != row[p - 1]) ++changes;
    }
    EXPECT_GE(changes, kPoints / 6) << program;  // neighbours' values do differ
  }
}

// Every way of running gives, bit for bit, the outputs of the evaluator before the register form.
TEST(CalculatorFunction, RegisterFormGivesTheStackMachinesOutputs) {
  constexpr uint64_t kOutputsBefore = 0x6c5969d77b9269a1u;
  int forms = 0;
  EXPECT_EQ(HashOfOutputs(Run::kPoints, &forms), kOutputsBefore);
  // All but the program that underflows, the one that indexes past its inputs, the conditional
  // that rolls past its inputs, the one whose ways leave stacks of different depths and the one
  // with the long way.
  EXPECT_EQ(forms, static_cast<int>(std::size(kTwoInputPrograms)) - 5);
  EXPECT_EQ(HashOfOutputs(Run::kStackMachine, &forms), kOutputsBefore);
  EXPECT_EQ(HashOfOutputs(Run::kRow, &forms), kOutputsBefore);
}

}  // namespace

namespace {

// Sine and cosine of angles of many turns, of both signs, near and at whole turns and quarters:
// the reduction to one turn is exact, so each equals the sine of the float angle's remainder.
TEST(CalculatorFunction, SinesOfManyTurns) {
  const double angles[] = {0.0,       359.99997,  360.0,      360.00003, 719.99994,  720.0,
                           1000.5,    1439.9999,  1440.0,     2448.0,    -360.0,     -359.99997,
                           -720.0001, -1080.0,    -1000.25,   3.0e7,     -2.5e8,     2.1e9,
                           4.0e9,     -9.5e9,     45.000004,  -90.0,     1.0e-30,    -1.0e-30};
  for (double angle : angles) {
    for (const char* op : {"sin", "cos"}) {
      const float given = static_cast<float>(angle);
      std::ostringstream program;
      program.precision(17);
      program << "{ pop " << std::fixed << static_cast<double>(given) << " " << op << " }";
      std::unique_ptr<CPDFFunction> f = Calculator(program.str(), "[0 1]", "[-2 2]");
      ASSERT_TRUE(f) << program.str();
      // The reference: the library's remainder, then the same steps as the operator.
      double a = std::fmod(static_cast<double>(given) + (op[0] == 'c' ? 90.0 : 0.0), 360.0);
      if (a < 0) a += 360.0;
      const double quarter = a / 90.0;
      const float expected = quarter == std::floor(quarter) ? static_cast<float>(std::array{0, 1, 0, -1}[static_cast<int>(quarter) & 3])
                                                             : static_cast<float>(std::sin(a * (std::numbers::pi / 180.0)));
      CKLFixed in[CPDFFunction::kMaxInputs] = {};
      CKLFixed out[CPDFFunction::kMaxOutputs] = {};
      f->Evaluate(in, out);
      EXPECT_EQ(out[0], CKLFixed::FromFloat(expected)) << program.str();
    }
  }
}

}  // namespace
