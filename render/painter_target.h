// CPDFGRenderPainter: what the two painting targets (RGBA and gray) share: the rasteriser and
// the stroke outline they reuse for every paint, the clip operations on the current state, the
// coverage of a device path through the clip and the soft mask, the fill and stroke of a user
// path, the drawing of images, and the painting of shadings and patterns; each target supplies
// its colours, device path paint, image decoding and draw, layers, compositing and overprint
// switch. The clip of a state is either a clip box alone, or a clip mask at an integer device
// position with the clip box then at the surface bounds.
#pragma once

#include <cstdint>
#include <memory>

#include "content/image.h"
#include "core/array.h"
#include "core/path.h"
#include "raster/bitmap.h"
#include "raster/raster.h"
#include "render/render_target.h"

class CPDFExtGState;
class CKLFontFace;
struct CKLGlyphMask;
struct CKLGlyphMaskKey;
class CPDFPatShading;
struct CPDFTileRange;

// Rasterises the glyph of `key` (its origin at the key's quarter-pixel offset in device pixel
// (0, 0)) into `coverage`, whose top-left pixel then lies `left`, `top` pixels from that pixel;
// an empty outline leaves coverage unusable. False for an outline reaching far beyond its em, or
// no memory.
bool KLRasterGlyph(const CKLGlyphMaskKey& key, CKLRaster& raster, CKLBmp8* coverage, int32_t* left, int32_t* top);

class CPDFGRenderPainter : public CPDFGRender {
 public:
  // Target flags of both painting targets.
  static constexpr uint32_t kGroupTarget = 0x20;    // the target paints a transparency group
  static constexpr uint32_t kIsolatedGroup = 0x40;  // that group is isolated
  static constexpr uint32_t kKnockoutGroup = 0x80;  // that group is a knockout group

  // Installs the fill and stroke of user paths shared by both targets.
  CPDFGRenderPainter();
  ~CPDFGRenderPainter() override;

  // Slot 23: intersects the clip with a user-space path.
  void ClipPath(const CKLPath* path, int32_t nonzero) override;
  // Slot 20: a form without a group runs in place, in a parentless copy of the state, clipped to
  // its BBox; a transparency group goes to DrawGroup.
  void DrawForm(CPDFForm* form, CPDFResources* resources) override;
  // Slot 12: renders the mask group on a gray target and installs the mask in the current
  // state. A group whose box has no area installs a mask that hides everything.
  void SetSoftMask(CPDFForm* group, uint8_t luminosity, const CKLFixed* backdrop, int32_t backdropCount,
                   CPDFFunction* transfer, CPDFResources* resources) override;
  // Maps every byte of a soft mask through the transfer function (nothing without one), its
  // results clamped to 0..255.
  static void SoftMaskTransfer(const CPDFFunction* transfer, CKLBmp8* mask);
  // Paints a transparency-group form (loaded) on a nested target of this kind and composites it
  // as one object: faded by the fill alpha, limited by the clip and the soft mask, blended by
  // the blend mode. Called within the nesting bracket.
  void DrawGroup(CPDFForm* form, CPDFResources* resources);

  // What a transparency group paints on: a nested target of this target's kind over a surface
  // of the group's pixel box.
  class GroupCanvas {
   public:
    virtual ~GroupCanvas() = default;
    virtual CPDFGRenderPainter* Target() = 0;
    // Whether the nested target painted anything.
    virtual bool Painted() const = 0;
    virtual CKLBmp* Surface() = 0;
    // The union of what a group over its backdrop painted; null for a transparent layer.
    virtual const CKLBmp8* Shape() const = 0;
  };
  struct GroupKind {
    bool isolated;
    bool knockout;
    // Painted over a copy of its backdrop, with a shape: a non-isolated group that blends in
    // other modes than Normal. Any other group looks the same on a transparent layer.
    bool overBackdrop;
  };
  // Intersects the clip with a rectangle (user space unless `inDeviceSpace`); `noClipMask` is 1
  // when the caller knows the state has no clip mask.
  void ClipRect(const CKLRect& rect, int32_t inDeviceSpace, int32_t noClipMask);
  // Drops the clip mask; the clip box becomes the surface bounds (the empty box without one).
  void ResetClip();
  // Narrows the clip to a path whose device box is `box` with a mask of the pixels the clip
  // keeps: the path is fed through `ctm` unless that is null (a path already in device space).
  void ClipToMask(const CKLPath* path, const CKLMatrix* ctm, const CKLRect& box, int32_t nonzero);
  // Clips to a user-space box (a form's or group's BBox): a box when the CTM keeps axes
  // aligned, the turned rectangle itself otherwise.
  void ClipToBox(const CKLRect& box);

