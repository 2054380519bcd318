// The viewer's render thread on a typeset paper (pdfjs/tracemonkey_with_annotations.pdf, 14
// pages): a screenful view of 1280 x 1024 pixels with tiles of 512 is scrolled to the top of each
// page in turn, and every step is timed from the paint that queues the tiles until a paint finds
// every near tile rendered (the window thread pumping WM_KLV_NOTIFY between paints). Beside it,
// the same pages rendered whole, one CPDFDoc::RenderPage each into one bitmap, at the same zoom.
// Needs the corpus.
//
// Argument: zoom in pixels per point (1 or 2). Counters: tiles rendered, tiles per second, ms per
// page through the tiles and through whole-page renders, and their ratio (above 1: the tiles
// cost more than whole pages).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "bench/bench_support.h"
#include "com/render_job.h"
#include "com/viewer_callback.h"
#include "com/viewer_layout.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "raster/bitmap.h"
#include "render/page_device.h"
#include "render/rgba_target.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kViewWidth = 1280;
constexpr int kViewHeight = 1024;

// The control as the layout sees it: a window on this thread that counts notifications.
class BenchViewer : public CPDFViewerCallback {
 public:
  BenchViewer() {
    static const bool registered = [] {
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.lpfnWndProc = Proc;
      c.lpszClassName = u"KelvoTilesBench";
      return RegisterClassExW(&c) != 0;
    }();
    (void)registered;
    window = CreateWindowExW(0, u"KelvoTilesBench", u"", WS_OVERLAPPED, 0, 0, 64, 64, nullptr, nullptr, nullptr,
                             nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~BenchViewer() { DestroyWindow(window); }
  void OnSearchDone(int) override {}
  long notified = 0;

 private:
  static LRESULT WINAPI Proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<BenchViewer*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (message == WM_KLV_NOTIFY && self) {
      ++self->notified;
      return 0;
    }
    return DefWindowProcW(w, message, wParam, lParam);
  }
};

bool AnyQueued(CKLVLayout& layout) {
  for (CKLVPageSlot& slot : layout.slots) {
    for (CKLVRenderJob* job : slot.jobs) {
      if (job && job->state.load() == CKLVRenderJob::kQueued) return true;
    }
  }
  return false;
}

// Paints until a paint leaves nothing queued.
void PaintUntilRendered(CKLVLayout& layout, const CKLVDrawContext& context) {
  for (;;) {
    layout.Draw(context);
    if (!AnyQueued(layout)) return;
    KLWaitForMessage(60000);
    KLPumpMessages();
  }
}

// Seconds to render every page whole at zoom z, one bitmap each.
double RenderWholePages(CPDFDoc* doc, CKLFixed z) {
  const auto start = Clock::now();
  for (int32_t i = 0; i < doc->GetPageCount(); ++i) {
    const int32_t width = KLVPagePixels(doc->GetPageWidth(i), z);
    const int32_t height = KLVPagePixels(doc->GetPageHeight(i), z);
    CKLBmp32 out(width, height);
    for (int32_t y = 0; y < height; ++y) std::fill_n(reinterpret_cast<uint32_t*>(out.Row(y)), width, 0xFFFFFFFFu);
    CPDFPageDevice device(&out, 0xFFFFFFFFu);
    CPDFGRenderRGBA target;
    target.SetDevice(&device.device);
    CPDFPage* page = doc->GetPage(i);
    int32_t cancel = 0;
    if (page && doc->LoadPageContent(page, &cancel)) {
      doc->RenderPage(page, &target, CKLMatrix{z, 0, 0, KLWrapNeg(z), 0, int64_t{height} << 26}, 1, &cancel);
      doc->UnloadPageContent(page);
    }
    doc->ReleasePage(page);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ViewerTiles(benchmark::State& state) {
  const std::string path = klbench::CorpusDir() + "/pdfjs/tracemonkey_with_annotations.pdf";
  CKLStreamFile file;
  CPDFDoc doc;
  if (file.Open(path.c_str()) != CKLFile::kOpened ||
      doc.Open(&file, nullptr, CPDFDoc::kOpenLinearized) != CPDFDoc::KLERR_OK ||
      doc.LoadCatalog(klbench::Environment()) != CPDFDoc::KLERR_OK) {
    state.SkipWithError("the corpus file does not open");
    return;
  }
  const CKLFixed zoom = state.range(0) * CKLFixed::kOne;
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), kViewWidth, -kViewHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP surface = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  SelectObject(dc, surface);
  CKLVDrawContext context;
  context.backgroundBrush = CreateSolidBrush(0xC0C0C0);
  context.whiteBrush = CreateSolidBrush(0xFFFFFF);
  context.dc = dc;
  g_tileSize = 512;
  const int32_t pages = doc.GetPageCount();
  double tileSeconds = 0, wholeSeconds = 0;
  long tiles = 0;
  for (auto _ : state) {
    BenchViewer viewer;
    CKLVLayoutContinous layout(&doc, 4, &viewer);
    layout.MakeSlots();
    layout.StartRenderThread();
    layout.Resize(kViewWidth, kViewHeight);
    layout.SetZoom(&zoom);
    double spent = 0;
    for (int32_t i = 0; i < pages; ++i) {
      layout.scrollY = layout.slots[i].top;
      const auto start = Clock::now();
      PaintUntilRendered(layout, context);
      spent += std::chrono::duration<double>(Clock::now() - start).count();
    }
    layout.Clear();
    KLPumpMessages();
    tiles += viewer.notified;
    tileSeconds += spent;
    wholeSeconds += RenderWholePages(&doc, zoom);
    state.SetIterationTime(spent);
  }
  SelectObject(dc, nullptr);
  DeleteObject(surface);
  DeleteDC(dc);
  DeleteObject(context.backgroundBrush);
  DeleteObject(context.whiteBrush);
  const double runs = static_cast<double>(state.iterations());
  state.counters["tiles"] = static_cast<double>(tiles) / runs;
  state.counters["tiles_per_s"] = static_cast<double>(tiles) / tileSeconds;
  state.counters["tiles_ms_per_page"] = tileSeconds * 1000 / (runs * pages);
  state.counters["whole_ms_per_page"] = wholeSeconds * 1000 / (runs * pages);
  state.counters["x_whole"] = tileSeconds / wholeSeconds;
}

BENCHMARK(BM_ViewerTiles)->Arg(1)->Arg(2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
