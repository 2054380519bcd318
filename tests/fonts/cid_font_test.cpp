// The composite fonts: the factory's Type0 and bare CIDFont classes, W/DW widths and W2/DW2
// vertical metrics (well formed and malformed), the encoding CMap and writing mode, decoding of
// strings into CIDs and text, the glyph chosen for a CID, reloading, the installed file that
// serves new text, and the marks of a save.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "core/usage_map.h"
#include "fonts/cmap.h"
#include "fonts/font_cid.h"
#include "fonts/font_face.h"
#include "fonts/font_type0.h"
#include "fonts/res_env.h"
#include "fonts/sys_font_table.h"
#include "tests/fonts/font_store.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Decode;
using kltest::Decoded;
using kltest::Em;
using kltest::FontStore;
using kltest::WidthOf;

using kltest::kDejaVu;
using kltest::kDejaVuMono;

// A seed of the CID-font fuzz target: three parts with 32-bit big-endian lengths (Type0
// entries, descendant entries, data of stream 7), then the string shown.
std::string FuzzSeed(const std::string& type0, const std::string& descendant, const std::string& data,
                     const std::string& text) {
  std::string out;
  for (const std::string* part : {&type0, &descendant, &data}) {
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>(part->size() >> shift & 0xFF);
    out += *part;
  }
  return out + text;
}

// Object 1 a Type0 font over descendant 2 of the Adobe collection `ordering`, with `type0` and
// `descendant` entries; further objects are the caller's.
CPDFFontType0* Type0(FontStore& s, const std::string& type0, const std::string& descendant,
                     const std::string& ordering = "Identity") {
  s.Add(1, "<< /Type /Font /Subtype /Type0 /BaseFont /Test /DescendantFonts [2 0 R] " + type0 + " >>");
  s.Add(2, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Test /CIDSystemInfo << /Registry (Adobe) /Ordering (" +
               ordering + ") /Supplement 0 >> " + descendant + " >>");
  CPDFFont* f = s.Font(1);
  return f && f->kind == CPDFFont::kType0 ? static_cast<CPDFFontType0*>(f) : nullptr;
}

std::string Be16(std::initializer_list<uint16_t> values) {
  std::string out;
  for (uint16_t v : values) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
  }
  return out;
}

TEST(CIDFont, FactoryMakesType0AndBareCIDFonts) {
  FontStore s;
  CPDFFont* type0 = s.Direct(
      "<< /Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts [<< /Subtype /CIDFontType0 /BaseFont /D "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> >>] >>");
  ASSERT_NE(type0, nullptr);
  EXPECT_EQ(type0->kind, CPDFFont::kType0);
  EXPECT_TRUE(type0->flags & CPDFFont::kFlagLoaded);
  EXPECT_STREQ(type0->baseFont, "T");  // the Type0 name replaces the descendant's
  EXPECT_STREQ(type0->ordering, "Japan1");
  EXPECT_STREQ(static_cast<CPDFFontCID*>(type0)->umapName, "Adobe-Japan1-UCS2");
  ReleaseFontRef(type0);
  for (const char* subtype : {"CIDFontType0", "CIDFontType2"}) {
    CPDFFont* bare = s.Direct(std::string("<< /Subtype /") + subtype +
                              " /BaseFont /D /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) >> /DW 500 >>");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->kind, CPDFFont::kCID);
    // A CIDFont is no page font: it loads nothing and consumes no byte.
    EXPECT_FALSE(bare->flags & CPDFFont::kFlagLoaded);
    const Decoded d = Decode(bare, "AB");
    EXPECT_EQ(d.consumed, 0);
    EXPECT_TRUE(d.units.empty());
    EXPECT_EQ(Em(WidthOf(bare, 1).w0), 1.0);
    ReleaseFontRef(bare);
  }
}

TEST(CIDFont, IncompleteDictionariesStayUnloaded) {
  FontStore s;
  const std::string cid = "<< /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> /DW 500 >>";
  for (const std::string& dict : {
           "<< /Subtype /Type0 /DescendantFonts [" + cid + "] >>",              // no BaseFont
           std::string("<< /Subtype /Type0 /BaseFont /T /DescendantFonts 5 >>"),  // not an array
           std::string("<< /Subtype /Type0 /BaseFont /T /DescendantFonts [] >>"),
           std::string("<< /Subtype /Type0 /BaseFont /T /DescendantFonts [<< /Subtype /CIDFontType2 /DW 500 >>] >>"),
       }) {
    CPDFFont* f = s.Direct(dict);
    ASSERT_NE(f, nullptr) << dict;
    EXPECT_FALSE(f->flags & CPDFFont::kFlagLoaded) << dict;
    EXPECT_EQ(Decode(f, std::string("\x00\x41", 2)).consumed, 2);
    ReleaseFontRef(f);
  }
}

TEST(CIDFont, CollectionNamesAreBoundedAndMayBeEmpty) {
  FontStore s;
  struct Case {
    std::string info;
    std::string umapName;
    std::string ordering;
  } cases[] = {
      {"/Registry () /Ordering ()", "--UCS2", ""},
      {"/Ordering (Korea1)", "-Korea1-UCS2", "Korea1"},
      {"/Registry /Adobe /Ordering 5", "--UCS2", ""},
      {"/Registry (" + std::string(200, 'R') + ") /Ordering (" + std::string(40, 'O') + ")",
       std::string(127, 'R'), std::string(31, 'O')},
      {"/Registry (Ad\\000obe) /Ordering (GB1)", "Ad-GB1-UCS2", "GB1"},
  };
  for (const Case& c : cases) {
    CPDFFont* f = s.Direct("<< /Subtype /Type0 /BaseFont /T /DescendantFonts [<< /Subtype /CIDFontType0 /CIDSystemInfo << " +
                           c.info + " >> >>] >>");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->flags & CPDFFont::kFlagLoaded) << c.info;
    EXPECT_EQ(std::string(static_cast<CPDFFontCID*>(f)->umapName), c.umapName) << c.info;
    EXPECT_EQ(std::string(f->ordering), c.ordering) << c.info;
    ReleaseFontRef(f);
  }
}

