// What the painting targets read of a form XObject before they draw it.
#pragma once

#include "core/rect.h"

class CPDFForm;

// The form's BBox with its corners in order (files write them either way round).
CKLRect KLFormBox(const CPDFForm* form);
// A box beyond +-32000 on all four sides: content meant to be unbounded.
bool KLIsLargeBox(const CKLRect& box);
// True when no ExtGState of the form's own resources selects a blend mode other than Normal:
// such a group looks the same painted on a transparent layer as over its backdrop.
bool KLFormBlendsOnlyNormally(CPDFForm* form);
