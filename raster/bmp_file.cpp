// BMP files and output to a device context: the file header, the 40-byte info header, the
// 256-entry gray colour table of 8-bit pictures, then the rows in memory order. A negative
// height marks a top-down picture (row 0 at the top).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpu_features.h"
#include "core/memory.h"
#include "core/stream.h"
#include "raster/bitmap.h"
#include "raster/raster_tables.h"

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPaletteSize = 1024;

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void FillInfoHeader(BITMAPINFOHEADER& h, int32_t width, int32_t height, int bits, bool topDown) {
  std::memset(&h, 0, sizeof h);
  h.biSize = kInfoHeaderSize;
  h.biWidth = width;
  h.biHeight = topDown ? -height : height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(bits);
  h.biCompression = BI_RGB;
}

// The info header as little-endian bytes.
void PutInfoHeader(uint8_t* p, const BITMAPINFOHEADER& h) {
  Put32(p, h.biSize);
  Put32(p + 4, static_cast<uint32_t>(h.biWidth));
  Put32(p + 8, static_cast<uint32_t>(h.biHeight));
  Put16(p + 12, h.biPlanes);
  Put16(p + 14, h.biBitCount);
  // Compression, image size, resolutions and colour counts stay 0.
}

// Gray ramp: entry i shows 255 - i when inverted (0 white, 255 black), else i.
void FillRamp(uint8_t* table, bool inverted) {
  for (int i = 0; i < 256; ++i) {
    const uint8_t v = static_cast<uint8_t>(inverted ? 255 - i : i);
    table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = v;
    table[4 * i + 3] = 0;
  }
}

class BmpWriter {
 public:
  explicit BmpWriter(CKLFile* file) : fp_(file != nullptr ? file->file : nullptr) {}

  bool Open() const { return fp_ != nullptr; }
  void Write(const void* bytes, size_t n) {
    if (ok_ && n > 0) ok_ = std::fwrite(bytes, 1, n, fp_) == n;
  }
  bool Written() const { return ok_; }
  // The file offset the next byte goes to; negative when it cannot be told.
  long Position() const { return std::ftell(fp_); }
  // All pieces written and handed to the system.
  bool Finish() { return ok_ && std::fflush(fp_) == 0 && !std::ferror(fp_); }

  void FileHeader(uint64_t pixelBytes, uint32_t pixelOffset) {
    uint8_t h[kFileHeaderSize] = {'B', 'M'};
    Put32(h + 2, static_cast<uint32_t>(pixelBytes + pixelOffset));
    Put32(h + 10, pixelOffset);
    Write(h, sizeof h);
  }

  // The info header and, for 8-bit pictures, the inverted ramp, from one zeroed block.
  bool Headers(int32_t width, int32_t height, int bits, bool topDown) {
    const size_t size = kInfoHeaderSize + (bits == 8 ? kPaletteSize : 0);
    auto* block = static_cast<uint8_t*>(KLCalloc(size, 1));
    if (block == nullptr) return false;
    BITMAPINFOHEADER h;
    FillInfoHeader(h, width, height, bits, topDown);
    PutInfoHeader(block, h);
    if (bits == 8) FillRamp(block + kInfoHeaderSize, true);
    Write(block, size);
    KLFree(block);
    return true;
  }

 private:
  FILE* fp_;
  bool ok_ = true;
};

// The pixel rows at the BMP row size: in one piece when the stride is that size, else row by
// row with zero padding, so that the file's rows always match its header.
void WriteRows(BmpWriter& w, const CKLBmp& b, size_t rowBytes) {
  if (static_cast<size_t>(b.stride) == rowBytes) {
    w.Write(b.pixels, rowBytes * static_cast<size_t>(b.height));
    return;
  }
  const size_t used = static_cast<size_t>(b.width) * static_cast<size_t>(b.format / 8);
  const uint8_t zeros[4] = {0, 0, 0, 0};
  for (int32_t y = 0; y < b.height; ++y) {
    w.Write(b.Row(y), used);
    w.Write(zeros, rowBytes - used);
  }
}

