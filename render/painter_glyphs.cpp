// Glyphs of a show drawn from coverage masks: each glyph is rasterised once per face, device
// scale and quarter-pixel offset, kept in its face's mask cache, and the masks of a show are
// combined into one coverage that is painted once, as the show's path would have been.
#include <algorithm>
#include <cstring>

#include "fonts/font_face.h"
#include "fonts/glyph_outline.h"
#include "render/painter_target.h"

namespace {

// Quarter pixels of a device coordinate, rounded to the nearest.
int64_t QuarterPixels(int64_t v) { return (v + (int64_t{1} << 23)) >> 24; }

// A placed glyph's mask and the device pixel of its top-left corner.
struct MaskAt {
  const CKLGlyphMask* mask;
  int64_t x;
  int64_t y;
};

}  // namespace

bool CPDFGRenderPainter::BuildGlyphCoverage(const CKLArray<CKLPlacedGlyph>& glyphs, CKLBmp8* coverage,
                                            int32_t* originX, int32_t* originY) {
  const CKLMatrix& m = state->ctm;
  if (m.b != 0 || m.c != 0) return false;
  const CKLFixed sx = CKLFixed::MulSat(m.a, glyph.scaleX), sy = CKLFixed::MulSat(m.d, glyph.scaleY);
  constexpr int64_t kLimit = kMaxMaskEm * CKLFixed::kOne;
  if (sx == 0 || sy == 0 || sx > kLimit || sx < -kLimit || sy > kLimit || sy < -kLimit) return false;
  CKLArray<MaskAt> placed;
  if (!placed.Reserve(glyphs.Count())) return false;
  int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
  for (const CKLPlacedGlyph& g : glyphs) {
    CKLFixed gx = g.originX, gy = g.originY;
    m.TransformXY(gx, gy);
    const int64_t qx = QuarterPixels(gx), qy = QuarterPixels(gy);
    // A narrowed glyph has masks of its own scale.
    const CKLGlyphMaskKey key{g.outline, g.lift, g.ScaleX(sx), sy, static_cast<int32_t>(qx & 3), static_cast<int32_t>(qy & 3)};
    const CKLGlyphMask* mask = g.face->FindMask(key);
    if (!mask && !(mask = RasterGlyphMask(g.face, key))) return false;
    if (mask->width == 0 || mask->height == 0) continue;
    const MaskAt at{mask, (qx >> 2) + mask->left, (qy >> 2) + mask->top};
    placed.Append(at);
    x0 = std::min(x0, at.x);
    y0 = std::min(y0, at.y);
    x1 = std::max(x1, at.x + mask->width);
    y1 = std::max(y1, at.y + mask->height);
  }
  // The coverage spans the masks inside the clip and the soft mask.
  CKLRect visible = SurfaceBounds();
  NarrowToMasks(visible);
  x0 = std::max(x0, KLFloorPixel(visible.x0));
  y0 = std::max(y0, KLFloorPixel(visible.y0));
  x1 = std::min(x1, KLCeilPixel(visible.x1));
  y1 = std::min(y1, KLCeilPixel(visible.y1));
  if (placed.Empty() || x0 >= x1 || y0 >= y1) return true;
  *coverage = CKLBmp8(static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0));
  CKLArray<int32_t> written;  // per row, the columns before it that hold coverage
  if (!coverage->IsUsable() || !written.Resize(coverage->height)) return false;
  for (const MaskAt& at : placed) {
    const CKLGlyphMask& mask = *at.mask;
    const int64_t left = std::max(at.x, x0), right = std::min(at.x + mask.width, x1);
    const int64_t top = std::max(at.y, y0), bottom = std::min(at.y + mask.height, y1);
    if (left >= right || top >= bottom) continue;
    const auto l = static_cast<int32_t>(left - x0), r = static_cast<int32_t>(right - x0);
    // Stepped in locals: the copy of each row is a call, after which fields would be read again.
    const int32_t maskWidth = mask.width, stride = coverage->stride;
    const uint8_t* src = mask.bytes + (top - at.y) * maskWidth + (left - at.x);
    uint8_t* row = coverage->Row(static_cast<int32_t>(top - y0));
    int32_t* rowWritten = &written[top - y0];
    for (int64_t y = top; y < bottom; ++y, src += maskWidth, row += stride, ++rowWritten)
      CKLBmp8::UniteRowAfter(row, src, l, r, rowWritten);
  }
  // Past the last mask of each row nothing lies.
  for (int32_t y = 0; y < coverage->height; ++y)
    std::memset(coverage->Row(y) + written[y], 0, static_cast<size_t>(coverage->stride - written[y]));
  const int32_t ox = static_cast<int32_t>(x0), oy = static_cast<int32_t>(y0);
  LimitCoverage(coverage, ox, oy);
  *originX = ox;
  *originY = oy;
  return true;
}

