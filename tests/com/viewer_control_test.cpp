// The viewer control in-process in a headless container: opening and view modes, zoom, the
// scroll bars, wheel, keys and drag, clicks on links and annotations, search through the
// control, copy, and the document's life under the control.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "com/kelvo_doc.h"
#include "com/page_index.h"
#include "com/shared_doc.h"
#include "com/viewer_callback.h"
#include "core/pdf_doc.h"
#include "platform/ax_host.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/user.h"
#include "tests/com/doc_test_support.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/thread_pin.h"

namespace kltest {
namespace {

constexpr int kViewWidth = 600;
constexpr int kViewHeight = 400;

// Three Letter pages. Page 0 holds a black box (the sign that its tile was drawn), the words
// "alpha beta" on one line and "gamma" below, a link to page 1 at height 500, a URI link and
// a red Square; page 1 "delta"; page 2 "alpha".
std::string ViewerPdf() {
  const std::string font = "/Font << /F1 12 0 R >>";
  auto page = [&](int contents, const std::string& annots) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + font +
           " >> /Contents " + std::to_string(contents) + " 0 R" + annots + " >>";
  };
  auto text = [](const std::string& words) {
    return StreamObject("", "BT /F1 12 Tf 20 700 Td (" + words + ") Tj ET");
  };
  return MakePdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>",
      page(4, " /Annots [9 0 R 10 0 R 11 0 R]"),
      StreamObject("", "0 0 0 rg 10 600 80 50 re f BT /F1 12 Tf 20 580 Td (alpha beta) Tj 0 -20 Td "
                       "(gamma) Tj ET"),
      page(6, ""),
      text("delta"),
      page(8, ""),
      text("alpha"),
      "<< /Type /Annot /Subtype /Link /Rect [10 700 100 780] /Border [0 0 0] /Dest [5 0 R /XYZ 0 500 0] >>",
      "<< /Type /Annot /Subtype /Link /Rect [150 700 250 780] /Border [0 0 0]"
      " /A << /S /URI /URI (https://example.org/kelvo) >> >>",
      "<< /Type /Annot /Subtype /Square /Rect [300 700 380 780] /C [1 0 0] /BS << /W 2 >> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  });
}

// View points of page 0 when its top-left corner lies at the view point (2, 2) at scale 1 (96
// dpi: 4/3 pixel a point).
int ViewX(double points) { return 2 + static_cast<int>(points * 4 / 3); }
int ViewY(double points) { return 2 + static_cast<int>((792 - points) * 4 / 3); }

class ViewerControlTest : public DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    if (HasFatalFailure()) return;
    KLSetScreenDpi(96);
    path_ = Write("viewer.pdf", ViewerPdf());
    ASSERT_EQ(OpenPath(path_), KLERR_OK);
    ASSERT_EQ(host_.Create(CLSID_KelvoViewer, kViewWidth, kViewHeight), S_OK);
    ASSERT_EQ(host_.Control()->QueryInterface(IID_IKelvoViewer, reinterpret_cast<void**>(&viewer_)), S_OK);
    ASSERT_EQ(host_.AdviseEvents(DIID__IKelvoViewerEvents,
                                 [this](DISPID id, const std::vector<VARIANT>& args) {
                                   events_.push_back(Describe(id, args));
                                 }),
              S_OK);
  }
  void TearDown() override {
    if (viewer_) viewer_->Release();
    host_.TearDown();
    KLPumpMessages();
    // What a test copied is not left on the process's clipboard.
    ResetClipboard();
    DocTest::TearDown();
  }

  static std::string Describe(DISPID id, const std::vector<VARIANT>& args) {
    std::string out = std::to_string(id);
    for (const VARIANT& v : args) {
      char number[32];
      if (v.vt == VT_I4) out += " " + std::to_string(v.lVal);
      if (v.vt == VT_R4) {
        std::snprintf(number, sizeof number, " %g", v.fltVal);
        out += number;
      }
      if (v.vt == VT_BOOL) out += v.boolVal == VARIANT_TRUE ? " true" : " false";
      if (v.vt == VT_BSTR) out += " " + KLUtf16ToUtf8(v.bstrVal);
      if (v.vt == VT_DISPATCH) out += DescribeObject(v.pdispVal);
    }
    return out;
  }
  static std::string DescribeObject(IDispatch* object) {
    IKelvoAnnot* annot = nullptr;
    if (object && SUCCEEDED(object->QueryInterface(IID_IKelvoAnnot, reinterpret_cast<void**>(&annot)))) {
      LONG type = -1;
      annot->get_Type(&type);
      annot->Release();
      return " annot:" + std::to_string(type);
    }
    IKLPageIndex* page = nullptr;
    if (object && SUCCEEDED(object->QueryInterface(IID_IKLPageIndex, reinterpret_cast<void**>(&page)))) {
      LONG index = -1;
      page->GetPageIndex(&index);
      page->Release();
      return " page:" + std::to_string(index);
    }
    return " ?";
  }

  VARIANT_BOOL Open(LONG mode = KLVM_CONTINOUS, LONG gap = 4) {
    VARIANT_BOOL ret = 7;
    EXPECT_EQ(viewer_->PDFOpen(doc_, static_cast<KELVO_VIEWMODE>(mode), gap, &ret), S_OK);
    host_.PumpMessages();
    return ret;
  }
  float Scale() {
    FLOAT s = 0;
    EXPECT_EQ(viewer_->get_PDFScale(&s), S_OK);
    return s;
  }
  HWND Window() { return host_.ControlWindow(); }
  SCROLLINFO Bar(int bar) {
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    EXPECT_TRUE(GetScrollInfo(Window(), bar, &info));
    return info;
  }
  // The control's window pixel at a client point, as 0xRRGGBB.
  uint32_t Pixel(int x, int y) {
    int width = 0, height = 0;
    const BYTE* pixels = KLWindowPixels(Window(), &width, &height);
    if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFF;
    const BYTE* p = pixels + (static_cast<size_t>(y) * width + x) * 4;
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }
  // Runs messages until every tile near the view is on screen.
  bool WaitForTiles() {
    for (int i = 0; i < 3000; ++i) {
      host_.PumpMessages();
      if (SendMessageW(Window(), WM_KLV_PENDING, 0, 0) == 0) return true;
      KLWaitForMessage(10);
    }
    return false;
  }
  // Page 0 at the view's top-left, rendered.
  void ShowFirstPageTop() {
    VARIANT_BOOL ret = 0;
    ASSERT_EQ(viewer_->PDFJump(0, 792, &ret), S_OK);
    ASSERT_EQ(ret, VARIANT_TRUE);
    ASSERT_TRUE(WaitForTiles());
    ASSERT_EQ(Pixel(ViewX(40), ViewY(620)), 0x000000u) << "the black box of page 0";
    host_.PumpMessages();
    events_.clear();
  }
  HWND TopLevel() { return host_.Window(); }
  // Mouse input as a user gives it, in the control's client coordinates.
  void Mouse(UINT message, int x, int y) {
    POINT p{x, y};
    ClientToScreen(Window(), &p);
    ScreenToClient(TopLevel(), &p);
    KLInjectMouse(TopLevel(), message, p.x, p.y);
    host_.PumpMessages();
  }
  void Click(int x, int y) {
    Mouse(WM_LBUTTONDOWN, x, y);
    Mouse(WM_LBUTTONUP, x, y);
  }
  void Wheel(int x, int y, int delta) {
    POINT p{x, y};
    ClientToScreen(Window(), &p);
    ScreenToClient(TopLevel(), &p);
    KLInjectWheel(TopLevel(), p.x, p.y, delta);
    host_.PumpMessages();
  }
  void Key(UINT key) {
    SetFocus(Window());
    KLInjectKey(key, true);
    host_.PumpMessages();
    KLInjectKey(key, false);
    host_.PumpMessages();
  }

  std::string path_;
  CKLAxHost host_;
  IKelvoViewer* viewer_ = nullptr;
  std::vector<std::string> events_;
};

