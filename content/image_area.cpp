/*
 * Works out which samples of an image a bitmap holds: block steps that meet a pixel limit, whether
 * one area serves another, and the same area on a grid of another size. It also supplies the bit
 * table that the spreaders share, scratch memory, and the alpha row that CKLImageRows::Next
 * requests after reading a row's samples.
 */
#include "content/image_area.h"

#include "core/limits.h"
#include "core/memory.h"
#include "filters/jpx_stage.h"
#include "filters/pdf_stream.h"

namespace {

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

using BitBytes = std::array<std::array<uint8_t, 8>, 256>;

constexpr BitBytes MakeBitBytes() {
  BitBytes t{};
  for (int32_t b = 0; b < 256; ++b)
    for (int32_t i = 0; i < 8; ++i) t[b][i] = static_cast<uint8_t>((b >> (7 - i)) & 1);
  return t;
}

}  // namespace

const BitBytes CKLBitSpreader::kBitBytes = MakeBitBytes();

CKLImageArea CKLImageArea::Whole(int32_t width, int32_t height, int64_t maxPixels) {
  CKLImageArea area{width, height, 0, 0, width, height, 1, 1};
  // At 10000 x 10000 and a limit of 41943040, step 2 gives 5000 x 5000 and stops. At kMaxStep the
  // result may still exceed the limit.
  while (area.stepX < kMaxStep && int64_t{area.Width()} * area.Height() > maxPixels) {
    ++area.stepX;
    ++area.stepY;
  }
  return area;
}

bool CKLImageArea::IsValid() const {
  return gridWidth > 0 && gridHeight > 0 && x0 >= 0 && y0 >= 0 && x0 < x1 && y0 < y1 && x1 <= gridWidth &&
         y1 <= gridHeight && stepX >= 1 && stepY >= 1;
}

bool CKLImageArea::Covers(const CKLImageArea& o) const {
  if (!IsValid() || !o.IsValid()) return false;
  if (gridWidth != o.gridWidth || gridHeight != o.gridHeight) return false;
  return x0 <= o.x0 && y0 <= o.y0 && x1 >= o.x1 && y1 >= o.y1 && stepX <= o.stepX && stepY <= o.stepY;
}

CKLImageArea CKLImageArea::OnGrid(int32_t width, int32_t height) const {
  if (width == gridWidth && height == gridHeight) return *this;
  CKLImageArea a{width, height, 0, 0, width, height, 1, 1};
  // Starts round down and ends up: columns [3, 5) of 10 become [1, 2) of 4. The grid sizes divide
  // here, so neither may be zero.
  a.x0 = static_cast<int32_t>(int64_t{x0} * width / gridWidth);
  a.y0 = static_cast<int32_t>(int64_t{y0} * height / gridHeight);
  a.x1 = static_cast<int32_t>(std::max(CeilDiv(int64_t{x1} * width, gridWidth), int64_t{a.x0} + 1));
  a.y1 = static_cast<int32_t>(std::max(CeilDiv(int64_t{y1} * height, gridHeight), int64_t{a.y0} + 1));
  a.x1 = std::min(a.x1, width);
  a.y1 = std::min(a.y1, height);
  // Keeps at least one column after the end was clamped to the grid.
  a.x0 = std::min(a.x0, a.x1 - 1);
  a.y0 = std::min(a.y0, a.y1 - 1);
  a.stepX = static_cast<int32_t>(std::max<int64_t>(int64_t{stepX} * width / gridWidth, 1));
  a.stepY = static_cast<int32_t>(std::max<int64_t>(int64_t{stepY} * height / gridHeight, 1));
  return a;
}

uint8_t* KLImageScratch(int64_t count) {
  return count > 0 && count <= kl_limits::kMaxFileAllocation ? static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(count)))
                                                             : nullptr;
}

void CKLImageRows::ReadAlpha() {
  // The cast is unchecked, so alpha samples may be requested only for a JPEG 2000 stream.
  auto* jpx = static_cast<CPDFStreamJPX*>(stream_);
  const int32_t got = CPDFStreamJPX::ReadAlpha(jpx, alpha, static_cast<int32_t>(alphaSamples_));
  // A negative result counts as no samples, making the whole row opaque.
  const int64_t kept = got > 0 ? got : 0;
  KLMemSet(alpha + kept, 255, alphaSamples_ - kept);
}
