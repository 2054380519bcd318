// CKLTrueTypeFile, the reader of the TrueType files that new text embeds: the values it reads
// from a built font and from installed ones, the names and flags, the character maps, glyph
// boxes, widths and component marking, collections, and fonts broken on purpose (cut files,
// counts beyond their tables, loca offsets outside glyf, composite glyphs that name themselves).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/stream.h"
#include "fonts/truetype_file.h"
#include "tests/fonts/ttf_builder.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Put16;
using kltest::Put32;
using kltest::TtfBuilder;

using kltest::kDejaVu;
using kltest::kUming;

// A font file in memory and a reader over it.
struct Loaded {
  explicit Loaded(const std::string& bytes) : data(bytes), stream(data.data(), static_cast<int32_t>(data.size())) {
    code = file.Load(&stream, 0);
  }
  std::string data;
  CKLStreamMemFix stream;
  CKLTrueTypeFile file;
  int32_t code;
};

TEST(TrueTypeFile, ReadsABuiltFont) {
  TtfBuilder b;
  b.upem = 2000;
  Loaded f(b.Build());
  ASSERT_EQ(f.code, 0);
  EXPECT_STREQ(f.file.fontName, "TestFont");
  EXPECT_EQ(f.file.flags, 32u);
  EXPECT_EQ(f.file.NumGlyphs(), 4);
  EXPECT_EQ(f.file.ascent, 400);
  EXPECT_EQ(f.file.descent, -100);
  EXPECT_EQ(f.file.lineGap, 45);
  EXPECT_EQ(f.file.fontBox[0], -25.0f);
  EXPECT_EQ(f.file.fontBox[1], -125.0f);
  EXPECT_EQ(f.file.fontBox[2], 600.0f);
  EXPECT_EQ(f.file.fontBox[3], 450.0f);
  EXPECT_EQ(f.file.capHeight, 350);
  EXPECT_EQ(f.file.xHeight, 225);
  EXPECT_EQ(f.file.missingWidth, 250);
  EXPECT_EQ(f.file.GlyphFromCode('H'), 1);
  EXPECT_EQ(f.file.GlyphFromCode('x'), 2);
  EXPECT_EQ(f.file.GlyphFromCode(0xC5), 3);
  EXPECT_EQ(f.file.GlyphFromCode('A'), 0);
  EXPECT_EQ(f.file.GlyphFromCode(0x10048), 1);  // taken as 16 bits
  EXPECT_EQ(f.file.GlyphFromCode32('H'), 0);    // no format 12 groups
  EXPECT_EQ(f.file.GlyphWidth(1, 0), 300u);
  EXPECT_EQ(f.file.GlyphWidth(1, 1), 340u);     // synthetic bold
  EXPECT_EQ(f.file.GlyphWidth(1, 0x11), 300u);  // not in vertical writing
  EXPECT_EQ(f.file.GlyphWidth(4, 0), 250u);     // beyond numGlyphs: the missing width
  EXPECT_EQ(f.file.GlyphWidth(4000, 1), 290u);
  float box[4];
  EXPECT_EQ(f.file.GlyphBox(1, box), 1);
  EXPECT_EQ(box[2], 300.0f);
  EXPECT_EQ(box[3], 350.0f);
  EXPECT_EQ(f.file.GlyphBox(0, box), 0);  // glyph 0 always gives zeros
  EXPECT_EQ(box[3], 0.0f);
  // The directory keeps the tables as read; entry 0 of the used flags is set.
  ASSERT_NE(f.file.tables, nullptr);
  EXPECT_EQ(f.file.tables->offsetTable.numTables, 8);
  EXPECT_EQ(f.file.tables->directory.Count(), 8);
  EXPECT_TRUE(f.file.IsUsed(0));
  EXPECT_FALSE(f.file.IsUsed(1));
  f.file.Free();
  EXPECT_EQ(f.file.tables, nullptr);
  EXPECT_STREQ(f.file.fontName, "TestFont");  // the scalars keep their values
  EXPECT_EQ(f.file.GlyphFromCode('H'), 0);
  EXPECT_EQ(f.file.GlyphWidth(1, 0), 250u);
}

