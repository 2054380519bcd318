// Text shaping: the shaping font holder, code points, lines and runs, Arabic joining forms,
// ligatures, vertical forms, widths, used codes and glyphs, glyph texts, and the writers of the
// shaped block (CKLTextBlock::WriteCID and WriteSimple).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "core/stream.h"
#include "fonts/font.h"
#include "fonts/shape_font.h"
#include "tests/fonts/ttf_builder.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kDejaVu;
using kltest::kUming;

constexpr uint32_t Tag(const char* t) { return CKLGsub::Tag(t[0], t[1], t[2], t[3]); }

struct Glyph {
  uint16_t glyph, code, advance, consumed;
  bool operator==(const Glyph&) const = default;
};

// The glyphs of every run of every line, in stored order.
std::vector<Glyph> GlyphsOf(const CKLGlyphRun* run) {
  std::vector<Glyph> out;
  for (uint32_t l = 0; run && l < run->lineCount; ++l)
    for (uint32_t r = 0; r < run->lines[l]->runCount; ++r)
      for (uint32_t g = 0; g < run->lines[l]->runs[r]->glyphCount; ++g) {
        const CKLShapedGlyph& s = run->lines[l]->runs[r]->glyphs[g];
        out.push_back({s.glyph, s.code, s.advance, s.consumed});
      }
  return out;
}

CKLGlyphRun* Shape(CKLShapeFont& f, const std::u16string& text, int32_t asSpaces = 1, CPDFFont* font = nullptr) {
  return ShapeText(&f, text.c_str(), static_cast<int32_t>(text.size()), asSpaces, font);
}

class DejaVu : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kltest::ReadFile(kDejaVu)) GTEST_SKIP() << "DejaVu Sans missing";
    ASSERT_TRUE(font.Open(kDejaVu, 0));
    ASSERT_NE(font.fontFile.tables, nullptr);
  }
  uint16_t G(uint32_t c) const { return font.fontFile.GlyphFromCode(c); }
  uint16_t W(uint16_t g) const { return static_cast<uint16_t>(font.fontFile.GlyphWidth(g, font.styleFlags)); }
  CKLShapeFont font;
};

TEST_F(DejaVu, LinesAndRuns) {
  CKLGlyphRun* run = Shape(font, u"abc\r\ndef", 0);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->count, 8u);
  ASSERT_EQ(run->lineCount, 2u);
  EXPECT_EQ(run->lines[0]->runCount, 1u);
  EXPECT_EQ(run->lines[0]->charCount, 3u);
  EXPECT_EQ(run->lines[1]->runCount, 1u);
  EXPECT_EQ(run->lines[1]->text, run->codePoints + 5);
  CKLGlyphRun::Free(run);

  run = Shape(font, u"abc\r\ndef", 1);
  ASSERT_EQ(run->lineCount, 1u);
  EXPECT_EQ(run->lines[0]->charCount, 8u);
  ASSERT_EQ(run->lines[0]->runCount, 3u);
  EXPECT_EQ(run->lines[0]->runs[1]->charCount, 2u);  // the two spaces
  EXPECT_EQ(run->lines[0]->runs[1]->glyphs[0].glyph, G(' '));
  EXPECT_EQ(run->codePoints[3], 32u);
  CKLGlyphRun::Free(run);

  // Blank lines in a row are one break; a break at the start ends an empty line; one at the end
  // starts none.
  run = Shape(font, u"\na\r\n\r\nb\n", 0);
  ASSERT_EQ(run->lineCount, 3u);
  EXPECT_EQ(run->lines[0]->charCount, 0u);
  EXPECT_EQ(run->lines[1]->charCount, 1u);
  EXPECT_EQ(run->lines[2]->charCount, 1u);
  CKLGlyphRun::Free(run);

  // Kinds: white space, left-to-right (digits included), right-to-left (digits included).
  run = Shape(font, u"ab1 \x0628\x0628" u"12c\t", 1);
  ASSERT_EQ(run->lineCount, 1u);
  const CKLGlyphLine& line = *run->lines[0];
  ASSERT_EQ(line.runCount, 5u);
  EXPECT_EQ(line.runs[0]->charCount, 3u);
  EXPECT_EQ(line.runs[0]->direction, 0);
  EXPECT_EQ(line.runs[1]->charCount, 1u);
  EXPECT_EQ(line.runs[2]->charCount, 4u);
  EXPECT_EQ(line.runs[2]->direction, 1);
  EXPECT_EQ(line.runs[3]->charCount, 1u);  // c
  EXPECT_EQ(line.runs[4]->charCount, 1u);  // tab
  CKLGlyphRun::Free(run);

  // Armenian runs left to right to its last letters (U+0580 to U+058F); Hebrew starts the
  // right-to-left ranges.
  const struct {
    std::u16string text;
    std::vector<uint16_t> directions;
  } scripts[] = {
      {u"\x0532\x0561\x0580\x0587", {0}},
      {u"\x0580\x0589 \x05D0", {0, 0, 1}},
      {u"\x058F\x0590", {0, 1}},
  };
  for (const auto& [text, directions] : scripts) {
    run = Shape(font, text, 1);
    std::vector<uint16_t> got;
    for (uint32_t r = 0; r < run->lines[0]->runCount; ++r) got.push_back(run->lines[0]->runs[r]->direction);
    EXPECT_EQ(got, directions) << text.size();
    CKLGlyphRun::Free(run);
  }
}

