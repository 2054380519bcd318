// Shadings and patterns on both painting targets: the sh operator, fills and strokes through
// shading and tiling patterns, and tiling patterns over an area. A shading paints into a layer
// of the painted area under a coverage mask built from the path, the clip and the soft mask; the
// layer is faded by the alpha and composited. A tiling pattern whose cell stays upright on the
// surface renders the cell once and stamps it at every tile; a turned one, or one of a few
// tiles, runs its cell once per tile. The targets supply only their layers, compositing,
// uncoloured paint and overprint switch.
#include <algorithm>
#include <memory>

#include "content/color_space.h"
#include "content/content_run.h"
#include "content/ext_gstate.h"
#include "content/function.h"
#include "content/op_list.h"
#include "core/memory.h"
#include "raster/bitmap.h"
#include "render/painter_target.h"
#include "shading/pattern.h"
#include "shading/shading.h"
#include "shading/shading_axial.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;
// Up to this many tiles a cell runs once per tile, rather than being drawn and stamped.
constexpr int64_t kMaxTilesRunEach = 16;

// A box through the inverse of `m` (the parent space of a pattern from device space).
CKLRect ToParentSpace(const CKLRect& box, const CKLMatrix& m) {
  CKLMatrix inverse = m;
  inverse.Invert();
  CKLRect r = box;
  inverse.TransformRect(r);
  return r;
}

bool HasArea(const CKLRect& r) { return r.x0 < r.x1 && r.y0 < r.y1; }

// The cell box with its corners in order.
CKLRect CellBox(const CPDFPatTiling& pattern) {
  const CKLRect& b = pattern.bbox;
  return CKLRect{std::min(b.x0, b.x1), std::min(b.y0, b.y1), std::max(b.x0, b.x1), std::max(b.y0, b.y1)};
}

// Keeps the target's current path out of the reach of content run in the meantime.
class PathAside {
 public:
  explicit PathAside(CKLPath* path) : path_(path) { kept_.MoveFrom(*path); }
  ~PathAside() { path_->MoveFrom(kept_); }
  PathAside(const PathAside&) = delete;
  PathAside& operator=(const PathAside&) = delete;

 private:
  CKLPath* path_;
  CKLPath kept_;
};

// The sh operator leaves out an axial shading without BBox or Background that would fill a whole
// isolated group under a turned CTM with no clip of its own.
bool SkipsUnboundedShading(const CPDFShading* shading, const CPDFGState* s, uint32_t targetFlags) {
  if (shading->shadingType != CPDFShading::kAxial || shading->hasBackground) return false;
  const CPDFShadingFunctions& f = static_cast<const CPDFShadingAxial*>(shading)->functions;
  if (f.count == 1 && f.items[0] && f.items[0]->type == CPDFFunction::kSampled) return false;
  if (s->softMask.bitmap) return false;
  const CKLMatrix& m = s->ctm;
  if (m.IsAxisAligned() || (m.a == 0 && m.d == 0)) return false;
  const uint32_t group = CPDFGRenderPainter::kGroupTarget | CPDFGRenderPainter::kIsolatedGroup;
  if ((targetFlags & group) != group) return false;
  const bool narrowed = (s->flags & CPDFGState::kClipNarrowed) != 0;
  if (s->flags & CPDFGState::kOuterClipped) return !s->clipMask.bitmap || !narrowed;
  return !s->clipMask.bitmap && !narrowed;
}

// A stamp copied from the cell and limited by the masks and the clip box, then faded; false when
// nothing of it is left under a mask.
bool MaskStamp(const CKLBmp& cell, CKLBmp* stamp, const CPDFGState* s, int32_t x, int32_t y, uint32_t alpha) {
  KLMemCpy(stamp->pixels, cell.pixels, static_cast<int64_t>(cell.stride) * cell.height);
  if (s->softMask.bitmap && !stamp->MaskMin(s->softMask.bitmap, s->softMask.x - x, s->softMask.y - y)) return false;
  if (s->clipMask.bitmap) {
    if (!stamp->MaskMin(s->clipMask.bitmap, s->clipMask.x - x, s->clipMask.y - y)) return false;
  } else {
    stamp->ClipRect(s->clipBox, x, y);
  }
  stamp->Fade(alpha);
  return true;
}

}  // namespace

// ---- Shadings ----

