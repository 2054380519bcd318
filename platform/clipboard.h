// The clipboard, headless and process-wide, with Windows' ownership rules: one window (or the
// null window of one thread) has it open at a time; EmptyClipboard makes the opener the owner;
// data handed to SetClipboardData belongs to the clipboard from then on.
#pragma once

#include <string>

#include "platform/win_types.h"

typedef HANDLE HGLOBAL;

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

#define CF_TEXT 1u
#define CF_UNICODETEXT 13u

// Global memory blocks: null for a size of 0 or no memory. A handle is the address of the block's
// bytes, moveable or not, and is checked against the live blocks: Lock gives the bytes (null for
// a bad handle); Unlock answers TRUE while a moveable block stays locked; Size is 0 for a bad
// handle; Free returns null on success and the handle when it cannot be freed (a bad handle, or
// a block that the clipboard holds).
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);

// The clipboard is open for one thread and window at a time: FALSE while another window or thread
// has it open (or while a test keeps it busy); TRUE again for the same thread and window. The
// window is not checked against the live windows.
BOOL OpenClipboard(HWND owner);
// FALSE unless the calling thread has it open.
BOOL CloseClipboard();
// Only while open; frees what the clipboard held and makes the opener its owner.
BOOL EmptyClipboard();
// Only while open; replaces the format's data (freeing the block held before) and takes the block.
// Null on failure, when the block stays the caller's: a null block (no delayed rendering here), a
// bad handle, or a block the clipboard holds for another format.
HANDLE SetClipboardData(UINT format, HANDLE data);
// Only while open; the clipboard keeps the block.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
HWND GetClipboardOwner();
// Who has it open, if anyone: for checks that it was closed again.
HWND GetOpenClipboardWindow();

// Tests: while busy, OpenClipboard fails as if another program held it.
void KLSetClipboardBusy(bool busy);
// The CF_UNICODETEXT text the clipboard holds now, without opening it (empty when none).
bool KLClipboardText(std::u16string* text);
