#include "fonts/font_face.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/fixed.h"
#include "core/stream.h"
#include "fonts/encodings.h"
#include "fonts/font_directory.h"
#include "fonts/sys_font_table.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kDejaVu;
using kltest::kIpaGothic;

std::vector<uint8_t> Load(const char* path) {
  auto bytes = kltest::ReadFile(path);
  EXPECT_TRUE(bytes) << path;
  return bytes ? *bytes : std::vector<uint8_t>();
}

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Offset of the table record of `tag` in a single-face font file.
size_t RecordOf(const std::vector<uint8_t>& font, const char* tag) {
  const size_t n = static_cast<size_t>(font[4] << 8 | font[5]);
  for (size_t i = 0; i < n; ++i) {
    if (std::memcmp(font.data() + 12 + 16 * i, tag, 4) == 0) return 12 + 16 * i;
  }
  ADD_FAILURE() << "no " << tag;
  return 0;
}

size_t TableOf(const std::vector<uint8_t>& font, const char* tag) {
  return Be32(font.data() + RecordOf(font, tag) + 8);
}

class FontFace : public ::testing::Test {
 protected:
  void SetUp() override { library_ = CKLFontFace::NewLibrary(); }
  void TearDown() override {
    for (CKLFontFace* f : faces_) CKLFontFace::Destroy(f);
    CKLFontFace::ReleaseLibrary(library_);
  }
  CKLFontFace* File(const char* path) {
    faces_.push_back(CKLFontFace::OpenFile(path, 0, library_));
    return faces_.back();
  }
  CKLFontFace* Memory(const std::vector<uint8_t>& bytes) {
    faces_.push_back(CKLFontFace::OpenMemory(bytes.data(), static_cast<int32_t>(bytes.size()), library_));
    return faces_.back();
  }
  FT_LibraryRec_* library_ = nullptr;
  std::vector<CKLFontFace*> faces_;
};

std::vector<CKLOutlinePoint> Points(const CKLGlyphOutline* o) {
  return o ? std::vector<CKLOutlinePoint>(o->points, o->points + o->pointCount)
           : std::vector<CKLOutlinePoint>();
}

