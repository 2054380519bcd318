// Every annotation of the corpus written as an XFDF element (through its own export where its
// subtype has one, else through the shared layout), all of them in one document that xmllint
// must accept as well-formed XML with one element per annotation, a vertices child in each
// polygon and polyline.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "annots/annot.h"
#include "annots/annot_polygon.h"
#include "core/stream.h"
#include "tests/support/corpus_annots.h"
#include "tests/support/opened_doc.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

// Reaches the shared element layout of any annotation, as a subtype's own export does.
struct SharedElement : CPDFAnnot {
  static int32_t Write(const CPDFAnnot* a, int32_t page, CKLStream* out) {
    return (a->*(&SharedElement::ExportXFDFElement))("annot", page, out, nullptr);
  }
};

// What xmllint counts of `path` in the file, as text; the error output when it cannot.
std::string XPathCount(const std::string& file, const std::string& path) {
  const ToolResult count = RunTool({"xmllint", "--xpath", "count(" + path + ")", file});
  std::string counted = count.exitCode == 0 ? count.out : count.errTail;
  while (!counted.empty() && (counted.back() == '\n' || counted.back() == ' ')) counted.pop_back();
  return counted;
}

TEST(XFDFExportConformanceTest, CorpusAnnotationsMakeWellFormedXML) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  std::string elements;
  int annots = 0;
  int outlines = 0;  // Polygon and PolyLine, which write their own element with a vertices child
  ForEachCorpusAnnot([&](const std::string& path, int32_t page, CPDFAnnot* a) {
    CKLStreamMem out;
    const int32_t written = a->ExportXFDF(page, &out) ? 1 : SharedElement::Write(a, page, &out);
    EXPECT_EQ(written, 1) << path << " page " << page;
    elements.append(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
    ++annots;
    if (a->type == CPDFAnnot::kPolygon || a->type == CPDFAnnot::kPolyLine) ++outlines;
  });
  EXPECT_GE(annots, CorpusMinimum(1500));
  EXPECT_GE(outlines, CorpusMinimum(6));
  if (!HaveTool("xmllint")) GTEST_SKIP() << "xmllint is not installed; " << annots << " annotations exported";

  const std::string file = TempDir() + "/annots.xfdf";
  ASSERT_TRUE(WriteFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<xfdf xml:space=\"preserve\"><annots>\n" +
                                  elements +
                                  "</annots></xfdf>\n"));
  const ToolResult lint = RunTool({"xmllint", "--noout", file});
  EXPECT_EQ(lint.exitCode, 0) << lint.errTail;
  EXPECT_EQ(XPathCount(file, "/*[local-name()='xfdf']/*[local-name()='annots']/*"), std::to_string(annots));
  EXPECT_EQ(XPathCount(file, "/*/*/*[local-name()='polygon' or local-name()='polyline']/*[local-name()='vertices']"),
            std::to_string(outlines));
}

// The corpus files whose bytes name Polygon or PolyLine annotations, gone through whole in every
// build, the sanitizer's included: each such annotation redraws its appearance about its outline
// and exports one point per vertex.
TEST(XFDFExportConformanceTest, CorpusOutlinesRedrawAndExportTheirVertices) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  std::vector<std::string> files = CorpusFilesHolding("/Polygon");
  for (const std::string& f : CorpusFilesHolding("/PolyLine")) {
    if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(f);
  }
  int outlines = 0;
  for (const std::string& path : files) {
    OpenedDoc opened(path);
    if (!opened.IsOpen() || opened.doc.LoadCatalog(ProcessResEnv()) != CPDFDoc::KLERR_OK) continue;
    for (int32_t i = 0; i < opened.doc.GetPageCount(); ++i) {
      CPDFPage* page = opened.doc.GetPage(i);
      if (!page) continue;
      int32_t cancel = 0;
      if (page->LockContent(&cancel) == 1) {
        for (CPDFAnnot* a : page->annots) {
          CPDFAnnotPolygon* outline = dynamic_cast<CPDFAnnotPolygon*>(a);
          if (!outline) continue;
          ++outlines;
          outline->SetColor(outline->color);
          const CKLPath& g = outline->geometry;
          const CKLFixed slack = KLSatAdd(outline->border.width, CKLFixed::kOne);
          // A locked annotation keeps its rectangle whatever it draws.
          if (g.count > 0 && !(a->flags & CPDFAnnot::kLocked)) {
            EXPECT_TRUE(outline->rect.ContainsRect(g.box, slack)) << path;
          }
          CKLStreamMem out;
          EXPECT_EQ(outline->ExportXFDF(i, &out), 1) << path;
          const std::string element(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
          const size_t from = element.find("<vertices>"), to = element.find("</vertices>");
          if (from == std::string::npos || to == std::string::npos) {
            ADD_FAILURE() << element;
            continue;
          }
          const bool closed = g.count > 0 && g.elements[g.count - 1].op == CKLPath::kClose && a->type == CPDFAnnot::kPolygon;
          const auto points = std::count(element.begin() + from, element.begin() + to, ';') + (g.count > 0 ? 1 : 0);
          EXPECT_EQ(points, g.count - (closed ? 1 : 0)) << path;
        }
        page->UnlockContent();
      }
      opened.doc.ReleasePage(page);
    }
  }
  // Each of those files holds at least one.
  EXPECT_GE(outlines, static_cast<int>(files.size()));
}

}  // namespace
}  // namespace kltest
