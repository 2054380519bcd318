/*
 * Shows a document in a window of tiles and turns window messages and automation calls into
 * scrolling, zooming, selecting and searching, with events fired back to the host. Input handlers
 * change the layout's scroll or zoom, then call UpdateScrollBars and Repaint, which paints at once
 * through OnDraw. A layout exists just while a document is shown in a supported mode, so methods
 * test m_layout before using it. Rendered tiles and search answers come back as WM_KLV_NOTIFY. An
 * event sink can call back in and close the view, so m_layout has to be tested again after an
 * event.
 */
#include "com/kelvo_viewer.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "com/kelvo_annot.h"
#include "com/kelvo_doc.h"
#include "com/kelvo_module.h"
#include "com/kelvo_page.h"
#include "com/kelvo_resource_ids.h"
#include "com/render_job.h"
#include "com/shared_doc.h"
#include "com/text_selection.h"
#include "core/memory.h"
#include "core/pdf_doc.h"
#include "core/text_convert.h"
#include "platform/clipboard.h"
#include "platform/kernel.h"
#include "platform/message_box.h"
#include "platform/oleauto.h"
#include "security/sec_hand_std.h"

namespace {

// Sinks tell the events apart by these numbers, so they have to agree with the event interface a
// host was built against.
constexpr DISPID kDispFound = 1;
constexpr DISPID kDispPageChanged = 2;
constexpr DISPID kDispZoomChanged = 3;
constexpr DISPID kDispGotoPage = 4;
constexpr DISPID kDispOpenUri = 5;
constexpr DISPID kDispAnnotClicked = 6;

constexpr COLORREF kBackgroundColor = 0xC0C0C0;
constexpr COLORREF kWhite = 0xFFFFFF;
// A COLORREF is 0x00BBGGRR, so this is full blue with some green and no red.
constexpr COLORREF kSelectionColor = 0xFF4000;
constexpr int kOverlaySide = 8;
// Where one processor runs both threads, the tiles near the view are rendered ahead once the view
// has been complete this long, so that they never hold up what the host does as soon as the view
// is whole (elsewhere the layout queues them behind the view's at once).
constexpr UINT_PTR kRenderAheadTimer = 1;
constexpr UINT kRenderAheadDelayMs = 50;

// A press is a click when it is shorter and smaller than these.
constexpr uint32_t kClickMilliseconds = 500;
constexpr int kClickPixels = 10;
// One line of a scroll bar.
constexpr int32_t kLineStep = 4;
// SIF_DISABLENOSCROLL greys out a bar that has nothing to scroll instead of hiding it, so the
// client area keeps its size.
constexpr int kSetAllScrollInfo = SIF_ALL | SIF_DISABLENOSCROLL;

const WCHAR kModeText[] = u"Only Continous and dual continous layout mode is supported.";
const WCHAR kModeCaption[] = u"Layout Mode";

// The keys that scroll, as scroll-bar requests.
struct KeyScroll {
  WPARAM key;
  int bar;
  int code;
};
// Horizontal and vertical codes share their values (SB_LINELEFT and SB_LINEUP are both 0), so the
// bar column is what makes a row horizontal.
constexpr KeyScroll kKeyScrolls[] = {
    {VK_PRIOR, SB_VERT, SB_PAGEUP},    {VK_NEXT, SB_VERT, SB_PAGEDOWN},
    {VK_END, SB_VERT, SB_BOTTOM},      {VK_HOME, SB_VERT, SB_TOP},
    {VK_LEFT, SB_HORZ, SB_LINELEFT},   {VK_UP, SB_VERT, SB_LINEUP},
    {VK_RIGHT, SB_HORZ, SB_LINERIGHT}, {VK_DOWN, SB_VERT, SB_LINEDOWN},
};

// PDFChangeView's operations 1 to 8, as scroll-bar requests.
constexpr KeyScroll kViewOps[] = {
    {VOP_MOVEUP, SB_VERT, SB_LINEUP},     {VOP_MOVEDOWN, SB_VERT, SB_LINEDOWN},
    {VOP_MOVELEFT, SB_HORZ, SB_LINELEFT}, {VOP_MOVERIGHT, SB_HORZ, SB_LINERIGHT},
    {VOP_PAGEUP, SB_VERT, SB_PAGEUP},     {VOP_PAGEDOWN, SB_VERT, SB_PAGEDOWN},
    {VOP_HOME, SB_VERT, SB_TOP},          {VOP_END, SB_VERT, SB_BOTTOM},
};

// A scaled value truncated to a fixed value; values beyond int64 saturate.
CKLFixed Truncated(double scaled) {
  // The limit lies below the int64 maximum of about 9.2e18, because converting a double outside
  // the range is undefined. A NaN passes through the clamp, so callers test with std::isfinite
  // first.
  constexpr double kLimit = 4.0e18;
  return CKLFixed(static_cast<int64_t>(std::clamp(scaled, -kLimit, kLimit)));
}

// A memory DC with an 8 x 8 bitmap filled with `color`.
void MakeOverlay(HDC screen, COLORREF color, HDC* dc, HBITMAP* bitmap) {
  *dc = CreateCompatibleDC(screen);
  *bitmap = CreateCompatibleBitmap(screen, kOverlaySide, kOverlaySide);
  // The bitmap stays selected for as long as the DC lives, which fixes the order of deletion in
  // FinalRelease.
  SelectObject(*dc, *bitmap);
  HBRUSH brush = CreateSolidBrush(color);
  const RECT all{0, 0, kOverlaySide, kOverlaySide};
  FillRect(*dc, &all, brush);
  DeleteObject(brush);
}

VARIANT IntArg(int32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT FloatArg(float value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R4;
  v.fltVal = value;
  return v;
}

// Borrows the pointer: no reference is added, so the caller keeps its own until the event has been
// fired and must not clear the variant.
VARIANT DispatchArg(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  return v;
}

}  // namespace

CKelvoViewer::CKelvoViewer() = default;
CKelvoViewer::~CKelvoViewer() = default;

// The casts pick one fixed base of an object that has several. COM compares objects by their
// IUnknown pointer, so that query has to give the same pointer each time.
void* CKelvoViewer::KLFindInterface(REFIID riid) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, IID_IKelvoViewer)) {
    return static_cast<IKelvoViewer*>(this);
  }
  if (void* found = KLFindControlInterface(riid)) return found;
  if (IsEqualIID(riid, IID_IConnectionPointContainer)) {
    return static_cast<IConnectionPointContainer*>(this);
  }
  return nullptr;
}

