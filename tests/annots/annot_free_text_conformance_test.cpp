// A FreeText built by the engine and saved, judged by peer tools.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "annots/annot_free_text.h"
#include "content/page.h"
#include "tests/support/engine_render.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"
#include "tests/writer/saving_doc.h"

namespace {

// Saved with the default new-text font: a peer finds the file sound, extracts the text, and draws
// the page as we do, the thick border whole on every side. The style names the font's family, and
// the font DA names is in the AcroForm's DR.
TEST(AnnotFreeTextSaveTest, SavedFreeTextIsSoundReadableAndDrawnAlike) {
  const std::string path = kltest::TempDir() + "/free_text_saved.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, kltest::MakePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Annots [4 0 R] >>",
                                                       "<< /Type /Annot /Subtype /FreeText /Rect [40 60 260 140] /F 4 "
                                                       "/DA (/Helv 14 Tf 0 0 1 rg) /C [1 1 0.6] /CL [20 20 60 40 40 60] /BS << /W 4 >> "
                                                       "/LE /OpenArrow /Contents (Kelvo free text) >>"})));
  kltest::ChangeAnnotsAndSave(path, 0, 1, [](CKLArray<CPDFAnnot*>& annots) {
    auto* ft = dynamic_cast<CPDFAnnotFreeText*>(annots[0]);
    ASSERT_NE(ft, nullptr);
    ASSERT_NE(ft->appearance, nullptr);
    ft->SetTextColor(0xFF800000);
  });
  const std::optional<std::vector<uint8_t>> bytes = kltest::ReadFile(path);
  ASSERT_TRUE(bytes.has_value());
  if (!kltest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const kltest::ToolResult checked = kltest::RunTool({"qpdf", "--check", path});
  EXPECT_EQ(checked.exitCode, 0) << checked.out;
  if (!kltest::HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  const kltest::ToolResult text = kltest::RunTool({"pdftotext", path, "-"});
  EXPECT_NE(text.out.find("Kelvo free text"), std::string::npos) << text.out;
  const kltest::ToolResult plain = kltest::RunTool({"qpdf", "--qdf", "--object-streams=disable", path, "-"});
  EXPECT_NE(plain.out.find("/DS (font: 400 'DejaVu Sans',serif"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("/usr/"), std::string::npos);
  const size_t dr = plain.out.find("/DR ");
  EXPECT_NE(dr, std::string::npos);
  if (dr != std::string::npos) {
    EXPECT_NE(plain.out.find("/KLF001", dr), std::string::npos);
  }
  if (kltest::HaveTool("pdffonts")) {
    const kltest::ToolResult fonts = kltest::RunTool({"pdffonts", path});
    EXPECT_NE(fonts.out.find("KLFONT+DejaVuSans"), std::string::npos) << fonts.out;
  }
  // At 72 dpi row = 200 - y: the border's inner pixels on the right (x 256, 257) and at the
  // bottom (rows 136, 137), in the text colour.
  auto border = [](const kltest::RgbImage& image, const char* who) {
    for (const auto& [x, y] : {std::pair{256, 100}, std::pair{257, 100}, std::pair{150, 136}, std::pair{150, 137}}) {
      const uint8_t* p = image.At(x, y);
      EXPECT_TRUE(p[0] > 90 && p[0] < 170 && p[1] < 50 && p[2] < 50) << who << " at " << x << "," << y;
    }
  };
  const std::optional<kltest::RgbImage> ours = kltest::RenderWithKelvo(*bytes, 0, 72, nullptr, true);
  ASSERT_TRUE(ours.has_value());
  border(*ours, "ours");
  if (kltest::HaveTool("pdftoppm")) {
    const std::optional<kltest::RgbImage> theirs = kltest::RenderWithPeer(kltest::Peer::kPdftoppm, path, 1, 72);
    ASSERT_TRUE(theirs.has_value());
    border(*theirs, "pdftoppm");
  }
  for (int dpi : {72, 144}) {
    const kltest::PeerComparison r = kltest::CompareWithPeers(path, *bytes, dpi, {kltest::Peer::kPdftoppm}, true, true);
    EXPECT_TRUE(r.agrees) << "at " << dpi << " dpi: " << r.detail;
  }
}

}  // namespace
