// Shadings and patterns on both painting targets: the sh operator, fills and strokes through
// shading and tiling patterns, and tiling patterns over an area. A shading paints into a layer
// of the painted area under a coverage mask built from the path, the clip and the soft mask; the
// layer is faded by the alpha and composited. A tiling pattern whose cell stays upright on the
// surface renders the cell once and stamps it at every tile; a turned one renders it once for
// each place within a pixel that several tiles on the surface land at, and one of a few tiles
// runs its cell once per tile. The targets supply only their layers, compositing, uncoloured
// paint and overprint switch.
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

// Whether a cell keeps its sides along the pixel axes (turned by quarter turns at most).
bool Upright(const CKLMatrix& m) { return m.IsAxisAligned() || (m.a == 0 && m.d == 0); }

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

// Beyond this distance from the origin a stamp does not fit 32-bit pixel positions.
constexpr int64_t kReach = int64_t{1} << 30;
// Tiles are drawn at their place within a pixel rounded to 1/8 pixel, which every TilingType
// allows; the rasteriser works in 1/128 pixel.
constexpr int kPhaseShift = 23;
constexpr int64_t kPhaseStep = int64_t{1} << kPhaseShift;
// At most this many such places get a drawn cell (all 64 of them), in this many pixels at least.
constexpr int kMaxPhases = 64;
constexpr int64_t kMinPhaseBudget = int64_t{1} << 20;
// A place gets a drawn cell once this many of its tiles reach the surface. Drawing a cell costs
// a run of it and its own layer besides, and a stamp of a sparse cell nearly what a run does:
// fewer tiles run faster one by one (a page drawn in bands meets few tiles of each place).
constexpr int64_t kMinTilesDrawn = 4;

// Tile (i, j)'s cell space to device space.
CKLMatrix DeviceTile(const CPDFTileRange& range, int64_t i, int64_t j, const CKLMatrix& base) {
  CKLMatrix m = range.TileMatrix(i, j);
  m.Concat(base);
  return m;
}

// The tiles of a fill counted by where their cells land within a pixel, as seen from the first
// tile: where the steps are whole pixels every tile lands where the first does.
class TilePhases {
 public:
  struct Phase {
    uint32_t key = 0;
    int64_t tiles = 0;
    int64_t onSurface = 0;  // of the tiles, those that reach the surface
    bool tried = false;     // a drawing of the cell was attempted
    CPDFGRenderPainter::DrawnCell cell;
  };

  explicit TilePhases(const CKLMatrix& first) : first_(first) {}

  void Count(const CKLMatrix& tile, bool onSurface) {
    const uint32_t key = Key(tile);
    Phase* p = Find(key);
    if (!p && count_ < kMaxPhases) {
      p = &phases_[count_++];
      p->key = key;
    }
    if (!p) return;
    ++p->tiles;
    p->onSurface += onSurface;
  }
  Phase* Find(const CKLMatrix& tile) { return Find(Key(tile)); }
  // The tile moved by at most 1/16 pixel to the place of its class: the first tile's, plus whole
  // eighths of a pixel. A cell drawn there and a stamp of it land alike.
  CKLMatrix Snapped(const CKLMatrix& tile) const {
    const auto snap = [](int64_t v, int64_t from) {
      return KLWrapAdd(from, KLWrapAdd(KLWrapSub(v, from), kPhaseStep / 2) & ~(kPhaseStep - 1));
    };
    CKLMatrix m = tile;
    m.e = snap(tile.e, first_.e);
    m.f = snap(tile.f, first_.f);
    return m;
  }

 private:
  // The fractions of a pixel by which the tile is off the first one, in eighths.
  uint32_t Key(const CKLMatrix& m) const {
    constexpr int64_t kMask = (kOne >> kPhaseShift) - 1;
    const auto eighths = [](int64_t d) {
      return static_cast<uint32_t>((KLWrapAdd(d, kPhaseStep / 2) >> kPhaseShift) & kMask);
    };
    return eighths(KLWrapSub(m.e, first_.e)) << 16 | eighths(KLWrapSub(m.f, first_.f));
  }
  Phase* Find(uint32_t key) {
    for (int k = 0; k < count_; ++k) {
      if (phases_[k].key == key) return &phases_[k];
    }
    return nullptr;
  }

  CKLMatrix first_;
  Phase phases_[kMaxPhases];
  int count_ = 0;
};

// Whether the cell box placed by `tile` (cell space to device) reaches into `visible`.
bool MeetsBox(CKLRect cell, const CKLMatrix& tile, const CKLRect& visible) {
  tile.TransformRect(cell);
  return KLIntersectRect(cell, visible);
}

