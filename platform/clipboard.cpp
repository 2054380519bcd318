/*
 * Keeps one process-wide clipboard as a map from format to global memory block, with a single
 * mutex taken by each function. A caller opens it, usually empties it to become the owner, sets or
 * reads blocks and closes it; those steps work only on the thread that opened it. Queries about
 * formats, the owner and the text need no opening. Blocks come in through KLGlobalAdopt and leave
 * through KLGlobalRelease.
 */
#include "platform/clipboard.h"

#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "platform/global_memory.h"

namespace {

struct Clipboard {
  std::mutex lock;
  bool open = false;
  HWND openWindow = nullptr;
  std::thread::id openThread;
  bool busy = false;
  // Set by EmptyClipboard from the opener's window and kept after the clipboard is closed.
  HWND owner = nullptr;
  std::map<UINT, HGLOBAL> data;  // the blocks it holds, by format

  // Open by the calling thread. Callers hold `lock`.
  bool OpenHere() const { return open && openThread == std::this_thread::get_id(); }
};

Clipboard& TheClipboard() {
  static Clipboard clipboard;
  return clipboard;
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
  Clipboard& c = TheClipboard();
  std::lock_guard<std::mutex> hold(c.lock);
  if (c.busy) return FALSE;
  // Opening again is not counted: after two opens by the same thread and window, one
  // CloseClipboard closes it.
  if (c.open) return c.OpenHere() && c.openWindow == owner ? TRUE : FALSE;
  c.open = true;
  c.openWindow = owner;
  c.openThread = std::this_thread::get_id();
  return TRUE;
}

BOOL CloseClipboard() {
  Clipboard& c = TheClipboard();
  std::lock_guard<std::mutex> hold(c.lock);
  if (!c.OpenHere()) return FALSE;
  c.open = false;
  c.openWindow = nullptr;
  c.openThread = std::thread::id();
  return TRUE;
}

BOOL EmptyClipboard() {
  Clipboard& c = TheClipboard();
  std::lock_guard<std::mutex> hold(c.lock);
  if (!c.OpenHere()) return FALSE;
  for (const auto& entry : c.data) KLGlobalRelease(entry.second);
  c.data.clear();
  c.owner = c.openWindow;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  Clipboard& c = TheClipboard();
  std::lock_guard<std::mutex> hold(c.lock);
  if (!c.OpenHere() || data == nullptr) return nullptr;
  auto held = c.data.find(format);
  // Setting the same block again succeeds unchanged. It must not reach the adopt and release steps
  // below, which take the old and new blocks to be different.
  if (held != c.data.end() && held->second == data) return data;
  if (held == c.data.end()) {
    try {
      // The map entry is made before the block is adopted because this allocation can fail; after
      // adoption nothing can, so an adopted block always has its entry.
      held = c.data.emplace(format, nullptr).first;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  // On refusal, only an entry made in this call holds null and is erased; an older entry keeps its
  // block.
  if (!KLGlobalAdopt(data)) {
    // Not taken: the block stays the caller's.
    if (held->second == nullptr) c.data.erase(held);
    return nullptr;
  }
  if (held->second != nullptr) KLGlobalRelease(held->second);
  held->second = data;
  return data;
}

HANDLE GetClipboardData(UINT format) {
  Clipboard& c = TheClipboard();
  std::lock_guard<std::mutex> hold(c.lock);
  if (!c.OpenHere()) return nullptr;
  const auto held = c.data.find(format);
  // The handle stays valid only until the format is replaced or the clipboard emptied.
  return held == c.data.end() ? nullptr : held->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  Clipboard& c = TheClipboard();
  std::lock_guard<std::mutex> hold(c.lock);
  return c.data.count(format) != 0 ? TRUE : FALSE;
}

HWND GetClipboardOwner() {
  Clipboard& c = TheClipboard();
  std::lock_guard<std::mutex> hold(c.lock);
  return c.owner;
}

HWND GetOpenClipboardWindow() {
  Clipboard& c = TheClipboard();
  std::lock_guard<std::mutex> hold(c.lock);
  // Null also when the clipboard was opened with a null window.
  return c.open ? c.openWindow : nullptr;
}

void KLSetClipboardBusy(bool busy) {
  Clipboard& c = TheClipboard();
  std::lock_guard<std::mutex> hold(c.lock);
  c.busy = busy;
}

bool KLClipboardText(std::u16string* text) {
  text->clear();
  Clipboard& c = TheClipboard();
  std::lock_guard<std::mutex> hold(c.lock);
  const auto held = c.data.find(CF_UNICODETEXT);
  if (held == c.data.end()) return false;
  SIZE_T size = 0;
  const auto* units = static_cast<const char16_t*>(KLGlobalBytes(held->second, &size));
  if (units == nullptr) return false;
  // Text ends at the first zero unit or at the block's end; a 7-byte block gives at most 3 units.
  SIZE_T length = 0;
  while (length < size / 2 && units[length] != 0) ++length;
  try {
    text->assign(units, length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
