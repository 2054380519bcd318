// The TrueType reader against fontTools (python3-fonttools, through tests/fonts/ttf_oracle.py)
// on installed fonts: head box, hhea and OS/2 metrics, every hmtx entry, every loca offset, every
// (3, 1) and (3, 10) character mapping, the PostScript name and subfamily, cap height and x-height.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/stream.h"
#include "fonts/truetype_file.h"
#include "tests/support/test_support.h"

namespace {

// The oracle runs with Debian's python, which has the fontTools package.
using kltest::kPython;

// Scalars are keyed by the first word of their line. The rows keep the oracle's order: hmtx holds
// glyph, advance and bearing, loca index and offset, and both cmaps code and glyph.
struct Oracle {
  std::map<std::string, std::vector<int64_t>> scalars;
  std::vector<std::vector<int64_t>> hmtx, loca, cmap, cmap32;
  std::string psName, subfamily;
};

// Each output line is a key followed by its values, and the key picks where they go. False means
// the script did not exit with 0, which the test treats as a reason to skip, not as a failure.
bool RunOracle(const std::string& font, int32_t face, Oracle* o) {
  const kltest::ToolResult r = kltest::RunTool(
      {kPython, std::string(KELVO_SOURCE_DIR) + "/tests/fonts/ttf_oracle.py", font, std::to_string(face)}, 300);
  if (r.exitCode != 0) return false;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "psName" || key == "subfamily") {
      // Names are cut from the line and not read as words, so a subfamily such as "Bold Italic"
      // keeps its space. The cut assumes one separator after the key.
      std::string rest = line.substr(key.size() + 1);
      (key == "psName" ? o->psName : o->subfamily) = rest;
      continue;
    }
    std::vector<int64_t> values;
    int64_t v;
    while (words >> v) values.push_back(v);
    if (key == "hmtx") o->hmtx.push_back(values);
    else if (key == "loca") o->loca.push_back(values);
    else if (key == "cmap") o->cmap.push_back(values);
    else if (key == "cmap32") o->cmap32.push_back(values);
    else o->scalars[key] = values;
  }
  return true;
}

class TrueTypeFileOracle : public ::testing::TestWithParam<std::pair<const char*, int32_t>> {};