// Makes the drawing objects that depend on neither window nor document, so that the empty view can
// be painted too. The resolution falls back to 96 because get_PDFScale divides by it.
HRESULT CKelvoViewer::FinalConstruct() {
  m_ibeam = LoadCursorW(nullptr, IDC_IBEAM);
  m_arrow = LoadCursorW(nullptr, IDC_ARROW);
  m_hand = LoadCursorW(g_hInstance, MAKEINTRESOURCEW(IDC_VIEWER_DRAG));
  HDC screen = GetDC(nullptr);
  resolution = GetDeviceCaps(screen, LOGPIXELSX);
  if (resolution <= 0) resolution = 96;
  m_backgroundBrush = CreateSolidBrush(kBackgroundColor);
  m_whiteBrush = CreateSolidBrush(kWhite);
  MakeOverlay(screen, kBackgroundColor, &m_grayDC, &m_grayBitmap);
  MakeOverlay(screen, kSelectionColor, &m_selectionDC, &m_selectionBitmap);
  ReleaseDC(nullptr, screen);
  return S_OK;
}

// Closing comes first because it may still paint the empty view with the background brush. The DCs
// go before the bitmaps, since GDI does not delete a bitmap that is selected in a DC.
void CKelvoViewer::FinalRelease() {
  PDFClose();
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(m_backgroundBrush), static_cast<HGDIOBJ>(m_whiteBrush)}) {
    if (object) DeleteObject(object);
  }
  for (HDC dc : {m_grayDC, m_selectionDC}) {
    if (dc) DeleteDC(dc);
  }
  for (HBITMAP bitmap : {m_grayBitmap, m_selectionBitmap}) {
    if (bitmap) DeleteObject(bitmap);
  }
  if (m_hand) DestroyCursor(m_hand);
  m_backgroundBrush = m_whiteBrush = nullptr;
  m_grayDC = m_selectionDC = nullptr;
  m_grayBitmap = m_selectionBitmap = nullptr;
  m_hand = nullptr;
}

BOOL CKelvoViewer::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                        LRESULT& result, DWORD mapId) {
  if (mapId != 0) return FALSE;
  result = 0;
  // Positions are signed: with the mouse captured, a drag past the left or top edge gives negative
  // values, and 0xFFFB must become -5, not 65531.
  const int x = static_cast<SHORT>(LOWORD(lParam));
  const int y = static_cast<SHORT>(HIWORD(lParam));
  switch (message) {
    case WM_CREATE:
      OnCreate(window);
      return TRUE;
    case WM_SIZE:
      OnSize(lParam);
      return TRUE;
    // Claimed so that the default handler does not fill the background before a paint that covers
    // it anyway.
    case WM_ERASEBKGND:
      return TRUE;
    case WM_SETCURSOR:
      OnSetCursor(lParam);
      result = 1;
      return TRUE;
    case WM_HSCROLL:
      OnHScroll(LOWORD(wParam));
      return TRUE;
    case WM_VSCROLL:
      OnVScroll(LOWORD(wParam));
      return TRUE;
    case WM_MOUSEMOVE:
      OnMouseMove(x, y);
      return TRUE;
    case WM_LBUTTONDOWN:
      OnLButtonDown(x, y);
      return TRUE;
    case WM_LBUTTONUP:
      OnLButtonUp(x, y);
      return TRUE;
    case WM_MOUSEWHEEL:
      OnMouseWheel(wParam, lParam);
      return TRUE;
    case WM_KLV_NOTIFY:
      OnNotify(wParam, lParam);
      return TRUE;
    // Answers how many tile jobs are queued. With wParam 1 just those in view count; otherwise the
    // tiles near the view are queued first. The repaint can run an event sink that closes the
    // view, so m_layout is tested after it.
    case WM_KLV_PENDING:
      // Tiles are shown by the paint of their notification; a change to the document is picked
      // up only by a paint.
      if (m_shown && m_shown->ChangeSerial() != m_seenChanges) Repaint();
      if (m_layout && wParam == 1) {
        result = m_layout->QueuedJobsInView();
      } else if (m_layout) {
        m_layout->QueueNearTiles();
        result = m_layout->QueuedJobs();
      }
      return TRUE;
    case WM_TIMER:
      if (wParam != kRenderAheadTimer) return FALSE;
      // A timer repeats until it is killed; stopping it on the first tick makes it a single delay
      // and lets OnDraw arm it again.
      StopRenderAheadTimer();
      if (m_layout) m_layout->QueueNearTiles();
      return TRUE;
    default:
      return FALSE;
  }
}

