// CPDFGRenderGray: the render target that paints a gray-and-alpha layer. It builds soft masks:
// the content of a soft-mask group, and everything nested inside it (groups, further soft
// masks), is painted by gray targets. It keeps one gray byte and one alpha byte for filling and
// for stroking, derived from the current state, and composites straight into its layer with the
// gray blend kernels; there is no surface and no flush.
#pragma once

#include <cstdint>

#include "raster/blend_kernels.h"
#include "render/painter_target.h"

class CPDFGRenderGray : public CPDFGRenderPainter {
 public:
  // Target flags of this class.
  static constexpr uint32_t kOverprintDarken = 0x200;  // during one paint: overprint simulated by Darken

  CPDFGRenderGray();
  ~CPDFGRenderGray() override;

  void SetStrokeAlpha(const CKLFixed* alpha) override;
  void SetFillAlpha(const CKLFixed* alpha) override;
  void ResetPage() override;
  void RestoreStates(CPDFGState* saved, const CPDFGMask& savedMask) override;
  bool SurfaceSize(int32_t* width, int32_t* height) const override;

  // Paints a device-space path in one gray and alpha through the clip and the soft mask.
  void FillDevicePath(const CKLPath* devicePath, int32_t gray, int32_t alpha, int32_t nonzero);
  // Fill and stroke gray and alpha from the current state.
  void DeriveColors();

  // The compositing routines; each takes the shape variant when the target has a shape bitmap.
  void FillMask(int32_t x, int32_t y, const CKLBmp8* coverage, int32_t gray, int32_t alpha);
  void FillRect(const CKLRect& rect, int32_t gray, int32_t alpha);
  void CompositeBitmap(int32_t x, int32_t y, const CKLBmpGray* layer);
  void FillRasterPath(const CKLPath* devicePath, const CKLRect& rect, int32_t gray, int32_t alpha, int32_t nonzero);

  // ---- Images (gray_images.cpp) ----
  // A gray-and-alpha bitmap placed by the per-pixel CTM over the device box; `colorKeyed`
  // keeps it off the direct path.
  void DrawGrayImage(const CKLRect& box, const CKLBmpGray* image, int32_t colorKeyed, int32_t interpolate);


  CKLBlendState blend;
  CKLBmpGray* bitmap = nullptr;  // not owned: the layer painted into
  CKLBmp8* shape = nullptr;      // not owned: union of what a non-isolated group paints
  int32_t fillGray = 0;
  int32_t fillAlpha = 255;
  int32_t strokeGray = 0;
  int32_t strokeAlpha = 255;
  int32_t untouched = 1;  // 0 once a paint reached its pixel loop

 protected:
  // Images decode to gray and alpha; their own mask is installed before (gray_images.cpp).
  void DropForeignDecoding(CPDFImage* image) const override;
  bool DecodeSamples(CPDFImage* image, const CKLImageArea& area, ImageSamples* samples) override;
  void DrawSamples(const CKLRect& box, const CKLBmp& bitmap, const ImageSamples& samples, int32_t masked,
                   int32_t interpolate) override;
  // Device paths in the fill's or the stroke's colour (gray_target.cpp).
  void PaintDevicePath(const CKLPath* devicePath, bool stroke, int32_t nonzero) override;
  // Shadings and patterns in gray layers composited into this one (gray_patterns.cpp).
  void PaintColor(bool stroke, uint8_t bytes[4]) const override;
  // Soft masks leave a shading pattern's ExtGState out, as both peers do everywhere.
  bool AppliesPatternExtGState() const override { return false; }
  bool SwitchOverprint(bool on) override;
  CKLBmp* NewLayer(int32_t width, int32_t height) const override;
  void ShadeLayer(const CPDFShading* shading, int32_t x, int32_t y, const CKLBmp8& coverage,
                  CKLBmp* layer) const override;
  void CompositeLayer(int32_t x, int32_t y, const CKLBmp* layer) override;
  // Transparency groups on gray layers of their own (gray_groups.cpp).
  std::unique_ptr<GroupCanvas> NewGroupCanvas(int32_t x, int32_t y, int32_t width, int32_t height,
                                              const GroupKind& kind) override;
  void SoftMaskGroup(CKLBmp* surface, bool overBackdrop, int32_t x, int32_t y) const override;
  CKLBmp* RenderCell(CPDFPatTiling* pattern, const CKLMatrix& run, int32_t width, int32_t height,
                     const uint8_t color[4]) override;

 private:
  // The blend index of a compositing paint: Darken while overprint darkening without knockout.
  void LoadBlend();
};
