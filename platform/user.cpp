/*
 * Keeps the table of window classes and takes windows from creation, through changes of place,
 * text, style and visibility, to destruction. Window records are looked up by handle under the one
 * USER lock. That lock is a std::mutex, which a thread cannot take twice, and window procedures
 * call back into these functions, so messages go out only after the lock is dropped and the window
 * is looked up again afterwards. A class must be registered before a window can use it, and its
 * windows share ownership of it. Text, cursor and close requests travel as messages and take
 * effect in DefWindowProcW once a procedure passes them on.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/kernel.h"
#include "platform/window_table.h"

namespace {

constexpr int kDefaultWidth = 640;  // CW_USEDEFAULT sizes of a top-level window
constexpr int kDefaultHeight = 480;
// Counted in characters without the terminator: a name of 256 is accepted, one of 257 refused.
constexpr size_t kMaxClassName = 256;
// In bytes; bounds what each window of a class allocates for its extra storage.
constexpr int kMaxWindowExtra = 40000;
constexpr int kSmallIcon = 16;
constexpr int kIcon = 32;
constexpr int kScrollBarSize = 17;

// Atomic because GetSystemMetrics reads the size without taking the USER lock.
std::atomic<int> g_screenWidth{1920};
std::atomic<int> g_screenHeight{1080};

// Registered classes; read and changed with the USER lock held.
struct ClassTable {
  // The table holds one reference to each class and every window of the class another;
  // UnregisterClassW relies on that count.
  std::vector<std::shared_ptr<KLWindowClass>> classes;
  // Goes up by one per class and is not reused after unregistering. The 16-bit value wraps from
  // 0xFFFF to 0 after 16384 registrations, and RegisterClassExW then refuses new classes.
  ATOM nextAtom = 0xC000;
};

ClassTable& Classes() {
  static ClassTable* table = new ClassTable;  // outlives every static destructor
  return *table;
}

// A pointer value below 0x10000 is an atom in disguise, not an address, so this test must come
// before the name is read.
bool IsAtomName(LPCWSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000u; }

// Folds A to Z only; accented and other non-ASCII letters must match exactly.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The zero test inside the loop keeps it from reading past the end of a shorter b, and the last
// test rejects a longer one: "Edit" against "EditBox" matches four characters, then finds B
// instead of the terminator.
bool SameName(const std::u16string& a, LPCWSTR b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == 0 || FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return b[i] == 0;
}

// Needs the USER lock held by the caller. Returns a shared reference, so a caller that keeps the
// result raises the class's use count.
std::shared_ptr<KLWindowClass> FindClass(LPCWSTR name) {
  if (name == nullptr) return nullptr;
  for (const auto& c : Classes().classes) {
    if (IsAtomName(name) ? c->atom == reinterpret_cast<uintptr_t>(name) : SameName(c->name, name)) return c;
  }
  return nullptr;
}

// Stops at limit + 1, so an overlong name can be told from one that just fits without reading it
// all: with a limit of 256, a name of 300 characters gives 257.
size_t NameLength(LPCWSTR name, size_t limit) {
  size_t n = 0;
  while (n <= limit && name[n] != 0) ++n;
  return n;
}

// The window and every descendant, parents before their children.
void CollectTree(HWND window, std::vector<HWND>* out) {
  // Needs the USER lock held by the caller, since it walks the live child lists.
  const KLWindow* w = KLFindWindow(window);
  if (w == nullptr) return;
  out->push_back(window);
  for (HWND child : w->children) CollectTree(child, out);
}

// Drops a window whose last message has run: its surface, queue entries, timers and handle.
void Forget(HWND window) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  KLWindow* w = KLFindWindow(window);
  if (w == nullptr) return;
  // Unlinks the window from its parent first, so the parent's list never names a handle that is
  // gone.
  if (KLWindow* parent = KLFindWindow(w->parent)) {
    auto& siblings = parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
  }
  KLFreeSurface(*w);
  KLForgetWindowMessages(window, w->thread);
  // Must come last: the surface and message clean-up above still read the record through w.
  KLRemoveWindow(window);
}

// Destruction: WM_DESTROY parents first, then WM_NCDESTROY children first. A window whose
// WM_NCCREATE failed gets only WM_NCDESTROY.
void Destroy(HWND window, bool sendDestroy) {
  std::vector<HWND> tree;
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    CollectTree(window, &tree);
    // From here DestroyWindow refuses these windows, so a WM_DESTROY handler that calls it on its
    // own window or a child does not start a second teardown.
    for (HWND h : tree) KLFindWindow(h)->destroying = true;
  }
  KLReleaseInput(window);
  if (sendDestroy) {
    for (HWND h : tree) SendMessageW(h, WM_DESTROY, 0, 0);
  }
  {
    // Children made while WM_DESTROY ran go too.
    std::lock_guard<std::mutex> lock(KLUserLock());
    tree.clear();
    CollectTree(window, &tree);
  }
  // The list has parents first, so walking it backwards reaches children first: for A with child B
  // with child C, the order is C, B, A. Each window is forgotten only after its WM_NCDESTROY, so
  // its handle still works inside that handler.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    SendMessageW(*it, WM_NCDESTROY, 0, 0);
    Forget(*it);
  }
}

// Moves, sizes, shows or hides; WM_SIZE after a size change. Everything the surface showed is
// lost on a size change, so the whole window is invalidated then.
BOOL Reposition(HWND window, int x, int y, int width, int height, UINT flags, bool repaint) {
  bool resized = false;
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    KLWindow* w = KLFindWindow(window);
    if (w == nullptr) return FALSE;
    const bool wasShown = (w->style & WS_VISIBLE) != 0;
    const bool moved = (flags & SWP_NOMOVE) == 0 && (w->x != x || w->y != y);
    if (moved) {
      w->x = x;
      w->y = y;
    }
    // Clamped before the comparison, so a negative size equals an existing zero size and sends no
    // WM_SIZE; the message below also carries the clamped values.
    width = std::max(width, 0);
    height = std::max(height, 0);
    if ((flags & SWP_NOSIZE) == 0 && (w->width != width || w->height != height)) {
      w->width = width;
      w->height = height;
      KLResizeSurface(*w);
      resized = true;
    }
    if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
    // Applied after the show flag, so hiding wins when both are given.
    if (flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
    const bool shownNow = (w->style & WS_VISIBLE) != 0 && !wasShown;
    // The repaint argument matters only for a pure move; a new size or becoming visible
    // invalidates regardless.
    if (resized || shownNow || (repaint && moved)) KLInvalidate(*w, nullptr, true);
  }
  // Sent with the lock released. The width goes in the low 16 bits and the height in the high
  // ones: 640 by 480 packs to 0x01E00280.
  if (resized) SendMessageW(window, WM_SIZE, 0, MAKELPARAM(width, height));
  return TRUE;
}

LRESULT CopyText(HWND window, WPARAM size, LPARAM buffer) {
  auto* out = reinterpret_cast<LPWSTR>(buffer);
  if (out == nullptr || size == 0) return 0;
  std::lock_guard<std::mutex> lock(KLUserLock());
  const KLWindow* w = KLFindWindow(window);
  // The size counts the terminator, so one place is kept for it: "Hello" into a size of 4 copies
  // "Hel" and returns 3. A missing window gives an empty string and 0.
  const size_t n = w == nullptr ? 0 : std::min<size_t>(w->text.size(), size - 1);
  if (n > 0) std::memcpy(out, w->text.data(), n * sizeof(WCHAR));
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

LRESULT StoreText(HWND window, LPARAM text) {
  auto* in = reinterpret_cast<LPCWSTR>(text);
  std::lock_guard<std::mutex> lock(KLUserLock());
  KLWindow* w = KLFindWindow(window);
  if (w == nullptr) return FALSE;
  // Null text clears the stored text instead of failing.
  w->text = in == nullptr ? std::u16string() : std::u16string(in);
  return TRUE;
}

// The class cursor for the client area, after the parent had its say.
LRESULT DefaultSetCursor(HWND window, WPARAM wParam, LPARAM lParam) {
  HWND parent = GetParent(window);
  if (parent != nullptr && SendMessageW(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
  HCURSOR cursor = nullptr;
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    const KLWindow* w = KLFindWindow(window);
    if (w != nullptr) cursor = w->windowClass->info.hCursor;
  }
  // FALSE tells the sender that no cursor was chosen here, either because the hit was outside the
  // client area or because the class has none.
  if (LOWORD(lParam) != HTCLIENT || cursor == nullptr) return FALSE;
  SetCursor(cursor);
  return TRUE;
}

}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
  // The atom test must precede NameLength, which reads through the pointer.
  if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXW) || windowClass->lpfnWndProc == nullptr ||
      windowClass->lpszClassName == nullptr || IsAtomName(windowClass->lpszClassName) || windowClass->cbClsExtra < 0 ||
      windowClass->cbWndExtra < 0 || windowClass->cbWndExtra > kMaxWindowExtra) {
    return 0;
  }
  const size_t length = NameLength(windowClass->lpszClassName, kMaxClassName);
  if (length == 0 || length > kMaxClassName) return 0;
  std::lock_guard<std::mutex> lock(KLUserLock());
  ClassTable& table = Classes();
  if (FindClass(windowClass->lpszClassName) != nullptr || table.nextAtom == 0) return 0;
  auto c = std::make_shared<KLWindowClass>();
  c->name.assign(windowClass->lpszClassName, length);
  c->info = *windowClass;
  // Points at the class's own copy, as the caller's string may go away after this call.
  // GetClassInfoExW hands out this same pointer, so it is good only while the class exists.
  c->info.lpszClassName = c->name.c_str();
  c->info.lpszMenuName = nullptr;
  c->atom = table.nextAtom++;
  table.classes.push_back(c);
  return c->atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  auto& classes = Classes().classes;
  for (auto it = classes.begin(); it != classes.end(); ++it) {
    // The temporary reference from FindClass is gone by the end of this statement, so it does not
    // inflate the count tested next.
    if (*it != FindClass(className)) continue;
    if (it->use_count() > 1) return FALSE;  // windows of the class still exist
    classes.erase(it);
    return TRUE;
  }
  return FALSE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, WNDCLASSEXW* windowClass) {
  if (windowClass == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(KLUserLock());
  auto c = FindClass(className);
  if (c == nullptr) return FALSE;
  *windowClass = c->info;
  return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    auto c = FindClass(className);
    KLWindow* parentWindow = parent != nullptr ? KLFindWindow(parent) : nullptr;
    if (c == nullptr || (parent != nullptr && parentWindow == nullptr)) return nullptr;
    if ((style & WS_CHILD) != 0 && parentWindow == nullptr) return nullptr;
    // Checked before a window is added, so a failure here leaves nothing to undo.
    if (!KLEnsureQueue()) return nullptr;
    const bool child = (style & WS_CHILD) != 0;
    // A default x makes y irrelevant: both become 0. Likewise a default width replaces the height
    // below. This has to happen before the clamping, which would turn the large negative
    // CW_USEDEFAULT into 0.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) {
      width = child ? 0 : kDefaultWidth;
      height = child ? 0 : kDefaultHeight;
    }
    auto w = KLAddWindow();
    w->thread = GetCurrentThreadId();
    // Keeps the class registered while the window record lives.
    w->windowClass = c;
    // Copied per window, so replacing it with SetWindowLongPtrW leaves other windows of the class
    // alone.
    w->proc = c->info.lpfnWndProc;
    w->style = style;
    w->exStyle = exStyle;
    w->instance = instance;
    w->extra.assign(static_cast<size_t>(c->info.cbWndExtra), 0);
    w->x = x;
    w->y = y;
    w->width = std::max(width, 0);
    w->height = std::max(height, 0);
    if (windowName != nullptr) w->text = windowName;
    // Only a WS_CHILD window is linked to its parent, and its menu argument is then its id.
    // Without that style, the parent handle is merely passed on in the creation data.
    if (child) {
      w->parent = parent;
      w->id = reinterpret_cast<LONG_PTR>(menu);
      parentWindow->children.push_back(w->handle);
    }
    KLResizeSurface(*w);
    if (style & WS_VISIBLE) KLInvalidate(*w, nullptr, true);
    window = w->handle;
    // The creation data and WM_SIZE below must report the clamped size, not the one asked for.
    width = w->width;
    height = w->height;
  }
  // Filled by position: the structure declares height before width and y before x.
  CREATESTRUCTW create{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName, className, exStyle};
  // Zero refuses the window, which then gets WM_NCDESTROY but no WM_DESTROY, as it never saw
  // WM_CREATE.
  if (!KLCallProcedure(window, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
    Destroy(window, false);
    return nullptr;
  }
  if (KLCallProcedure(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(window);
    return nullptr;
  }
  SendMessageW(window, WM_SIZE, 0, MAKELPARAM(width, height));
  // A handler may have destroyed the window during WM_CREATE or WM_SIZE, so the handle is checked
  // again before it is returned.
  return IsWindow(window) ? window : nullptr;
}

BOOL DestroyWindow(HWND window) {
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    const KLWindow* w = KLFindWindow(window);
    // Only the owning thread may destroy a window, and a teardown already under way is not started
    // again.
    if (w == nullptr || w->destroying || w->thread != GetCurrentThreadId()) return FALSE;
  }
  Destroy(window, true);
  return TRUE;
}

LRESULT KLCallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Keeps the record alive until the procedure returns, even if the procedure destroys its own
  // window. The procedure pointer is read under the lock but called without it, so a replacement
  // made during the call applies from the next message.
  std::shared_ptr<KLWindow> held;
  WNDPROC procedure = nullptr;
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    held = KLHoldWindow(window);
    if (held == nullptr) return 0;
    procedure = held->proc;
  }
  return procedure(window, message, wParam, lParam);
}

BOOL IsWindow(HWND window) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  return KLFindWindow(window) != nullptr;
}

BOOL IsWindowVisible(HWND window) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  const KLWindow* w = KLFindWindow(window);
  return w != nullptr && KLIsShown(*w);
}

BOOL IsChild(HWND parent, HWND window) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  return KLFindWindow(parent) != nullptr && KLIsDescendant(parent, window);
}

// Null for a missing window and also for a top-level one, even if a parent was given at creation.
HWND GetParent(HWND window) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  const KLWindow* w = KLFindWindow(window);
  return w != nullptr ? w->parent : nullptr;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  const KLWindow* w = KLFindWindow(window);
  if (w == nullptr) return 0;
  // Windows live in this process only, so its own id is the answer; the output is left untouched
  // when the window is missing.
  if (processId != nullptr) *processId = static_cast<DWORD>(getpid());
  return w->thread;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  const KLWindow* w = KLFindWindow(window);
  if (w == nullptr) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_ID: return w->id;
    // Going through the signed LONG extends the top bit: a style with WS_POPUP reads as a negative
    // value where LONG_PTR is 64 bits wide.
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    default: break;
  }
  LONG_PTR value = 0;
  // Other indices are byte offsets into the extra storage, and the whole value must fit: with 16
  // extra bytes and an 8-byte LONG_PTR, offset 8 is the last accepted. The copy uses memcpy
  // because the offset need not be aligned.
  if (index >= 0 && static_cast<size_t>(index) + sizeof(value) <= w->extra.size()) {
    std::memcpy(&value, w->extra.data() + index, sizeof(value));
  }
  return value;
}

// Returns the value replaced. A result of 0 can mean failure or a previous value of 0.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  KLWindow* w = KLFindWindow(window);
  if (w == nullptr) return 0;
  LONG_PTR previous = 0;
  switch (index) {
    case GWLP_WNDPROC:
      // KLCallProcedure calls the stored pointer without a null test, so null must never be
      // stored.
      if (value == 0) return 0;
      previous = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return previous;
    case GWLP_HINSTANCE:
      previous = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return previous;
    case GWLP_ID:
      previous = w->id;
      w->id = value;
      return previous;
    case GWLP_USERDATA:
      previous = w->userData;
      w->userData = value;
      return previous;
    case GWL_STYLE:
      previous = static_cast<LONG>(w->style);
      // Parent links are made at creation: the child bit stays as it was.
      w->style = (static_cast<DWORD>(value) & ~WS_CHILD) | (w->style & WS_CHILD);
      return previous;
    case GWL_EXSTYLE:
      previous = static_cast<LONG>(w->exStyle);
      w->exStyle = static_cast<DWORD>(value);
      return previous;
    default:
      if (index < 0 || static_cast<size_t>(index) + sizeof(value) > w->extra.size()) return 0;
      std::memcpy(&previous, w->extra.data() + index, sizeof(value));
      std::memcpy(w->extra.data() + index, &value, sizeof(value));
      return previous;
  }
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  if (!IsWindow(window)) return FALSE;
  // Sent as a message so that the window's procedure can handle or change the text; DefWindowProcW
  // does the storing.
  return static_cast<BOOL>(SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextW(HWND window, LPWSTR text, int size) {
  if (text == nullptr || size <= 0) return 0;
  // Leaves an empty string for the caller when the window is missing or its procedure ignores
  // WM_GETTEXT.
  text[0] = 0;
  return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(text)));
}

BOOL ShowWindow(HWND window, int command) {
  bool wasVisible = false;
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    KLWindow* w = KLFindWindow(window);
    if (w == nullptr) return FALSE;
    wasVisible = (w->style & WS_VISIBLE) != 0;
    // Any command other than SW_HIDE simply shows the window.
    if (command == SW_HIDE) {
      w->style &= ~WS_VISIBLE;
    } else {
      w->style |= WS_VISIBLE;
      if (!wasVisible) KLInvalidate(*w, nullptr, true);
    }
  }
  const bool show = command != SW_HIDE;
  // Sent only on a real change, with the new style bit already in place. The result is the earlier
  // visibility, not success.
  if (show != wasVisible) SendMessageW(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  return wasVisible ? TRUE : FALSE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  bool wasDisabled = false;
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    KLWindow* w = KLFindWindow(window);
    if (w == nullptr) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
    }
  }
  // True exactly when the state changed: disabled before and enabled now, or enabled before and
  // disabled now. Enabling an enabled window compares false with true and sends nothing.
  if (wasDisabled == (enable != FALSE)) SendMessageW(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  const KLWindow* w = KLFindWindow(window);
  return w != nullptr && (w->style & WS_DISABLED) == 0;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  return Reposition(window, x, y, width, height, 0, repaint != FALSE);
}

// The insert-after window is ignored, so stacking order does not change here.
BOOL SetWindowPos(HWND window, HWND, int x, int y, int width, int height, UINT flags) {
  return Reposition(window, x, y, width, height, flags, true);
}

BOOL GetClientRect(HWND window, RECT* rect) {
  if (rect == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(KLUserLock());
  const KLWindow* w = KLFindWindow(window);
  if (w == nullptr) return FALSE;
  *rect = RECT{0, 0, w->width, w->height};
  return TRUE;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  if (rect == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(KLUserLock());
  const KLWindow* w = KLFindWindow(window);
  if (w == nullptr) return FALSE;
  // The stored x and y are relative to the parent, so the screen position has to be worked out.
  const POINT origin = KLScreenOrigin(*w);
  *rect = RECT{origin.x, origin.y, origin.x + w->width, origin.y + w->height};
  return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
  if (point == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(KLUserLock());
  const KLWindow* w = KLFindWindow(window);
  if (w == nullptr) return FALSE;
  const POINT origin = KLScreenOrigin(*w);
  // With an origin of (100, 50), the client point (5, 7) becomes (105, 57); ScreenToClient
  // subtracts the same origin.
  point->x += origin.x;
  point->y += origin.y;
  return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point) {
  if (point == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(KLUserLock());
  const KLWindow* w = KLFindWindow(window);
  if (w == nullptr) return FALSE;
  const POINT origin = KLScreenOrigin(*w);
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

HWND ChildWindowFromPoint(HWND parent, POINT point) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  KLWindow* w = KLFindWindow(parent);
  KLWindow* found = w != nullptr ? KLWindowAtPoint(*w, point) : nullptr;
  return found != nullptr ? found->handle : nullptr;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Without TRUE here, CreateWindowExW would destroy each window whose procedure leaves this
    // message to the default.
    case WM_NCCREATE: return TRUE;
    case WM_SETTEXT: return StoreText(window, lParam);
    case WM_GETTEXT: return CopyText(window, wParam, lParam);
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_SETCURSOR: return DefaultSetCursor(window, wParam, lParam);
    case WM_MOUSEACTIVATE: return 1;  // activate
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // The empty paint validates the window; otherwise its update region would keep producing
      // WM_PAINT.
      if (BeginPaint(window, &paint) != nullptr) EndPaint(window, &paint);
      return 0;
    }
    case WM_MOUSEWHEEL: {
      // Unhandled wheel turns go up to the parent.
      HWND parent = GetParent(window);
      // Climbs one level per default handler until a procedure handles the turn or there is no
      // parent left.
      return parent != nullptr ? SendMessageW(parent, message, wParam, lParam) : 0;
    }
    default: return 0;
  }
}

// Runs the given procedure directly on the calling thread, which lets a replacement procedure pass
// messages to the one SetWindowLongPtrW returned.
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return g_screenWidth.load();
    case SM_CYSCREEN: return g_screenHeight.load();
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return kScrollBarSize;
    case SM_CXICON:
    case SM_CYICON: return kIcon;
    case SM_CXSMICON:
    case SM_CYSMICON: return kSmallIcon;
    default: return 0;
  }
}

void KLSetScreenSize(int width, int height) {
  // A zero or negative side leaves both stored values as they were.
  if (width <= 0 || height <= 0) return;
  g_screenWidth.store(width);
  g_screenHeight.store(height);
}