void CKelvoViewer::OnCreate(HWND window) {
  this->window = window;
  EnableScrollBar(window, SB_BOTH, ESB_ENABLE_BOTH);
  ShowScrollBar(window, SB_BOTH, TRUE);
  // A layout made before this window reports to no window (or to one destroyed since): its
  // render thread is started anew for this one.
  if (m_layout) {
    const int32_t mode = m_viewMode;
    DestroyLayout();
    m_viewMode = 0;
    put_PDFViewMode(static_cast<KELVO_VIEWMODE>(mode));
  }
}

void CKelvoViewer::OnSize(LPARAM lParam) {
  // A minimised window reports a size of zero; the layout then keeps its last size.
  if (!LOWORD(lParam) || !HIWORD(lParam) || !m_layout || !m_hWnd) return;
  RECT client{0, 0, 0, 0};
  GetClientRect(m_hWnd, &client);
  if (client.right - client.left <= 0 || client.bottom - client.top <= 0) return;
  m_layout->Resize(client.right - client.left, client.bottom - client.top);
  FireZoomChanged();
  UpdateScrollBars();
  Repaint();
}

void CKelvoViewer::OnSetCursor(LPARAM lParam) {
  if (LOWORD(lParam) == HTCLIENT && m_layout) {
    SetCursor(m_tool == TOOL_DRAG ? m_hand : m_ibeam);
  } else {
    SetCursor(m_arrow);
  }
}

void CKelvoViewer::OnNotify(WPARAM wParam, LPARAM lParam) {
  if (wParam == 0) {
    // A rendered tile changes its own box alone.
    const RECT box = m_layout ? m_layout->TileBox(reinterpret_cast<const void*>(lParam)) : RECT{0, 0, 0, 0};
    Repaint(&box);
    return;
  }
  if (wParam != 2) return;
  // Each step posted is answered once, in order; the answer of a step whose search was replaced
  // or closed since is not told.
  ++m_answers;
  // The counters may wrap, so their difference is taken as signed. If three steps had been posted
  // when the search was replaced, m_staleAnswers is 3: answers 1 to 3 give 2, 1 and 0 and are
  // dropped, answer 4 gives -1 and is told.
  if (static_cast<int32_t>(m_staleAnswers - m_answers) >= 0) return;
  const bool found = lParam != 0;
  if (found && m_layout) {
    m_layout->ScrollToHit();
    UpdateScrollBars();
    Repaint();
  }
  // Fired last, so that a sink finds the view already scrolled to the hit.
  FireFound(found);
}

// Starts from the bar's own position, so other code that moves the layout has to call
// UpdateScrollBars, or the next step would start from an old place. The thumb is read from
// nTrackPos because the message itself carries just 16 bits of it. Codes above SB_BOTTOM, such as
// SB_ENDSCROLL, move nothing.
void CKelvoViewer::OnScroll(int bar, int code) {
  if (!m_layout || code > SB_BOTTOM) return;
  const bool horizontal = bar == SB_HORZ;
  const int32_t view = horizontal ? m_layout->viewWidth : m_layout->viewHeight;
  const int32_t size = horizontal ? m_layout->docWidth : m_layout->docHeight;
  int32_t& scroll = horizontal ? m_layout->scrollX : m_layout->scrollY;
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS | SIF_TRACKPOS, 0, 0, 0, 0, 0};
  if (!m_hWnd || !GetScrollInfo(m_hWnd, bar, &info)) {
    info.nPos = info.nTrackPos = horizontal ? m_layout->ClampX(scroll) : m_layout->ClampY(scroll);
  }
  // 64-bit, so that a step past the int32 range cannot wrap before the clamp. With a view of 600
  // and a document of 2000, a page step is 300 and SB_BOTTOM goes to 1400.
  int64_t next = info.nPos;
  switch (code) {
    case SB_LINEUP: next -= kLineStep; break;
    case SB_LINEDOWN: next += kLineStep; break;
    case SB_PAGEUP: next -= view >> 1; break;
    case SB_PAGEDOWN: next += view >> 1; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: next = info.nTrackPos; break;
    case SB_TOP: next = 0; break;
    default: next = int64_t{size} - view; break;  // SB_BOTTOM
  }
  if (next == info.nPos) return;
  scroll = horizontal ? m_layout->ClampX(next) : m_layout->ClampY(next);
  if (scroll == info.nPos) return;
  if (m_hWnd) SetScrollPos(m_hWnd, bar, scroll, TRUE);
  Repaint();
}

