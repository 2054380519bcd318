// Tiles of a real page rendered by the viewer's render thread and put together by the layout's
// painting equal one render of the whole page through the same engine calls, pixel for pixel:
// a tile's matrix is the page's moved by whole pixels, so nothing may differ anywhere, seams
// included, annotations that a tile edge cuts included.
#include "content/page.h"
#include "raster/bitmap.h"
#include "render/page_device.h"
#include "render/rgba_target.h"
#include "tests/com/viewer_test_support.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

using kltest::kOne;

// The page at zoom z in one bitmap of its pixel size, over white, with its annotations.
CKLBmp32 RenderWhole(CPDFDoc* doc, int index, CKLFixed z, int width, int height) {
  CKLBmp32 out(width, height);
  for (int y = 0; y < height; ++y) std::fill_n(reinterpret_cast<uint32_t*>(out.Row(y)), width, 0xFFFFFFFFu);
  CPDFPageDevice device(&out, 0xFFFFFFFFu);
  CPDFGRenderRGBA target;
  target.SetDevice(&device.device);
  CPDFPage* page = doc->GetPage(index);
  int32_t cancel = 0;
  if (page && doc->LoadPageContent(page, &cancel)) {
    const CKLMatrix matrix{z, 0, 0, KLWrapNeg(z), 0, int64_t{height} << 26};
    doc->RenderPage(page, &target, matrix, 1, &cancel);
    doc->UnloadPageContent(page);
  }
  doc->ReleasePage(page);
  return out;
}

TEST(ViewerTilesConformance, TilesPutTogetherEqualOneRenderOfThePage) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  const auto bytes = ReadFile(CorpusDir() + "/pdfjs/tracemonkey_with_annotations.pdf");
  ASSERT_TRUE(bytes);
  for (const int64_t zoom : {kOne, 5 * kOne / 2}) {
    SCOPED_TRACE(static_cast<double>(zoom) / kOne);
    LoadedDoc doc(*bytes);
    ASSERT_TRUE(doc.IsReady());
    TestViewer viewer;
    CKLVLayoutContinous layout(doc.Doc(), 4, &viewer);
    ASSERT_TRUE(layout.MakeSlots());
    ASSERT_TRUE(layout.StartRenderThread());
    g_tileSize = 512;
    const int width = KLVPagePixels(doc.Doc()->GetPageWidth(0), zoom);
    const int height = KLVPagePixels(doc.Doc()->GetPageHeight(0), zoom);
    // A view a little larger than the first page, which is then drawn whole.
    TestCanvas canvas(width + 40, height + 40);
    ASSERT_TRUE(canvas.IsReady());
    layout.Resize(canvas.Width(), canvas.Height());
    const CKLFixed z = zoom;
    layout.SetZoom(&z);
    ASSERT_TRUE(PaintUntilRendered(layout, viewer, canvas.context));
    const CKLVPageSlot& slot = layout.slots[0];
    ASSERT_EQ(slot.pixelWidth, width);
    // At 1: 612 x 792 pixels, under two tiles both ways, one job; at 2.5: 3 x 4 tiles.
    ASSERT_EQ(slot.jobs.Count(), zoom == kOne ? 1 : 12);
    const int left = slot.left - layout.ClampX(layout.scrollX), top = slot.top - layout.ClampY(layout.scrollY);

    const CKLBmp32 whole = RenderWhole(doc.Doc(), 0, zoom, width, height);
    ASSERT_TRUE(whole.IsUsable());
    int differing = 0;
    std::string first;
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(whole.Row(y));
      for (int x = 0; x < width; ++x) {
        if ((row[x] & 0xFFFFFF) == canvas.At(left + x, top + y)) continue;
        if (differing++ < 12) first += " " + std::to_string(x) + "," + std::to_string(y);
      }
    }
    EXPECT_EQ(differing, 0) << "first at" << first;
  }
}

}  // namespace
}  // namespace kltest
