// The XFDF element of an annotation: the shared layout every subtype writes through, its
// attributes and texts, the rich-text contents and popup, and a stream that cannot take it all.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "annots/annot.h"
#include "annots/xfdf_export.h"
#include "core/stream.h"
#include "tests/annots/annot_test_util.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

// The shared layout under the element name "text", without attributes of its own.
class ElementAnnot : public CPDFAnnot {
 public:
  ElementAnnot() : CPDFAnnot(kText) {
    // Coordinates are fixed point with kOne as one unit, so 100 * kOne is printed as 100.0000. The
    // expected strings below repeat these four sides wherever a test leaves the rectangle alone.
    rect = CKLRect{100 * kOne, 200 * kOne, 120 * kOne, 220 * kOne};
    flags = kPrint;
    // The colour is ARGB. Full alpha keeps the opacity attribute out of the start tag, and the
    // lower three bytes print as #0000FF.
    color = 0xFF0000FF;
  }
  int32_t ExportXFDF(int32_t pageNumber, CKLStream* out) override {
    return ExportXFDFElement("text", pageNumber, out, nullptr);
  }
};

// Runs the export into a growing memory stream and returns the bytes written. The return code is
// handed back only when asked for, so most callers compare the text alone.
std::string Export(CPDFAnnot& a, int32_t page = 0, int32_t* result = nullptr) {
  CKLStreamMem out;
  const int32_t r = a.ExportXFDF(page, &out);
  if (result) *result = r;
  return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
}

// Passes the length explicitly so that zero bytes inside the string survive. The UTF-16 and
// all-zero cases depend on this.
void SetBytes(CKLBytes& b, const std::string& s) { b.Set(s.data(), static_cast<int32_t>(s.size())); }

// The fixed wrapper around the escaped contents. Its spacing and the line break before </body> are
// part of the exact comparison.
constexpr char kRichStart[] =
    "<contents-richtext><body xmlns=\"http://www.w3.org/1999/xhtml\" "
    "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\" xfa:APIVersion=\"Tavrel:1.0\" "
    "xfa:spec=\"2.0.2\"><p><span>";
constexpr char kRichEnd[] = "</span></p>\n</body></contents-richtext>\n";

// Subject, title and contents are unset, so this is the smallest element: no attribute follows the
// colour, and neither rich text nor popup is written.
TEST(XFDFExportTest, PlainElementHasPositionFlagsAndColourOnly) {
  ElementAnnot a;
  int32_t result = 0;
  EXPECT_EQ(Export(a, 0, &result),
            "<text page=\"0\" rect=\"100.0000,200.0000,120.0000,220.0000\" flags=\"print\" "
            "color=\"#0000FF\" >\n</text>\n");
  EXPECT_EQ(result, 1);
}

TEST(XFDFExportTest, BaseAnnotationExportsNothing) {
  CPDFAnnot a(CPDFAnnot::kSquare);
  // With contents set, the empty output comes from the base class's ExportXFDF and not from a lack
  // of anything to write.
  SetBytes(a.contents, "text");
  // Starts at 1 so that the expected 0 must come from the call.
  int32_t result = 1;
  EXPECT_EQ(Export(a, 0, &result), "");
  EXPECT_EQ(result, 0);
}

