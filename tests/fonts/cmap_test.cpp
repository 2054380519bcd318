#include "fonts/cmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/buf_reader.h"

namespace {

template <class Map>
void ParseText(Map& map, const std::string& text) {
  CKLBufReader reader;
  reader.InitMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  map.Parse(reader);
}

std::string CMapText(const std::string& body, const std::string& codespace = "1 begincodespacerange <00> <FF> endcodespacerange\n") {
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
         "/CMapName /Test-H def\n" + codespace + body + "\nendcmap\n";
}

struct CMapDecoded {
  uint32_t cid;
  int32_t length;
};

std::vector<CMapDecoded> DecodeAll(const CPDFCMap& map, const std::vector<uint8_t>& bytes) {
  std::vector<CMapDecoded> out;
  for (size_t at = 0; at < bytes.size();) {
    CMapDecoded d{};
    d.cid = map.DecodeCID(bytes.data() + at, static_cast<int64_t>(bytes.size() - at), &d.length);
    out.push_back(d);
    at += d.length > 0 ? d.length : 1;
  }
  return out;
}

std::vector<uint16_t> LookupUnits(const CPDFUMap& map, uint32_t code, int32_t* result = nullptr) {
  uint16_t units[4] = {};
  int32_t count = 0;
  const int32_t r = map.Lookup(code, units, &count);
  if (result) *result = r;
  return std::vector<uint16_t>(units, units + count);
}

TEST(CMap, CodesSplitByTheCodespaceRanges) {
  struct Case {
    const char* codespace;
    std::vector<uint8_t> bytes;
    std::vector<int32_t> lengths;
  } cases[] = {
      // One- and two-byte ranges side by side.
      {"2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange", {0x41, 0x81, 0x40},
       {1, 2}},
      // A code is its bytes: only a range of the code's own length takes it, in any order.
      {"2 begincodespacerange <0000> <FFFF> <00> <7F> endcodespacerange", {0x41, 0x42}, {1, 1}},
      {"2 begincodespacerange <20> <20> <0000> <19FF> endcodespacerange", {0x00, 0x41, 0x20, 0x00, 0x20}, {2, 1, 2}},
      {"2 begincodespacerange <0000> <19FF> <20> <20> endcodespacerange", {0x00, 0x41, 0x20, 0x00, 0x20}, {2, 1, 2}},
      // The byte count comes from the digits of the low operand.
      {"1 begincodespacerange <000000> <FFFFFF> endcodespacerange", {1, 2, 3, 4, 5, 6}, {3, 3}},
      {"1 begincodespacerange <00000000> <FFFFFFFF> endcodespacerange", {1, 2, 3, 4}, {4}},
      // A string that ends inside a code, and bytes that no range accepts.
      {"1 begincodespacerange <8140> <9FFC> endcodespacerange", {0x81}, {0}},
      {"1 begincodespacerange <8140> <9FFC> endcodespacerange", {0x20, 0x81, 0x40}, {0, 2}},
  };
  for (const Case& c : cases) {
    CPDFCMap map;
    ParseText(map, CMapText("", std::string(c.codespace) + "\n"));
    std::vector<int32_t> lengths;
    for (const CMapDecoded& d : DecodeAll(map, c.bytes)) lengths.push_back(d.length);
    EXPECT_EQ(lengths, c.lengths) << c.codespace;
  }
}

TEST(CMap, CidSectionsMapCodes) {
  CPDFCMap map;
  ParseText(map, CMapText("1 begincidrange <20> <7E> 1 endcidrange\n"
                          "1 begincidrange <30> <32> [5 7 <09>] endcidrange\n"
                          "2 begincidchar <A0> 500 <A0> 600 endcidchar\n"
                          "1 begincidchar <A1> <01F4> endcidchar\n"
                          // Starts inside the first range: dropped whole, the codes beyond it
                          // with it.
                          "1 begincidrange <7C> <82> 1000 endcidrange\n"
                          // Starts before an earlier range and reaches into it.
                          "1 begincidrange <90> <9F> 2000 endcidrange\n"
                          "1 begincidrange <88> <92> 3000 endcidrange\n"));
  EXPECT_STREQ(map.name, "Test-H");
  struct Case {
    uint32_t code, cid;
  } cases[] = {{0x41, 34}, {0x20, 1}, {0x30, 17}, {0x33, 20}, {0xA0, 500}, {0xA1, 500},
               {0x7E, 95}, {0x7F, 0}, {0x82, 0}, {0x88, 3000}, {0x8F, 3007},
               {0x90, 2000}, {0x92, 2002}, {0x9F, 2015}, {0xA2, 0}};
  for (const Case& c : cases) EXPECT_EQ(map.LookupCID(c.code), c.cid) << std::hex << c.code;
  // The ranges the map keeps never overlap.
  for (int64_t i = 1; i < map.ranges.Count(); ++i) {
    EXPECT_GT(map.ranges[i].low, map.ranges[i - 1].high);
  }
}

// <20> and <0020> are two codes: a map that defines both keeps both, in whichever order it lists
// them, in single and range entries of CID maps and Unicode maps alike.
TEST(CMap, CodesOfTwoLengthsAreTwoCodes) {
  const std::string codespace = "2 begincodespacerange <20> <20> <0000> <19FF> endcodespacerange\n";
  const std::vector<uint8_t> bytes = {0x00, 0x41, 0x20, 0x00, 0x42, 0x00, 0x20};
  for (const bool oneByteFirst : {false, true}) {
    const std::string one = "<20> 3 ", two = "<0020> 32 ";
    CPDFCMap map;
    ParseText(map, CMapText("4 begincidchar " + (oneByteFirst ? one + two : two + one) +
                                "<0041> 36 <0042> 37 endcidchar\n"
                                "2 begincidrange <0100> <0110> 500 <01> <10> 900 endcidrange\n",
                            codespace));
    std::vector<uint32_t> cids;
    for (const CMapDecoded& d : DecodeAll(map, bytes)) cids.push_back(d.cid);
    EXPECT_EQ(cids, (std::vector<uint32_t>{36, 3, 37, 32})) << oneByteFirst;
    EXPECT_EQ(map.LookupCID(0x20, 1), 3u);
    EXPECT_EQ(map.LookupCID(0x20, 2), 32u);
    EXPECT_EQ(map.LookupCID(0x02, 1), 901u);
    EXPECT_EQ(map.LookupCID(0x0102, 2), 502u);

    const std::string oneU = "<20> <0020> ", twoU = "<0020> <00FE> ";
    CPDFUMap umap;
    ParseText(umap, codespace + "4 beginbfchar " + (oneByteFirst ? oneU + twoU : twoU + oneU) +
                        "<0041> <0041> <0042> <0042> endbfchar\n"
                        "2 beginbfrange <0061> <0062> <0391> <61> <62> <03B1> endbfrange\n");
    std::u16string text;
    for (size_t at = 0; at < bytes.size();) {
      uint16_t units[4] = {};
      int32_t count = 0, length = 0;
      umap.DecodeUnicode(bytes.data() + at, static_cast<int64_t>(bytes.size() - at), &length, units, &count);
      text.append(units, units + count);
      at += length > 0 ? length : 1;
    }
    EXPECT_EQ(text, u"A B\u00FE") << oneByteFirst;
    uint16_t units[4] = {};
    int32_t count = 0;
    EXPECT_EQ(umap.Lookup(0x61, units, &count, 1), 1);
    EXPECT_EQ(units[0], 0x03B1);
    EXPECT_EQ(umap.Lookup(0x61, units, &count, 2), 1);
    EXPECT_EQ(units[0], 0x0391);
  }
  // A code no entry of its own length maps finds one written with other digits: simple fonts'
  // maps often write their one-byte codes with four.
  CPDFUMap fourDigits;
  ParseText(fourDigits, "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                        "1 beginbfchar <0041> <0058> endbfchar\n");
  uint16_t units[4] = {};
  int32_t count = 0;
  EXPECT_EQ(fourDigits.Lookup(0x41, units, &count, 1), 1);
  EXPECT_EQ(units[0], 0x58);
}

TEST(CMap, BracketedCidListGivesOneCidPerCode) {
  CPDFCMap map;
  // The list form maps each code to its own CID (a range's own CIDs win over the list).
  ParseText(map, CMapText("1 begincidrange <30> <32> [5 7 <09>] endcidrange\n"));
  EXPECT_EQ(map.LookupCID(0x30), 5u);
  EXPECT_EQ(map.LookupCID(0x31), 7u);
  EXPECT_EQ(map.LookupCID(0x32), 9u);
}

TEST(CMap, ParentSuppliesWhatTheChildLacks) {
  CPDFCMap* parent = new CPDFCMap;
  ParseText(*parent, CMapText("1 begincidrange <00> <FF> 100 endcidrange\n",
                              "2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange\n"));
  CPDFCMap* child = new CPDFCMap;
  ParseText(*child, "/Parent-H usecmap /CMapName /Child-V def /WMode 1 def\n"
                    "1 begincidchar <41> 7 endcidchar\n");
  EXPECT_STREQ(child->parentName, "Parent-H");
  EXPECT_EQ(child->wmode, 1);
  child->parent = parent;
  EXPECT_EQ(child->LookupCID(0x41), 7u);
  EXPECT_EQ(child->LookupCID(0x42), 166u);
  // The child has no codespace of its own: its parent's split the bytes.
  const std::vector<uint8_t> bytes = {0x42, 0x81, 0x40};
  const std::vector<CMapDecoded> d = DecodeAll(*child, bytes);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].cid, 166u);
  EXPECT_EQ(d[1].length, 2);
  CPDFCMap::Release(child);  // releases the parent with it
}