// Capture keeps the moves and the release coming when the pointer leaves the window. When
// selecting, a press on the page already selected keeps the selection object and clears its range,
// another page gets a new object, and a press outside the pages leaves none.
void CKelvoViewer::OnLButtonDown(int x, int y) {
  if (!m_layout) return;
  if (m_hWnd) SetCapture(m_hWnd);
  m_buttonDown = 1;
  m_pressX = x;
  m_pressY = y;
  if (m_tool != TOOL_DRAG) {
    const int32_t page = m_layout->PageAtPoint(x, y);
    if (m_selection && m_selection->pageIndex == page) {
      m_selection->ClearRange();
    } else {
      delete m_selection;
      m_selection = nullptr;
    }
    if (!m_selection && page >= 0) m_selection = new (std::nothrow) CKLVSelection(m_layout->doc, page);
    return;
  }
  // The clamped position is stored, so that the content follows the pointer from the first pixel
  // even if the raw scroll lies outside the range.
  m_scrollAtPressX = m_layout->ClampX(m_layout->scrollX);
  m_scrollAtPressY = m_layout->ClampY(m_layout->scrollY);
  m_pressTime = GetTickCount();
}

void CKelvoViewer::OnMouseMove(int x, int y) {
  if (!m_layout || !m_buttonDown) return;
  if (m_tool == TOOL_DRAG) {
    DragScroll(x, y);
    UpdateScrollBars();
    Repaint();
  } else if (m_selection) {
    ExtendSelection(x, y);
    Repaint();
  }
}

void CKelvoViewer::OnLButtonUp(int x, int y) {
  if (!m_layout || !m_buttonDown) return;
  if (m_tool != TOOL_DRAG) {
    if (m_selection) ExtendSelection(x, y);
  } else {
    // The unsigned subtraction stays right when the tick count wraps. A movement of 9 pixels still
    // counts as a click, 10 does not. A click that meets no annotation is finished as a drag.
    const bool click = GetTickCount() - m_pressTime < kClickMilliseconds &&
                       std::abs(x - m_pressX) < kClickPixels && std::abs(y - m_pressY) < kClickPixels;
    if (!click || !ClickAnnotation(x, y)) {
      DragScroll(x, y);
      UpdateScrollBars();
    }
  }
  m_buttonDown = 0;
  Repaint();
  ReleaseCapture();
}

// Measures from the press, not from the last move, so that clamping at an edge adds up no error.
// With scroll 100, a press at x 300 and the pointer now at 250, the result is 100 + 300 - 250 =
// 150: the content moves left with the pointer.
void CKelvoViewer::DragScroll(int x, int y) {
  if (!m_layout) return;
  m_layout->scrollX = m_layout->ClampX(int64_t{m_scrollAtPressX} + m_pressX - x);
  m_layout->scrollY = m_layout->ClampY(int64_t{m_scrollAtPressY} + m_pressY - y);
}

// Needs a layout and a selection, which the callers test. Both ends are asked for on the page
// where the selection began; if either cannot be mapped, the last range stays.
void CKelvoViewer::ExtendSelection(int x, int y) {
  const CKLVHit from = m_layout->PagePoint(m_selection->pageIndex, m_pressX, m_pressY);
  const CKLVHit to = m_layout->PagePoint(m_selection->pageIndex, x, y);
  if (from.page < 0 || to.page < 0) return;
  m_selection->SetRange(from.x, from.y, to.x, to.y);
}

// Returns true if an annotation was hit, and OnLButtonUp then does not scroll. A destination in
// the document wins over a URI, and an annotation with neither is handed to the host itself. Each
// branch fires its event as its last use of the view, since a sink may close it.
bool CKelvoViewer::ClickAnnotation(int x, int y) {
  const CKLVHit hit = m_layout->HitTest(x, y);
  if (hit.page < 0 || !m_shown) return false;
  // Only a tile that has been rendered holds the page's content, and with it its annotations.
  CPDFPage* page = nullptr;
  for (CKLVRenderJob* job : m_layout->slots[hit.page].jobs) {
    if (job && (page = job->page.load())) break;
  }
  if (!page) return false;
  CPDFDoc* doc = m_shown->doc;
  const CPDFAnnot* annot = doc->GetAnnotAtPoint(page, &hit.x, &hit.y);
  if (!annot) return false;
  CKLFixed top = 0;
  const int32_t dest = doc->GetAnnotDest(hit.page, annot, &top);
  CPDFStrUTF16 uri;
  doc->GetAnnotURI(annot, &uri);
  if (dest >= 0) {
    // Listed last argument first, the order of rgvarg in IDispatch::Invoke, so the page number
    // stands after the top.
    VARIANT args[2] = {FloatArg(CKLFixed::ToFloat(top)), IntArg(dest)};
    m_events.Fire(kDispGotoPage, args, 2);
  } else if (uri.text && uri.text[0]) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = SysAllocString(uri.text);
    if (arg.bstrVal) m_events.Fire(kDispOpenUri, &arg, 1);
    VariantClear(&arg);
  } else {
    FireAnnotClicked(hit.page, annot);
  }
  return true;
}

