// CKLTrueTypeFile's writers: the subset read back by the reader and by FreeType, the character
// map segments and blocks, the layout and checksums, a directory with loca before glyf,
// composites nested at any depth, damaged fonts; the rebuild's long loca, its styled glyphs and
// the polygons that replace curves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/range_set.h"
#include "core/stream.h"
#include "fonts/font_face.h"
#include "fonts/truetype_file.h"
#include "tests/fonts/ttf_builder.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Put16;
using kltest::Put32;
using kltest::TtfBuilder;

using kltest::kDejaVu;

uint32_t Be16(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 8 | static_cast<uint8_t>(s[at + 1]);
}
uint32_t Be32(const std::string& s, size_t at) { return Be16(s, at) << 16 | Be16(s, at + 2); }

uint32_t Sum(const std::string& s, size_t at, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (24 - 8 * (i % 4));
  return sum;
}

struct Entry {
  uint32_t checkSum, offset, length;
};
struct WrittenTables {
  std::vector<std::string> order;
  std::map<std::string, Entry> tables;
  std::string Body(const std::string& file, const std::string& tag) const {
    const Entry& e = tables.at(tag);
    return file.substr(e.offset, e.length);
  }
};

WrittenTables ReadDirectory(const std::string& file) {
  WrittenTables w;
  const uint32_t n = Be16(file, 4);
  for (uint32_t i = 0; i < n; ++i) {
    const std::string tag = file.substr(12 + 16 * i, 4);
    w.order.push_back(tag);
    w.tables[tag] = Entry{Be32(file, 16 + 16 * i), Be32(file, 20 + 16 * i), Be32(file, 24 + 16 * i)};
  }
  return w;
}

