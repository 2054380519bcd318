// The note icons of Text annotations: the name table, and each drawing as content that our parser
// and interpreter take without complaint and that stays inside its 20 x 20 box.
#include "annots/text_icons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "content/content_run.h"
#include "content/op_list.h"
#include "tests/content/op_list_dump.h"
#include "tests/content/recording_target.h"

namespace {

const char* const kNames[kKLTextIconCount] = {
    "Note",   "Comment", "Key",        "Help",         "NewParagraph", "Paragraph", "Insert",  "Check",
    "Circle", "Cross",   "CrossHairs", "RightArrow",   "RightPointer", "Star",      "UpArrow", "UpLeftArrow"};

int32_t IndexOf(const char* name) {
  return KLTextIconIndex(reinterpret_cast<const uint8_t*>(name), static_cast<int32_t>(std::strlen(name)));
}

TEST(TextIcons, NamesMapToTheirIndexAndEverythingElseToNote) {
  for (int32_t i = 0; i < kKLTextIconCount; ++i) {
    EXPECT_STREQ(KLTextIconName(i), kNames[i]);
    EXPECT_EQ(IndexOf(kNames[i]), i) << kNames[i];
  }
  // Case matters, prefixes and longer names do not match, and nothing at all gives Note.
  for (const char* other : {"star", "STAR", "Sta", "Stars", "Note ", "Unknown"}) EXPECT_EQ(IndexOf(other), 0) << other;
  EXPECT_EQ(KLTextIconIndex(reinterpret_cast<const uint8_t*>("Star"), 0), 0);
  EXPECT_EQ(KLTextIconIndex(nullptr, 4), 0);
  // The length decides, not a terminating zero: "Check" within "Checkbox".
  EXPECT_EQ(KLTextIconIndex(reinterpret_cast<const uint8_t*>("Checkbox"), 5), 7);
  for (int32_t outside : {-1, kKLTextIconCount, 1000}) {
    EXPECT_EQ(KLTextIconName(outside), nullptr);
    EXPECT_EQ(KLTextIconDrawing(outside), nullptr);
  }
}

// Every drawing starts with its line state in the fixed order and two blanks.
TEST(TextIcons, EachDrawingStartsWithItsLineState) {
  const char* const preambles[kKLTextIconCount] = {
      "0 G 0 i 0.61 w 4 M 0 j 0 J  ",
      "0 G 0 i 0.60 w 4 M 1 j 0 J  0 G 0 i 0.59 w 4 M 1 j 0 J  ",
      "0 G 0 i 0.59 w 4 M 1 j 0 J  ",
      "0 G 0 i 0.59 w 4 M 1 j 0 J  ",
      "0 G 0 i 0.58 w 4 M 0 j 0 J  ",
      "0 G 0 i 0.59 w 4 M 1 j 0 J  ",
      "0 G 0 i 0.59 w 4 M 0 j 0 J  ",
      "0 G 0 i 0.59 w 4 M 1 j 0 J  ",
      "0 G 0 i 0.59 w 4 M 1 j 0 J  ",
      "0 G 0 i 0.59 w 4 M 1 j 0 J  ",
      "0 G 0 i 0.61 w 4 M 0 j 0 J  ",
      "0 G 0 i 0.59 w 4 M 0 j 0 J  ",
      "0 G 0.59 w 4 M 0 j 0 J  ",
      "0 G 0 i 0.59 w 4 M 1 j 0 J  ",
      "0 G 0 i 0.59 w 4 M 1 j 0 J  ",
      "0 G 0 i 0.59 w 4 M 1 j 0 J  ",
  };
  for (int32_t i = 0; i < kKLTextIconCount; ++i) {
    const std::string drawing = KLTextIconDrawing(i);
    EXPECT_EQ(drawing.rfind(preambles[i], 0), 0u) << kNames[i];
    EXPECT_NE(drawing.back(), '\n') << kNames[i];
  }
  // The second paragraph icon turns to width 0.59 and round joins for its outline.
  EXPECT_NE(std::string(KLTextIconDrawing(4)).find("q 0 G 0 i 0.59 w 4 M 1 j 0 J  "), std::string::npos);
}

bool IsNumber(const std::string& token) {
  char* end = nullptr;
  std::strtod(token.c_str(), &end);
  return end && *end == 0 && !token.empty();
}

// The operators a drawing may use, with their operand counts.
const std::map<std::string, size_t> kOperators = {
    {"m", 2}, {"l", 2}, {"c", 6}, {"v", 4}, {"y", 4}, {"h", 0}, {"re", 4}, {"b", 0}, {"B", 0}, {"f", 0},
    {"S", 0}, {"q", 0}, {"Q", 0}, {"cm", 6}, {"w", 1}, {"j", 1}, {"J", 1}, {"M", 1}, {"i", 1}, {"G", 1}};

// Each operator is one of the few a drawing may use, with exactly its operands, numbers short,
// saves balanced, every path painted, and cm only as a translation.
TEST(TextIcons, EachDrawingUsesOnlyPathPaintingAndLineStateOperators) {
  for (int32_t i = 0; i < kKLTextIconCount; ++i) {
    SCOPED_TRACE(kNames[i]);
    std::istringstream in(KLTextIconDrawing(i));
    std::vector<std::string> operands;
    std::string token;
    int depth = 0;
    bool pathOpen = false;
    int32_t operators = 0;
    while (in >> token) {
      if (IsNumber(token)) {
        const size_t dot = token.find('.');
        EXPECT_TRUE(dot == std::string::npos || token.size() - dot - 1 <= 4) << token;
        operands.push_back(token);
        continue;
      }
      ++operators;
      const auto known = kOperators.find(token);
      ASSERT_TRUE(known != kOperators.end()) << "operator " << token;
      EXPECT_EQ(operands.size(), known->second) << token;
      if (token == "cm") {
        EXPECT_EQ(operands[0] + operands[1] + operands[2] + operands[3], "1001");
      }
      if (token == "q") ++depth;
      if (token == "Q") --depth;
      EXPECT_GE(depth, 0);
      if (token == "m" || token == "re") pathOpen = true;
      if (token == "b" || token == "B" || token == "f" || token == "S") pathOpen = false;
      operands.clear();
    }
    EXPECT_TRUE(operands.empty());
    EXPECT_EQ(depth, 0);
    EXPECT_FALSE(pathOpen);
    // The parser sees the same operations.
    CPDFOpList ops;
    ASSERT_EQ(kltest::TokenizeText(KLTextIconDrawing(i), &ops), CPDFOpList::kParseOk);
    EXPECT_EQ(ops.OpCount(), operators);
  }
}

// Runs a drawing through the interpreter: every part is painted, filled parts with the non-zero
// rule, and every stroke (half its width around its points) and fill lies inside the box. The two
// drawings given in full (Insert, RightPointer) touch the edge by design and are left out of the
// box check.
TEST(TextIcons, EachDrawingPaintsInsideItsBox) {
  for (int32_t i = 0; i < kKLTextIconCount; ++i) {
    SCOPED_TRACE(kNames[i]);
    CPDFOpList ops;
    ASSERT_EQ(kltest::TokenizeText(KLTextIconDrawing(i), &ops), CPDFOpList::kParseOk);
    kltest::RecordingTarget target;
    CPDFContentRun run;
    run.ops = &ops;
    run.target = &target;
    ASSERT_EQ(CPDFOpList::Run(&run), 0);
    ASSERT_FALSE(target.events.empty());
    bool stroked = false;
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const kltest::TraceEvent& e : target.events) {
      ASSERT_TRUE(e.kind == "fill" || e.kind == "stroke") << e.kind;
      ASSERT_FALSE(e.points.empty());
      if (e.kind == "fill") {
        EXPECT_TRUE(e.nonzero);
      }
      const double half = e.kind == "stroke" ? e.lineWidth / 2 : 0;
      if (e.kind == "stroke") {
        stroked = true;
        EXPECT_EQ(e.color, std::vector<int>{0});  // black
        EXPECT_GT(e.lineWidth, 0.5);
      }
      for (const kltest::PathPoint& p : e.points) {
        const double x = e.ctm[0] * p.x + e.ctm[2] * p.y + e.ctm[4];
        const double y = e.ctm[1] * p.x + e.ctm[3] * p.y + e.ctm[5];
        x0 = std::min(x0, x - half);
        y0 = std::min(y0, y - half);
        x1 = std::max(x1, x + half);
        y1 = std::max(y1, y + half);
      }
    }
    EXPECT_TRUE(stroked);
    if (i == 6 || i == 12) continue;
    EXPECT_GE(x0, 0);
    EXPECT_GE(y0, 0);
    EXPECT_LE(x1, 20);
    EXPECT_LE(y1, 20);
    // Each drawing fills most of its box.
    EXPECT_GT(std::min(x1 - x0, y1 - y0), 8);
  }
}

}  // namespace