TEST_F(ViewerControlTest, OpensInTheSupportedModesAndRefusesTheOthers) {
  VARIANT_BOOL ret = 7;
  EXPECT_EQ(viewer_->PDFOpen(nullptr, KLVM_CONTINOUS, 4, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_FALSE);
  EXPECT_EQ(viewer_->PDFOpen(doc_, KLVM_UNKNOWN, 4, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_FALSE);
  EXPECT_EQ(Scale(), -1.0f);

  // A single-page mode is refused with a message box, the document kept without a layout.
  const unsigned boxes = KLMessageBoxCount();
  EXPECT_EQ(Open(KLVM_SINGLE), VARIANT_TRUE);
  EXPECT_EQ(KLMessageBoxCount(), boxes + 1);
  std::u16string caption, text;
  ASSERT_TRUE(KLLastMessageBox(&caption, &text));
  EXPECT_EQ(caption, u"Layout Mode");
  EXPECT_EQ(text, u"Only Continous and dual continous layout mode is supported.");
  EXPECT_EQ(Scale(), -1.0f);
  EXPECT_EQ(events_, std::vector<std::string>{});

  // Setting a supported mode then builds the layout at the default zoom: 1.0 at 96 dpi.
  ASSERT_EQ(viewer_->put_PDFViewMode(KLVM_CONTINOUS), S_OK);
  host_.PumpMessages();
  EXPECT_EQ(Scale(), 1.0f);
  const std::vector<std::string> opened = {"3 1", "2 0"};
  EXPECT_EQ(events_, opened);
  KELVO_VIEWMODE mode = KLVM_UNKNOWN;
  viewer_->get_PDFViewMode(&mode);
  EXPECT_EQ(mode, KLVM_CONTINOUS);
  // The document is 3 pages of 1056 pixels with gaps, the page 816 wide.
  EXPECT_EQ(Bar(SB_VERT).nPage, UINT(kViewHeight));
  EXPECT_GT(Bar(SB_VERT).nMax, 3 * 1056);
  EXPECT_GE(Bar(SB_HORZ).nMax, 816);

  ASSERT_EQ(viewer_->put_PDFViewMode(KLVM_DUAL_CONTINOUS), S_OK);
  viewer_->get_PDFViewMode(&mode);
  EXPECT_EQ(mode, KLVM_DUAL_CONTINOUS);
  // Two columns: the second row holds pages 1 and 2 side by side.
  EXPECT_GE(Bar(SB_HORZ).nMax, 2 * 816);
  EXPECT_LT(Bar(SB_VERT).nMax, 3 * 1056);
}

TEST_F(ViewerControlTest, TheGapGrowsToEvenAndJumpsPlaceThePageTopThere) {
  for (const auto& [gap, evenGap] : std::vector<std::pair<LONG, int>>{{5, 6}, {0, 0}, {4, 4}, {-3, -2}}) {
    SCOPED_TRACE(gap);
    ASSERT_EQ(Open(KLVM_CONTINOUS, gap), VARIANT_TRUE);
    VARIANT_BOOL ret = 0;
    ASSERT_EQ(viewer_->PDFJump(1, 792, &ret), S_OK);
    EXPECT_EQ(ret, VARIANT_TRUE);
    const int top = Bar(SB_VERT).nPos;
    ASSERT_EQ(viewer_->PDFJump(0, 792, &ret), S_OK);
    const int first = Bar(SB_VERT).nPos;
    EXPECT_EQ(top - first, 1056 + evenGap) << "one page and one even gap apart";
    EXPECT_EQ(first, 0);
  }
  // Outside the document: refused, the view unchanged.
  VARIANT_BOOL ret = 7;
  ASSERT_EQ(viewer_->PDFJump(1, 500, &ret), S_OK);
  const int before = Bar(SB_VERT).nPos;
  for (LONG page : {3L, -1L}) {
    EXPECT_EQ(viewer_->PDFJump(page, 0, &ret), S_OK);
    EXPECT_EQ(ret, VARIANT_FALSE);
  }
  EXPECT_EQ(viewer_->PDFJump(0, std::numeric_limits<float>::quiet_NaN(), &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_FALSE);
  EXPECT_EQ(Bar(SB_VERT).nPos, before);

  // A top above the page, as a link whose destination gives none may report, shows the page
  // from its top; one below it, from its bottom: the view stays on the page asked for.
  ASSERT_EQ(viewer_->PDFJump(1, 792, &ret), S_OK);
  const int pageTop = Bar(SB_VERT).nPos;
  ASSERT_EQ(viewer_->PDFJump(1, 0, &ret), S_OK);
  const int pageBottom = Bar(SB_VERT).nPos;
  EXPECT_EQ(pageBottom - pageTop, 1056);
  for (float top : {793.0f, 2147483647.0f, -1.0f, -2147483648.0f}) {
    ASSERT_EQ(viewer_->PDFJump(0, 0, &ret), S_OK);
    ASSERT_EQ(viewer_->PDFJump(1, top, &ret), S_OK);
    EXPECT_EQ(ret, VARIANT_TRUE);
    EXPECT_EQ(Bar(SB_VERT).nPos, top > 0 ? pageTop : pageBottom) << top;
  }
}

// A tile that comes repaints its own box in the view and nothing else; a notification of a tile
// the view no longer holds repaints nothing. The view is painted over with a marker colour to
// see what each repaint wrote.
// A render holds the document lock for its whole run. A jump, and the paint it makes with a
// selection on screen, must not wait for it: the window thread lays out from the sizes the view
// measured when it opened. Another thread holds the lock here as a render would; it lets go
// once the jump has returned, or after a bound that only a window thread stuck on it reaches.
TEST_F(ViewerControlTest, AJumpAndItsPaintDoNotWaitForARenderUnderWay) {
  Open();
  ShowFirstPageTop();
  ASSERT_EQ(viewer_->put_PDFTool(TOOL_SELECT), S_OK);
  Mouse(WM_LBUTTONDOWN, ViewX(30), ViewY(583));
  Mouse(WM_LBUTTONUP, ViewX(70), ViewY(583));
  CPDFDoc* engine = CKelvoDoc::FromInterface(doc_)->SharedDoc()->doc;
  std::atomic<bool> held{false}, jumped{false}, gaveUp{false};
  std::thread render([&] {
    EnterCriticalSection(&engine->lock);
    held = true;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!jumped && std::chrono::steady_clock::now() < bound)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gaveUp = !jumped;
    LeaveCriticalSection(&engine->lock);
  });
  while (!held) std::this_thread::yield();
  VARIANT_BOOL ret = 0;
  const int before = Bar(SB_VERT).nPos;
  EXPECT_EQ(viewer_->PDFJump(1, 792, &ret), S_OK);
  jumped = true;
  render.join();
  EXPECT_FALSE(gaveUp) << "the jump waited for the document lock";
  EXPECT_EQ(ret, VARIANT_TRUE);
  EXPECT_EQ(Bar(SB_VERT).nPos - before, 1056 + 4);
  // The tiles of the page jumped to come once the lock is free.
  EXPECT_TRUE(WaitForTiles());
}

TEST_F(ViewerControlTest, ATileThatComesRepaintsItsOwnBoxAlone) {
  constexpr uint32_t kMarker = 0x123456;
  auto paintMarker = [this] {
    HDC dc = GetDC(Window());
    HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
    const RECT all{0, 0, kViewWidth, kViewHeight};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    ReleaseDC(Window(), dc);
  };
  ASSERT_EQ(Open(), VARIANT_TRUE);
  ShowFirstPageTop();
  // At 0.4 a page is 326 x 422 pixels, centred: grey from x 0 to 137 and from 463 on.
  ASSERT_EQ(viewer_->put_PDFScale(0.4f), S_OK);
  paintMarker();
  ASSERT_TRUE(WaitForTiles());
  EXPECT_EQ(Pixel(20, 100), kMarker) << "beside the page: no tile there";
  EXPECT_EQ(Pixel(kViewWidth - 20, 100), kMarker);
  int repainted = 0;
  for (int y = 0; y < kViewHeight; y += 8) repainted += Pixel(kViewWidth / 2, y) != kMarker;
  EXPECT_GT(repainted, kViewHeight / 8 / 2) << "the page's tiles down the middle of the view";

  paintMarker();
  int stranger = 0;
  SendMessageW(Window(), WM_KLV_NOTIFY, 0, reinterpret_cast<LPARAM>(&stranger));
  for (int y = 0; y < kViewHeight; y += 8) EXPECT_EQ(Pixel(kViewWidth / 2, y), kMarker) << y;
}

// A host waiting for what the view shows (WM_KLV_PENDING with wParam 1) no longer waits for the
// tiles around it; on one processor those are rendered ahead once the view has stayed whole for a
// moment (on more, at once: see the layout's tests).
TEST_F(ViewerControlTest, TilesNearTheViewAreRenderedAheadOnceTheViewIsWhole) {
  const ThreadPin one(1);
  ASSERT_TRUE(one.pinned());
  auto waitForView = [this] {
    for (int i = 0; i < 3000; ++i) {
      host_.PumpMessages();
      if (SendMessageW(Window(), WM_KLV_PENDING, 1, 0) == 0) return true;
      KLWaitForMessage(10);
    }
    return false;
  };
  // Pixels other than white where "delta" is written on page 1 shown from its top.
  auto deltaInk = [this] {
    int ink = 0;
    for (int y = ViewY(712); y <= ViewY(698); ++y) {
      for (int x = ViewX(20); x <= ViewX(50); ++x) ink += Pixel(x, y) != 0xFFFFFFu;
    }
    return ink;
  };
  VARIANT_BOOL ret = 0;
  for (bool pumpAfterwards : {false, true}) {
    SCOPED_TRACE(pumpAfterwards);
    // A fresh view of page 0; page 1 lies below the view, within a tile of it.
    ASSERT_EQ(Open(), VARIANT_TRUE);
    ASSERT_EQ(viewer_->PDFJump(0, 792, &ret), S_OK);
    ASSERT_TRUE(waitForView());
    EXPECT_EQ(Pixel(ViewX(40), ViewY(620)), 0x000000u) << "the black box of page 0";
    // The host's messages run for a while: the delay passes and page 1 is rendered.
    for (int i = 0; pumpAfterwards && i < 100; ++i) {
      host_.PumpMessages();
      KLWaitForMessage(10);
    }
    ASSERT_EQ(viewer_->PDFJump(1, 792, &ret), S_OK);
    // The jump paints at once, before any message runs: a tile rendered ahead shows its text,
    // one never queued is white.
    if (pumpAfterwards) {
      EXPECT_GT(deltaInk(), 20);
    } else {
      EXPECT_EQ(deltaInk(), 0);
    }
  }
  // Waiting for the tiles near the view (wParam 0) still renders them all.
  ASSERT_EQ(Open(), VARIANT_TRUE);
  ASSERT_EQ(viewer_->PDFJump(0, 792, &ret), S_OK);
  ASSERT_TRUE(WaitForTiles());
  ASSERT_EQ(viewer_->PDFJump(1, 792, &ret), S_OK);
  EXPECT_GT(deltaInk(), 20);
}

TEST_F(ViewerControlTest, ASearchInADocumentWithoutPagesEndsNotFound) {
  const std::string empty =
      Write("empty.pdf", MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
  ASSERT_EQ(OpenPath(empty), KLERR_OK);
  ASSERT_EQ(PageCount(), 0);
  ASSERT_EQ(Open(), VARIANT_TRUE);
  events_.clear();
  for (KELVO_SEARCHDIR dir : {SEARCH_DOWN, SEARCH_UP}) {
    BSTR pattern = SysAllocString(u"word");
    VARIANT_BOOL ret = 7;
    EXPECT_EQ(viewer_->PDFSearch(pattern, VARIANT_FALSE, VARIANT_FALSE, dir, &ret), S_OK);
    SysFreeString(pattern);
    EXPECT_EQ(ret, VARIANT_TRUE);
    host_.PumpMessages();
    EXPECT_EQ(events_, std::vector<std::string>{"1 false"});
    events_.clear();
  }
}

TEST_F(ViewerControlTest, ZoomByPropertyAndCtrlWheel) {
  Open();
  events_.clear();
  ASSERT_EQ(viewer_->put_PDFScale(2.0f), S_OK);
  EXPECT_EQ(Scale(), 2.0f);
  EXPECT_EQ(events_, std::vector<std::string>{"3 2"});
  // Not a number, or infinite: nothing changes and nothing fires.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    ASSERT_EQ(viewer_->put_PDFScale(bad), S_OK);
  }
  EXPECT_EQ(Scale(), 2.0f);
  EXPECT_EQ(events_.size(), 1u);

  // Ctrl+wheel: up x5/4, down x4/5, each with its event.
  events_.clear();
  KLInjectKey(VK_CONTROL, true);
  Wheel(300, 200, 120);
  EXPECT_EQ(Scale(), 2.5f);
  Wheel(300, 200, -120);
  EXPECT_EQ(Scale(), 2.0f);
  // At the largest zoom the ratio stays and the event still fires.
  ASSERT_EQ(viewer_->put_PDFScale(100.0f), S_OK);
  const float largest = Scale();
  EXPECT_NEAR(largest, 7.5f, 0.01f) << "10 pixels a point at 96 dpi";
  events_.clear();
  Wheel(300, 200, 120);
  KLInjectKey(VK_CONTROL, false);
  EXPECT_EQ(Scale(), largest);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].substr(0, 2), "3 ");
  EXPECT_FLOAT_EQ(std::stof(events_[0].substr(2)), largest);
}

