// Message maps and contained windows. An object with windows answers their messages in one
// ProcessWindowMessage, told apart by a map number: 0 for its own window, others for child
// windows it subclasses (contained windows), whose unhandled messages go on to the child's own
// window procedure.
#pragma once

#include "platform/user.h"

class CKLMessageMap {
 public:
  // TRUE when the message was handled; its result is then in `result`.
  virtual BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                    LRESULT& result, DWORD mapId) = 0;
  // Keep the owner alive while one of its windows runs a message, so that a handler may let go
  // of the last reference to it; a plain map owns nothing.
  virtual void KLHoldOwner() {}
  virtual void KLReleaseOwner() {}

 protected:
  ~CKLMessageMap() = default;
};

// A child window whose messages reach `owner` under `mapId` first. The window is not owned:
// it goes with its parent; the helper only gives it back its own procedure when it goes first.
class CKLContainedWindow {
 public:
  CKLContainedWindow(LPCWSTR className, CKLMessageMap* owner, DWORD mapId)
      : className_(className), owner_(owner), mapId_(mapId) {}
  ~CKLContainedWindow() { UnsubclassWindow(); }
  CKLContainedWindow(const CKLContainedWindow&) = delete;
  CKLContainedWindow& operator=(const CKLContainedWindow&) = delete;

  // A window of the class, subclassed; null when creation or subclassing failed (a window made
  // but not subclassed is destroyed again).
  HWND Create(HWND parent, const RECT& rect, LPCWSTR text, DWORD style, DWORD exStyle = 0,
              UINT id = 0);
  // Routes an existing window's messages through the owner; FALSE when this helper already has
  // a window or the window is not valid.
  BOOL SubclassWindow(HWND window);
  // Gives the window its own procedure back and returns it (null without a window). When
  // another procedure was installed over this one, its messages still reach the original
  // procedure, but no longer the owner.
  HWND UnsubclassWindow();
  // The window's original procedure, for handlers that pass a message on themselves.
  LRESULT CallOriginal(UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_hWnd = nullptr;

 private:
  static LRESULT WINAPI SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  LPCWSTR className_;
  CKLMessageMap* owner_;
  DWORD mapId_;
  WNDPROC original_ = nullptr;
};
