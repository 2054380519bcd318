// Global memory blocks as the clipboard takes them over. GlobalAlloc and the other calls of the
// API are declared in platform/clipboard.h.
#pragma once

#include "platform/clipboard.h"

// Makes a live block the clipboard's: GlobalFree refuses it from then on. False for a bad handle
// or a block the clipboard holds already.
bool KLGlobalAdopt(HGLOBAL block);
// Frees a block that the clipboard holds.
void KLGlobalRelease(HGLOBAL block);
// The bytes of a live block and their count, without locking it; null for a bad handle.
const void* KLGlobalBytes(HGLOBAL block, SIZE_T* size);