TEST(XFDFExportTest, AttributesOfTheStartTag) {
  struct Case {
    uint16_t flags;
    uint32_t color;
    int32_t page;
    CKLRect rect;
    const char* expected;  // the start tag after "<text "
  };
  // Flag names follow bit order from bit 0: 0x3C0 sets bits 6 to 9, readonly to lockedcontents.
  // The flags attribute stays, empty, when no bit is set. Opacity is alpha / 255, so 0x80 gives
  // 128 / 255 = 0.501961. It is left out for alpha 0xFF and also for 0xFE, while 0xFD still writes
  // 0.992157; these cases pin that boundary.
  const Case cases[] = {
      {0, 0xFF0000FF, 0, {100 * kOne, 200 * kOne, 120 * kOne, 220 * kOne},
       "page=\"0\" rect=\"100.0000,200.0000,120.0000,220.0000\" flags=\"\" color=\"#0000FF\" >"},
      {0x3C0, 0xFF0000FF, 0, {100 * kOne, 200 * kOne, 120 * kOne, 220 * kOne},
       "page=\"0\" rect=\"100.0000,200.0000,120.0000,220.0000\" "
       "flags=\"readonly,locked,togglenoview,lockedcontents\" color=\"#0000FF\" >"},
      // Bits above lockedcontents are not flags of the element.
      {0xFFFF, 0xFEABCDEF, 3, {100 * kOne, 200 * kOne, 120 * kOne, 220 * kOne},
       "page=\"3\" rect=\"100.0000,200.0000,120.0000,220.0000\" "
       "flags=\"invisible,hidden,print,nozoom,norotate,noview,readonly,locked,togglenoview,lockedcontents\" "
       "color=\"#ABCDEF\" >"},
      {4, 0x80123456, 0, {100 * kOne, 200 * kOne, 120 * kOne, 220 * kOne},
       "page=\"0\" rect=\"100.0000,200.0000,120.0000,220.0000\" flags=\"print\" opacity=\"0.501961\" "
       "color=\"#123456\" >"},
      {4, 0x00000000, 0, {100 * kOne, 200 * kOne, 120 * kOne, 220 * kOne},
       "page=\"0\" rect=\"100.0000,200.0000,120.0000,220.0000\" flags=\"print\" opacity=\"0.000000\" "
       "color=\"#000000\" >"},
      {4, 0xFDFFFFFF, 0, {100 * kOne, 200 * kOne, 120 * kOne, 220 * kOne},
       "page=\"0\" rect=\"100.0000,200.0000,120.0000,220.0000\" flags=\"print\" opacity=\"0.992157\" "
       "color=\"#FFFFFF\" >"},
      // Sides through single precision: 1/3 and a negative side, rounded to four places.
      {4, 0xFF000000, -1, {kOne / 3, -(kOne * 5 / 2), 123456 * kOne + kOne / 8, CKLFixed(1)},
       "page=\"-1\" rect=\"0.3333,-2.5000,123456.1250,0.0000\" flags=\"print\" color=\"#000000\" >"},
  };
  // The whole element is compared, so an attribute that is added, missing or out of order fails
  // the case.
  for (const Case& c : cases) {
    ElementAnnot a;
    a.flags = c.flags;
    a.color = c.color;
    a.rect = c.rect;
    EXPECT_EQ(Export(a, c.page), std::string("<text ") + c.expected + "\n</text>\n") << c.expected;
  }
}