// A drawn cell is cut in bands of this many rows, a band at runs of at least this many clear
// columns, into pieces that must cover at most half the cell: a stamp then costs about what its
// painted pixels do, rather than the whole box of a sparse cell.
constexpr int32_t kPieceRows = 16;
constexpr int32_t kPieceGap = 32;
// Pixels kept around where a cell drawn before painted, when the same cell is drawn at another
// place within a pixel.
constexpr int32_t kLikeMargin = 2;

// Whether row y of a layer has a pixel that is not clear in columns [x0, x1); the alpha is the
// last byte of a pixel of `bytes`.
bool RowPainted(const CKLBmp& layer, int32_t bytes, int32_t y, int32_t x0, int32_t x1) {
  const uint8_t* alpha = layer.Row(y) + bytes - 1;
  for (int32_t x = x0; x < x1; ++x) {
    if (alpha[bytes * x]) return true;
  }
  return false;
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
  // A shading space flattened onto a line or a point has no area to paint, Background included.
  if (!shading || !s || s->ctm.IsSingular()) return;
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
  CKLMatrix cellMatrix = pattern->matrix;
  cellMatrix.Concat(baseMatrix);
  CPDFTileRange range;
  if (!pattern->TileRange(HasArea(box) ? box : area, TilingCellBox(pattern, cellMatrix), &range) ||
      !EnterPattern(pattern))
    return;
  // A cell that stays upright on the surface is drawn once and stamped at every tile: where the
  // steps are whole pixels it looks exactly as a run per tile, and otherwise each tile moves by
  // less than half a pixel, which every TilingType allows. Turned cells are stamped by the
  // place within a pixel their tiles land at.
  if (range.Columns() * range.Rows() <= kMaxTilesRunEach)
    RunTilingCells(pattern, range, color);
  else if (!Upright(cellMatrix))
    StampTurnedCells(pattern, range, color);
  else if (!StampCell(pattern, range, color))
    RunTilingCells(pattern, range, color);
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
  // A turned cell shows only inside its BBox, as a cell run on the page does; an upright one
  // fills its layer, the BBox rounded out to whole pixels.
  if (!Upright(run)) {
    ns->ctm = run;
    nested->ClipToBox(TilingCellBox(pattern, run));
  }
  CPDFContentRun record{1, run, pattern->content, pattern->resources, nested, nullptr};
  CPDFOpList::RunNested(&record);
}

bool CPDFGRenderPainter::DrawCell(CPDFPatTiling* pattern, const CKLMatrix& cellMatrix, int64_t pixelBudget,
                                  const uint8_t color[4], DrawnCell* out, const DrawnCell* like) {
  CKLRect k = TilingCellBox(pattern, cellMatrix);
  cellMatrix.TransformRect(k);
  int64_t cx = KLFloorPixel(k.x0), cy = KLFloorPixel(k.y0);
  int64_t w = KLCeilPixel(k.x1) - cx, h = KLCeilPixel(k.y1) - cy;
  if (w < 1 || h < 1) return true;
  if (like && like->pixels) {
    // Where the same cell, less than a pixel away, painted: a margin takes in the pixels that
    // the shift reaches.
    const int64_t x0 = std::max<int64_t>(like->left - kLikeMargin, 0);
    const int64_t y0 = std::max<int64_t>(like->top - kLikeMargin, 0);
    w = std::min<int64_t>(like->left + like->pixels->width + kLikeMargin, w) - x0;
    h = std::min<int64_t>(like->top + like->pixels->height + kLikeMargin, h) - y0;
    cx += x0;
    cy += y0;
    if (w < 1 || h < 1) return true;
  }
  // A cell larger than the surface, or placed beyond the reach of 32-bit pixels, runs per tile.
  int32_t surfaceWidth, surfaceHeight;
  if (!SurfaceSize(&surfaceWidth, &surfaceHeight) || w > 2 * int64_t{surfaceWidth} + 2 ||
      h > 2 * int64_t{surfaceHeight} + 2 || w > pixelBudget / h || cx < -kReach || cx > kReach || cy < -kReach || cy > kReach) return false;
  CKLMatrix run = cellMatrix;
  run.e = KLWrapSub(run.e, cx * kOne);
  run.f = KLWrapSub(run.f, cy * kOne);
  out->pixels.reset(RenderCell(pattern, run, static_cast<int32_t>(w), static_cast<int32_t>(h), color));
  out->x = cx;
  out->y = cy;
  out->left = static_cast<int32_t>(cx - KLFloorPixel(k.x0));
  out->top = static_cast<int32_t>(cy - KLFloorPixel(k.y0));
  if (out->pixels) {
    CropCell(out);
    CutCell(out);
  }
  out->e = cellMatrix.e;
  out->f = cellMatrix.f;
  return true;
}