// Coverage masks are found by every part of their key, copied row by row, held within the
// face's budget and dropped with the glyph cache once they fill half of it.
TEST_F(FontFace, MasksAreCachedPerKeyWithinTheBudget) {
  CKLFontFace* face = File(kDejaVu);
  const CKLGlyphOutline* a = face->GetGlyphOutline(face->CharToGlyph('a'));
  const CKLGlyphOutline* b = face->GetGlyphOutline(face->CharToGlyph('b'));
  ASSERT_TRUE(a && b);
  const CKLGlyphMaskKey key{a, 0, 12 * CKLFixed::kOne, -12 * CKLFixed::kOne, 1, 2};
  const uint8_t rows[] = {1, 2, 3, 0xEE, 4, 5, 6, 0xEE};  // 3 bytes a row, 4 apart
  const CKLGlyphMask* m = face->AddMask(key, -1, -9, 3, 2, rows, 4);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(face->FindMask(key), m);
  EXPECT_EQ(m->left, -1);
  EXPECT_EQ(m->top, -9);
  EXPECT_EQ(std::vector<uint8_t>(m->bytes, m->bytes + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  CKLGlyphMaskKey other[] = {key, key, key, key, key, key};
  other[0].outline = b;
  other[1].lift = 0x83000;
  other[2].scaleX = 13 * CKLFixed::kOne;
  other[3].scaleY = 12 * CKLFixed::kOne;
  other[4].subX = 0;
  other[5].subY = 3;
  for (const CKLGlyphMaskKey& k : other) EXPECT_EQ(face->FindMask(k), nullptr);
  // Masks past the budget are not kept; those kept stay where they are.
  std::vector<uint8_t> big(512 * 512, 7);
  int32_t kept = 0;
  for (int32_t i = 0; i < 64; ++i) {
    CKLGlyphMaskKey k = key;
    k.scaleX = (100 + i) * CKLFixed::kOne;
    if (face->AddMask(k, 0, 0, 512, 512, big.data(), 512)) ++kept;
  }
  EXPECT_LE(int64_t{kept} * 512 * 512, CKLFontFace::kMaskBudget);
  EXPECT_GE(int64_t{kept + 2} * 512 * 512, CKLFontFace::kMaskBudget);
  EXPECT_EQ(face->FindMask(key), m);
  // Masks over half the budget go with the outlines.
  face->ClearGlyphCache();
  CKLGlyphMaskKey again = key;
  again.outline = face->GetGlyphOutline(face->CharToGlyph('a'));
  ASSERT_NE(again.outline, nullptr);
  EXPECT_EQ(face->FindMask(again), nullptr);
}

// A page's release empties the outline cache; the masks stay for the next page, found for the
// glyph loaded again in the same style, never in another.
TEST_F(FontFace, MasksOutliveTheOutlinesTheyWereMadeFrom) {
  CKLFontFace* face = File(kDejaVu);
  const uint32_t glyph = face->CharToGlyph('a');
  const CKLGlyphOutline* a = face->GetGlyphOutline(glyph);
  ASSERT_NE(a, nullptr);
  const CKLGlyphMaskKey key{a, 0, 12 * CKLFixed::kOne, 12 * CKLFixed::kOne, 1, 2};
  const uint8_t rows[] = {9, 8, 7, 6};
  const CKLGlyphMask* m = face->AddMask(key, 0, -2, 2, 2, rows, 2);
  ASSERT_NE(m, nullptr);
  face->ClearGlyphCache();
  CKLGlyphMaskKey again = key;
  again.outline = face->GetGlyphOutline(glyph);
  ASSERT_NE(again.outline, nullptr);
  EXPECT_EQ(face->FindMask(again), m);
  face->SetStyle(1, 0, 0);
  CKLGlyphMaskKey bold = key;
  bold.outline = face->GetGlyphOutline(glyph);
  ASSERT_NE(bold.outline, nullptr);
  EXPECT_EQ(face->FindMask(bold), nullptr);
}

TEST_F(FontFace, OutlinesAreCachedPerGlyphAndStyle) {
  CKLFontFace* face = File(kDejaVu);
  ASSERT_NE(face->ftFace, nullptr);
  EXPECT_EQ(face->hasUnicode, 1);
  const uint16_t h = face->CharToGlyph('H');
  ASSERT_NE(h, 0);
  const CKLGlyphOutline* plain = face->GetGlyphOutline(h);
  ASSERT_NE(plain, nullptr);
  EXPECT_GT(plain->contourCount, 0);
  EXPECT_EQ(plain->contourEnds[plain->contourCount - 1], plain->pointCount - 1);
  // 'H' is about 0.73 em tall: 256 pixels per em in 1/64 pixel.
  int32_t top = 0;
  for (const CKLOutlinePoint& p : Points(plain)) top = std::max(top, p.y);
  EXPECT_NEAR(top, 0.729 * 16384, 200);

  face->SetStyle(1, 0, 0);
  const CKLGlyphOutline* bold = face->GetGlyphOutline(h);
  ASSERT_NE(bold, nullptr);
  EXPECT_NE(bold, plain);
  int32_t boldTop = 0;
  for (const CKLOutlinePoint& p : Points(bold)) boldTop = std::max(boldTop, p.y);
  EXPECT_GT(boldTop, top);
  EXPECT_EQ(face->GetGlyphOutline(h), bold);
  face->SetStyle(0, 0, 0);
  EXPECT_EQ(face->GetGlyphOutline(h), plain);

  // The bounds cover every point and touch the extremes.
  int32_t xMin = INT32_MAX, xMax = INT32_MIN, yMin = INT32_MAX, yMax = INT32_MIN;
  for (const CKLOutlinePoint& p : Points(plain)) {
    xMin = std::min(xMin, p.x);
    xMax = std::max(xMax, p.x);
    yMin = std::min(yMin, p.y);
    yMax = std::max(yMax, p.y);
  }
  EXPECT_EQ(plain->xMin, xMin);
  EXPECT_EQ(plain->xMax, xMax);
  EXPECT_EQ(plain->yMin, yMin);
  EXPECT_EQ(plain->yMax, yMax);

  const std::vector<CKLOutlinePoint> before = Points(plain);
  face->ClearGlyphCache();
  const CKLGlyphOutline* again = face->GetGlyphOutline(h);
  ASSERT_NE(again, nullptr);
  const std::vector<CKLOutlinePoint> after = Points(again);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].x, before[i].x);
}

