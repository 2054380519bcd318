/*
 * Registers the tree-view window class when asked and keeps a process-wide mask of requested
 * control classes, which later queries are tested against.
 */
#include "platform/commctrl.h"

#include <atomic>

#include "platform/tree_view.h"

namespace {
std::atomic<DWORD> g_initialisedClasses{0};
}  // namespace

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  if (init->dwICC & ICC_TREEVIEW_CLASSES) KLRegisterTreeViewClass();
  g_initialisedClasses.fetch_or(init->dwICC);
  return TRUE;
}

bool KLCommonControlsInitialised(DWORD icc) { return (g_initialisedClasses.load() & icc) == icc; }
