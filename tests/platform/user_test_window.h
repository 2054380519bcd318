// A window class for the USER tests whose procedure records every message it gets (with the
// thread it ran on) and lets a test answer chosen messages itself.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/kernel.h"
#include "platform/user.h"

struct LoggedMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD thread;
};

// Answers a message instead of DefWindowProcW when it returns a value.
using MessageHook = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

class CKLMessageLog {
 public:
  static CKLMessageLog& Get() {
    static CKLMessageLog log;
    return log;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
    hook_ = nullptr;
  }

  void SetHook(MessageHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }

  // The messages logged so far that are among `wanted` (all when empty), in order.
  std::vector<LoggedMessage> Messages(const std::vector<UINT>& wanted = {}) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LoggedMessage> out;
    for (const LoggedMessage& m : messages_) {
      if (wanted.empty() || std::find(wanted.begin(), wanted.end(), m.message) != wanted.end()) out.push_back(m);
    }
    return out;
  }

  std::vector<UINT> Codes(const std::vector<UINT>& wanted = {}) {
    std::vector<UINT> codes;
    for (const LoggedMessage& m : Messages(wanted)) codes.push_back(m.message);
    return codes;
  }

  static LRESULT WINAPI Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MessageHook hook;
    {
      CKLMessageLog& log = Get();
      std::lock_guard<std::mutex> lock(log.mutex_);
      log.messages_.push_back(LoggedMessage{window, message, wParam, lParam, GetCurrentThreadId()});
      hook = log.hook_;
    }
    if (hook) {
      if (std::optional<LRESULT> answer = hook(window, message, wParam, lParam)) return *answer;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

 private:
  std::mutex mutex_;
  std::vector<LoggedMessage> messages_;
  MessageHook hook_;
};

inline const WCHAR* TestClassName() { return u"KLTestWindow"; }

inline void RegisterTestClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &CKLMessageLog::Procedure;
    wc.cbWndExtra = 16;
    wc.lpszClassName = TestClassName();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
}

inline HWND MakeWindow(int x, int y, int width, int height, DWORD style = WS_OVERLAPPED | WS_VISIBLE, HWND parent = nullptr,
                       LPVOID param = nullptr, UINT_PTR id = 0) {
  RegisterTestClass();
  return CreateWindowExW(0, TestClassName(), u"test", style, x, y, width, height, parent,
                         reinterpret_cast<HMENU>(id), nullptr, param);
}

// Clears the log before the test and takes down what the test left behind after it.
class UserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestClass();
    KLPumpMessages();
    CKLMessageLog::Get().Clear();
  }
  void TearDown() override {
    for (HWND w : windows_) DestroyWindow(w);
    KLPumpMessages();
    CKLMessageLog::Get().Clear();
  }
  HWND Make(int x, int y, int width, int height, DWORD style = WS_OVERLAPPED | WS_VISIBLE, HWND parent = nullptr) {
    HWND w = MakeWindow(x, y, width, height, style, parent);
    if (parent == nullptr) windows_.push_back(w);
    return w;
  }
  CKLMessageLog& Log() { return CKLMessageLog::Get(); }

 private:
  std::vector<HWND> windows_;
};