TEST_F(ViewerControlTest, WheelKeysViewOperationsAndDragScroll) {
  Open();
  ShowFirstPageTop();
  Wheel(300, 200, -120);
  EXPECT_EQ(Bar(SB_VERT).nPos, 120);
  Wheel(300, 200, 240);
  EXPECT_EQ(Bar(SB_VERT).nPos, 0) << "clamped at the top";

  Key(VK_NEXT);
  EXPECT_EQ(Bar(SB_VERT).nPos, kViewHeight / 2);
  Key(VK_DOWN);
  EXPECT_EQ(Bar(SB_VERT).nPos, kViewHeight / 2 + 4);
  Key(VK_END);
  const SCROLLINFO bottom = Bar(SB_VERT);
  EXPECT_EQ(bottom.nPos, bottom.nMax - kViewHeight);
  Key(VK_HOME);
  EXPECT_EQ(Bar(SB_VERT).nPos, 0);
  Key(VK_RIGHT);
  EXPECT_EQ(Bar(SB_HORZ).nPos, 4);

  ASSERT_EQ(viewer_->PDFChangeView(VOP_END), S_OK);
  EXPECT_EQ(Bar(SB_VERT).nPos, bottom.nMax - kViewHeight);
  ASSERT_EQ(viewer_->PDFChangeView(VOP_PAGEUP), S_OK);
  EXPECT_EQ(Bar(SB_VERT).nPos, bottom.nMax - kViewHeight - kViewHeight / 2);
  ASSERT_EQ(viewer_->PDFChangeView(VOP_HOME), S_OK);
  ASSERT_EQ(viewer_->PDFChangeView(VOP_NONE), S_OK);
  EXPECT_EQ(Bar(SB_VERT).nPos, 0);

  // Scrolling down the pages tells each new page at the view's quarter point.
  events_.clear();
  for (int i = 0; i < 12; ++i) ASSERT_EQ(viewer_->PDFChangeView(VOP_PAGEDOWN), S_OK);
  EXPECT_EQ(events_, (std::vector<std::string>{"2 1", "2 2"}));

  // Dragging moves the document with the pointer; past the top it stops at 0.
  ASSERT_EQ(viewer_->PDFChangeView(VOP_HOME), S_OK);
  ASSERT_EQ(viewer_->PDFChangeView(VOP_PAGEDOWN), S_OK);
  const int x = Bar(SB_HORZ).nPos;
  Mouse(WM_LBUTTONDOWN, 300, 300);
  Mouse(WM_MOUSEMOVE, 280, 250);
  EXPECT_EQ(Bar(SB_VERT).nPos, 200 + 50);
  EXPECT_EQ(Bar(SB_HORZ).nPos, x + 20);
  Mouse(WM_LBUTTONUP, 290, 390);
  EXPECT_EQ(Bar(SB_VERT).nPos, 110);
  EXPECT_EQ(Bar(SB_HORZ).nPos, x + 10);
}