// Synthetic italic leans x by 0.1875 of y; with vertical requested it leans y by -0.1875 of x,
// whether or not the face has vertical forms, and each slant has its own cached outlines.
TEST_F(FontFace, ItalicSlantFollowsTheRequestedDirection) {
  const std::vector<uint8_t> bytes = Load(kDejaVu);
  std::vector<uint8_t> noGsub = bytes;
  std::memcpy(noGsub.data() + RecordOf(noGsub, "GSUB"), "XSUB", 4);
  for (const std::vector<uint8_t>* font : {&bytes, static_cast<const std::vector<uint8_t>*>(&noGsub)}) {
    CKLFontFace* face = Memory(*font);
    ASSERT_NE(face->ftFace, nullptr);
    const uint16_t g = face->CharToGlyph('L');
    const std::vector<CKLOutlinePoint> upright = Points(face->GetGlyphOutline(g));
    ASSERT_FALSE(upright.empty());
    face->SetStyle(0, 1, 0);
    const std::vector<CKLOutlinePoint> italic = Points(face->GetGlyphOutline(g));
    face->SetStyle(0, 1, 1);
    const std::vector<CKLOutlinePoint> vertical = Points(face->GetGlyphOutline(g));
    face->SetStyle(0, 1, 0);
    const std::vector<CKLOutlinePoint> italicAgain = Points(face->GetGlyphOutline(g));
    ASSERT_EQ(italic.size(), upright.size());
    ASSERT_EQ(vertical.size(), upright.size());
    for (size_t i = 0; i < upright.size(); ++i) {
      const CKLOutlinePoint& p = upright[i];
      EXPECT_NEAR(italic[i].x, p.x + p.y * 0.1875, 2);
      EXPECT_EQ(italic[i].y, p.y);
      EXPECT_EQ(vertical[i].x, p.x);
      EXPECT_NEAR(vertical[i].y, p.y - p.x * 0.1875, 2);
      EXPECT_EQ(italicAgain[i].x, italic[i].x);
      EXPECT_EQ(italicAgain[i].y, italic[i].y);
    }
  }
  // A fresh face without GSUB asked for italic vertical text and then italic horizontal text
  // leans the horizontal way again.
  CKLFontFace* face = Memory(noGsub);
  const uint16_t g = face->CharToGlyph('L');
  face->SetStyle(0, 1, 1);
  EXPECT_EQ(face->vertical, 0);
  face->SetStyle(0, 1, 0);
  const std::vector<CKLOutlinePoint> italic = Points(face->GetGlyphOutline(g));
  CKLFontFace* reference = Memory(noGsub);
  reference->SetStyle(0, 1, 0);
  const std::vector<CKLOutlinePoint> expected = Points(reference->GetGlyphOutline(g));
  ASSERT_EQ(italic.size(), expected.size());
  for (size_t i = 0; i < italic.size(); ++i) EXPECT_EQ(italic[i].x, expected[i].x);
}

TEST_F(FontFace, VerticalFormsNeedAGsubTable) {
  const std::vector<uint8_t> bytes = Load(kIpaGothic);
  std::vector<uint8_t> noGsub = bytes;
  std::memcpy(noGsub.data() + RecordOf(noGsub, "GSUB"), "XSUB", 4);
  const uint32_t comma = 0x3001;  // IDEOGRAPHIC COMMA has a vertical form
  CKLFontFace* file = File(kIpaGothic);
  CKLFontFace* memory = Memory(bytes);
  CKLFontFace* without = Memory(noGsub);
  const uint16_t horizontal = file->CharToGlyph(comma);
  const uint16_t letter = file->CharToGlyph('A');
  ASSERT_NE(horizontal, 0);
  for (CKLFontFace* face : {file, memory}) {
    face->SetStyle(0, 0, 1);
    EXPECT_EQ(face->vertical, 1);
    EXPECT_NE(face->CharToGlyph(comma), horizontal);
    EXPECT_EQ(face->CharToGlyph('A'), letter);  // no vertical form
    face->SetStyle(0, 0, 0);
    EXPECT_EQ(face->CharToGlyph(comma), horizontal);
  }
  without->SetStyle(0, 0, 1);
  EXPECT_EQ(without->vertical, 0);
  EXPECT_EQ(without->LoadGsub(), 0);
  EXPECT_EQ(without->CharToGlyph(comma), horizontal);
}