TEST(CMap, SectionsReadToTheirEndKeyword) {
  CPDFCMap map;
  // The counts are wrong both ways; the end keywords decide.
  ParseText(map, CMapText("1 begincidchar <41> 1 <42> 2 <43> 3 endcidchar\n"
                          "9 begincidrange <50> <51> 10 endcidrange\n"
                          "1 begincidchar <60> 20 endcidchar\n"));
  EXPECT_EQ(map.LookupCID(0x43), 3u);
  EXPECT_EQ(map.LookupCID(0x51), 11u);
  EXPECT_EQ(map.LookupCID(0x60), 20u);
}

TEST(CMap, NamesAreCutAndGarbageIsSurvived) {
  CPDFCMap map;
  const std::string longName(100, 'N');
  ParseText(map, "/CMapName /" + longName + " def begincodespacerange <00> endcidrange "
                 "begincidrange <41> [ 1 2 begincidchar <zz> ) ] >> << % comment\n<41");
  EXPECT_EQ(std::string(map.name), longName.substr(0, 63));
  EXPECT_EQ(map.codespaces.Count(), 0);
}

TEST(CMap, SectionsAreReadAfterTheCMapName) {
  // Without /CMapName a CID CMap maps nothing; its writing mode and sections before it are not
  // read. Its parent is still named, wherever "usecmap" stands: Adobe's Identity-V names
  // Identity-H after its /CMapName.
  CPDFCMap unnamed;
  ParseText(unnamed, "/Parent usecmap /WMode 1 def 1 begincodespacerange <00> <FF> endcodespacerange\n"
                     "1 begincidrange <20> <7E> 1 endcidrange\n");
  EXPECT_EQ(unnamed.codespaces.Count(), 0);
  EXPECT_EQ(unnamed.wmode, 0);
  EXPECT_EQ(unnamed.LookupCID(0x41), 0u);
  EXPECT_STREQ(unnamed.parentName, "Parent");
  CPDFCMap late;
  ParseText(late, "1 begincidrange <20> <7E> 1 endcidrange\n/CMapName /Late def /WMode 1 def\n"
                  "/Identity-H usecmap 1 begincidrange <30> <39> 100 endcidrange\n");
  EXPECT_EQ(late.LookupCID(0x41), 0u);
  EXPECT_EQ(late.LookupCID(0x31), 101u);
  EXPECT_STREQ(late.parentName, "Identity-H");
  EXPECT_EQ(late.wmode, 1);
  // Mappings come after the codespace ranges or the writing mode; a map with neither maps
  // nothing.
  CPDFCMap bare;
  ParseText(bare, "/CMapName /Bare def /Parent usecmap 1 begincidrange <20> <7E> 1 endcidrange\n");
  EXPECT_EQ(bare.LookupCID(0x41), 0u);
}

