// What image drawing shares between the RGBA and the gray target: visibility, stencil masks,
// the draw of decoded samples (a quarter turn drawn from a turned copy), and an image's own mask
// turned into a soft mask of the state for the time of its draw.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "content/image.h"
#include "raster/bitmap.h"
#include "raster/side_worker.h"
#include "render/painter_target.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;
// An image whose bitmap at the drawn resolution holds at most this many pixels, or four times
// the surface's when that is more, is decoded whole, so that it serves every clip of the page;
// a larger one (drawn far larger than the surface) only where it shows.
constexpr int64_t kWholeImagePixels = int64_t{1} << 22;
// Samples kept around the part that shows, in steps, for the filters that read neighbours.
constexpr int64_t kAreaMargin = 2;
// A mask of at most this many samples decodes on the drawing thread: handing it to the side
// worker and waiting for it costs more than its decoding.
constexpr int64_t kInlineMaskSamples = int64_t{1} << 16;

// Samples of an image side of `size` that one device pixel holds when the side is drawn
// `length` device pixels long, rounded down so that the bitmap is never coarser than the draw.
int32_t StepFor(int32_t size, CKLFixed length) {
  const int64_t step = static_cast<int64_t>((static_cast<__int128>(size) * kOne) / std::max<int64_t>(length, kOne));
  return static_cast<int32_t>(std::clamp<int64_t>(step, 1, CKLImageArea::kMaxStep));
}

// floor(v) or ceil(v) as a sample index from 0 to `limit` (NaN gives 0).
int32_t SampleIndex(double v, int32_t limit, bool up) {
  if (!(v > 0)) return 0;
  if (v >= limit) return limit;
  return static_cast<int32_t>(up ? std::ceil(v) : std::floor(v));
}

bool DecodesInline(const CKLImageArea& area) {
  return int64_t{area.x1 - area.x0} * (area.y1 - area.y0) <= kInlineMaskSamples;
}

// What the mask thread is given and hands back.
struct ImageMaskRecord {
  CPDFGRenderPainter* target;
  CPDFImage* image;
  CKLRect box;
  int32_t interpolate;
  CKLImageArea area;  // of the mask image
  CPDFGMask saved;    // the state's soft mask, set aside while the image's own one is in force
  int32_t replaced;   // 1 when `saved` holds it
};

// The image's own mask made the state's soft mask; the body of the mask thread.
void PrepareImageMask(void* record) {
  auto* r = static_cast<ImageMaskRecord*>(record);
  r->replaced = r->target->InstallImageMask(r->image, r->box, r->interpolate, r->area, &r->saved) ? 1 : 0;
}

int64_t FloorFixed(int64_t v) { return KLFloorPixel(v) * kOne; }
int64_t CeilFixed(int64_t v) { return KLCeilPixel(v) * kOne; }

void RoundAxis(CKLFixed& first, CKLFixed& second) {
  if (second < first) {
    second = FloorFixed(second);
    first = CeilFixed(first);
  } else {
    second = CeilFixed(second);
    first = FloorFixed(first);
  }
}

}  // namespace

void KLImageAreaMatrix(CKLMatrix& m, const CKLImageArea& area, int32_t width, int32_t height) {
  if (!area.IsValid() || area.IsWhole()) {
    m.DivideRows(width, height);
    return;
  }
  // The area's place in the unit square: x from x0 / gw, y (upwards) from (gh - y1) / gh.
  const auto clamp = [](__int128 v) {
    return static_cast<int64_t>(std::clamp<__int128>(v, INT64_MIN, INT64_MAX));
  };
  const __int128 gw = area.gridWidth, gh = area.gridHeight;
  const __int128 left = area.x0, bottom = gh - area.y1;
  const __int128 xs = gw * width, ys = gh * height;
  const __int128 spanX = area.x1 - area.x0, spanY = area.y1 - area.y0;
  const CKLMatrix u = m;
  m.e = clamp(__int128{u.e} + __int128{u.a} * left / gw + __int128{u.c} * bottom / gh);
  m.f = clamp(__int128{u.f} + __int128{u.b} * left / gw + __int128{u.d} * bottom / gh);
  m.a = clamp(__int128{u.a} * spanX / xs);
  m.b = clamp(__int128{u.b} * spanX / xs);
  m.c = clamp(__int128{u.c} * spanY / ys);
  m.d = clamp(__int128{u.d} * spanY / ys);
}