// A font in memory, its reader, and the subset it writes.
struct Subset {
  explicit Subset(const std::string& bytes) : data(bytes), stream(data.data(), static_cast<int32_t>(data.size())) {
    kltest::SaveFuzzSeed("truetype_subset", "font-" + std::to_string(std::hash<std::string>()(bytes)), bytes);
    loadCode = file.Load(&stream, 0);
    if (file.tables) std::memcpy(file.tables->namePrefix, "ABCDEF+\0A\0B\0C\0D\0E\0F\0+", 21);
  }
  // Marks the glyphs of `codes` and writes the subset.
  int32_t Write(const std::vector<uint32_t>& codes, bool withCodes = true) {
    for (uint32_t c : codes) {
      file.MarkUsed(file.GlyphFromCode(c));
      used.Add(c);
    }
    CKLStreamMem out;
    const int32_t code = file.WriteSubset(&out, withCodes ? &used : nullptr);
    written.assign(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
    return code;
  }
  std::string data;
  CKLStreamMemFix stream;
  CKLTrueTypeFile file;
  CKLRangeSet used;
  int32_t loadCode;
  std::string written;
};

// The checksums of every table (last word padded) and the head's adjustment against the words of
// the whole file; bodies follow each other.
void ExpectSound(const std::string& file) {
  const WrittenTables w = ReadDirectory(file);
  uint32_t next = static_cast<uint32_t>(12 + 16 * w.order.size());
  for (const std::string& tag : w.order) {
    const Entry& e = w.tables.at(tag);
    EXPECT_EQ(e.offset, next) << tag;
    next = e.offset + e.length;
    uint32_t sum = Sum(file, e.offset, e.length);
    if (tag == "head") sum -= Be32(file, e.offset + 8);
    EXPECT_EQ(e.checkSum, sum) << tag;
  }
  EXPECT_EQ(next, file.size());
  const size_t adjustment = w.tables.at("head").offset + 8;
  std::string zeroed = file;
  zeroed.replace(adjustment, 4, std::string(4, '\0'));
  EXPECT_EQ(Be32(file, adjustment), 0xB1B0AFBAu - Sum(zeroed, 0, zeroed.size()));
}

TEST(TrueTypeWrite, SubsetOfAnInstalledFontReadsBack) {
  if (!kltest::ReadFile(kDejaVu)) GTEST_SKIP() << "DejaVu Sans missing";
  const std::vector<uint8_t> raw = *kltest::ReadFile(kDejaVu);
  const std::string bytes(raw.begin(), raw.end());
  Subset s(bytes);
  ASSERT_EQ(s.loadCode, 0);
  std::vector<uint32_t> codes = {'H', 'e', 'l', 'o', 0xC5};
  for (uint32_t c = 'A'; c <= 'Z'; ++c) codes.push_back(c);
  ASSERT_EQ(s.Write(codes), 0);
  EXPECT_EQ(s.file.tables->writtenSize, static_cast<int32_t>(s.written.size()));
  ExpectSound(s.written);
  // Only the tables a PDF font uses: no kerning, positioning, substitution or editor tables.
  const WrittenTables w = ReadDirectory(s.written);
  EXPECT_EQ(w.order, (std::vector<std::string>{"OS/2", "cmap", "cvt ", "fpgm", "glyf", "head", "hhea", "hmtx",
                                               "loca", "maxp", "name", "post", "prep"}));
  // post without glyph names (format 3); the names are the identifying ones, no licence text.
  EXPECT_EQ(w.tables.at("post").length, 32u);
  EXPECT_EQ(Be32(w.Body(s.written, "post"), 0), 0x00030000u);
  EXPECT_LT(w.tables.at("name").length, 2000u);
  // Some forty glyphs of about 400 bytes each and the hinting tables: the glyphs' places in the
  // font do not count.
  EXPECT_LT(s.written.size(), 22000u);

  // The used glyphs are numbered anew in their order, glyph 0 first.
  CKLArray<uint16_t> numbers;
  ASSERT_TRUE(s.file.SubsetGlyphNumbers(&numbers));
  std::vector<uint32_t> kept = {0};
  for (uint32_t g = 1; g < s.file.NumGlyphs(); ++g) {
    if (s.file.IsUsed(g)) kept.push_back(g);
    EXPECT_EQ(numbers[g], s.file.IsUsed(g) ? kept.size() - 1 : 0) << g;
  }
  EXPECT_GT(kept.size(), 30u);  // the letters, and the components of the ring-accented A
  Subset back(s.written);
  ASSERT_EQ(back.loadCode, 0);
  ASSERT_EQ(back.file.NumGlyphs(), kept.size());
  for (uint32_t c : codes) {
    const uint16_t g = s.file.GlyphFromCode(c);
    EXPECT_EQ(back.file.GlyphFromCode(c), numbers[g]) << c;
    EXPECT_EQ(back.file.GlyphWidth(numbers[g], 0), s.file.GlyphWidth(g, 0)) << c;
  }
  EXPECT_EQ(back.file.GlyphFromCode('z'), 0);
  const CKLTrueTypeTables& in = *s.file.tables;
  const CKLTrueTypeTables& out = *back.file.tables;
  const uint32_t scale = in.head.indexToLocFormat ? 1 : 2;
  for (uint32_t n = 0; n < kept.size(); ++n) {
    const uint32_t g = kept[n];
    const uint32_t length = (out.loca[n + 1] - out.loca[n]) * scale;
    ASSERT_EQ(length, (in.loca[g + 1] - in.loca[g]) * scale) << g;
    std::string glyph = bytes.substr(in.glyf + in.loca[g] * scale, length);
    // A composite names its components' new numbers.
    CKLTrueTypeFile::ForEachComponent(reinterpret_cast<const uint8_t*>(glyph.data()), length, [&](int64_t at) {
      const uint16_t component = static_cast<uint16_t>(Be16(glyph, at));
      glyph[at] = static_cast<char>(numbers[component] >> 8);
      glyph[at + 1] = static_cast<char>(numbers[component] & 0xFF);
    });
    EXPECT_EQ(s.written.substr(out.glyf + out.loca[n] * scale, length), glyph) << g;
  }

  // FreeType draws each used glyph under its new number as the source draws it.
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face, source;
  ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(s.written.data()),
                               static_cast<FT_Long>(s.written.size()), 0, &face), 0);
  ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                               static_cast<FT_Long>(bytes.size()), 0, &source), 0);
  for (uint32_t c : {uint32_t{'H'}, uint32_t{0xC5}}) {
    const uint16_t g = s.file.GlyphFromCode(c);
    EXPECT_EQ(FT_Get_Char_Index(face, c), numbers[g]) << c;
    ASSERT_EQ(FT_Load_Glyph(source, g, FT_LOAD_NO_SCALE), 0) << c;
    const FT_Outline& o = source->glyph->outline;
    const std::vector<FT_Vector> expected(o.points, o.points + o.n_points);
    ASSERT_EQ(FT_Load_Glyph(face, numbers[g], FT_LOAD_NO_SCALE), 0) << c;
    const FT_Outline& w = face->glyph->outline;
    ASSERT_EQ(w.n_points, o.n_points) << c;
    for (int i = 0; i < w.n_points; ++i) EXPECT_TRUE(w.points[i].x == expected[i].x && w.points[i].y == expected[i].y) << c;
  }
  EXPECT_EQ(FT_Get_Char_Index(face, 'z'), 0u);
  FT_Done_Face(face);
  FT_Done_Face(source);
  FT_Done_FreeType(library);
}

// Beside its glyphs' data a subset holds the same whatever their numbers in the font: letters far
// into it (S with cedilla and L with stroke) cost no more than the first capitals.
TEST(TrueTypeWrite, SizeFollowsTheGlyphsHeldNotTheirPlaces) {
  if (!kltest::ReadFile(kDejaVu)) GTEST_SKIP() << "DejaVu Sans missing";
  const std::vector<uint8_t> raw = *kltest::ReadFile(kDejaVu);
  const std::string bytes(raw.begin(), raw.end());
  auto beside = [&](const std::vector<uint32_t>& codes) {
    Subset s(bytes);
    EXPECT_EQ(s.Write(codes), 0);
    const WrittenTables w = ReadDirectory(s.written);
    return static_cast<int64_t>(s.written.size()) - w.tables.at("glyf").length;
  };
  const int64_t near = beside({'A', 'B'});
  const int64_t far = beside({0x015E, 0x0141});
  // Only the character map's two segments and the glyph counts' padding may differ.
  EXPECT_LE(std::abs(far - near), 32) << "near " << near << ", far " << far;
}

