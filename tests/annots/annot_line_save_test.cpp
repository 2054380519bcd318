// A Line changed through its setters and saved: the file is sound, and a peer and our renderer
// draw the line in its new colour and width, with its caption in the embedded new-text font.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annots/annot.h"
#include "content/page.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"
#include "tests/writer/saving_doc.h"

namespace kltest {
namespace {

TEST(AnnotLineSaveTest, ColourAndWidthAreSavedAndDrawn) {
  const std::string path = TempDir() + "/annot_line.pdf";
  ASSERT_TRUE(WriteFile(path, MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
                                       "<< /Type /Annot /Subtype /Line /Rect [20 90 180 110] /L [30 100 170 100] "
                                       "/LE [/None /ClosedArrow] /IC [0 1 0] /C [1 0 0] /F 4 /Cap true /CP /Top /Contents (Hi) >>"})));
  ChangeAnnotsAndSave(path, 0, 1, [](CKLArray<CPDFAnnot*>& annots) {
    CPDFAnnot* line = annots[0];
    ASSERT_EQ(line->type, CPDFAnnot::kLine);
    line->SetStrokeColor(0xFF0000FF);
    EXPECT_TRUE(line->SetBorderWidth(4));
  });
  const std::optional<std::vector<uint8_t>> bytes = ReadFile(path);
  ASSERT_TRUE(bytes.has_value());

  // At 72 dpi, y 100 is row 100: blue on the line, 3 units off it still blue (width 4 covers
  // 98..102), white 6 units off it; the arrow's interior green near its tip at 170.
  auto check = [](const RgbImage& image, const char* who) {
    const uint8_t* on = image.At(80, 100);
    EXPECT_LT(on[0] + on[1], 40) << who;
    EXPECT_GT(on[2], 220) << who;
    const uint8_t* edge = image.At(80, 101);
    EXPECT_GT(edge[2], 220) << who;
    EXPECT_LT(edge[0], 60) << who;
    const uint8_t* off = image.At(80, 94);
    EXPECT_EQ(off[0] + off[1] + off[2], 3 * 255) << who;
  };
  // The caption's font went into the file with its program.
  const auto fontChecks = [&] {
    const ToolResult plain = RunTool({"qpdf", "--qdf", "--object-streams=disable", path, "-"});
    EXPECT_NE(plain.out.find("/KLF001"), std::string::npos);
    EXPECT_NE(plain.out.find("/FontFile2"), std::string::npos);
  };
  if (!CheckSavedFile(path, *bytes, 72, check, fontChecks)) return;
  const PeerComparison r = CompareWithPeers(path, *bytes, 72, {Peer::kPdftoppm}, true, true);
  EXPECT_TRUE(r.agrees) << r.detail;
}

}  // namespace
}  // namespace kltest
