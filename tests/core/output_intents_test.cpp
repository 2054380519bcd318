#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

// The first 128 bytes of an ICC profile header with the colour space at byte 16.
std::string Profile(const char* space) {
  std::string header(128, '\0');
  header.replace(16, 4, space);
  header.replace(36, 4, "acsp");
  return header;
}

int32_t ColorFlags(const std::vector<std::string>& profiles, const std::string& intents) {
  MemStore doc;
  int32_t number = 10;
  for (const std::string& p : profiles) {
    if (p.rfind("FLATE:", 0) == 0) {
      doc.AddStream(number++, "/N 3 /Filter /FlateDecode", DeflateText(Profile(p.c_str() + 6)));
    } else {
      doc.AddStream(number++, "/N 3", p.size() == 4 ? Profile(p.c_str()) : p);
    }
  }
  doc.Add(30, "<< /Type /OutputIntent /S /GTS_PDFA1 /DestOutputProfile 11 0 R >>");
  CPDFParser& store = doc.Open();
  CPDFObj array;
  ParseValue(array, intents);
  store.LoadOutputIntents(array.tag == PDFOBJ_ARRAY ? array.array : nullptr);
  return store.outputIntentColors;
}

TEST(OutputIntents, ProfileColourSpaces) {
  struct Case {
    std::vector<std::string> profiles;  // objects 10, 11, ...
    std::string intents;
    int32_t flags;
  };
  const Case cases[] = {
      {{"RGB ", "CMYK"},
       "[<< /S /GTS_PDFX /DestOutputProfile 10 0 R >> << /S /Any /DestOutputProfile 11 0 R >>]",
       0x6},
      {{"GRAY", "CMY "}, "[<< /DestOutputProfile 10 0 R >> 30 0 R]", 0x5},
      {{"Lab "}, "[<< /DestOutputProfile 10 0 R >>]", 0x8},
      {{"FLATE:RGB "}, "[<< /DestOutputProfile 10 0 R >>]", 0x2},
      // A profile too short to name a colour space, a profile that is not a stream, an intent
      // that is not a dictionary and a stream that does not decode say nothing.
      {{"short profile"}, "[<< /DestOutputProfile 10 0 R >>]", 0},
      {{"RGB "}, "[<< /DestOutputProfile << /N 3 >> >> 5 (x) 99 0 R]", 0},
      {{"RGB "}, "[<< /DestOutputProfile 10 0 R >>] ", 0x2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intents);
    EXPECT_EQ(ColorFlags(c.profiles, c.intents), c.flags);
  }
  EXPECT_EQ(ColorFlags({"RGB "}, "null"), 0);

  MemStore broken;
  broken.AddStream(10, "/Filter /NoSuchFilter", Profile("RGB "));
  CPDFParser& store = broken.Open();
  CPDFObj array;
  ParseValue(array, "[<< /DestOutputProfile 10 0 R >>]");
  store.LoadOutputIntents(array.array);
  EXPECT_EQ(store.outputIntentColors, 0);
}

// The flags word after reading this metadata packet through the catalog.
int32_t PDFAFlags(const std::string& xmp, int32_t colors = 0, bool* candidate = nullptr) {
  MemStore doc;
  doc.AddStream(10, "/Type /Metadata /Subtype /XML", xmp);
  CPDFParser& store = doc.Open();
  store.outputIntentColors = colors;
  CPDFObj catalog;
  ParseValue(catalog, "<< /Type /Catalog /Metadata 10 0 R >>");
  store.LoadPDFAId(catalog.dict);
  if (candidate) *candidate = store.IsPDFAOutputCandidate();
  return store.flags & (CPDFParser::kFlagPDFAPart | CPDFParser::kFlagPDFAConformance);
}

std::string Packet(const std::string& part, const std::string& conformance) {
  std::string s = "<?xpacket begin=''?><x:xmpmeta><rdf:RDF><rdf:Description rdf:about=''>";
  if (!part.empty()) s += "<pdfaid:part>" + part + "</pdfaid:part>";
  if (!conformance.empty()) s += "<pdfaid:conformance>" + conformance + "</pdfaid:conformance>";
  return s + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

TEST(PDFAIdentification, PartAndConformance) {
  struct Case {
    std::string part, conformance;
    int32_t flags;
  };
  const Case cases[] = {
      {"2", "B", 0x2200},
      {"1", "a", 0x1100},
      {"3", "U", 0x3300},
      {"4", "", 0x400},
      {"2", "X", 0x200},
      {"15", "B", 0x2F00},
      // Part numbers that do not fit the four-bit field are ignored, never spread.
      {"16", "B", 0},
      {"0", "B", 0},
      {"-1", "B", 0},
      {"4294967298", "B", 0},
      {"x", "B", 0},
      // A conformance level without a part sets nothing.
      {"", "B", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part + c.conformance);
    EXPECT_EQ(PDFAFlags(Packet(c.part, c.conformance)), c.flags);
  }
  // The attribute form, with either quote and spaces around '='.
  EXPECT_EQ(PDFAFlags("<rdf:Description pdfaid:part='2' pdfaid:conformance='B'/>"), 0x2200);
  EXPECT_EQ(PDFAFlags("<rdf:Description pdfaid:part = \"3\"\n pdfaid:conformance=\"A\"/>"), 0x1300);
  EXPECT_EQ(PDFAFlags("<rdf:Description pdfaid:part='16' pdfaid:conformance='B'/>"), 0);
  // A name that only begins like the property, or one without a value, is passed over.
  EXPECT_EQ(PDFAFlags("<x pdfaid:partial='1' pdfaid:part pdfaid:part='2'/>"), 0x200);
}

TEST(PDFAIdentification, OutputCandidateNeedsPartOneAndAnIntent) {
  bool candidate = false;
  PDFAFlags(Packet("1", "B"), CPDFParser::kIntentRGB, &candidate);
  EXPECT_TRUE(candidate);
  PDFAFlags(Packet("1", "B"), 0, &candidate);
  EXPECT_FALSE(candidate);
  PDFAFlags(Packet("1", "B"), CPDFParser::kIntentOther, &candidate);
  EXPECT_FALSE(candidate);
  PDFAFlags(Packet("2", "B"), CPDFParser::kIntentCMYK, &candidate);
  EXPECT_FALSE(candidate);
}

}  // namespace
}  // namespace kltest
