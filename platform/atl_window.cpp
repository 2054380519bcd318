/*
 * Puts a message map in front of a child window's own procedure. SubclassWindow records the
 * window, its helper and its previous procedure in one process-wide table and then installs
 * SubclassProc, which looks the window up there and offers the message to the owner under the
 * helper's map number. What the owner leaves unhandled goes on to the recorded procedure. One
 * mutex guards the table and is released before a window procedure or handler is called from
 * SubclassProc.
 */
#include "platform/atl_window.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// The subclassed windows: their helper (null once the helper has gone while another procedure
// sat above ours) and the procedure they had before.
struct Subclassed {
  CKLContainedWindow* helper;
  WNDPROC original;
};

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}

std::unordered_map<HWND, Subclassed>& Table() {
  static std::unordered_map<HWND, Subclassed> table;
  return table;
}

// Copies the entry out, so that the lock is free again before a handler runs. The mutex is not
// recursive: a handler that subclasses or unsubclasses a window would otherwise lock it twice.
bool Find(HWND window, Subclassed* out) {
  std::lock_guard<std::mutex> hold(TableLock());
  auto it = Table().find(window);
  if (it == Table().end()) return false;
  *out = it->second;
  return true;
}

void Forget(HWND window) {
  std::lock_guard<std::mutex> hold(TableLock());
  Table().erase(window);
}

}  // namespace

HWND CKLContainedWindow::Create(HWND parent, const RECT& rect, LPCWSTR text, DWORD style,
                                DWORD exStyle, UINT id) {
  if (m_hWnd) return nullptr;
  HWND window = CreateWindowExW(exStyle, className_, text, style, rect.left, rect.top,
                                rect.right - rect.left, rect.bottom - rect.top, parent,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr,
                                nullptr);
  if (!window) return nullptr;
  if (!SubclassWindow(window)) {
    DestroyWindow(window);
    return nullptr;
  }
  return window;
}

BOOL CKLContainedWindow::SubclassWindow(HWND window) {
  if (m_hWnd || !IsWindow(window)) return FALSE;
  auto original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
  if (!original) return FALSE;
  {
    std::lock_guard<std::mutex> hold(TableLock());
    try {
      // The entry goes in before the procedure is switched, so the first message through
      // SubclassProc finds it. A window already in the table is refused rather than overwritten,
      // which keeps its recorded procedure.
      if (!Table().emplace(window, Subclassed{this, original}).second) return FALSE;
    } catch (const std::bad_alloc&) {
      return FALSE;
    }
  }
  original_ = original;
  m_hWnd = window;
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc));
  return TRUE;
}

HWND CKLContainedWindow::UnsubclassWindow() {
  HWND window = m_hWnd;
  if (!window) return nullptr;
  auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
  std::lock_guard<std::mutex> hold(TableLock());
  auto it = Table().find(window);
  // The old procedure can be put back only while ours is the topmost one; writing it over a later
  // one would cut that one out of the chain.
  if (current == &SubclassProc) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
    if (it != Table().end()) Table().erase(it);
  } else if (it != Table().end()) {
    // Another procedure calls ours: keep passing its messages to the original one.
    it->second.helper = nullptr;
  }
  m_hWnd = nullptr;
  original_ = nullptr;
  return window;
}

LRESULT CKLContainedWindow::CallOriginal(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!original_) return DefWindowProcW(m_hWnd, message, wParam, lParam);
  return CallWindowProcW(original_, m_hWnd, message, wParam, lParam);
}

LRESULT WINAPI CKLContainedWindow::SubclassProc(HWND window, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
  Subclassed entry;
  if (!Find(window, &entry)) return DefWindowProcW(window, message, wParam, lParam);
  CKLContainedWindow* helper = entry.helper;
  LRESULT result = 0;
  if (!helper) {
    result = CallWindowProcW(entry.original, window, message, wParam, lParam);
    if (message == WM_NCDESTROY) Forget(window);
    return result;
  }
  // The helper is a member of its owner: holding the owner keeps both alive.
  CKLMessageMap* owner = helper->owner_;
  owner->KLHoldOwner();
  if (!owner->ProcessWindowMessage(window, message, wParam, lParam, result, helper->mapId_)) {
    // Uses the copied entry, since a handler may have unsubclassed the window and so cleared the
    // helper's original_.
    result = CallWindowProcW(entry.original, window, message, wParam, lParam);
  }
  if (message == WM_NCDESTROY && helper->m_hWnd == window) {
    Forget(window);
    helper->m_hWnd = nullptr;
    helper->original_ = nullptr;
  }
  owner->KLReleaseOwner();
  return result;
}