TEST_F(DejaVu, CodePoints) {
  // A high surrogate followed by a 0 unit ends the text before it.
  const char16_t ended[] = {u'a', 0xD83D, 0, u'b'};
  CKLGlyphRun* run = ShapeText(&font, ended, 4, 1, nullptr);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->count, 1u);
  EXPECT_EQ(run->codePoints[1], 0u);
  CKLGlyphRun::Free(run);
  // A pair makes one code point; the length counts units, so a pair cut by it is dropped and
  // nothing past it is read.
  const char16_t pair[] = {u'a', 0xD83D, 0xDE00};
  run = ShapeText(&font, pair, 3, 1, nullptr);
  EXPECT_EQ(run->count, 2u);
  EXPECT_EQ(run->codePoints[1], 0x1F600u);
  CKLGlyphRun::Free(run);
  run = ShapeText(&font, pair, 2, 1, nullptr);
  EXPECT_EQ(run->count, 1u);
  CKLGlyphRun::Free(run);
  // A high surrogate before anything but a low one stays alone: the unit after it is kept, and no
  // character is made of the two.
  const struct {
    std::u16string text;
    std::vector<uint32_t> codePoints;
  } lone[] = {{u"\xD83D" u"A", {0xD83D, 'A'}}, {u"\xD83D\xD83D\xDE00", {0xD83D, 0x1F600}}};
  for (const auto& [text, codePoints] : lone) {
    run = Shape(font, text);
    EXPECT_EQ(std::vector<uint32_t>(run->codePoints, run->codePoints + run->count), codePoints) << text.size();
    CKLGlyphRun::Free(run);
  }
  // No text, no length, no table set: null.
  EXPECT_EQ(ShapeText(&font, nullptr, 3, 1, nullptr), nullptr);
  EXPECT_EQ(ShapeText(&font, pair, 0, 1, nullptr), nullptr);
  CKLShapeFont closed;
  closed.fontFile.Free();
  EXPECT_EQ(ShapeText(&closed, pair, 3, 1, nullptr), nullptr);
}