TEST(TrueTypeFile, ShortLocaFormatIsStoredAsHalves) {
  TtfBuilder b;
  b.indexToLocFormat = 0;
  Loaded f(b.Build());
  ASSERT_EQ(f.code, 0);
  EXPECT_EQ(f.file.tables->loca[2] * 2, f.file.tables->loca[1] * 2 + 24);
  EXPECT_EQ(f.file.capHeight, 700);
  EXPECT_EQ(f.file.xHeight, 450);
}

TEST(TrueTypeFile, NamesAndStyleFlags) {
  struct Case {
    std::string ps, sub;
    bool mac;
    int32_t code;
    std::string name;
    uint32_t flags;
  } cases[] = {
      {"TestFont", "Bold Italic", false, 0, "TestFont,BoldItalic", 32 | 0x40 | 0x40000},
      {"TestFont", "Regular", false, 0, "TestFont", 32},
      {"MacFont", "Bold", true, 0, "MacFont,Bold", 32 | 0x40000},
      {"Oblique", "Italic", false, 0, "Oblique,Italic", 32 | 0x40},
      // The two lengths plus 8 must not exceed 127: 100 + 7 + 8 loads, 113 + 7 + 8 does not.
      {std::string(100, 'P'), "Regular", false, 0, std::string(100, 'P'), 32},
      {std::string(112, 'P'), "Regular", false, 0, std::string(112, 'P'), 32},
      {std::string(113, 'P'), "Regular", false, 4191, "", 32},
      {std::string(115, 'P'), "Bold", true, 0, std::string(115, 'P') + ",Bold", 32 | 0x40000},
      {std::string(116, 'P'), "Bold", true, 4191, "", 32},
  };
  for (const Case& c : cases) {
    TtfBuilder b;
    b.psName = c.ps;
    b.subfamily = c.sub;
    b.macNames = c.mac;
    Loaded f(b.Build());
    EXPECT_EQ(f.code, c.code) << c.sub;
    if (c.code == 0) {
      EXPECT_EQ(std::string(f.file.fontName), c.name);
      EXPECT_EQ(f.file.flags, c.flags) << c.sub;
    }
  }
}

TEST(TrueTypeFile, DirectoryLimitsAndDroppedTables) {
  // GPOS and GSUB are dropped from the directory; searchRange stays as read.
  TtfBuilder b;
  b.tables["GPOS"] = std::string(8, '\0');
  b.tables["GSUB"] = std::string(8, '\0');
  Loaded f(b.Build());
  ASSERT_EQ(f.code, 0);
  EXPECT_EQ(f.file.tables->offsetTable.numTables, 8);
  EXPECT_EQ(f.file.tables->directory.Count(), 8);
  EXPECT_EQ(f.file.tables->offsetTable.searchRange, 0x40);

  // 626 tables are refused, 625 are read.
  for (int n : {625, 626}) {
    std::string font;
    Put32(&font, 0x00010000);
    Put16(&font, static_cast<uint16_t>(n));
    font += std::string(6 + 16 * n, '\0');
    Loaded many(font);
    EXPECT_EQ(many.code, n == 626 ? 4191 : 4192) << n;
  }
}

