// The subset writer against fontTools (python3-fonttools, through tests/fonts/ttf_subset_oracle.py):
// a subset of an installed font parses with its table checksums checked, the whole-file sum
// matches the head's adjustment, the character map holds exactly the used codes, the used glyphs
// keep their contours and points and the others are empty, and the family and full names carry
// the prefix. The rebuild of the same font passes the same checks, its used glyphs keeping their
// contour counts.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/range_set.h"
#include "core/stream.h"
#include "fonts/font_face.h"
#include "fonts/truetype_file.h"
#include "tests/support/test_support.h"

namespace {

const char kPython[] = "/usr/bin/python3";
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct View {
  std::map<std::string, std::string> lines;  // by key and first value
  std::map<uint32_t, uint32_t> cmap;
  std::map<uint32_t, std::pair<int, int>> glyphs;  // contours, points
  bool ok = false;
};

View Oracle(const std::string& path) {
  View v;
  const kltest::ToolResult r =
      kltest::RunTool({kPython, std::string(KELVO_SOURCE_DIR) + "/tests/fonts/ttf_subset_oracle.py", path}, 120);
  if (r.exitCode != 0) return v;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "cmap") {
      uint32_t c, g;
      words >> c >> g;
      v.cmap[c] = g;
    } else if (key == "glyph") {
      uint32_t g;
      int contours, points;
      words >> g >> contours >> points;
      v.glyphs[g] = {contours, points};
    } else if (key == "name") {
      std::string id;
      words >> id;
      v.lines["name" + id] = line.substr(key.size() + id.size() + 2);
    } else {
      v.lines[key] = line.substr(key.size() + 1);
    }
  }
  v.ok = true;
  return v;
}

TEST(TrueTypeWriteOracle, SubsetAndRebuildAgreeWithFontTools) {
  if (!kltest::ReadFile(kDejaVu)) GTEST_SKIP() << "DejaVu Sans missing";
  if (!kltest::ReadFile(kPython)) GTEST_SKIP() << "no Debian python";
  View source = Oracle(kDejaVu);
  if (!source.ok) GTEST_SKIP() << "fontTools missing (python3-fonttools)";
  for (bool rebuilt : {false, true}) {
    SCOPED_TRACE(rebuilt ? "rebuilt" : "subset");
    CKLStreamFile file;
    ASSERT_EQ(file.Open(kDejaVu), CKLFile::kOpened);
    CKLTrueTypeFile f;
    ASSERT_EQ(f.Load(&file, 0), 0);
    std::memcpy(f.tables->namePrefix, "KLVABC+\0K\0L\0V\0A\0B\0C\0+", 21);
    CKLRangeSet used;
    std::vector<uint32_t> codes = {'H', 'e', 'l', 'o', 0xC5, 0x1F600};
    for (uint32_t c = 'A'; c <= 'Z'; ++c) codes.push_back(c);
    for (uint32_t c : codes) {
      used.Add(c);
      f.MarkUsed(c > 0xFFFF ? f.GlyphFromCode32(c) : f.GlyphFromCode(c));
    }
    CKLStreamMem out;
    if (rebuilt) {
      FT_LibraryRec_* library = CKLFontFace::NewLibrary();
      CKLFontFace* face = CKLFontFace::OpenFile(kDejaVu, 0, library);
      ASSERT_NE(face, nullptr);
      face->SetStyle(1, 0, 0);
      ASSERT_EQ(f.WriteRebuilt(&out, face, &used), 0);
      CKLFontFace::Destroy(face);
      CKLFontFace::ReleaseLibrary(library);
    } else {
      ASSERT_EQ(f.WriteSubset(&out, &used), 0);
    }
    const std::string path = kltest::TempDir() + (rebuilt ? "/rebuilt.ttf" : "/subset.ttf");
    ASSERT_TRUE(kltest::WriteFile(path, std::vector<uint8_t>(out.data, out.data + out.size)));

    View subset = Oracle(path);
    ASSERT_TRUE(subset.ok) << "fontTools could not read the subset";
    const std::string adjustment = subset.lines["adjustment"];
    ASSERT_NE(adjustment.find(' '), std::string::npos);
    EXPECT_EQ(adjustment.substr(0, adjustment.find(' ')), adjustment.substr(adjustment.find(' ') + 1));
    EXPECT_EQ(subset.lines["numGlyphs"], source.lines["numGlyphs"]);
    std::map<uint32_t, uint32_t> expected;
    for (uint32_t c : codes)
      if (c <= 0xFFFF) expected[c] = source.cmap.at(c);  // a code beyond 16 bits is not in a format 4 map
    EXPECT_EQ(subset.cmap, expected);
    ASSERT_EQ(subset.glyphs.size(), source.glyphs.size());
    for (const auto& [g, shape] : subset.glyphs) {
      if (f.IsUsed(g) && rebuilt) {
        // Composites come out simple.
        const int contours = source.glyphs.at(g).first;
        if (contours < 0) {
          EXPECT_GT(shape.first, 0) << g;
        } else {
          EXPECT_EQ(shape.first, contours) << g;
        }
      } else if (f.IsUsed(g)) {
        EXPECT_EQ(shape, source.glyphs.at(g)) << g;
      } else {
        EXPECT_EQ(shape.first, 0) << g;
      }
    }
    EXPECT_EQ(subset.lines["name1"], "KLVABC+DejaVu Sans");
    EXPECT_EQ(subset.lines["name4"], "KLVABC+DejaVu Sans");
  }
}

}  // namespace