// Glyphs at or beyond the glyph count are never given out.
TEST_F(FontFace, CodesOfMissingGlyphsAreSkipped) {
  std::vector<uint8_t> bytes = Load(kDejaVu);
  const size_t maxp = TableOf(bytes, "maxp");
  const uint16_t numGlyphs = 60;
  bytes[maxp + 4] = 0;
  bytes[maxp + 5] = numGlyphs;
  CKLFontFace* face = Memory(bytes);
  ASSERT_NE(face->ftFace, nullptr);
  ASSERT_EQ(face->ftFace->num_glyphs, numGlyphs);
  std::vector<uint32_t> expected;
  for (uint32_t c = 0; c < 0x110000; ++c) {
    const FT_UInt g = FT_Get_Char_Index(face->ftFace, c);
    if (g != 0 && g < numGlyphs) expected.push_back(c);
  }
  ASSERT_FALSE(expected.empty());
  std::vector<uint32_t> walked;
  uint32_t c = face->NextChar(0);
  if (c == 0 && FT_Get_Char_Index(face->ftFace, 0) != 0) walked.push_back(0);
  for (; c != 0 && walked.size() < 70000; c = face->NextChar(c)) walked.push_back(c);
  EXPECT_EQ(walked, expected);
  for (uint32_t code = 0x20; code < 0x250; ++code) {
    const uint16_t g = face->CharToGlyph(code);
    EXPECT_LT(g, numGlyphs);
    EXPECT_EQ(g != 0, std::find(expected.begin(), expected.end(), code) != expected.end());
  }
  // A glyph FreeType cannot load has an empty outline, not the last one loaded.
  const CKLGlyphOutline* h = face->GetGlyphOutline(face->CharToGlyph('$'));
  ASSERT_NE(h, nullptr);
  EXPECT_GT(h->contourCount, 0);
  for (uint32_t missing : {200u, 60000u, 70000u}) {
    const CKLGlyphOutline* none = face->GetGlyphOutline(missing);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->contourCount, 0);
    EXPECT_EQ(none->pointCount, 0);
  }
}

TEST_F(FontFace, GlyphNamesAndCharmaps) {
  std::vector<uint8_t> bytes = Load(kDejaVu);
  CKLFontFace* named = Memory(bytes);
  EXPECT_EQ(named->GlyphByName("A"), named->CharToGlyph('A'));
  EXPECT_EQ(named->GlyphByName("fi"), named->CharToGlyph(0xFB01));
  EXPECT_EQ(named->GlyphByName("no.such.glyph"), 0u);
  EXPECT_EQ(named->GlyphByName(nullptr), 0u);
  std::vector<uint8_t> unnamed = bytes;
  const size_t post = TableOf(unnamed, "post");
  unnamed[post + 1] = 3;  // post format 3.0: no glyph names
  CKLFontFace* face = Memory(unnamed);
  ASSERT_NE(face->ftFace, nullptr);
  EXPECT_EQ(face->GlyphByName("A"), 0u);

  // No symbol charmap: the selection stays; the Macintosh one is there.
  const uint16_t a = named->CharToGlyph('A');
  EXPECT_EQ(named->SelectMsSymbol(), 0);
  EXPECT_EQ(named->CharToGlyph('A'), a);
  EXPECT_EQ(named->SelectAppleRoman(), 1);
  EXPECT_EQ(named->CharToGlyph(0x41), a);
  EXPECT_EQ(named->CharToGlyph(0xA5), named->GlyphByName("bullet"));  // Mac Roman 0xA5
  // A name looked up through the Unicode charmap leaves the selected charmap as it was.
  EXPECT_EQ(named->GlyphByName("A"), a);
  EXPECT_EQ(named->CharToGlyph(0xA5), named->GlyphByName("bullet"));
  EXPECT_EQ(named->CharToGlyph(0x2022), 0u);
}

