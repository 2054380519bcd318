// CPDFGState: one graphics state of a render target, and CPDFGMask, the 8-bit mask that a state
// uses for its soft mask and its clip mask. States form a chain through their parent pointers;
// q pushes a copy, Q pops it. A copy borrows the masks of its source, so only the state that
// made a mask deletes it.
#pragma once

#include <cstdint>

#include "content/color_space.h"
#include "core/fixed.h"
#include "core/matrix.h"
#include "core/rect.h"

class CKLBmp8;
class CPDFFont;
class CPDFPattern;

// An 8-bit mask placed with its top-left pixel at the device position (x, y). An empty mask has
// no bitmap; a mask whose bitmap is 0 x 0 hides everything.
struct CPDFGMask {
  CKLBmp8* bitmap = nullptr;
  int32_t borrowed = 0;  // 1: the bitmap belongs to another state or to the target
  uint32_t matte = 0;    // 0xAARRGGBB; applies when its alpha byte is not 0
  int32_t x = 0;
  int32_t y = 0;

  // Deletes the bitmap unless borrowed and leaves an empty mask.
  void Release();
  // This mask as a borrowed record: same bitmap, matte and position.
  CPDFGMask Borrowed() const {
    CPDFGMask copy = *this;
    copy.borrowed = bitmap ? 1 : 0;
    return copy;
  }
  // Narrows `r` to the mask's pixel rectangle [x, x + width) x [y, y + height).
  void ClampRect(CKLRect& r) const;
  // The mask's pixel rectangle as a device box.
  CKLRect PixelRect() const;
};

class CPDFGState {
 public:
  // Bits of `flags`.
  static constexpr uint32_t kEvenOddClipPending = 0x1;  // W*
  static constexpr uint32_t kNonzeroClipPending = 0x2;  // W
  static constexpr uint32_t kClipNarrowed = 0x4;        // a clip path or text clip has narrowed the clip box
  static constexpr uint32_t kAlphaIsShape = 0x8;        // AIS
  static constexpr uint32_t kFillOverprint = 0x10;      // op
  static constexpr uint32_t kStrokeOverprint = 0x20;    // OP
  static constexpr uint32_t kLargeBox = 0x40;       // the content being run has a BBox beyond +-32000 on all sides
  static constexpr uint32_t kOuterClipped = 0x80;   // the enclosing target's state had kClipNarrowed or kOuterClipped
  static constexpr uint32_t kEmptyTextClip = 0x100;  // a clipping text mode showed a string without any outline
  static constexpr uint32_t kTextColorOnly = 0x200;  // a d1 Type3 glyph: its colour operators are ignored

  // A fresh state. Null when memory runs out.
  static CPDFGState* New();
  // A copy of `source` linked to `parent`: the dash array is duplicated (none when that fails)
  // and the masks are borrowed. A null source gives a fresh state without parent.
  static CPDFGState* CopyFrom(const CPDFGState* source, CPDFGState* parent);
  // Releases the owned masks and the dash array and frees the record.
  static void Delete(CPDFGState* state);

  // The drawing shortcuts that skip clipping: 1 when there is no clip mask and no soft mask and
  // `rect` lies inside drawnClip grown by 1.0, or the clip box covers the whole device.
  // IsUnclippedOpaque also requires Normal blending, an axis-aligned CTM and a fill alpha of at
  // least 253.
  int32_t IsUnclippedOpaque(const CKLRect& rect, int32_t deviceWidth, int32_t deviceHeight) const;
  int32_t IsUnclipped(const CKLRect& rect, int32_t deviceWidth, int32_t deviceHeight) const;
  // Whether an image of width x height pixels, placed by this state's per-pixel CTM, is drawn
  // smoothed: when asked to, or when it is larger than 8 x 8 pixels and magnified less than
  // eightfold along both axes.
  int32_t ShouldInterpolate(int32_t interpolate, int32_t width, int32_t height) const;

  // Replaces the dash: `count` entries copied, zeros made 1/65536 when there are 3 or more.
  // No entries, a count <= 0 or no memory: no dash (solid lines).
  void SetDash(const CKLFixed* entries, int32_t count, CKLFixed phase);
  void ClearDash();

  CKLMatrix ctm{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};
  CKLRect clipBox = EmptyBox();
  // The clip box as the clips made it, before the surface bounds cut it: the drawing shortcuts
  // decide by it, so that a surface showing part of a larger render decides as that render.
  CKLRect drawnClip = OpenBox();
  CPDFCSBase* fillSpace = &g_PDFCSDeviceGray;  // not owned
  CPDFColor fillColor = {{0, 0, 0, 0}};
  int32_t fillAlpha = 255;
  CPDFPattern* fillPattern = nullptr;  // not owned
  CKLFixed* dash = nullptr;            // owned
  CKLFixed dashPhase = 0;
  int32_t dashCount = 0;
  CKLFixed lineWidth = CKLFixed::kOne;
  CKLFixed miterLimit = 10 * CKLFixed::kOne;
  int32_t lineCap = 0;
  int32_t lineJoin = 0;
  CPDFColor strokeColor = {{0, 0, 0, 0}};
  CPDFCSBase* strokeSpace = &g_PDFCSDeviceGray;  // not owned
  int32_t strokeAlpha = 255;
  CPDFPattern* strokePattern = nullptr;  // not owned
  CKLMatrix textMatrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};
  CKLMatrix textRenderBase{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};  // text matrix x CTM
  CKLFixed charSpacing = 0;
  CKLFixed wordSpacing = 0;
  CKLFixed leading = 0;
  CKLFixed horizScale = CKLFixed::kOne;
  int32_t renderMode = 0;
  CKLFixed rise = 0;
  CPDFFont* font = nullptr;  // not owned
  CKLFixed fontSize = CKLFixed::kOne;
  CKLFixed lineStartX = 0;  // start of the current text line, in text space
  CKLFixed lineStartY = 0;
  CKLFixed curX = 0;  // position of the next glyph, in text space
  CKLFixed curY = 0;
  uint32_t flags = 0;
  int32_t blendMode = 1;  // 1 Normal to 16 Luminosity
  CPDFGMask softMask;
  CPDFGMask clipMask;
  CPDFGState* parent = nullptr;
  // q operators met while no copy could be made: each is consumed by one Q before this state
  // is popped.
  int32_t unpushed = 0;

  static CKLRect EmptyBox() {
    CKLRect r;
    r.SetEmpty();
    return r;
  }
  // The box without bounds on any side.
  static CKLRect OpenBox() { return CKLRect{CKLRect::kEmptyMax, CKLRect::kEmptyMax, CKLRect::kEmptyMin, CKLRect::kEmptyMin}; }

 private:
  CPDFGState() = default;
  ~CPDFGState() = default;
  CPDFGState(const CPDFGState&) = default;
  CPDFGState& operator=(const CPDFGState&) = delete;
};
