// The common-controls library, headless: initialisation records which control classes the
// process asked for, so that the windows of those classes can check it when they are created.
#pragma once

#include "platform/win_types.h"

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;  // sizeof(INITCOMMONCONTROLSEX)
  DWORD dwICC;   // ICC_* classes to initialise
};
typedef INITCOMMONCONTROLSEX* LPINITCOMMONCONTROLSEX;

#define ICC_TREEVIEW_CLASSES 0x00000002u

// FALSE for a null argument or one whose dwSize is not the structure's size; otherwise the
// classes are recorded (added to those of earlier calls) and TRUE is returned.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// True when every class in `icc` has been initialised in this process.
bool KLCommonControlsInitialised(DWORD icc);
