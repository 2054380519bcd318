// Unicode of Type0 text through our character maps against pdftotext on the same file: embedded
// ToUnicode maps (ligatures, surrogate pairs, ranges, mixed one- and two-byte codes) and the
// predefined CMaps without ToUnicode, which go through the collection's Unicode map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/buf_reader.h"
#include "fonts/cmap.h"
#include "fonts/cmap_store.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace {

// Length counts only the data; the newline before endstream is not part of it.
std::string Stream(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A one-page file showing `hexText` in a Type0 font with the given encoding and collection.
// Objects: 4 content, 5 font, 6 descendant, 7 descriptor, 8 ToUnicode (when given), 9 encoding
// CMap stream (when given).
std::string Type0Pdf(const std::string& encoding, const std::string& ordering,
                     const std::string& hexText, const std::string& toUnicode,
                     const std::string& encodingCMap) {
  // An object's number is its place in this list, counted from 1, and the references rely on that.
  // So object 8 is written as an empty stream even when no ToUnicode is given, and object 9 as
  // null when the encoding is a name; the font dictionary then does not point to them.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      Stream("BT /F1 12 Tf 72 700 Td <" + hexText + "> Tj ET"),
      "<< /Type /Font /Subtype /Type0 /BaseFont /Test /Encoding " +
          (encodingCMap.empty() ? "/" + encoding : std::string("9 0 R")) +
          " /DescendantFonts [6 0 R]" + (toUnicode.empty() ? "" : " /ToUnicode 8 0 R") + " >>",
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Test /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (" + ordering + ") /Supplement 4 >> /FontDescriptor 7 0 R /DW 1000 >>",
      "<< /Type /FontDescriptor /FontName /Test /Flags 4 /FontBBox [0 -200 1000 900] "
      "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>",
      Stream(toUnicode.empty() ? "" : toUnicode),
      encodingCMap.empty() ? "null" : Stream(encodingCMap)};
  return kltest::MakePdf(objects);
}

// Writes the PDF to a file of its own, numbered by a counter that lives across calls, and has
// pdftotext print to standard output. The EXPECT checks only record a failure, so a string comes
// back even when the tool fails.
std::string PdfToText(const std::string& pdf) {
  static int serial = 0;
  const std::string path = kltest::TempDir() + "/text" + std::to_string(serial++) + ".pdf";
  EXPECT_TRUE(kltest::WriteFile(path, pdf));
  const kltest::ToolResult r = kltest::RunTool({"pdftotext", "-enc", "UTF-8", path, "-"});
  EXPECT_EQ(r.exitCode, 0);
  std::string out;
  for (char c : r.out) {
    // Line ends, page breaks and spaces come from the tool's layout of the page, not from the
    // codes shown. Utf8 drops U+0020 on our side, so that both strings follow the same rule.
    if (c != '\n' && c != '\f' && c != ' ') out += c;
  }
  return out;
}

// The first byte carries the length mark and the top bits, each later byte six more bits. U+3042
// takes the three-byte branch: 3 gives E3, 01 gives 81 and 02 gives 82. The shifts bind tighter
// than & and |, so the expressions need no more brackets.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf8(const uint16_t* units, int32_t count) {
  std::string out;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t c = units[i];
    // A high half joins the next unit only if that is a low half within count; ++i then consumes
    // it. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. An unpaired half falls through and
    // is encoded as it stands.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    if (c != ' ') AppendUtf8(out, c);
  }
  return out;
}

// The caller owns the map and hands it back through the class's Release, as both tests do at the
// end of each case.
template <class Map>
Map* Parse(const std::string& text) {
  Map* map = new Map;
  CKLBufReader reader;
  reader.InitMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  map->Parse(reader);
  return map;
}

// Splits the bytes into codes with the encoding and maps each through `unicode`, by code
// (`byCid` false) or by the code's CID.
std::string Extract(const CPDFCMap& encoding, const CPDFUMap& unicode, const std::vector<uint8_t>& bytes,
                    bool byCid) {
  std::string out;
  for (size_t at = 0; at < bytes.size();) {
    int32_t length = 0;
    const uint32_t cid = encoding.DecodeCID(bytes.data() + at, static_cast<int64_t>(bytes.size() - at), &length);
    // No code could be decoded here. Stepping over one byte keeps the loop moving; without it the
    // same position would be tried forever.
    if (length == 0) {
      ++at;
      continue;
    }
    uint32_t code = 0;
    // The bytes are joined with the highest first, so 81 40 becomes 0x8140. The ToUnicode maps are
    // keyed by this value, the collection maps by the CID.
    for (int32_t i = 0; i < length; ++i) code = code << 8 | bytes[at + i];
    uint16_t units[4];
    int32_t count = 0;
    unicode.Lookup(byCid ? cid : code, units, &count);
    out += Utf8(units, count);
    at += static_cast<size_t>(length);
  }
  return out;
}

// Takes the place of the predefined Identity-H on our side: two-byte codes, each its own CID. The
// embedded test looks up by code, so there it only decides how the bytes are split.
const char kIdentity[] =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Identity def\n"
    "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
    "1 begincidrange <0000> <FFFF> 0 endcidrange endcmap";

class ToUnicodeConformance : public ::testing::Test {
 protected:
  // A skip raised in SetUp also keeps the test body from running.
  void SetUp() override {
    if (!kltest::HaveTool("pdftotext")) GTEST_SKIP() << "no pdftotext";
  }
};