// The used codes of a font of 64 glyphs whose map is `segments`, their glyphs marked used, as the
// segments of the subset's map.
std::vector<kltest::CmapSegment> Segments(const std::vector<kltest::CmapSegment>& segments,
                                          const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  TtfBuilder b;
  b.numGlyphs = b.numberOfHMetrics = 64;
  b.advances.resize(64, 500);
  b.glyphs.resize(64);
  b.segments = segments;
  Subset s(b.Build());
  EXPECT_EQ(s.loadCode, 0);
  CKLRangeSet used;
  for (const auto& [first, last] : ranges) {
    for (uint32_t c = first; c <= last; ++c) {
      used.Add(c);
      s.file.MarkUsed(s.file.GlyphFromCode(c));
    }
  }
  CKLArray<uint16_t> numbers;
  EXPECT_TRUE(s.file.SubsetGlyphNumbers(&numbers));
  CKLArray<CKLTrueTypeFile::CmapSegment> out;
  EXPECT_TRUE(s.file.BuildCmapSegments(&used, numbers, &out));
  std::vector<kltest::CmapSegment> result;
  for (const CKLTrueTypeFile::CmapSegment& x : out) result.push_back({x.start, x.end, static_cast<int16_t>(x.delta)});
  return result;
}

TEST(TrueTypeWrite, CmapSegments) {
  struct Case {
    const char* what;
    std::vector<kltest::CmapSegment> font;
    std::vector<std::pair<uint32_t, uint32_t>> used;
    std::vector<kltest::CmapSegment> expected;
  };
  const std::vector<Case> cases = {
      {"A-Z on consecutive glyphs", {{65, 90, -64}, {0xFFFF, 0xFFFF, 1}}, {{'A', 'Z'}}, {{65, 90, -64}}},
      // Glyphs 1-13 and 18-30 become 1-26.
      {"a gap in the glyphs closes", {{65, 77, -64}, {78, 90, -60}, {0xFFFF, 0xFFFF, 1}}, {{'A', 'Z'}}, {{65, 90, -64}}},
      // A B on glyphs 5 6, C D on 1 2: C D keep 1 2, A B become 3 4.
      {"glyphs out of the codes' order", {{65, 66, -60}, {67, 68, -66}, {0xFFFF, 0xFFFF, 1}}, {{'A', 'D'}},
       {{65, 66, -62}, {67, 68, -66}}},
      {"ranges never merge", {{65, 90, -64}, {0xFFFF, 0xFFFF, 1}}, {{'A', 'B'}, {'D', 'E'}}, {{65, 66, -64}, {68, 69, -65}}},
      {"unmapped codes keep their delta", {{0xFFFF, 0xFFFF, 1}}, {{'a', 'c'}}, {{97, 97, -97}, {98, 98, -98}, {99, 99, -99}}},
      // Codes beyond 16 bits would wrap onto 'A'..'C': they are left out.
      {"codes beyond 16 bits", {{65, 90, -64}, {0xFFFF, 0xFFFF, 1}}, {{0x10041, 0x10043}}, {}},
      {"a range across 0xFFFF", {{0xFFFF, 0xFFFF, 1}}, {{0xFFFE, 0x10001}}, {{0xFFFE, 0xFFFE, 2}, {0xFFFF, 0xFFFF, 1}}},
  };
  for (const Case& c : cases) {
    const std::vector<kltest::CmapSegment> got = Segments(c.font, c.used);
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, c.expected[i].start) << c.what;
      EXPECT_EQ(got[i].end, c.expected[i].end) << c.what;
      EXPECT_EQ(got[i].delta, c.expected[i].delta) << c.what;
    }
  }
  // Ranges set by hand that overlap or go back: each code is taken once, in ascending order.
  Subset s(TtfBuilder().Build());
  CKLRangeSet ranges;
  for (const CKLRangeSet::Range& r : {CKLRangeSet::Range{'A', 'Z'}, {'B', 'C'}, {'X', 0x7FFFFFFF}}) ranges.ranges.Append(r);
  CKLArray<uint16_t> numbers;
  ASSERT_TRUE(s.file.SubsetGlyphNumbers(&numbers));
  CKLArray<CKLTrueTypeFile::CmapSegment> out;
  ASSERT_TRUE(s.file.BuildCmapSegments(&ranges, numbers, &out));
  ASSERT_GT(out.Count(), 0);
  EXPECT_EQ(out[0].start, 'A');
  for (int64_t i = 1; i < out.Count(); ++i) EXPECT_EQ(out[i].start, out[i - 1].end + 1) << i;
  EXPECT_EQ(out.Last().end, 0xFFFF);
}

TEST(TrueTypeWrite, CmapOfManySegmentsIsSplitInBlocks) {
  Subset s(TtfBuilder().Build());
  ASSERT_EQ(s.loadCode, 0);
  std::vector<uint32_t> codes;
  for (uint32_t c = 0; c < 10000; c += 2) codes.push_back(c);
  ASSERT_EQ(s.Write(codes), 0);
  ExpectSound(s.written);
  const std::string cmap = ReadDirectory(s.written).Body(s.written, "cmap");
  ASSERT_EQ(Be16(cmap, 2), 2u);
  EXPECT_EQ(Be32(cmap, 8), 20u);
  EXPECT_EQ(Be32(cmap, 16), 32804u);
  // 5000 used segments and the closing one.
  ASSERT_EQ(cmap.size(), 32804u + 16 + 8 * 905);
  for (const auto& [at, n] : {std::pair<size_t, uint32_t>{20, 4096}, {32804, 905}}) {
    EXPECT_EQ(Be16(cmap, at), 4u);
    EXPECT_EQ(Be16(cmap, at + 2), 16 + 8 * n);
    EXPECT_EQ(Be16(cmap, at + 6), 2 * n);
    const uint32_t range = n == 4096 ? 8192 : 1024;
    EXPECT_EQ(Be16(cmap, at + 8), range);
    EXPECT_EQ(Be16(cmap, at + 10), n == 4096 ? 12u : 9u);
    EXPECT_EQ(Be16(cmap, at + 12), 2 * n - range);
  }
  EXPECT_EQ(Be16(cmap, 32804 + 14 + 2 * 904), 0xFFFFu);
  // Segment 36 of the first block is 'H' on glyph 1.
  EXPECT_EQ(Be16(cmap, 20 + 14 + 2 * 36), 72u);
  EXPECT_EQ(Be16(cmap, 20 + 16 + 2 * 4096 + 2 * 36), 72u);
  EXPECT_EQ(Be16(cmap, 20 + 16 + 4 * 4096 + 2 * 36), (1u - 72u) & 0xFFFF);
}