void KLRoundImageRect(CKLRect& r) {
  RoundAxis(r.x0, r.x1);
  RoundAxis(r.y0, r.y1);
}

void KLTurnImageMatrix(CKLMatrix& m, int32_t width, int32_t height) {
  CKLFixed x0 = 0, y0 = 0;
  CKLFixed x1 = int64_t{width} * kOne, y1 = int64_t{height} * kOne;
  m.TransformXY(x0, y0);
  m.TransformXY(x1, y1);
  const CKLMatrix quarter = m;
  m.a = KLWrapNeg(quarter.c);
  m.d = quarter.b;
  m.b = m.c = 0;
  m.e = m.a > 0 ? std::min<int64_t>(x0, x1) : std::max<int64_t>(x0, x1);
  m.f = m.d > 0 ? std::min<int64_t>(y0, y1) : std::max<int64_t>(y0, y1);
}

int32_t CPDFGRenderPainter::DrawImage(CPDFImage* image) {
  CKLRect box;
  if (!image || !HasSurface()) return 0;
  if (!ImageDeviceBox(&box)) {
    // An inline image comes loaded, its decode stream open with its filters' state and buffers:
    // one for every image of the page outside this band or clip. It loads again when it shows.
    if ((image->flags & CPDFImage::kInline) && image->decodeStream) image->FreeDecoded();
    return 0;
  }
  ApplyBlendMode();
  DropForeignDecoding(image);
  CKLImageArea area, maskArea;
  PrepareImage(image, &area, &maskArea);
  if (image->flags & CPDFImage::kImageMask) {
    DrawStencil(image, box, area);
    return 1;
  }
  CPDFGState* s = state;
  const CKLMatrix ctm = s->ctm;
  const int32_t interpolate = image->flags & CPDFImage::kInterpolate;
  // The mask's sharing is settled here, on this thread: the worker only decodes.
  CPDFImage* mask = image->maskImage ? image->maskImage : image->softMaskImage;
  if (mask) mask->AdoptShared(true, maskArea);
  // Until the join the worker alone uses the state's CTM and soft mask.
  ImageMaskRecord record{this, image, box, interpolate, maskArea, CPDFGMask{}, 0};
  CKLSideTask worker(PrepareImageMask, &record);
  const bool aside = DecodesMaskAside() && mask && !DecodesInline(maskArea) && worker.Start();
  if (!aside) PrepareImageMask(&record);
  ImageSamples samples;
  const bool decoded = DecodeSamples(image, area, &samples);
  worker.Join();
  if (mask) mask->OfferShared(true);
  if (decoded) {
    const CKLBmp& bitmap = *samples.bitmap;
    KLImageAreaMatrix(s->ctm, image->DecodedArea(), bitmap.width, bitmap.height);
    OverprintScope overprint(this, CPDFGState::kFillOverprint);
    // A quarter turn is drawn from a turned copy, so that it scales instead of sampling affinely.
    std::unique_ptr<CKLBmp> turned;
    if (imageSmoothing && s->ctm.a == 0 && s->ctm.d == 0 && TurnsSamples(*image, samples)) {
      turned.reset(bitmap.Rotate90());
      if (turned) KLTurnImageMatrix(s->ctm, bitmap.width, bitmap.height);
    }
    DrawSamples(box, turned ? *turned : bitmap, samples, image->flags & CPDFImage::kMasked, interpolate);
  }
  s->ctm = ctm;
  if (record.replaced) {
    s->softMask.Release();
    s->softMask = record.saved;
  }
  return 1;
}