void CPDFGRenderPainter::CropCell(DrawnCell* cell) const {
  const CKLBmp& c = *cell->pixels;
  const int32_t bytes = c.format / 8;
  int32_t top = 0, bottom = c.height, left = c.width, right = 0;
  while (top < bottom && !RowPainted(c, bytes, top, 0, c.width)) ++top;
  while (bottom > top && !RowPainted(c, bytes, bottom - 1, 0, c.width)) --bottom;
  for (int32_t y = top; y < bottom; ++y) {
    const uint8_t* alpha = c.Row(y) + bytes - 1;
    for (int32_t x = 0; x < left; ++x) {
      if (alpha[bytes * x]) {
        left = x;
        break;
      }
    }
    for (int32_t x = c.width - 1; x >= right; --x) {
      if (alpha[bytes * x]) {
        right = x + 1;
        break;
      }
    }
  }
  if (top >= bottom || (right - left == c.width && bottom - top == c.height)) return;
  std::unique_ptr<CKLBmp> cropped(NewLayer(right - left, bottom - top));
  if (!cropped) return;
  for (int32_t y = top; y < bottom; ++y) {
    KLMemCpy(cropped->Row(y - top), c.Row(y) + bytes * left, int64_t{bytes} * (right - left));
  }
  cell->pixels = std::move(cropped);
  cell->x += left;
  cell->y += top;
  cell->left += left;
  cell->top += top;
}

void CPDFGRenderPainter::CutCell(DrawnCell* cell) const {
  const CKLBmp& c = *cell->pixels;
  const int32_t bytes = c.format / 8;
  const int64_t most = int64_t{c.width} * c.height / 2;
  CKLArray<uint8_t> painted;  // per column of a band: an alpha that is not 0
  CKLArray<CellPiece> pieces;
  int64_t area = 0;
  if (!painted.Resize(c.width)) return;
  for (int32_t y0 = 0; y0 < c.height; y0 += kPieceRows) {
    const int32_t y1 = std::min(c.height, y0 + kPieceRows);
    std::fill(painted.begin(), painted.end(), uint8_t{0});
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* alpha = c.Row(y) + bytes - 1;
      for (int32_t x = 0; x < c.width; ++x) painted[x] |= alpha[bytes * x];
    }
    for (int32_t x0 = 0; x0 < c.width;) {
      if (!painted[x0]) {
        ++x0;
        continue;
      }
      int32_t next = x0 + 1, x1 = x0 + 1;
      for (; next < c.width && next - x1 < kPieceGap; ++next) {
        if (painted[next]) x1 = next + 1;
      }
      int32_t top = y0, bottom = y1;
      while (!RowPainted(c, bytes, top, x0, x1)) ++top;
      while (!RowPainted(c, bytes, bottom - 1, x0, x1)) --bottom;
      area += int64_t{x1 - x0} * (bottom - top);
      CellPiece piece{std::unique_ptr<CKLBmp>(NewLayer(x1 - x0, bottom - top)), nullptr, x0, top};
      if (area > most || !piece.pixels) return;
      for (int32_t y = top; y < bottom; ++y) {
        KLMemCpy(piece.pixels->Row(y - top), c.Row(y) + bytes * x0, int64_t{bytes} * (x1 - x0));
      }
      if (!pieces.Append(std::move(piece))) return;
      x0 = next;
    }
  }
  cell->pieces = std::move(pieces);
}

bool CPDFGRenderPainter::StampAt(DrawnCell* cell, const CKLMatrix& tile, uint32_t alpha) {
  // The cell as drawn, moved by the tile's offset from it in whole pixels.
  const int64_t px = cell->x + (KLWrapAdd(KLWrapSub(tile.e, cell->e), kOne / 2) >> 26);
  const int64_t py = cell->y + (KLWrapAdd(KLWrapSub(tile.f, cell->f), kOne / 2) >> 26);
  if (px < -kReach || px > kReach || py < -kReach || py > kReach) return true;
  const CKLBmp& pixels = *cell->pixels;
  const CPDFGState* s = state;
  const CKLRect stampBox{px * kOne, py * kOne, (px + pixels.width) * kOne, (py + pixels.height) * kOne};
  CKLRect visible = stampBox;
  if (!KLIntersectRect(visible, s->clipBox)) return true;
  const int32_t x = static_cast<int32_t>(px), y = static_cast<int32_t>(py);
  const bool plain = !s->softMask.bitmap && !s->clipMask.bitmap && alpha >= 253;
  if (plain && s->clipBox.ContainsRect(stampBox, 0)) {
    if (cell->pieces.Empty()) CompositeLayer(x, y, &pixels);
    for (const CellPiece& piece : cell->pieces) CompositeLayer(x + piece.x, y + piece.y, piece.pixels.get());
    return true;
  }
  // Masked or faded, a sparse cell's pieces alone are copied and masked, not its whole box.
  if (cell->pieces.Empty()) return MaskedStamp(pixels, &cell->stamp, x, y, alpha);
  for (CellPiece& piece : cell->pieces) {
    if (!MaskedStamp(*piece.pixels, &piece.stamp, x + piece.x, y + piece.y, alpha)) return false;
  }
  return true;
}