void CKelvoViewer::FireAnnotClicked(int32_t pageIndex, const CPDFAnnot* annot) {
  // Both objects hold what they stand for themselves, before any sink runs: a sink may close
  // the view and with it the tiles that hold the page.
  IKelvoAnnot* annotObj = nullptr;
  if (FAILED(CKelvoAnnot::Create(m_shown, pageIndex, annot, &annotObj))) return;
  IKelvoPage* pageObj = nullptr;
  CPDFPage* page = m_shown->doc->GetPage(pageIndex);
  // A successful Create has taken over the page reference, so it is given back here just when
  // Create failed.
  if (!page || FAILED(CKelvoPage::Create(m_shown, page, pageIndex, &pageObj))) {
    if (page) m_shown->doc->ReleasePage(page);
    annotObj->Release();
    return;
  }
  // The variants borrow both objects; the two releases after the event match the reference that
  // each Create returned.
  VARIANT args[2] = {DispatchArg(annotObj), DispatchArg(pageObj)};
  m_events.Fire(kDispAnnotClicked, args, 2);
  pageObj->Release();
  annotObj->Release();
}

void CKelvoViewer::OnMouseWheel(WPARAM wParam, LPARAM lParam) {
  if (!m_layout) return;
  // Wheel messages carry screen coordinates, unlike the other mouse messages, so they are
  // converted before serving as the anchor of the zoom.
  POINT point{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
  if (m_hWnd) ScreenToClient(m_hWnd, &point);
  const int32_t delta = GET_WHEEL_DELTA_WPARAM(wParam);
  if (LOWORD(wParam) & MK_CONTROL) {
    const int64_t zoom = m_layout->zoom;
    // The two factors undo each other: 1000 goes to 1250 and back to 1000. The product is 64-bit,
    // so a large zoom cannot overflow it.
    ZoomAbout(point.x, point.y, CKLFixed(delta > 0 ? zoom * 5 / 4 : zoom * 4 / 5));
  } else {
    // One notch is 120 and moves 120 pixels; turning the wheel away from the user gives a positive
    // delta and scrolls up.
    m_layout->scrollY = m_layout->ClampY(int64_t{m_layout->ClampY(m_layout->scrollY)} - delta);
  }
  UpdateScrollBars();
  Repaint();
}

// Keeps the page point under x, y in place: it is looked up before the zoom changes and scrolled
// back to the same spot afterwards. The old jobs are retired before the change. The caller needs a
// layout, and has to update the bars and repaint.
void CKelvoViewer::ZoomAbout(int32_t x, int32_t y, CKLFixed zoom) {
  const CKLVHit anchor = m_layout->HitTest(x, y);
  m_layout->RetireAllJobs();
  if (!m_layout->slots.Empty() && m_layout->viewWidth > 0 && m_layout->viewHeight > 0 &&
      zoom != m_layout->zoom) {
    m_layout->SetZoom(&zoom);
  }
  m_layout->TrimJobs();
  m_layout->ScrollToPoint(x, y, anchor);
  FireZoomChanged();
}

// A key from the table counts as handled even when the view cannot move; other messages go to the
// container's site.
HRESULT CKelvoViewer::TranslateAccelerator(LPMSG message) {
  if (message && message->message == WM_KEYDOWN) {
    for (const KeyScroll& key : kKeyScrolls) {
      if (message->wParam != key.key) continue;
      OnScroll(key.bar, key.code);
      return S_OK;
    }
  }
  return ForwardAcceleratorToSite(message);
}

// RenderChanges runs before the tiles are drawn, so that changed areas are asked for again in the
// same paint. Search hits and the selection go on top of the pages. The page event comes last,
// because a sink may close the document while the layout is still in use.
HRESULT CKelvoViewer::OnDraw(HDC dc, const RECT& bounds) {
  CKLVDrawContext context;
  context.backgroundBrush = m_backgroundBrush;
  context.whiteBrush = m_whiteBrush;
  context.grayOverlay = m_grayDC;
  context.selectionOverlay = m_selectionDC;
  context.dc = dc;
  RECT client = bounds;
  if (m_hWnd) GetClientRect(m_hWnd, &client);
  if (!m_layout) {
    if (client.right > client.left && client.bottom > client.top) FillRect(dc, &client, m_backgroundBrush);
    return S_OK;
  }
  RenderChanges();
  m_layout->Draw(context);
  // The delay runs from the first paint that finds the view whole while tiles near it wait.
  if (!m_renderAheadArmed && m_layout->nearLeft && m_hWnd && m_layout->QueuedJobsInView() == 0)
    m_renderAheadArmed = SetTimer(m_hWnd, kRenderAheadTimer, kRenderAheadDelayMs, nullptr) != 0;
  m_layout->DrawSearchHits(context);
  DrawSelection(context);
  // The current page is the one a quarter of the way in from the top left: in a client area of 800
  // by 600, the one at 200, 150.
  const int32_t page = m_layout->PageAtPoint((client.right - client.left) >> 2,
                                             (client.bottom - client.top) >> 2);
  if (page != m_lastPage) {
    m_lastPage = page;
    FireInt(kDispPageChanged, page);
  }
  return S_OK;
}

void CKelvoViewer::DrawSelection(const CKLVDrawContext& context) {
  if (!m_selection || m_selection->pageIndex >= m_layout->slots.Count()) return;
  const CKLVPageSlot& slot = m_layout->slots[m_selection->pageIndex];
  if (slot.zoom <= 0) return;
  const int32_t height = slot.height100;
  const int32_t x = slot.PageLeft() - m_layout->ClampX(m_layout->scrollX);
  // The page's top edge in the window, measured back from its bottom by its height in pixels at
  // the slot's own zoom.
  const int32_t y = slot.PageBottom() - m_layout->ClampY(m_layout->scrollY) - KLVPointPixels(height, slot.zoom);
  m_selection->Draw(context, slot.zoom, KLVPoints(height), x, y);
}

// Needs a layout if a document is shown; OnDraw has tested for one. Storing the serial that
// ChangesSince returns keeps the next paint from taking the same changes again.
void CKelvoViewer::RenderChanges() {
  if (!m_shown) return;
  CKLArray<CKLSharedDoc::Change> changes;
  m_seenChanges = m_shown->ChangesSince(m_seenChanges, &changes);
  for (const CKLSharedDoc::Change& change : changes) m_layout->RenderAgain(change.page, change.box);
}

// Paints at once instead of invalidating, so the page event of OnDraw runs inside this call and
// callers must not rely on the layout after it. A box limits the painting to its own area.
void CKelvoViewer::Repaint(const RECT* box) {
  if (!m_hWnd) return;
  HDC dc = GetDC(m_hWnd);
  if (!dc) return;
  if (box) IntersectClipRect(dc, box->left, box->top, box->right, box->bottom);
  RECT client{0, 0, 0, 0};
  GetClientRect(m_hWnd, &client);
  OnDraw(dc, client);
  ReleaseDC(m_hWnd, dc);
}

// Puts the layout's sizes and clamped scroll into the bars, where OnScroll reads its start.
// Without a layout the ranges are zero.
void CKelvoViewer::UpdateScrollBars() {
  if (!m_hWnd) return;
  SCROLLINFO vertical{sizeof(SCROLLINFO), kSetAllScrollInfo, 0, 0, 0, 0, 0};
  SCROLLINFO horizontal = vertical;
  if (m_layout) {
    vertical.nMax = m_layout->docHeight;
    vertical.nPage = static_cast<UINT>(std::max(m_layout->viewHeight, 0));
    vertical.nPos = vertical.nTrackPos = m_layout->ClampY(m_layout->scrollY);
    horizontal.nMax = m_layout->docWidth;
    horizontal.nPage = static_cast<UINT>(std::max(m_layout->viewWidth, 0));
    horizontal.nPos = horizontal.nTrackPos = m_layout->ClampX(m_layout->scrollX);
  }
  SetScrollInfo(m_hWnd, SB_VERT, &vertical, TRUE);
  SetScrollInfo(m_hWnd, SB_HORZ, &horizontal, TRUE);
}

void CKelvoViewer::OnSearchDone(int found) {
  if (found && m_hWnd) Repaint();
  FireFound(found != 0);
}

// Reads the scale back from the layout, so the host is told the zoom in effect, not the one asked
// for; -1 means there is no layout.
void CKelvoViewer::FireZoomChanged() {
  FLOAT scale = -1.0f;
  get_PDFScale(&scale);
  VARIANT arg = FloatArg(scale);
  m_events.Fire(kDispZoomChanged, &arg, 1);
}

void CKelvoViewer::FireFound(bool found) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BOOL;
  arg.boolVal = found ? VARIANT_TRUE : VARIANT_FALSE;
  m_events.Fire(kDispFound, &arg, 1);
}

