// Message boxes, headless: the box is written to standard error as "<caption>: <text>" and
// answered at once with the button a user would press to dismiss it. Tests read back the calls.
#pragma once

#include <string>

#include "platform/win_types.h"

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_YESNO 0x00000004u
#define MB_ICONERROR 0x00000010u

#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

// Shows the box (owner may be null) and returns IDOK, or IDYES for the yes/no kinds.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// The boxes shown by this process so far.
unsigned KLMessageBoxCount();
// Caption and text of the last box shown; false when there was none.
bool KLLastMessageBox(std::u16string* caption, std::u16string* text);
