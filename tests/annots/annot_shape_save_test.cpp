// A Square changed through the host setters and saved: the file is sound, and a peer and our
// renderer draw the new border and interior where the grown rectangle puts them.
#include <gtest/gtest.h>

#include <optional>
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

TEST(AnnotShapeSaveTest, SquareChangedThroughTheSettersIsSavedAndDrawn) {
  const std::string path = TempDir() + "/annot_shape_setters.pdf";
  ASSERT_TRUE(WriteFile(path, MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
                                       "<< /Type /Annot /Subtype /Square /Rect [50 50 150 150] /C [1 0 0] /F 4 "
                                       "/BS << /W 2 >> >>"})));
  ChangeAnnotsAndSave(path, 0, 1, [](CKLArray<CPDFAnnot*>& annots) {
    CPDFAnnot* square = annots[0];
    square->SetColor(0xFF0000FF);
    EXPECT_TRUE(square->SetBorderWidth(6));
    EXPECT_TRUE(square->SetInteriorColor(0xFF00FF00));
  });
  const std::optional<std::vector<uint8_t>> bytes = ReadFile(path);
  ASSERT_TRUE(bytes.has_value());

  // Rect grew to [48 48 152 152]: a blue border from 48 to 54 on every side, green inside it.
  struct Probe {
    int x, y;  // pixels at 72 dpi from the top left of the page
    uint8_t rgb[3];
  };
  const Probe probes[] = {{51, 100, {0, 0, 255}},   {149, 100, {0, 0, 255}}, {100, 51, {0, 0, 255}},
                          {100, 100, {0, 255, 0}},  {60, 140, {0, 255, 0}},  {44, 100, {255, 255, 255}},
                          {100, 156, {255, 255, 255}}};
  auto check = [&](const RgbImage& image, const char* who) {
    for (const Probe& p : probes) {
      const uint8_t* px = image.At(p.x, p.y);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(px[i], p.rgb[i], 2) << who << " at " << p.x << "," << p.y;
    }
  };
  if (!CheckSavedFile(path, *bytes, 72, check)) return;
  const PeerComparison compared = CompareWithPeers(path, *bytes, 72, {Peer::kPdftoppm}, true, true);
  EXPECT_TRUE(compared.agrees) << compared.detail;
}

}  // namespace
}  // namespace kltest