void CKelvoViewer::FireInt(DISPID id, int32_t value) {
  VARIANT arg = IntArg(value);
  m_events.Fire(id, &arg, 1);
}

void CKelvoViewer::StopRenderAheadTimer() {
  if (m_renderAheadArmed && m_hWnd) KillTimer(m_hWnd, kRenderAheadTimer);
  m_renderAheadArmed = false;
}

void CKelvoViewer::DestroyLayout() {
  StopRenderAheadTimer();
  if (!m_layout) return;
  // The answers of steps still on their way belong to this layout's search.
  m_staleAnswers = m_stepsPosted;
  CKLVLayout* layout = m_layout;
  // Cleared before the teardown, so that code reached meanwhile finds no layout instead of a
  // half-destroyed one.
  m_layout = nullptr;
  layout->Clear();
  delete layout;
}

HRESULT CKelvoViewer::PDFOpen(IKelvoDoc* doc, KELVO_VIEWMODE vmode, LONG pageGap,
                              VARIANT_BOOL* ret) {
  if (ret) *ret = VARIANT_FALSE;
  if (!doc || vmode == 0) return S_OK;
  const CKelvoDoc* owner = CKelvoDoc::FromInterface(doc);
  CKLSharedDoc* shared = owner ? owner->SharedDoc() : nullptr;
  // A document object of another make, or one with no open document, has no pages to show.
  if (!shared || shared->IsClosed()) return S_OK;
  // A sink of the events PDFClose fires may release the document: it is held first.
  doc->AddRef();
  // These references also let the document already shown be opened again: they hold it while
  // CloseDocument gives the old ones back, and then belong to m_docObj and m_shown.
  shared->AddRef();
  // No paint of the empty view in between: the new layout paints every pixel.
  CloseDocument();
  m_docObj = doc;
  m_shown = shared;
  // Changes made before are in the tiles the new layout renders.
  CKLArray<CKLSharedDoc::Change> before;
  m_seenChanges = shared->ChangesSince(UINT64_MAX, &before);
  // Rounds up to an even gap, so that half of it is whole: 5 gives 6 and 4 stays 4. The sum is
  // 64-bit because the largest LONG plus 1 would overflow, and the upper limit is the largest even
  // int32.
  m_pageGap = static_cast<int32_t>(std::clamp<int64_t>((int64_t{pageGap} + 1) & ~int64_t{1}, INT32_MIN, INT32_MAX - 1));
  // An unsupported mode leaves the document held without a layout; setting a supported one later
  // builds it.
  put_PDFViewMode(vmode);
  if (!m_layout) ShowEmpty();
  if (ret) *ret = VARIANT_TRUE;
  return S_OK;
}

