#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "annots/line_ending.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Peer;

using kltest::kOne;

std::string Take(char* text) {
  std::string s = text ? text : "";
  std::free(text);
  return s;
}

// One sloped line per style, that style at both ends, its interior filled light and its outline
// stroked dark, the way a Line annotation's appearance draws it.
std::string EndingsContent() {
  const uint8_t interior[3] = {0x40, 0xC0, 0xF0};  // B, G, R
  const uint8_t outline[3] = {0x80, 0x20, 0x10};
  const CKLFixed width = 3 * kOne / 2;
  std::string content;
  for (int32_t code = 1; code < kLineEndingCount; ++code) {
    const int64_t y = 300 - 30 * code;
    // Odd lines run right and up, even lines left and down.
    CKLPoint start = {(code % 2 ? 40 : 200) * kOne, y * kOne};
    CKLPoint finish = {(code % 2 ? 200 : 40) * kOne, (y + (code % 2 ? 14 : -14)) * kOne};
    const CKLPoint next = finish;
    const CKLPoint previous = start;
    CKLPath stroke, fill;
    BuildLineEnding(&stroke, &fill, &start, &next, code, &width);
    BuildLineEnding(&stroke, &fill, &finish, &previous, code, &width);
    stroke.MoveTo(start.x, start.y);
    stroke.LineTo(finish.x, finish.y);
    content += Take(fill.ToFillContent(interior, nullptr));
    content += Take(stroke.ToStrokeContent(width, outline, nullptr, 0, 0));
  }
  return content;
}

TEST(LineEndingConformance, EveryStyleRendersAsThePeerDoes) {
  if (!kltest::HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm missing";
  const std::string pdf = kltest::ContentPagePdf(240, 300, EndingsContent());
  const std::string path = kltest::TempDir() + "/line-endings.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, pdf));
  const std::vector<uint8_t> bytes(pdf.begin(), pdf.end());
  for (int dpi : {72, 150}) {
    const kltest::PeerComparison r = kltest::CompareWithPeers(path, bytes, dpi, {Peer::kPdftoppm}, true);
    EXPECT_TRUE(r.agrees) << "at " << dpi << " dpi: " << r.detail;
  }
}

}  // namespace