  // The size of the surface painted into; false when none is installed.
  virtual bool SurfaceSize(int32_t* width, int32_t* height) const = 0;
  bool HasSurface() const;

  // Overprint simulated for one paint: on when the page simulates overprint and the state has
  // `stateFlag` (its fill or stroke overprint); the old setting comes back at the end of the scope.
  class OverprintScope {
   public:
    OverprintScope(CPDFGRenderPainter* target, uint32_t stateFlag);
    ~OverprintScope();
    OverprintScope(const OverprintScope&) = delete;
    OverprintScope& operator=(const OverprintScope&) = delete;

   private:
    CPDFGRenderPainter* target_;
    bool saved_;
  };

  // A part of a drawn cell, its pixel (0, 0) at the cell's pixel (x, y).
  struct CellPiece {
    std::unique_ptr<CKLBmp> pixels;
    std::unique_ptr<CKLBmp> stamp;  // scratch for masked or faded stamps
    int32_t x = 0, y = 0;
  };
  // A tiling cell drawn once: its pixels, the device pixel its pixel (0, 0) lies on, and the
  // translation of the tile it was drawn for. A sparse cell also keeps pieces that hold all its
  // pixels that are not clear in much less area: a whole stamp composites them alone.
  struct DrawnCell {
    std::unique_ptr<CKLBmp> pixels;
    std::unique_ptr<CKLBmp> stamp;  // scratch for masked or faded stamps
    CKLArray<CellPiece> pieces;
    int64_t x = 0, y = 0;
    CKLFixed e = 0, f = 0;
    int32_t left = 0, top = 0;  // pixel (0, 0) from the corner pixel of the cell's BBox
  };

  // ---- Shadings and patterns (painter_patterns.cpp) ----
  // Slot 24: the sh operator; within the shading's BBox or, without one, the clip.
  void DrawShading(CPDFShading* shading) override;
  // Paints a shading inside a device-space path (the clip alone when the path has no elements)
  // through the clip and the soft mask, faded by `alpha`; the shading space is the CTM's, and a
  // CTM without an inverse paints nothing.
  void FillShadingPath(const CKLPath* devicePath, CPDFShading* shading, uint8_t alpha, int32_t nonzero);
  // Slot 26: tiles the pattern over the area: runs of the cell, or with more than 16 tiles
  // stamps of cells rendered once, faded by the alpha byte of `color`.
  void FillPattern(CPDFPatTiling* pattern, const CKLRect& area, const CKLRect& box, const uint8_t color[4]) override;
  // The fill and stroke of a user-space path whose state has a fill or stroke pattern.
  void FillWithPattern(const CKLPath* userPath, int32_t nonzero, int32_t addToTextClip);
  void StrokeWithPattern(const CKLPath* userPath, CKLFixed width, int32_t addToTextClip);

