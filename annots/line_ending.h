// Line endings: the ten LE styles that end Line and PolyLine annotations and FreeText callouts,
// built as paths. The outline goes into a stroke path (stroked with the line's colour and width),
// the interior of the closed styles into a fill path (filled with the interior colour).
#pragma once

#include <cstdint>

#include "core/fixed.h"
#include "core/path.h"
#include "core/rect.h"

class CPDFObj;
class CPDFParser;

// Codes in the order of KLLineEndingNames.
enum : int32_t {
  kLineEndingNone = 0,
  kLineEndingOpenArrow,
  kLineEndingClosedArrow,
  kLineEndingSquare,
  kLineEndingCircle,
  kLineEndingButt,
  kLineEndingDiamond,
  kLineEndingROpenArrow,
  kLineEndingRClosedArrow,
  kLineEndingSlash,
  kLineEndingCount,
};

extern const char* const KLLineEndingNames[kLineEndingCount];

// The code of an LE name, compared byte for byte; 0 (None) for null and for unknown names.
int32_t KLLineEndingFromName(const char* name);

// The codes of an LE array of two items (start, end): each a name, or a string compared as one;
// anything else is None. False, both codes left as they are, when `le` is no array of two.
bool KLReadLineEndings(CPDFParser* store, const CPDFObj* le, int32_t* start, int32_t* end);

// Appends the ending `code` at `end` to `stroke` and `fill` (both required); `other` is the
// neighbouring point on the line, which the arrows open towards. Arrows, Square, Circle and
// Diamond move `end` towards `other`, so that the caller's line stops at the ending. Codes outside
// 1..9 append nothing and leave `end` as it is. Sums that pass the 64-bit range saturate.
void BuildLineEnding(CKLPath* stroke, CKLPath* fill, CKLPoint* end, const CKLPoint* other, int32_t code,
                     const CKLFixed* width);