TEST(UMap, DestinationsOfOneAndSeveralUnits) {
  CPDFUMap map;
  ParseText(map, "/CIDInit /ProcSet findresource begin\n"
                 "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                 "2 beginbfrange <0000> <005E> <0020>\n"
                 // A ligature and a surrogate pair on one code keep all their units.
                 "<0100> <0100> <00660069> endbfrange\n"
                 "1 beginbfrange <0101> <0101> <D835DC00> endbfrange\n"
                 // A real range with a surrogate destination counts up in the last unit.
                 "1 beginbfrange <0200> <0203> <D83CDD10> endbfrange\n"
                 "3 beginbfchar <0300> <00660066> <0301> <0041004200430044 0045>\n"
                 "<0302> (AB) endbfchar\n"
                 // Transcoding hints in front are no text; four units at most, never half a pair.
                 "3 beginbfchar <0303> <F8600031002E> <0304> <004100420043D835DC00> <0305> <F860> endbfchar\n"
                 "1 beginbfrange <0400> <0402> [<0041> <00410042> 66] endbfrange\n"
                 // Sections of a CID map (an identity map copied as a text map): numbers as characters.
                 "1 begincidrange <0500> <0502> 88 endcidrange 1 begincidchar <0600> 33 endcidchar\n");
  struct Case {
    uint32_t code;
    std::vector<uint16_t> units;
  } cases[] = {
      {0x41, {0x61}},
      {0x100, {0x66, 0x69}},
      {0x101, {0xD835, 0xDC00}},
      {0x200, {0xD83C, 0xDD10}},
      {0x203, {0xD83C, 0xDD13}},
      {0x300, {0x66, 0x66}},
      {0x301, {0x41, 0x42, 0x43, 0x44}},  // five units keep the first four
      {0x302, {0x4142}},
      {0x303, {0x31, 0x2E}},
      {0x304, {0x41, 0x42, 0x43}},
      {0x305, {0xF860}},
      {0x400, {0x41}},
      {0x401, {0x41, 0x42}},
      {0x402, {66}},
      {0x500, {88}},
      {0x502, {90}},
      {0x600, {33}},
  };
  for (const Case& c : cases) EXPECT_EQ(LookupUnits(map, c.code), c.units) << std::hex << c.code;
  int32_t result = -1;
  EXPECT_EQ(LookupUnits(map, 0x1234, &result), std::vector<uint16_t>{0x1234});
  EXPECT_EQ(result, 0);
}