TEST_F(ViewerControlTest, ClicksOnLinksAndAnnotationsFireTheirEvents) {
  Open();
  ShowFirstPageTop();
  KLSetTestClock(true, 1000);
  struct Case {
    const char* what;
    double x, y;  // page points
    std::string event;
  };
  const std::vector<Case> cases = {
      {"link to page 1", 50, 740, "4 1 500"},
      {"URI link", 200, 740, "5 https://example.org/kelvo"},
      {"square", 340, 740, "6 page:0 annot:5"},
      {"no annotation", 50, 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_.clear();
    Mouse(WM_LBUTTONDOWN, ViewX(c.x), ViewY(c.y));
    KLAdvanceTestClock(499);
    Mouse(WM_LBUTTONUP, ViewX(c.x) + 9, ViewY(c.y) - 9);
    EXPECT_EQ(events_, c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event});
    EXPECT_EQ(Bar(SB_VERT).nPos, 0) << "a click does not scroll";
    EXPECT_EQ(Bar(SB_HORZ).nPos, 0);
  }
  // Too far or too long: a drag, which scrolls and fires nothing.
  events_.clear();
  Mouse(WM_LBUTTONDOWN, ViewX(50), ViewY(740));
  Mouse(WM_LBUTTONUP, ViewX(50) - 10, ViewY(740));
  EXPECT_EQ(Bar(SB_HORZ).nPos, 10);
  Mouse(WM_LBUTTONDOWN, ViewX(50), ViewY(740));
  KLAdvanceTestClock(500);
  Mouse(WM_LBUTTONUP, ViewX(50), ViewY(740));
  EXPECT_EQ(events_, std::vector<std::string>{});
  KLSetTestClock(false, 0);
}