TEST(TrueTypeFile, MissingAndUnsupportedTables) {
  for (const char* tag : {"head", "maxp", "hhea", "hmtx", "name", "cmap"}) {
    TtfBuilder b;
    b.drop = {tag};
    EXPECT_EQ(Loaded(b.Build()).code, 4192) << tag;
  }
  {
    // Without loca the font loads, without used flags; without glyf the heights stay 0.
    TtfBuilder b;
    b.drop = {"loca"};
    Loaded f(b.Build());
    EXPECT_EQ(f.code, 0);
    EXPECT_TRUE(f.file.tables->used.Empty());
    EXPECT_EQ(f.file.MarkComponents(3), 0);
    TtfBuilder c;
    c.drop = {"glyf"};
    Loaded g(c.Build());
    EXPECT_EQ(g.code, 0);
    EXPECT_EQ(g.file.capHeight, 0);
  }
  {
    TtfBuilder b;
    b.upem = 0;  // nothing can be scaled
    EXPECT_EQ(Loaded(b.Build()).code, 4191);
  }
  {
    // A font without a glyph for H has cap height 0.
    TtfBuilder b;
    b.segments = {{120, 120, -118}, {0xFFFF, 0xFFFF, 1}};
    Loaded f(b.Build());
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.file.capHeight, 0);
    EXPECT_EQ(f.file.xHeight, 450);
  }
}

std::string CmapWith(const std::vector<std::string>& subtables, const std::vector<std::pair<int, int>>& ids) {
  std::string c;
  Put16(&c, 0);
  Put16(&c, static_cast<uint16_t>(subtables.size()));
  uint32_t at = static_cast<uint32_t>(4 + 8 * subtables.size());
  std::string data;
  for (size_t i = 0; i < subtables.size(); ++i) {
    Put16(&c, static_cast<uint16_t>(ids[i].first));
    Put16(&c, static_cast<uint16_t>(ids[i].second));
    Put32(&c, at + static_cast<uint32_t>(data.size()));
    data += subtables[i];
  }
  return c + data;
}

std::string Format0() {
  std::string s;
  Put16(&s, 0);
  Put16(&s, 262);
  Put16(&s, 0);
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i == 'H' ? 1 : i == 'x' ? 2 : 0);
  return s;
}

std::string Format12(uint32_t nGroups, const std::vector<std::vector<uint32_t>>& groups) {
  std::string s;
  Put16(&s, 12);
  Put16(&s, 0);
  Put32(&s, static_cast<uint32_t>(16 + 12 * groups.size()));
  Put32(&s, 0);
  Put32(&s, nGroups);
  for (const auto& g : groups)
    for (uint32_t v : g) Put32(&s, v);
  return s;
}