// A code mapped twice reads as its last mapping, whichever sections gave the two.
TEST(UMap, LaterMappingOfACodeWins) {
  const std::string base = "1 begincodespacerange <00> <FF> endcodespacerange\n";
  struct Case {
    const char* sections;
    std::vector<std::vector<uint16_t>> units;  // of codes 0x40, 0x41, 0x42
  } cases[] = {
      {"1 beginbfchar <41> <0000> endbfchar 1 beginbfchar <41> <00660066> endbfchar",
       {{0x40}, {0x66, 0x66}, {0x42}}},
      {"2 beginbfchar <41> <0078> <41> <00660066> endbfchar", {{0x40}, {0x66, 0x66}, {0x42}}},
      {"1 beginbfrange <20> <7E> <0020> endbfrange 1 beginbfchar <41> <0078> endbfchar",
       {{0x40}, {0x78}, {0x42}}},
      {"1 beginbfchar <41> <0078> endbfchar 1 beginbfrange <40> <42> <0061> endbfrange",
       {{0x61}, {0x62}, {0x63}}},
      {"1 beginbfrange <41> <41> <00660066> endbfrange 1 beginbfrange <40> <42> <0061> endbfrange",
       {{0x61}, {0x62}, {0x63}}},
      {"1 beginbfrange <40> <42> <0061> endbfrange 1 beginbfrange <41> <41> <00660066> endbfrange",
       {{0x61}, {0x66, 0x66}, {0x63}}},
      {"1 beginbfrange <40> <42> [<0078> <0079> <007A>] endbfrange 1 beginbfchar <40> <0061> endbfchar",
       {{0x61}, {0x79}, {0x7A}}},
  };
  for (const Case& c : cases) {
    CPDFUMap map;
    ParseText(map, base + c.sections);
    std::vector<std::vector<uint16_t>> units;
    for (uint32_t code = 0x40; code <= 0x42; ++code) units.push_back(LookupUnits(map, code));
    EXPECT_EQ(units, c.units) << c.sections;
  }
}

