// The subset writer against fontTools (python3-fonttools, through tests/fonts/ttf_subset_oracle.py):
// a subset of an installed font parses with its table checksums checked, the whole-file sum
// matches the head's adjustment, the character map holds exactly the used codes on the glyphs'
// new numbers, the font holds only glyph 0 and the used glyphs, numbered anew in their order,
// with their contours and points, and the family and full names carry the prefix. The rebuild of the same font passes the same checks, its used glyphs keeping their
// contour counts.
//
// Every TrueType face that tools/setup.sh installs (each .ttf, each face of each .ttc) is subset
// to 50 glyphs chosen at random with a fixed seed, through used codes and glyphs marked used
// directly, as new text marks them. FreeType opens each subset and draws every kept glyph under
// its new number (composites resolved) as the source does, in font units; one fontTools process
// checks every subset against its source (tests/fonts/ttf_subset_faces_oracle.py). The rebuild
// of each face opens in FreeType with the contours of the kept glyphs.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/range_set.h"
#include "core/stream.h"
#include "fonts/font_directory.h"
#include "fonts/font_face.h"
#include "fonts/truetype_file.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kPython;
using kltest::kDejaVu;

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
    // Glyph 0 and the used glyphs, numbered anew in their order.
    CKLArray<uint16_t> numbers;
    ASSERT_TRUE(f.SubsetGlyphNumbers(&numbers));
    std::vector<uint32_t> kept = {0};
    for (uint32_t g = 1; g < f.NumGlyphs(); ++g)
      if (f.IsUsed(g)) kept.push_back(g);
    EXPECT_EQ(subset.lines["numGlyphs"], std::to_string(kept.size()));
    std::map<uint32_t, uint32_t> expected;
    for (uint32_t c : codes)
      if (c <= 0xFFFF) expected[c] = numbers[source.cmap.at(c)];  // a code beyond 16 bits is not in a format 4 map
    EXPECT_EQ(subset.cmap, expected);
    ASSERT_EQ(subset.glyphs.size(), kept.size());
    for (const auto& [n, shape] : subset.glyphs) {
      const std::pair<int, int> from = source.glyphs.at(kept[n]);
      if (rebuilt && from.first < 0) {
        EXPECT_GT(shape.first, 0) << kept[n];  // composites come out simple
      } else if (rebuilt) {
        EXPECT_EQ(shape.first, from.first) << kept[n];
      } else {
        EXPECT_EQ(shape, from) << kept[n];
      }
    }
    EXPECT_EQ(subset.lines["name1"], "KLVABC+DejaVu Sans");
    EXPECT_EQ(subset.lines["name4"], "KLVABC+DejaVu Sans");
  }
}

namespace fs = std::filesystem;

const char kFontRoot[] = "/usr/share/fonts/truetype";
// What tools/setup.sh installs below kFontRoot: folders of its font packages, and the link of
// the IPA Gothic package. Other fonts a machine holds may lack what the reader needs.
const char* const kSetupFonts[] = {"dejavu", "liberation", "wqy", "arphic", "nanum", "fonts-japanese-gothic.ttf"};
constexpr size_t kChosen = 50;

struct InstalledFace {
  std::string path;
  int32_t index;  // -1: a plain file
};

// Each .ttf of kSetupFonts once (links followed) and each face of each .ttc, in path order.
std::vector<InstalledFace> InstalledFaces() {
  std::set<std::string> files;
  auto add = [&](const fs::path& path) {
    std::error_code ec;
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if ((ext == ".ttf" || ext == ".ttc") && fs::is_regular_file(path, ec)) files.insert(fs::canonical(path, ec).string());
  };
  for (const char* entry : kSetupFonts) {
    const fs::path root = fs::path(kFontRoot) / entry;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
      add(root);
      continue;
    }
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      add(it->path());
  }
  std::vector<InstalledFace> faces;
  for (const std::string& path : files) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".ttc") != 0) {
      faces.push_back({path, -1});
      continue;
    }
    CKLStreamFile file;
    if (file.Open(path.c_str()) != CKLFile::kOpened) continue;
    CKLFontDirectory directory;
    directory.Read(&file);
    for (int32_t i = 0; i < directory.faces.Count(); ++i) faces.push_back({path, i});
  }
  return faces;
}

struct Choice {
  std::vector<uint32_t> codes;   // marked through their glyphs and kept in the character map
  std::vector<uint32_t> glyphs;  // every glyph chosen, whether through a code or directly
};