TEST_F(ViewerControlTest, AClickedAnnotationChangesAndTheSaveKeepsIt) {
  IKelvoAnnot* clicked = nullptr;
  host_.AdviseEvents(DIID__IKelvoViewerEvents, [&](DISPID id, const std::vector<VARIANT>& args) {
    if (id != 6 || args.size() != 2 || args[1].vt != VT_DISPATCH || clicked) return;
    args[1].pdispVal->QueryInterface(IID_IKelvoAnnot, reinterpret_cast<void**>(&clicked));
  });
  Open();
  ShowFirstPageTop();
  Click(ViewX(340), ViewY(740));
  ASSERT_NE(clicked, nullptr);
  ULONG color = 0;
  EXPECT_EQ(clicked->get_StrokeColor(&color), S_OK);
  EXPECT_EQ(color, 0xFFFF0000u) << "opaque red";
  EXPECT_EQ(clicked->put_StrokeColor(0xFF0000FF), S_OK);
  // The control lets go of everything; the annotation object keeps working.
  viewer_->PDFClose();
  EXPECT_EQ(clicked->get_StrokeColor(&color), S_OK);
  EXPECT_EQ(color, 0xFF0000FFu);
  clicked->Release();
  VARIANT_BOOL saved = 0;
  ASSERT_EQ(doc_->Save(&saved), S_OK);
  ASSERT_EQ(saved, VARIANT_TRUE);
  doc_->Close();
  // A second session reads the new colour back.
  ASSERT_EQ(OpenPath(path_), KLERR_OK);
  clicked = nullptr;
  Open();
  ShowFirstPageTop();
  Click(ViewX(340), ViewY(740));
  ASSERT_NE(clicked, nullptr);
  EXPECT_EQ(clicked->get_StrokeColor(&color), S_OK);
  EXPECT_EQ(color, 0xFF0000FFu);
  clicked->Release();
}