TEST(UMap, LaterRangesReplaceTheCodesTheyCover) {
  struct Case {
    std::vector<std::vector<uint32_t>> added;  // low, high, first in order
    std::vector<std::vector<uint32_t>> kept;
  } cases[] = {
      {{{0x10, 0x1F, 0x100}, {0x15, 0x18, 0x200}},
       {{0x10, 0x14, 0x100}, {0x15, 0x18, 0x200}, {0x19, 0x1F, 0x109}}},
      {{{0x10, 0x1F, 0x100}, {0x10, 0x12, 0x200}}, {{0x10, 0x12, 0x200}, {0x13, 0x1F, 0x103}}},
      {{{0x10, 0x1F, 0x100}, {0x18, 0x30, 0x200}}, {{0x10, 0x17, 0x100}, {0x18, 0x30, 0x200}}},
      // A range that covers several earlier ones entirely.
      {{{0x10, 0x12, 0x100}, {0x14, 0x16, 0x300}, {0x20, 0x22, 0x400}, {0x08, 0x20, 0x200}},
       {{0x08, 0x20, 0x200}, {0x21, 0x22, 0x401}}},
  };
  for (const Case& c : cases) {
    CPDFUMap direct;
    std::string text = "beginbfrange\n";
    for (const auto& a : c.added) {
      direct.AddRange(a[0], a[1], a[2]);
      char line[64];
      std::snprintf(line, sizeof line, "<%04X> <%04X> <%04X>\n", a[0], a[1], a[2]);
      text += line;
    }
    CPDFUMap parsed;
    ParseText(parsed, text + "endbfrange\n");
    for (const CPDFUMap* map : {&direct, &parsed}) {
      std::vector<std::vector<uint32_t>> kept;
      for (const CPDFUMapRange& r : map->ranges) kept.push_back({r.low, r.high, r.first});
      EXPECT_EQ(kept, c.kept);
    }
  }
}

TEST(UMap, ChildWithoutCodespaceKeepsItsMappings) {
  CPDFUMap* parent = new CPDFUMap;
  ParseText(*parent, "/CMapName /P def 1 begincodespacerange <8140> <FEFE> endcodespacerange\n"
                     "1 beginbfchar <8140> <3000> endbfchar\n");
  CPDFUMap* child = new CPDFUMap;
  ParseText(*child, "/P usecmap /CMapName /C def 1 beginbfrange <a8bf> <a8bf> <006e0300> endbfrange");
  EXPECT_STREQ(child->parentName, "P");
  EXPECT_STREQ(child->name, "C");
  child->parent = parent;
  uint16_t units[4];
  int32_t count = 0, length = 0;
  const uint8_t bytes[] = {0xA8, 0xBF, 0x81, 0x40};
  EXPECT_EQ(child->DecodeUnicode(bytes, 4, &length, units, &count), 1);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(std::vector<uint16_t>(units, units + count), (std::vector<uint16_t>{0x6E, 0x300}));
  EXPECT_EQ(child->DecodeUnicode(bytes + 2, 2, &length, units, &count), 1);
  EXPECT_EQ(units[0], 0x3000);
  // Bytes that no codespace takes leave the units alone.
  units[0] = 0xABCD;
  const uint8_t stray[] = {0x20};
  EXPECT_EQ(child->DecodeUnicode(stray, 1, &length, units, &count), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(units[0], 0xABCD);
  CPDFUMap::Release(child);
}

// A map written backwards (or shuffled) ends up sorted and complete.
TEST(UMap, LargeMapsInAnyOrder) {
  std::string text = "1 begincodespacerange <0000> <FFFF> endcodespacerange\nbeginbfchar\n";
  for (int code = 40000; code >= 0; code -= 2) {
    char line[40];
    std::snprintf(line, sizeof line, "<%04X> <%04X>\n", code, (code * 7) & 0xFFFF);
    text += line;
  }
  text += "endbfchar\nbeginbfrange\n";
  for (int code = 40001; code >= 1; code -= 4) {
    char line[40];
    std::snprintf(line, sizeof line, "<%04X> <%04X> <%04X>\n", code, code, code + 1);
    text += line;
  }
  CPDFUMap map;
  ParseText(map, text + "endbfrange\n");
  EXPECT_EQ(map.singles.Count(), 20001);
  for (int code : {0, 2, 39998, 40000}) {
    EXPECT_EQ(LookupUnits(map, code), std::vector<uint16_t>{static_cast<uint16_t>(code * 7)});
  }
  for (int code : {1, 5, 40001}) {
    EXPECT_EQ(LookupUnits(map, code), std::vector<uint16_t>{static_cast<uint16_t>(code + 1)});
  }
  int32_t result = -1;
  LookupUnits(map, 3, &result);
  EXPECT_EQ(result, 0);
}

}  // namespace