TEST(CIDFont, HorizontalWidths) {
  struct Case {
    const char* entries;
    std::vector<std::pair<uint32_t, double>> widths;  // CID, em
  } cases[] = {
      {"/DW 800 /W [1 [500 600] 10 20 300]", {{0, 0.8}, {1, 0.5}, {2, 0.6}, {3, 0.8}, {10, 0.3}, {20, 0.3}, {21, 0.8}}},
      {"", {{0, 1.0}, {5, 1.0}}},
      // Overlapping groups: the first in stored order wins.
      {"/W [10 20 300 15 [700] 5 [1 2 3 4 5 6 7 8 9 10 11 12 13]]", {{15, 0.3}, {12, 0.3}, {9, 0.005}, {17, 0.3}, {4, 1.0}}},
      // An empty list covers no CID, not every CID from its first on.
      {"/DW 400 /W [0 [] 3 [250]]", {{0, 0.4}, {1, 0.4}, {3, 0.25}, {4, 0.4}}},
      // Groups that run past the end of the array end the reading.
      {"/W [1 [500] 5 6]", {{1, 0.5}, {5, 1.0}, {6, 1.0}}},
      {"/W [1 [500] 7]", {{1, 0.5}, {7, 1.0}}},
      // First CIDs are 32-bit: no wrap to 16 bits.
      {"/W [70000 [700] 4294967290 4294967295 200]", {{70000, 0.7}, {4464, 1.0}, {4294967295u, 0.2}}},
      // Unusable CIDs cover nothing; reals round to the nearest.
      {"/W [-1 [900] 8 (x) 900 12 11 900 2.6 3.4 450]", {{0, 1.0}, {8, 1.0}, {11, 1.0}, {3, 0.45}, {2, 1.0}}},
      // Sorted disjoint groups are bisected; the answers are those of the linear search.
      {"/W [1 1 100 2 [200 300] 4 9 400 10 [500] 20 30 600]",
       {{0, 1.0}, {1, 0.1}, {2, 0.2}, {3, 0.3}, {4, 0.4}, {9, 0.4}, {10, 0.5}, {11, 1.0}, {25, 0.6}, {31, 1.0}}},
      // Values behind references.
      {"/W 3 0 R", {{7, 0.125}, {8, 0.25}}},
  };
  for (const Case& c : cases) {
    FontStore s;
    s.Add(3, "[7 4 0 R]");
    s.Add(4, "[125 250]");
    CPDFFontType0* f = Type0(s, "/Encoding /Identity-H", c.entries);
    ASSERT_NE(f, nullptr) << c.entries;
    for (const auto& [cid, em] : c.widths) {
      const CPDFGlyphWidth w = WidthOf(f, cid);
      EXPECT_NEAR(Em(w.w0), em, 1e-6) << c.entries << " CID " << cid;
      EXPECT_EQ(w.w1, 0);
      EXPECT_EQ(w.vx, 0);
      EXPECT_EQ(w.vy, 0);
    }
  }
}

// The values W may give are bounded: a list shared by reference among many groups stops being
// read at the limit, and the groups read before it keep their widths.
TEST(CIDFont, WidthValuesAreBounded) {
  FontStore s;
  std::string list = "[";
  for (int i = 0; i < 130000; ++i) list += "500 ";
  s.Add(3, list + "]");
  std::string w = "[";
  for (int k = 0; k < 12; ++k) w += std::to_string(k * 200000) + " 3 0 R ";
  CPDFFontType0* f = Type0(s, "/Encoding /Identity-H", "/DW 250 /W " + w + "]");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->widths.values.Count(), 8 * 130000);
  EXPECT_NEAR(Em(WidthOf(f, 7 * 200000 + 129999).w0), 0.5, 1e-6);
  EXPECT_NEAR(Em(WidthOf(f, 8 * 200000).w0), 0.25, 1e-6);
}

TEST(CIDFont, VerticalMetrics) {
  struct Case {
    const char* entries;
    uint32_t cid;
    double w1, vx, vy;
  } cases[] = {
      // No DW2: w1 -1, vy 0.88, vx half the horizontal width.
      {"", 5, -1.0, 0.5, 0.88},
      {"/W [5 [600]]", 5, -1.0, 0.3, 0.88},
      {"/DW2 [900 -1100] /DW 800", 5, -1.1, 0.4, 0.9},
      // A DW2 that is not an array of two numbers keeps the defaults.
      {"/DW2 [900]", 5, -1.0, 0.5, 0.88},
      {"/DW2 [900 /x]", 5, -1.0, 0.5, 0.88},
      {"/DW2 (900 -1100)", 5, -1.0, 0.5, 0.88},
      {"/W2 [843 [-500 300 800 -600 250 700]]", 844, -0.6, 0.25, 0.7},
      {"/W2 [10 20 -700 400 850]", 15, -0.7, 0.4, 0.85},
      // Only whole triples count; a list of fewer than three numbers covers nothing.
      {"/W2 [843 [-500 300 800 -600]]", 844, -1.0, 0.5, 0.88},
      {"/W2 [0 [-500 300]]", 0, -1.0, 0.5, 0.88},
      // A truncated range group ends the reading.
      {"/W2 [1 [-500 300 800] 10 20 -700 400]", 15, -1.0, 0.5, 0.88},
      {"/W2 [1 [-500 300 800] 10 20 -700 400]", 1, -0.5, 0.3, 0.8},
      {"/W2 [70000 [-500 300 800]]", 4464, -1.0, 0.5, 0.88},
      {"/W2 [70000 [-500 300 800]]", 70000, -0.5, 0.3, 0.8},
  };
  for (const Case& c : cases) {
    FontStore s;
    CPDFFontType0* f = Type0(s, "/Encoding /Identity-V", c.entries);
    ASSERT_NE(f, nullptr) << c.entries;
    const CPDFGlyphWidth w = WidthOf(f, c.cid);
    EXPECT_EQ(w.w0, 0) << c.entries;
    EXPECT_NEAR(Em(w.w1), c.w1, 1e-6) << c.entries;
    EXPECT_NEAR(Em(w.vx), c.vx, 1e-6) << c.entries;
    EXPECT_NEAR(Em(w.vy), c.vy, 1e-6) << c.entries;
  }
}