TEST(TrueTypeWrite, LayoutNamesAndChecksums) {
  for (int16_t format : {0, 1}) {
    TtfBuilder b;
    b.indexToLocFormat = format;
    b.tables["fpgm"] = "\x01\x02\x03\x04\x05";  // not a whole word: glyf follows it directly
    Subset s(b.Build());
    ASSERT_EQ(s.loadCode, 0);
    ASSERT_EQ(s.Write({'H'}), 0);
    ExpectSound(s.written);
    const WrittenTables w = ReadDirectory(s.written);
    EXPECT_EQ(w.order, (std::vector<std::string>{"cmap", "fpgm", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name"}));
    EXPECT_EQ(w.Body(s.written, "fpgm"), "\x01\x02\x03\x04\x05");
    EXPECT_EQ(w.tables.at("fpgm").checkSum, 0x01020304u + 0x05000000u);
    // Nine tables: searchRange 16 x 8, entrySelector 3, rangeShift 16 x (9 - 8).
    EXPECT_EQ(Be16(s.written, 6), 128u);
    EXPECT_EQ(Be16(s.written, 8), 3u);
    EXPECT_EQ(Be16(s.written, 10), 16u);
    // Only glyph 0 (empty) and glyph 1 are kept, and the slots end after glyph 1.
    const std::string loca = w.Body(s.written, "loca");
    const std::string glyf = w.Body(s.written, "glyf");
    ASSERT_EQ(loca.size(), format ? 12u : 6u);
    EXPECT_EQ(glyf, TtfBuilder::Simple(0, 0, 600, 700));
    for (size_t g = 0; g <= 2; ++g)
      EXPECT_EQ(format ? Be32(loca, 4 * g) : 2 * Be16(loca, 2 * g), g < 2 ? 0u : glyf.size()) << g;
    EXPECT_EQ(Be16(w.Body(s.written, "maxp"), 4), 2u);
    EXPECT_EQ(Be16(w.Body(s.written, "hhea"), 34), 2u);
    EXPECT_EQ(w.Body(s.written, "hmtx").size(), 8u);
    // The names: the PostScript name and subfamily are not prefixed.
    const std::string name = w.Body(s.written, "name");
    EXPECT_EQ(name.substr(0, 6), b.Name().substr(0, 6));
    EXPECT_EQ(name.substr(30), kltest::Utf16Be("TestFontRegular"));
  }
}

TEST(TrueTypeWrite, LeavesOutTablesAPdfFontDoesNotUse) {
  TtfBuilder b;
  for (int i = 0; i < 200; ++i) b.tables["z" + std::to_string(100 + i)] = std::string(1 + i % 5, static_cast<char>(i));
  for (const char* tag : {"kern", "hdmx", "LTSH", "VDMX", "TSI0", "gasp"}) b.tables[tag] = std::string(40, 'k');
  b.tables["prep"] = "pppp";
  b.tables["cvt "] = "cvtcvt";
  Subset s(b.Build());
  ASSERT_EQ(s.loadCode, 0);
  ASSERT_EQ(s.Write({'H'}), 0);
  ExpectSound(s.written);
  const WrittenTables w = ReadDirectory(s.written);
  EXPECT_EQ(w.order, (std::vector<std::string>{"cmap", "cvt ", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name",
                                               "prep"}));
  EXPECT_EQ(w.Body(s.written, "cvt "), "cvtcvt");
}

// Vertical metrics keep the used glyphs like the horizontal ones, and post loses its glyph names.
TEST(TrueTypeWrite, VerticalMetricsAndPostAreCut) {
  TtfBuilder b;
  std::string vhea(36, '\0');
  vhea[35] = 4;  // numOfLongVerMetrics
  std::string vmtx;
  for (int g = 0; g < 4; ++g) {
    Put16(&vmtx, 1000 + g);
    Put16(&vmtx, 10 + g);
  }
  b.tables["vhea"] = vhea;
  b.tables["vmtx"] = vmtx;
  std::string post;
  Put32(&post, 0x00020000);
  post += std::string(28, '\x11');
  Put16(&post, 4);
  post += std::string(8, '\0');  // the glyph name indices
  b.tables["post"] = post;
  Subset s(b.Build());
  ASSERT_EQ(s.loadCode, 0);
  ASSERT_EQ(s.Write({'x'}), 0);  // glyph 2: glyph 1 is left out
  ExpectSound(s.written);
  const WrittenTables w = ReadDirectory(s.written);
  EXPECT_EQ(Be16(w.Body(s.written, "vhea"), 34), 2u);
  std::string expected;
  for (uint32_t v : {1000u, 10u, 1002u, 12u}) Put16(&expected, v);
  EXPECT_EQ(w.Body(s.written, "vmtx"), expected);
  std::string header = post.substr(0, 32);
  header.replace(0, 4, std::string("\0\3\0\0", 4));
  EXPECT_EQ(w.Body(s.written, "post"), header);
  // A post too short for its header is left out.
  b.tables["post"] = "\0\3\0\0";
  Subset shortPost(b.Build());
  ASSERT_EQ(shortPost.Write({'x'}), 0);
  EXPECT_EQ(ReadDirectory(shortPost.written).tables.count("post"), 0u);
}

using NameRecords = std::vector<std::tuple<int, int, int, std::string>>;  // platform, encoding, id, text

// A name table of these records, their strings stored in order.
std::string NameTable(const NameRecords& records) {
  std::string name;
  Put16(&name, 0);
  Put16(&name, static_cast<uint32_t>(records.size()));
  Put16(&name, static_cast<uint32_t>(6 + 12 * records.size()));
  std::string strings;
  for (const auto& [platform, encoding, id, text] : records) {
    for (uint32_t v : {platform, encoding, platform == 3 ? 1033 : 0, id, static_cast<int>(text.size())}) Put16(&name, v);
    Put16(&name, static_cast<uint32_t>(strings.size()));
    strings += text;
  }
  return name + strings;
}

// The subset's name table holds `expected` as the strings of its records, in order.
void ExpectNames(const std::string& written, const std::vector<std::string>& expected) {
  const std::string out = ReadDirectory(written).Body(written, "name");
  ASSERT_EQ(Be16(out, 2), expected.size());
  const uint32_t storage = Be16(out, 4);
  EXPECT_EQ(storage, 6 + 12 * expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(Be16(out, 6 + 12 * i + 8), expected[i].size()) << i;
    EXPECT_EQ(out.substr(storage + Be16(out, 6 + 12 * i + 10), expected[i].size()), expected[i]) << i;
  }
}

TEST(TrueTypeWrite, PrefixesFamilyAndFullNames) {
  // An empty string first (nothing to copy into the still empty storage) takes no room.
  const std::vector<std::pair<NameRecords, std::vector<std::string>>> cases = {
      {{{1, 0, 1, "Fam"}, {1, 0, 2, "Regular"}, {3, 1, 4, kltest::Utf16Be("Full")}, {1, 0, 6, "PS"}},
       {"ABCDEF+Fam", "Regular", kltest::Utf16Be("ABCDEF+Full"), "PS"}},
      {{{1, 0, 0, ""}, {1, 0, 2, "Regular"}, {3, 1, 5, ""}, {1, 0, 6, "PS"}}, {"", "Regular", "", "PS"}},
  };
  for (const auto& [records, expected] : cases) {
    TtfBuilder b;
    b.tables["name"] = NameTable(records);
    Subset s(b.Build());
    ASSERT_EQ(s.loadCode, 0);
    ASSERT_EQ(s.Write({'H'}), 0);
    ExpectSound(s.written);
    ExpectNames(s.written, expected);
  }
}

TEST(TrueTypeWrite, OnlyGlyphZero) {
  TtfBuilder b;
  b.glyphs[0] = TtfBuilder::Simple(0, 0, 100, 100);
  Subset s(b.Build());
  ASSERT_EQ(s.loadCode, 0);
  ASSERT_EQ(s.Write({}, false), 0);
  ExpectSound(s.written);
  const WrittenTables w = ReadDirectory(s.written);
  EXPECT_EQ(w.Body(s.written, "cmap"), std::string(4, '\0'));
  EXPECT_EQ(w.Body(s.written, "glyf"), b.glyphs[0]);
  const std::string loca = w.Body(s.written, "loca");
  ASSERT_EQ(loca.size(), 8u);
  EXPECT_EQ(Be32(loca, 0), 0u);
  EXPECT_EQ(Be32(loca, 4), b.glyphs[0].size());
}

// The directory records of two tables swapped: the file is the same, listed in another order.
std::string SwapRecords(std::string font, const std::string& a, const std::string& b) {
  const uint32_t n = Be16(font, 4);
  size_t at = 0, bt = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const std::string tag = font.substr(12 + 16 * i, 4);
    if (tag == a) at = 12 + 16 * i;
    if (tag == b) bt = 12 + 16 * i;
  }
  const std::string record = font.substr(at, 16);
  font.replace(at, 16, font.substr(bt, 16));
  font.replace(bt, 16, record);
  return font;
}

TEST(TrueTypeWrite, LocaListedBeforeGlyf) {
  for (int16_t format : {0, 1}) {
    TtfBuilder b;
    b.indexToLocFormat = format;
    Subset s(SwapRecords(b.Build(), "glyf", "loca"));
    ASSERT_EQ(s.loadCode, 0);
    ASSERT_EQ(s.Write({'x'}), 0);
    ExpectSound(s.written);
    const WrittenTables w = ReadDirectory(s.written);
    EXPECT_EQ(w.order[1], "loca");
    EXPECT_EQ(w.order[5], "glyf");
    EXPECT_EQ(w.Body(s.written, "glyf"), TtfBuilder::Simple(0, 0, 500, 450));
    // Glyph 2 is glyph 1 of the subset.
    Subset back(s.written);
    ASSERT_EQ(back.loadCode, 0);
    ASSERT_EQ(back.file.NumGlyphs(), 2);
    float box[4];
    ASSERT_EQ(back.file.GlyphBox(1, box), 1);
    EXPECT_EQ(box[2], 500.0f);
  }
}

TEST(TrueTypeWrite, KeepsComponentsAtEveryDepth) {
  TtfBuilder b;
  b.numGlyphs = b.numberOfHMetrics = 8;
  b.advances.resize(8, 100);
  // 4 -> 3 -> {1, 2}; 5 -> 4; 6 and 7 name each other.
  b.glyphs.push_back(TtfBuilder::Composite({{0x0001, 3, 4}}));
  b.glyphs.push_back(TtfBuilder::Composite({{0x0000, 4, 2}}));
  b.glyphs.push_back(TtfBuilder::Composite({{0x0000, 7, 2}}));
  b.glyphs.push_back(TtfBuilder::Composite({{0x0000, 6, 2}}));
  b.segments = {{0x41, 0x44, -0x3C}, {0xFFFF, 0xFFFF, 1}};  // A..D -> glyphs 5..8 (8 beyond numGlyphs)
  Subset s(b.Build());
  ASSERT_EQ(s.loadCode, 0);
  ASSERT_EQ(s.Write({'A', 'B'}), 0);
  for (uint32_t g = 0; g < 8; ++g) EXPECT_TRUE(s.file.IsUsed(g)) << g;
  ExpectSound(s.written);
  Subset back(s.written);
  ASSERT_EQ(back.loadCode, 0);
  float box[4];
  EXPECT_EQ(back.file.GlyphBox(1, box), 1);  // two levels below glyph 5
  EXPECT_EQ(back.file.GlyphBox(2, box), 1);
}

// The glyph numbers a composite of the written font names, read back through its loca.
std::vector<uint32_t> ComponentsOf(const Subset& back, uint32_t glyph) {
  const CKLTrueTypeTables& t = *back.file.tables;
  const std::string data = back.data.substr(t.glyf + t.loca[glyph], t.loca[glyph + 1] - t.loca[glyph]);
  std::vector<uint32_t> components;
  CKLTrueTypeFile::ForEachComponent(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int64_t>(data.size()),
                                    [&](int64_t at) { components.push_back(Be16(data, at)); });
  return components;
}

TEST(TrueTypeWrite, ComponentsNameTheirNewNumbers) {
  TtfBuilder b;
  b.numGlyphs = b.numberOfHMetrics = 8;
  b.advances = {500, 510, 520, 530, 540, 550, 560, 570};
  // 7 -> 6 -> {5, 2}, in word and byte arguments and a two-by-two transform; 1, 3 and 4 unused.
  b.glyphs.push_back(TtfBuilder::Simple(0, 0, 100, 100));
  b.glyphs.push_back(TtfBuilder::Simple(0, 0, 200, 300));
  b.glyphs.push_back(TtfBuilder::Composite({{0x0001, 5, 4}, {0x0080, 2, 2}}));
  b.glyphs.push_back(TtfBuilder::Composite({{0x0000, 6, 2}}));
  b.segments = {{0x41, 0x41, -0x3A}, {0xFFFF, 0xFFFF, 1}};  // A -> glyph 7
  Subset s(b.Build());
  ASSERT_EQ(s.loadCode, 0);
  ASSERT_EQ(s.Write({'A'}), 0);
  ExpectSound(s.written);
  Subset back(s.written);
  ASSERT_EQ(back.loadCode, 0);
  // 0, 2, 5, 6, 7 become 0 to 4.
  ASSERT_EQ(back.file.NumGlyphs(), 5);
  EXPECT_EQ(back.file.GlyphFromCode('A'), 4);
  EXPECT_EQ(ComponentsOf(back, 4), std::vector<uint32_t>{3});
  EXPECT_EQ(ComponentsOf(back, 3), (std::vector<uint32_t>{2, 1}));
  float box[4];
  ASSERT_EQ(back.file.GlyphBox(2, box), 1);
  EXPECT_EQ(box[3], 300.0f);
  ASSERT_EQ(back.file.GlyphBox(1, box), 1);
  EXPECT_EQ(box[3], 450.0f);
  for (uint32_t n = 0; n < 5; ++n) EXPECT_EQ(back.file.GlyphWidth(n, 0), std::vector<uint32_t>({500, 520, 550, 560, 570})[n]) << n;
}

TEST(TrueTypeWrite, DamagedFonts) {
  // Glyph data outside glyf comes out empty (the end of glyph 1 is the start of glyph 2).
  {
    TtfBuilder b;
    Subset s(b.Build());
    ASSERT_EQ(s.loadCode, 0);
    s.file.tables->loca[2] = 0x7FFFFFF0;
    ASSERT_EQ(s.Write({'H', 'x'}), 0);
    ExpectSound(s.written);
    EXPECT_EQ(ReadDirectory(s.written).Body(s.written, "glyf"), "");
  }
  // A table or a name string beyond the file fails the write.
  {
    TtfBuilder b;
    b.tables["prep"] = "abcd";
    std::string font = b.Build();
    const size_t record = font.find("prep");
    font.replace(record + 8, 4, std::string("\x00\xFF\x00\x00", 4));
    Subset s(font);
    ASSERT_EQ(s.loadCode, 0);
    EXPECT_NE(s.Write({'H'}), 0);
    EXPECT_EQ(s.file.tables->writtenSize, 0);
  }
  {
    TtfBuilder b;
    Subset s(b.Build());
    ASSERT_EQ(s.loadCode, 0);
    s.file.tables->nameRecords[0].offset = 0xFFF0;
    EXPECT_NE(s.Write({'H'}), 0);
  }
  CKLTrueTypeFile empty;
  empty.Free();
  CKLStreamMem out;
  EXPECT_EQ(empty.WriteSubset(&out, nullptr), 1);
}

// A simple glyph decoded: its box, contour ends and points (flags checked for what the
// rebuild writes: on-curve, no repeats).
struct WrittenDecoded {
  int16_t box[4];
  std::vector<uint32_t> ends;
  std::vector<std::pair<int32_t, int32_t>> points;
  std::vector<uint8_t> flags;
};

WrittenDecoded Decode(const std::string& g) {
  WrittenDecoded d{};
  const uint32_t contours = Be16(g, 0);
  for (int i = 0; i < 4; ++i) d.box[i] = static_cast<int16_t>(Be16(g, 2 + 2 * i));
  for (uint32_t c = 0; c < contours; ++c) d.ends.push_back(Be16(g, 10 + 2 * c));
  size_t at = 10 + 2 * contours;
  at += 2 + Be16(g, at);
  const uint32_t n = d.ends.empty() ? 0 : d.ends.back() + 1;
  for (uint32_t i = 0; i < n; ++i) d.flags.push_back(static_cast<uint8_t>(g[at++]));
  std::vector<int32_t> xs, ys;
  for (int axis = 0; axis < 2; ++axis) {
    const uint8_t shortBit = axis ? 4 : 2, positive = axis ? 0x20 : 0x10;
    int32_t v = 0;
    for (uint8_t f : d.flags) {
      if (f & shortBit) {
        const int32_t m = static_cast<uint8_t>(g[at++]);
        v += (f & positive) ? m : -m;
      } else {
        v += static_cast<int16_t>(Be16(g, at));
        at += 2;
      }
      (axis ? ys : xs).push_back(v);
    }
  }
  EXPECT_EQ(at, g.size());
  for (uint32_t i = 0; i < n; ++i) d.points.push_back({xs[i], ys[i]});
  return d;
}

TEST(TrueTypeWrite, OutlinesBecomePolygons) {
  // A cubic contour closed by a step of -256 in x, then a conic one.
  FT_Vector points[] = {{0, 0}, {100, 200}, {300, 200}, {400, 0}, {144, 0}, {0, 0}, {100, 100}, {200, 0}};
  char tags[] = {FT_CURVE_TAG_ON, FT_CURVE_TAG_CUBIC, FT_CURVE_TAG_CUBIC, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON,
                 FT_CURVE_TAG_ON, FT_CURVE_TAG_CONIC, FT_CURVE_TAG_ON};
  short contours[] = {4, 7};
  FT_Outline o{};
  o.n_contours = 2;
  o.n_points = 8;
  o.points = points;
  o.tags = tags;
  o.contours = contours;
  CKLArray<uint8_t> glyph;
  ASSERT_TRUE(CKLTrueTypeFile::EncodeOutline(&o, 1000, &glyph));
  const WrittenDecoded d = Decode(std::string(reinterpret_cast<const char*>(glyph.Data()), static_cast<size_t>(glyph.Count())));
  EXPECT_EQ(Be16(std::string(reinterpret_cast<const char*>(glyph.Data()), 2), 0), 2u);
  EXPECT_EQ((std::vector<int16_t>{d.box[0], d.box[1], d.box[2], d.box[3]}), (std::vector<int16_t>{0, 0, 400, 200}));
  // The start, 16 points for the cubic, the corner; the start and 4 points for the conic.
  ASSERT_EQ(d.ends, (std::vector<uint32_t>{17, 22}));
  for (uint8_t f : d.flags) EXPECT_EQ(f & 0xC9, 1);
  EXPECT_EQ(d.points[8], std::make_pair(200, 150));  // the curve at t = 1/2
  EXPECT_EQ(d.points[16], std::make_pair(400, 0));
  EXPECT_EQ(d.points[17], std::make_pair(144, 0));
  EXPECT_EQ(d.flags[17] & 0x12, 0);  // -256: two bytes
  EXPECT_EQ(d.flags[18] & 0x12, 0x02);  // -144 to the next contour's start: one byte
  EXPECT_EQ(d.points[20], std::make_pair(100, 50));
  EXPECT_EQ(d.points[22], std::make_pair(200, 0));
  o.n_contours = 0;
  EXPECT_FALSE(CKLTrueTypeFile::EncodeOutline(&o, 1000, &glyph));
}

// A triangle: one contour of three on-curve points.
std::string Triangle() {
  std::string g;
  for (int v : {1, 0, 0, 500, 700, 2, 0}) Put16(&g, static_cast<uint32_t>(v));
  g += std::string(3, '\x01');
  for (int v : {0, 500, -250, 0, 0, 700}) Put16(&g, static_cast<uint16_t>(v));
  return g;
}

TEST(TrueTypeWrite, RebuiltFromTheStyledFace) {
  FT_Library library = CKLFontFace::NewLibrary();
  ASSERT_NE(library, nullptr);
  for (const auto& [bold, italic] : {std::pair<int, int>{0, 0}, {1, 0}, {0, 1}}) {
    TtfBuilder b;
    b.indexToLocFormat = 0;
    b.glyphs[1] = Triangle();
    Subset s(b.Build());
    ASSERT_EQ(s.loadCode, 0);
    CKLFontFace* face = CKLFontFace::OpenMemory(reinterpret_cast<const uint8_t*>(s.data.data()),
                                                static_cast<int32_t>(s.data.size()), library);
    ASSERT_NE(face, nullptr);
    face->SetStyle(bold, italic, 0);
    s.file.MarkUsed(1);
    s.used.Add('H');
    CKLStreamMem out;
    ASSERT_EQ(s.file.WriteRebuilt(&out, face, &s.used), 0);
    CKLFontFace::Destroy(face);
    const std::string written(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
    ExpectSound(written);
    const WrittenTables w = ReadDirectory(written);
    EXPECT_EQ(Be16(w.Body(written, "head"), 50), 1u);
    const std::string loca = w.Body(written, "loca");
    ASSERT_EQ(loca.size(), 12u);  // glyphs 2 and 3 unused: the slots end after glyph 1
    const std::string glyf = w.Body(written, "glyf");
    EXPECT_EQ(Be32(loca, 0), 0u);
    EXPECT_EQ(Be32(loca, 4), 0u);
    EXPECT_EQ(Be32(loca, 8), glyf.size());
    const WrittenDecoded d = Decode(glyf);
    ASSERT_EQ(d.ends, std::vector<uint32_t>{2});
    // FreeType places the outline by the glyph's left side bearing (10).
    if (italic) {
      EXPECT_EQ(d.points[0], std::make_pair(10, 0));
      EXPECT_EQ(d.points[2], std::make_pair(260 + 700 * 3 / 16, 700));  // slanted by 0.1875
    } else if (bold) {
      EXPECT_LT(d.box[0], 10);
      EXPECT_GT(d.box[2], 510);
      EXPECT_GT(d.box[3], 700);
    } else {
      EXPECT_EQ(d.points, (std::vector<std::pair<int32_t, int32_t>>{{10, 0}, {510, 0}, {260, 700}}));
      EXPECT_EQ((std::vector<int16_t>{d.box[0], d.box[1], d.box[2], d.box[3]}), (std::vector<int16_t>{10, 0, 510, 700}));
    }
    // The source still reads its glyphs through its own short loca; the output through its long one.
    EXPECT_EQ(s.file.tables->head.indexToLocFormat, 0);
    float box[4];
    ASSERT_EQ(s.file.GlyphBox(1, box), 1);
    EXPECT_EQ(box[2], 500.0f);
    Subset back(written);
    ASSERT_EQ(back.loadCode, 0);
    EXPECT_EQ(back.file.GlyphBox(1, box), 1);
    EXPECT_EQ(back.file.GlyphBox(2, box), 0);
  }
  CKLFontFace::ReleaseLibrary(library);
}

// A copy of a loaded face reads its glyph data from the stream it is given and answers and
// writes as a fresh read of the file, even after the face it came from is gone; a face without
// tables gives no copy.
TEST(TrueTypeWrite, ACopyOfALoadedFaceWritesAsAFreshRead) {
  if (!kltest::ReadFile(kDejaVu)) GTEST_SKIP() << "DejaVu Sans missing";
  const std::vector<uint8_t> raw = *kltest::ReadFile(kDejaVu);
  const std::string bytes(raw.begin(), raw.end());
  std::string own = bytes;
  CKLStreamMemFix ownStream(own.data(), static_cast<int32_t>(own.size()));
  CKLTrueTypeFile copy;
  {
    Subset original(bytes);
    ASSERT_EQ(original.loadCode, 0);
    ASSERT_TRUE(copy.CopyFrom(original.file, &ownStream));
  }
  Subset fresh(bytes);
  ASSERT_EQ(fresh.loadCode, 0);
  EXPECT_STREQ(copy.fontName, fresh.file.fontName);
  EXPECT_EQ(copy.ascent, fresh.file.ascent);
  EXPECT_EQ(copy.descent, fresh.file.descent);
  EXPECT_EQ(copy.capHeight, fresh.file.capHeight);
  EXPECT_EQ(copy.flags, fresh.file.flags);
  EXPECT_EQ(copy.NumGlyphs(), fresh.file.NumGlyphs());
  for (uint32_t c = 0; c < 0x20000; c += 7) {
    ASSERT_EQ(copy.GlyphFromCode(c), fresh.file.GlyphFromCode(c)) << c;
    ASSERT_EQ(copy.GlyphFromCode32(c), fresh.file.GlyphFromCode32(c)) << c;
  }
  for (uint32_t g = 0; g < copy.NumGlyphs(); g += 13) {
    float a[4], b[4];
    ASSERT_EQ(copy.GlyphWidth(g, 0), fresh.file.GlyphWidth(g, 0)) << g;
    ASSERT_EQ(copy.GlyphBox(g, a), fresh.file.GlyphBox(g, b)) << g;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(a[i], b[i]) << g;
  }
  // Composite glyphs among them (the accented letters): their components come from the stream.
  const std::vector<uint32_t> codes = {'H', 'e', 'l', 'o', 0xC5, 0xE9, 0x1E9E, 0x2202};
  CKLRangeSet used;
  for (uint32_t c : codes) {
    copy.MarkUsed(copy.GlyphFromCode(c));
    used.Add(c);
  }
  ASSERT_EQ(fresh.Write(codes), 0);
  CKLStreamMem out;
  ASSERT_EQ(copy.WriteSubset(&out, &used), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size)),
            fresh.written);

  CKLTrueTypeFile empty;
  empty.Free();
  EXPECT_FALSE(copy.CopyFrom(empty, &ownStream));
  EXPECT_EQ(copy.tables, nullptr);
}

}  // namespace
