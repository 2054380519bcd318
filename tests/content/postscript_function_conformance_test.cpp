// Calculator functions against Ghostscript: every operator, run by both on the same inputs, gives
// the same outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/content/object_store_util.h"
#include "tests/support/test_support.h"

namespace {

// Inputs are pushed in order, so the last one is on top when the program starts. `outputs` is the
// number of values the program must leave on the stack, and it also sets how many pairs the
// function's Range gets.
struct Case {
  std::string program;
  std::vector<double> inputs;
  int outputs = 1;
};

// Booleans are turned into numbers, since a function's outputs are numbers.
const char kBool[] = " { 1 } { 0 } ifelse";

// Programs that work on constants still take one input, a 0 that their leading pop discards: the
// failure message reads inputs[0], so no case may have an empty input list. Operators that yield a
// boolean get the kBool suffix, because only numbers can be compared.
std::vector<Case> Cases() {
  const std::string b = kBool;
  return {
      {"{ abs }", {-0.75}},
      {"{ pop -5 abs }", {0}},
      {"{ 0.5 add }", {0.25}},
      {"{ pop 2 3 add }", {0}},
      {"{ pop 12 10 and }", {0}},
      {"{ pop true false and" + b + " }", {0}},
      {"{ pop 1 1 atan }", {0}},
      {"{ pop -1 -1 atan }", {0}},
      {"{ 2 exch atan }", {0.25}},
      {"{ pop 0 -3 atan }", {0}},
      {"{ pop 1 4 bitshift }", {0}},
      {"{ pop 256 -3 bitshift }", {0}},
      {"{ pop -16 -2 bitshift }", {0}},
      {"{ ceiling }", {2.25}},
      {"{ neg ceiling }", {2.25}},
      {"{ pop 3 ceiling }", {0}},
      {"{ pop 1 2 3 2 copy add add add add }", {0}},
      {"{ 360 mul cos }", {0.125}},
      {"{ pop -400 cos }", {0}},
      {"{ pop 180 cos }", {0}},
      {"{ 10 mul cvi }", {0.75}},
      {"{ neg 10 mul cvi }", {0.75}},
      {"{ pop 3.999 cvi }", {0}},
      {"{ pop 7 cvr 2 div }", {0}},
      {"{ 4 div }", {0.5}},
      {"{ pop 7 2 div }", {0}},
      {"{ dup mul }", {0.75}},
      {"{ 0.5 eq" + b + " }", {0.5}},
      {"{ 0.5 eq" + b + " }", {0.25}},
      {"{ pop 2 2.0 eq" + b + " }", {0}},
      {"{ pop 3 4 eq" + b + " }", {0}},
      {"{ 1 exch sub }", {0.25}},
      {"{ 2 exp }", {0.75}},
      {"{ pop 2 0.5 exp }", {0}},
      {"{ pop 9 -1 exp }", {0}},
      {"{ pop false" + b + " }", {0}},
      {"{ pop true" + b + " }", {0}},
      {"{ floor }", {2.75}},
      {"{ neg floor }", {2.75}},
      {"{ 0.5 ge" + b + " }", {0.5}},
      {"{ 0.5 ge" + b + " }", {0.25}},
      {"{ 0.5 gt" + b + " }", {0.5}},
      {"{ pop 4 3 gt" + b + " }", {0}},
      {"{ 0.5 le" + b + " }", {0.5}},
      {"{ 0.5 lt" + b + " }", {0.5}},
      {"{ pop 3 4 lt" + b + " }", {0}},
      {"{ pop 17 5 idiv }", {0}},
      {"{ pop -17 5 idiv }", {0}},
      {"{ 1 2 3 2 index add add add add }", {0.5}},
      {"{ pop 1 2 0 index add add }", {0}},
      {"{ ln }", {0.5}},
      {"{ pop 1000 log }", {0}},
      {"{ log }", {0.5}},
      {"{ pop 17 5 mod }", {0}},
      {"{ pop -17 5 mod }", {0}},
      {"{ 3 mul }", {0.25}},
      {"{ pop 6 7 mul }", {0}},
      {"{ 0.25 ne" + b + " }", {0.25}},
      {"{ neg }", {0.5}},
      {"{ pop 5 neg }", {0}},
      {"{ pop 12 not }", {0}},
      {"{ pop false not" + b + " }", {0}},
      {"{ pop 12 3 or }", {0}},
      {"{ pop false true or" + b + " }", {0}},
      {"{ pop 1 2 3 4 4 -2 roll pop pop pop }", {0}},
      {"{ pop 1 2 3 4 4 6 roll pop pop pop }", {0}},
      {"{ pop 1 2 3 3 0 roll pop pop }", {0}},
      {"{ 10 mul round }", {0.25}},
      {"{ neg 10 mul round }", {0.25}},
      {"{ pop 2.49 round }", {0}},
      {"{ 360 mul sin }", {0.125}},
      {"{ pop 270 sin }", {0}},
      {"{ pop -30 sin }", {0}},
      {"{ pop 1000 sin }", {0}},
      {"{ sqrt }", {0.25}},
      {"{ pop 2 sqrt }", {0}},
      {"{ 0.125 sub }", {0.5}},
      {"{ pop 3 10 sub }", {0}},
      {"{ 10 mul truncate }", {0.75}},
      {"{ neg 10 mul truncate }", {0.75}},
      {"{ pop 12 10 xor }", {0}},
      {"{ pop true true xor" + b + " }", {0}},
      // Conditionals, nested, and programs of the kind that tint transforms use.
      {"{ dup 0.5 gt { 0.5 sub 2 mul } { dup 0.25 lt { pop 0 } if } ifelse }", {0.75}},
      {"{ dup 0.5 gt { 0.5 sub 2 mul } { dup 0.25 lt { pop 0 } if } ifelse }", {0.125}},
      {"{ dup 0.5 gt { 0.5 sub 2 mul } { dup 0.25 lt { pop 0 } if } ifelse }", {0.375}},
      {"{ dup 0.84 mul exch 0 exch dup 0.44 mul exch 0.21 mul }", {0.5}, 4},
      {"{ 1 exch sub dup dup }", {0.25}, 3},
      {"{ exch dup mul exch dup mul add sqrt }", {0.75, 0.25}},
      {"{ 2 copy gt { exch } if pop }", {0.75, 0.25}},
  };
}

// Ghostscript's stack after each case, bottom first; a case that failed there has no values.
std::vector<std::vector<double>> RunGhostscript(const std::vector<Case>& cases) {
  // All cases go into one script, so Ghostscript starts once, and its output is split again by the
  // "--" line printed after each case.
  std::ostringstream ps;
  for (const Case& c : cases) {
    // Clearing first keeps anything left on the stack from being counted as this case's output.
    ps << "clear ";
    // The stream writes six significant digits, enough to give inputs such as 0.125 exactly.
    for (double v : c.inputs) ps << v << ' ';
    // The program text carries its own braces, so it is a procedure that stopped can run. An error
    // leaves true and the stack is cleared; otherwise count array astore gathers the whole stack
    // and forall prints it one value a line, bottom first. For "{ 1 exch sub dup dup }" on 0.25
    // that is 0.75 three times, then "--".
    ps << c.program << " stopped { clear } { count array astore { = } forall } ifelse (--) =\n";
  }
  ps << "quit\n";
  const std::string path = kltest::TempDir() + "/calculator_cases.ps";
  EXPECT_TRUE(kltest::WriteFile(path, ps.str()));
  // -q keeps the startup banner out of the output, where its lines would be read as values.
  const kltest::ToolResult run = kltest::RunTool({"gs", "-q", "-dNODISPLAY", "-dBATCH", path});
  EXPECT_EQ(run.exitCode, 0);
  // One empty list is open from the start and each "--" opens the next, so N cases leave N + 1
  // lists.
  std::vector<std::vector<double>> results(1);
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "--") {
      results.emplace_back();
    } else {
      // Text that is no number becomes 0 here instead of being rejected.
      results.back().push_back(std::strtod(line.c_str(), nullptr));
    }
  }
  // Drops the list opened by the last marker. If the script ends early there are fewer markers,
  // and the caller's size check fails.
  results.pop_back();
  return results;
}