bool SaveRows(const CKLBmp& b, CKLFile* file, bool topDown, int bits) {
  BmpWriter w(file);
  if (!w.Open() || !b.IsUsable()) return false;
  const size_t rowBytes = ((static_cast<size_t>(b.width) * bits + 31) / 32) * 4;
  const uint32_t offset = kFileHeaderSize + kInfoHeaderSize + (bits == 8 ? kPaletteSize : 0);
  w.FileHeader(static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(b.height), offset);
  if (!w.Headers(b.width, b.height, bits, topDown)) return false;
  WriteRows(w, b, rowBytes);
  return w.Finish();
}

#if defined(__x86_64__)
// OverBackground's mix on the 256-bit registers of processors that have them.
__attribute__((target("avx2"))) inline __m256i Mix4Avx2(__m256i s16, __m256i bg16) {
  const __m256i a16 = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s16, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
  const __m256i rest = _mm256_sub_epi16(_mm256_set1_epi16(256), a16);
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(s16, a16), _mm256_mullo_epi16(bg16, rest)), 8);
}

__attribute__((target("avx2"))) inline __m256i Mix8(__m256i p, __m256i bg16, __m256i alphaBits) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i mixed = _mm256_or_si256(
      _mm256_packus_epi16(Mix4Avx2(_mm256_unpacklo_epi8(p, zero), bg16), Mix4Avx2(_mm256_unpackhi_epi8(p, zero), bg16)),
      alphaBits);
  const __m256i opaque = _mm256_cmpeq_epi32(_mm256_and_si256(p, alphaBits), alphaBits);
  return _mm256_blendv_epi8(mixed, p, opaque);
}

// OverBackground::OpaqueRow eight pixels to a step, eight clear or eight opaque ones stored (or
// kept) at once; returns the pixels done, a multiple of eight. A source of mutable pixels is left
// zero where it was read, stored only where it was not zero.
template <bool kKeepClear, typename Pixel>
__attribute__((target("avx2"))) int32_t OpaqueRowAvx2(Pixel* src, uint32_t* out, int32_t n, uint32_t background) {
  constexpr bool kClearSource = !std::is_const_v<Pixel>;
  const __m256i alphaBits = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i bg = _mm256_set1_epi32(static_cast<int>(background));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bg16 = _mm256_unpacklo_epi8(bg, zero);
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    auto* o = reinterpret_cast<__m256i*>(out + x);
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
    if constexpr (kClearSource) {
      if (!_mm256_testz_si256(p, p)) _mm256_storeu_si256(reinterpret_cast<__m256i*>(src + x), zero);
    }
    if (_mm256_testz_si256(p, alphaBits)) {
      if (!kKeepClear) _mm256_storeu_si256(o, bg);
      continue;
    }
    // Eight opaque pixels are themselves.
    if (_mm256_testc_si256(p, alphaBits)) {
      _mm256_storeu_si256(o, p);
      continue;
    }
    __m256i mixed = Mix8(p, bg16, alphaBits);
    if (kKeepClear) {
      const __m256i keep = _mm256_cmpeq_epi32(_mm256_and_si256(p, alphaBits), zero);
      if (!_mm256_testz_si256(keep, keep)) mixed = _mm256_blendv_epi8(mixed, _mm256_loadu_si256(o), keep);
    }
    _mm256_storeu_si256(o, mixed);
  }
  return x;
}
#endif

