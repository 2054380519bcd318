// A page rendered in parts, each through the whole render's matrix moved by whole pixels into a
// bitmap of its own size, equals the whole render pixel for pixel: what the parts draw may not
// depend on where the bitmap's edges cut the page, annotations included (a Multiply highlight
// filling its BBox and strokes reaching past theirs).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "content/page.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "raster/bitmap.h"
#include "render/page_device.h"
#include "render/rgba_target.h"
#include "tests/support/pdf_builder.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;
// 100 x 40 points at 2.5 pixels a point: annotation edges fall inside pixels.
constexpr int kWidth = 250, kHeight = 100;

std::string AnnotatedPage() {
  const std::string highlight = "1 1 0.6 rg /M gs 10.3 10.1 m 10.3 30.9 l 70.7 30.9 l 70.7 10.1 l h f";
  const std::string ink = "1 w 0 0 1 RG 30.6 20 m 50 40 70 0 90.2 20 c S 31 6 m 89 34 l S";
  return kltest::MakePdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 40] /Contents 4 0 R /Annots [5 0 R 7 0 R] >>",
       kltest::StreamObject("", "0.2 0.6 0.3 rg 0 18 100 4.3 re f"),
       "<< /Type /Annot /Subtype /Highlight /Rect [10.3 10.1 70.7 30.9] /AP << /N 6 0 R >> >>",
       kltest::StreamObject("/Type /XObject /Subtype /Form /BBox [10.3 10.1 70.7 30.9] "
                            "/Resources << /ExtGState << /M << /BM /Multiply >> >> >>",
                            highlight),
       "<< /Type /Annot /Subtype /Ink /Rect [30.6 6 90.2 34] /AP << /N 8 0 R >> >>",
       kltest::StreamObject("/Type /XObject /Subtype /Form /BBox [30.6 6 90.2 34]", ink)});
}

struct Doc {
  Doc() : bytes(AnnotatedPage()), stream(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size())) {
    ok = doc.Open(&stream, nullptr, 0) == CPDFDoc::KLERR_OK && doc.LoadCatalog(nullptr) == CPDFDoc::KLERR_OK;
  }
  std::string bytes;
  CKLStreamMemFix stream;
  CPDFDoc doc;
  bool ok = false;
};

// The part of the page from pixel (x, y), width x height pixels, over white.
CKLBmp32 RenderPart(CPDFDoc& doc, int x, int y, int width, int height) {
  CKLBmp32 out(width, height);
  for (int row = 0; row < height; ++row) std::fill_n(reinterpret_cast<uint32_t*>(out.Row(row)), width, 0xFFFFFFFFu);
  CPDFPageDevice device(&out, 0xFFFFFFFFu);
  CPDFGRenderRGBA target;
  target.SetDevice(&device.device);
  CPDFPage* page = doc.GetPage(0);
  int32_t cancel = 0;
  if (page && doc.LoadPageContent(page, &cancel)) {
    const CKLMatrix m{5 * kOne / 2, 0, 0, -5 * kOne / 2, -int64_t{x} * kOne, int64_t{kHeight - y} * kOne};
    doc.RenderPage(page, &target, m, 1, &cancel);
    doc.UnloadPageContent(page);
  }
  doc.ReleasePage(page);
  return out;
}

uint32_t At(const CKLBmp32& b, int x, int y) { return reinterpret_cast<const uint32_t*>(b.Row(y))[x]; }

TEST(SplitRender, PartsEqualTheWholeRender) {
  Doc d;
  ASSERT_TRUE(d.ok);
  const CKLBmp32 whole = RenderPart(d.doc, 0, 0, kWidth, kHeight);
  ASSERT_TRUE(whole.IsUsable());
  // The highlight is blue-free yellow multiplied over white, the stripe green: both show.
  EXPECT_EQ(At(whole, 60, 35), 0xFFFFFF99u);
  // Part sizes: cut across the highlight and the curves, down the stripe, and both at once.
  struct Split {
    int w, h;
  };
  for (const Split split : {Split{128, kHeight}, Split{kWidth, 48}, Split{64, 32}, Split{77, 51}}) {
    SCOPED_TRACE(std::to_string(split.w) + " x " + std::to_string(split.h));
    int differing = 0;
    std::string first;
    for (int y0 = 0; y0 < kHeight; y0 += split.h) {
      for (int x0 = 0; x0 < kWidth; x0 += split.w) {
        const int w = std::min(split.w, kWidth - x0), h = std::min(split.h, kHeight - y0);
        const CKLBmp32 part = RenderPart(d.doc, x0, y0, w, h);
        ASSERT_TRUE(part.IsUsable());
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            if (At(part, x, y) != At(whole, x0 + x, y0 + y) && differing++ == 0)
              first = std::to_string(x0 + x) + "," + std::to_string(y0 + y);
      }
    }
    EXPECT_EQ(differing, 0) << "first at " << first;
  }
}

}  // namespace
