// The state USER keeps for window classes and windows, shared by the files that implement
// user.h. It is read and changed with KLUserLock() held; window procedures run without it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/user.h"

struct KLWindowClass {
  std::u16string name;
  WNDCLASSEXW info;  // lpszClassName points into name
  ATOM atom;
};

struct KLScrollBar {
  int min = 0;
  int max = 0;
  UINT page = 0;
  int pos = 0;
  bool shown = true;
  UINT arrowsDisabled = ESB_ENABLE_BOTH;
};

struct KLWindow {
  HWND handle = nullptr;
  DWORD thread = 0;
  std::shared_ptr<KLWindowClass> windowClass;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  std::vector<BYTE> extra;
  HWND parent = nullptr;       // WS_CHILD windows only
  std::vector<HWND> children;  // creation order: later ones lie on top
  int x = 0;                   // in the parent's client area; top-level: on the screen
  int y = 0;
  int width = 0;
  int height = 0;
  std::u16string text;
  bool destroying = false;
  HBITMAP surface = nullptr;  // null for an empty window
  BYTE* pixels = nullptr;
  bool updatePending = false;
  bool erasePending = false;
  RECT update{};
  KLScrollBar bars[2];  // SB_HORZ, SB_VERT
};

std::mutex& KLUserLock();

// Window table; the caller holds the lock.
KLWindow* KLFindWindow(HWND window);
std::shared_ptr<KLWindow> KLHoldWindow(HWND window);
std::shared_ptr<KLWindow> KLAddWindow();  // a new record with a fresh handle
void KLRemoveWindow(HWND window);
const std::map<uintptr_t, std::shared_ptr<KLWindow>>& KLAllWindows();  // creation order
bool KLIsDescendant(HWND ancestor, HWND window);
bool KLIsShown(const KLWindow& window);  // visible with every ancestor
POINT KLScreenOrigin(const KLWindow& window);  // client origin on the screen
// The deepest shown, enabled window under a point of `parent`'s client area (parent itself
// when no child is there); null outside the area.
KLWindow* KLWindowAtPoint(KLWindow& parent, POINT point);

// Surfaces and update regions (window_paint.cpp); the caller holds the lock.
void KLResizeSurface(KLWindow& window);  // white, of the window's size
void KLFreeSurface(KLWindow& window);
void KLInvalidate(KLWindow& window, const RECT* rect, bool erase);

// Calls the window's current procedure on this thread, keeping the record alive meanwhile.
// Called without the lock.
LRESULT KLCallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Called without the lock while a window goes: capture and focus leave it (user_input.cpp).
void KLReleaseInput(HWND window);
// With the lock held, after the window is gone: its posted messages, pending sent messages
// (answered 0) and timers are dropped (message_queue.cpp).
void KLForgetWindowMessages(HWND window, DWORD thread);
// With the lock held: the owner thread is woken to look at its queue again.
void KLWakeThread(DWORD thread);
// With the lock held: the calling thread's queue exists afterwards (false without memory).
bool KLEnsureQueue();