bool KLRasterGlyph(const CKLGlyphMaskKey& key, CKLRaster& raster, CKLBmp8* coverage, int32_t* left, int32_t* top) {
  // The glyph in device pixels, its origin at the quarter-pixel offset inside pixel (0, 0); its
  // contours go straight to the raster, measured first for the box they need.
  CKLGlyphPath placement;
  placement.scaleX = key.scaleX;
  placement.scaleY = key.scaleY;
  placement.originX = int64_t{key.subX} << 24;
  placement.originY = int64_t{key.subY} << 24;
  *coverage = CKLBmp8();
  *left = *top = 0;
  CKLRect box;
  if (!OutlineBox(key.outline, placement, key.lift, &box)) return true;
  const int64_t px0 = KLFloorPixel(box.x0), px1 = KLCeilPixel(box.x1);
  const int64_t py0 = KLFloorPixel(box.y0), py1 = KLCeilPixel(box.y1);
  // Outlines reaching far beyond their em are filled as paths, cut by the clip.
  constexpr int64_t kReach = 4 * CPDFGRenderPainter::kMaxMaskEm;
  if (px0 < -kReach || py0 < -kReach || px1 > kReach || py1 > kReach) return false;
  if (px0 >= px1 || py0 >= py1) return true;
  *coverage = CKLBmp8(static_cast<int32_t>(px1 - px0), static_cast<int32_t>(py1 - py0));
  if (!coverage->IsUsable()) return false;
  const int32_t x = static_cast<int32_t>(px0 * 128), y = static_cast<int32_t>(py0 * 128);
  // Every contour is closed: a raster closes a subpath once, so closing one that a path would
  // leave open (fewer than three elements) changes nothing.
  CKLRasterFeed feed(&raster);
  // The outline lies within its box, so its cells can be summed in a grid of the box's pixels;
  // a box too large for one is rasterised through the rows' cells, cut to its columns.
  if (raster.BeginGrid(x, y, coverage->height, coverage->width)) {
    KLWalkOutline(key.outline, placement, key.lift, feed);
    raster.SweepGridMask(coverage);
  } else {
    const int32_t sweepMode = raster.sweepMode;
    raster.Begin(x, y, coverage->height);
    raster.ClipColumns(0, coverage->width);
    KLWalkOutline(key.outline, placement, key.lift, feed);
    // Glyphs sweep as the text fills of a show do.
    raster.sweepMode = 1;
    raster.SweepMask(coverage);
    raster.sweepMode = sweepMode;
  }
  raster.Clear();
  *left = static_cast<int32_t>(px0);
  *top = static_cast<int32_t>(py0);
  return true;
}

const CKLGlyphMask* CPDFGRenderPainter::RasterGlyphMask(CKLFontFace* face, const CKLGlyphMaskKey& key) {
  CKLBmp8 bitmap;
  int32_t left, top;
  if (!KLRasterGlyph(key, raster, &bitmap, &left, &top)) return nullptr;
  if (!bitmap.IsUsable()) return face->AddMask(key, 0, 0, 0, 0, nullptr, 0);
  return face->AddMask(key, left, top, bitmap.width, bitmap.height, bitmap.pixels, bitmap.stride);
}