TEST_F(ViewerControlTest, SearchFiresOneAnswerPerRequest) {
  Open();
  ShowFirstPageTop();
  // Only the answers count here, not the pages passed on the way.
  std::vector<std::string> found;
  host_.AdviseEvents(DIID__IKelvoViewerEvents, [&](DISPID id, const std::vector<VARIANT>& args) {
    if (id == 1) found.push_back(Describe(id, args));
  });
  auto search = [&](const char16_t* pattern, KELVO_SEARCHDIR dir) {
    BSTR p = SysAllocString(pattern);
    VARIANT_BOOL ret = 7;
    EXPECT_EQ(viewer_->PDFSearch(p, VARIANT_FALSE, VARIANT_FALSE, dir, &ret), S_OK);
    SysFreeString(p);
    return ret;
  };
  auto answers = [&](size_t count) {
    for (int i = 0; i < 2000 && found.size() < count; ++i) {
      host_.PumpMessages();
      if (found.size() < count) KLWaitForMessage(10);
    }
    // Anything more would come with the messages already posted.
    for (int i = 0; i < 20; ++i) {
      KLWaitForMessage(5);
      host_.PumpMessages();
    }
    std::vector<std::string> out;
    out.swap(found);
    return out;
  };
  EXPECT_EQ(search(u"", SEARCH_DOWN), VARIANT_FALSE);
  EXPECT_EQ(search(u"alpha", SEARCH_DOWN), VARIANT_TRUE);
  EXPECT_EQ(answers(1), std::vector<std::string>{"1 true"});
  // The next hit is on page 2: the view goes there.
  search(u"alpha", SEARCH_DOWN);
  EXPECT_EQ(answers(1), std::vector<std::string>{"1 true"});
  const int hitTop = 2 * 1060 + (792 - 712) * 4 / 3;
  EXPECT_LE(Bar(SB_VERT).nPos, hitTop);
  EXPECT_GE(Bar(SB_VERT).nPos + kViewHeight, hitTop + 16);
  search(u"alpha", SEARCH_DOWN);
  EXPECT_EQ(answers(1), std::vector<std::string>{"1 false"});
  // Back up from the end: page 2's hit, then page 0's.
  search(u"alpha", SEARCH_UP);
  EXPECT_EQ(answers(1), std::vector<std::string>{"1 true"});
  search(u"alpha", SEARCH_UP);
  EXPECT_EQ(answers(1), std::vector<std::string>{"1 true"});

  // A search replaced before its answer came: only the new one is answered.
  ASSERT_EQ(viewer_->PDFJump(0, 792, nullptr), S_OK);
  search(u"delta", SEARCH_DOWN);
  search(u"gamma", SEARCH_UP);
  EXPECT_EQ(answers(1), std::vector<std::string>{"1 true"});
  // Closed before the answer came: none is told.
  search(u"delta", SEARCH_DOWN);
  viewer_->PDFClose();
  EXPECT_EQ(answers(0), std::vector<std::string>{});
}