HRESULT CKelvoViewer::PDFClose() {
  CloseDocument();
  ShowEmpty();
  return S_OK;
}

// The layout goes before the document it renders from, and the members are cleared before the
// releases. Emptying the last pattern makes the next search start anew, since PDFSearch refuses an
// empty one.
void CKelvoViewer::CloseDocument() {
  delete m_selection;
  m_selection = nullptr;
  DestroyLayout();
  CKLSharedDoc* shown = m_shown;
  IKelvoDoc* docObj = m_docObj;
  m_shown = nullptr;
  m_docObj = nullptr;
  if (shown) shown->Release();
  if (docObj) docObj->Release();
  m_viewMode = 0;
  m_tool = TOOL_DRAG;
  m_buttonDown = 0;
  m_lastPattern[0] = 0;
  m_lastWholeWord = 0;
  m_lastMatchCase = 0;
}

void CKelvoViewer::ShowEmpty() {
  if (!m_hWnd) return;
  UpdateScrollBars();
  Repaint();
}

HRESULT CKelvoViewer::get_PDFViewMode(KELVO_VIEWMODE* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = static_cast<KELVO_VIEWMODE>(m_viewMode);
  return S_OK;
}

HRESULT CKelvoViewer::put_PDFViewMode(KELVO_VIEWMODE value) {
  const int32_t mode = value;
  // An equal mode is skipped just while a layout exists, so setting it again tries once more after
  // an allocation failed.
  if (mode == 0 || (m_layout && mode == m_viewMode)) return S_OK;
  if (mode != KLVM_CONTINOUS && mode != KLVM_DUAL_CONTINOUS) {
    MessageBoxW(OwnerWindow(), kModeText, kModeCaption, MB_OK);
    return S_OK;
  }
  m_viewMode = mode;
  // No layout without a document; PDFOpen builds it.
  if (!m_shown) return S_OK;
  CKLVHit anchor;
  // The page point in the middle of the view is remembered and scrolled back to the middle once
  // the new layout has its size.
  if (m_layout) anchor = m_layout->HitTest(m_layout->viewWidth / 2, m_layout->viewHeight / 2);
  DestroyLayout();
  CKLVLayout* layout = mode == KLVM_DUAL_CONTINOUS
                           ? static_cast<CKLVLayout*>(new (std::nothrow) CKLVLayoutDual(m_shown->doc, m_pageGap, this))
                           : new (std::nothrow) CKLVLayoutContinous(m_shown->doc, m_pageGap, this);
  if (!layout) return E_OUTOFMEMORY;
  layout->renderAheadLater = true;
  layout->StartRenderThread();
  layout->MakeSlots();
  // Set once the thread and the slots exist. Without a window the layout has no size yet, and
  // OnCreate builds it anew when the window comes.
  m_layout = layout;
  if (!m_hWnd) return S_OK;
  RECT client{0, 0, 0, 0};
  GetClientRect(m_hWnd, &client);
  const int32_t w = client.right - client.left, h = client.bottom - client.top;
  if (w > 0 && h > 0) {
    m_layout->Resize(w, h);
    m_layout->ScrollToPoint(w / 2, h / 2, anchor);
  }
  FireZoomChanged();
  UpdateScrollBars();
  Repaint();
  return S_OK;
}

// Zoom counts pixels per point, and a point is 1/72 inch: at a resolution of 96, a zoom of 4/3
// gives 4/3 * 72 / 96 = 1. put_PDFScale goes the other way.
HRESULT CKelvoViewer::get_PDFScale(FLOAT* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_layout ? CKLFixed::ToFloat(CKLFixed(int64_t{m_layout->zoom} * 72 / resolution)) : -1.0f;
  return S_OK;
}

HRESULT CKelvoViewer::put_PDFScale(FLOAT value) {
  // A scale that is not a number would become the default or the largest zoom.
  if (!m_layout || !std::isfinite(value)) return S_OK;
  const float unit = static_cast<float>(int64_t{resolution} * CKLFixed::kOne / 72);
  RECT client{0, 0, m_layout->viewWidth, m_layout->viewHeight};
  if (m_hWnd) GetClientRect(m_hWnd, &client);
  ZoomAbout((client.right - client.left) >> 1, (client.bottom - client.top) >> 1,
            Truncated(unit * value));
  UpdateScrollBars();
  Repaint();
  return S_OK;
}

HRESULT CKelvoViewer::get_PDFTool(KELVO_TOOL* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = static_cast<KELVO_TOOL>(m_tool);
  return S_OK;
}