bool CPDFGRenderPainter::MaskedStamp(const CKLBmp& pixels, std::unique_ptr<CKLBmp>* scratch, int32_t x, int32_t y,
                                     uint32_t alpha) {
  const CPDFGState* s = state;
  const CKLRect box{int64_t{x} * kOne, int64_t{y} * kOne, (int64_t{x} + pixels.width) * kOne,
                    (int64_t{y} + pixels.height) * kOne};
  CKLRect visible = box;
  if (!KLIntersectRect(visible, s->clipBox)) return true;
  if (!*scratch) scratch->reset(NewLayer(pixels.width, pixels.height));
  if (!*scratch) return false;
  if (MaskStamp(pixels, scratch->get(), s, x, y, alpha)) CompositeLayer(x, y, scratch->get());
  return true;
}

bool CPDFGRenderPainter::StampCell(CPDFPatTiling* pattern, const CPDFTileRange& range, const uint8_t color[4]) {
  CKLMatrix cellMatrix = pattern->matrix;
  cellMatrix.Concat(baseMatrix);
  DrawnCell cell;
  if (!DrawCell(pattern, cellMatrix, INT64_MAX, color, &cell)) return false;
  if (!cell.pixels) return true;
  for (int64_t j = range.j0; j < range.j1; ++j) {
    for (int64_t i = range.i0; i < range.i1; ++i) {
      if (!KLSpendWork(1) || !StampAt(&cell, DeviceTile(range, i, j, baseMatrix), color[3])) return true;
    }
  }
  return true;
}

void CPDFGRenderPainter::StampTurnedCells(CPDFPatTiling* pattern, const CPDFTileRange& range,
                                          const uint8_t color[4]) {
  int32_t surfaceWidth, surfaceHeight;
  if (!SurfaceSize(&surfaceWidth, &surfaceHeight)) return;
  // The tiles fall into classes by where they land within a pixel; those of a class with more
  // than one tile land at the class's place. Where enough of them reach the surface they share a
  // cell drawn once there, while the cells together take no more memory than the surface (or a
  // megapixel); the others run there one by one, so that a band of the page gives the pixels of
  // the page drawn whole. The rest run per tile, and tiles beyond the surface not at all.
  CKLRect visible = state->clipBox;
  if (!KLIntersectRect(visible, SurfaceBounds())) return;
  const CKLMatrix firstTile = DeviceTile(range, range.i0, range.j0, baseMatrix);
  const CKLRect cellBox = TilingCellBox(pattern, firstTile);
  TilePhases phases(firstTile);
  for (int64_t j = range.j0; j < range.j1; ++j) {
    for (int64_t i = range.i0; i < range.i1; ++i) {
      const CKLMatrix tile = DeviceTile(range, i, j, baseMatrix);
      phases.Count(tile, MeetsBox(cellBox, tile, visible));
    }
  }
  int64_t budget = std::max(int64_t{surfaceWidth} * surfaceHeight, kMinPhaseBudget);
  // The first cell drawn whole shows where the cell paints within its BBox; the others are drawn
  // only around that.
  const DrawnCell* first = nullptr;
  for (int64_t j = range.j0; j < range.j1; ++j) {
    for (int64_t i = range.i0; i < range.i1; ++i) {
      if (!KLSpendWork(1)) return;
      const CKLMatrix tile = DeviceTile(range, i, j, baseMatrix);
      if (!MeetsBox(cellBox, tile, visible)) continue;
      TilePhases::Phase* phase = phases.Find(tile);
      if (!phase || phase->tiles < 2) {
        RunTilingCell(pattern, tile, color);
        continue;
      }
      if (phase->onSurface >= kMinTilesDrawn && !phase->tried) {
        phase->tried = true;
        if (DrawCell(pattern, phases.Snapped(tile), budget / 2, color, &phase->cell, first) && phase->cell.pixels) {
          budget -= 2 * int64_t{phase->cell.pixels->width} * phase->cell.pixels->height;
          if (!first) first = &phase->cell;
        }
      }
      if (phase->cell.pixels && StampAt(&phase->cell, tile, color[3])) continue;
      RunTilingCell(pattern, phases.Snapped(tile), color);
    }
  }
}