TEST_F(DejaVu, ArabicJoiningForms) {
  const CKLGsub& gs = font.gsub;
  ASSERT_FALSE(gs.Empty());
  const uint16_t beh = G(0x0628), yeh = G(0x064A), teh = G(0x062A);
  CKLGlyphRun* run = Shape(font, u"\x0628\x064A\x062A");
  std::vector<Glyph> g = GlyphsOf(run);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].glyph, gs.SubstituteByFeature(beh, Tag("init")));
  EXPECT_EQ(g[1].glyph, gs.SubstituteByFeature(yeh, Tag("medi")));
  EXPECT_EQ(g[2].glyph, gs.SubstituteByFeature(teh, Tag("fina")));
  EXPECT_NE(g[0].glyph, beh);
  EXPECT_EQ(run->lines[0]->runs[0]->direction, 1);
  CKLGlyphRun::Free(run);
  // A single letter, and a letter before a digit, are isolated forms.
  // (DejaVu's beh has no "isol" substitute: its nominal glyph is the isolated form.)
  const uint16_t isol = gs.SubstituteByFeature(beh, Tag("isol")) ? gs.SubstituteByFeature(beh, Tag("isol")) : beh;
  for (const std::u16string& text : {std::u16string(u"\x0628"), std::u16string(u"\x0628" u"1")}) {
    run = Shape(font, text);
    g = GlyphsOf(run);
    ASSERT_GE(g.size(), 1u);
    EXPECT_EQ(g[0].glyph, isol);
    CKLGlyphRun::Free(run);
  }
  // Every glyph a substitution gives is marked used.
  EXPECT_TRUE(font.fontFile.IsUsed(gs.SubstituteByFeature(yeh, Tag("medi"))));
  EXPECT_TRUE(font.fontFile.IsUsed(yeh));
}

TEST_F(DejaVu, LigaturesAndGlyphTexts) {
  CKLGlyphRun* run = Shape(font, u"fi");
  std::vector<Glyph> g = GlyphsOf(run);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_NE(g[0].glyph, G('f'));
  EXPECT_EQ(g[0].consumed, 2);
  EXPECT_EQ(g[0].code, g[0].glyph);  // no font: the glyph index
  EXPECT_EQ(g[0].advance, W(g[0].glyph));
  EXPECT_EQ(run->lines[0]->runs[0]->advance, g[0].advance);
  const CKLGlyphTextMap::Entry* e = font.glyphTexts.Find(g[0].glyph);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::u16string(e->Units(), e->unitCount), u"fi");
  EXPECT_TRUE(font.fontFile.IsUsed(g[0].glyph));
  // The codes are recorded, the glyphs of the characters marked.
  EXPECT_TRUE(font.usedCodes.Contains('f'));
  EXPECT_TRUE(font.usedCodes.Contains('i'));
  EXPECT_TRUE(font.fontFile.IsUsed(G('i')));
  CKLGlyphRun::Free(run);
}

TEST_F(DejaVu, WidthsAndStyle) {
  CKLGlyphRun* run = Shape(font, u"Hello World");
  const std::vector<Glyph> plain = GlyphsOf(run);
  const int32_t hello = run->lines[0]->runs[0]->advance;
  CKLGlyphRun::Free(run);
  ASSERT_EQ(plain.size(), 11u);
  EXPECT_EQ(plain[0].advance, 1000 * 1540 / 2048);  // H: 1540 units (hmtx, as fontTools reads it)
  font.styleFlags = CKLShapeFont::kBold;
  run = Shape(font, u"Hello World");
  std::vector<Glyph> bold = GlyphsOf(run);
  for (size_t i = 0; i < bold.size(); ++i) EXPECT_EQ(bold[i].advance, plain[i].advance + 40) << i;
  EXPECT_EQ(run->lines[0]->runs[0]->advance, hello + 5 * 40);
  CKLGlyphRun::Free(run);
  font.styleFlags = CKLShapeFont::kBold | CKLShapeFont::kVertical;
  run = Shape(font, u"Hello World");
  bold = GlyphsOf(run);
  for (size_t i = 0; i < bold.size(); ++i) EXPECT_EQ(bold[i].advance, plain[i].advance) << i;
  CKLGlyphRun::Free(run);
  // A character the font does not map gives glyph 0 with the missing width, recorded.
  font.styleFlags = 0;
  run = Shape(font, u"\xE000");
  const std::vector<Glyph> none = GlyphsOf(run);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].glyph, 0);
  EXPECT_EQ(none[0].advance, font.fontFile.missingWidth);
  CKLGlyphRun::Free(run);
  // Glyph 0 keeps its width for W but takes no character's text: characters the font lacks
  // never read back as the first of them.
  run = Shape(font, u"\x4E2D\x6587");
  EXPECT_EQ(GlyphsOf(run), (std::vector<Glyph>{{0, 0, font.fontFile.missingWidth, 1}, {0, 0, font.fontFile.missingWidth, 1}}));
  const CKLGlyphTextMap::Entry* notdef = font.glyphTexts.Find(0);
  ASSERT_NE(notdef, nullptr);
  EXPECT_EQ(notdef->unitCount, 0);
  CKLGlyphRun::Free(run);
}

