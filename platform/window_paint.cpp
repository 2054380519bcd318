#include <algorithm>

#include "platform/window_table.h"

namespace {

constexpr uint32_t kWhite = 0x00FFFFFFu;

// The DCs GetDC and BeginPaint handed out and the window each draws on (null: the screen);
// read and changed with the USER lock held.
std::map<HDC, HWND>& WindowDcs() {
  static auto* dcs = new std::map<HDC, HWND>;  // outlives every static destructor
  return *dcs;
}

// Points every DC of the window at its current surface.
void Reselect(const KLWindow& window) {
  for (const auto& [dc, owner] : WindowDcs()) {
    if (owner == window.handle) SelectObject(dc, window.surface);
  }
}

HDC NewDc(const KLWindow* window) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return nullptr;
  if (window != nullptr) SelectObject(dc, window->surface);
  WindowDcs().emplace(dc, window != nullptr ? window->handle : nullptr);
  return dc;
}

bool IsEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

RECT Intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

RECT Union(const RECT& a, const RECT& b) {
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

bool Covers(const RECT& outer, const RECT& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right && outer.bottom >= inner.bottom;
}

}  // namespace

void KLResizeSurface(KLWindow& window) {
  HBITMAP old = window.surface;
  window.surface = nullptr;
  window.pixels = nullptr;
  if (window.width > 0 && window.height > 0) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = window.width;
    info.bmiHeader.biHeight = -window.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    window.surface = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (window.surface != nullptr) {
      window.pixels = static_cast<BYTE*>(bits);
      std::fill_n(static_cast<uint32_t*>(bits), static_cast<size_t>(window.width) * static_cast<size_t>(window.height), kWhite);
    }
  }
  Reselect(window);
  if (old != nullptr) DeleteObject(old);
}

void KLFreeSurface(KLWindow& window) {
  window.width = 0;
  window.height = 0;
  KLResizeSurface(window);
}

void KLInvalidate(KLWindow& window, const RECT* rect, bool erase) {
  const RECT client{0, 0, window.width, window.height};
  const RECT r = rect != nullptr ? Intersect(*rect, client) : client;
  if (IsEmpty(r)) return;
  window.update = window.updatePending ? Union(window.update, r) : r;
  window.updatePending = true;
  window.erasePending = window.erasePending || erase;
  KLWakeThread(window.thread);
}

HDC GetDC(HWND window) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  if (window == nullptr) return NewDc(nullptr);
  const KLWindow* w = KLFindWindow(window);
  return w != nullptr ? NewDc(w) : nullptr;
}

int ReleaseDC(HWND, HDC dc) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  if (WindowDcs().erase(dc) == 0) return 0;
  SelectObject(dc, nullptr);
  DeleteDC(dc);
  return 1;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  if (paint == nullptr) return nullptr;
  bool erase = false;
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    KLWindow* w = KLFindWindow(window);
    if (w == nullptr) return nullptr;
    *paint = PAINTSTRUCT{};
    paint->rcPaint = w->updatePending ? w->update : RECT{0, 0, 0, 0};
    erase = w->erasePending;
    w->updatePending = false;
    w->erasePending = false;
    paint->hdc = NewDc(w);
    if (paint->hdc == nullptr) return nullptr;
  }
  // fErase tells the painter the background still needs erasing.
  if (erase) paint->fErase = SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) == 0;
  return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (paint == nullptr) return FALSE;
  ReleaseDC(window, paint->hdc);
  return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  KLWindow* w = KLFindWindow(window);
  if (w == nullptr) return FALSE;
  KLInvalidate(*w, rect, erase != FALSE);
  return TRUE;
}

// The update region is a bounding box: validating a part of it keeps the box unless the part
// covers it.
BOOL ValidateRect(HWND window, const RECT* rect) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  KLWindow* w = KLFindWindow(window);
  if (w == nullptr) return FALSE;
  if (rect == nullptr || Covers(*rect, w->update)) {
    w->updatePending = false;
    w->erasePending = false;
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND window, RECT* rect, BOOL) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  const KLWindow* w = KLFindWindow(window);
  if (w == nullptr) return FALSE;
  if (rect != nullptr) *rect = w->updatePending ? w->update : RECT{0, 0, 0, 0};
  return w->updatePending ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND window) {
  bool paint = false;
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    const KLWindow* w = KLFindWindow(window);
    if (w == nullptr) return FALSE;
    paint = w->updatePending && KLIsShown(*w);
  }
  if (paint) SendMessageW(window, WM_PAINT, 0, 0);
  return TRUE;
}

const BYTE* KLWindowPixels(HWND window, int* width, int* height) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  const KLWindow* w = KLFindWindow(window);
  if (width != nullptr) *width = w != nullptr ? w->width : 0;
  if (height != nullptr) *height = w != nullptr ? w->height : 0;
  return w != nullptr ? w->pixels : nullptr;
}