TEST_F(ViewerControlTest, ASelectionDraggedOverTheTextIsCopied) {
  Open();
  ShowFirstPageTop();
  ASSERT_EQ(viewer_->put_PDFTool(TOOL_SELECT), S_OK);
  auto copy = [&]() {
    VARIANT_BOOL ret = 7;
    EXPECT_EQ(viewer_->PDFCopyText(&ret), S_OK);
    std::u16string text;
    KLClipboardText(&text);
    return std::make_pair(ret, KLUtf16ToUtf8(text.c_str()));
  };
  // Inside "alpha" to inside "beta": both words whole, with the tint over them.
  Mouse(WM_LBUTTONDOWN, ViewX(30), ViewY(583));
  Mouse(WM_MOUSEMOVE, ViewX(70), ViewY(583));
  Mouse(WM_LBUTTONUP, ViewX(70), ViewY(583));
  EXPECT_EQ(copy(), std::make_pair(VARIANT_TRUE, std::string("alpha beta")));
  // 0xFF4000 at alpha 64 over white: blue 255, green (64 x 64 + 255 x 191) / 255, red 191.
  // The space between the words holds no glyph.
  EXPECT_EQ(Pixel(ViewX(51), ViewY(583)), 0xBFCFFFu);
  // Down to "gamma" on the next line: a line break between.
  Mouse(WM_LBUTTONDOWN, ViewX(30), ViewY(583));
  Mouse(WM_LBUTTONUP, ViewX(30), ViewY(563));
  EXPECT_EQ(copy(), std::make_pair(VARIANT_TRUE, std::string("alpha beta\r\ngamma")));
}

