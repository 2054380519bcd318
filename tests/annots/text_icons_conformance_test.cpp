// The sixteen note icons drawn side by side, each in its own fill colour, as a Text annotation's
// appearance draws them, against the peer's rendering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annots/text_icons.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Peer;

// Four rows of four icons, 50 units apart, at twice their size so that thin parts show.
std::string IconsContent() {
  const char* const fills[4] = {"1 1 0 rg", "0.6 0.8 1 rg", "1 0.5 0.5 rg", "0.5 0.9 0.5 rg"};
  std::string content;
  for (int32_t i = 0; i < kKLTextIconCount; ++i) {
    const int x = 10 + (i % 4) * 50;
    const int y = 160 - (i / 4) * 50;
    content += std::string("q ") + fills[i % 4] + " 2 0 0 2 " + std::to_string(x) + " " + std::to_string(y) + " cm " +
               KLTextIconDrawing(i) + " Q\n";
  }
  return content;
}

TEST(TextIconsConformance, EveryIconRendersAsThePeerDoes) {
  if (!kltest::HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm missing";
  const std::string pdf = kltest::ContentPagePdf(210, 210, IconsContent());
  const std::string path = kltest::TempDir() + "/text-icons.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, pdf));
  const std::vector<uint8_t> bytes(pdf.begin(), pdf.end());
  for (int dpi : {72, 144}) {
    const kltest::PeerComparison r = kltest::CompareWithPeers(path, bytes, dpi, {Peer::kPdftoppm}, true);
    EXPECT_TRUE(r.agrees) << "at " << dpi << " dpi: " << r.detail;
  }
}

}  // namespace