TEST(CalculatorAgainstGhostscript, EveryOperatorGivesTheSameOutputs) {
  // Must come before RunGhostscript, which expects the tool to run and exit with 0.
  if (!kltest::HaveTool("gs")) GTEST_SKIP() << "gs is not installed";
  const std::vector<Case> cases = Cases();
  const std::vector<std::vector<double>> expected = RunGhostscript(cases);
  // Results are matched to cases by index alone, so a differing count has to end the test here.
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(static_cast<int>(expected[i].size()), c.outputs) << c.program;
    // The mismatch is already reported; going on would index expected[i] past its end.
    if (static_cast<int>(expected[i].size()) != c.outputs) continue;
    std::string domain, range;
    // One pair per input and per output, wide enough that clamping to Domain or Range changes none
    // of these values; the atan of -1 -1, for example, is 225.
    for (size_t k = 0; k < c.inputs.size(); ++k) domain += "-1000 1000 ";
    for (int j = 0; j < c.outputs; ++j) range += "-10000 10000 ";
    std::unique_ptr<CPDFFunction> f = kltest::Calculator(c.program, "[" + domain + "]", "[" + range + "]");
    ASSERT_TRUE(f) << c.program;
    const std::vector<double> ours = kltest::Eval(*f, c.inputs, c.outputs);
    // The tolerance is relative above 1 and absolute below it: 225 may differ by 0.0225, 0.25 by
    // 0.0001.
    for (int j = 0; j < c.outputs; ++j) {
      // Ghostscript prints six significant digits.
      const double tolerance = 1e-4 * std::max(1.0, std::fabs(expected[i][j]));
      EXPECT_NEAR(ours[j], expected[i][j], tolerance) << c.program << " on " << c.inputs[0];
    }
  }
}

}  // namespace