  // ---- Images (painter_images.cpp) ----
  // Slot 19: image XObjects and inline images. 1 when the image lies in the visible area,
  // whether or not its samples could be decoded; 0 when hidden or clipped away.
  int32_t DrawImage(CPDFImage* image) override;
  // The image's device box (the unit square through the CTM) when an image can show: false
  // while content is hidden, under an empty text clip without masks, or outside the clip box.
  bool ImageDeviceBox(CKLRect* box) const;
  // The area of a width x height image (or mask) that a draw under the CTM needs decoded: steps
  // of the samples that one device pixel holds along each image axis; the whole image when its
  // bitmap stays within four surfaces (or kWholeImagePixels), else the part inside the clip box.
  CKLImageArea ImageArea(int32_t width, int32_t height) const;
  // Loads the image and gives the areas that this draw needs of it and of its Mask or SMask; an
  // image or mask whose decoded bitmaps do not serve them is freed and loaded again.
  void PrepareImage(CPDFImage* image, CKLImageArea* area, CKLImageArea* maskArea);
  // A stencil mask filled by FillPathOp (fill colour or pattern) through its coverage, without
  // the state's soft mask; a small fully opaque one is remembered and filled as a rectangle.
  void DrawStencil(CPDFImage* image, const CKLRect& box, const CKLImageArea& area);
  // The image's own Mask (else SMask) decoded for `area` and installed as the state's soft mask
  // for the image's draw; `saved` receives the state's soft mask. False, with nothing changed,
  // when there is no mask bitmap. A small fully opaque mask installs none and is remembered.
  bool InstallImageMask(CPDFImage* image, const CKLRect& box, int32_t interpolate, const CKLImageArea& area,
                        CPDFGMask* saved);
  // Replaces the state's soft mask by `mask` scaled into device space over `box` (clamped to the
  // surface) through the per-pixel CTM, with the image's matte word.
  void BuildImageSoftMask(CKLRect box, const CKLBmp8* mask, uint32_t matte, int32_t interpolate);

  CKLRaster raster;       // every fill and clip of this target; rows kept between uses
  CKLPath strokeOutline;  // scratch for stroke outlines, kept between strokes
  int32_t imageSmoothing = 1;  // 0: images and their masks are always sampled, never filtered

  // The surface bounds as a device box, or the empty box.
  CKLRect SurfaceBounds() const;
  // The clip box covers the surface, its size rounded up to whole pixels.
  bool ClipCoversSurface(const CKLRect& clip) const;
  // Coverage of a device path inside `box` (already narrowed to the clip and the soft mask),
  // limited by the clip and the soft mask: the pixel box rounded outward, 255 everywhere for a
  // rectangle. False when the box is empty or no memory.
  bool BuildCoverage(const CKLPath* devicePath, bool isRect, int32_t nonzero, const CKLRect& box, CKLBmp8* coverage,
                     int32_t* originX, int32_t* originY);
  // Limits a coverage whose pixel (0, 0) lies at device pixel (ox, oy) by the clip mask (else
  // the clip box) and the soft mask.
  void LimitCoverage(CKLBmp8* coverage, int32_t ox, int32_t oy) const;
  // Narrows `box` to the clip mask (else the clip box) and to the soft mask.
  void NarrowToMasks(CKLRect& box) const;
  // ---- Glyph masks (painter_glyphs.cpp) ----
  // Glyph outlines at most this many device pixels per em are drawn from coverage masks.
  static constexpr int64_t kMaxMaskEm = 192;
  // The coverage of placed glyphs (as FillGlyphMasks takes them) from the faces' masks, made and
  // cached as needed, limited by the clip and the soft mask; coverage is left unusable when
  // nothing shows. False when masks cannot serve: a CTM that turns or shears, a size beyond
  // kMaxMaskEm, a full mask cache or no memory.
  bool BuildGlyphCoverage(const CKLArray<CKLPlacedGlyph>& glyphs, CKLBmp8* coverage, int32_t* originX,
                          int32_t* originY);
  // The stroke outline of a user path in the state's line style, in user space, into
  // strokeOutline. `width` is the line width after the minimum-width rule. False when nothing
  // is to be painted (a dash cycle too short to see, or no outline).
  bool BuildStrokeOutline(const CKLPath* path, CKLFixed width);