// The page composite of KLCompositeOver over one background colour, a pixel word at a time:
// colour bytes (bg x (256 - a) + src x a) >> 8, which is KLCompositeOver's mix, two bytes to a
// multiply; a transparent source gives the background exactly and an opaque one itself. Over an
// opaque background (a page's) the rows go sixteen pixels at a time: runs of transparent or
// opaque pixels are stored whole and the rest mixed four pixels to a step.
class OverBackground {
 public:
  explicit OverBackground(uint32_t background)
      : background_(background), bgRedBlue_(background & 0x00FF00FFu), bgGreen_((background >> 8) & 0xFFu),
        wide_((background >> 24) == 255 && KLCpuHasAVX2()) {
    const uint8_t* unionRow = KLAlphaUnion[background >> 24];
    for (int a = 0; a < 256; ++a) alpha_[a] = static_cast<uint32_t>(unionRow[a]) << 24;
  }

  // kKeepClear: a transparent source pixel leaves its output pixel as it was (an output the
  // owner filled and other flushes drew on), instead of taking the background. A source of
  // mutable pixels is left zero, in the pass that reads it (written only where not zero, so that
  // a blank stretch is only read).
  template <bool kKeepClear, typename Pixel>
  void Row(Pixel* src, uint32_t* out, int32_t n) const {
    int32_t x = 0;
#if defined(__x86_64__)
    if (wide_) x = OpaqueRowAvx2<kKeepClear>(src, out, n, background_);
#endif
#ifdef __SSE2__
    if ((background_ >> 24) == 255) x += OpaqueRow<kKeepClear>(src + x, out + x, n - x);
#endif
    for (; x + 4 <= n; x += 4) {
      const uint32_t any = src[x] | src[x + 1] | src[x + 2] | src[x + 3];
      const uint32_t all = src[x] & src[x + 1] & src[x + 2] & src[x + 3];
      if ((any >> 24) == 0) {
        if (!kKeepClear) out[x] = out[x + 1] = out[x + 2] = out[x + 3] = background_;
      } else if ((all >> 24) == 255) {
        std::memcpy(out + x, src + x, 16);
      } else {
        for (int32_t k = x; k < x + 4; ++k) Put<kKeepClear>(src[k], out + k);
      }
      if constexpr (!std::is_const_v<Pixel>) {
        if (any != 0) std::memset(src + x, 0, 16);
      }
    }
    for (; x < n; ++x) {
      Put<kKeepClear>(src[x], out + x);
      if constexpr (!std::is_const_v<Pixel>) src[x] = 0;
    }
  }

 private:
  template <bool kKeepClear>
  void Put(uint32_t s, uint32_t* out) const {
    if (!kKeepClear || (s >> 24) != 0) *out = Pixel(s);
  }