void CPDFGRenderPainter::DrawShading(CPDFShading* shading) {
  CPDFGState* s = state;
  int32_t width, height;
  if (IsContentHidden() || !shading || !s || !SurfaceSize(&width, &height)) return;
  const bool masked = s->clipMask.bitmap || s->softMask.bitmap;
  if (((s->flags & CPDFGState::kEmptyTextClip) && !masked) || s->fillAlpha < 3) return;
  shading->Load();
  CKLPath area;
  const CKLRect& b = shading->bbox;
  if (HasArea(b)) {
    area.MoveTo(b.x0, b.y1);
    area.LineTo(b.x0, b.y0);
    area.LineTo(b.x1, b.y0);
    area.LineTo(b.x1, b.y1);
    area.ClosePath();
    area.ApplyMatrix(s->ctm);
  } else if (SkipsUnboundedShading(shading, s, flags)) {
    return;
  }
  OverprintScope overprint(this, CPDFGState::kFillOverprint);
  FillShadingPath(&area, shading, static_cast<uint8_t>(s->fillAlpha), 1);
}

void CPDFGRenderPainter::FillShadingPath(const CKLPath* devicePath, CPDFShading* shading, uint8_t alpha,
                                         int32_t nonzero) {
  CPDFGState* s = state;
  if (!shading || !s) return;
  const bool usePath = devicePath && devicePath->elements && devicePath->count > 1;
  CKLRect box = s->clipBox;
  if (usePath && !KLIntersectRect(box, devicePath->box)) return;
  NarrowToMasks(box);
  if (!KLIntersectRect(box, SurfaceBounds())) return;
  shading->Load();
  // At full alpha the target may paint straight into its surface. Without a path or masks the
  // coverage is the clip box, whose pixels the box covers whole: it need not be built.
  const bool opaque = alpha > 252;
  if (opaque && !usePath && !s->clipMask.bitmap && !s->softMask.bitmap) {
    const int64_t px0 = KLFloorPixel(box.x0), py0 = KLFloorPixel(box.y0);
    const int64_t w = KLCeilPixel(box.x1) - px0, h = KLCeilPixel(box.y1) - py0;
    if (w > 0 && h > 0 &&
        ShadeInPlace(shading, static_cast<int32_t>(px0), static_cast<int32_t>(py0), static_cast<int32_t>(w),
                     static_cast<int32_t>(h), nullptr))
      return;
  }
  CKLBmp8 coverage;
  int32_t ox, oy;
  // Without a path the coverage is the clip itself.
  if (!BuildCoverage(devicePath, !usePath, nonzero, box, &coverage, &ox, &oy)) return;
  if (opaque && ShadeInPlace(shading, ox, oy, coverage.width, coverage.height, &coverage)) return;
  std::unique_ptr<CKLBmp> layer(NewLayer(coverage.width, coverage.height));
  if (!layer) return;
  ShadeLayer(shading, ox, oy, coverage, layer.get());
  layer->Fade(alpha);
  CompositeLayer(ox, oy, layer.get());
}

// ---- Fills and strokes through patterns ----

void CPDFGRenderPainter::ApplyPatternExtGState(const CPDFExtGState& g) {
  CPDFGState* s = state;
  if (g.lineWidth != CPDFExtGState::kUnsetWidth) s->lineWidth = g.lineWidth;
  if (g.lineCap != CPDFExtGState::kUnsetByte) s->lineCap = g.lineCap;
  if (g.lineJoin != CPDFExtGState::kUnsetByte) s->lineJoin = g.lineJoin;
  if (g.miterLimit != CPDFExtGState::kUnsetWidth) s->miterLimit = g.miterLimit;
  if (g.hasDash) SetDash(g.dash, g.dashCount, &g.dashPhase);
  if (g.fillAlpha != CPDFExtGState::kUnsetAlpha) SetFillAlpha(&g.fillAlpha);
  if (g.strokeAlpha != CPDFExtGState::kUnsetAlpha) SetStrokeAlpha(&g.strokeAlpha);
  if (g.font) {
    s->font = g.font;
    s->fontSize = g.fontSize;
  }
  SetBlendMode(g.blendMode);
  if (g.softMaskNone) ResetSoftMask();
  if (g.alphaIsShape == 0) s->flags &= ~CPDFGState::kAlphaIsShape;
  if (g.alphaIsShape == 1) s->flags |= CPDFGState::kAlphaIsShape;
}

void CPDFGRenderPainter::PaintShadingPattern(CPDFPatShading* pattern, const CKLPath* devicePath, bool stroke,
                                             int32_t nonzero) {
  pattern->Load();
  PushState(this);
  CKLMatrix ctm = pattern->matrix;
  ctm.Concat(baseMatrix);
  state->ctm = ctm;
  if (pattern->extGState && AppliesPatternExtGState()) ApplyPatternExtGState(*pattern->extGState);
  // The shading paints only inside its own BBox, as under sh.
  if (pattern->shading) {
    pattern->shading->Load();
    if (HasArea(pattern->shading->bbox)) ClipToBox(pattern->shading->bbox);
  }
  FillShadingPath(devicePath, pattern->shading, static_cast<uint8_t>(stroke ? state->strokeAlpha : state->fillAlpha),
                  nonzero);
  PopState(this);
}