// A font whose UnicodeToCode gives the character plus 1000.
class CodeFont : public CPDFFont {
 public:
  uint32_t UnicodeToCode(uint32_t c) override { return c + 1000; }
};

TEST_F(DejaVu, CodesFromTheCallersFont) {
  CodeFont codes;
  CKLGlyphRun* run = Shape(font, u"fix", 1, &codes);
  const std::vector<Glyph> g = GlyphsOf(run);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].code, 'f' + 1000);  // of the ligature's first character
  EXPECT_EQ(g[1].code, 'x' + 1000);
  CKLGlyphRun::Free(run);
}

TEST(ShapeFont, VerticalForms) {
  if (!kltest::ReadFile(kUming)) GTEST_SKIP() << "AR PL UMing missing";
  CKLShapeFont font;
  ASSERT_TRUE(font.Open(kUming, 0));
  EXPECT_EQ(font.collection, 1u);
  ASSERT_NE(font.fontFile.tables, nullptr);
  uint32_t c = 0;
  uint16_t vert = 0;
  for (uint32_t candidate : {0x3001u, 0x3002u, 0xFF08u, 0x300Cu, 0xFF5Bu}) {
    vert = font.gsub.SubstituteByFeature(font.fontFile.GlyphFromCode(candidate), Tag("vert"));
    if (vert) {
      c = candidate;
      break;
    }
  }
  if (!vert) GTEST_SKIP() << "no vertical form in the face";
  font.styleFlags = CKLShapeFont::kVertical;
  const std::u16string text = {static_cast<char16_t>(c), u'f', u'i'};
  CKLGlyphRun* run = Shape(font, text);
  const std::vector<Glyph> g = GlyphsOf(run);
  ASSERT_EQ(g.size(), 3u);  // one glyph per character: no ligatures
  EXPECT_EQ(g[0].glyph, vert);
  EXPECT_EQ(g[0].code, vert);
  EXPECT_EQ(g[0].advance, font.fontFile.GlyphWidth(vert, 0));
  EXPECT_TRUE(font.fontFile.IsUsed(vert));
  CKLGlyphRun::Free(run);
}

