// USER, headless: window classes and windows, one message queue per thread with posted and sent
// messages, timers, mouse capture, keyboard focus and key state, scroll-bar state, cursors and
// painting into a per-window 32-bit surface. Nothing is shown: input comes from the KL* inject
// functions at the end, and a window's pixels can be read back or saved (gdi.h).
#pragma once

#include "platform/gdi.h"
#include "platform/win_types.h"

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef void* HMENU;
typedef void* HICON;
typedef void* HCURSOR;

typedef LRESULT(WINAPI* WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
typedef void(WINAPI* TIMERPROC)(HWND window, UINT message, UINT_PTR id, DWORD time);

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

struct SCROLLINFO {
  UINT cbSize;  // 28
  UINT fMask;
  int nMin;
  int nMax;
  UINT nPage;
  int nPos;
  int nTrackPos;
};
static_assert(sizeof(SCROLLINFO) == 28);

#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xFFFF))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xFFFF))
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xFFFF)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xFFFF))) << 16))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define GET_X_LPARAM(lp) ((int)(SHORT)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(SHORT)HIWORD(lp))
#define GET_WHEEL_DELTA_WPARAM(wp) ((SHORT)HIWORD(wp))
#define GET_KEYSTATE_WPARAM(wp) (LOWORD(wp))
#define MAKEINTRESOURCEW(i) ((LPCWSTR)((ULONG_PTR)((WORD)(i))))
#define WHEEL_DELTA 120

// Messages.
#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_MOVE 0x0003u
#define WM_SIZE 0x0005u
#define WM_SETFOCUS 0x0007u
#define WM_KILLFOCUS 0x0008u
#define WM_ENABLE 0x000Au
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_ERASEBKGND 0x0014u
#define WM_SHOWWINDOW 0x0018u
#define WM_SETCURSOR 0x0020u
#define WM_MOUSEACTIVATE 0x0021u
#define WM_NOTIFY 0x004Eu
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_TIMER 0x0113u
#define WM_HSCROLL 0x0114u
#define WM_VSCROLL 0x0115u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_LBUTTONDBLCLK 0x0203u
#define WM_RBUTTONDOWN 0x0204u
#define WM_RBUTTONUP 0x0205u
#define WM_MOUSEWHEEL 0x020Au
#define WM_CAPTURECHANGED 0x0215u
#define WM_USER 0x0400u
#define WM_APP 0x8000u

// Window styles.
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_BORDER 0x00800000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_TABSTOP 0x00010000u
#define WS_OVERLAPPEDWINDOW 0x00CF0000u
#define CW_USEDEFAULT ((int)0x80000000)

// Window-long indices.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)

// ShowWindow and SetWindowPos.
#define SW_HIDE 0
#define SW_SHOW 5
#define SW_SHOWNORMAL 1
#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOACTIVATE 0x0010u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u

// PeekMessage.
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

// Hit-test codes (WM_SETCURSOR's low half of lParam).
#define HTCLIENT 1

// Mouse key flags.
#define MK_LBUTTON 0x0001u
#define MK_RBUTTON 0x0002u
#define MK_SHIFT 0x0004u
#define MK_CONTROL 0x0008u

// Virtual keys.
#define VK_LBUTTON 0x01
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E

// Scroll bars.
#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2
#define SB_BOTH 3
#define SB_LINEUP 0
#define SB_LINELEFT 0
#define SB_LINEDOWN 1
#define SB_LINERIGHT 1
#define SB_PAGEUP 2
#define SB_PAGELEFT 2
#define SB_PAGEDOWN 3
#define SB_PAGERIGHT 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_LEFT 6
#define SB_BOTTOM 7
#define SB_RIGHT 7
#define SB_ENDSCROLL 8
#define SIF_RANGE 0x0001u
#define SIF_PAGE 0x0002u
#define SIF_POS 0x0004u
#define SIF_DISABLENOSCROLL 0x0008u
#define SIF_TRACKPOS 0x0010u
#define SIF_ALL (SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS)
#define ESB_ENABLE_BOTH 0x0000u
#define ESB_DISABLE_BOTH 0x0003u

// Cursors (LoadCursorW with a null instance).
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_HAND MAKEINTRESOURCEW(32649)

// System metrics.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXSMICON 49
#define SM_CYSMICON 50

// Classes: registered per process by name (case-insensitive ASCII); 0 for a null or
// ill-formed description or a name already registered.
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, WNDCLASSEXW* windowClass);

// Windows. A window belongs to the thread that creates it; messages sent or posted to it run
// on that thread, only that thread may destroy it, and it goes (without messages) when that
// thread ends. Creation sends WM_NCCREATE, WM_CREATE (a -1 result destroys the window and
// gives null) and WM_SIZE; destruction sends WM_DESTROY and WM_NCDESTROY to the window and its
// children (children first for WM_NCDESTROY) and releases capture and focus it held. Headless
// scroll bars take no room: the client area is the whole window.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);
BOOL IsChild(HWND parent, HWND window);
HWND GetParent(HWND window);
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR text, int size);
BOOL ShowWindow(HWND window, int command);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
// Moves and sizes in the parent's client coordinates; a size change sends WM_SIZE
// (SIZE_RESTORED, width and height in lParam) and resizes the window's surface.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL GetWindowRect(HWND window, RECT* rect);  // screen coordinates
BOOL ClientToScreen(HWND window, POINT* point);
BOOL ScreenToClient(HWND window, POINT* point);
// The deepest visible, enabled child (or the window itself) under a point of its client area.
HWND ChildWindowFromPoint(HWND parent, POINT point);