TEST_F(ToUnicodeConformance, EmbeddedMapsAgreeWithPdfToText) {
  struct Case {
    const char* what;
    std::string encodingCMap;  // empty: Identity-H
    // In the first case the range from 0010 counts up in the low surrogate, so 0011 gives D83C
    // DD11. The range from 0040 lists one text per code instead, and 0041 gives two characters.
    std::string toUnicode;
    // The second case's string splits as 41, 8140, 42, 8141, 43, 8150, 8152. With 41 mapped to
    // U+0061, the single bytes give a, b and c, and 8152 is two past 4E00, so U+4E02.
    std::string hex;
  } cases[] = {
      {"ligatures, surrogate pairs and ranges", "",
       "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def\n"
       "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
       "2 beginbfchar <0001> <00660069> <0002> <D835DC00> endbfchar\n"
       "4 beginbfrange <0010> <0012> <D83CDD10> <0020> <0020> <00660066>\n"
       "<0030> <0035> <0041> <0040> <0042> [<0078> <00790079> <D83DDE00>] endbfrange\n"
       "endcmap",
       "0001000200100011001200200030003500400041004200310001"},
      {"one- and two-byte codes",
       "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Mixed def\n"
       "2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange\n"
       "2 begincidrange <00> <80> 0 <8140> <9FFC> 200 endcidrange endcmap",
       "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /MixedU def\n"
       "2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange\n"
       "1 beginbfrange <41> <5A> <0061> endbfrange\n"
       "2 beginbfchar <8140> <3042> <8141> <30A2> endbfchar\n"
       "1 beginbfrange <8150> <8152> <4E00> endbfrange endcmap",
       "4181404281414381508152"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pdf =
        Type0Pdf("Identity-H", "Identity", c.hex, c.toUnicode, c.encodingCMap.empty() ? "" : c.encodingCMap);
    CPDFCMap* encoding = Parse<CPDFCMap>(c.encodingCMap.empty() ? kIdentity : c.encodingCMap);
    CPDFUMap* unicode = Parse<CPDFUMap>(c.toUnicode);
    const std::string ours = Extract(*encoding, *unicode, kltest::FromHex(c.hex), false);
    // Two empty strings would compare equal, so a case where neither side finds text must fail
    // here.
    EXPECT_FALSE(ours.empty());
    EXPECT_EQ(ours, PdfToText(pdf));
    CPDFCMap::Release(encoding);
    CPDFUMap::Release(unicode);
  }
}

TEST_F(ToUnicodeConformance, PredefinedCMapsAgreeWithPdfToText) {
  CPDFCMapStore store;
  store.Open(KELVO_BINARY_DIR "/cmaps.dat", KELVO_BINARY_DIR "/umaps.dat");
  struct Case {
    const char* encoding;
    const char* ordering;
    // The bytes are in the encoding the case names. In the first UniJIS-UTF16-H case the last
    // four, d840dc0b, are a surrogate pair for U+2000B.
    const char* hex;
  } cases[] = {
      {"90ms-RKSJ-H", "Japan1", "93fa967b8cea82cc8365834c83588367"},
      // Vertical punctuation differs on purpose: pdftotext gives the vertical presentation forms,
      // the collection's Unicode map the characters themselves; the text of a -V map goes through
      // its parent here.
      {"90ms-RKSJ-V", "Japan1", "93fa967b8cea82cc"},
      {"UniJIS-UCS2-H", "Japan1", "65e5672c8a9e30c630ad30b930c8"},
      {"UniJIS-UTF16-H", "Japan1", "65e5672c8a9e30c6d840dc0b"},
      {"EUC-H", "Japan1", "c6fccbdcb8ec"},
      {"GBK-EUC-H", "GB1", "d6d0cec4d7d6cce5"},
      {"UniGB-UCS2-H", "GB1", "4e2d6587"},
      {"ETen-B5-H", "CNS1", "a4a4a4e5a672c5e9"},
      {"UniCNS-UTF16-H", "CNS1", "4e2d6587"},
      // Characters beyond U+FFFF: one whole, and one code whose CID stands for two characters.
      {"UniJIS-UTF16-H", "Japan1", "d842dfb7d863dcdd"},
      {"UniGB-UTF16-H", "GB1", "d840dc87"},
      {"UniCNS-UTF16-H", "CNS1", "80e199ffe687"},
      {"KSCms-UHC-H", "Korea1", "c7d1b1b9beeeb1dbb2c3"},
      {"UniKS-UCS2-H", "Korea1", "d55cad6dc5b4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    CPDFCMap* encoding = store.GetCMap(c.encoding);
    // The Unicode map belongs to the collection, not to the encoding: all Japan1 cases ask for
    // Adobe-Japan1-UCS2, whatever CMap turned their bytes into CIDs.
    CPDFUMap* unicode = store.GetUMap((std::string("Adobe-") + c.ordering + "-UCS2").c_str());
    ASSERT_NE(encoding, nullptr);
    ASSERT_NE(unicode, nullptr);
    const std::string ours = Extract(*encoding, *unicode, kltest::FromHex(c.hex), true);
    EXPECT_FALSE(ours.empty());
    // With both last arguments empty the file names its encoding and has no ToUnicode entry, so
    // pdftotext has to find the Unicode values through the collection too.
    EXPECT_EQ(ours, PdfToText(Type0Pdf(c.encoding, c.ordering, c.hex, "", "")));
    CPDFCMap::Release(encoding);
    CPDFUMap::Release(unicode);
  }
}

}  // namespace