TEST_F(ViewerControlTest, CopyingNeedsTheRightToExtractText) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string locked = path_ + ".locked.pdf";
  ASSERT_EQ(RunTool({"qpdf", "--encrypt", "user", "owner", "256", "--extract=n", "--", path_, locked}).exitCode, 0);
  for (const char* password : {"user", "owner"}) {
    SCOPED_TRACE(password);
    ASSERT_EQ(OpenPath(locked, password), KLERR_OK);
    Open();
    ShowFirstPageTop();
    ASSERT_EQ(viewer_->put_PDFTool(TOOL_SELECT), S_OK);
    ASSERT_TRUE(OpenClipboard(nullptr) && EmptyClipboard() && CloseClipboard());
    Mouse(WM_LBUTTONDOWN, ViewX(30), ViewY(583));
    Mouse(WM_LBUTTONUP, ViewX(70), ViewY(583));
    VARIANT_BOOL ret = 7;
    EXPECT_EQ(viewer_->PDFCopyText(&ret), S_OK);
    const bool may = std::string(password) == "owner";
    EXPECT_EQ(ret, may ? VARIANT_TRUE : VARIANT_FALSE);
    EXPECT_EQ(IsClipboardFormatAvailable(CF_UNICODETEXT), may ? TRUE : FALSE);
  }
}

TEST_F(ViewerControlTest, CloseForgetsTheDocumentAndTheTool) {
  Open();
  ASSERT_EQ(viewer_->put_PDFTool(TOOL_SELECT), S_OK);
  ASSERT_EQ(viewer_->PDFClose(), S_OK);
  KELVO_TOOL tool = TOOL_SELECT;
  viewer_->get_PDFTool(&tool);
  EXPECT_EQ(tool, TOOL_DRAG);
  EXPECT_EQ(Scale(), -1.0f);
  EXPECT_EQ(Bar(SB_VERT).nMax, 0);
  host_.PumpMessages();
  EXPECT_EQ(Pixel(300, 200), 0xC0C0C0u) << "background only";
  // Without a document nothing acts.
  VARIANT_BOOL ret = 7;
  EXPECT_EQ(viewer_->PDFJump(0, 0, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_FALSE);
  EXPECT_EQ(viewer_->PDFCopyText(&ret), S_OK);
  EXPECT_EQ(ret, VARIANT_FALSE);
  Click(300, 200);
  Wheel(300, 200, -120);
}

TEST_F(ViewerControlTest, TheDocumentClosedUnderTheViewStaysSafe) {
  Open();
  ShowFirstPageTop();
  doc_->Close();
  // The view keeps its own hold on the pages it shows: painting, scrolling, zooming and clicks
  // reach no freed memory.
  ASSERT_EQ(viewer_->put_PDFScale(1.5f), S_OK);
  Wheel(300, 200, -240);
  ASSERT_EQ(viewer_->PDFChangeView(VOP_END), S_OK);
  for (int i = 0; i < 50; ++i) {
    host_.PumpMessages();
    KLWaitForMessage(2);
  }
  Click(300, 200);
  // A sink that closes the view in the middle of an event.
  host_.AdviseEvents(DIID__IKelvoViewerEvents, [&](DISPID, const std::vector<VARIANT>&) {
    viewer_->PDFClose();
  });
  ASSERT_EQ(viewer_->put_PDFScale(1.0f), S_OK);
  EXPECT_EQ(Scale(), -1.0f);
}

}  // namespace
}  // namespace kltest