TEST(CIDFont, EncodingSetsTheWritingMode) {
  struct Case {
    const char* encoding;
    bool vertical;
    bool cmap;
  } cases[] = {
      {"/Identity-H", false, false}, {"/Identity-V", true, false}, {"/UniJIS-UCS2-H", false, true},
      {"/UniJIS-UCS2-V", true, true}, {"/No-Such-CMap", false, false}, {"5", false, false},
      {"3 0 R", true, true},  // an embedded CMap with WMode 1 over a predefined parent
  };
  for (const Case& c : cases) {
    FontStore s;
    s.AddStream(3, "/Type /CMap", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Test-V def /WMode 1 def "
                                  "/UniJIS-UCS2-H usecmap 1 begincidchar <3042> 9999 endcidchar endcmap");
    CPDFFontType0* f = Type0(s, std::string("/Encoding ") + c.encoding, "");
    ASSERT_NE(f, nullptr) << c.encoding;
    EXPECT_EQ((f->flags & CPDFFont::kFlagVertical) != 0, c.vertical) << c.encoding;
    EXPECT_EQ(f->encoding != nullptr, c.cmap) << c.encoding;
  }
  FontStore s;
  s.AddStream(3, "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Test-V def /WMode 1 def "
                     "/UniJIS-UCS2-H usecmap 1 begincidchar <3042> 9999 endcidchar endcmap");
  CPDFFontType0* f = Type0(s, "/Encoding 3 0 R", "");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Decode(f, "\x30\x42").code, 9999u);
  EXPECT_EQ(Decode(f, "\x30\x44").code, 845u);  // from the parent
}

TEST(CIDFont, DecodingWithoutAnEncodingCMap) {
  FontStore s;
  s.Add(3, "<< /Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts [<< /Subtype /CIDFontType2 "
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> >>] >>");
  CPDFFontType0* f = Type0(s, "/Encoding /Identity-H", "");
  ASSERT_NE(f, nullptr);
  const Decoded two = Decode(f, std::string("\x01\x02\x03", 3));
  EXPECT_EQ(two.code, 0x0102u);
  EXPECT_EQ(two.consumed, 2);
  // No Unicode map for Adobe-Identity: no known text, while the CID still picks the glyph.
  EXPECT_EQ(two.units, u"\uFFFD");
  EXPECT_EQ(two.character, 0x0102u);
  // An odd last byte reads as if a 0 followed it, and consumes only itself.
  const Decoded odd = Decode(f, "\x41");
  EXPECT_EQ(odd.code, 0x4100u);
  EXPECT_EQ(odd.consumed, 1);
  // The collection's Unicode map is keyed by CID.
  CPDFFont* japan = s.Font(3);
  const Decoded a = Decode(japan, Be16({843}));
  EXPECT_EQ(a.units, u"\x3042");
  EXPECT_EQ(a.character, 0x3042u);
}

TEST(CIDFont, DecodingThroughAnEncodingCMap) {
  FontStore s;
  // UniJIS-UCS2-H: codes are Unicode, CIDs of Adobe-Japan1; the ToUnicode map is keyed by code.
  s.AddStream(3, "", "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfchar <3042> <0041> endbfchar");
  CPDFFontType0* f = Type0(s, "/Encoding /UniJIS-UCS2-H /ToUnicode 3 0 R", "", "Japan1");
  ASSERT_NE(f, nullptr);
  const Decoded a = Decode(f, "\x30\x42");
  EXPECT_EQ(a.code, 843u);
  EXPECT_EQ(a.units, u"A");
  // A code the ToUnicode map lacks is no known character, not the code.
  EXPECT_EQ(Decode(f, "\x30\x44").units, u"\uFFFD");
  // GBK-EUC-H: one-byte ASCII and two-byte codes; bytes no codespace range takes consume one
  // byte and give the byte as CID, without text.
  FontStore g;
  CPDFFontType0* gbk = Type0(g, "/Encoding /GBK-EUC-H", "");
  ASSERT_NE(gbk, nullptr);
  EXPECT_EQ(Decode(gbk, "\xD6\xD0").consumed, 2);
  EXPECT_EQ(Decode(gbk, "A").consumed, 1);
  const Decoded stray = Decode(gbk, "\xFF\x41");
  EXPECT_EQ(stray.consumed, 1);
  EXPECT_EQ(stray.code, 0xFFu);
  EXPECT_TRUE(stray.units.empty());
  const Decoded cut = Decode(gbk, "\xD6");
  EXPECT_EQ(cut.consumed, 1);
}