  uint32_t Pixel(uint32_t s) const {
    const uint32_t a = s >> 24, rest = 256 - a;
    const uint32_t redBlue = ((bgRedBlue_ * rest + (s & 0x00FF00FFu) * a) >> 8) & 0x00FF00FFu;
    const uint32_t green = (bgGreen_ * rest + ((s >> 8) & 0xFFu) * a) & 0xFF00u;
    const uint32_t mixed = redBlue | green | alpha_[a];
    return a == 255 ? s : mixed;
  }

#ifdef __SSE2__
  // The whole groups of four pixels of a row over an opaque background, whose union with any
  // alpha is 255; returns the pixels done. Every pixel takes the one mix, which gives the
  // background for a clear pixel; sixteen clear pixels in a row are stored (or kept) at once.
  template <bool kKeepClear, typename Pixel>
  int32_t OpaqueRow(Pixel* src, uint32_t* out, int32_t n) const {
    constexpr bool kClearSource = !std::is_const_v<Pixel>;
    const __m128i alphaBits = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i bg = _mm_set1_epi32(static_cast<int>(background_));
    const __m128i zero = _mm_setzero_si128();
    const __m128i bg16 = _mm_unpacklo_epi8(bg, zero);
    // Pixels [at, at + count) of a mutable source left zero once read.
    const auto clearSource = [&](int32_t at, int32_t count) {
      if constexpr (kClearSource) {
        for (int32_t k = at; k < at + count; k += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(src + k), zero);
      }
    };
    const auto four = [&](__m128i p, uint32_t* o) {
      auto* o128 = reinterpret_cast<__m128i*>(o);
      __m128i mixed = Mix4(p, bg16, alphaBits);
      if (kKeepClear) {
        const __m128i keep = _mm_cmpeq_epi32(_mm_and_si128(p, alphaBits), zero);
        if (_mm_movemask_epi8(keep) != 0)
          mixed = _mm_or_si128(_mm_and_si128(keep, _mm_loadu_si128(o128)), _mm_andnot_si128(keep, mixed));
      }
      _mm_storeu_si128(o128, mixed);
    };
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
      const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
      const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 4));
      const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 8));
      const __m128i p3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 12));
      const __m128i bits = _mm_or_si128(_mm_or_si128(p0, p1), _mm_or_si128(p2, p3));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(bits, zero)) != 0xFFFF) clearSource(x, 16);
      const __m128i any = _mm_and_si128(bits, alphaBits);
      const auto storeSixteen = [o = reinterpret_cast<__m128i*>(out + x)](__m128i a, __m128i b, __m128i c, __m128i d) {
        _mm_storeu_si128(o, a);
        _mm_storeu_si128(o + 1, b);
        _mm_storeu_si128(o + 2, c);
        _mm_storeu_si128(o + 3, d);
      };
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, zero)) == 0xFFFF) {
        if (!kKeepClear) storeSixteen(bg, bg, bg, bg);
        continue;
      }
      const __m128i all = _mm_and_si128(_mm_and_si128(_mm_and_si128(p0, p1), _mm_and_si128(p2, p3)), alphaBits);
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(all, alphaBits)) == 0xFFFF) {
        storeSixteen(p0, p1, p2, p3);
        continue;
      }
      four(p0, out + x);
      four(p1, out + x + 4);
      four(p2, out + x + 8);
      four(p3, out + x + 12);
    }
    for (; x + 4 <= n; x += 4) {
      four(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)), out + x);
      clearSource(x, 4);
    }
    return x;
  }

  // Pixel() of two pixels on 16-bit lanes (s16) over an opaque background (bg16): the colour
  // (bg x (256 - a) + s x a) >> 8, whose sum stays below 2^16.
  static __m128i Mix2(__m128i s16, __m128i bg16) {
    __m128i a16 = _mm_shufflelo_epi16(s16, _MM_SHUFFLE(3, 3, 3, 3));
    a16 = _mm_shufflehi_epi16(a16, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i rest = _mm_sub_epi16(_mm_set1_epi16(256), a16);
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(s16, a16), _mm_mullo_epi16(bg16, rest)), 8);
  }

  // Pixel() of four pixels over an opaque background: alpha 255, an opaque pixel itself.
  static __m128i Mix4(__m128i p, __m128i bg16, __m128i alphaBits) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = Mix2(_mm_unpacklo_epi8(p, zero), bg16);
    const __m128i hi = Mix2(_mm_unpackhi_epi8(p, zero), bg16);
    const __m128i mixed = _mm_or_si128(_mm_packus_epi16(lo, hi), alphaBits);
    const __m128i opaque = _mm_cmpeq_epi32(_mm_and_si128(p, alphaBits), alphaBits);
    return _mm_or_si128(_mm_and_si128(opaque, p), _mm_andnot_si128(opaque, mixed));
  }
#endif

  uint32_t background_, bgRedBlue_, bgGreen_;
  [[maybe_unused]] bool wide_;  // opaque, on a processor with the 256-bit instructions
  uint32_t alpha_[256];
};

// The area within a bitmap of width x height; x0 >= x1 or y0 >= y1 when empty.
CKLBmp32::Area Clipped(const CKLBmp32::Area& area, int32_t width, int32_t height) {
  const int32_t x0 = std::clamp(area.x0, 0, width), x1 = std::clamp(area.x1, x0, width);
  const int32_t y0 = std::clamp(area.y0, 0, height), y1 = std::clamp(area.y1, y0, height);
  return CKLBmp32::Area{x0, y0, x1, y1};
}

