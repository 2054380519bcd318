// What the viewer control shows of a real first page, read from its window in a headless
// container at 96 dpi once every tile is on screen, agrees with pdftoppm -r 96 by the rule of the
// page renderings (at most 2 % of the pixels far off).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "com/viewer_callback.h"
#include "platform/ax_host.h"
#include "platform/gdi.h"
#include "platform/user.h"
#include "tests/com/doc_test_support.h"
#include "tests/support/pixel_compare.h"

namespace kltest {
namespace {

// First pages of varied content: typeset text with annotations, transparency, shadings, shading
// patterns behind text, a stamp, a form field, fonts without their tables.
const char* const kFiles[] = {
    "pdfjs/tracemonkey_with_annotations.pdf",
    "pdfjs/alphatrans.pdf",
    "pdfjs/issue19848.pdf",
    "pdfjs/function_based_shading.pdf",
    "pdfjs/ShowText-ShadingPattern.pdf",
    "pdfjs/issue8187.pdf",
    "pdfjs/TrueType_without_cmap.pdf",
    "pdfjs/labelled_pages.pdf",
    "pdfjs/red_stamp.pdf",
    "pdfjs/text_field_own_canvas_calc.pdf",
};

constexpr int kGap = 4;
constexpr int kLargestSide = 1600;

class ViewerSurfaceConformance : public DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    if (HasFatalFailure()) return;
    if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
    if (!HaveTool("pdftoppm")) GTEST_SKIP() << "no pdftoppm";
    KLSetScreenDpi(96);
  }

  // Page 1 as the control shows it with its top-left corner at (gap/2, gap/2); nullopt when the
  // tiles never all arrived.
  std::optional<RgbImage> Shown(int width, int height, float pageHeight) {
    CKLAxHost host;
    const int viewWidth = width + kGap, viewHeight = height + kGap;
    EXPECT_EQ(host.Create(CLSID_KelvoViewer, viewWidth, viewHeight), S_OK);
    IKelvoViewer* viewer = nullptr;
    EXPECT_EQ(host.Control()->QueryInterface(IID_IKelvoViewer, reinterpret_cast<void**>(&viewer)), S_OK);
    if (!viewer) return std::nullopt;
    VARIANT_BOOL ret = 0;
    viewer->PDFOpen(doc_, KLVM_CONTINOUS, kGap, &ret);
    viewer->PDFJump(0, pageHeight, &ret);
    std::optional<RgbImage> image;
    for (int i = 0; i < 6000; ++i) {
      host.PumpMessages();
      if (SendMessageW(host.ControlWindow(), WM_KLV_PENDING, 0, 0) == 0) {
        int w = 0, h = 0;
        const BYTE* pixels = KLWindowPixels(host.ControlWindow(), &w, &h);
        if (pixels && w == viewWidth && h == viewHeight) {
          const int x = kGap / 2, y = kGap / 2;
          image = RgbFromBgra(pixels + (static_cast<size_t>(y) * w + x) * 4, width, height, w * 4);
        }
        break;
      }
      KLWaitForMessage(10);
    }
    viewer->Release();
    host.TearDown();
    KLPumpMessages();
    return image;
  }
};

TEST_F(ViewerSurfaceConformance, FirstPagesAgreeWithPdftoppm) {
  int compared = 0;
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const std::string path = CorpusDir() + "/" + name;
    if (!std::filesystem::exists(path)) continue;
    ASSERT_EQ(OpenPath(path), KLERR_OK);
    FLOAT widthPoints = 0, heightPoints = 0;
    doc_->GetPageWidth(0, &widthPoints);
    doc_->GetPageHeight(0, &heightPoints);
    const int width = static_cast<int>(std::lround(widthPoints * 96 / 72));
    const int height = static_cast<int>(std::lround(heightPoints * 96 / 72));
    ASSERT_TRUE(width > 0 && height > 0 && width <= kLargestSide && height <= kLargestSide);
    const std::optional<RgbImage> shown = Shown(width, height, heightPoints);
    ASSERT_TRUE(shown) << "the tiles never all arrived";
    const std::optional<RgbImage> peer = RenderWithPeer(Peer::kPdftoppm, path, 1, 96);
    ASSERT_TRUE(peer);
    const PixelAgreement agreement = ComparePixels(*shown, *peer);
    EXPECT_TRUE(agreement.Agrees()) << agreement.Describe();
    if (!agreement.Agrees() && std::getenv("KELVO_RENDER_DUMP")) {
      const std::string tag = std::string(std::getenv("KELVO_RENDER_DUMP")) + "/viewer-" +
                              std::filesystem::path(name).stem().string();
      WritePpm(tag + "-ours.ppm", *shown);
      WritePpm(tag + "-pdftoppm.ppm", *peer);
    }
    doc_->Close();
    ++compared;
  }
  EXPECT_GE(compared, 8);
}

}  // namespace
}  // namespace kltest