// A name that two glyphs bear finds the glyph the Unicode charmap gives its character, before the
// face's names are indexed and after; a name that one glyph bears finds that glyph either way.
TEST_F(FontFace, ANameOfTwoGlyphsFindsTheCharactersGlyph) {
  std::vector<uint8_t> bytes = Load(kDejaVu);
  const uint16_t a = Memory(bytes)->CharToGlyph('A');
  const uint16_t b = Memory(bytes)->CharToGlyph('B');
  ASSERT_GT(a, 1u);
  // Glyph 1 takes the name of A: a version 2 post table holds the glyph count, then the index of
  // each glyph's name.
  const size_t post = TableOf(bytes, "post");
  ASSERT_EQ(bytes[post + 1], 2);
  const size_t nameIndex = post + 34;
  bytes[nameIndex + 2] = bytes[nameIndex + 2 * a];
  bytes[nameIndex + 3] = bytes[nameIndex + 2 * a + 1];
  CKLFontFace* face = Memory(bytes);
  ASSERT_EQ(FT_Get_Name_Index(face->ftFace, "A"), 1u);
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(face->GlyphByName("A"), a) << pass;
    EXPECT_EQ(face->GlyphByName("B"), b) << pass;
    EXPECT_EQ(face->GlyphByName("no.such.glyph"), 0u) << pass;  // the names are indexed from here on
  }
}

// The name of every glyph leads to the glyph FreeType's own search gives (the first of that
// name), in a Type 1 program, a CFF one, TrueType ones and the large faces that stand in for
// CJK fonts (every 61st glyph of those: FreeType's search is slow there); so do the names of the
// standard encodings, which the faces standing in for the standard fonts are asked for (some
// name no glyph there, some a glyph that another character's name also finds).
TEST_F(FontFace, GlyphByNameFindsWhatFreeTypeFinds) {
  for (const char* path : {"/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1",
                           "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", kDejaVu,
                           "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
                           "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", "/usr/share/fonts/truetype/arphic/uming.ttc",
                           "/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
                           "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"}) {
    CKLFontFace* face = File(path);
    ASSERT_NE(face->ftFace, nullptr) << path;
    ASSERT_GT(face->ftFace->num_glyphs, 100) << path;
    if (!FT_HAS_GLYPH_NAMES(face->ftFace)) continue;
    // Sampled glyphs, and those of the ASCII characters, which text in a stand-in face asks for.
    std::vector<FT_UInt> glyphs;
    const FT_Long step = face->ftFace->num_glyphs > 5000 ? 61 : 1;
    for (FT_Long g = 1; g < face->ftFace->num_glyphs; g += step) glyphs.push_back(static_cast<FT_UInt>(g));
    for (FT_ULong c = 0x21; c < 0x7F && step > 1; ++c) glyphs.push_back(FT_Get_Char_Index(face->ftFace, c));
    for (FT_UInt g : glyphs) {
      char name[256];
      if (step > 1 && !face->GlyphName(g, name)) continue;
      ASSERT_TRUE(face->GlyphName(g, name)) << path << " " << g;
      ASSERT_EQ(face->GlyphByName(name), FT_Get_Name_Index(face->ftFace, name)) << path << " " << name;
    }
    for (const char* const* encoding : {g_KLWinAnsiEncoding, g_KLStandardEncoding, g_KLMacRomanEncoding}) {
      for (int32_t code = 0; code < 256 && step == 1; ++code) {
        const char* name = encoding[code];
        if (!name) continue;
        ASSERT_EQ(face->GlyphByName(name), FT_Get_Name_Index(face->ftFace, name)) << path << " " << name;
      }
    }
    EXPECT_EQ(face->GlyphByName("no.such.glyph"), 0u);
  }
}

