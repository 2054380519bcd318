// CPDFGRenderRGBA: the render target that paints a page into a 32-bit bitmap (bytes blue, green,
// red, alpha, straight alpha) through a device bitmap. It keeps the fill and stroke colours of
// the current state in device form, fills and strokes paths through the clip and the soft
// mask, paints transparency groups on nested targets and builds soft masks with gray targets.
// Everything painted lands on the device's transparent surface; the device's flush composites
// the surface over the page background into the output bitmap, at the end of every run and
// every tenth of a second while a long page is painted.
#pragma once

#include <cstdint>

#include "render/painter_target.h"

struct CKLBmpDevice;
struct CPDFTileRange;
class CPDFExtGState;
class CPDFPatShading;

class CPDFGRenderRGBA : public CPDFGRenderPainter {
 public:
  // Target flags of this class.
  static constexpr uint32_t kGroupTarget = 0x20;    // the target paints a transparency group
  static constexpr uint32_t kIsolatedGroup = 0x40;  // that group is isolated

  CPDFGRenderRGBA();
  ~CPDFGRenderRGBA() override;

  void EndContent() override;
  void SetStrokeAlpha(const CKLFixed* alpha) override;
  void SetFillAlpha(const CKLFixed* alpha) override;
  void ResetPage() override;
  void RestoreStates(CPDFGState* saved, const CPDFGMask& savedMask) override;

  void DrawGroup(CPDFForm* form, CPDFResources* resources) override;

  // ---- Shadings and patterns ----
  // Slot 24: the sh operator; within the shading's BBox or, without one, the clip.
  void DrawShading(CPDFShading* shading) override;
  // Paints a shading inside a device-space path (the clip alone when the path has no elements)
  // through the clip and the soft mask, faded by `alpha`; the shading space is the CTM's.
  void FillShadingPath(const CKLPath* devicePath, CPDFShading* shading, uint8_t alpha, int32_t nonzero);
  // Slot 26: tiles the pattern over the area (runs of the cell, or stamps of a cell rendered
  // once for TilingType 3 with more than 16 tiles).
  void FillPattern(CPDFPatTiling* pattern, const CKLRect& area, const CKLRect& box, const uint8_t color[4]) override;
  // The fill and stroke of a user-space path whose state has a fill or stroke pattern.
  void FillWithPattern(const CKLPath* userPath, int32_t nonzero, int32_t addToTextClip);
  void StrokeWithPattern(const CKLPath* userPath, CKLFixed width, int32_t addToTextClip);
  // Paints a device-space path in `color` (0xAARRGGBB) through the clip and the soft mask.
  void FillDevicePath(const CKLPath* devicePath, const uint32_t* color, int32_t nonzero);
  // Copies the state's blend mode into the device.
  void ApplyBlendMode();
  // Installs the device painted into; the current state then clips to its bounds.
  void SetDevice(CKLBmpDevice* target);

  // ---- Images (rgba_images.cpp) ----
  // Slot 19: image XObjects and inline images. 1 when the image lies in the visible area,
  // whether or not its samples could be decoded; 0 when hidden or clipped away.
  int32_t DrawImage(CPDFImage* image) override;
  // An index bitmap through its palette, placed by the per-pixel CTM over the device box.
  void DrawIndexedImage(const CKLRect& box, const CKLBmp8* bitmap, const uint32_t* palette, int32_t interpolate);
  // A 32-bit bitmap; `hasMask` (a colour key or mask) keeps it off the direct device path.
  void DrawRGBAImage(const CKLRect& box, const CKLBmp32* bitmap, int32_t hasMask, int32_t interpolate);
  // The body of the mask thread: the image's own mask made the state's soft mask.
  static void PrepareImageMask(void* record);

  // The device's overprint flag for one paint, from the page's overprint simulation and the
  // state's overprint flag; the old value comes back at the end of the scope.
  class OverprintScope {
   public:
    OverprintScope(CPDFGRenderRGBA* target, uint32_t stateFlag);
    ~OverprintScope();
    OverprintScope(const OverprintScope&) = delete;
    OverprintScope& operator=(const OverprintScope&) = delete;

   private:
    CKLBmpDevice* device_;
    uint32_t saved_;
  };

  CKLBmpDevice* device = nullptr;  // not owned; installed by the owner before the first run
  uint32_t fillColor = 0xFF000000;    // 0xAARRGGBB of the current state's fill
  uint32_t strokeColor = 0xFF000000;  // the same for stroking

  // Device colours from the current state: colour space conversion with the state's alphas.
  void DeriveColors();

 private:
  // The end of every layered image draw: the clip (mask, else `clip`), the soft mask (with its
  // matte), the fill alpha, then the blit at (x, y).
  void FinishImageLayer(CKLBmp32* layer, int32_t x, int32_t y, const CKLRect& clip);
  void ApplyPatternExtGState(const CPDFExtGState& g);
  void PaintShadingPattern(CPDFPatShading* pattern, const CKLPath* devicePath, bool stroke, int32_t nonzero);
  void PaintTilingPattern(CPDFPatTiling* pattern, const CKLPath* clip, int32_t nonzero, const CKLRect& paintedBox,
                          uint32_t color);
  // Renders the cell once and stamps it at every tile; false when the cell is too large to keep.
  bool StampCell(CPDFPatTiling* pattern, const CPDFTileRange& range, const uint8_t color[4]);

 public:
  bool SurfaceSize(int32_t* width, int32_t* height) const override;
};