// An encoding CMap and a ToUnicode map whose codespaces hold one-byte <20> and two-byte codes,
// both defining <20> and <0020>: the one-byte code keeps its own CID (the space, which gives its
// width and glyph) and its own text, whichever definition comes first.
TEST(CIDFont, CodesOfTwoLengthsKeepTheirOwnCIDsAndText) {
  const std::string codespace = "2 begincodespacerange <20> <20> <0000> <19FF> endcodespacerange ";
  for (const bool oneByteFirst : {false, true}) {
    const std::string cids = oneByteFirst ? "<20> 3 <0020> 32 " : "<0020> 32 <20> 3 ";
    const std::string text = oneByteFirst ? "<20> <0020> <0020> <00FE> " : "<0020> <00FE> <20> <0020> ";
    FontStore s;
    s.AddStream(3, "/Type /CMap", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T-H def " +
                                      codespace + "4 begincidchar " + cids + "<0041> 36 <0042> 37 endcidchar endcmap");
    s.AddStream(4, "", codespace + "4 beginbfchar " + text + "<0041> <0041> <0042> <0042> endbfchar");
    CPDFFontType0* f = Type0(s, "/Encoding 3 0 R /ToUnicode 4 0 R", "/CIDToGIDMap /Identity");
    ASSERT_NE(f, nullptr);
    struct Step {
      std::string bytes;
      uint32_t cid;
      std::u16string units;
    } steps[] = {{Be16({0x41}), 36, u"A"}, {" ", 3, u" "}, {Be16({0x42}), 37, u"B"}, {Be16({0x20}), 32, u"\u00FE"}};
    for (const Step& st : steps) {
      const Decoded d = Decode(f, st.bytes);
      EXPECT_EQ(d.code, st.cid) << oneByteFirst << " " << st.cid;
      EXPECT_EQ(d.consumed, static_cast<int32_t>(st.bytes.size())) << oneByteFirst << " " << st.cid;
      EXPECT_EQ(d.units, st.units) << oneByteFirst << " " << st.cid;
    }
  }
}

// Characters beyond the BMP: the four-byte code of a UTF-16 CMap is the surrogate pair of its
// character (the collection's map has no text for it), and a ToUnicode pair is one character.
TEST(CIDFont, CharactersBeyondTheBasicPlane) {
  FontStore s;
  CPDFFontType0* cns = Type0(s, "/Encoding /UniCNS-UTF16-H", "", "CNS1");
  ASSERT_NE(cns, nullptr);
  const Decoded pair = Decode(cns, Be16({0xD855, 0xDD5B}));
  EXPECT_EQ(pair.consumed, 4);
  EXPECT_NE(pair.code, 0u);
  EXPECT_EQ(pair.units, u"\U0002555B");
  EXPECT_EQ(pair.character, 0x2555Bu);
  const Decoded one = Decode(cns, Be16({0x4E00}));
  EXPECT_EQ(one.units, u"\u4E00");
  EXPECT_EQ(one.character, 0x4E00u);
  FontStore t;
  t.AddStream(3, "", "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfchar <0005> <D842DFB7> endbfchar");
  CPDFFontType0* mapped = Type0(t, "/Encoding /Identity-H /ToUnicode 3 0 R", "");
  ASSERT_NE(mapped, nullptr);
  const Decoded d = Decode(mapped, Be16({5}));
  EXPECT_EQ(d.units, u"\U00020BB7");
  EXPECT_EQ(d.character, 0x20BB7u);
}