// Both attributes come after the colour, subject first, and an empty one is left out. Line breaks
// are written as character references because an XML parser turns raw ones in an attribute value
// into blanks.
TEST(XFDFExportTest, SubjectAndTitleAreEscapedAndCut) {
  struct Case {
    std::string subject;
    std::string title;
    const char* expected;  // after the colour
  };
  // One byte below the 251 at which the conversion stops, so the next character is the one that
  // crosses the limit.
  const std::string a250(250, 'a');
  const Case cases[] = {
      {"", "a\"b\nc\rd<e>&'", "title=\"a&quot;b&#x000A;c&#x000D;d&lt;e&gt;&amp;&apos;\" "},
      {"Sub", "", "subject=\"Sub\" "},
      {"Sub", "Tit", "subject=\"Sub\" title=\"Tit\" "},
      // All zero bytes write no attribute; other control characters become blanks.
      {std::string(3, '\0'), "x\ty", "title=\"x y\" "},
      // UTF-16BE and UTF-8 text strings become UTF-8; PDFDocEncoding 0xA0 is the euro sign.
      {std::string("\xFE\xFF\x00\xE9\x20\xAC", 6), "\xEF\xBB\xBF\xC3\xA9", "subject=\"\xC3\xA9\xE2\x82\xAC\" title=\"\xC3\xA9\" "},
      {"\xA0", "", "subject=\"\xE2\x82\xAC\" "},
  };
  for (const Case& c : cases) {
    ElementAnnot a;
    SetBytes(a.subject, c.subject);
    SetBytes(a.title, c.title);
    EXPECT_EQ(Export(a), std::string("<text page=\"0\" rect=\"100.0000,200.0000,120.0000,220.0000\" "
                                      "flags=\"print\" color=\"#0000FF\" ") +
                             c.expected + ">\n</text>\n")
        << c.expected;
  }

  // The conversion stops after the character that brings the text to 251 bytes or more, and
  // writes that character whole.
  struct Cut {
    std::string subject;
    std::string kept;
  };
  // The byte order mark marks the string as UTF-16BE. The 250 letters become one byte each in
  // UTF-8 and a euro sign three, so the first euro brings the text to 253 bytes and the second is
  // dropped.
  std::string utf16 = "\xFE\xFF";
  for (int i = 0; i < 250; ++i) utf16 += std::string("\0a", 2);
  utf16 += std::string("\x20\xAC\x20\xAC", 4);
  // In the second case the quote is written whole as the six bytes of &quot;, giving 256 bytes,
  // and the two letters after it are lost.
  const Cut cuts[] = {
      {std::string(300, 'x'), std::string(251, 'x')},
      {a250 + "\"zz", a250 + "&quot;"},
      {utf16, a250 + "\xE2\x82\xAC"},
  };
  for (const Cut& c : cuts) {
    ElementAnnot a;
    SetBytes(a.subject, c.subject);
    const std::string out = Export(a);
    // The closing quote is part of the search, so a value that runs on past the cut does not
    // match.
    EXPECT_NE(out.find("subject=\"" + c.kept + "\" >\n"), std::string::npos) << out;
  }
}

TEST(XFDFExportTest, ContentsAsRichTextAndThePopup) {
  ElementAnnot a;
  SetBytes(a.contents, "Hi <you>\n");
  const std::string head =
      "<text page=\"2\" rect=\"100.0000,200.0000,120.0000,220.0000\" flags=\"print\" color=\"#0000FF\" >\n";
  const std::string rich = std::string(kRichStart) + "Hi &lt;you&gt;&#x000A;" + kRichEnd;
  // Contents without a popup annotation still bring an empty popup element.
  EXPECT_EQ(Export(a, 2), head + rich + "<popup/>\n</text>\n");

  CPDFAnnot popup(CPDFAnnot::kPopup);
  popup.rect = CKLRect{200 * kOne, 300 * kOne, 380 * kOne, 420 * kOne + kOne / 2};
  popup.flags = CPDFAnnot::kPrint | CPDFAnnot::kNoZoom | CPDFAnnot::kNoRotate;
  a.popup = &popup;
  // The popup element repeats the page number given to the export and takes its flags and
  // rectangle from the popup annotation. Only the open attribute differs between the two rounds.
  for (int32_t open : {0, 1}) {
    popup.popupOpen = open;
    EXPECT_EQ(Export(a, 2), head + rich + "<popup flags=\"print,nozoom,norotate\" open=\"" +
                                (open ? "yes" : "no") +
                                "\" page=\"2\" rect=\"200.0000,300.0000,380.0000,420.5000\" />\n</text>\n");
  }

  // Contents of zero bytes only: neither rich text nor popup, though a popup exists.
  SetBytes(a.contents, std::string(2, '\0'));
  // The zero bytes convert to an empty text, which drops the popup element along with the rich
  // text.
  EXPECT_EQ(Export(a, 2), head + "</text>\n");
}

