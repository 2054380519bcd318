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

class CPDFGRenderRGBA : public CPDFGRenderPainter {
 public:
  CPDFGRenderRGBA();
  ~CPDFGRenderRGBA() override;

  void EndContent() override;
  void SetStrokeAlpha(const CKLFixed* alpha) override;
  void SetFillAlpha(const CKLFixed* alpha) override;
  void ResetPage() override;
  void RestoreStates(CPDFGState* saved, const CPDFGMask& savedMask) override;

  // Glyphs of a show in mode 0 from their coverage masks, in the fill colour.
  bool FillGlyphMasks(const CKLArray<CKLPlacedGlyph>& glyphs) override;
  // Paints a device-space path in `color` (0xAARRGGBB) through the clip and the soft mask.
  void FillDevicePath(const CKLPath* devicePath, const uint32_t* color, int32_t nonzero);
  // Copies the state's blend mode into the device.
  void ApplyBlendMode() override;
  // Installs the device painted into; the current state then clips to its bounds.
  void SetDevice(CKLBmpDevice* target);

  // ---- Images (rgba_images.cpp) ----
  // An index bitmap through its palette, placed by the per-pixel CTM over the device box.
  void DrawIndexedImage(const CKLRect& box, const CKLBmp8* bitmap, const uint32_t* palette, int32_t interpolate);
  // A 32-bit bitmap; `hasMask` (a colour key or mask) keeps it off the direct device path.
  void DrawRGBAImage(const CKLRect& box, const CKLBmp32* bitmap, int32_t hasMask, int32_t interpolate);


  CKLBmpDevice* device = nullptr;  // not owned; installed by the owner before the first run
  // A knockout group's initial backdrop (its device's pixels when it began; null for a group on
  // a transparent layer, whose backdrop is clear). Not owned.
  const CKLBmp32* knockoutBackdrop = nullptr;
  uint32_t fillColor = 0xFF000000;    // 0xAARRGGBB of the current state's fill
  uint32_t strokeColor = 0xFF000000;  // the same for stroking

  // Device colours from the current state: colour space conversion with the state's alphas.
  void DeriveColors();

 private:
  // The end of every layered image draw: the clip (mask, else `clip`), the soft mask (with its
  // matte), the fill alpha, then the blit at (x, y).
  void FinishImageLayer(CKLBmp32* layer, int32_t x, int32_t y, const CKLRect& clip);

 public:
  bool SurfaceSize(int32_t* width, int32_t* height) const override;

 protected:
  // Images decode to an index bitmap with a palette, else to 32 bits (rgba_images.cpp).
  void DropForeignDecoding(CPDFImage* image) const override;
  bool DecodesMaskAside() const override { return true; }
  bool DecodeSamples(CPDFImage* image, const CKLImageArea& area, ImageSamples* samples) override;
  // Decoded images of kMaxTurnedBytes or more (index bitmaps aside) are not turned.
  bool TurnsSamples(const CPDFImage& image, const ImageSamples& samples) const override;
  void DrawSamples(const CKLRect& box, const CKLBmp& bitmap, const ImageSamples& samples, int32_t masked,
                   int32_t interpolate) override;
  // Device paths in the fill's or the stroke's colour (rgba_paths.cpp).
  void PaintDevicePath(const CKLPath* devicePath, bool stroke, int32_t nonzero) override;
  // Shadings and patterns in 32-bit layers through the device (rgba_patterns.cpp).
  void PaintColor(bool stroke, uint8_t bytes[4]) const override;
  bool SwitchOverprint(bool on) override;
  CKLBmp* NewLayer(int32_t width, int32_t height) const override;
  void ShadeLayer(const CPDFShading* shading, int32_t x, int32_t y, const CKLBmp8& coverage,
                  CKLBmp* layer) const override;
  void CompositeLayer(int32_t x, int32_t y, const CKLBmp* layer) override;
  // Mesh shadings at full alpha under Normal blending on a page surface, with the coverage
  // opaque inside a one-pixel border (rgba_target.cpp).
  bool ShadeInPlace(const CPDFShading* shading, int32_t x, int32_t y, int32_t width, int32_t height,
                    const CKLBmp8* coverage) override;
  // Transparency groups on devices of their own (rgba_groups.cpp).
  std::unique_ptr<GroupCanvas> NewGroupCanvas(int32_t x, int32_t y, int32_t width, int32_t height,
                                              const GroupKind& kind) override;
  void SoftMaskGroup(CKLBmp* surface, bool overBackdrop, int32_t x, int32_t y) const override;
  void Uncover(int32_t x, int32_t y, const CKLBmp* surface, const CKLBmp8* shape) override;
  CKLBmp* RenderCell(CPDFPatTiling* pattern, const CKLMatrix& run, int32_t width, int32_t height,
                     const uint8_t color[4]) override;
};