TEST(ShapeFont, OpenAndClose) {
  CKLShapeFont font;
  EXPECT_FALSE(font.Open("/nonexistent/font.ttf", 0));
  EXPECT_EQ(font.open, 0u);
  // A file that is no font opens, without a table set.
  const std::string path = kltest::TempDir() + "/not-a-font.ttf";
  ASSERT_TRUE(kltest::WriteFile(path, std::string("not a font at all")));
  EXPECT_TRUE(font.Open(path.c_str(), 0));
  EXPECT_EQ(font.fontFile.tables, nullptr);
  EXPECT_EQ(ShapeText(&font, u"a", 1, 1, nullptr), nullptr);
  // A built font opens; closing frees what shaping recorded, and opening again starts afresh.
  const std::string built = kltest::TempDir() + "/built.ttf";
  ASSERT_TRUE(kltest::WriteFile(built, kltest::TtfBuilder().Build()));
  ASSERT_TRUE(font.Open(built.c_str(), 0));
  ASSERT_NE(font.fontFile.tables, nullptr);
  CKLGlyphRun* run = ShapeText(&font, u"H\xC5", 2, 1, nullptr);
  ASSERT_NE(run, nullptr);
  EXPECT_TRUE(font.fontFile.IsUsed(3));
  EXPECT_TRUE(font.fontFile.IsUsed(2));  // component of the composite
  EXPECT_EQ(font.usedCodes.Count(), 2);
  EXPECT_EQ(font.glyphTexts.Count(), 2);
  CKLGlyphRun::Free(run);
  font.Close();
  EXPECT_EQ(font.open, 0u);
  EXPECT_EQ(font.fontFile.tables, nullptr);
  EXPECT_EQ(font.usedCodes.Count(), 0);
  EXPECT_EQ(font.glyphTexts.Count(), 0);
  ASSERT_TRUE(font.Open(built.c_str(), 0));
  EXPECT_FALSE(font.fontFile.IsUsed(3));
}

// Built fonts with random bytes changed (counts, offsets, loca, composite components) load or
// fail, and whatever loads shapes and writes without reading outside what it was given.
TEST(ShapeFont, DamagedFontsShapeSafely) {
  kltest::TtfBuilder b;
  b.numGlyphs = b.numberOfHMetrics = 6;
  b.advances = {500, 600, 550, 700, 100, 100};
  b.glyphs.push_back(kltest::TtfBuilder::Composite({{0x0008, 3, 2}, {0x0001, 4, 4}}));
  b.glyphs.push_back(kltest::TtfBuilder::Composite({{0x0040, 5, 2}}));
  const std::string font = b.Build();
  std::mt19937 rng(11);
  const std::u16string texts[] = {u"H\xC5x fi\r\nHx", u"\x0628\x064A\x062A 1"};
  int shaped = 0;
  for (int round = 0; round < 400; ++round) {
    std::string data = font;
    const int flips = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < flips; ++k) data[rng() % data.size()] = static_cast<char>(rng());
    CKLStreamMemFix stream(data.data(), static_cast<int32_t>(data.size()));
    CKLShapeFont holder;
    if (holder.fontFile.Load(&stream, 0) != CKLTrueTypeFile::kOk) continue;
    ++shaped;
    holder.styleFlags = round % 2 ? CKLShapeFont::kBold : 0;
    for (const std::u16string& t : texts) {
      CKLGlyphRun* run = Shape(holder, t, round % 3 == 0 ? 0 : 1);
      ASSERT_NE(run, nullptr);
      CKLStreamMem out;
      run->WriteCID(&out, 0);
      CKLGlyphRun::Free(run);
    }
  }
  EXPECT_GT(shaped, 100);  // most damage leaves a font that loads
}

// The built font has no format 12 groups: a character beyond U+FFFF is missing, not the
// character of its low 16 bits (U+10048 is no "H").
TEST(ShapeFont, CharactersBeyondTheBmpAreNotTheirLow16Bits) {
  std::string data = kltest::TtfBuilder().Build();
  CKLStreamMemFix stream(data.data(), static_cast<int32_t>(data.size()));
  CKLShapeFont holder;
  ASSERT_EQ(holder.fontFile.Load(&stream, 0), CKLTrueTypeFile::kOk);
  const struct {
    std::u16string text;
    uint16_t glyph;
  } cases[] = {{u"H", 1}, {u"\xD800\xDC48", 0}, {u"\xD800\xDC78", 0}};
  for (const auto& [text, glyph] : cases) {
    CKLGlyphRun* run = Shape(holder, text);
    const std::vector<Glyph> glyphs = GlyphsOf(run);
    ASSERT_EQ(glyphs.size(), 1u) << std::hex << static_cast<int>(text.back());
    EXPECT_EQ(glyphs[0].glyph, glyph) << std::hex << static_cast<int>(text.back());
    CKLGlyphRun::Free(run);
  }
  EXPECT_FALSE(holder.fontFile.IsUsed(2));  // nor is U+10078 an "x" kept in the subset
}