void CPDFGRenderPainter::PaintTilingPattern(CPDFPatTiling* pattern, const CKLPath* clip, int32_t nonzero,
                                            const CKLRect& paintedBox, bool stroke) {
  uint8_t paint[4];
  PaintColor(stroke, paint);
  const CPDFGState* outer = state;
  PushState(this);
  if (state == outer) {
    // No memory for the state the clip and the alphas go into: nothing is painted.
    PopState(this);
    return;
  }
  // Cells run per tile paint at the paint's alpha, as stamps are faded by it: under a stroke
  // their fills take the stroke alpha, under a fill their strokes the fill alpha.
  const CKLFixed alpha = (int64_t{paint[3]} << 26) / 255;
  SetFillAlpha(&alpha);
  SetStrokeAlpha(&alpha);
  ClipPath(clip, nonzero);
  // The area and the painted box in the pattern's parent space.
  CKLRect area = state->clipBox;
  CKLRect box = paintedBox;
  if (HasArea(box)) {
    KLIntersectRect(area, box);
    box = ToParentSpace(box, baseMatrix);
  }
  area = ToParentSpace(area, baseMatrix);
  {
    PathAside aside(&path);
    pattern->Load();
    FillPattern(pattern, area, box, paint);
  }
  PopState(this);
}

void CPDFGRenderPainter::FillWithPattern(const CKLPath* userPath, int32_t nonzero, int32_t addToTextClip) {
  CPDFGState* s = state;
  CPDFPattern* pattern = s->fillPattern;
  if (pattern->patternType == CPDFPattern::kTiling) {
    s->fillPattern = nullptr;
    CKLRect box = userPath->box;
    if (HasArea(box)) s->ctm.TransformRect(box);
    PaintTilingPattern(static_cast<CPDFPatTiling*>(pattern), userPath, nonzero, box, false);
    state->fillPattern = pattern;
    if (addToTextClip) {
      CKLPath copy;
      userPath->CopyTo(&copy);
      copy.ApplyMatrix(state->ctm);
      AddToTextClip(&copy);
    }
    return;
  }
  // A fill too transparent to see still clips in the clipping text modes.
  const bool visible = s->fillAlpha >= 3;
  if (!visible && !addToTextClip) return;
  CKLPath copy;
  if (userPath->count > 1) {
    userPath->CopyTo(&copy);
    copy.ApplyMatrix(s->ctm);
  }
  if (visible) PaintShadingPattern(static_cast<CPDFPatShading*>(pattern), &copy, false, nonzero);
  if (addToTextClip) AddToTextClip(&copy);
}

void CPDFGRenderPainter::StrokeWithPattern(const CKLPath* userPath, CKLFixed width, int32_t addToTextClip) {
  CPDFGState* s = state;
  CPDFPattern* pattern = s->strokePattern;
  if (pattern->patternType == CPDFPattern::kTiling) {
    if (!BuildStrokeOutline(userPath, width)) return;
    // The cell's own strokes reuse the outline member: the clip and the box are taken first.
    CKLPath outline;
    strokeOutline.CopyTo(&outline);
    CKLRect box = outline.box;
    s->ctm.TransformRect(box);
    s->strokePattern = nullptr;
    PaintTilingPattern(static_cast<CPDFPatTiling*>(pattern), &outline, 1, box, true);
    state->strokePattern = pattern;
    if (addToTextClip) {
      // The clipping text modes keep the glyph path itself here.
      userPath->CopyTo(&strokeOutline);
      strokeOutline.ApplyMatrix(state->ctm);
      AddToTextClip(&strokeOutline);
    }
    return;
  }
  const bool visible = s->strokeAlpha >= 3;
  if ((!visible && !addToTextClip) || !BuildStrokeOutline(userPath, width)) return;
  strokeOutline.ApplyMatrix(s->ctm);
  CKLPath outline;
  strokeOutline.CopyTo(&outline);
  if (visible) PaintShadingPattern(static_cast<CPDFPatShading*>(pattern), &outline, true, 1);
  if (addToTextClip) AddToTextClip(&outline);
}

// ---- Tiling patterns ----