 protected:
  // What differs per pixel format while paths paint.
  // B, G, R, A of the fill's or the stroke's paint: an uncoloured cell's colour, and the alpha
  // that fades stamped cells and decides whether a fill or stroke shows at all.
  virtual void PaintColor(bool stroke, uint8_t bytes[4]) const = 0;
  // Paints a device-space path in the fill's or the stroke's colour through the clip and the
  // soft mask.
  virtual void PaintDevicePath(const CKLPath* devicePath, bool stroke, int32_t nonzero) = 0;
  // Readies the target for a paint in the state's blend mode (nothing where each composite
  // reads the mode itself).
  virtual void ApplyBlendMode() {}
  // What differs per pixel format while images draw.
  // An image's samples decoded for one draw.
  struct ImageSamples {
    const CKLBmp* bitmap = nullptr;
    bool indexed = false;  // an index bitmap through `palette` (the RGBA target's)
    uint32_t palette[256];
  };
  // Frees a decoding the other target made, of no use to this one.
  virtual void DropForeignDecoding(CPDFImage* image) const = 0;
  // Whether the image's own mask decodes on a thread of its own while the samples decode.
  virtual bool DecodesMaskAside() const { return false; }
  // The samples decoded for `area` in this target's form; false when none could be.
  virtual bool DecodeSamples(CPDFImage* image, const CKLImageArea& area, ImageSamples* samples) = 0;
  // Whether a quarter turn of the samples may be drawn from a turned copy.
  virtual bool TurnsSamples(const CPDFImage&, const ImageSamples&) const { return true; }
  // Draws `bitmap` (the samples, or their turned copy) by the per-pixel CTM over the device box;
  // `masked` (a colour key or mask) keeps it off the direct path.
  virtual void DrawSamples(const CKLRect& box, const CKLBmp& bitmap, const ImageSamples& samples, int32_t masked,
                           int32_t interpolate) = 0;
  // What differs per pixel format while shadings and patterns paint.
  // The canvas of a group over the pixel box (x, y, width, height) of this target's surface;
  // null without memory.
  virtual std::unique_ptr<GroupCanvas> NewGroupCanvas(int32_t x, int32_t y, int32_t width, int32_t height,
                                                      const GroupKind& kind) = 0;
  // Limits a group's surface, whose pixel (0, 0) lies at device (x, y), by the state's soft mask.
  virtual void SoftMaskGroup(CKLBmp* surface, bool overBackdrop, int32_t x, int32_t y) const = 0;
  // In a knockout group: where a group drawn at no opacity covers it, what the earlier objects
  // painted gives way to the initial backdrop. `surface` is that group's, its pixel (0, 0) at
  // device (x, y), and it covers by its alpha, at most by `shape` where it painted over its
  // backdrop. Nothing where the initial backdrop is not kept.
  virtual void Uncover(int32_t, int32_t, const CKLBmp*, const CKLBmp8*) {}
  // Whether a shading pattern's own ExtGState takes effect while its shading paints.
  virtual bool AppliesPatternExtGState() const { return true; }
  // Overprint simulation for one shading paint on or off; returns the previous setting.
  virtual bool SwitchOverprint(bool on) = 0;
  // A zero-filled layer of this target's pixel format; null without memory. The caller owns it.
  virtual CKLBmp* NewLayer(int32_t width, int32_t height) const = 0;
  // The shading painted into a layer of NewLayer whose pixel (0, 0) lies at device (x, y),
  // under the coverage, in the current CTM.
  virtual void ShadeLayer(const CPDFShading* shading, int32_t x, int32_t y, const CKLBmp8& coverage,
                          CKLBmp* layer) const = 0;
  // Composites a layer of NewLayer at device (x, y) by the state's blend mode; what it paints
  // counts in a group's shape.
  virtual void CompositeLayer(int32_t x, int32_t y, const CKLBmp* layer) = 0;
  // The shading painted at full alpha straight into the surface over the pixel box at device
  // (x, y) of width x height, under `coverage` (the box's size; null where it covers the whole
  // box), exactly as ShadeLayer and CompositeLayer would paint it. False, with nothing painted,
  // where that needs a layer.
  virtual bool ShadeInPlace(const CPDFShading*, int32_t, int32_t, int32_t, int32_t, const CKLBmp8*) {
    return false;
  }
  // The cell's content run once on a nested target of this kind into a new layer of
  // width x height; `run` maps cell space to the layer's pixels. Null without memory.
  virtual CKLBmp* RenderCell(CPDFPatTiling* pattern, const CKLMatrix& run, int32_t width, int32_t height,
                             const uint8_t color[4]) = 0;
  // Runs the cell's content on `nested`, a fresh target of this kind over the cell's layer:
  // DeviceRGB colours of `color`, this chain's nesting depth.
  void RunCellOn(CPDFGRenderPainter* nested, CPDFPatTiling* pattern, const CKLMatrix& run,
                 const uint8_t color[4]) const;