TEST(ShapeFont, RunTotalsStopAtTheLargest32BitValue) {
  // 16 units per em and advances of 1048 units: 65500 thousandths of an em per glyph, so 40000
  // glyphs pass 2^31.
  kltest::TtfBuilder b;
  b.upem = 16;
  b.advances = {1048, 1048, 1048, 1048};
  std::string font = b.Build();
  CKLStreamMemFix stream(font.data(), static_cast<int32_t>(font.size()));
  CKLShapeFont holder;
  ASSERT_EQ(holder.fontFile.Load(&stream, 0), CKLTrueTypeFile::kOk);
  CKLGlyphRun* run = Shape(holder, std::u16string(40000, u'H'));
  ASSERT_NE(run, nullptr);
  ASSERT_EQ(run->lineCount, 1u);
  const CKLGlyphSpan* span = run->lines[0]->runs[0];
  ASSERT_EQ(span->glyphCount, 40000u);
  EXPECT_EQ(span->glyphs[0].advance, 65500);
  EXPECT_EQ(span->advance, INT32_MAX);
  CKLGlyphRun::Free(run);
}

TEST(GlyphTextMap, FirstTextWinsAndLongTextsGoToTheHeap) {
  CKLGlyphTextMap m;
  const uint32_t a[] = {'a'}, b[] = {'b'};
  EXPECT_TRUE(m.Add(5, a, 1));
  EXPECT_TRUE(m.Add(5, b, 1));
  ASSERT_NE(m.Find(5), nullptr);
  EXPECT_EQ(m.Find(5)->Units()[0], u'a');
  const uint32_t many[] = {'f', 'f', 'i', 0x1F600};
  EXPECT_TRUE(m.Add(2, many, 4));
  const CKLGlyphTextMap::Entry* e = m.Find(2);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->heap, nullptr);
  EXPECT_EQ(std::u16string(e->Units(), e->unitCount), std::u16string(u"ffi\xD83D\xDE00"));
  const uint32_t four[] = {'a', 'b', 'c', 'd'};
  EXPECT_TRUE(m.Add(9, four, 4));
  EXPECT_EQ(m.Find(9)->heap, nullptr);
  // Plane 16 is written as a pair too; beyond Unicode a 0 unit.
  const uint32_t high[] = {0x10FFFD, 0x110000};
  EXPECT_TRUE(m.Add(1, high, 2));
  EXPECT_EQ(std::u16string(m.Find(1)->Units(), m.Find(1)->unitCount), std::u16string(u"\xDBFF\xDFFD\0", 3));
  // Sorted by glyph.
  for (uint16_t g = 100; g > 10; --g) m.Add(g, a, 1);
  for (int64_t i = 1; i < m.Count(); ++i) EXPECT_LT(m.entries[i - 1].glyph, m.entries[i].glyph);
  EXPECT_EQ(m.Find(7), nullptr);
}

