#include <algorithm>

#include "platform/gdi_object.h"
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
  try {
    WindowDcs().emplace(dc, window != nullptr ? window->handle : nullptr);
  } catch (const std::bad_alloc&) {
    DeleteDC(dc);
    return nullptr;
  }
  if (window != nullptr) SelectObject(dc, window->surface);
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

const KLWindow* ShownChild(HWND handle) {
  const KLWindow* child = KLFindWindow(handle);
  return child != nullptr && (child->style & WS_VISIBLE) != 0 ? child : nullptr;
}

// Whether a visible child with a surface hides all of `clip` (picture coordinates).
bool ChildHides(const KLWindow& window, POINT offset, const RECT& clip) {
  for (HWND handle : window.children) {
    const KLWindow* child = ShownChild(handle);
    if (child == nullptr || child->surface == nullptr) continue;
    const LONG left = offset.x + child->x, top = offset.y + child->y;
    if (Covers(RECT{left, top, left + child->width, top + child->height}, clip)) return true;
  }
  return false;
}

// Where a picture's rows go: row `firstRow` of the picture at `pixels`, rows `width` pixels long.
struct PictureRows {
  uint32_t* pixels;
  int width;
  LONG firstRow;
};

// Copies the window's surface into the picture at its offset, then its visible children over
// it, everything clipped to the window and its ancestors. A surface that a child hides whole is
// not copied.
void Compose(const KLWindow& window, POINT offset, RECT clip, const PictureRows& out) {
  clip = Intersect(clip, RECT{offset.x, offset.y, offset.x + window.width, offset.y + window.height});
  if (IsEmpty(clip)) return;
  if (window.surface != nullptr && !ChildHides(window, offset, clip)) {
    for (LONG y = clip.top; y < clip.bottom; ++y) {
      KLReadSurfaceRow(window.surface, y - offset.y, clip.left - offset.x, clip.right - offset.x,
                       out.pixels + size_t(y - out.firstRow) * size_t(out.width) + clip.left);
    }
  }
  for (HWND handle : window.children) {
    const KLWindow* child = ShownChild(handle);
    if (child == nullptr) continue;
    Compose(*child, POINT{offset.x + child->x, offset.y + child->y}, clip, out);
  }
}

// A window being saved, at the size it had when the file was begun.
struct SavedWindow {
  HWND window;
  int width;
  int height;
};

// The window's own surface, or a child that hides it, covers every pixel of a row. A window
// gone or resized meanwhile gives the file up.
bool ComposeRow(void* context, int y, BYTE* row) {
  const auto* saved = static_cast<const SavedWindow*>(context);
  std::lock_guard<std::mutex> lock(KLUserLock());
  const KLWindow* w = KLFindWindow(saved->window);
  if (w == nullptr || w->pixels == nullptr || w->width != saved->width || w->height != saved->height) return false;
  Compose(*w, POINT{0, 0}, RECT{0, y, w->width, y + 1}, PictureRows{reinterpret_cast<uint32_t*>(row), w->width, y});
  return true;
}

// The window with its children, a row at a time, as large as its surface; false for no window
// or one without surface (empty or too large).
bool SavedWindowOf(HWND window, SavedWindow* saved) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  const KLWindow* w = KLFindWindow(window);
  if (w == nullptr || w->pixels == nullptr) return false;
  *saved = SavedWindow{window, w->width, w->height};
  return true;
}

}  // namespace

void KLResizeSurface(KLWindow& window) {
  HBITMAP old = window.surface;
  window.surface = nullptr;
  window.pixels = nullptr;
  if (window.width > 0 && window.height > 0) {
    // White as made, without touching its memory: a first paint that covers it writes each
    // pixel once.
    window.surface = KLNewBlankSurface(window.width, window.height, kWhite);
    if (window.surface != nullptr) window.pixels = window.surface->pixels;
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
  if (w == nullptr || w->surface == nullptr) return nullptr;
  // The caller reads the memory itself: every block is filled first.
  KLSurfaceReady(w->surface, KLSpan{0, 0, w->width, w->height});
  return w->pixels;
}

bool KLSaveWindowPng(HWND window, const char* path) {
  SavedWindow saved{};
  return SavedWindowOf(window, &saved) && KLWritePngRows(path, saved.width, saved.height, ComposeRow, &saved);
}

bool KLSaveWindowBmp(HWND window, const char* path) {
  SavedWindow saved{};
  return SavedWindowOf(window, &saved) && KLWriteBmpRows(path, saved.width, saved.height, ComposeRow, &saved);
}