// kChosen distinct glyphs: most through random 16-bit codes of the character map, a few through
// codes above 16 bits (which the written map leaves out), the rest random glyph numbers, as
// shaping gives ligatures and forms that no code maps.
Choice Choose(const CKLTrueTypeFile& f, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> narrow, wide;
  const CKLTrueTypeCmap& cmap = f.tables->cmap;
  if (cmap.format == 0) {
    for (uint32_t c = 0; c < 256; ++c) narrow.push_back(c);
  } else {
    for (int64_t i = 0; i < cmap.endCode.Count(); ++i)
      for (uint32_t c = cmap.startCode[i]; c <= cmap.endCode[i] && c < 0xFFFF; ++c) narrow.push_back(c);
  }
  for (const CKLTrueTypeGroup& g : f.tables->cmap12.groups)
    for (uint32_t c = std::max(g.startCharCode, 0x10000u); c <= g.endCharCode && c < g.startCharCode + 64; ++c)
      wide.push_back(c);
  Choice choice;
  std::set<uint32_t> glyphs;
  auto take = [&](uint32_t code, uint32_t glyph) {
    if (glyph == 0 || glyph >= f.NumGlyphs() || glyphs.count(glyph)) return;
    glyphs.insert(glyph);
    choice.codes.push_back(code);
  };
  for (int attempt = 0; attempt < 2000 && glyphs.size() < kChosen - 15 && !narrow.empty(); ++attempt) {
    const uint32_t code = narrow[rng() % narrow.size()];
    take(code, f.GlyphFromCode(code));
  }
  for (int attempt = 0; attempt < 3 && !wide.empty(); ++attempt) {
    const uint32_t code = wide[rng() % wide.size()];
    take(code, f.GlyphFromCode32(code));
  }
  while (glyphs.size() < kChosen && glyphs.size() + 1 < f.NumGlyphs()) glyphs.insert(1 + rng() % (f.NumGlyphs() - 1u));
  choice.glyphs.assign(glyphs.begin(), glyphs.end());
  return choice;
}

// The glyph's outline in font units as text: contour ends, then points with their on-curve bit.
std::string OutlineText(FT_Face face, uint32_t glyph) {
  if (!face || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) return "not loaded";
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return "no outline";
  const FT_Outline& o = face->glyph->outline;
  std::ostringstream s;
  for (int i = 0; i < o.n_contours; ++i) s << o.contours[i] << ' ';
  s << '|';
  for (int i = 0; i < o.n_points; ++i) s << ' ' << o.points[i].x << ',' << o.points[i].y << ':' << (o.tags[i] & 1);
  return s.str();
}

int ContourCount(FT_Face face, uint32_t glyph) {
  if (!face || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) return -1;
  return face->glyph->format == FT_GLYPH_FORMAT_OUTLINE ? face->glyph->outline.n_contours : -1;
}

std::string Join(const std::vector<uint32_t>& values) {
  std::string s;
  for (uint32_t v : values) s += (s.empty() ? "" : " ") + std::to_string(v);
  return s;
}