// A block built by hand: lines of runs with given codes and advances.
struct Block {
  struct R {
    uint16_t direction;
    std::vector<std::pair<uint16_t, uint16_t>> glyphs;  // code, advance
  };
  explicit Block(const std::vector<std::vector<R>>& lines) {
    spans.reserve(64);
    for (const auto& l : lines) {
      auto& ptrs = runPtrs.emplace_back();
      for (const R& r : l) {
        auto& gl = glyphStore.emplace_back();
        for (auto [code, adv] : r.glyphs) gl.push_back(CKLShapedGlyph{code, code, adv, 1, nullptr});
        spans.push_back(CKLGlyphSpan{static_cast<uint32_t>(gl.size()), r.direction, 0, 0, nullptr, nullptr});
        ptrs.push_back(nullptr);
      }
    }
    size_t s = 0;
    for (size_t l = 0; l < runPtrs.size(); ++l) {
      for (auto& p : runPtrs[l]) {
        spans[s].glyphs = glyphStore[s].data();
        p = &spans[s];
        ++s;
      }
      lineStore.push_back(CKLGlyphLine{static_cast<uint32_t>(runPtrs[l].size()), 0, nullptr, runPtrs[l].data()});
    }
    for (auto& l : lineStore) linePtrs.push_back(&l);
    block = CKLTextBlock{nullptr, 0, static_cast<uint32_t>(linePtrs.size()), linePtrs.data()};
  }
  std::string Write(bool cid, int32_t singleLine) {
    CKLStreamMem out;
    if (cid) {
      block.WriteCID(&out, singleLine);
    } else {
      block.WriteSimple(&out, singleLine);
    }
    return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
  }
  std::vector<std::vector<CKLShapedGlyph>> glyphStore;
  std::vector<CKLGlyphSpan> spans;
  std::vector<std::vector<CKLGlyphSpan*>> runPtrs;
  std::vector<CKLGlyphLine> lineStore;
  std::vector<CKLGlyphLine*> linePtrs;
  CKLTextBlock block;
};

TEST(TextBlock, WritesRunsAsHexStringsAndArrays) {
  Block rtl({{{1, {{0x41, 500}, {0x42, 600}}}}});
  EXPECT_EQ(rtl.Write(true, 0), "[-600<0041> 1100<0042> -500] TJ\r\n");
  Block rtl2({{{1, {{0x41, 500}, {0x42, 600}}}}});
  EXPECT_EQ(rtl2.Write(false, 0), "[-600<41> 1100<42> -500] TJ\r\n");
  Block ltr({{{0, {{0x1A2B, 500}, {0x00FF, 1}}}}, {{0, {}}}, {{0, {{0x0C, 3}}}}});
  EXPECT_EQ(ltr.Write(true, 0), "<1A2B00FF> Tj\r\nT*\r\nT*\r\n<000C> Tj\r\n");
  Block ltr2({{{0, {{0x1A2B, 500}, {0x00FF, 1}}}}, {{0, {{0x0C, 3}}}}});
  EXPECT_EQ(ltr2.Write(false, 1), "<2BFF> Tj\r\n<0C> Tj\r\n");  // no T* with the single-line flag
  Block empty({});
  EXPECT_EQ(empty.Write(true, 0), "");
}

TEST(TextBlock, RightToLeftTotalsStopAtTheLargest32BitValue) {
  std::vector<std::pair<uint16_t, uint16_t>> glyphs(40000, {7, 65535});
  Block wide({{{1, glyphs}}});
  const std::string text = wide.Write(true, 0);
  EXPECT_EQ(text.substr(0, text.find('<')), "[" + std::to_string(65535 - int64_t{INT32_MAX}));
}

// A line without text has no character to give it a direction: left to right, its runs in the
// order they come.
TEST(TextBlock, LinesWithoutTextKeepTheirRunOrder) {
  Block three({{{1, {{1, 10}}}, {0, {{2, 10}}}, {0, {{3, 10}}}}});
  EXPECT_EQ(three.Write(true, 0), "[0<0001> 0] TJ\r\n<0002> Tj\r\n<0003> Tj\r\n");
  // A null run is skipped.
  Block withNull({{{0, {{1, 10}}}, {0, {{2, 10}}}}});
  withNull.lineStore[0].runs[0] = nullptr;
  EXPECT_EQ(withNull.Write(true, 0), "<0002> Tj\r\n");
}

