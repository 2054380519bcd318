// Small pages of annotations the engine draws itself, or leaves off the screen, against the
// peers: shapes without an appearance in the width of the older Border array, an inverted Rect,
// CA 0, Hidden and NoView fields, and round-capped segments of no length beside lone moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Peer;

// Builds one-page PDFs in memory and compares the engine's rendering of them with pdftoppm and
// mutool. Page puts a case's annotations, extra objects, catalog entries and page content into a
// fixed skeleton. The test writes each result to a temporary file and hands the comparison both
// that path and the same bytes.
std::string Page(const std::string& annots, const std::vector<std::string>& more = {}, const std::string& catalog = "",
                 const std::string& content = "") {
  // References go by position: these four are objects 1 to 4, so the first of the extra objects is
  // 5 and the second 6.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [" + annots + "] /Contents 4 0 R >>",
      kltest::StreamObject("", content)};
  objects.insert(objects.end(), more.begin(), more.end());
  return kltest::MakePdf(objects);
}

TEST(AnnotPageDrawConformance, PagesAgreeWithThePeers) {
  if (!kltest::HaveTool("pdftoppm") || !kltest::HaveTool("mutool")) GTEST_SKIP() << "peers missing";
  const std::string square = "/Type /Annot /Subtype /Square /F 4 /Rect [40 40 160 160] /C [1 0 0] ";
  // Length 30 counts the five padding spaces after the fill operator, so a change to the drawing
  // has to keep the count.
  const std::string form = "<< /Type /XObject /Subtype /Form /BBox [0 0 100 40] /Length 30 >>\nstream\n"
                           "0 0 1 rg 10 10 80 20 re f     \nendstream";
  // Needs the form as the second extra object, since N names 6. Rect and BBox are both 100 by 40,
  // so the form is drawn at scale 1, its blue bar from 60,90 to 140,110.
  const std::string field = "/Type /Annot /Subtype /Widget /FT /Tx /T (f) /Rect [50 80 150 120] /AP << /N 6 0 R >> ";
  struct Case {
    const char* name;
    std::string pdf;
  };
  // F 6 is Hidden plus Print and F 36 is NoView plus Print. In the last case a round cap turns a
  // segment of no length into a dot 20 wide, while the move at 170 50 has no segment to stroke;
  // the move to 160 160 replaces the one before it, so that line runs from there to 150 150.
  const Case cases[] = {
      {"square, default border", Page("5 0 R", {"<< " + square + " >>"})},
      {"square, Border 6", Page("5 0 R", {"<< " + square + "/Border [0 0 6] >>"})},
      {"square, Border 0 and an interior", Page("5 0 R", {"<< " + square + "/Border [0 0 0] /IC [0 1 0] >>"})},
      {"circle, Border 4", Page("5 0 R", {"<< /Type /Annot /Subtype /Circle /F 4 /Rect [40 40 160 160] /C [0 0 1] "
                                          "/Border [0 0 4] >>"})},
      {"square, inverted Rect", Page("5 0 R", {"<< /Type /Annot /Subtype /Square /F 4 /Rect [160 160 40 40] "
                                               "/C [1 0 0] /IC [0 1 0] /BS << /W 4 >> >>"})},
      {"square, CA 0", Page("5 0 R", {"<< " + square + "/CA 0 >>"})},
      {"hidden field", Page("5 0 R", {"<< " + field + "/F 6 >>", form}, "/AcroForm << /Fields [5 0 R] >>")},
      {"field not viewed", Page("5 0 R", {"<< " + field + "/F 36 >>", form}, "/AcroForm << /Fields [5 0 R] >>")},
      {"segments of no length", Page("", {}, "",
                                     "20 w 0 J 30 50 m 30 50 l S 1 J 80 50 m 80 50 l S 2 J 130 50 m 130 50 l S "
                                     "1 J 170 50 m S 150 150 m 160 160 m 150 150 l 100 150 m 100 150 l S")},
  };
  const std::string path = kltest::TempDir() + "/annot_page_draw.pdf";
  for (const Case& c : cases) {
    ASSERT_TRUE(kltest::WriteFile(path, c.pdf));
    const std::vector<uint8_t> bytes(c.pdf.begin(), c.pdf.end());
    const kltest::PeerComparison r = kltest::CompareWithPeers(path, bytes, 72, {Peer::kPdftoppm, Peer::kMutool},
                                                              true, true);
    // A disagreement is recorded and the remaining cases still run, unlike a failed write, which
    // ends the test.
    EXPECT_TRUE(r.agrees) << c.name << ": " << r.detail;
  }
}

}  // namespace