// The part [lo, hi) of a write block known to hold background bytes only, so that a row of
// background landing inside it need not be written again: a blank stretch of a page then costs
// its writes alone. One span is kept; one cut in two keeps its larger piece.
class BackgroundSpan {
 public:
  bool Holds(size_t lo, size_t hi) const { return lo >= lo_ && hi <= hi_; }
  // Bytes [lo, hi) were just written with background.
  void Add(size_t lo, size_t hi) {
    if (lo <= hi_ && hi >= lo_) {
      lo_ = std::min(lo_, lo);
      hi_ = std::max(hi_, hi);
    } else if (hi - lo > hi_ - lo_) {
      lo_ = lo;
      hi_ = hi;
    }
  }
  // Bytes [lo, hi) were just written with anything.
  void Remove(size_t lo, size_t hi) {
    if (hi <= lo_ || lo >= hi_) return;
    const size_t left = lo > lo_ ? lo - lo_ : 0, right = hi_ > hi ? hi_ - hi : 0;
    if (left >= right) {
      hi_ = lo_ + left;
    } else {
      lo_ = hi;
    }
  }
  // The block's bytes [shift, shift + n) were copied to its start.
  void Moved(size_t shift, size_t n) {
    const size_t movedLo = std::max(lo_, shift), movedHi = std::min(hi_, shift + n);
    const size_t keptLo = std::max(lo_, n);
    const bool moved = movedLo < movedHi, kept = keptLo < hi_;
    if (moved && kept && movedHi - shift == n && keptLo == n) {
      lo_ = movedLo - shift;
    } else if (moved && (!kept || movedHi - movedLo > hi_ - keptLo)) {
      lo_ = movedLo - shift;
      hi_ = movedHi - shift;
    } else if (kept) {
      lo_ = keptLo;
    } else {
      lo_ = hi_ = 0;
    }
  }

 private:
  size_t lo_ = 0, hi_ = 0;
};

// Row y of a page written whole into `out` (n pixels): inside `painted` the surface composited
// over the background, elsewhere the background, which `fill` writes. A surface that is not
// const is left clear where it was read.
template <typename Surface, typename Fill>
void WholeRowOver(const OverBackground& over, Surface& surface, const CKLBmp32::Area& painted, int32_t y,
                  uint32_t* out, int32_t n, Fill fill) {
  using Pixel = std::conditional_t<std::is_const_v<Surface>, const uint32_t, uint32_t>;
  const bool inside = y >= painted.y0 && y < painted.y1;
  const int32_t from = inside ? painted.x0 : n, to = inside ? painted.x1 : n;
  fill(out, from);
  fill(out + to, n - to);
  over.Row<false>(reinterpret_cast<Pixel*>(surface.Row(y)) + from, out + from, to - from);
}