// What a written line shows, left to right: the characters of its glyphs (their texts as the
// shaper recorded them), a right-to-left run's glyphs read from its "TJ" array right to left.
std::u16string Shown(const CKLShapeFont& font, const std::string& written) {
  std::u16string shown;
  const auto text = [&](const std::string& hex) {
    const CKLGlyphTextMap::Entry* e = font.glyphTexts.Find(static_cast<uint16_t>(std::stoul(hex, nullptr, 16)));
    return e ? std::u16string(e->Units(), e->unitCount) : std::u16string(u"?");
  };
  for (size_t at = 0; at < written.size();) {
    const size_t end = written.find("\r\n", at);
    const std::string op = written.substr(at, end - at);
    std::vector<std::u16string> glyphs;
    for (size_t lt = op.find('<'); lt != std::string::npos; lt = op.find('<', lt + 1)) {
      const size_t gt = op.find('>', lt);
      for (size_t h = lt + 1; h + 4 <= gt; h += 4) glyphs.push_back(text(op.substr(h, 4)));
    }
    if (op.back() == 'J') std::reverse(glyphs.begin(), glyphs.end());
    for (const std::u16string& g : glyphs) shown += g;
    at = end == std::string::npos ? written.size() : end + 2;
  }
  return shown;
}

// The runs of a line show in the order of its paragraph's direction, which its first character
// with a direction gives (Latin, Hebrew or Arabic; digits, spaces and punctuation have none):
// a right-to-left run reads right to left inside a left-to-right line, and so does a row of
// right-to-left words with the spaces between them; left-to-right runs read left to right
// inside a right-to-left line. A direction mark sets the direction and shows nothing.
TEST_F(DejaVu, RunsShowInTheDirectionOfTheirParagraph) {
  const struct {
    std::u16string text;
    std::u16string shown;
  } cases[] = {
      {u"ab \x05D0\x05D1", u"ab \x05D1\x05D0"},
      {u"a \x05D0\x05D1", u"a \x05D1\x05D0"},
      {u"abc def \x05D0\x05D1", u"abc def \x05D1\x05D0"},
      {u"\x05D0\x05D1 ab", u"ab \x05D1\x05D0"},
      {u"\x05D0\x05D1", u"\x05D1\x05D0"},
      {u"1 \x05D0\x05D1", u"\x05D1\x05D0 1"},
      {u"(1) ab \x05D0", u"(1) ab \x05D0"},
      {u"ab \x05D0\x05D1 \x05D2\x05D3", u"ab \x05D3\x05D2 \x05D1\x05D0"},
      {u"ab \x05D0\x05D1 cd", u"ab \x05D1\x05D0 cd"},
      {u"\x05D0\x05D1 ab cd", u"ab cd \x05D1\x05D0"},
      {u"\x200F" u"ab \x05D0\x05D1", u"\x05D1\x05D0 ab"},
      {u"\x200E\x05D0\x05D1 ab", u"\x05D1\x05D0 ab"},
      {u"123", u"123"},
  };
  for (const auto& c : cases) {
    CKLGlyphRun* run = Shape(font, c.text, 1);
    ASSERT_NE(run, nullptr);
    CKLStreamMem out;
    run->WriteCID(&out, 1);
    CKLGlyphRun::Free(run);
    const std::string written(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
    EXPECT_TRUE(Shown(font, written) == c.shown) << written;
  }
}

TEST_F(DejaVu, ShapedTextWritesItsGlyphs) {
  CKLGlyphRun* run = Shape(font, u"ab \x0628\x0628", 1);
  CKLStreamMem out;
  run->WriteCID(&out, 1);
  const std::string s(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", G('a'));
  // A left-to-right line: a and b first, the Arabic run after them.
  EXPECT_EQ(s.rfind(std::string("<") + hex, 0), 0u) << s;
  EXPECT_NE(s.find("] TJ\r\n"), std::string::npos) << s;
  CKLGlyphRun::Free(run);
}

}  // namespace