CKLImageArea CPDFGRenderPainter::ImageArea(int32_t width, int32_t height) const {
  if (width < 1 || height < 1 || !state) return CKLImageArea{};
  const CKLMatrix& m = state->ctm;
  CKLImageArea area{width, height, 0, 0, width, height, StepFor(width, KLVectorLength(m.a, m.b)),
                    StepFor(height, KLVectorLength(m.c, m.d))};
  int32_t sw = 0, sh = 0;
  SurfaceSize(&sw, &sh);
  if (int64_t{area.Width()} * area.Height() <= std::max<int64_t>(4 * int64_t{sw} * sh, kWholeImagePixels))
    return area;
  // Only the part that shows: the visible box mapped back into the unit square.
  CKLRect visible = state->clipBox;
  if (!KLIntersectRect(visible, SurfaceBounds())) return area;
  const double k = static_cast<double>(kOne);
  const double a = m.a / k, b = m.b / k, c = m.c / k, d = m.d / k, e = m.e / k, f = m.f / k;
  const double det = a * d - b * c;
  if (!(std::fabs(det) > 0)) return area;
  double u0 = 1, u1 = 0, v0 = 1, v1 = 0;
  for (const CKLFixed x : {visible.x0, visible.x1}) {
    for (const CKLFixed y : {visible.y0, visible.y1}) {
      const double dx = x / k - e, dy = y / k - f;
      const double u = (d * dx - c * dy) / det, v = (a * dy - b * dx) / det;
      u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
    }
  }
  const int64_t marginX = kAreaMargin * area.stepX, marginY = kAreaMargin * area.stepY;
  const int64_t x0 = std::max<int64_t>(SampleIndex(u0 * width, width, false) - marginX, 0);
  const int64_t x1 = std::min<int64_t>(SampleIndex(u1 * width, width, true) + marginX, width);
  const int64_t y0 = std::max<int64_t>(SampleIndex((1 - v1) * height, height, false) - marginY, 0);
  const int64_t y1 = std::min<int64_t>(SampleIndex((1 - v0) * height, height, true) + marginY, height);
  if (x0 >= x1 || y0 >= y1) return area;
  // Blocks stay on the whole image's grid of blocks.
  area.x0 = static_cast<int32_t>(x0 - x0 % area.stepX);
  area.y0 = static_cast<int32_t>(y0 - y0 % area.stepY);
  area.x1 = static_cast<int32_t>(x1);
  area.y1 = static_cast<int32_t>(y1);
  return area;
}

void CPDFGRenderPainter::PrepareImage(CPDFImage* image, CKLImageArea* area, CKLImageArea* maskArea) {
  image->Load();
  *area = ImageArea(image->width, image->height);
  if (!image->Holds(*area)) {
    image->FreeDecoded();
    image->Load();
  }
  CPDFImage* mask = image->maskImage ? image->maskImage : image->softMaskImage;
  if (!mask) return;
  *maskArea = ImageArea(mask->width, mask->height);
  if (!mask->Holds(*maskArea)) {
    mask->FreeDecoded();
    mask->Load();
  }
}

bool CPDFGRenderPainter::ImageDeviceBox(CKLRect* box) const {
  const CPDFGState* s = state;
  if (!s || IsContentHidden()) return false;
  if ((s->flags & CPDFGState::kEmptyTextClip) && !s->clipMask.bitmap && !s->softMask.bitmap) return false;
  CKLRect u{0, 0, kOne, kOne};
  s->ctm.TransformRect(u);
  const CKLRect& c = s->clipBox;
  if (std::max<int64_t>(u.x0, c.x0) >= std::min<int64_t>(u.x1, c.x1)) return false;
  if (std::max<int64_t>(u.y0, c.y0) >= std::min<int64_t>(u.y1, c.y1)) return false;
  *box = u;
  return true;
}

