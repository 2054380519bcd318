// Calculator functions: check values, what the compiler accepts and refuses, and programs that
// break the stack, divide integers by zero or produce values that are not finite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/postscript_function.h"
#include "tests/content/object_store_util.h"

namespace {

using kltest::Calculator;
using kltest::Eval;

struct Case {
  std::string program;
  std::vector<double> inputs;
  std::vector<double> expected;
};

void ExpectOutputs(const std::vector<Case>& cases, const std::string& domain, const std::string& range) {
  for (const Case& c : cases) {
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
      },
      "[0 1]", "[-100 100]");
}

}  // namespace
