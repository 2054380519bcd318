/*
 * Keeps one global table's block until the last counted reference is released.
 */
#include "core/cmyk_table.h"

#include "core/memory.h"

CKLCmykTable g_KLCmykTable;

void KLCmykTableAddRef() {
  if (g_KLCmykTable.refCount != 0) ++g_KLCmykTable.refCount;
}

void KLCmykTableRelease() {
  // Testing for 0 first keeps the count from reaching -1.
  if (g_KLCmykTable.refCount == 0 || --g_KLCmykTable.refCount != 0) return;
  KLFree(g_KLCmykTable.data);
  g_KLCmykTable.data = nullptr;
  g_KLCmykTable.size = 0;
}