TEST_P(TrueTypeFileOracle, AgreesWithFontTools) {
  const auto [path, face] = GetParam();
  if (!kltest::ReadFile(path)) GTEST_SKIP() << path << " missing";
  if (!kltest::ReadFile(kPython)) GTEST_SKIP() << "no Debian python";
  Oracle o;
  if (!RunOracle(path, face, &o)) GTEST_SKIP() << "fontTools missing (python3-fonttools)";
  // Declared before the reader, so it is destroyed after it.
  CKLStreamFile file;
  ASSERT_EQ(file.Open(path), CKLFile::kOpened);
  CKLTrueTypeFile f;
  // The two calls report success differently: OpenFace returns 1, Load returns 0.
  if (std::string(path).ends_with(".ttc")) {
    ASSERT_EQ(f.OpenFace(&file, face), 1);
  } else {
    ASSERT_EQ(f.Load(&file, 0), 0);
  }
  // Indexing the map with a missing key creates an empty vector, and reading its element 0 would
  // be undefined. This loop stops the test before that can happen.
  for (const char* key : {"numGlyphs", "unitsPerEm", "indexToLocFormat", "box", "ascent", "descent", "lineGap",
                          "numberOfHMetrics", "missingWidth", "capHeight", "xHeight"}) {
    ASSERT_FALSE(o.scalars[key].empty()) << key;
  }
  const CKLTrueTypeTables& t = *f.tables;
  EXPECT_EQ(t.numGlyphs, o.scalars["numGlyphs"][0]);
  EXPECT_EQ(t.head.unitsPerEm, o.scalars["unitsPerEm"][0]);
  EXPECT_EQ(t.head.indexToLocFormat, o.scalars["indexToLocFormat"][0]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.fontBox[i], static_cast<float>(o.scalars["box"][i])) << i;
  EXPECT_EQ(f.ascent, o.scalars["ascent"][0]);
  EXPECT_EQ(f.descent, o.scalars["descent"][0]);
  EXPECT_EQ(f.lineGap, o.scalars["lineGap"][0]);
  EXPECT_EQ(t.numberOfHMetrics, o.scalars["numberOfHMetrics"][0]);
  // The win metrics are compared only when the oracle printed them, so they are not among the
  // required keys.
  if (o.scalars.count("win")) {
    EXPECT_EQ(f.winAscent, o.scalars["win"][0]);
    EXPECT_EQ(f.winDescent, o.scalars["win"][1]);
  }
  EXPECT_EQ(f.missingWidth, o.scalars["missingWidth"][0]);
  EXPECT_EQ(f.capHeight, o.scalars["capHeight"][0]);
  EXPECT_EQ(f.xHeight, o.scalars["xHeight"][0]);
  ASSERT_EQ(static_cast<size_t>(t.hmtx.Count()), o.hmtx.size());
  // Mismatches are counted and checked once per table, which gives one failure line instead of one
  // for every glyph.
  int bad = 0;
  for (const auto& m : o.hmtx) {
    if (t.hmtx[m[0]].advance != m[1] || t.hmtx[m[0]].bearing != m[2]) ++bad;
    // Widths are in thousandths of the em, with the fraction cut off: an advance of 1229 at 2048
    // units per em gives 600, not 600.09.
    if (f.GlyphWidth(static_cast<uint32_t>(m[0]), 0) != static_cast<uint32_t>(m[1] * 1000 / t.head.unitsPerEm)) ++bad;
  }
  EXPECT_EQ(bad, 0) << "hmtx";
  ASSERT_EQ(static_cast<size_t>(t.loca.Count()), o.loca.size());
  // With format 0 the reader keeps offsets as stored, in halves, so an entry of 1000 means byte
  // 2000. Otherwise they are byte offsets already.
  const int64_t scale = t.head.indexToLocFormat ? 1 : 2;
  bad = 0;
  for (const auto& l : o.loca) bad += t.loca[l[0]] * scale != l[1];
  EXPECT_EQ(bad, 0) << "loca";
  // An empty list would let the loop below pass without checking anything. The 32-bit list has no
  // such check, so a font without those mappings still passes.
  ASSERT_FALSE(o.cmap.empty());
  bad = 0;
  for (const auto& c : o.cmap) bad += f.GlyphFromCode(static_cast<uint32_t>(c[0])) != c[1];
  EXPECT_EQ(bad, 0) << "cmap";
  bad = 0;
  for (const auto& c : o.cmap32) bad += f.GlyphFromCode32(static_cast<uint32_t>(c[0])) != c[1];
  EXPECT_EQ(bad, 0) << "cmap32";
  std::string name = o.psName;
  // The expected name is the PostScript name plus, unless the subfamily starts with "Regular", a
  // comma and the subfamily without spaces: "Bold Italic" adds ",BoldItalic".
  if (o.subfamily.compare(0, 7, "Regular") != 0) {
    name += ",";
    for (char ch : o.subfamily)
      if (ch != ' ') name += ch;
  }
  EXPECT_EQ(std::string(f.fontName), name);
  // Bit 0x40000 must be set exactly when the subfamily contains "Bold", and 0x40 exactly when it
  // contains "Italic".
  EXPECT_EQ((f.flags & 0x40000) != 0, o.subfamily.find("Bold") != std::string::npos);
  EXPECT_EQ((f.flags & 0x40) != 0, o.subfamily.find("Italic") != std::string::npos);
}

// The second value is the face. For a plain .ttf only the oracle receives it; the collection
// appears twice, so that a face other than the first is read as well.
INSTANTIATE_TEST_SUITE_P(
    InstalledFonts, TrueTypeFileOracle,
    ::testing::Values(std::make_pair("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0),
                      std::make_pair("/usr/share/fonts/truetype/dejavu/DejaVuSerif-BoldItalic.ttf", 0),
                      std::make_pair("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", 0),
                      std::make_pair("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", 0),
                      std::make_pair("/usr/share/fonts/truetype/liberation/LiberationSerif-Italic.ttf", 0),
                      std::make_pair("/usr/share/fonts/truetype/arphic/uming.ttc", 0),
                      std::make_pair("/usr/share/fonts/truetype/arphic/uming.ttc", 2)));

}  // namespace