TEST(XFDFExportTest, LongContentsAreCutAtTheRichTextLimit) {
  ElementAnnot a;
  // The letters stop one byte short of the limit of 262139, so the first ampersand is still taken
  // and the other two are not.
  SetBytes(a.contents, std::string(262138, 'a') + "&&&");
  const std::string out = Export(a);
  // 9 is the length of "<p><span>", so start is the first byte of the converted text.
  const size_t start = out.find("<p><span>") + 9;
  const size_t end = out.find("</span>");
  ASSERT_NE(end, std::string::npos);
  // 262138 bytes and the one "&amp;" that crosses 262139.
  EXPECT_EQ(end - start, 262138u + 5u);
  EXPECT_EQ(out.substr(end - 6, 6), "a&amp;");
}

TEST(XFDFExportTest, PopupOpenIsReadFromThePopupDictionary) {
  kltest::MemStore mem;
  mem.Add(1, "<< /Subtype /Popup /Rect [0 0 10 10] /Open true /Parent 2 0 R >>");
  mem.Add(2, "<< /Subtype /Popup /Rect [0 0 10 10] >>");
  mem.Add(3, "<< /Subtype /Text /Rect [0 0 10 10] /Open true >>");
  mem.Open();
  // Indexed by object number minus one. Object 2 has no Open entry and reads as closed.
  int32_t expected[] = {1, 0, 0};  // only a popup's Open is its own
  for (int32_t num = 1; num <= 3; ++num) {
    std::unique_ptr<CPDFAnnot> a = kltest::MakeAnnot(&mem.store, num);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->popupOpen, expected[num - 1]) << num;
  }
}

// A decimal comma would also be mistaken for the separator between the sides in rect:
// 100,5000,200,0000 no longer shows where one number ends.
TEST(XFDFExportTest, NumbersKeepTheirPointInACommaLocale) {
  if (!kltest::UseCommaLocale()) GTEST_SKIP() << "no locale with a decimal comma can be had";
  ElementAnnot a;
  a.rect.x0 = 100 * kOne + kOne / 2;
  // Alpha 0x80 brings in the opacity attribute, the second place where a fraction is printed.
  a.color = 0x80000000;
  const std::string out = Export(a);
  // The locale belongs to the whole process, so it is put back before the checks and before any
  // later test runs.
  kltest::RestoreCLocale();
  EXPECT_NE(out.find("rect=\"100.5000,200.0000,120.0000,220.0000\""), std::string::npos) << out;
  EXPECT_NE(out.find("opacity=\"0.501961\""), std::string::npos) << out;
}

// A stream that stops taking bytes after its block is full: every cut of the element answers
// 0, and the bytes before the cut are those of the whole element.
TEST(XFDFExportTest, AShortWriteAnswersZero) {
  ElementAnnot a;
  SetBytes(a.subject, "Sub");
  SetBytes(a.contents, "Body");
  CPDFAnnot popup(CPDFAnnot::kPopup);
  a.popup = &popup;
  const std::string whole = Export(a);
  std::vector<char> block(whole.size() + 1);
  // The sizes cut the element in different places: before the first byte, in the start tag (1 and
  // 20), in the opening of the rich text (150), inside the popup element (40 bytes short), and
  // just before the final line break.
  for (size_t size : {size_t{0}, size_t{1}, size_t{20}, size_t{150}, whole.size() - 40, whole.size() - 1}) {
    CKLStreamMemFix out(block.data(), static_cast<int32_t>(size));
    EXPECT_EQ(a.ExportXFDF(0, &out), 0) << size;
    // Less than the full size is accepted, since a write that does not fit need not fill the
    // block.
    EXPECT_LE(out.position, static_cast<int32_t>(size));
    EXPECT_EQ(std::string(block.data(), static_cast<size_t>(out.position)), whole.substr(0, static_cast<size_t>(out.position)));
  }
  // A block of exactly the element's size is enough. With the size one byte smaller failing above,
  // this fixes the point at which the result turns to 1.
  CKLStreamMemFix exact(block.data(), static_cast<int32_t>(whole.size()));
  EXPECT_EQ(a.ExportXFDF(0, &exact), 1);
  EXPECT_EQ(std::string(block.data(), whole.size()), whole);
}

}  // namespace
