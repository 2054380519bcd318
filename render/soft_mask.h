// Soft masks of the painting targets: the mask group is run as a top-level run on a fresh gray
// target into a gray-and-alpha layer, whose gray (luminosity) or alpha bytes become the 8-bit
// mask, mapped through the transfer function.
#pragma once

#include <cstdint>

#include "core/fixed.h"
#include "core/matrix.h"
#include "core/rect.h"

class CKLBmp8;
class CKLBmpGray;
class CPDFForm;
class CPDFFunction;
class CPDFGRender;
class CPDFResources;
struct CPDFGMask;

// What BuildSoftMask made.
enum class KLSoftMaskResult {
  kMade,       // `mask` holds the new mask at its position
  kEmptyArea,  // the group's pixel box is empty; `mask` holds only the position
  kNoMemory,   // the layer could not be made
};

// Renders the mask group `group` (loaded by the caller) for a target whose CTM is `ctm` and whose
// clip box is `clipBox`. Luminosity masks are composited over an opaque backdrop of the BC colour
// (black without BC) and read from the gray bytes; alpha masks start transparent and are read
// from the alpha bytes. `caller` gives the nesting depth: past the limit the group's content is
// not run.
KLSoftMaskResult KLBuildSoftMask(CPDFGRender* caller, const CKLMatrix& ctm, const CKLRect& clipBox, CPDFForm* group,
                                 uint8_t luminosity, const CKLFixed* backdrop, int32_t backdropCount,
                                 CPDFFunction* transfer, CPDFResources* resources, CPDFGMask* mask);

// Maps every byte of `mask` (stride x height bytes) through the transfer function; results are
// clamped to 0..255. Nothing for a null function.
void KLSoftMaskTransfer(const CPDFFunction* transfer, CKLBmp8* mask);

// A new 8-bit mask holding the gray (or alpha) byte of every pixel of the layer; null when the
// layer is empty or no memory.
CKLBmp8* KLMaskFromGrayChannel(const CKLBmpGray& layer);
CKLBmp8* KLMaskFromAlphaChannel(const CKLBmpGray& layer);