TEST_F(FontFace, FontsFreeTypeCannotOpenGiveEmptyFaces) {
  const uint8_t junk[64] = {0, 1, 0, 0, 0, 9};
  for (CKLFontFace* face : {File("/no/such/font.ttf"), Memory(std::vector<uint8_t>(junk, junk + 64)),
                            File(nullptr)}) {
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->ftFace, nullptr);
    EXPECT_TRUE(face->path.empty());
    face->SetStyle(1, 1, 1);
    EXPECT_EQ(face->bold, 0);
    EXPECT_EQ(face->CharToGlyph('A'), 0);
    EXPECT_EQ(face->NextChar(0), 0u);
    EXPECT_EQ(face->GetGlyphOutline(3), nullptr);
    EXPECT_EQ(face->LoadGsub(), 0);
  }
}

// Counts and sizes that run past their tables or the file are cut to what is there; a face that
// FreeType refuses is an empty face.
TEST_F(FontFace, DamagedTablesAreBounded) {
  const std::vector<uint8_t> good = Load(kDejaVu);
  auto patch16 = [](std::vector<uint8_t> font, size_t at, uint16_t v) {
    font[at] = static_cast<uint8_t>(v >> 8);
    font[at + 1] = static_cast<uint8_t>(v);
    return font;
  };
  const size_t gsub = TableOf(good, "GSUB");
  const size_t lookupList = gsub + (good[gsub + 8] << 8 | good[gsub + 9]);
  struct Case {
    const char* what;
    std::vector<uint8_t> font;
  } cases[] = {
      {"unitsPerEm 0", patch16(good, TableOf(good, "head") + 18, 0)},
      {"numberOfHMetrics beyond numGlyphs", patch16(good, TableOf(good, "hhea") + 34, 0xFFFF)},
      {"name count beyond its table", patch16(good, TableOf(good, "name") + 2, 0xFFFF)},
      {"GSUB lookup count beyond its table", patch16(good, lookupList, 0xFFFF)},
      {"numTables beyond the file", patch16(good, 4, 0xFFFF)},
      {"cut in the middle", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CKLStreamMemFix stream(const_cast<uint8_t*>(c.font.data()), static_cast<int32_t>(c.font.size()));
    CKLFontDirectory directory;
    directory.Read(&stream);
    ASSERT_EQ(directory.faceCount, 1u);
    CKLFontDirectory::NameTable names;
    directory.ReadNameTable(0, &names);
    const CKLFontDirectory::TableRecord* name = directory.Record(0, CKLFontDirectory::kName);
    if (name) {
      EXPECT_LE(names.records.Count() * 12 + 6, name->length);
    }
    std::string text;
    for (int32_t r = 0; r < names.records.Count(); ++r) directory.ReadName(r, 0, names, &text);
    CKLFontFace* face = Memory(c.font);
    ASSERT_NE(face, nullptr);
    face->SetStyle(1, 1, 1);
    for (uint32_t code = 'A'; code <= 'Z'; ++code) face->GetGlyphOutline(face->CharToGlyph(code));
  }
}

TEST(FontFaceNames, TrickyFamilies) {
  struct Case {
    const char* name;
    bool tricky;
  } cases[] = {{"MingLiU", true},        {"ABCDEF+PMingLiU", true}, {"DFKaiShu-SB-Estd-BF", true},
               {"ArialMT", false},       {"ABCDEF+Arial", false},  {"", false},
               {nullptr, false}};
  for (const Case& c : cases) EXPECT_EQ(CKLFontFace::IsTrickyFamily(c.name), c.tricky);
}

// A face of the installed-font table is shared, counted, and leaves its row at its last release.
TEST(FontFaceTable, SharedFacesAreCounted) {
  CKLSysFontTable table;
  ASSERT_GE(table.AddName("DejaVu Sans", kDejaVu, 0), 0);
  CKLFontFace* face = table.FaceByName("dejavu sans");
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->path, kDejaVu);
  EXPECT_EQ(table.FaceByName("DEJAVU SANS"), face);
  EXPECT_EQ(face->refCount, 2);
  CKLFontFace::Release(face);
  EXPECT_EQ(table.files[0].face, face);
  table.ReleaseFace("DejaVu Sans");
  EXPECT_EQ(table.files[0].face, nullptr);
  CKLFontFace* reopened = table.FaceByName("DejaVu Sans");
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->refCount, 1);
  CKLFontFace::Release(reopened);
}

}  // namespace