// The mouse methods compare the tool with TOOL_DRAG alone, so another value acts as text
// selection.
HRESULT CKelvoViewer::put_PDFTool(KELVO_TOOL value) {
  m_tool = value;
  return S_OK;
}

// VARIANT_TRUE means that the search was accepted, not that something was found; the result comes
// with the found event, possibly after this call has returned.
HRESULT CKelvoViewer::PDFSearch(BSTR pat, VARIANT_BOOL match_case, VARIANT_BOOL whole_word,
                                KELVO_SEARCHDIR dir, VARIANT_BOOL* ret) {
  if (ret) *ret = VARIANT_FALSE;
  if (!pat || !pat[0] || !m_layout) return S_OK;
  if (ret) *ret = VARIANT_TRUE;
  const int32_t direction = dir == SEARCH_DOWN ? CKLVSearchJob::kDown : CKLVSearchJob::kUp;
  StartSearchIfChanged(pat, match_case != 0, whole_word != 0, direction);
  if (m_layout->slots.Empty()) {
    // A document without pages has nothing to search: the search ends at once, not found.
    UpdateScrollBars();
    Repaint();
    OnSearchDone(0);
    return S_OK;
  }
  // Just the steps left pending are counted, and OnNotify counts their answers; the two counts
  // have to match for stale answers to be told apart.
  if (CKLVSearchJob::Step(m_layout, direction) == CKLVSearchJob::kPending) ++m_stepsPosted;
  // A sink of the answer may have closed the view.
  if (m_layout) UpdateScrollBars();
  Repaint();
  return S_OK;
}

// The direction is not compared, so turning round goes on with the same search instead of starting
// a new one.
void CKelvoViewer::StartSearchIfChanged(const WCHAR* pattern, int32_t matchCase, int32_t wholeWord,
                                        int32_t direction) {
  int32_t length = 0;
  while (length < CKLVSearchJob::kPatternUnits && pattern[length]) ++length;
  // The comparison takes in the terminating zero, so "ab" does not match a stored "abc". A pattern
  // that fills kPatternUnits is stored cut short and therefore counts as new each time.
  const bool same = length < CKLVSearchJob::kPatternUnits && matchCase == m_lastMatchCase &&
                    wholeWord == m_lastWholeWord &&
                    std::equal(pattern, pattern + length + 1, m_lastPattern);
  if (same) return;
  if (!m_layout->slots.Empty()) {
    CKLVSearchJob::Start(m_layout, pattern, matchCase, wholeWord, direction);
    m_staleAnswers = m_stepsPosted;
  }
  const int32_t kept = std::min(length, CKLVSearchJob::kPatternUnits - 1);
  std::copy_n(pattern, kept, m_lastPattern);
  m_lastPattern[kept] = 0;
  m_lastMatchCase = matchCase;
  m_lastWholeWord = wholeWord;
}

HRESULT CKelvoViewer::PDFJump(LONG pageno, FLOAT top, VARIANT_BOOL* ret) {
  if (ret) *ret = VARIANT_FALSE;
  if (!m_shown || !m_layout || pageno < 0 || pageno >= m_layout->slots.Count() || !std::isfinite(top)) {
    return S_OK;
  }
  CKLVHit point;
  point.x = 0;
  // A top above the page (as a destination without one may report) shows the page from its
  // top, one below it from its bottom: the view stays on the page asked for.
  const CKLFixed pageTop = KLVPoints(m_layout->slots[pageno].height100);
  // Heights count up from the bottom of the page: on a page 792 points high, a top of 900 becomes
  // 792 and one of -5 becomes 0.
  point.y = std::max(CKLFixed(0), std::min(Truncated(static_cast<double>(top) * CKLFixed::kOne), pageTop));
  point.page = pageno;
  // Places the point half a gap in from the view's top left corner, so that a strip of the gap
  // shows beside the page.
  m_layout->ScrollToPoint(m_layout->gap / 2, m_layout->gap / 2, point);
  UpdateScrollBars();
  Repaint();
  if (ret) *ret = VARIANT_TRUE;
  return S_OK;
}

HRESULT CKelvoViewer::PDFCopyText(VARIANT_BOOL* ret) {
  if (ret) *ret = VARIANT_FALSE;
  if (!m_selection || m_selection->start < 0 || m_selection->end < 0 || !m_selection->extracted) {
    return S_OK;
  }
  // Without the owner password, copying needs the right to extract text.
  if (!m_shown || !m_shown->Permits(KLPERM_COPY)) return S_OK;
  int32_t length = 0;
  // The text is a buffer of its own that this method has to free, whether or not the clipboard
  // took it.
  char16_t* text = m_selection->SelectedText(&length);
  if (!text) return S_OK;
  const bool copied = KLVPutClipboardText(m_hWnd, text, length);
  KLFree(text);
  if (ret && copied) *ret = VARIANT_TRUE;
  return S_OK;
}

// Goes through OnScroll like the keys and the bars, and so shares their limits and their repaint.
// A value outside the table moves nothing.
HRESULT CKelvoViewer::PDFChangeView(KELVO_VIEWOP op) {
  for (const KeyScroll& view : kViewOps) {
    if (static_cast<WPARAM>(op) == view.key) OnScroll(view.bar, view.code);
  }
  return S_OK;
}