// Window procedures.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Messages. SendMessageW to a window of the calling thread calls its procedure at once; to a
// window of another thread it waits until that thread reads its queue (GetMessageW, PeekMessageW)
// and has run the procedure. Posted messages keep their order per receiving thread. 0 (FALSE)
// for a window that does not exist.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Waits for a message of the calling thread (sent messages are run while waiting). Posted
// messages come first, then WM_PAINT for a window with an update region, then due timers.
// FALSE for WM_QUIT, -1 for a bad filter window.
BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT remove);
BOOL TranslateMessage(const MSG* message);
// Waits until the calling thread has a message to read or the time has passed; FALSE on time-out.
BOOL KLWaitForMessage(DWORD milliseconds);
// Reads and dispatches every message the calling thread has now (posted, sent, paints and due
// timers, but not WM_QUIT, which stays queued) and returns how many ran.
int KLPumpMessages();
LRESULT DispatchMessageW(const MSG* message);
DWORD GetCurrentThreadId();

// Timers: WM_TIMER (wParam the id) to the window, or the procedure called, each time the
// platform clock (clock.h) has passed the period (10 ms at least) since the last one. The id is
// returned; a timer without a window gets a new id.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
BOOL KillTimer(HWND window, UINT_PTR id);

// Capture: mouse input goes to the capturing window wherever the pointer is. Process-wide.
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();

// Focus: keyboard input goes to the focus window; WM_KILLFOCUS and WM_SETFOCUS are sent.
HWND SetFocus(HWND window);
HWND GetFocus();
// The high bit set while the key is down (the state KLInjectKey recorded).
SHORT GetKeyState(int virtualKey);
SHORT GetAsyncKeyState(int virtualKey);

// Scroll bars: state kept per window and bar (SB_HORZ, SB_VERT). SetScrollInfo stores what the
// mask names, keeps the page within the range and the position within
// [min, max - max(page - 1, 0)], and returns the position. Showing and enabling a bar only
// check their arguments: headless bars are not drawn.
int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO* info);
int SetScrollPos(HWND window, int bar, int position, BOOL redraw);
int GetScrollPos(HWND window, int bar);
BOOL ShowScrollBar(HWND window, int bar, BOOL show);
BOOL EnableScrollBar(HWND window, UINT bar, UINT arrows);

// Cursors: the system cursors by IDC_* name; SetCursor returns the one set before.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
BOOL DestroyCursor(HCURSOR cursor);

// Painting. Every window has a 32-bit surface of its client size (white when made). GetDC and
// BeginPaint give a DC drawing on it; BeginPaint sends WM_ERASEBKGND when the invalidation asked
// for it, gives the update rectangle and validates the window.
HDC GetDC(HWND window);  // null window: the screen DC (no surface; for GetDeviceCaps)
int ReleaseDC(HWND window, HDC dc);
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);  // null rect: whole client area
BOOL ValidateRect(HWND window, const RECT* rect);
BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND window);  // sends WM_PAINT at once when there is an update region

// SM_CXSCREEN and SM_CYSCREEN answer the headless screen size (1920 x 1080 unless set).
int GetSystemMetrics(int index);

// Headless input and screen, for hosts and tests. Each acts as a user would: the message goes
// to the capture window, else to the deepest window under the point; coordinates are in the
// top-level window's client area and are converted to the receiver's. The inject functions
// post (they return at once; the receiving thread's loop runs them) and return FALSE when no
// window receives the input. No WM_SETCURSOR or WM_MOUSEACTIVATE is generated.
void KLSetScreenSize(int width, int height);
// WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP and the like, with the key flags of the buttons
// and keys held (the left button's state follows down and up).
BOOL KLInjectMouse(HWND topLevel, UINT message, int x, int y);
// WM_MOUSEWHEEL to the focus window (else the window under the point): wParam holds the delta
// and key flags, lParam the point in screen coordinates.
BOOL KLInjectWheel(HWND topLevel, int x, int y, int delta);
// WM_KEYDOWN or WM_KEYUP to the focus window and the key's state for GetKeyState.
BOOL KLInjectKey(UINT virtualKey, bool down);
// The window's surface: its pixels (top-down rows of 4 * width bytes, blue, green, red, unused)
// and its size; null for a window that does not exist.
const BYTE* KLWindowPixels(HWND window, int* width, int* height);
// The window drawn with its visible children over it, saved as a PNG or 24-bit BMP file.
bool KLSaveWindowPng(HWND window, const char* path);
bool KLSaveWindowBmp(HWND window, const char* path);
