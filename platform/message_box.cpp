/*
 * Writes each box to standard error as a UTF-8 line and answers at once, keeping a count and the
 * last caption and text for the two query functions. One mutex guards that record; the line is
 * written before it is taken.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <mutex>

#include "platform/codepage.h"

namespace {

std::mutex g_lock;
unsigned g_count = 0;
std::u16string g_lastCaption;
std::u16string g_lastText;

std::string ToUtf8(LPCWSTR text) {
  if (!text || !*text) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  // `n` counts the terminating NUL: "OK" gives n = 3 and a final length of 2.
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

}  // namespace

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
  const std::string line = ToUtf8(caption) + ": " + ToUtf8(text) + "\n";
  std::fputs(line.c_str(), stderr);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_count;
    g_lastCaption = caption ? caption : u"";
    g_lastText = text ? text : u"";
  }
  // The low four bits choose the buttons, so an icon flag does not matter: 0x14 & 0xF is MB_YESNO.
  return (type & 0xF) == MB_YESNO ? IDYES : IDOK;
}

unsigned KLMessageBoxCount() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_count;
}

bool KLLastMessageBox(std::u16string* caption, std::u16string* text) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_count) return false;
  if (caption) *caption = g_lastCaption;
  if (text) *text = g_lastText;
  return true;
}
