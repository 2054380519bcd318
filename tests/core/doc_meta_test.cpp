// Document information answers: Info entries by exact key, and the PDF/A identification from the
// store's flags word.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/pdf_doc.h"
#include "core/text_convert.h"

namespace {

std::optional<std::u16string> Meta(CPDFDoc& doc, const char* key) {
  CPDFStrUTF16 out;
  out.SetAnsi("untouched");
  doc.GetMeta(key, &out);
  if (!out.text) return std::nullopt;
  return std::u16string(out.text);
}

TEST(DocMetaTest, PdfAPartAndConformance) {
  struct Case {
    int32_t part, conformance;
    const char16_t* text;
  } cases[] = {
      {2, 2, u"2B"}, {1, 1, u"1A"}, {3, 3, u"3U"}, {1, 5, u"1A"},  // any other level reads as A
      {2, 0, u""},   {0, 2, u""},   {0, 0, u""},
  };
  for (const Case& c : cases) {
    CPDFDoc doc;
    doc.store.flags = (c.part << 8) | (c.conformance << 12) | 0x1;
    EXPECT_EQ(Meta(doc, "pdf/a"), c.text) << c.part << " " << c.conformance;
    // Only the exact lower-case tag asks for it.
    EXPECT_EQ(Meta(doc, "PDF/A"), u"untouched");
  }
}

TEST(DocMetaTest, InfoEntries) {
  CPDFDoc doc;
  EXPECT_EQ(Meta(doc, "Title"), u"untouched");  // no Info: the text is left alone
  CPDFDict info;
  info.SetString("Title", "T\xE9", 2);
  info.SetInt("Pages", 3);
  doc.store.info.SetDict(&info);
  EXPECT_EQ(Meta(doc, "Title"), u"T\u00E9");
  EXPECT_EQ(Meta(doc, "title"), std::nullopt);  // a missing entry gives no text
  EXPECT_EQ(Meta(doc, "Pages"), std::nullopt);  // not a string
  EXPECT_EQ(Meta(doc, ""), u"untouched");
  EXPECT_EQ(Meta(doc, nullptr), u"untouched");
}

}  // namespace