void CPDFGRenderPainter::FillPattern(CPDFPatTiling* pattern, const CKLRect& area, const CKLRect& box,
                                     const uint8_t color[4]) {
  int32_t width, height;
  if (!pattern || !pattern->content || !state || !SurfaceSize(&width, &height)) return;
  CPDFTileRange range;
  if (!pattern->TileRange(HasArea(box) ? box : area, &range) || !EnterPattern(pattern)) return;
  // A cell that stays upright on the surface is drawn once and stamped at every tile: where the
  // steps are whole pixels it looks exactly as a run per tile, and otherwise each tile moves by
  // less than half a pixel, which every TilingType allows. Turned cells run per tile.
  CKLMatrix cellMatrix = pattern->matrix;
  cellMatrix.Concat(baseMatrix);
  const bool upright = cellMatrix.IsAxisAligned() || (cellMatrix.a == 0 && cellMatrix.d == 0);
  const bool stamp = upright && range.Columns() * range.Rows() > kMaxTilesRunEach;
  if (!stamp || !StampCell(pattern, range, color)) RunTilingCells(pattern, range, color);
  LeavePattern();
}

void CPDFGRenderPainter::RunCellOn(CPDFGRenderPainter* nested, CPDFPatTiling* pattern, const CKLMatrix& run,
                                   const uint8_t color[4]) const {
  CPDFGState* ns = nested->state;
  if (!ns) return;
  nested->nestingDepth = nestingDepth;
  ns->fillSpace = &g_PDFCSDeviceRGB;
  ns->strokeSpace = &g_PDFCSDeviceRGB;
  ns->strokePattern = nullptr;
  const CPDFColor paint{{color[2], color[1], color[0], 0}};
  nested->SetFillColor(nested, &paint);
  nested->SetStrokeColor(nested, &paint);
  CPDFContentRun record{1, run, pattern->content, pattern->resources, nested, nullptr};
  CPDFOpList::RunNested(&record);
}

bool CPDFGRenderPainter::StampCell(CPDFPatTiling* pattern, const CPDFTileRange& range, const uint8_t color[4]) {
  int32_t surfaceWidth, surfaceHeight;
  if (!SurfaceSize(&surfaceWidth, &surfaceHeight)) return true;
  const CKLRect cellBox = CellBox(*pattern);
  CKLMatrix cellMatrix = pattern->matrix;
  cellMatrix.Concat(baseMatrix);
  CKLRect k = cellBox;
  cellMatrix.TransformRect(k);
  const int64_t cx = KLFloorPixel(k.x0), cy = KLFloorPixel(k.y0);
  const int64_t w = KLCeilPixel(k.x1) - cx, h = KLCeilPixel(k.y1) - cy;
  if (w < 1 || h < 1) return true;
  // A cell larger than the surface, or placed beyond the reach of 32-bit pixels, runs per tile.
  constexpr int64_t kReach = int64_t{1} << 30;
  if (w > 2 * int64_t{surfaceWidth} + 2 || h > 2 * int64_t{surfaceHeight} + 2 || cx < -kReach || cx > kReach ||
      cy < -kReach || cy > kReach)
    return false;
  CKLMatrix run = cellMatrix;
  run.e = KLWrapSub(run.e, cx * kOne);
  run.f = KLWrapSub(run.f, cy * kOne);
  std::unique_ptr<CKLBmp> cell(RenderCell(pattern, run, static_cast<int32_t>(w), static_cast<int32_t>(h), color));
  if (!cell) return true;

  const CPDFGState* s = state;
  const uint32_t alpha = color[3];
  const bool plain = !s->softMask.bitmap && !s->clipMask.bitmap && alpha >= 253;
  std::unique_ptr<CKLBmp> stamp;
  for (int64_t j = range.j0; j < range.j1; ++j) {
    for (int64_t i = range.i0; i < range.i1; ++i) {
      if (!KLSpendWork(1)) return true;
      CKLMatrix tile = range.TileMatrix(i, j);
      tile.Concat(baseMatrix);
      CKLRect at = cellBox;
      tile.TransformRect(at);
      // The cell as drawn, moved by the tile's offset from it in whole pixels.
      const int64_t px = cx + (KLWrapAdd(KLWrapSub(at.x0, k.x0), kOne / 2) >> 26);
      const int64_t py = cy + (KLWrapAdd(KLWrapSub(at.y0, k.y0), kOne / 2) >> 26);
      if (px < -kReach || px > kReach || py < -kReach || py > kReach) continue;
      const CKLRect stampBox{px * kOne, py * kOne, (px + w) * kOne, (py + h) * kOne};
      CKLRect visible = stampBox;
      if (!KLIntersectRect(visible, s->clipBox)) continue;
      const int32_t x = static_cast<int32_t>(px), y = static_cast<int32_t>(py);
      if (plain && s->clipBox.ContainsRect(stampBox, 0)) {
        CompositeLayer(x, y, cell.get());
        continue;
      }
      if (!stamp) stamp.reset(NewLayer(cell->width, cell->height));
      if (!stamp) return true;
      if (MaskStamp(*cell, stamp.get(), s, x, y, alpha)) CompositeLayer(x, y, stamp.get());
    }
  }
  return true;
}
