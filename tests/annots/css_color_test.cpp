// The colour of a CSS style text: the first "color" property, as a hexadecimal value or a
// parenthesised triple.
#include "annots/css_color.h"

#include <gtest/gtest.h>

namespace {

TEST(CSSColor, ReadsTheColorProperty) {
  constexpr uint32_t kBefore = 0x12345678;
  struct Case {
    const char* style;
    uint32_t color;
  };
  const Case cases[] = {
      {"font: 12pt Helvetica; color:#FF8000", 0x00FF8000},
      {"color:#ff8000", 0x00FF8000},                       // at the start, either case
      {"color:#80FF8000", 0x80FF8000},                     // eight digits: the alpha too
      {"color:#123456789ABC", 0x12345678},                 // only the first eight digits
      {"color:rgb(255, 128, 0)", 0x12FF8000},              // the alpha byte stays
      {"color:(300, 128, 0)", 0x12FF8000},                 // clamped to 255
      {"color:(99999999999999999999, 1, 2)", 0x12FF0102},  // a long number does not wrap
      {"background-color:#00ff00; color:#FF8000", 0x00FF8000},
      {"background-color:#00ff00", kBefore},               // not a color property
      {"{color:#0000FF}", 0x000000FF},
      {"style=\"color:#0000FF\"", 0x000000FF},
      {"p {\tcolor:#0000FF}", 0x000000FF},
      {"font-size:12pt", kBefore},
      {"color:red; background:#00ff00", kBefore},          // the value ends at its ';'
      {"color:#", kBefore},                                // no digits
      {"color:(1, 2)", kBefore},                           // a component missing
      {"color:(1, 2); margin:3", kBefore},
      {"", kBefore},
  };
  for (const Case& c : cases) {
    uint32_t color = kBefore;
    KLParseCSSColor(c.style, &color);
    EXPECT_EQ(color, c.color) << c.style;
  }
  uint32_t color = kBefore;
  KLParseCSSColor(nullptr, &color);
  EXPECT_EQ(color, 0xFF000000u);
  KLParseCSSColor("color:#FFFFFF", nullptr);  // no output: nothing happens
}

}  // namespace
