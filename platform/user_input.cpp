/*
 * Turns injected mouse, wheel and key events into messages posted to the right window, and answers
 * for capture, focus, key states and the cursor. One InputState holds this: the KLInject functions
 * record buttons and keys, choose a receiver from capture, focus or the point hit, and post to it;
 * TranslateMessage later makes a WM_CHAR from a WM_KEYDOWN. Capture and focus change under the
 * lock, and their notices are sent after it is let go, because the mutex is not recursive and a
 * window procedure may call straight back into these functions.
 */
#include <atomic>

#include "platform/window_table.h"

namespace {

constexpr int kRightButton = 0x02;  // virtual key of the right mouse button
// In a key message's lParam, bit 30 says the key was down before and bit 31 that it is being
// released; a key-up carries both.
constexpr LPARAM kKeyRepeated = 0x40000000;
constexpr LPARAM kKeyUpBits = 0xC0000000;
constexpr uintptr_t kSystemCursors[] = {32512, 32513, 32514, 32649};  // IDC_ARROW, _IBEAM, _WAIT, _HAND

// Capture and focus, read and changed with the USER lock held; keys and cursor are atomics.
struct InputState {
  HWND capture = nullptr;
  HWND focus = nullptr;
  // Indexed by virtual key code; the mouse buttons share the table with the keyboard.
  std::atomic<bool> keys[256] = {};
  std::atomic<HCURSOR> cursor{nullptr};
};

InputState& Input() {
  static InputState* state = new InputState;  // outlives every static destructor
  return *state;
}

// Cursor handles are numbers, never addresses.
HCURSOR SystemCursor(uintptr_t id) { return reinterpret_cast<HCURSOR>((id << 2) | 1u); }

// Compares with the handle each known id would give, such as (32512 << 2) | 1 = 130049, so the
// argument is never dereferenced.
bool IsSystemCursor(HCURSOR cursor) {
  for (uintptr_t id : kSystemCursors) {
    if (cursor == SystemCursor(id)) return true;
  }
  return false;
}

// The index is not checked here: GetKeyState tests its argument first, and the other callers pass
// constants.
bool KeyDown(int key) { return Input().keys[key].load(); }

WPARAM MouseKeyFlags() {
  WPARAM flags = 0;
  if (KeyDown(VK_LBUTTON)) flags |= MK_LBUTTON;
  if (KeyDown(kRightButton)) flags |= MK_RBUTTON;
  if (KeyDown(VK_SHIFT)) flags |= MK_SHIFT;
  if (KeyDown(VK_CONTROL)) flags |= MK_CONTROL;
  return flags;
}

void TrackButtons(UINT message) {
  auto& keys = Input().keys;
  switch (message) {
    case WM_LBUTTONDOWN:
    // A double click arrives in place of the second button-down, so it must mark the button as
    // pressed too.
    case WM_LBUTTONDBLCLK: keys[VK_LBUTTON] = true; break;
    case WM_LBUTTONUP: keys[VK_LBUTTON] = false; break;
    case WM_RBUTTONDOWN: keys[kRightButton] = true; break;
    case WM_RBUTTONUP: keys[kRightButton] = false; break;
    default: break;
  }
}

POINT Offset(POINT p, POINT by, int sign) { return POINT{p.x + sign * by.x, p.y + sign * by.y}; }

// The character a key gives, 0 for none.
WCHAR KeyCharacter(WPARAM key) {
  if (key >= 'A' && key <= 'Z') return static_cast<WCHAR>(KeyDown(VK_SHIFT) ? key : key - 'A' + 'a');
  if (key >= '0' && key <= '9') return static_cast<WCHAR>(key);
  switch (key) {
    case VK_SPACE: return u' ';
    case VK_RETURN: return u'\r';
    case VK_BACK: return 0x08;
    case VK_TAB: return u'\t';
    case VK_ESCAPE: return 0x1B;
    default: return 0;
  }
}

}  // namespace

// Must run while the parent links below `window` still stand in the table, since a child holding
// capture or focus is found by walking up from it.
void KLReleaseInput(HWND window) {
  bool captured = false;
  HWND focused = nullptr;
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    InputState& input = Input();
    captured = input.capture != nullptr && (input.capture == window || KLIsDescendant(window, input.capture));
    if (input.focus != nullptr && (input.focus == window || KLIsDescendant(window, input.focus))) {
      focused = input.focus;
      input.focus = nullptr;
    }
  }
  // ReleaseCapture takes the lock itself, so it can only be called once the block above has ended.
  if (captured) ReleaseCapture();
  if (focused != nullptr) SendMessageW(focused, WM_KILLFOCUS, 0, 0);
}

HWND SetCapture(HWND window) {
  HWND previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    // A null or unknown handle changes nothing; capture is given up through ReleaseCapture
    // instead.
    if (KLFindWindow(window) == nullptr) return nullptr;
    previous = Input().capture;
    Input().capture = window;
  }
  if (previous != nullptr && previous != window) SendMessageW(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
  return previous;
}

