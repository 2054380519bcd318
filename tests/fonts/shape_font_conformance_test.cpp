// ShapeText against hb-shape (harfbuzz) on DejaVu Sans, where the two shapers do the same: Latin
// ligatures ("liga") and Arabic joining forms with the lam-alef ligature ("rlig"). Kerning and
// mark positioning (GPOS), which our shaper does not do, are left out of the comparison: hb's
// kerning is turned off and only advances in thousandths of an em are compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fonts/shape_font.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kDejaVu;

struct HbGlyph {
  uint16_t glyph;
  int32_t advance;  // font units
};

// hb-shape's glyphs in logical order (a right-to-left result is given in visual order).
std::vector<HbGlyph> HbShape(const std::string& font, const std::string& text, bool rtl) {
  const kltest::ToolResult r =
      kltest::RunTool({"hb-shape", "--no-glyph-names", "--no-clusters", "--features=-kern",
                       std::string("--direction=") + (rtl ? "rtl" : "ltr"), font, text});
  std::vector<HbGlyph> out;
  if (r.exitCode != 0) return out;
  // [gid=cluster+advance|...] without clusters: [gid+advance|...], with offsets "@x,y" when set.
  std::string list = r.out.substr(1, r.out.find(']') - 1);
  size_t at = 0;
  while (at < list.size()) {
    size_t bar = list.find('|', at);
    if (bar == std::string::npos) bar = list.size();
    const std::string item = list.substr(at, bar - at);
    const size_t plus = item.find('+');
    out.push_back({static_cast<uint16_t>(std::stoi(item.substr(0, item.find_first_of("+@")))),
                   plus == std::string::npos ? 0 : std::stoi(item.substr(plus + 1))});
    at = bar + 1;
  }
  if (rtl) std::reverse(out.begin(), out.end());
  return out;
}

TEST(ShapeTextOracle, AgreesWithHarfbuzz) {
  if (!kltest::ReadFile(kDejaVu)) GTEST_SKIP() << "DejaVu Sans missing";
  if (!kltest::HaveTool("hb-shape")) GTEST_SKIP() << "no hb-shape";
  CKLShapeFont font;
  ASSERT_TRUE(font.Open(kDejaVu, 0));
  const uint32_t upem = font.fontFile.tables->head.unitsPerEm;
  struct Case {
    const char* utf8;
    bool rtl;
  } cases[] = {
      {"office", false}, {"fluffy", false}, {"first", false}, {"affluent", false}, {"Hello", false},
      {"\xD8\xA8\xD9\x8A\xD8\xAA", true},                  // beh yeh teh: init medi fina
      {"\xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8", true},          // kaf teh alef beh
      {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", true},          // seen lam alef meem: lam-alef ligature
      {"\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF", true},          // meem hah meem dal
      {"\xD8\xA8", true},                                  // beh alone
      {"\xD9\x84\xD8\xA7", true},                          // lam alef
  };
  for (const Case& c : cases) {
    const std::vector<HbGlyph> hb = HbShape(kDejaVu, c.utf8, c.rtl);
    ASSERT_FALSE(hb.empty()) << c.utf8;
    const std::u16string text = kltest::Utf16(c.utf8);
    CKLGlyphRun* run = ShapeText(&font, text.c_str(), static_cast<int32_t>(text.size()), 1, nullptr);
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(run->lineCount, 1u);
    ASSERT_EQ(run->lines[0]->runCount, 1u) << c.utf8;
    const CKLGlyphSpan& span = *run->lines[0]->runs[0];
    EXPECT_EQ(span.direction, c.rtl ? 1 : 0);
    ASSERT_EQ(span.glyphCount, hb.size()) << c.utf8;
    for (size_t i = 0; i < hb.size(); ++i) {
      EXPECT_EQ(span.glyphs[i].glyph, hb[i].glyph) << c.utf8 << " glyph " << i;
      EXPECT_EQ(span.glyphs[i].advance, static_cast<uint32_t>(hb[i].advance) * 1000 / upem) << c.utf8 << " " << i;
    }
    CKLGlyphRun::Free(run);
  }
}

}  // namespace
