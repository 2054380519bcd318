// GSUB substitutions of installed fonts against hb-shape: vertical forms ("vert") through the font
// face, and ligatures ("liga") through the lookups of the face's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fonts/font_face.h"
#include "fonts/gsub.h"
#include "tests/support/test_support.h"

namespace {

// Runs the same text through the font code and through the hb-shape tool and expects equal glyph
// ids. HbShape builds the reference list from text encoded by Utf8, while CodePoints feeds
// CharToGlyph one character at a time. One test compares those glyphs directly after a style
// switch; the other first passes them to Ligate, which replays the table's lookups. Both also
// count what changed, so agreement on plain, unsubstituted output is not enough to pass.
std::vector<uint16_t> HbShape(const std::string& font, int32_t faceIndex, const std::string& features,
                              const std::string& text) {
  const kltest::ToolResult r = kltest::RunTool(
      {"hb-shape", "--no-glyph-names", "--no-positions", "--no-clusters", "--direction=ltr",
       "--face-index=" + std::to_string(faceIndex), "--features=" + features, font, text});
  std::vector<uint16_t> out;
  // The texts used here are never empty, so an empty list from a failed run shows up as a
  // mismatch.
  if (r.exitCode != 0) return out;
  std::string list = r.out.substr(0, r.out.find(']'));
  // Starts at 1 to skip the opening bracket: "[12|34]" is cut to "[12|34", giving 12 and then 34,
  // where no bar is left and the loop ends.
  for (size_t at = 1; at < list.size();) {
    const size_t bar = list.find('|', at);
    out.push_back(static_cast<uint16_t>(std::stoi(list.substr(at, bar - at))));
    at = bar == std::string::npos ? list.size() : bar + 1;
  }
  return out;
}

std::vector<uint32_t> CodePoints(const std::u32string& text) {
  return std::vector<uint32_t>(text.begin(), text.end());
}

// Writes at most three bytes per character, so the text must stay at or below U+FFFF. U+3001
// becomes E3 80 81.
std::string Utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

class GsubConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so library_ is still null when TearDown runs.
    if (!kltest::HaveTool("hb-shape")) GTEST_SKIP() << "no hb-shape";
    library_ = CKLFontFace::NewLibrary();
  }
  void TearDown() override { CKLFontFace::ReleaseLibrary(library_); }
  FT_LibraryRec_* library_ = nullptr;
};

TEST_F(GsubConformance, VerticalFormsAgreeWithHbShape) {
  const std::u32string text =
      U"、。，．：；！？（）［］｛｝「」『』【】〈〉《》〔〕…‥ー～〜―‐＿｜＝"
      U"ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ";
  struct Font {
    std::string path;
    int32_t index;
  } fonts[] = {{"/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", 0},
               {"/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf", 0},
               {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 0},
               {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 1},
               {"/usr/share/fonts/truetype/arphic/uming.ttc", 2},
               {"/usr/share/fonts/truetype/nanum/NanumGothic.ttf", 0}};  // no GSUB table
  int substituted = 0;
  for (const Font& f : fonts) {
    SCOPED_TRACE(f.path + " " + std::to_string(f.index));
    CKLFontFace* face = CKLFontFace::OpenFile(f.path.c_str(), f.index, library_);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->ftFace, nullptr);
    const std::vector<uint16_t> expected =
        HbShape(f.path, f.index, "vert,-ccmp,-locl,-calt,-clig,-liga,-rlig,-kern", Utf8(text));
    // Needs one glyph per character, which also stops here when hb-shape failed and returned
    // nothing.
    ASSERT_EQ(expected.size(), text.size());
    std::vector<uint16_t> horizontal, vertical;
    // Must be read before SetStyle changes what CharToGlyph returns for the same characters.
    for (uint32_t c : CodePoints(text)) horizontal.push_back(face->CharToGlyph(c));
    face->SetStyle(0, 0, 1);
    for (uint32_t c : CodePoints(text)) vertical.push_back(face->CharToGlyph(c));
    EXPECT_EQ(vertical, expected);
    for (size_t i = 0; i < vertical.size(); ++i) substituted += vertical[i] != horizontal[i];
    CKLFontFace::Destroy(face);
  }
  EXPECT_GT(substituted, 50);
}

// Ligature lookups run one after the other over the whole run, as a shaper runs them.
std::vector<uint16_t> Ligate(const CKLGsub& gsub, std::vector<uint16_t> glyphs) {
  // Holds each lookup once, in rising index order, however many "liga" records name it and in
  // whatever order.
  std::vector<int32_t> lookups;
  for (int32_t l = 0; l < gsub.lookups.Count(); ++l) {
    bool used = false;
    for (const CKLGsub::Feature& f : gsub.features) {
      if (f.tag != CKLGsub::Tag('l', 'i', 'g', 'a')) continue;
      for (int32_t i = 0; i < f.indexCount; ++i) used |= gsub.FeatureLookup(f, i) == l;
    }
    if (used) lookups.push_back(l);
  }
  for (int32_t l : lookups) {
    for (size_t i = 0; i < glyphs.size(); ++i) {
      int32_t consumed = 0;
      // Passes only the glyphs left from i on, so a match cannot run past the end.
      const uint16_t g = gsub.ApplyLookup(l, glyphs.data() + i, static_cast<int32_t>(glyphs.size() - i), &consumed);
      if (g == 0 || consumed < 1) continue;
      glyphs[i] = g;
      // The ligature replaces the first component and the rest are erased: three consumed at i = 0
      // removes positions 1 and 2. The loop then steps past the new glyph, so only a later lookup
      // can start a match on it.
      glyphs.erase(glyphs.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                   glyphs.begin() + static_cast<std::ptrdiff_t>(i) + consumed);
    }
  }
  return glyphs;
}

TEST_F(GsubConformance, LigaturesAgreeWithHbShape) {
  const std::u32string texts[] = {U"fi", U"fl", U"ff", U"ffi", U"ffl", U"office waffle",
                                  U"affluent fjord", U"fifth"};
  int ligated = 0;
  for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"}) {
    SCOPED_TRACE(path);
    CKLFontFace* face = CKLFontFace::OpenFile(path, 0, library_);
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(face->LoadGsub(), 1);
    for (const std::u32string& text : texts) {
      std::vector<uint16_t> glyphs;
      for (uint32_t c : CodePoints(text)) glyphs.push_back(face->CharToGlyph(c));
      const std::vector<uint16_t> shaped = Ligate(face->gsub, glyphs);
      EXPECT_EQ(shaped, HbShape(path, 0, "-ccmp,-locl,-calt,-clig,-rlig,-kern,liga", Utf8(text)))
          << Utf8(text);
      // A text counts once when its run got shorter, so the three fonts and eight texts give at
      // most 24.
      ligated += shaped.size() < glyphs.size();
    }
    CKLFontFace::Destroy(face);
  }
  EXPECT_GT(ligated, 10);
}

}  // namespace