BOOL ReleaseCapture() {
  HWND previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    previous = Input().capture;
    Input().capture = nullptr;
  }
  if (previous != nullptr) SendMessageW(previous, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard<std::mutex> lock(KLUserLock());
  return Input().capture;
}

HWND SetFocus(HWND window) {
  HWND previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    // Null is a valid argument and takes the focus away; an unknown handle leaves the focus where
    // it is.
    if (window != nullptr && KLFindWindow(window) == nullptr) return nullptr;
    previous = Input().focus;
    if (previous == window) return previous;
    Input().focus = window;
  }
  // The state is already changed, so a handler that calls GetFocus sees the new window. The loser
  // is told before the winner, each with the other's handle in wParam.
  if (previous != nullptr) SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  if (window != nullptr) SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> lock(KLUserLock());
  return Input().focus;
}

SHORT GetKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 0xFF) return 0;
  // A pressed key gives the top bit, which makes the SHORT negative (-32768).
  return KeyDown(virtualKey) ? static_cast<SHORT>(0x8000) : 0;
}

SHORT GetAsyncKeyState(int virtualKey) { return GetKeyState(virtualKey); }

BOOL TranslateMessage(const MSG* message) {
  if (message == nullptr || message->message != WM_KEYDOWN) return FALSE;
  const WCHAR c = KeyCharacter(message->wParam);
  if (c == 0) return FALSE;
  return PostMessageW(message->hwnd, WM_CHAR, c, message->lParam);
}

BOOL KLInjectMouse(HWND topLevel, UINT message, int x, int y) {
  // Recorded before the flags are built, so a left press carries MK_LBUTTON in its own message and
  // a release no longer does.
  TrackButtons(message);
  HWND target = nullptr;
  POINT point{x, y};
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    KLWindow* top = KLFindWindow(topLevel);
    if (top == nullptr) return FALSE;
    const POINT screen = Offset(point, KLScreenOrigin(*top), 1);
    // The capturing window gets the event even when the point is outside it. No capture, or a
    // stale one, finds no record and leaves the choice to the point.
    KLWindow* receiver = KLFindWindow(Input().capture);
    if (receiver == nullptr) receiver = KLWindowAtPoint(*top, point);
    if (receiver == nullptr) return FALSE;
    target = receiver->handle;
    // With the top-level window at (100, 50), point (10, 20) is (110, 70) on the screen; a
    // capturing window whose origin is (130, 90) receives (-20, -20).
    point = Offset(screen, KLScreenOrigin(*receiver), -1);
  }
  return PostMessageW(target, message, MouseKeyFlags(), MAKELPARAM(point.x, point.y));
}

BOOL KLInjectWheel(HWND topLevel, int x, int y, int delta) {
  HWND target = nullptr;
  POINT screen{x, y};
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    KLWindow* top = KLFindWindow(topLevel);
    if (top == nullptr) return FALSE;
    screen = Offset(screen, KLScreenOrigin(*top), 1);
    // The wheel follows the focus, not the capture, and uses the window under the point only when
    // no window has the focus.
    KLWindow* receiver = KLFindWindow(Input().focus);
    if (receiver == nullptr) receiver = KLWindowAtPoint(*top, POINT{x, y});
    if (receiver == nullptr) return FALSE;
    target = receiver->handle;
  }
  // Unlike the other mouse messages, this one carries screen coordinates. The delta fills the high
  // word: 120 with Control held gives 0x00780008.
  return PostMessageW(target, WM_MOUSEWHEEL, MAKEWPARAM(MouseKeyFlags(), delta), MAKELPARAM(screen.x, screen.y));
}

BOOL KLInjectKey(UINT virtualKey, bool down) {
  if (virtualKey > 0xFF) return FALSE;
  // The exchange records the new state and fetches the old one in a single step; it happens even
  // if no window has the focus to receive the message.
  const bool wasDown = Input().keys[virtualKey].exchange(down);
  const HWND target = GetFocus();
  if (target == nullptr) return FALSE;
  // The low word is a repeat count of 1: a first press gives 1, a held key 0x40000001, a release
  // 0xC0000001.
  const LPARAM flags = down ? (wasDown ? kKeyRepeated | 1 : 1) : kKeyUpBits | 1;
  return PostMessageW(target, down ? WM_KEYDOWN : WM_KEYUP, virtualKey, flags);
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  if (instance != nullptr) return nullptr;  // no cursor resources of our own
  // The name is taken as a number in a pointer and never read as text, so a real string matches no
  // id and gives null.
  const auto id = reinterpret_cast<uintptr_t>(name);
  for (uintptr_t system : kSystemCursors) {
    if (id == system) return SystemCursor(id);
  }
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) { return Input().cursor.exchange(cursor); }

HCURSOR GetCursor() { return Input().cursor.load(); }

BOOL DestroyCursor(HCURSOR cursor) { return IsSystemCursor(cursor) ? TRUE : FALSE; }