// CKLBmp32::WriteRowsOver of `surface`; one that is not const is left clear where it was read.
template <typename Surface>
bool WriteRowsOverBackground(Surface& surface, CKLFile* file, int32_t rows, uint32_t background,
                             const CKLBmp32::Area& painted) {
  const int32_t width = surface.width;
  BmpWriter w(file);
  if (!w.Open() || !surface.IsUsable() || rows < 0 || rows > surface.height) return false;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  // Rows are composited into a block that goes out in writes of 64 KiB ending on 64 KiB
  // boundaries of the file: the system takes such writes into its cache in large pieces and
  // unaligned ones a page at a time, which costs a page of a file a third more. A larger
  // block would cost more in page faults, each new page of it, than it saves in writes.
  constexpr size_t kBlockBytes = size_t{1} << 16;
  const long at = w.Position();
  if (at < 0) return false;
  // The block stands for 64 KiB of the file from a boundary; the first is only filled from `at`.
  // It sits 0 to 3 bytes into its memory so that rows, which begin `at` plus whole words into
  // the file, begin on whole words.
  auto* memory = static_cast<uint8_t*>(KLAlloc(kBlockBytes + 2 * rowBytes + 4));
  if (memory == nullptr) return false;
  uint8_t* block = memory + (4 - static_cast<size_t>(at) % 4) % 4;
  auto* backgroundRow = reinterpret_cast<uint32_t*>(memory + kBlockBytes + rowBytes + 4);
  KLMemSet32(backgroundRow, background, width);
  const OverBackground over(background);
  const CKLBmp32::Area inside = Clipped(painted, width, rows);
  const bool anyPainted = inside.x0 < inside.x1;
  BackgroundSpan plain;
  size_t from = static_cast<size_t>(at) % kBlockBytes, filled = from;
  for (int32_t y = 0; y < rows; ++y) {
    if (anyPainted && y >= inside.y0 && y < inside.y1) {
      WholeRowOver(over, surface, inside, y, reinterpret_cast<uint32_t*>(block + filled), width,
                   [backgroundRow](uint32_t* to, int32_t c) { std::memcpy(to, backgroundRow, static_cast<size_t>(c) * 4); });
      plain.Remove(filled, filled + rowBytes);
    } else if (!plain.Holds(filled, filled + rowBytes)) {
      std::memcpy(block + filled, backgroundRow, rowBytes);
      plain.Add(filled, filled + rowBytes);
    }
    filled += rowBytes;
    if (filled < kBlockBytes) continue;
    w.Write(block + from, kBlockBytes - from);
    // Every row begins at the same place within a word, so background bytes moved by a whole
    // block stay background bytes where they land.
    filled -= kBlockBytes;
    if (!plain.Holds(0, filled) || !plain.Holds(kBlockBytes, kBlockBytes + filled)) {
      std::memmove(block, block + kBlockBytes, filled);
      plain.Moved(kBlockBytes, filled);
    }
    from = 0;
  }
  w.Write(block + from, filled - from);
  KLFree(memory);
  return w.Written();
}

struct PaletteInfo {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};

// The whole bitmap in one call when its rows are DIB rows, else one row a call.
int32_t DrawRows(const CKLBmp& b, HDC dc, int32_t x, int32_t y, bool topDown, BITMAPINFOHEADER& header) {
  const auto* bmi = reinterpret_cast<const BITMAPINFO*>(&header);
  const int32_t dibStride = static_cast<int32_t>(((static_cast<int64_t>(b.width) * header.biBitCount + 31) / 32) * 4);
  if (b.stride == dibStride) {
    return SetDIBitsToDevice(dc, x, y, b.width, b.height, 0, 0, 0, b.height, b.pixels, bmi, DIB_RGB_COLORS);
  }
  header.biHeight = 1;
  int32_t lines = 0;
  for (int32_t r = 0; r < b.height; ++r) {
    const int32_t destY = topDown ? y + r : y + b.height - 1 - r;
    lines += SetDIBitsToDevice(dc, x, destY, b.width, 1, 0, 0, 0, 1, b.Row(r), bmi, DIB_RGB_COLORS);
  }
  return lines;
}

int32_t Draw8(const CKLBmp& b, HDC dc, int32_t x, int32_t y, bool topDown, bool inverted) {
  if (!b.IsUsable()) return 0;
  PaletteInfo info;
  FillInfoHeader(info.header, b.width, b.height, 8, topDown);
  FillRamp(reinterpret_cast<uint8_t*>(info.colours), inverted);
  return DrawRows(b, dc, x, y, topDown, info.header);
}

}  // namespace

bool CKLBmp8::SaveBMP(CKLFile* file, bool topDown) const { return SaveRows(*this, file, topDown, 8); }