// Object 1 a Type0 font with `type0` entries over a CIDFontType0 of the collection `ordering`
// whose FontFile3 (object 4, of `subtype`) is `program`; further objects are the caller's.
CPDFFontType0* CFFType0(FontStore& s, const std::string& program, const char* subtype, const std::string& type0 = "",
                        const std::string& ordering = "Identity") {
  s.Add(1, "<< /Type /Font /Subtype /Type0 /BaseFont /Named /Encoding /Identity-H /DescendantFonts [2 0 R] " + type0 + " >>");
  s.Add(2, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Named /CIDSystemInfo << /Registry (Adobe) /Ordering (" +
               ordering + ") /Supplement 0 >> /FontDescriptor << /Flags 4 /FontFile3 4 0 R >> >>");
  s.AddStream(4, std::string("/Subtype /") + subtype, program);
  CPDFFont* f = s.Font(1);
  return f && f->kind == CPDFFont::kType0 ? static_cast<CPDFFontType0*>(f) : nullptr;
}

// A CID with no text in any map reads as the name of the glyph it draws in a name-keyed CFF
// program (tests/fixtures/make_named_glyphs_cff.py: glyph i is CID i), by the rules of glyph names;
// a name those rules do not read stays unknown. ToUnicode and the collection's map come first, and
// CID-keyed or TrueType programs have no names to read.
TEST(CIDFont, NameKeyedProgramsSpellUnmappedCIDsByTheirGlyphNames) {
  const auto cff = kltest::ReadFile(kltest::FixturePath("named_glyphs.cff"));
  ASSERT_TRUE(cff.has_value());
  const std::string program(cff->begin(), cff->end());
  FontStore s;
  CPDFFontType0* named = CFFType0(s, program, "CIDFontType0C");
  ASSERT_NE(named, nullptr);
  EXPECT_TRUE(named->namedGlyphs);
  struct Case {
    uint16_t cid;
    std::u16string units;
    uint32_t character;
  } cases[] = {{1, u"\U00020BB7", 0x20BB7}, {2, u"\uFFFD", 2}, {3, u"\u4E00", 0x4E00}, {4, u"A", 'A'},
               {5, u"fi", 'f'},         {6, u"\uFFFD", 6},           {7, u" ", ' '},         {0, std::u16string(1, u'\0'), 0},
               {8, u"\uFFFD", 8}};  // beyond the glyphs
  for (const Case& c : cases) {
    const Decoded d = Decode(named, Be16({c.cid}));
    EXPECT_EQ(d.units, c.units) << c.cid;
    EXPECT_EQ(d.character, c.character) << c.cid;
  }
  // The same program as Type1C, and a map that lacks a CID.
  FontStore t;
  t.AddStream(3, "", "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfchar <0004> <0042> endbfchar");
  CPDFFontType0* partial = CFFType0(t, program, "Type1C", "/ToUnicode 3 0 R");
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(Decode(partial, Be16({4})).units, u"B");
  EXPECT_EQ(Decode(partial, Be16({1})).units, u"\U00020BB7");
  // A ToUnicode entry naming an identity map makes each code its own text.
  FontStore i;
  CPDFFontType0* identity = CFFType0(i, program, "CIDFontType0C", "/ToUnicode /Identity-H");
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(Decode(identity, Be16({0x41})).units, u"A");
  EXPECT_EQ(Decode(identity, Be16({1})).units, u"\x01");
  // The collection's map gives CID 1 of Japan1, a space.
  FontStore j;
  CPDFFontType0* japan = CFFType0(j, program, "CIDFontType0C", "", "Japan1");
  ASSERT_NE(japan, nullptr);
  EXPECT_EQ(Decode(japan, Be16({1})).units, u" ");
  // A real font's name-keyed subset in an OpenType wrapper (tests/fixtures/make_name_keyed_cff.py):
  // its glyphs in their order.
  if (const auto otf = kltest::ReadFile(kltest::FixturePath("name_keyed_cff.otf"))) {
    FontStore o;
    CPDFFontType0* wrapped = CFFType0(o, std::string(otf->begin(), otf->end()), "OpenType");
    ASSERT_NE(wrapped, nullptr);
    std::u16string text;
    for (uint16_t cid = 1; cid <= 16; ++cid) text += Decode(wrapped, Be16({cid})).units;
    EXPECT_EQ(text, u" FSTadefhinortuw");
  }
  // A CID-keyed program names no glyphs.
  if (const auto otf = kltest::ReadFile(kltest::FixturePath("cid_keyed_cff.otf"))) {
    FontStore c;
    CPDFFontType0* keyed = CFFType0(c, std::string(otf->begin(), otf->end()), "OpenType");
    ASSERT_NE(keyed, nullptr);
    EXPECT_FALSE(keyed->namedGlyphs);
    EXPECT_EQ(Decode(keyed, Be16({1})).units, u"\uFFFD");
  }
  // Nor is a TrueType program's post table read so.
  if (const auto ttf = kltest::ReadFile(kDejaVu)) {
    FontStore d;
    d.AddStream(4, "/Length1 " + std::to_string(ttf->size()), std::string(ttf->begin(), ttf->end()));
    CPDFFontType0* trueType = Type0(d, "/Encoding /Identity-H", "/FontDescriptor << /Flags 32 /FontFile2 4 0 R >>");
    ASSERT_NE(trueType, nullptr);
    EXPECT_FALSE(trueType->namedGlyphs);
    EXPECT_EQ(Decode(trueType, Be16({36})).units, u"\uFFFD");
  }
}

TEST(CIDFont, ToUnicodeCodedAsAnImageGivesNoMap) {
  FontStore s;
  s.AddStream(3, "/Filter /DCTDecode", "1 begincodespacerange <0000> <FFFF> endcodespacerange");
  s.Add(5, "<< /Type /Font /Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts [6 0 R] /ToUnicode 7 0 R >>");
  s.Add(6, "<< /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> >>");
  s.Add(7, "/NotAStream");
  CPDFFontType0* f = Type0(s, "/ToUnicode 3 0 R", "", "Japan1");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->unicodeMap, nullptr);
  EXPECT_EQ(Decode(f, Be16({843})).units, u"\uFFFD");
  // A ToUnicode that is no stream falls back to the collection's map.
  auto* g = static_cast<CPDFFontType0*>(s.Font(5));
  ASSERT_NE(g->unicodeMap, nullptr);
  EXPECT_EQ(Decode(g, Be16({843})).units, u"\x3042");
}

// Where the text of a code comes from: a ToUnicode map, a ToUnicode entry naming an identity map
// (each code is its own text), else nothing known: U+FFFD, and no text at all for CID 0.
TEST(CIDFont, TextOfCodesComesFromAMapOrIsUnknown) {
  FontStore s;
  s.AddStream(3, "", "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfchar <0048> <0048> endbfchar");
  CPDFFontType0* partial = Type0(s, "/Encoding /Identity-H /ToUnicode 3 0 R", "");
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(Decode(partial, Be16({0x48})).units, u"H");
  EXPECT_EQ(Decode(partial, Be16({0x52})).units, u"\uFFFD");
  const Decoded zero = Decode(partial, Be16({0}));
  EXPECT_EQ(zero.units, std::u16string(1, u'\0'));
  FontStore n;
  CPDFFontType0* identity = Type0(n, "/Encoding /Identity-H /ToUnicode /Identity-H", "");
  ASSERT_NE(identity, nullptr);
  const Decoded r = Decode(identity, Be16({0x52}));
  EXPECT_EQ(r.units, u"R");
  EXPECT_EQ(r.code, 0x52u);
}

TEST(CIDFont, NamedFixUps) {
  FontStore s;
  // A private-use text of a JasmineUPC font becomes the Thai letter of its CID; the character
  // value keeps the private-use unit.
  s.AddStream(3, "", "1 begincodespacerange <0000> <FFFF> endcodespacerange 2 beginbfchar <0084> <F700> <0064> <F701> endbfchar");
  s.Add(4, "<< /Subtype /Type0 /BaseFont /ABCDEF+JasmineUPC /Encoding /Identity-H /ToUnicode 3 0 R /DescendantFonts [<< "
           "/Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> >>] >>");
  // An "EU-" font served by the default face: the first two bytes decide some units.
  s.Add(5, "<< /Subtype /Type0 /BaseFont /EU-Test /Encoding /Identity-H /DescendantFonts [<< /Subtype /CIDFontType2 /BaseFont /EU-Test "
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) >> >>] >>");
  CPDFFont* thai = s.Font(4);
  const Decoded k = Decode(thai, Be16({132}));
  EXPECT_EQ(k.units, u"\x0E01");
  EXPECT_EQ(k.character, 0xF700u);
  EXPECT_EQ(Decode(thai, Be16({100})).units, std::u16string(1, u'\0'));
  CPDFFont* eu = s.Font(5);
  ASSERT_TRUE(eu->flags & CPDFFont::kFlagEuDefault);
  EXPECT_EQ(Decode(eu, "\xD4\xA1").units, u"!");
  EXPECT_EQ(Decode(eu, "\xD2\xA1").units, u"\x3000");
  EXPECT_EQ(Decode(eu, "\xD2\xC1").units, u"\x00D7");
}

