/*
 * Keeps the record of every window in one map keyed by handle number, together with the mutex that
 * guards it. Records name their parent and children by handle, not pointer, so each step of a walk
 * up or down the tree is a fresh lookup and a removed window simply is not found. None of the
 * functions takes the lock itself.
 */
#include "platform/window_table.h"

namespace {

struct WindowTable {
  std::mutex lock;
  std::map<uintptr_t, std::shared_ptr<KLWindow>> windows;
  uintptr_t created = 0;
};

WindowTable& Table() {
  static WindowTable* table = new WindowTable;  // outlives every static destructor
  return *table;
}

// Handles are numbers, never addresses: bit 1 set and bit 0 clear, so no aligned object and
// no null-terminated string could be mistaken for one.
uintptr_t HandleNumber(uintptr_t serial) { return (serial << 2) | 2u; }

bool Contains(const KLWindow& w, POINT p) { return p.x >= w.x && p.y >= w.y && p.x < w.x + w.width && p.y < w.y + w.height; }

}  // namespace

std::mutex& KLUserLock() { return Table().lock; }

// The pointer is good only while the lock is held and the window stays in the table; KLHoldWindow
// keeps the record alive beyond that.
KLWindow* KLFindWindow(HWND window) {
  auto& windows = Table().windows;
  auto it = windows.find(reinterpret_cast<uintptr_t>(window));
  return it == windows.end() ? nullptr : it->second.get();
}

std::shared_ptr<KLWindow> KLHoldWindow(HWND window) {
  auto& windows = Table().windows;
  auto it = windows.find(reinterpret_cast<uintptr_t>(window));
  return it == windows.end() ? nullptr : it->second;
}

std::shared_ptr<KLWindow> KLAddWindow() {
  WindowTable& table = Table();
  auto window = std::make_shared<KLWindow>();
  // The first serial is 1, giving handle 6, then 10, 14 and so on. Growing numbers keep the map in
  // creation order, and a removed window's handle is not given out again.
  const uintptr_t number = HandleNumber(++table.created);
  window->handle = reinterpret_cast<HWND>(number);
  table.windows.emplace(number, window);
  return window;
}

void KLRemoveWindow(HWND window) { Table().windows.erase(reinterpret_cast<uintptr_t>(window)); }

const std::map<uintptr_t, std::shared_ptr<KLWindow>>& KLAllWindows() { return Table().windows; }

bool KLIsDescendant(HWND ancestor, HWND window) {
  const KLWindow* w = KLFindWindow(window);
  while (w != nullptr && w->parent != nullptr) {
    if (w->parent == ancestor) return true;
    w = KLFindWindow(w->parent);
  }
  return false;
}

bool KLIsShown(const KLWindow& window) {
  const KLWindow* w = &window;
  while (w != nullptr) {
    if ((w->style & WS_VISIBLE) == 0) return false;
    w = w->parent != nullptr ? KLFindWindow(w->parent) : nullptr;
  }
  return true;
}

POINT KLScreenOrigin(const KLWindow& window) {
  POINT origin{0, 0};
  const KLWindow* w = &window;
  while (w != nullptr) {
    origin.x += w->x;
    origin.y += w->y;
    w = w->parent != nullptr ? KLFindWindow(w->parent) : nullptr;
  }
  return origin;
}

KLWindow* KLWindowAtPoint(KLWindow& parent, POINT point) {
  if (point.x < 0 || point.y < 0 || point.x >= parent.width || point.y >= parent.height) return nullptr;
  // Backwards, so the topmost child is tried first; hidden and disabled children let the point
  // through to what lies below them.
  for (auto it = parent.children.rbegin(); it != parent.children.rend(); ++it) {
    KLWindow* child = KLFindWindow(*it);
    if (child == nullptr || (child->style & (WS_VISIBLE | WS_DISABLED)) != WS_VISIBLE) continue;
    if (!Contains(*child, point)) continue;
    return KLWindowAtPoint(*child, POINT{point.x - child->x, point.y - child->y});
  }
  return &parent;
}
