// The ToUnicode CMap of a font written for new text: its fixed head and tail, bfchar blocks of at
// most 100 glyphs with a text, and lines that our own CMap reader maps back to the texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/buf_reader.h"
#include "core/stream.h"
#include "fonts/cmap.h"
#include "fonts/shape_font.h"
#include "fonts/to_unicode_cmap.h"

namespace {

// The codespace range spans 0000 to FFFF, so a glyph number is written as a code of four hex
// digits. The first test compares the whole output byte for byte, so the CR LF line ends count as
// well.
const char kHead[] =
    "/CIDInit /ProcSet findresource begin\r\n12 dict begin\r\nbegincmap\r\n/CIDSystemInfo\r\n"
    "<</Registry (Identity)\r\n/Ordering (UCS)\r\n/Supplement 0\r\n>> def\r\n/CMapName /Identity def\r\n"
    "/CMapType 2 def\r\n1 begincodespacerange\r\n<0000> <FFFF>\r\nendcodespacerange\r\n";
const char kTail[] = "endcmap\r\nCMapName currentdict /CMap defineresource pop\r\nend\r\nend\r\n";

std::string Written(const CKLShapeFont& font) {
  CKLStreamMem out;
  WriteToUnicodeCMap(font, &out);
  return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
}

// ASSERT_TRUE returns only from this helper: a refused text is recorded as a failure, but the
// calling test runs on.
void AddText(CKLShapeFont& font, uint16_t glyph, std::vector<uint32_t> text) {
  ASSERT_TRUE(font.glyphTexts.Add(glyph, text.data(), static_cast<int32_t>(text.size())));
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The glyphs are added out of order and expected in ascending order, with the block's count
// leaving out glyph 6, which has no text.
TEST(ToUnicodeCMap, HeadBlocksAndTail) {
  CKLShapeFont none;
  EXPECT_EQ(Written(none), std::string(kHead) + kTail);

  CKLShapeFont font;
  AddText(font, 9, {'i'});
  AddText(font, 3, {'A'});
  AddText(font, 0xFB03, {'f', 'f', 'i'});       // a ligature: three units
  AddText(font, 5, {'a', 'b', 'c', 'd', 'e'});  // five units, held apart
  // 0x1D400 less 0x10000 is 0xD400; its upper bits give D800 + 35 = D835 and its low ten bits, all
  // zero, give DC00.
  AddText(font, 4, {0x1D400});                  // a surrogate pair
  AddText(font, 6, {});                         // no text: left out
  EXPECT_EQ(Written(font), std::string(kHead) +
                               "5 beginbfchar\r\n<0003><0041>\r\n<0004><D835DC00>\r\n"
                               "<0005><00610062006300640065>\r\n<0009><0069>\r\n<FB03><006600660069>\r\n"
                               "endbfchar\r\n" + kTail);
}

TEST(ToUnicodeCMap, BlocksOfAHundredAndOurReaderMapsThemBack) {
  CKLShapeFont font;
  // Of 251 glyphs one has no text, so 250 entries are written, as blocks of 100, 100 and 50.
  for (uint16_t g = 1; g <= 251; ++g) {
    if (g == 120) {
      AddText(font, g, {});  // does not count
    } else {
      AddText(font, g, {static_cast<uint32_t>(0x4E00 + g)});
    }
  }
  const std::string cmap = Written(font);
  EXPECT_EQ(Count(cmap, "100 beginbfchar\r\n"), 2);
  EXPECT_EQ(Count(cmap, "50 beginbfchar\r\n"), 1);
  EXPECT_EQ(Count(cmap, "endbfchar\r\n"), 3);

  CKLStreamMemFix source(const_cast<char*>(cmap.data()), static_cast<int32_t>(cmap.size()));
  CKLBufReader reader;
  reader.InitStream(&source);
  CPDFUMap map;
  map.Parse(reader);
  // Glyphs 1 and 100 are the ends of the first block, 119 and 121 sit on either side of the glyph
  // left out, and 251 is the last entry of the short block.
  for (uint32_t g : {1u, 100u, 119u, 121u, 251u}) {
    uint16_t units[CPDFUMap::kMaxUnits] = {};
    int32_t count = 0;
    ASSERT_EQ(map.Lookup(g, units, &count), 1) << g;
    EXPECT_EQ(count, 1) << g;
    EXPECT_EQ(units[0], 0x4E00 + g) << g;
  }
  uint16_t units[CPDFUMap::kMaxUnits] = {};
  int32_t count = 0;
  EXPECT_EQ(map.Lookup(120, units, &count), 0);
}

}  // namespace