TEST(CIDFont, GlyphsThroughTheMapTheProgramOrTheCharmap) {
  const auto ttf = kltest::ReadFile(kDejaVu);
  if (!ttf) GTEST_SKIP() << "DejaVu Sans missing";
  const std::string program(ttf->begin(), ttf->end());
  FT_Library lib = nullptr;
  FT_Face ft = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(FT_New_Face(lib, kDejaVu, 0, &ft), 0);
  const auto glyphOf = [&](uint32_t u) { return FT_Get_Char_Index(ft, u); };

  FontStore s;
  // CIDs 0-9 map to the glyphs of 'a'..'j'; CID 12 lies beyond the map and is drawn by its text.
  std::string map;
  for (uint32_t c = 0; c < 10; ++c) map += Be16({static_cast<uint16_t>(glyphOf('a' + c))});
  s.AddStream(3, "", map);
  s.AddStream(4, "/Length1 " + std::to_string(program.size()), program);
  s.AddStream(5, "", "1 begincodespacerange <0000> <FFFF> endcodespacerange 2 beginbfchar <000C> <0041> <000D> <22EF> endbfchar");
  const std::string descriptor = "/FontDescriptor << /Flags 32 /FontFile2 4 0 R >>";
  CPDFFontType0* mapped = Type0(s, "/Encoding /Identity-H /ToUnicode 5 0 R", descriptor + " /CIDToGIDMap 3 0 R");
  ASSERT_NE(mapped, nullptr);
  ASSERT_NE(mapped->face, nullptr);
  EXPECT_EQ(mapped->cidToGlyph.Count(), 10);
  EXPECT_EQ(mapped->GlyphIndex(3, 3), glyphOf('d'));
  EXPECT_EQ(mapped->GlyphIndex(12, 'A'), glyphOf('A'));
  EXPECT_EQ(mapped->GlyphIndex(13, 0x22EF), glyphOf(0x2026));

  FontStore t;
  t.AddStream(4, "/Length1 " + std::to_string(program.size()), program);
  CPDFFontType0* identity = Type0(t, "/Encoding /Identity-H", descriptor + " /CIDToGIDMap /Identity");
  ASSERT_NE(identity, nullptr);
  EXPECT_TRUE(identity->cidToGlyph.Empty());
  EXPECT_EQ(identity->GlyphIndex(36, 36), 36u);
  EXPECT_EQ(identity->GlyphIndex(70000, 70000), 70000u);  // drawn as nothing, not as glyph 4464

  // Without a program the installed face draws by the text.
  FontStore u;
  CPDFFontType0* installed = Type0(u, "/Encoding /UniJIS-UCS2-H", "", "Japan1");
  ASSERT_NE(installed, nullptr);
  ASSERT_NE(installed->face, nullptr);
  EXPECT_NE(installed->GlyphIndex(843, 0x3042), 0u);
  EXPECT_NE(installed->GlyphIndex(843, 0x3042), 843u);
  EXPECT_EQ(installed->GetNextCode(0x3041), 0x3042u);  // through the face's Unicode charmap
  CKLGlyphPath path;
  CPDFFontType0::GlyphOutline(installed, 843, 0x3042, &path);
  EXPECT_GT(path.path.count, 4);
  FT_Done_Face(ft);
  FT_Done_FreeType(lib);

  const std::string seedDescendant = "/BaseFont /Seed /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> "
                                     "/FontDescriptor << /Flags 32 /FontFile2 7 0 R >> /W [36 [700 600] 40 60 500]";
  kltest::SaveFuzzSeed("cid_font", "embedded-truetype",
                       FuzzSeed("/Encoding /Identity-H", seedDescendant, program, Be16({36, 37, 68, 69, 70})));
  kltest::SaveFuzzSeed("cid_font", "vertical-w2",
                       FuzzSeed("/Encoding /UniJIS-UCS2-V", "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> "
                                "/DW2 [900 -1100] /W2 [843 [-500 300 800] 1 10 -1000 500 880]",
                                "", Be16({0x3042, 0x3044, 0x65E5})));
  kltest::SaveFuzzSeed("cid_font", "cid-to-gid-map",
                       FuzzSeed("/Encoding /Identity-H /ToUnicode 7 0 R",
                                "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> /CIDToGIDMap 7 0 R",
                                map, Be16({1, 2, 12, 13})));
}

// A face standing in for a font that is not embedded draws the character the text reads as,
// through its own charmap: a CIDToGIDMap numbers the glyphs of the absent program, not the
// stand-in's. Only a CID that nothing gives a text and no map renumbers stays a glyph number, as
// it is in an installed copy of the font. Both peers draw "Arial" for such fonts with ToUnicode
// /Identity-H and a CIDToGIDMap; pdftoppm also without ToUnicode.
TEST(CIDFont, StandInFacesDrawTheCharactersTheTextReadsAs) {
  // Unicode CIDs mapped to the glyph numbers of Arial ('A' is its glyph 36).
  std::string arialGlyphs(2 * 128, '\0');
  for (int c = 32; c < 128; ++c) arialGlyphs[2 * c + 1] = static_cast<char>(c - 29);
  struct Case {
    const char* name;
    std::string type0, descendant;
    bool drawsCharacter;
  };
  const Case cases[] = {
      {"ToUnicode /Identity-H and a CIDToGIDMap", "/ToUnicode /Identity-H", "/CIDToGIDMap 3 0 R", true},
      {"ToUnicode /Identity-H", "/ToUnicode /Identity-H", "", true},
      {"a CIDToGIDMap, no text", "", "/CIDToGIDMap 3 0 R", true},
      {"neither", "", "/CIDToGIDMap /Identity", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FontStore s;
    s.AddStream(3, "", arialGlyphs);
    CPDFFontType0* font = Type0(s, "/Encoding /Identity-H " + c.type0,
                                "/FontDescriptor << /FontName /Arial /Flags 32 >> " + c.descendant);
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->face, nullptr);
    ASSERT_EQ(font->descriptor.embeddedFace, nullptr);
    const Decoded d = Decode(font, std::string("\0A", 2));
    ASSERT_EQ(d.code, uint32_t{'A'});
    font->face->SelectUnicode();
    const uint32_t glyphOfA = font->face->CharToGlyph('A');
    ASSERT_NE(glyphOfA, uint32_t{'A'});
    EXPECT_EQ(font->GlyphIndex(d.code, d.character), c.drawsCharacter ? glyphOfA : uint32_t{'A'});
  }
}

