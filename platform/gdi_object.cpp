#include "platform/gdi_object.h"

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// The blocks a span touches: columns [left, right), rows [top, bottom).
KLSpan BlocksOf(const KLDibSection* s, const KLSpan& span) {
  const KLSpan r = KLClipToSurface(s, span.left, span.top, span.right - span.left, span.bottom - span.top);
  if (r.Empty()) return KLSpan{0, 0, 0, 0};
  return KLSpan{r.left / kKLSurfaceBlock, r.top / kKLSurfaceBlock, (r.right - 1) / kKLSurfaceBlock + 1,
                (r.bottom - 1) / kKLSurfaceBlock + 1};
}

// The pixels of a block, clipped to the surface.
KLSpan BlockPixels(const KLDibSection* s, int64_t column, int64_t row) {
  return KLSpan{column * kKLSurfaceBlock, row * kKLSurfaceBlock,
                std::min<int64_t>((column + 1) * kKLSurfaceBlock, s->width),
                std::min<int64_t>((row + 1) * kKLSurfaceBlock, s->height)};
}

bool Inside(const KLSpan& inner, const KLSpan& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Marks blocks written, filling each first with its pixel unless `covered` is inside it whole;
// with `keepCovered` a block inside `covered` whole stays unwritten, and so does one reading as
// `keepPixel` (the pixel `covered` is about to be filled with).
void WriteBlocks(KLDibSection* s, const KLSpan& span, const KLSpan& covered, bool keepCovered = false,
                 uint32_t keepPixel = 0) {
  if (s->unwritten == nullptr) return;
  const KLSpan blocks = BlocksOf(s, span);
  for (int64_t row = blocks.top; row < blocks.bottom; ++row) {
    for (int64_t column = blocks.left; column < blocks.right; ++column) {
      const int64_t block = row * s->blockColumns + column;
      uint8_t& flag = s->unwritten[block];
      if (flag == 0) continue;
      const KLSpan pixels = BlockPixels(s, column, row);
      const bool inside = Inside(pixels, covered);
      if (keepCovered && (inside || s->blockPixels[block] == keepPixel)) continue;
      if (!inside) {
        for (int64_t y = pixels.top; y < pixels.bottom; ++y)
          KLFillPixels(KLSurfaceRow(s, y) + pixels.left, pixels.right - pixels.left, s->blockPixels[block]);
      }
      flag = 0;
      --s->unwrittenBlocks;
    }
  }
  if (s->unwrittenBlocks == 0) {
    std::free(s->unwritten);
    s->unwritten = nullptr;
  }
}

// The blocks inside the span whole become unwritten again, reading as `pixel` without being
// stored; nothing when the flags cannot be had.
void UnwriteBlocks(KLDibSection* s, const KLSpan& span, uint32_t pixel) {
  const KLSpan r = KLClipToSurface(s, span.left, span.top, span.right - span.left, span.bottom - span.top);
  if (s->blockColumns <= 0 || r.Empty()) return;
  // A block at the surface's right or bottom edge ends there.
  const int64_t left = (r.left + kKLSurfaceBlock - 1) / kKLSurfaceBlock;
  const int64_t top = (r.top + kKLSurfaceBlock - 1) / kKLSurfaceBlock;
  const int64_t right = r.right == s->width ? s->blockColumns : r.right / kKLSurfaceBlock;
  const int64_t bottom = r.bottom == s->height ? s->blockRows : r.bottom / kKLSurfaceBlock;
  if (left >= right || top >= bottom) return;
  if (s->unwritten == nullptr) {
    s->unwritten = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(s->blockColumns) * s->blockRows, 1));
    if (s->unwritten == nullptr) return;
    s->unwrittenBlocks = 0;
  }
  for (int64_t row = top; row < bottom; ++row) {
    for (int64_t column = left; column < right; ++column) {
      uint8_t& flag = s->unwritten[row * s->blockColumns + column];
      s->unwrittenBlocks += flag == 0;
      flag = 1;
      s->blockPixels[row * s->blockColumns + column] = pixel;
    }
  }
}

