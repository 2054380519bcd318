// Annotations drawn from their appearances, against pdftoppm's rendering of the same page: a
// plain appearance stream, a state chosen by AS from an N dictionary, a hidden annotation and an
// appearance turned by its Matrix. The defaults of the interactive form (DR), which the peers do
// not use for appearances, are checked on our own rendering.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Peer;
using kltest::StreamObject;

std::string Form(const std::string& entries, const std::string& content) {
  return StreamObject("/Type /XObject /Subtype /Form " + entries, content);
}

std::string AnnotPage(const std::string& annots, const std::vector<std::string>& more,
                      const std::string& acroForm = "") {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R" + acroForm + " >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 500] /Annots [" + annots + "] >>"};
  objects.insert(objects.end(), more.begin(), more.end());
  return kltest::MakePdf(objects);
}

std::vector<uint8_t> PdfBytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(AnnotRenderConformance, AppearancesDrawAsPdftoppmDrawsThem) {
  if (!kltest::HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm missing";
  const std::string pdf = AnnotPage(
      "4 0 R 5 0 R 6 0 R 7 0 R",
      {"<< /Type /Annot /Subtype /Square /Rect [40 400 100 440] /F 4 /AP << /N 8 0 R >> >>",
       "<< /Type /Annot /Subtype /Text /Rect [140 400 160 420] /AS /On /AP << /N << /On 9 0 R /Off 10 0 R >> >> >>",
       "<< /Type /Annot /Subtype /Square /Rect [200 400 260 440] /F 2 /AP << /N 11 0 R >> >>",
       "<< /Type /Annot /Subtype /Square /Rect [300 380 330 440] /AP << /N 12 0 R >> >>",
       Form("/BBox [0 0 60 40]", "0 0 1 RG 4 w 2 2 56 36 re S"),
       Form("/BBox [0 0 20 20]", "1 0 0 rg 0 0 20 20 re f"),
       Form("/BBox [0 0 20 20]", "0 1 0 rg 0 0 20 20 re f"),
       Form("/BBox [0 0 60 40]", "0 g 0 0 60 40 re f"),
       // Turned a quarter: the box becomes 30 wide and 60 high, and fills the rectangle.
       Form("/BBox [0 0 60 30] /Matrix [0 1 -1 0 0 0]", "1 0 0 rg 0 0 30 30 re f 0 1 0 rg 30 0 30 30 re f")});
  const std::string path = kltest::TempDir() + "/annot-appearances.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, pdf));
  for (int dpi : {72, 144}) {
    const kltest::PeerComparison r =
        kltest::CompareWithPeers(path, PdfBytes(pdf), dpi, {Peer::kPdftoppm}, true, true);
    EXPECT_TRUE(r.agrees) << "at " << dpi << " dpi: " << r.detail;
  }
  // Not only agreement somewhere: the state On is red, the hidden one is not drawn.
  const std::optional<kltest::RgbImage> ours = kltest::RenderWithKelvo(PdfBytes(pdf), 0, 72, nullptr, true);
  ASSERT_TRUE(ours);
  const uint8_t* on = ours->At(150, 500 - 410);
  EXPECT_EQ(on[0], 255);
  EXPECT_EQ(on[1], 0);
  const uint8_t* hidden = ours->At(230, 500 - 420);
  EXPECT_EQ(hidden[0], 255) << "the hidden annotation is drawn";
}

TEST(AnnotRenderConformance, AppearanceWithoutResourcesUsesTheFormDefaults) {
  const std::string pdf = AnnotPage(
      "4 0 R", {"<< /Type /Annot /Subtype /Square /Rect [40 300 80 340] /AP << /N 5 0 R >> >>",
                Form("/BBox [0 0 40 40]", "/GS1 gs 0 0 1 rg 0 0 40 40 re f")},
      " /AcroForm << /Fields [] /DR << /ExtGState << /GS1 << /Type /ExtGState /ca 0.5 >> >> >> >>");
  const std::optional<kltest::RgbImage> ours = kltest::RenderWithKelvo(PdfBytes(pdf), 0, 72, nullptr, true);
  ASSERT_TRUE(ours);
  const uint8_t* p = ours->At(60, 500 - 320);
  EXPECT_NEAR(p[0], 128, 2) << "half-transparent blue over white";
  EXPECT_NEAR(p[1], 128, 2);
  EXPECT_EQ(p[2], 255);
}

}  // namespace
