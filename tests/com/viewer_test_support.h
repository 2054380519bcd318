// Helpers of the viewer layout and render thread tests: documents with chosen page sizes, a
// control stand-in with a window that counts the render thread's notifications, a memory DC to
// paint into, and a loop that paints until every near tile is rendered.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "com/page_slot.h"
#include "com/render_job.h"
#include "com/viewer_callback.h"
#include "com/viewer_layout.h"
#include "core/pdf_doc.h"
#include "platform/gdi.h"
#include "platform/user.h"
#include "raster/bitmap.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"

namespace kltest {

// One page of a test document: its MediaBox size in points (as written), its content and the
// entries of its resource dictionary.
struct TestPage {
  std::string width;
  std::string height;
  std::string content;
  std::string resources = "";
};

inline std::string PagesPdf(const std::vector<TestPage>& pages) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) {
    const size_t pageObject = 3 + 2 * i;
    kids += std::to_string(pageObject) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pages[i].width + " " + pages[i].height +
                      "] /Contents " + std::to_string(pageObject + 1) + " 0 R /Resources << " + pages[i].resources +
                      " >> >>");
    objects.push_back(StreamObject("", pages[i].content));
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  return MakePdf(objects);
}

// A document opened and its catalog loaded, as the document object holds it.
class LoadedDoc {
 public:
  explicit LoadedDoc(const std::string& pdf) : LoadedDoc(std::vector<uint8_t>(pdf.begin(), pdf.end())) {}
  explicit LoadedDoc(std::vector<uint8_t> bytes) : opened_(std::move(bytes)) {
    ready_ = opened_.IsOpen() && opened_.doc.LoadCatalog(ProcessResEnv()) == CPDFDoc::KLERR_OK;
  }
  bool IsReady() const { return ready_; }
  CPDFDoc* Doc() { return &opened_.doc; }
  // References held on page `index` beyond the document's own.
  int HeldReferences(int index) { return KLPageRefCount(opened_.doc.PeekPage(index)) - 1; }

 private:
  OpenedDoc opened_;
  bool ready_ = false;
};

inline constexpr char kA4Width[] = "595.28";
inline constexpr char kA4Height[] = "841.89";

// The control as the layout sees it, with a window on the test's thread that records the
// lParam of every WM_KLV_NOTIFY with wParam 0, and of every one with wParam 2 (a search step's
// result), and what the search told it.
class TestViewer : public CPDFViewerCallback {
 public:
  TestViewer() {
    static const bool registered = [] {
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.lpfnWndProc = Proc;
      c.lpszClassName = u"KelvoLayoutTestWindow";
      return RegisterClassExW(&c) != 0;
    }();
    EXPECT_TRUE(registered);
    window = CreateWindowExW(0, u"KelvoLayoutTestWindow", u"", WS_OVERLAPPED, 0, 0, 64, 64, nullptr, nullptr,
                             nullptr, this);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~TestViewer() { DestroyWindow(window); }
  void OnSearchDone(int found) override { searchDone.push_back(found); }

  // Runs this thread's messages until `count` notifications have arrived in all.
  bool WaitForNotifications(size_t count) {
    KLPumpMessages();
    while (notified.size() < count) {
      if (!KLWaitForMessage(60000)) return false;
      KLPumpMessages();
    }
    return true;
  }

  // Runs this thread's messages until `count` search results have arrived in all.
  bool WaitForSearchResults(size_t count) {
    KLPumpMessages();
    while (searchResults.size() < count) {
      if (!KLWaitForMessage(60000)) return false;
      KLPumpMessages();
    }
    return true;
  }

  std::vector<LPARAM> notified;
  std::vector<LPARAM> searchResults;
  std::vector<int> searchDone;

 private:
  static LRESULT WINAPI Proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<TestViewer*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (message == WM_KLV_NOTIFY && wParam == 0 && self) {
      self->notified.push_back(lParam);
      return 0;
    }
    if (message == WM_KLV_NOTIFY && wParam == 2 && self) {
      self->searchResults.push_back(lParam);
      return 0;
    }
    return DefWindowProcW(w, message, wParam, lParam);
  }
};

// A memory DC over a top-down 32-bit surface, with the control's two brushes.
class TestCanvas {
 public:
  TestCanvas(int width, int height) : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    surface_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    SelectObject(dc_, surface_);
    context.backgroundBrush = CreateSolidBrush(kBackground);
    context.whiteBrush = CreateSolidBrush(0xFFFFFF);
    context.dc = dc_;
  }
  ~TestCanvas() {
    SelectObject(dc_, nullptr);
    DeleteObject(surface_);
    DeleteDC(dc_);
    DeleteObject(context.backgroundBrush);
    DeleteObject(context.whiteBrush);
  }
  bool IsReady() const { return bits_ != nullptr; }
  // Pixel (x, y) as 0xRRGGBB.
  uint32_t At(int x, int y) const { return static_cast<const uint32_t*>(bits_)[y * width_ + x] & 0xFFFFFF; }
  void Fill(uint32_t rgb) {
    auto* p = static_cast<uint32_t*>(bits_);
    std::fill(p, p + width_ * height_, rgb);
  }
  int Width() const { return width_; }
  int Height() const { return height_; }

  static constexpr COLORREF kBackground = 0xC0C0C0;
  CKLVDrawContext context;

 private:
  int width_, height_;
  HDC dc_ = nullptr;
  HBITMAP surface_ = nullptr;
  void* bits_ = nullptr;
};

// Paints, and lets the render thread work, until a paint leaves no job queued; the last paint
// shows every near tile rendered.
inline bool PaintUntilRendered(CKLVLayout& layout, TestViewer& viewer, const CKLVDrawContext& context) {
  for (;;) {
    layout.Draw(context);
    if (layout.QueuedJobs() == 0) return true;
    if (!viewer.WaitForNotifications(viewer.notified.size() + 1)) return false;
  }
}

}  // namespace kltest