TEST(TrueTypeFile, CharacterMaps) {
  {
    // Only a (1, 0) format 0 map: codes 0-255 through its bytes.
    TtfBuilder b;
    b.tables["cmap"] = CmapWith({Format0()}, {{1, 0}});
    Loaded f(b.Build());
    ASSERT_EQ(f.code, 0);
    EXPECT_EQ(f.file.GlyphFromCode('H'), 1);
    EXPECT_EQ(f.file.GlyphFromCode('x'), 2);
    EXPECT_EQ(f.file.GlyphFromCode('y'), 0);
    EXPECT_EQ(f.file.GlyphFromCode(0x148), 0);  // not the glyph of its low byte, H
    EXPECT_EQ(f.file.capHeight, 700);
  }
  {
    // Only a (3, 10) format 12 map: unsupported.
    TtfBuilder b;
    b.tables["cmap"] = CmapWith({Format12(1, {{0x10000, 0x10010, 1}})}, {{3, 10}});
    EXPECT_EQ(Loaded(b.Build()).code, 4191);
  }
  {
    // Format 12 beside format 4, with a count beyond the groups the file holds.
    TtfBuilder b;
    b.tables["cmap"] = CmapWith({b.Cmap().substr(12), Format12(0x7FFFFFFF, {{0x10000, 0x10001, 1}, {0x20000, 0x20000, 3}})},
                                {{3, 1}, {3, 10}});
    Loaded f(b.Build());
    ASSERT_EQ(f.code, 0);
    EXPECT_EQ(f.file.GlyphFromCode32(0x10000), 1);
    EXPECT_EQ(f.file.GlyphFromCode32(0x10001), 2);
    EXPECT_EQ(f.file.GlyphFromCode32(0x10002), 0);
    EXPECT_EQ(f.file.GlyphFromCode32(0x20000), 3);
    EXPECT_EQ(f.file.GlyphFromCode32(0x1FFFF), 0);
    EXPECT_EQ(f.file.GlyphFromCode('H'), 1);
  }
  {
    // A cmap of version 1, or with no subtables.
    TtfBuilder b;
    std::string c = b.Cmap();
    c[1] = 1;
    b.tables["cmap"] = c;
    EXPECT_EQ(Loaded(b.Build()).code, 4191);
    b.tables["cmap"] = std::string(4, '\0');
    EXPECT_EQ(Loaded(b.Build()).code, 4191);
  }
  {
    // idRangeOffset pointing into the glyph array, and past it.
    std::string sub;
    Put16(&sub, 4);
    Put16(&sub, 16 + 8 * 3 + 4);  // two glyph ids follow the arrays
    Put16(&sub, 0);
    Put16(&sub, 6);
    for (int i = 0; i < 3; ++i) Put16(&sub, 0);
    for (uint16_t v : {0x42, 0x62, 0xFFFF}) Put16(&sub, v);  // end
    Put16(&sub, 0);
    for (uint16_t v : {0x41, 0x61, 0xFFFF}) Put16(&sub, v);  // start
    for (uint16_t v : {0, 0, 1}) Put16(&sub, v);            // delta
    for (uint16_t v : {6, 200, 0}) Put16(&sub, v);          // rangeOffset: A-B index 0-1; a-b far out
    Put16(&sub, 2);
    Put16(&sub, 1);
    TtfBuilder b;
    b.tables["cmap"] = CmapWith({sub}, {{3, 1}});
    Loaded f(b.Build());
    ASSERT_EQ(f.code, 0);
    EXPECT_EQ(f.file.GlyphFromCode('A'), 2);
    EXPECT_EQ(f.file.GlyphFromCode('B'), 1);
    EXPECT_EQ(f.file.GlyphFromCode('a'), 0);
    EXPECT_EQ(f.file.GlyphFromCode('@'), 0);
    EXPECT_EQ(f.file.tables->cmap.glyphIdCount, 2);
  }
}

TEST(TrueTypeFile, MarksComponents) {
  TtfBuilder b;
  b.numGlyphs = b.numberOfHMetrics = 6;
  b.advances = {500, 600, 550, 700, 100, 100};
  // Glyph 4: a composite of glyph 3 (itself composite) with a scale; glyph 5 names itself and
  // glyphs beyond numGlyphs, with MORE_COMPONENTS to its last byte.
  b.glyphs.push_back(TtfBuilder::Composite({{0x0008, 3, 2}}));
  b.glyphs.push_back(TtfBuilder::Composite({{0x0020, 5, 2}, {0x0040, 9000, 2}, {0x0020, 5, 2}}));
  Loaded f(b.Build());
  ASSERT_EQ(f.code, 0);
  EXPECT_EQ(f.file.MarkComponents(3), 0);
  EXPECT_TRUE(f.file.IsUsed(1));
  EXPECT_TRUE(f.file.IsUsed(2));  // after a component with a 2 x 2 transform
  EXPECT_EQ(f.file.MarkComponents(4), 0);
  EXPECT_TRUE(f.file.IsUsed(3));
  EXPECT_EQ(f.file.MarkComponents(5), 1);  // its last component asks for more than the glyph holds
  EXPECT_TRUE(f.file.IsUsed(5));
  EXPECT_EQ(f.file.MarkComponents(1), 0);  // simple
  EXPECT_EQ(f.file.MarkComponents(0), 0);  // empty
  EXPECT_EQ(f.file.MarkComponents(60000), 0);
  // MarkUsed marks a glyph and its components once.
  TtfBuilder c;
  Loaded g(c.Build());
  g.file.MarkUsed(3);
  EXPECT_TRUE(g.file.IsUsed(3));
  EXPECT_TRUE(g.file.IsUsed(1));
  EXPECT_TRUE(g.file.IsUsed(2));
}

