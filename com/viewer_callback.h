// What a viewer layout knows of the control that owns it: the screen resolution, the window the
// render thread reports to, and the search-done notification.
#pragma once

#include "platform/user.h"

// Posted by the render thread to the control's window: wParam 0 when a tile job has been run
// (lParam the job, never dereferenced), 2 when a search step has ended (lParam 1 found, 0 not).
#define WM_KLV_NOTIFY 0x1400u
// Sent by a host to the control's window: the control answers the number of tiles not yet on
// screen as rendered (0 without a document): with wParam 0 those near the view, which are
// rendered ahead of a scroll; with wParam 1 only those meeting the view, all a picture of the
// window waits for. A tile stays counted until the paint its WM_KLV_NOTIFY brings has shown it,
// so a host that waits for the view to be complete sends it until it answers 0, running its
// messages in between. The control paints for it only when the document changed since the last
// paint (an annotation edited through its object).
#define WM_KLV_PENDING 0x1401u

class CPDFViewerCallback {
 public:
  virtual void OnSearchDone(int found) = 0;

  int resolution = 96;    // dots per inch; the default zoom is resolution / 72 pixels per point
  HWND window = nullptr;  // set when the control's window is made

 protected:
  ~CPDFViewerCallback() = default;
};