// The in-memory object n of the store becomes the value of `text`.
void Rewrite(CPDFParser& store, int32_t n, const std::string& text) {
  CPDFObj value;
  kltest::ParseValue(value, text);
  store.SetObj(n, 0, value);
}

TEST(CIDFont, ReloadReadsTheFontAsTheDocumentNowHoldsIt) {
  const auto ttf = kltest::ReadFile(kDejaVu);
  if (!ttf) GTEST_SKIP() << "DejaVu Sans missing";
  const std::string program(ttf->begin(), ttf->end());
  FontStore s;
  s.AddStream(4, "/Length1 " + std::to_string(program.size()), program);
  s.AddStream(5, "", Be16({3, 4}));
  CPDFFontType0* f = Type0(s, "/Encoding /UniJIS-UCS2-V",
                           "/DW 500 /W [1 [700]] /FontDescriptor << /Flags 32 /FontFile2 4 0 R >> /CIDToGIDMap 5 0 R");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->descriptor.embeddedFace, nullptr);
  ASSERT_NE(f->encoding, nullptr);
  ASSERT_TRUE(f->flags & CPDFFont::kFlagVertical);
  ASSERT_EQ(f->cidToGlyph.Count(), 2);

  // Identity-H leaves the writing mode alone while loading: the vertical mode of the old CMap
  // must not survive the reload.
  CPDFParser& store = s.Store();
  Rewrite(store, 1, "<< /Type /Font /Subtype /Type0 /BaseFont /Renamed /Encoding /Identity-H /DescendantFonts [2 0 R] >>");
  Rewrite(store, 2, "<< /Subtype /CIDFontType0 /BaseFont /Renamed /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> "
                    "/W [843 [250]] >>");
  f->Reload();
  EXPECT_TRUE(f->flags & CPDFFont::kFlagLoaded);
  EXPECT_FALSE(f->flags & CPDFFont::kFlagVertical);
  EXPECT_EQ(f->encoding, nullptr);
  EXPECT_STREQ(f->baseFont, "Renamed");
  EXPECT_STREQ(f->umapName, "Adobe-Japan1-UCS2");
  EXPECT_EQ(f->descriptor.embeddedFace, nullptr);
  EXPECT_EQ(f->descriptor.program, nullptr);
  EXPECT_NE(f->face, nullptr);
  EXPECT_TRUE(f->cidToGlyph.Empty());
  EXPECT_EQ(Em(WidthOf(f, 843).w0), 0.25);
  EXPECT_EQ(Em(WidthOf(f, 1).w0), 1.0);  // neither the old W nor the old DW
  EXPECT_EQ(Decode(f, Be16({843})).units, u"\x3042");

  Rewrite(store, 1, "<< /Type /Font /Subtype /Type0 /BaseFont /Renamed /Encoding /UniJIS-UCS2-H /DescendantFonts [2 0 R] >>");
  f->Reload();
  ASSERT_NE(f->encoding, nullptr);
  const Decoded a = Decode(f, "\x30\x42");
  EXPECT_EQ(a.code, 843u);
  EXPECT_EQ(a.units, u"\x3042");

  // Without BaseFont the reloaded font keeps nothing of the old one: no CMap, no map, 1.0 em.
  Rewrite(store, 1, "<< /Type /Font /Subtype /Type0 /Encoding /UniJIS-UCS2-H /DescendantFonts [2 0 R] >>");
  f->Reload();
  EXPECT_FALSE(f->flags & CPDFFont::kFlagLoaded);
  EXPECT_EQ(f->encoding, nullptr);
  EXPECT_EQ(f->unicodeMap, nullptr);
  EXPECT_EQ(f->face, nullptr);
  EXPECT_EQ(Em(WidthOf(f, 843).w0), 1.0);
  EXPECT_EQ(Decode(f, "\x30\x42").units, u"\uFFFD");

  // A direct font has no object to fetch again: it reloads from its own dictionary.
  CPDFFont* direct = s.Direct("<< /Subtype /Type0 /BaseFont /D /Encoding /Identity-H /DescendantFonts [<< /Subtype "
                              "/CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> /W [1 [500]] >>] >>");
  ASSERT_NE(direct, nullptr);
  static_cast<CPDFFontType0*>(direct)->Reload();
  EXPECT_TRUE(direct->flags & CPDFFont::kFlagLoaded);
  EXPECT_EQ(Em(WidthOf(direct, 1).w0), 0.5);
  ReleaseFontRef(direct);
}