TEST(TrueTypeWriteOracle, EveryInstalledFaceSubsetKeepsItsChosenOutlines) {
  if (!fs::exists(kPython)) GTEST_SKIP() << "no Debian python";
  const std::vector<InstalledFace> faces = InstalledFaces();
  if (faces.empty()) GTEST_SKIP() << "no TrueType faces installed (tools/setup.sh installs them)";
  FT_LibraryRec_* library = CKLFontFace::NewLibrary();
  ASSERT_NE(library, nullptr);
  const std::string dir = kltest::TempDir();
  std::string manifest;
  std::map<std::string, std::string> names;  // face id -> path and index, for the messages
  for (size_t n = 0; n < faces.size(); ++n) {
    const InstalledFace& face = faces[n];
    const std::string id = std::to_string(n);
    names[id] = face.path + " #" + std::to_string(face.index);
    SCOPED_TRACE(names[id]);
    CKLStreamFile file;
    ASSERT_EQ(file.Open(face.path.c_str()), CKLFile::kOpened);
    CKLTrueTypeFile f;
    const bool loaded = face.index < 0 ? f.Load(&file, 0) == CKLTrueTypeFile::kOk : f.OpenFace(&file, face.index) == 1;
    ASSERT_TRUE(loaded);
    std::memcpy(f.tables->namePrefix, "KLVABC+\0K\0L\0V\0A\0B\0C\0+", 21);
    uint32_t seed = 2166136261u;
    for (char c : fs::path(face.path).filename().string() + std::to_string(face.index)) seed = (seed ^ uint8_t(c)) * 16777619u;
    const Choice choice = Choose(f, seed);
    CKLRangeSet used;
    std::set<uint32_t> throughCodes;
    for (uint32_t code : choice.codes) {
      used.Add(code);
      const uint32_t g = code > 0xFFFF ? f.GlyphFromCode32(code) : f.GlyphFromCode(code);
      throughCodes.insert(g);
      f.MarkUsed(g);
    }
    for (uint32_t g : choice.glyphs)
      if (!throughCodes.count(g)) f.MarkUsed(g);

    CKLStreamMem out;
    ASSERT_EQ(f.WriteSubset(&out, &used), 0);
    const std::vector<uint8_t> subset(out.data, out.data + out.size);
    const std::string path = dir + "/face-" + id + ".ttf";
    ASSERT_TRUE(kltest::WriteFile(path, subset));
    manifest += id + "\t" + face.path + "\t" + std::to_string(face.index) + "\t" + path + "\t" + Join(choice.codes) +
                "\t" + Join(choice.glyphs) + "\n";

    // FreeType: every kept glyph under its new number, composites resolved, as the source draws it.
    CKLFontFace* source = CKLFontFace::OpenFile(face.path.c_str(), std::max(face.index, 0), library);
    CKLFontFace* written = CKLFontFace::OpenMemory(subset.data(), static_cast<int32_t>(subset.size()), library);
    ASSERT_TRUE(source && written);
    ASSERT_NE(source->ftFace, nullptr);
    ASSERT_NE(written->ftFace, nullptr) << "FreeType cannot open the subset";
    CKLArray<uint16_t> numbers;
    ASSERT_TRUE(f.SubsetGlyphNumbers(&numbers));
    uint32_t kept = 1;
    for (uint32_t g = 1; g < f.NumGlyphs(); ++g) kept += f.IsUsed(g);
    EXPECT_EQ(written->ftFace->num_glyphs, kept);
    for (uint32_t g = 0; g < f.NumGlyphs(); ++g) {
      if (f.IsUsed(g)) {
        EXPECT_EQ(OutlineText(written->ftFace, numbers[g]), OutlineText(source->ftFace, g)) << "glyph " << g;
      }
    }
    CKLFontFace::Destroy(written);

    // The rebuild: the same glyphs, with the source's contours.
    CKLStreamMem rebuilt;
    ASSERT_EQ(f.WriteRebuilt(&rebuilt, source, &used), 0);
    CKLFontFace* remade = CKLFontFace::OpenMemory(rebuilt.data, rebuilt.size, library);
    ASSERT_TRUE(remade && remade->ftFace) << "FreeType cannot open the rebuild";
    EXPECT_EQ(remade->ftFace->num_glyphs, kept);
    for (uint32_t g = 0; g < f.NumGlyphs(); ++g) {
      const int contours = f.IsUsed(g) ? ContourCount(source->ftFace, g) : 0;
      if (contours > 0) {
        EXPECT_EQ(ContourCount(remade->ftFace, numbers[g]), contours) << "rebuilt glyph " << g;
      }
    }
    CKLFontFace::Destroy(remade);
    CKLFontFace::Destroy(source);
  }
  CKLFontFace::ReleaseLibrary(library);

  const std::string manifestPath = dir + "/faces.txt";
  ASSERT_TRUE(kltest::WriteFile(manifestPath, manifest));
  const kltest::ToolResult r = kltest::RunTool(
      {kPython, std::string(KELVO_SOURCE_DIR) + "/tests/fonts/ttf_subset_faces_oracle.py", manifestPath}, 60);
  if (r.exitCode != 0 && r.errTail.find("No module named 'fontTools'") != std::string::npos)
    GTEST_SKIP() << "fontTools missing (python3-fonttools)";
  ASSERT_EQ(r.exitCode, 0) << r.errTail;
  std::set<std::string> checked;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, id;
    words >> key >> id;
    if (key == "checked") {
      checked.insert(id);
    } else if (key == "error") {
      ADD_FAILURE() << names[id] << ":" << line.substr(key.size() + id.size() + 1);
    }
  }
  EXPECT_EQ(checked.size(), faces.size());
}

}  // namespace
