// Every annotation of the corpus written as an XFDF element (through its own export where its
// subtype has one, else through the shared layout), all of them in one document that xmllint
// must accept as well-formed XML with one element per annotation.
#include <gtest/gtest.h>

#include <string>

#include "annots/annot.h"
#include "core/stream.h"
#include "tests/support/corpus_annots.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

// Reaches the shared element layout of any annotation, as a subtype's own export does.
struct SharedElement : CPDFAnnot {
  static int32_t Write(const CPDFAnnot* a, int32_t page, CKLStream* out) {
    return (a->*(&SharedElement::ExportXFDFElement))("annot", page, out, nullptr);
  }
};

TEST(XFDFExportConformanceTest, CorpusAnnotationsMakeWellFormedXML) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  std::string elements;
  int annots = 0;
  ForEachCorpusAnnot([&](const std::string& path, int32_t page, CPDFAnnot* a) {
    CKLStreamMem out;
    const int32_t written = a->ExportXFDF(page, &out) ? 1 : SharedElement::Write(a, page, &out);
    EXPECT_EQ(written, 1) << path << " page " << page;
    elements.append(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
    ++annots;
  });
  EXPECT_GE(annots, CorpusMinimum(1500));
  if (!HaveTool("xmllint")) GTEST_SKIP() << "xmllint is not installed; " << annots << " annotations exported";

  const std::string file = TempDir() + "/annots.xfdf";
  ASSERT_TRUE(WriteFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<xfdf xml:space=\"preserve\"><annots>\n" +
                                  elements +
                                  "</annots></xfdf>\n"));
  const ToolResult lint = RunTool({"xmllint", "--noout", file});
  EXPECT_EQ(lint.exitCode, 0) << lint.errTail;
  const ToolResult count =
      RunTool({"xmllint", "--xpath", "count(/*[local-name()='xfdf']/*[local-name()='annots']/*)", file});
  std::string counted = count.out;
  while (!counted.empty() && (counted.back() == '\n' || counted.back() == ' ')) counted.pop_back();
  EXPECT_EQ(counted, std::to_string(annots)) << count.errTail;
}

}  // namespace
}  // namespace kltest