void CPDFGRenderPainter::BuildImageSoftMask(CKLRect box, const CKLBmp8* mask, uint32_t matte, int32_t interpolate) {
  CPDFGState* s = state;
  s->softMask.Release();
  int32_t sw, sh;
  if (!mask || !mask->IsUsable() || !SurfaceSize(&sw, &sh)) return;
  box.x0 = std::max<int64_t>(box.x0, 0);
  box.y0 = std::max<int64_t>(box.y0, 0);
  box.x1 = std::min<int64_t>(box.x1, int64_t{sw} * kOne);
  box.y1 = std::min<int64_t>(box.y1, int64_t{sh} * kOne);
  // The image paints only within the clip, so the mask is needed only there: a turned image's
  // box can hold several times the clip's pixels.
  NarrowToMasks(box);
  if (box.x0 >= box.x1 || box.y0 >= box.y1) return;
  const int64_t px = KLFloorPixel(box.x0), py = KLFloorPixel(box.y0);
  const int64_t w = KLCeilPixel(box.x1) - px, h = KLCeilPixel(box.y1) - py;
  if (w < 1 || h < 1) return;
  const int32_t mw = static_cast<int32_t>(w), mh = static_cast<int32_t>(h);
  CKLBmp8* soft = new (std::nothrow) CKLBmp8(mw, mh, (mw + 3) & ~3);
  if (!soft || !soft->IsUsable()) {
    delete soft;
    return;
  }
  const int32_t x = static_cast<int32_t>(px), y = static_cast<int32_t>(py);
  s->softMask = CPDFGMask{soft, 0, matte, x, y};
  if (!s->ctm.IsAxisAligned()) {
    mask->DrawTransformed(s->ctm, x, y, soft);
    return;
  }
  CKLRect r;
  s->ctm.MapImageCorners(r, mask->width, mask->height, x, y);
  KLRoundImageRect(r);
  if (imageSmoothing && s->ShouldInterpolate(interpolate, mask->width, mask->height))
    mask->DrawScaledMT(r, soft);
  else
    mask->DrawScaled(r, soft);
}

bool CPDFGRenderPainter::InstallImageMask(CPDFImage* image, const CKLRect& box, int32_t interpolate,
                                          const CKLImageArea& area, CPDFGMask* saved) {
  CPDFImage* owner = image->maskImage ? image->maskImage : image->softMaskImage;
  CKLBmp8* mask = nullptr;
  if (image->maskImage)
    mask = image->maskImage->DecodeMask(&area);
  else if (image->softMaskImage)
    mask = image->softMaskImage->DecodeSoftMask(&area);
  if (!mask || !mask->IsUsable()) return false;
  CPDFGState* s = state;
  *saved = s->softMask;
  s->softMask = CPDFGMask{};
  const CKLMatrix ctm = s->ctm;
  KLImageAreaMatrix(s->ctm, owner->DecodedArea(), mask->width, mask->height);
  // Without a matte, a mask that hides nothing needs no soft mask at all.
  if ((image->matteColor >> 24) == 0 && (image->MaskSkipped() || mask->IsSmallOpaque()))
    image->SetMaskSkipped(true);
  else
    BuildImageSoftMask(box, mask, image->matteColor, interpolate);
  s->ctm = ctm;
  return true;
}

void CPDFGRenderPainter::DrawStencil(CPDFImage* image, const CKLRect& box, const CKLImageArea& area) {
  CPDFGState* s = state;
  image->AdoptShared(true, area);
  CKLBmp8* stencil = image->DecodeMask(&area);
  image->OfferShared(true);
  if (!stencil || !stencil->IsUsable()) return;
  const CPDFGMask saved = s->softMask;
  s->softMask = CPDFGMask{};
  const CKLMatrix ctm = s->ctm;
  CKLPath rect;
  if ((image->matteColor >> 24) == 0 && (image->MaskSkipped() || stencil->IsSmallOpaque())) {
    image->SetMaskSkipped(true);
    rect.AddRect(CKLRect{0, 0, kOne, kOne});
    FillPathOp(this, &rect, 1, 0);
  } else {
    rect.AddRect(CKLRect{0, 0, int64_t{stencil->width} * kOne, int64_t{stencil->height} * kOne});
    KLImageAreaMatrix(s->ctm, image->DecodedArea(), stencil->width, stencil->height);
    BuildImageSoftMask(box, stencil, image->matteColor, image->flags & CPDFImage::kInterpolate);
    FillPathOp(this, &rect, 1, 0);
    s->softMask.Release();
  }
  s->softMask = saved;
  s->ctm = ctm;
}