bool CKLBmpGray::SaveBMP(CKLFile* file, bool topDown) const {
  BmpWriter w(file);
  if (!w.Open() || !IsUsable()) return false;
  const size_t rowBytes = (static_cast<size_t>(width) + 3) & ~size_t{3};
  w.FileHeader(static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(height),
               kFileHeaderSize + kInfoHeaderSize + kPaletteSize);
  if (!w.Headers(width, height, 8, topDown)) return false;
  auto* row = static_cast<uint8_t*>(KLCalloc(rowBytes, 1));
  if (row == nullptr) return false;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = Row(y);
    for (int32_t x = 0; x < width; ++x) row[x] = src[2 * x];
    w.Write(row, rowBytes);
  }
  KLFree(row);
  return w.Finish();
}

bool CKLBmp32::SaveBMP(CKLFile* file, bool topDown) const { return SaveRows(*this, file, topDown, 32); }

bool CKLBmp32::SaveBMPHeaders(CKLFile* file, int32_t width, int32_t height, bool topDown) {
  BmpWriter w(file);
  if (!w.Open() || width <= 0 || height <= 0) return false;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  w.FileHeader(static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(height), kFileHeaderSize + kInfoHeaderSize);
  return w.Headers(width, height, 32, topDown) && w.Written();
}

int64_t CKLBmp32::BMPFileBytes(int32_t width, int32_t height) {
  return kFileHeaderSize + kInfoHeaderSize + int64_t{4} * width * height;
}

bool CKLBmp32::WriteRowsOver(CKLFile* file, int32_t rows, uint32_t background, const Area& painted) const {
  return WriteRowsOverBackground(*this, file, rows, background, painted);
}

bool CKLBmp32::WriteRowsOverClearing(CKLFile* file, int32_t rows, uint32_t background, const Area& painted) {
  return WriteRowsOverBackground(*this, file, rows, background, painted);
}

int32_t CKLBmp8::DrawToDC(HDC dc, int32_t x, int32_t y, bool topDown) const {
  return Draw8(*this, dc, x, y, topDown, true);
}

int32_t CKLBmp8::DrawToDCDirect(HDC dc, int32_t x, int32_t y, bool topDown) const {
  return Draw8(*this, dc, x, y, topDown, false);
}

int32_t CKLBmpGray::DrawToDC(HDC, int32_t, int32_t, bool) const { return 0; }

int32_t CKLBmp32::DrawToDC(HDC dc, int32_t x, int32_t y, bool topDown) const {
  if (!IsUsable()) return 0;
  BITMAPINFOHEADER header;
  FillInfoHeader(header, width, height, 32, topDown);
  return DrawRows(*this, dc, x, y, topDown, header);
}

void CKLBmp32::WriteOver(const CKLBmp32& surface, const Area& painted, int32_t y0, int32_t y1, uint32_t background) {
  const int32_t w = std::min(width, surface.width), h = std::min(height, surface.height);
  const OverBackground over(background);
  const Area inside = Clipped(painted, w, h);
  for (int32_t y = std::max(y0, 0); y < std::min(y1, height); ++y) {
    WholeRowOver(over, surface, inside, y, reinterpret_cast<uint32_t*>(Row(y)), width,
                 [background](uint32_t* to, int32_t count) { KLMemSet32(to, background, count); });
  }
}

void CKLBmp32::CompositeOver(const CKLBmp32& surface, const Area& area, uint32_t background) {
  const Area inside = Clipped(area, std::min(width, surface.width), std::min(height, surface.height));
  const OverBackground over(background);
  const int32_t n = inside.x1 - inside.x0;
  for (int32_t y = inside.y0; y < inside.y1; ++y) {
    // Clear pixels leave the output as it is.
    over.Row<true>(reinterpret_cast<const uint32_t*>(surface.Row(y)) + inside.x0,
                   reinterpret_cast<uint32_t*>(Row(y)) + inside.x0, n);
  }
}