TEST(TrueTypeFile, GlyphDataOutsideGlyfGivesNoBox) {
  TtfBuilder b;
  b.numGlyphs = b.numberOfHMetrics = 5;
  b.advances.push_back(0);
  b.glyphs.push_back("");  // glyph 4 empty: no box, not the next glyph's
  Loaded f(b.Build());
  ASSERT_EQ(f.code, 0);
  float box[4] = {1, 1, 1, 1};
  EXPECT_EQ(f.file.GlyphBox(4, box), 0);
  EXPECT_EQ(box[0], 0.0f);
  // loca values beyond the glyf table.
  f.file.tables->loca[1] = 0x7FFFFFF0;
  f.file.tables->loca[2] = 0x7FFFFFFF;
  EXPECT_EQ(f.file.GlyphBox(1, box), 0);
  EXPECT_EQ(f.file.MarkComponents(1), 0);
  f.file.tables->loca[3] = 0;  // decreasing
  EXPECT_EQ(f.file.GlyphBox(2, box), 0);
}

// numGlyphs far beyond loca, hmtx and glyf: the arrays are as long as numGlyphs says, filled from
// what the file holds, and no lookup reads outside them.
TEST(TrueTypeFile, NumGlyphsBeyondItsTables) {
  TtfBuilder b;
  b.numGlyphs = 60000;
  b.numberOfHMetrics = 65535;  // more than numGlyphs: only numGlyphs pairs are read
  Loaded f(b.Build());
  ASSERT_EQ(f.code, 0);
  EXPECT_EQ(f.file.tables->loca.Count(), 60001);
  EXPECT_EQ(f.file.tables->hmtx.Count(), 60000);
  float box[4];
  for (uint32_t g = 0; g < 60010; g += 7) {
    f.file.GlyphBox(g, box);
    f.file.MarkComponents(g);
    f.file.GlyphWidth(g, 1);
  }
  EXPECT_EQ(f.file.GlyphWidth(2, 0), 550u);
}

TEST(TrueTypeFile, CutFilesFailOrLoadWithoutReadingOutside) {
  TtfBuilder b;
  b.tables["OS/2"] = std::string(78, '\x01');
  b.tables["vhea"] = std::string(36, '\0');
  b.tables["vmtx"] = std::string(16, '\0');
  const std::string font = b.Build();
  ASSERT_EQ(Loaded(font).code, 0);
  // The last tables are vhea (36 bytes) and vmtx (16), which are optional: a file cut before
  // them loses a required table or a read.
  for (size_t n = 0; n < font.size(); ++n) {
    Loaded f(font.substr(0, n));
    if (n < font.size() - 52) {
      EXPECT_NE(f.code, 0) << n;
    }
    float box[4];
    f.file.GlyphBox(1, box);
    f.file.GlyphFromCode('H');
    f.file.MarkComponents(3);
  }
}

TEST(TrueTypeFile, Os2AndVerticalMetrics) {
  TtfBuilder b;
  b.upem = 2000;
  std::string os2(78, '\0');
  os2[20] = 4;  // the first of the 12 bytes at offset 20: Serif
  os2[74] = 0x07;
  os2[75] = static_cast<char>(0xD0);  // 2000
  os2[77] = 100;
  b.tables["OS/2"] = os2;
  std::string vhea(36, '\0');
  vhea[5] = 100;
  vhea[7] = 50;
  vhea[35] = 2;
  b.tables["vhea"] = vhea;
  std::string vmtx;
  for (uint16_t v : {1000, 5, 1200, 6, 7, 8}) Put16(&vmtx, v);
  b.tables["vmtx"] = vmtx;
  Loaded f(b.Build());
  ASSERT_EQ(f.code, 0);
  EXPECT_EQ(f.file.flags, 32u | 2u);
  EXPECT_EQ(f.file.winAscent, 1000);
  EXPECT_EQ(f.file.winDescent, 50);
  EXPECT_EQ(f.file.vertAscent, 50);
  EXPECT_EQ(f.file.vertDescent, 25);
  ASSERT_EQ(f.file.tables->vmtx.Count(), 4);
  EXPECT_EQ(f.file.tables->vmtx[1].advance, 1200);
  EXPECT_EQ(f.file.tables->vmtx[3].advance, 1200);
  EXPECT_EQ(f.file.tables->vmtx[3].bearing, 8);
}