TEST(CIDFont, SystemFontPath) {
  if (!kltest::ReadFile(kDejaVu) || !kltest::ReadFile(kDejaVuMono)) GTEST_SKIP() << "DejaVu fonts missing";
  const auto ttf = kltest::ReadFile(kDejaVu);
  const std::string program(ttf->begin(), ttf->end());
  const std::string xs(63, 'X');
  struct Case {
    std::string baseFont;
    std::string descriptor;
    int32_t result;
    std::string path;
    int32_t faceIndex;
    uint32_t style;
  } cases[] = {
      // An installed name, without its subset prefix and in any case.
      {"ABCDEF+dejavusans", "", 1, kDejaVu, 0, 0},
      // Not installed as a whole: the matched face, synthetic bold and italic kept for new text.
      {"DejaVuSans,BoldItalic", "", 1, kDejaVu, 0, 3},
      // A name beyond 63 bytes is looked up whole, not cut to the installed "XX...X".
      {"ABCDEF+" + xs + "Bold", "", 1, kDejaVuMono, 0, 1},
      // An embedded program has no file.
      {"ABCDEF+Embedded", "/FontDescriptor << /Flags 32 /FontFile2 4 0 R >>", 0, "", 0, 0},
  };
  FontStore s;
  s.AddStream(4, "/Length1 " + std::to_string(program.size()), program);
  ASSERT_GE(s.Store().resEnv->fontTable->AddName(xs.c_str(), kDejaVuMono, 0), 0);
  for (const Case& c : cases) {
    CPDFFont* f = s.Direct("<< /Subtype /Type0 /BaseFont /" + c.baseFont + " /Encoding /Identity-H /DescendantFonts [<< "
                           "/Subtype /CIDFontType2 /BaseFont /" + c.baseFont +
                           " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> " + c.descriptor + " >>] >>");
    ASSERT_NE(f, nullptr);
    std::string path = "stale";
    int32_t index = -2;
    EXPECT_EQ(f->GetSystemFontPath(&path, &index), c.result) << c.baseFont;
    EXPECT_EQ(path, c.path) << c.baseFont;
    if (c.result) {
      EXPECT_EQ(index, c.faceIndex) << c.baseFont;
    }
    EXPECT_EQ(static_cast<CPDFFontType0*>(f)->shapeFont.styleFlags, c.style) << c.baseFont;
    ReleaseFontRef(f);
  }
  // Without the document's installed fonts nothing serves the font.
  CPDFFontType0 alone;
  alone.baseFont = strdup("DejaVuSans");
  std::string path;
  int32_t index = 0;
  EXPECT_EQ(alone.GetSystemFontPath(&path, &index), 0);
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(index, -1);
}

TEST(CIDFont, MarkForSaveSharesEqualProgramsThroughTheDescendant) {
  const std::string program = "not a real program, only bytes to compare";
  FontStore s;
  // Fonts 1 and 3 embed equal programs 10 and 11, font 1 through a descriptor object, font 3
  // through a direct one in a descendant object; font 5's descendant is direct; font 7 has none.
  s.Add(1, "<< /Type /Font /Subtype /Type0 /BaseFont /A /Parent 20 0 R /DescendantFonts [2 0 R] >>");
  s.Add(2, "<< /Subtype /CIDFontType2 /FontDescriptor 9 0 R /W 21 0 R >>");
  s.Add(9, "<< /Type /FontDescriptor /FontFile2 10 0 R >>");
  s.Add(3, "<< /Type /Font /Subtype /Type0 /BaseFont /B /DescendantFonts [4 0 R] >>");
  s.Add(4, "<< /Subtype /CIDFontType2 /FontDescriptor << /FontFile2 11 0 R >> >>");
  s.Add(5, "<< /Type /Font /Subtype /Type0 /BaseFont /C /DescendantFonts [<< /FontDescriptor << /FontFile2 12 0 R >> >>] >>");
  s.Add(7, "<< /Type /Font /Subtype /Type0 /BaseFont /D /Parent 20 0 R /DescendantFonts [22 0 R] >>");
  for (int32_t n : {10, 11, 12}) s.AddStream(n, "/Length1 41", program);
  s.Add(20, "<< /Type /Pages >>");
  s.Add(21, "[1 [500]]");
  s.Add(22, "/NotADictionary");
  CPDFParser& store = s.Store();
  CPDFUsageMap map;
  ASSERT_TRUE(map.Init(store.entryCount));
  for (int32_t n : {1, 3, 5, 7}) {
    CPDFObj ref;
    ref.SetRef(n, 0);
    CPDFFont* f = CPDFFont::Create(&store, &ref);  // unloaded: marking needs no load
    ASSERT_NE(f, nullptr);
    f->MarkForSave(&map);
    EXPECT_EQ(f->dict.dict->Find("Parent"), nullptr);
    f->MarkForSave(&map);  // marked once
    ReleaseFontRef(f);
  }
  const auto fetch = [&](int32_t n, CPDFObj& out) { store.FetchObject(out, CPDFRef{n, 0}); };
  CPDFObj descriptor, descendant, type0;
  fetch(9, descriptor);
  EXPECT_EQ(descriptor.dict->Find("FontFile2")->ref.num, 10);  // first met: registered, kept
  fetch(4, descendant);
  const CPDFObj* shared = descendant.dict->Find("FontDescriptor")->dict->Find("FontFile2");
  ASSERT_EQ(shared->tag, PDFOBJ_REF);
  EXPECT_EQ(shared->ref.num, 10);
  fetch(5, type0);
  EXPECT_EQ(type0.dict->Find("DescendantFonts")->array->At(0)->dict->Find("FontDescriptor")->dict->Find("FontFile2")->ref.num,
            10);
  EXPECT_EQ(type0.dict->Find("Parent"), nullptr);
  const auto marked = [&](int32_t n) { return *map.At(n) & CPDFUsageMap::kVisited; };
  for (int32_t n : {1, 2, 3, 4, 5, 7, 9, 10, 21}) EXPECT_TRUE(marked(n)) << n;
  // Neither the page tree behind Parent, nor the programs replaced, nor what follows a font
  // without descendant.
  for (int32_t n : {11, 12, 20, 22}) EXPECT_FALSE(marked(n)) << n;
  EXPECT_EQ(*map.At(10), CPDFUsageMap::kVisited);  // a stream: never in an object stream
  EXPECT_EQ(*map.At(1), CPDFUsageMap::kVisited | CPDFUsageMap::kObjectStream);
}

}  // namespace
