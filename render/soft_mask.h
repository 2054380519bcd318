// Soft masks of the painting targets: the mask group is run as a top-level run on a fresh gray
// target into a gray-and-alpha layer, whose gray (luminosity) or alpha bytes become the 8-bit
// mask, mapped through the transfer function.
#pragma once

#include <cstdint>

#include "core/fixed.h"
#include "core/matrix.h"
#include "core/rect.h"

class CPDFForm;
class CPDFFunction;
class CPDFGRender;
class CPDFResources;
struct CPDFGMask;

// What BuildSoftMask made.
enum class KLSoftMaskResult {
  kMade,       // `mask` holds the new mask at its position
  kEmptyArea,  // the group paints nowhere and nothing shows through: a mask that hides all
  kNoMemory,   // the layer could not be made
};

// Renders the mask group `group` (loaded by the caller) for a target whose CTM is `ctm` and whose
// clip box is `clipBox`, clipped to the group's BBox. Luminosity masks are the group composited
// over an opaque backdrop of the BC colour (black without BC), read from the gray bytes; where
// that backdrop shows through the transfer function, it is also the mask outside the group's
// box. Alpha masks start transparent and are read from the alpha bytes. Mask bytes go through
// the transfer function, its results clamped to 0..255. `caller` gives the nesting depth: past
// the limit the group's content is not run.
KLSoftMaskResult KLBuildSoftMask(CPDFGRender* caller, const CKLMatrix& ctm, const CKLRect& clipBox, CPDFForm* group,
                                 uint8_t luminosity, const CKLFixed* backdrop, int32_t backdropCount,
                                 CPDFFunction* transfer, CPDFResources* resources, CPDFGMask* mask);