TEST(TrueTypeFile, OpenFace) {
  TtfBuilder b;
  const std::string plain = b.Build();
  {
    // A plain file is no collection: 0, the table set freed.
    std::string data = plain;
    CKLStreamMemFix s(data.data(), static_cast<int32_t>(data.size()));
    CKLTrueTypeFile f;
    EXPECT_EQ(f.OpenFace(&s, 0), 0);
    EXPECT_EQ(f.tables, nullptr);
  }
  {
    // A file too short to hold a tag is not loaded, and says so.
    std::string data = "tt";
    CKLStreamMemFix s(data.data(), 2);
    CKLTrueTypeFile f;
    EXPECT_EQ(f.OpenFace(&s, 0), 0);
    EXPECT_EQ(f.tables, nullptr);
  }
  {
    // A collection of two faces that share the plain font, at offset 20.
    std::string ttc = "ttcf";
    Put32(&ttc, 0x00010000);
    Put32(&ttc, 2);
    Put32(&ttc, 20);
    Put32(&ttc, 20);
    // The font's table offsets count from the file start: shift them by 20.
    std::string shifted = plain;
    const int n = (static_cast<uint8_t>(plain[4]) << 8) | static_cast<uint8_t>(plain[5]);
    for (int t = 0; t < n; ++t) {
      const size_t at = 12 + 16 * t + 8;
      uint32_t off = 0;
      for (int k = 0; k < 4; ++k) off = off << 8 | static_cast<uint8_t>(shifted[at + k]);
      off += 20;
      for (int k = 0; k < 4; ++k) shifted[at + k] = static_cast<char>(off >> (24 - 8 * k));
    }
    ttc += shifted;
    for (int32_t face : {0, 1, 2, -1}) {
      std::string data = ttc;
      CKLStreamMemFix s(data.data(), static_cast<int32_t>(data.size()));
      CKLTrueTypeFile f;
      EXPECT_EQ(f.OpenFace(&s, face), face == 0 || face == 1 ? 1 : 0) << face;
      EXPECT_EQ(f.tables == nullptr, face > 1 || face < 0) << face;
      if (f.tables) {
        EXPECT_EQ(f.GlyphFromCode('H'), 1);
      }
    }
  }
}

TEST(TrueTypeFile, InstalledFonts) {
  if (!kltest::ReadFile(kDejaVu)) GTEST_SKIP() << "DejaVu Sans missing";
  CKLStreamFile file;
  ASSERT_EQ(file.Open(kDejaVu), CKLFile::kOpened);
  CKLTrueTypeFile f;
  ASSERT_EQ(f.Load(&file, 0), 0);
  EXPECT_STREQ(f.fontName, "DejaVuSans,Book");
  EXPECT_EQ(f.flags, 32u);
  EXPECT_EQ(f.NumGlyphs(), 6253);
  EXPECT_EQ(f.capHeight, 729);
  EXPECT_EQ(f.xHeight, 546);
  EXPECT_EQ(f.missingWidth, 600);
  if (!kltest::ReadFile(kUming)) GTEST_SKIP() << "AR PL UMing missing";
  CKLStreamFile ttc;
  ASSERT_EQ(ttc.Open(kUming), CKLFile::kOpened);
  CKLTrueTypeFile u;
  EXPECT_EQ(u.OpenFace(&ttc, 1), 1);
  EXPECT_STREQ(u.fontName, "UMingHK,Light");
  CKLTrueTypeFile beyond;
  EXPECT_EQ(beyond.OpenFace(&ttc, 99), 0);
  EXPECT_EQ(beyond.tables, nullptr);
}

}  // namespace
