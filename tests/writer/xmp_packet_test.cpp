// The XMP packet built from Info for PDF/A output: its blocks, the identification, the values'
// conversion and bound, and the XMP form of PDF dates.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "tests/core/mem_store_util.h"
#include "tests/writer/xmp_test_util.h"
#include "writer/xmp_packet.h"

namespace {

using kltest::XmlProblems;

// Builds XMP packets from small Info dictionaries written in PDF syntax and compares the text byte
// for byte, then has xmllint judge it as XML. Most tests go through this helper, which parses the
// Info text, calls BuildXmpPacket and hands the buffer to TakePacket, which frees it. An empty
// text stands for no Info at all and passes a null pointer. The date tests call the converter
// directly with text that is already XML-escaped, and a last one sends dates through a whole
// packet.
std::string Build(const std::string& info, int32_t useDefault = 1, CPDFParser* store = nullptr) {
  CPDFObj value;
  if (!info.empty()) kltest::ParseValue(value, info);
  int32_t length = -1;
  // The call stands in its own statement because the order in which arguments are evaluated is
  // unspecified: nested inside TakePacket's call, length could be read before it is set.
  uint8_t* packet = BuildXmpPacket(useDefault, store, info.empty() ? nullptr : &value, &length);
  return kltest::TakePacket(packet, length);
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The text between two markers, empty when either is missing.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return "";
  // The search starts after the opening marker. Block ends such as </rdf:Description> also occur
  // earlier in the packet, and a hit before a would make the unsigned length below wrap.
  const size_t b = text.find(to, a + from.size());
  return b == std::string::npos ? "" : text.substr(a + from.size(), b - a - from.size());
}

// The packet's opening for the default identification, part 1 and conformance B. The comparison is
// exact, so spacing counts: no line break follows the rdf:RDF tag, and the first Description goes
// on in the same line. As with the other arrays here, sizeof counts the closing NUL, hence the "-
// 1" wherever a length is taken.
constexpr char kHead[] =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Tavrel XMP Gen 0.1\">\n"
    "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "    <rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
    "      <pdfaid:part>1</pdfaid:part>\n"
    "      <pdfaid:conformance>B</pdfaid:conformance>\n"
    "    </rdf:Description>\n";
constexpr char kTail[] = "  </rdf:RDF>\n</x:xmpmeta>\n  \n<?xpacket end=\"w\"?>\n";
constexpr char kExtensionStart[] =
    "    <rdf:Description rdf:about=\"\" xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\" "
    "xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\" "
    "xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\">\n";

// No Info, a number and an array must all give the same packet: a value that is no dictionary adds
// no block and is no error.
TEST(XmpPacket, WithoutInfoOnlyIdentificationAndExtensionSchema) {
  for (const char* info : {"", "42", "[(Title)]"}) {
    const std::string packet = Build(info);
    ASSERT_EQ(packet.substr(0, sizeof kHead - 1), kHead) << info;
    // Stops the test on a short packet before the subtractions below, which are unsigned and would
    // wrap into positions that make substr throw.
    ASSERT_GE(packet.size(), sizeof kHead + sizeof kTail);
    EXPECT_EQ(packet.substr(packet.size() - (sizeof kTail - 1)), kTail);
    // Whatever lies between head and tail. Its start and exact size are checked next, so an extra
    // xmp, dc or pdf block would show here.
    const std::string extension =
        packet.substr(sizeof kHead - 1, packet.size() - (sizeof kHead - 1) - (sizeof kTail - 1));
    // Pins the whole block's length, so a change in a property between the two excerpts below
    // shows too unless it keeps the size.
    EXPECT_EQ(extension.size(), 3709u);
    EXPECT_EQ(extension.substr(0, sizeof kExtensionStart - 1), kExtensionStart);
    EXPECT_TRUE(Holds(extension,
                    "        <rdf:Bag>\n"
                    "          <rdf:li rdf:parseType=\"Resource\">\n"
                    "            <pdfaSchema:namespaceURI>http://ns.adobe.com/xap/1.0/mm/</pdfaSchema:namespaceURI>\n"
                    "            <pdfaSchema:prefix>xmpMM</pdfaSchema:prefix>\n"
                    "            <pdfaSchema:schema>XMP Media Management Schema</pdfaSchema:schema>\n"
                    "            <pdfaSchema:property>\n"
                    "              <rdf:Seq>\n"
                    "                <rdf:li rdf:parseType=\"Resource\">\n"
                    "                  <pdfaProperty:category>internal</pdfaProperty:category>\n"
                    "                  <pdfaProperty:description></pdfaProperty:description>\n"
                    "                  <pdfaProperty:name>InstanceID</pdfaProperty:name>\n"
                    "                  <pdfaProperty:valueType>URI</pdfaProperty:valueType>\n"
                    "                </rdf:li>\n"));
    EXPECT_TRUE(Holds(extension,
                    "                  <pdfaProperty:name>Trapped</pdfaProperty:name>\n"
                    "                  <pdfaProperty:valueType>Text</pdfaProperty:valueType>\n"
                    "                </rdf:li>\n"
                    "              </rdf:Seq>\n"
                    "            </pdfaSchema:property>\n"
                    "          </rdf:li>\n"
                    "        </rdf:Bag>\n"
                    "      </pdfaExtension:schemas>\n"
                    "    </rdf:Description>\n"));
    // XmlProblems also returns an empty string where xmllint is not installed; the byte
    // comparisons above do not depend on it.
    EXPECT_EQ(XmlProblems(packet), "");
  }
}

// A block is written only when at least one of its entries has a usable value, so each row lists
// which of the three blocks its Info should bring.
TEST(XmpPacket, BlocksFollowTheInfoEntriesPresent) {
  struct Case {
    const char* info;
    bool xmp, dc, pdf;
  } cases[] = {
      {"<< /Producer (Press) >>", false, false, true},
      {"<< /Keywords (a, b) >>", false, false, true},
      {"<< /Creator (Writer) >>", true, false, false},
      {"<< /ModDate (D:2024) >>", true, false, false},
      {"<< /Author (Ann) >>", false, true, false},
      {"<< /Subject (S) /CreationDate (D:2023) >>", true, true, false},
      // Values that are no strings count as missing; names are read as their text.
      {"<< /Title 5 /Producer [(x)] >>", false, false, false},
      {"<< /Title /Named >>", false, true, false},
  };
  for (const Case& c : cases) {
    const std::string packet = Build(c.info);
    // The "=" belongs to the marker: the identification and the extension schema declare prefixes
    // such as pdfaid and pdfaSchema, so a bare "xmlns:pdf" would be found in every packet.
    EXPECT_EQ(Holds(packet, "xmlns:xmp="), c.xmp) << c.info;
    EXPECT_EQ(Holds(packet, "xmlns:dc="), c.dc) << c.info;
    EXPECT_EQ(Holds(packet, "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">"), c.pdf) << c.info;
    EXPECT_EQ(XmlProblems(packet), "") << c.info;
  }
  // With Producer alone the block holds one element; the missing Keywords leaves no empty one
  // behind.
  EXPECT_TRUE(Holds(Build("<< /Producer (Press) >>"),
                  "    <rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
                  "      <pdf:Producer>Press</pdf:Producer>\n"
                  "    </rdf:Description>\n"));
}

// Each text value is a different letter, so two swapped fields cannot pass. Info names
// CreationDate before ModDate while the packet has ModifyDate first: the order is the packet's
// own, not that of the dictionary.
TEST(XmpPacket, EveryFieldInItsPlaceAndOrder) {
  const std::string packet = Build(
      "<< /Title (T) /Author (A) /Subject (S) /Keywords (K) /Creator (C) /Producer (P)"
      " /CreationDate (D:20230405060708Z) /ModDate (D:20240102030405+01'00') >>");
  EXPECT_EQ(Between(packet, "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n", "    </rdf:Description>\n"),
            "      <xmp:CreatorTool>C</xmp:CreatorTool>\n"
            "      <xmp:ModifyDate>2024-01-02T03:04:05+01:00</xmp:ModifyDate>\n"
            "      <xmp:CreateDate>2023-04-05T06:07:08+00:00</xmp:CreateDate>\n");
  EXPECT_EQ(Between(packet, "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n", "    </rdf:Description>\n"),
            "      <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li></rdf:Alt></dc:title>\n"
            "      <dc:creator><rdf:Seq><rdf:li>A</rdf:li></rdf:Seq></dc:creator>\n"
            "      <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">S</rdf:li></rdf:Alt></dc:description>\n");
  EXPECT_EQ(Between(packet, "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n", "    </rdf:Description>\n"),
            "      <pdf:Producer>P</pdf:Producer>\n      <pdf:Keywords>K</pdf:Keywords>\n");
  // The blocks come in the order xmp, dc, pdf, before the extension schema.
  const size_t xmp = packet.find("xmlns:xmp="), dc = packet.find("xmlns:dc="),
               pdf = packet.find("xmlns:pdf="), ext = packet.find("xmlns:pdfaExtension=");
  // A missing xmp, dc or pdf block gives npos, the largest size_t, which breaks the strict chain
  // as well.
  EXPECT_TRUE(xmp < dc && dc < pdf && pdf < ext);
  EXPECT_EQ(XmlProblems(packet), "");
}

TEST(XmpPacket, InfoAndItsValuesAreFollowedThroughReferences) {
  kltest::MemStore mem;
  mem.Add(1, "<< /Title 2 0 R /Producer (P) >>");
  mem.Add(2, "(Referred)");
  CPDFParser& store = mem.Open();
  CPDFObj info;
  // Two hops are needed: Info is itself a reference to object 1, whose Title refers to object 2.
  info.SetRef(1, 0);
  int32_t length = 0;
  uint8_t* built = BuildXmpPacket(1, &store, &info, &length);
  const std::string packet = kltest::TakePacket(built, length);
  EXPECT_TRUE(Holds(packet, ">Referred</rdf:li>"));
  EXPECT_TRUE(Holds(packet, "<pdf:Producer>P</pdf:Producer>"));
}

// The part is read from the bits starting at 0x100 and the conformance from those starting at
// 0x1000, where 1 is A, 2 is B and 3 is U. So 0xC00 | 0x2000 gives part 12 and B. With useDefault
// set, or with either half absent, the pair falls back to 1 and B as a whole: 0x200 alone does not
// give part 2.
TEST(XmpPacket, IdentificationRecordedOrDefault) {
  struct Case {
    int32_t flags;
    int32_t useDefault;
    const char* part;
    const char* conformance;
  } cases[] = {
      {0x200 | 0x3000, 0, "2", "U"},
      {0x200 | 0x3000, 1, "1", "B"},
      {0x100 | 0x1000, 0, "1", "A"},
      {0x300 | 0x2000, 0, "3", "B"},
      {0xC00 | 0x2000, 0, "12", "B"},
      // Both must be recorded.
      {0x200, 0, "1", "B"},
      {0x1000, 0, "1", "B"},
      {0, 0, "1", "B"},
  };
  for (const Case& c : cases) {
    CPDFParser store;
    store.flags = c.flags;
    const std::string packet = Build("", c.useDefault, &store);
    EXPECT_EQ(Between(packet, "<pdfaid:part>", "</pdfaid:part>"), c.part) << std::hex << c.flags;
    EXPECT_EQ(Between(packet, "<pdfaid:conformance>", "</pdfaid:conformance>"), c.conformance)
        << std::hex << c.flags;
  }
}

TEST(XmpPacket, ValuesAreDecodedAndEscaped) {
  // D834 DD1E joins to U+1D11E, four bytes in UTF-8. In the last row each of the three lone
  // surrogates and U+FFFF becomes U+FFFD, while the B after D800 survives: a failed pair must not
  // swallow the unit that follows. Literals such as "\xC3\xA9" "A" are split because a hex escape
  // would otherwise take the A as a further digit.
  struct Case {
    const char* title;
    const char* want;
  } cases[] = {
      {"(a < b & c > \"d\" 'e')", "a &lt; b &amp; c &gt; &quot;d&quot; &apos;e&apos;"},
      // UTF-16BE with a surrogate pair, UTF-8 with its mark, PDFDocEncoding (0xA0 is the euro).
      {"<FEFF00E920AC D834DD1E>", "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"},
      {"<EFBBBF C3A9 41>", "\xC3\xA9" "A"},
      {"<A0 41>", "\xE2\x82\xAC" "A"},
      {"(line\\nbreak)", "line&#x000A;break"},
      // What XML cannot carry: surrogates without their pair and U+FFFF.
      {"<FEFF DC00 0041 D800 0042 FFFF D800>", "\xEF\xBF\xBD" "A" "\xEF\xBF\xBD" "B" "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    const std::string packet = Build(std::string("<< /Title ") + c.title + " >>");
    EXPECT_EQ(Between(packet, "<rdf:li xml:lang=\"x-default\">", "</rdf:li>"), c.want) << c.title;
    EXPECT_EQ(XmlProblems(packet), "") << c.title;
  }
}

// The bound of 503 bytes applies to the escaped UTF-8 form, not to the PDF bytes. An escape of 5
// bytes fits 100 times (500, the next would reach 505), one of 8 bytes 62 times (496), and a
// two-byte character 251 times (502). Seven plain bytes in front bring the 8-byte case to 7 + 496
// = 503.
TEST(XmpPacket, LongValuesAreCutAtAWholeCharacterWithinTheBound) {
  struct Case {
    std::string unit;  // the PDF bytes of one character, repeated
    std::string xml;   // its converted form
    int32_t repeat;
    size_t want;       // bytes kept
    std::string lead = "";  // PDF bytes before the repeated ones, kept as they are
  } cases[] = {
      {"a", "a", 503, 503},   // exactly the bound: kept whole
      {"a", "a", 504, 503},
      {"a", "a", 2000, 503},
      {"&", "&amp;", 200, 500},  // no escape is split
      {"\\r", "&#x000D;", 100, 496},
      // The longest escape ends exactly at the bound.
      {"\\r", "&#x000D;", 100, 503, "1234567"},
      {"\xE9", "\xC3\xA9", 300, 502},  // nor a UTF-8 sequence
  };
  for (const Case& c : cases) {
    std::string title = c.lead, full = c.lead;
    for (int32_t i = 0; i < c.repeat; ++i) {
      title += c.unit;
      full += c.xml;
    }
    const std::string packet = Build("<< /Title (" + title + ") >>");
    const std::string got = Between(packet, "<rdf:li xml:lang=\"x-default\">", "</rdf:li>");
    EXPECT_EQ(got.size(), c.want) << c.xml << " x" << c.repeat;
    // What is kept must be a plain prefix of the full conversion, with no mark added at the cut.
    EXPECT_EQ(got, full.substr(0, c.want));
    EXPECT_EQ(XmlProblems(packet), "") << c.xml;
  }
  // Characters beyond the Basic Multilingual Plane: four bytes from two units.
  std::string hex = "<FEFF";
  for (int32_t i = 0; i < 200; ++i) hex += "D834DD1E";
  // Author is written in a Seq whose item has no attributes, so the bare <rdf:li> finds it; the
  // extension schema's items carry rdf:parseType and do not match. 125 characters of four bytes
  // make the 500.
  const std::string got = Between(Build("<< /Author " + hex + "> >>"), "<rdf:li>", "</rdf:li>");
  EXPECT_EQ(got.size(), 500u);
}

// The largest input for the packet's buffer: all six texts far over the bound, each 600 escapes of
// 8 bytes or 4800 before the cut, and both dates with a full zone.
TEST(XmpPacket, EveryFieldAtTheBoundStillFitsThePacket) {
  std::string info = "<<";
  for (const char* key : {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"}) {
    info += std::string(" /") + key + " (";
    // Written as the PDF escape \r, since a raw carriage return inside a literal string is read as
    // a line feed.
    for (int32_t i = 0; i < 600; ++i) info += "\\r";
    info += ")";
  }
  info += " /ModDate (D:20240102030405+01'00') /CreationDate (D:20240102030405-02'30') >>";
  const std::string packet = Build(info);
  // The tail is written last, so finding it shows that the packet was not cut off.
  EXPECT_TRUE(Holds(packet, kTail));
  EXPECT_EQ(XmlProblems(packet), "");
}

// --- Dates ---

std::string XmpDate(const char* escaped) {
  // A block of exactly the text's size, so that a read past its end shows under the sanitizer.
  const size_t n = std::strlen(escaped) + 1;
  std::unique_ptr<char[]> text(new char[n]);
  std::memcpy(text.get(), escaped, n);
  char out[kl_xmp::kDateSize];
  // Filled with non-zero bytes so that a terminator the converter fails to write cannot be
  // supplied by a stray zero; the return below reads up to the first NUL.
  std::memset(out, 'x', sizeof out);
  PdfDateToXmpDate(out, text.get());
  return out;
}

// An absent field and a broken one differ. In D:20240102Z the time is simply missing, so it
// defaults and the zone is still read. In D:2024010203040+01 the seconds would be "0+", so they
// become 00 and the zone after them is dropped. A sign or Z alone yields +00:00, while no zone at
// all leaves the suffix out. The apostrophe arrives as the six bytes of &apos;, which lie between
// the zone's hours and minutes.
TEST(XmpDate, FieldsZonesAndDefaults) {
  struct Case {
    const char* escaped;
    const char* want;
  } cases[] = {
      {"D:20240102030405+01&apos;00&apos;", "2024-01-02T03:04:05+01:00"},
      {"D:19991231235959-08&apos;30&apos;", "1999-12-31T23:59:59-08:30"},
      {"D:20240102030405-05", "2024-01-02T03:04:05-05:00"},
      {"D:20240102030405Z", "2024-01-02T03:04:05+00:00"},
      {"D:20240102030405Z00&apos;00&apos;", "2024-01-02T03:04:05+00:00"},
      {"D:20240102030405+", "2024-01-02T03:04:05+00:00"},
      {"D:20240102030405", "2024-01-02T03:04:05"},
      {"D:2024", "2024-01-01T00:00:00"},
      {"20240102", "2024-01-02T00:00:00"},
      {"D:20240102Z", "2024-01-02T00:00:00+00:00"},
      {"", "1900-01-01T00:00:00"},
      {"Tuesday", "1900-01-01T00:00:00"},
      // Cut short: the field and everything after it take their defaults, and nothing past the
      // end of the text is read.
      {"D:20", "1900-01-01T00:00:00"},
      {"D", "1900-01-01T00:00:00"},
      {"D:2024010", "2024-01-01T00:00:00"},
      {"D:202401021", "2024-01-02T00:00:00"},
      {"D:2024010203040+01", "2024-01-02T03:04:00"},
      {"D:20240102030405+1", "2024-01-02T03:04:05+00:00"},
      {"D:20240102030405+01&apos;3", "2024-01-02T03:04:05+01:00"},
      // A non-digit inside a field never reaches the packet (it could be part of an escape).
      {"D:20240102030405+1&amp;", "2024-01-02T03:04:05+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(XmpDate(c.escaped), c.want) << c.escaped;
}

// A date too short to hold a year still produces its element, with the default value, instead of
// being left out.
TEST(XmpDate, InfoDatesReachThePacketConverted) {
  const std::string packet = Build("<< /ModDate (D:20240102030405+01'00') /CreationDate (D:20) >>");
  EXPECT_TRUE(Holds(packet, "<xmp:ModifyDate>2024-01-02T03:04:05+01:00</xmp:ModifyDate>"));
  EXPECT_TRUE(Holds(packet, "<xmp:CreateDate>1900-01-01T00:00:00</xmp:CreateDate>"));
  EXPECT_EQ(XmlProblems(packet), "");
}

}  // namespace
