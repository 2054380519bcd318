// What a viewer layout knows of the control that owns it: the screen resolution, the window the
// render thread reports to, and the search-done notification.
#pragma once

#include "platform/user.h"

// Posted by the render thread to the control's window: wParam 0 when a tile job has been run
// (lParam the job, never dereferenced), 2 when a search step has ended (lParam 1 found, 0 not).
#define WM_KLV_NOTIFY 0x1400u

class CPDFViewerCallback {
 public:
  virtual void OnSearchDone(int found) = 0;

  int resolution = 96;    // dots per inch; the default zoom is resolution / 72 pixels per point
  HWND window = nullptr;  // set when the control's window is made

 protected:
  ~CPDFViewerCallback() = default;
};