struct Registry {
  std::mutex lock;
  std::unordered_map<const void*, KLGdiKind> live;
  KLBrush white{0xFFFFFFu, false, true};
  KLBrush black{0x000000u, false, true};
  KLBrush hollow{0x000000u, true, true};
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

bool KLGdiRegister(const void* object, KLGdiKind kind) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  try {
    return r.live.emplace(object, kind).second;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool KLGdiUnregister(const void* object, KLGdiKind kind) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  const auto it = r.live.find(object);
  if (it == r.live.end() || it->second != kind) return false;
  r.live.erase(it);
  return true;
}

KLGdiKind KLGdiKindOf(const void* object) {
  Registry& r = TheRegistry();
  if (object == &r.white || object == &r.black || object == &r.hollow) return KLGdiKind::kBrush;
  std::lock_guard<std::mutex> hold(r.lock);
  const auto it = r.live.find(object);
  return it == r.live.end() ? KLGdiKind::kNone : it->second;
}

KLDibSection* KLGdiLazySurface(HDC dc) {
  if (dc == nullptr || KLGdiKindOf(dc) != KLGdiKind::kDeviceContext) return nullptr;
  return dc->surface;
}

KLDibSection* KLGdiSurface(HDC dc) {
  KLDibSection* s = KLGdiLazySurface(dc);
  if (s != nullptr) KLSurfaceReady(s, KLSpan{0, 0, s->width, s->height});
  return s;
}

KLBrush* KLGdiStockBrush(int index) {
  Registry& r = TheRegistry();
  switch (index) {
    case WHITE_BRUSH:
      return &r.white;
    case BLACK_BRUSH:
      return &r.black;
    case NULL_BRUSH:
      return &r.hollow;
    default:
      return nullptr;
  }
}

void KLFillPixels(uint32_t* first, int64_t count, uint32_t pixel) {
  // The C library fills 32-bit units with vector stores; a plain loop stores one pixel a step.
  static_assert(sizeof(wchar_t) == sizeof(uint32_t));
  if (count > 0) wmemset(reinterpret_cast<wchar_t*>(first), static_cast<wchar_t>(pixel), static_cast<size_t>(count));
}

void KLSurfaceReady(KLDibSection* s, const KLSpan& span) { WriteBlocks(s, span, KLSpan{0, 0, 0, 0}); }

void KLSurfaceCover(KLDibSection* s, const KLSpan& span) { WriteBlocks(s, span, span); }

void KLSurfaceFill(KLDibSection* s, const KLSpan& span, uint32_t pixel) {
  // A window surface stores only the blocks the fill covers in part that read otherwise.
  const bool lazy = s->blockColumns > 0;
  WriteBlocks(s, span, span, lazy, pixel);
  if (lazy) UnwriteBlocks(s, span, pixel);
  for (int64_t y = span.top; y < span.bottom; ++y) {
    uint32_t* row = KLSurfaceRow(s, y);
    // Blocks still unwritten read as the pixel already: their memory stays untouched.
    const uint8_t* flags = s->unwritten != nullptr ? s->unwritten + (y / kKLSurfaceBlock) * s->blockColumns : nullptr;
    for (int64_t x = span.left; x < span.right;) {
      const int64_t end = flags != nullptr ? std::min<int64_t>((x / kKLSurfaceBlock + 1) * kKLSurfaceBlock, span.right) : span.right;
      if (flags == nullptr || flags[x / kKLSurfaceBlock] == 0) KLFillPixels(row + x, end - x, pixel);
      x = end;
    }
  }
}

void KLReadSurfaceRow(const KLDibSection* s, int64_t row, int64_t left, int64_t right, uint32_t* out) {
  const uint32_t* in = KLSurfaceRow(s, row);
  if (s->unwritten == nullptr) {
    std::copy(in + left, in + right, out);
    return;
  }
  const uint8_t* flags = s->unwritten + (row / kKLSurfaceBlock) * s->blockColumns;
  for (int64_t x = left; x < right;) {
    const int64_t end = std::min<int64_t>((x / kKLSurfaceBlock + 1) * kKLSurfaceBlock, right);
    if (flags[x / kKLSurfaceBlock] != 0) {
      KLFillPixels(out, end - x, s->blockPixels[(row / kKLSurfaceBlock) * s->blockColumns + x / kKLSurfaceBlock]);
    } else {
      std::copy(in + x, in + end, out);
    }
    out += end - x;
    x = end;
  }
}