 private:
  // FillPathOp and StrokePathOp of both targets (painter_paths.cpp).
  static void FillUserPath(CPDFGRender* target, const CKLPath* path, int32_t nonzero, int32_t addToTextClip);
  static void StrokeUserPath(CPDFGRender* target, const CKLPath* path, int32_t addToTextClip);
  // Whether the fill's or the stroke's paint is opaque enough to see.
  bool PaintShows(bool stroke) const;
  // Rasterises the glyph of `key` and keeps its mask in the face; null when it cannot be kept.
  const CKLGlyphMask* RasterGlyphMask(CKLFontFace* face, const CKLGlyphMaskKey& key);
  void ApplyPatternExtGState(const CPDFExtGState& g);
  void PaintShadingPattern(CPDFPatShading* pattern, const CKLPath* devicePath, bool stroke, int32_t nonzero);
  void PaintTilingPattern(CPDFPatTiling* pattern, const CKLPath* clip, int32_t nonzero, const CKLRect& paintedBox,
                          bool stroke);
  // Renders the cell once and stamps it at every tile; false when the cell is too large to keep.
  bool StampCell(CPDFPatTiling* pattern, const CPDFTileRange& range, const uint8_t color[4]);
  // A turned cell drawn once for the tiles on the surface that land where it does within a
  // pixel, where they are several, and stamped there; the other tiles run one by one.
  void StampTurnedCells(CPDFPatTiling* pattern, const CPDFTileRange& range, const uint8_t color[4]);
  // Draws the cell through `cellMatrix` (cell space to device) into out->pixels. False when the
  // cell is larger than twice the surface, than `pixelBudget` pixels, or placed out of reach;
  // true without pixels when it covers no pixel or memory runs out. With `like`, the cell drawn
  // before for a place less than a pixel away, only around the pixels that one painted.
  bool DrawCell(CPDFPatTiling* pattern, const CKLMatrix& cellMatrix, int64_t pixelBudget, const uint8_t color[4],
                DrawnCell* out, const DrawnCell* like = nullptr);
  // Narrows a drawn cell to the box of its pixels that are not clear: a cell's content often
  // paints far less than its BBox (a BBox of several steps), and a stamp costs its box's area.
  void CropCell(DrawnCell* cell) const;
  // Cuts a sparse drawn cell into pieces around its pixels that are not clear; no pieces where
  // they would spare little of its area or memory runs out.
  void CutCell(DrawnCell* cell) const;
  // Stamps the drawn cell for the tile placed by `tile` (cell space to device), under the clip
  // and the soft mask, faded by `alpha`; false without memory.
  bool StampAt(DrawnCell* cell, const CKLMatrix& tile, uint32_t alpha);
  // Stamps `pixels` at device pixel (x, y) through `scratch` (made to their size when first
  // needed) under the clip and the soft mask, faded by `alpha`; false without memory.
  bool MaskedStamp(const CKLBmp& pixels, std::unique_ptr<CKLBmp>* scratch, int32_t x, int32_t y, uint32_t alpha);
};

// Pixel bounds of device coordinates.
inline int64_t KLFloorPixel(int64_t v) { return v >> 26; }
inline int64_t KLCeilPixel(int64_t v) { return (v + (CKLFixed::kOne - 1)) >> 26; }
// r := r intersected with o; true when the result has area.
bool KLIntersectRect(CKLRect& r, const CKLRect& o);
// An image's CTM (its unit square) made the per-pixel CTM of a width x height bitmap that holds
// `area` of it: DivideRows for the whole image, else scaled and moved to the area's place.
void KLImageAreaMatrix(CKLMatrix& m, const CKLImageArea& area, int32_t width, int32_t height);
// The corners of a scaled image draw rounded outward to whole pixels, each axis keeping its
// order (a mirrored axis stays reversed).
void KLRoundImageRect(CKLRect& r);
// The per-pixel CTM of a quarter turn (a = d = 0) of a width x height image made axis-aligned
// for the copy turned by CKLBmp::Rotate90, over the same device rectangle.
void KLTurnImageMatrix(CKLMatrix& m, int32_t width, int32_t height);
