// Scaled draws of one bitmap into an axis-aligned rectangle of another, through the sampling map
// of scale_map.h. DrawScaled takes the nearest source pixel; DrawScaledMT filters (a 3 x 3 mean,
// an area mean or bilinear, by scale) in row bands. The palette forms read an 8-bit bitmap of
// indices and draw colour words into a 32-bit bitmap.
//
// Every per-pixel quantity that depends on one axis only (sample, coverage, covered source
// pixels and their weights) is computed once per column and row by the map, so the loops here
// multiply, add and shift.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpu_features.h"
#include "core/memory.h"
#include "raster/bitmap.h"
#include "raster/raster_tables.h"
#include "raster/scale_map.h"
#include "raster/thread_task.h"

namespace {

bool Usable(const CKLBmp* b) { return b != nullptr && b->IsUsable(); }

// Coverage of a destination pixel by the source: the product of its column and row shares.
inline uint32_t Coverage(const CKLScaleMapEntry& row, const CKLScaleMapEntry& col) {
  return static_cast<uint32_t>((uint64_t(uint32_t(row.cover)) * uint32_t(col.cover)) >> 16);
}

// Rounded: a pixel whose coverage falls a few units of 2^-16 short of whole (the step of a
// scale that is no power of two) keeps its value instead of losing one level.
inline uint8_t Mix16(uint32_t d, uint32_t s, uint32_t v) {
  return static_cast<uint8_t>((d * (0x10000 - v) + s * v + 0x8000) >> 16);
}

uint8_t* BandRow(const CKLScaleBand& band, int32_t entry) {
  return band.destination + static_cast<ptrdiff_t>(entry - band.firstRow) * band.destinationStride;
}

// ---- DrawScaled: the source pixel at the centre, blended by coverage ----

// From this coverage on Mix16 gives the source value whatever lies there: (d - s) (0x10000 - v)
// stays within 0x7F80.
constexpr uint32_t kWholeCoverage = 0xFF80;

// whole: the coverage from which Put writes what Copy writes, whatever lies there (above
// 0x10000: never). kSourceBpp: bytes of a source pixel.
struct NearestPixel8 {
  static constexpr int kBpp = 1, kSourceBpp = 1;
  uint32_t whole = kWholeCoverage;
  void Put(uint8_t* d, const uint8_t* s, uint32_t v) const { d[0] = Mix16(d[0], s[0], v); }
  void Copy(uint8_t* d, const uint8_t* s) const { d[0] = s[0]; }
};

struct NearestPixelGray {
  static constexpr int kBpp = 2, kSourceBpp = 2;
  uint32_t whole = kWholeCoverage;
  void Put(uint8_t* d, const uint8_t* s, uint32_t v) const {
    d[0] = Mix16(d[0], s[0], v);
    d[1] = Mix16(d[1], s[1], v);
  }
  void Copy(uint8_t* d, const uint8_t* s) const { std::memcpy(d, s, 2); }
};

struct NearestPixel32 {
  static constexpr int kBpp = 4, kSourceBpp = 4;
  uint32_t whole = 0x10001;
  void Put(uint8_t* d, const uint8_t* s, uint32_t v) const {
    const uint32_t sa = s[3];
    if (sa * v >= 0xFC0001) {
      std::memcpy(d, s, 4);
    } else if (d[3] > 1) {
      // Over what lies there, the sample weighed by its own alpha too: a translucent sample
      // (JPEG 2000 alpha drawn straight into the device) does not replace its backdrop.
      const uint32_t w = v * sa / 255;
      for (int c = 0; c < 3; ++c) d[c] = Mix16(d[c], s[c], w);
      d[3] = Mix16(d[3], 255, w);
    } else {
      std::memcpy(d, s, 3);
      d[3] = static_cast<uint8_t>((v * sa) >> 16);
    }
  }
  void Copy(uint8_t* d, const uint8_t* s) const { std::memcpy(d, s, 4); }
};

bool EveryEntryOpaque(const uint32_t* palette) {
  uint32_t alphas = 0xFF000000u;
  for (int i = 0; i < 256; ++i) alphas &= palette[i];
  return alphas == 0xFF000000u;
}

// An index drawn as its palette entry, by the rule of NearestPixel32: an entry opaque enough at
// its coverage is copied; over a transparent pixel the entry's alpha is scaled by the coverage,
// so a translucent entry is only copied whole at full coverage.
struct PalettePixel {
  static constexpr int kBpp = 4, kSourceBpp = 1;
  const uint32_t* palette;
  uint32_t whole;
  explicit PalettePixel(const uint32_t* entries)
      : palette(entries), whole(EveryEntryOpaque(entries) ? kWholeCoverage : 0x10000) {}
  void Put(uint8_t* d, const uint8_t* s, uint32_t v) const {
    const uint8_t* e = reinterpret_cast<const uint8_t*>(palette + s[0]);
    if (e[3] * v >= 0xFC0001) {
      std::memcpy(d, e, 4);
    } else if (d[3] < 3) {
      std::memcpy(d, e, 3);
      d[3] = static_cast<uint8_t>((v * e[3]) >> 16);
    } else {
      for (int c = 0; c < 4; ++c) d[c] = Mix16(d[c], e[c], v);
    }
  }
  void Copy(uint8_t* d, const uint8_t* s) const { std::memcpy(d, palette + s[0], 4); }
};

// The run of map columns [first, end) whose shares are all at least `wholeFrom`, and the least
// of them; empty when there is none or the columns that pass are not one run.
struct WholeColumns {
  int32_t first = 0, end = 0;
  uint32_t least = 0, wholeFrom = 0;

  WholeColumns(const CKLScaleMap& m, uint32_t from) : wholeFrom(from) {
    const auto whole = [&](int32_t j) { return static_cast<uint32_t>(m.columns[j].cover) >= wholeFrom; };
    int32_t j = 0;
    while (j < m.ncols && !whole(j)) ++j;
    first = j;
    least = 0x10000;
    for (; j < m.ncols && whole(j); ++j) least = std::min(least, static_cast<uint32_t>(m.columns[j].cover));
    end = j;
    for (; j < m.ncols; ++j) {
      if (whole(j)) end = first;
    }
  }
  // Whether every column of the run is covered whole on `row`.
  bool On(const CKLScaleMapEntry& row) const {
    return end > first && ((uint64_t{static_cast<uint32_t>(row.cover)} * least) >> 16) >= wholeFrom;
  }
};

// One destination row: Put by coverage outside the whole run, the source pixels copied inside it;
// from `above` (the row drawn before from the same source row, also whole) when given.
template <class Pixel>
void NearestRow(const Pixel& pixel, const CKLScaleMap& map, const CKLScaleMapEntry& row, const WholeColumns& whole,
                const uint8_t* s, const uint8_t* above, uint8_t* d) {
  constexpr int kBpp = Pixel::kBpp;
  const auto source = [&](int32_t j) { return s + static_cast<ptrdiff_t>(map.columns[j].sample) * Pixel::kSourceBpp; };
  const auto put = [&](int32_t j) {
    pixel.Put(d + static_cast<ptrdiff_t>(j) * kBpp, source(j), Coverage(row, map.columns[j]));
  };
  if (!whole.On(row)) {
    for (int32_t j = 0; j < map.ncols; ++j) put(j);
    return;
  }
  for (int32_t j = 0; j < whole.first; ++j) put(j);
  const ptrdiff_t at = static_cast<ptrdiff_t>(whole.first) * kBpp;
  if (above) {
    std::memcpy(d + at, above + at, static_cast<size_t>(whole.end - whole.first) * kBpp);
  } else {
    for (int32_t j = whole.first; j < whole.end; ++j) pixel.Copy(d + static_cast<ptrdiff_t>(j) * kBpp, source(j));
  }
  for (int32_t j = whole.end; j < map.ncols; ++j) put(j);
}

// The rows of a nearest draw through `map`; a row repeating the source row of a whole row
// before it copies that row's whole run.
template <class Pixel>
void NearestRows(const Pixel& pixel, const CKLBmp& src, const CKLScaleMap& map, CKLBmp* dest) {
  const WholeColumns whole(map, pixel.whole);
  const uint8_t* above = nullptr;  // the previous destination row, when its whole run can be copied
  for (int32_t i = 0; i < map.nrows; ++i) {
    const CKLScaleMapEntry& row = map.rows[i];
    uint8_t* d = dest->Row(map.firstRow + i) + static_cast<ptrdiff_t>(map.firstColumn) * Pixel::kBpp;
    const bool repeats = i > 0 && row.sample == map.rows[i - 1].sample;
    NearestRow(pixel, map, row, whole, src.Row(row.sample), repeats ? above : nullptr, d);
    above = whole.On(row) ? d : nullptr;
  }
}

template <class Pixel>
int32_t DrawNearest(const CKLBmp& src, const CKLRect& rect, CKLBmp* dest) {
  constexpr int kBpp = Pixel::kBpp;
  if (!Usable(dest) || dest->format != src.format || !src.IsUsable()) return 0;
  CKLScaleMap map;
  if (!map.Build(rect, src, *dest)) return 0;
  if (src.width == 1) {
    // A one-pixel-wide source fills its rows without blending.
    for (int32_t i = 0; i < map.nrows; ++i) {
      const uint8_t* s = src.Row(map.rows[i].sample);
      uint8_t* d = dest->Row(map.firstRow + i) + static_cast<ptrdiff_t>(map.firstColumn) * kBpp;
      for (int32_t j = 0; j < map.ncols; ++j) std::memcpy(d + j * kBpp, s, kBpp);
    }
    return 1;
  }
  NearestRows(Pixel{}, src, map, dest);
  return 1;
}

// ---- DrawScaledMT: kinds, workers and bands ----

enum class ScaleKind { kSmooth, kBox, kBilinear };

ScaleKind KindOf(const CKLScaleMap& m) {
  const int64_t sx = m.scaleX < 0 ? -int64_t{m.scaleX} : int64_t{m.scaleX};
  const int64_t sy = m.scaleY < 0 ? -int64_t{m.scaleY} : int64_t{m.scaleY};
  if (sx < 0x1000000 || sy < 0x1000000) return ScaleKind::kSmooth;  // below 0.25
  if (sx < 0x8000000 || sy < 0x8000000) return ScaleKind::kBox;     // below 2.0
  return ScaleKind::kBilinear;
}

// Extra band workers (0..3), from the source pixels a draw reads.
int32_t ExtraWorkers(const CKLScaleMap& m, ScaleKind kind, int64_t sourceArea, int64_t bilinearLimit) {
  if (m.nrows <= 4 || g_KLWorkerCount <= 2) return 0;
  const int64_t pixels = int64_t{m.nrows} * m.ncols;
  int64_t load, unit;
  if (kind == ScaleKind::kBilinear) {
    if (sourceArea <= bilinearLimit) return 0;
    load = pixels;
    unit = 160000;
  } else {
    // Destination pixels over the destination area of one source pixel. With both axes
    // reduced below 1/256 that area is 0: the load is then taken as unbounded.
    const __int128 area = (static_cast<__int128>(m.stepX) * m.stepY) >> 16;
    load = area == 0 ? INT64_MAX : static_cast<int64_t>((static_cast<__int128>(pixels) * 65536) / area);
    unit = kind == ScaleKind::kSmooth ? 90000 : 160000;
  }
  return load > 3 * unit ? 3 : load > 2 * unit ? 2 : load > unit ? 1 : 0;
}

using BandWorker = void (*)(const CKLScaleBand&);

struct BandRun {
  BandWorker worker;
  CKLScaleBand whole;
};

void RunBand(void* context, int first, int count) {
  const auto* run = static_cast<const BandRun*>(context);
  CKLScaleBand band = run->whole;
  band.firstRow = first;
  band.endRow = first + count;
  band.destination = run->whole.destination + static_cast<ptrdiff_t>(first) * band.destinationStride;
  run->worker(band);
}

struct BandWorkers {
  BandWorker smooth, box, bilinear;
};

// Shared by DrawScaledMT and DrawIndexedMT once the destination has been checked. Small
// rectangles go to `fallback`; the destination's size does not choose, so that a draw cut by a
// destination edge (a band, a tile) gives the pixels the whole draw gives.
template <typename Fallback>
int32_t DrawBanded(const CKLBmp& src, const CKLRect& rect, CKLBmp* dest, const uint32_t* palette,
                   const BandWorkers& workers, int64_t bilinearLimit, Fallback fallback) {
  const CKLRect r = CKLScaleMap::Clamped(rect);
  const int64_t four = 4 * CKLFixed::kOne;
  const int64_t w = r.x1 - r.x0, h = r.y1 - r.y0;
  if (w < four && w > -four) return fallback();
  if (h < four && h > -four) return fallback();
  // Source pixels that land one to one on whole destination pixels: every filter gives the pixel
  // itself.
  const int64_t whole = CKLFixed::kOne - 1;
  if ((w < 0 ? -w : w) == int64_t{src.width} * CKLFixed::kOne && (h < 0 ? -h : h) == int64_t{src.height} * CKLFixed::kOne &&
      !(r.x0 & whole) && !(r.y0 & whole))
    return fallback();
  CKLScaleMap map;
  if (!map.Build(r, src, *dest)) return 0;
  if (map.Empty()) return 1;
  const ScaleKind kind = KindOf(map);
  const int64_t area = int64_t{src.width} * src.height;
  const int32_t extra = ExtraWorkers(map, kind, area, bilinearLimit);
  const int32_t bpp = dest->format / 8;
  BandRun run;
  run.worker = kind == ScaleKind::kSmooth ? workers.smooth : kind == ScaleKind::kBox ? workers.box : workers.bilinear;
  run.whole = CKLScaleBand{&src,     &map, 0, map.nrows, dest->Row(map.firstRow) + static_cast<ptrdiff_t>(map.firstColumn) * bpp,
                           dest->stride, palette};
  // A band whose thread cannot start runs on this thread, so every row is drawn.
  KLRunBands(map.nrows, extra, RunBand, &run);
  return 1;
}

// ---- Pixel sources of the workers ----

// Pixels read straight from the bitmap, kBpp channels.
template <int kBpp>
struct DirectPixels {
  static constexpr int kChannels = kBpp;
  const uint32_t* palette;
  const uint8_t* At(const uint8_t* row, int32_t x) const { return row + static_cast<ptrdiff_t>(x) * kBpp; }
};

// Index bytes read through the palette: four channels.
struct PalettePixels {
  static constexpr int kChannels = 4;
  const uint32_t* palette;
  const uint8_t* At(const uint8_t* row, int32_t x) const {
    return reinterpret_cast<const uint8_t*>(palette + row[x]);
  }
};

// ---- Smooth: the mean of the 3 x 3 block around the centre sample ----

// 65536 / n rounded up for the pixel counts a block cut at the edges can have (9, 6 and 4 in a
// source of at least two pixels each way; 3, 2 and 1 in a source one pixel wide or high):
// (sum * scale) >> 16 is then exactly sum / n for every sum of n bytes, so nine equal pixels
// keep their value (rounded down, an opaque 255 would come out 254).
constexpr uint32_t kMeanScale[10] = {0, 65536, 32768, 21846, 16384, 0, 10923, 0, 0, 7282};

struct Span {
  int32_t first, last;
};

inline Span Around(int32_t c, int32_t size) { return {c > 0 ? c - 1 : 0, c < size - 1 ? c + 1 : size - 1}; }

// out(destination pixel, channel means); destination pixels are kOutBpp bytes.
template <class Pixels, int kOutBpp, typename Out>
void SmoothBand(const CKLScaleBand& band, Out out) {
  constexpr int kCh = Pixels::kChannels;
  const CKLScaleMap& m = *band.map;
  const CKLBmp& s = *band.source;
  const Pixels pixels{band.palette};
  for (int32_t i = band.firstRow; i < band.endRow; ++i) {
    const Span rs = Around(m.rows[i].sample, s.height);
    const int32_t nr = rs.last - rs.first + 1;
    uint8_t* d = BandRow(band, i);
    for (int32_t j = 0; j < m.ncols; ++j, d += kOutBpp) {
      const Span cs = Around(m.columns[j].sample, s.width);
      uint32_t sum[kCh] = {};
      for (int32_t r = rs.first; r <= rs.last; ++r) {
        const uint8_t* row = s.Row(r);
        for (int32_t c = cs.first; c <= cs.last; ++c) {
          const uint8_t* p = pixels.At(row, c);
          for (int k = 0; k < kCh; ++k) sum[k] += p[k];
        }
      }
      const uint32_t scale = kMeanScale[nr * (cs.last - cs.first + 1)];
      uint8_t mean[kCh];
      for (int k = 0; k < kCh; ++k) mean[k] = static_cast<uint8_t>((sum[k] * scale) >> 16);
      out(d, mean);
    }
  }
}

// ---- Box: the area-weighted sum over every covered source pixel ----

// The source pixels that one map entry covers along its axis and their weights in destination
// units (0x10000 = one pixel): the first and the last weigh their shares, those between the
// weight of a whole source pixel.
struct BoxAxis {
  int32_t first;
  int32_t count;  // 0: none
  uint32_t firstWeight, lastWeight, whole;

  BoxAxis(const CKLScaleMapEntry& e, int32_t wholeWeight)
      : first(e.first),
        count(e.last < e.first ? 0 : e.last - e.first + 1),
        firstWeight(static_cast<uint32_t>(e.firstWeight)),
        lastWeight(static_cast<uint32_t>(e.lastWeight)),
        whole(static_cast<uint32_t>(wholeWeight)) {}
  uint32_t Weight(int32_t k) const { return k == 0 ? firstWeight : k == count - 1 ? lastWeight : whole; }
};

// Source rows whose pixels in a column span are all opaque, found when first asked; without
// memory every row counts as not opaque.
class OpaqueRows {
 public:
  OpaqueRows(const CKLBmp& s, int32_t first, int32_t last)
      : s_(s), first_(first), count_(last >= first ? last - first + 1 : 0),
        state_(static_cast<uint8_t*>(KLCalloc(static_cast<size_t>(s.height), 1))) {}
  ~OpaqueRows() { KLFree(state_); }
  OpaqueRows(const OpaqueRows&) = delete;
  OpaqueRows& operator=(const OpaqueRows&) = delete;

  bool All(int32_t r0, int32_t r1) {
    for (int32_t r = r0; r <= r1; ++r) {
      if (!Opaque(r)) return false;
    }
    return true;
  }

 private:
  bool Opaque(int32_t r) {
    if (!state_) return false;
    if (state_[r] == 0) {
      const uint8_t* p = s_.Row(r) + static_cast<ptrdiff_t>(first_) * 4;
      uint32_t all = 255;
      for (int32_t c = 0; c < count_; ++c) all &= p[4 * c + 3];
      state_[r] = all == 255 ? 1 : 2;
    }
    return state_[r] == 1;
  }

  const CKLBmp& s_;
  int32_t first_, count_;
  uint8_t* state_;  // per source row: 0 not looked at, 1 opaque, 2 not
};

// Per channel, the sum of the bytes of n pixels of kCh channels.
template <int kCh>
inline void ChannelSums(const uint8_t* p, int32_t n, uint32_t* bytes) {
  for (int k = 0; k < kCh; ++k) bytes[k] = 0;
  int32_t c = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time: a channel's bytes masked out of them, their absolute differences
  // from zero summed in each half.
  __m128i acc[kCh];
  __m128i mask[kCh];
  for (int k = 0; k < kCh; ++k) {
    acc[k] = _mm_setzero_si128();
    alignas(16) uint8_t m[16];
    for (int b = 0; b < 16; ++b) m[b] = b % kCh == k ? 0xFF : 0;
    mask[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
  }
  constexpr int32_t kStep = 16 / kCh;
  for (; c + kStep <= n; c += kStep) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + c * kCh));
    for (int k = 0; k < kCh; ++k) {
      const __m128i bytesOfK = kCh == 1 ? v : _mm_and_si128(v, mask[k]);
      acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(bytesOfK, _mm_setzero_si128()));
    }
  }
  for (int k = 0; k < kCh; ++k)
    bytes[k] = static_cast<uint32_t>(_mm_cvtsi128_si32(acc[k])) +
               static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(acc[k], acc[k])));
#endif
  for (; c < n; ++c)
    for (int k = 0; k < kCh; ++k) bytes[k] += p[c * kCh + k];
}

// The value sums of one destination pixel: per channel value * w over the covered source
// pixels, w = (row weight * column weight) >> 16, and the total of the w. kOpaque: four
// channels whose alphas are all 255, the colours summed plainly and the alpha sum 255 * total,
// which is what the alpha-weighted sums divided by 255 give for opaque pixels.
template <int kCh, bool kOpaque>
struct WeightedSums {
  uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, total = 0;

  void Add(const uint8_t* p, uint32_t w) {
    total += w;
    s0 += p[0] * w;
    if constexpr (kCh >= 2) s1 += p[1] * w;
    if constexpr (kCh == 4) {
      s2 += p[2] * w;
      if constexpr (!kOpaque) s3 += p[3] * w;
    }
  }
  // n pixels of one weight: their byte sums times it, the same as adding each.
  void AddRun(const uint8_t* p, int32_t n, uint32_t w) {
    uint32_t bytes[kCh];
    ChannelSums<kCh>(p, n, bytes);
    total += static_cast<uint32_t>(n) * w;
    s0 += bytes[0] * w;
    if constexpr (kCh >= 2) s1 += bytes[1] * w;
    if constexpr (kCh == 4) {
      s2 += bytes[2] * w;
      if constexpr (!kOpaque) s3 += bytes[3] * w;
    }
  }
  // The four sums into `sum`; returns the weight total.
  uint32_t Take(uint32_t* sum) const {
    sum[0] = s0;
    sum[1] = s1;
    sum[2] = s2;
    sum[3] = kOpaque ? 255 * total : s3;
    return total;
  }
};

template <int kCh, bool kOpaque>
inline uint32_t SumPlain(const CKLBmp& src, const BoxAxis& ra, const BoxAxis& ca, uint32_t* sum) {
  WeightedSums<kCh, kOpaque> sums;
  const ptrdiff_t at = static_cast<ptrdiff_t>(ca.first) * kCh;
  for (int32_t r = 0; r < ra.count; ++r) {
    const uint64_t rw = ra.Weight(r);
    const uint8_t* p = src.Row(ra.first + r) + at;
    sums.Add(p, static_cast<uint32_t>((rw * ca.firstWeight) >> 16));
    if (ca.count == 1) continue;
    // The pixels between the first and the last all weigh the same.
    const uint32_t middle = static_cast<uint32_t>((rw * ca.whole) >> 16);
    sums.AddRun(p + kCh, ca.count - 2, middle);
    sums.Add(p + (ca.count - 1) * kCh, static_cast<uint32_t>((rw * ca.lastWeight) >> 16));
  }
  return sums.Take(sum);
}

// Four channels, the colours weighted by their alphas as well and divided by 255, so that a
// translucent pixel adds its colour in proportion to its alpha; the fourth sum is the alphas'.
struct PremultipliedSums {
  uint64_t s0 = 0, s1 = 0, s2 = 0;
  uint32_t sa = 0, total = 0;

  void Add(const uint8_t* p, uint32_t w) {
    total += w;
    const uint32_t aw = p[3] * w;
    s0 += uint64_t{p[0]} * aw;
    s1 += uint64_t{p[1]} * aw;
    s2 += uint64_t{p[2]} * aw;
    sa += aw;
  }
  uint32_t Take(uint32_t* sum) const {
    sum[0] = static_cast<uint32_t>(s0 / 255);
    sum[1] = static_cast<uint32_t>(s1 / 255);
    sum[2] = static_cast<uint32_t>(s2 / 255);
    sum[3] = sa;
    return total;
  }
};

inline uint32_t SumPremultiplied(const CKLBmp& src, const BoxAxis& ra, const BoxAxis& ca, uint32_t* sum) {
  PremultipliedSums sums;
  for (int32_t r = 0; r < ra.count; ++r) {
    const uint64_t rw = ra.Weight(r);
    const uint8_t* p = src.Row(ra.first + r) + static_cast<ptrdiff_t>(ca.first) * 4;
    for (int32_t c = 0; c < ca.count; ++c, p += 4) sums.Add(p, static_cast<uint32_t>((rw * ca.Weight(c)) >> 16));
  }
  return sums.Take(sum);
}

// An entry of a map that reduces its axis little or magnifies it covers at most three source
// pixels: taken as kMaxTaps of them, those it does not cover weighing 0 (and lying within the
// source), so that every destination pixel sums the same products.
constexpr int32_t kMaxTaps = 3;
struct BoxTaps {
  int32_t count;  // pixels covered, 0 to kMaxTaps
  int32_t at[kMaxTaps];
  uint32_t weight[kMaxTaps];

  static bool Of(const BoxAxis& a, int32_t size, BoxTaps* t) {
    if (a.count > kMaxTaps) return false;
    t->count = a.count;
    for (int32_t k = 0; k < kMaxTaps; ++k) {
      t->at[k] = std::min(a.first + k, size - 1);
      t->weight[k] = k < a.count ? a.Weight(k) : 0;
    }
    return true;
  }
};

// The Sums (WeightedSums or PremultipliedSums) over the first kRows row taps and kCols column
// taps (two or three each, written out so that nothing loops).
template <typename Sums, int kCh, int kRows, int kCols>
inline uint32_t SumTaps(const uint8_t* const* rows, const uint32_t* rowWeights, const BoxTaps& c, uint32_t* sum) {
  static_assert((kRows == 2 || kRows == 3) && (kCols == 2 || kCols == 3));
  Sums sums;
  const auto tap = [&](int r, int k) {
    sums.Add(rows[r] + c.at[k] * kCh, static_cast<uint32_t>((uint64_t{rowWeights[r]} * c.weight[k]) >> 16));
  };
  const auto row = [&](int r) {
    tap(r, 0);
    tap(r, 1);
    if constexpr (kCols == 3) tap(r, 2);
  };
  row(0);
  row(1);
  if constexpr (kRows == 3) row(2);
  return sums.Take(sum);
}

#ifdef __SSE2__
// A column's tap weights, taps 0 and 1 then tap 2 and none, each weight in four 16-bit lanes
// split as lo = weight & 0xFFFF and hi = all ones when it is a whole 0x10000: for a row weight r
// below 0x10000, (r * weight) >> 16 is then mulhi(r, lo) + (r & hi) exactly.
struct OpaqueTapWeights {
  __m128i lo[2], hi[2];

  explicit OpaqueTapWeights(const BoxTaps& c) {
    for (int v = 0; v < 2; ++v) {
      const uint32_t a = c.weight[2 * v], b = v == 0 ? c.weight[1] : 0;
      lo[v] = _mm_set_epi16(short(b), short(b), short(b), short(b), short(a), short(a), short(a), short(a));
      const int ha = a >> 16 ? -1 : 0, hb = b >> 16 ? -1 : 0;
      hi[v] = _mm_set_epi32(hb, hb, ha, ha);
    }
  }
};

// Two opaque pixels' channels times their weights (four lanes each), added to the four channel
// sums. A weight is its 16 low bits, and a lane of ones in `whole` where it is 0x10000.
inline __m128i AddTwoTaps(__m128i acc, const uint8_t* a, const uint8_t* b, __m128i weights, __m128i whole) {
  uint32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  const __m128i pixels = _mm_unpacklo_epi8(
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(x)), _mm_cvtsi32_si128(static_cast<int>(y))),
      _mm_setzero_si128());
  const __m128i lo = _mm_mullo_epi16(pixels, weights);
  const __m128i hi = _mm_add_epi16(_mm_mulhi_epu16(pixels, weights), _mm_and_si128(pixels, whole));
  return _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi)));
}

// The taps-form row of opaque 32-bit pixels: the sums SumTaps gives, eight products at a time.
// Either the row weights are all below 0x10000, so that every tap weight fits 16 bits, or
// (kRows 1) the row is one source row of weight 0x10000 and the tap weights are the column's.
// The alphas are 255 each, so their sum is 255 * total as SumTaps takes it.
template <int kRows, int kCols, typename Out>
void OpaqueTapsRow(const CKLScaleMap& m, const CKLScaleMapEntry& row, const BoxTaps& rt, const CKLBmp& s,
                   const BoxTaps* columns, const OpaqueTapWeights* weights, uint8_t* d, Out& out) {
  const uint8_t* rows[kRows];
  __m128i rw[kRows];
  for (int r = 0; r < kRows; ++r) {
    rows[r] = s.Row(rt.at[r]);
    rw[r] = _mm_set1_epi16(static_cast<short>(rt.weight[r]));
  }
  for (int32_t j = 0; j < m.ncols; ++j) {
    const BoxTaps& c = columns[j];
    if (c.count == 0) continue;
    const OpaqueTapWeights& cw = weights[j];
    __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 3
    for (int r = 0; r < kRows; ++r) {
      const uint8_t* p = rows[r];
      for (int v = 0; v < (kCols + 1) / 2; ++v) {
        const uint8_t* a = p + c.at[2 * v] * 4;
        const uint8_t* b = p + c.at[v == 0 ? 1 : 2] * 4;
        if constexpr (kRows == 1) {
          acc = AddTwoTaps(acc, a, b, cw.lo[v], cw.hi[v]);
        } else {
          const __m128i w = _mm_add_epi16(_mm_mulhi_epu16(rw[r], cw.lo[v]), _mm_and_si128(rw[r], cw.hi[v]));
          acc = AddTwoTaps(acc, a, b, w, _mm_setzero_si128());
        }
      }
    }
    uint32_t sum[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum), acc);
    out(d + static_cast<ptrdiff_t>(j) * 4, sum, sum[3] / 255, Coverage(row, m.columns[j]));
  }
}
#endif

// One destination row of taps form: kRows row taps over every column's kCols.
template <typename Sums, int kCh, int kOutBpp, int kRows, int kCols, typename Out>
void BoxTapsRow(const CKLScaleMap& m, const CKLScaleMapEntry& row, const BoxTaps& rt, const CKLBmp& s,
                const BoxTaps* columns, uint8_t* d, Out& out) {
  const uint8_t* rows[kMaxTaps];
  for (int r = 0; r < kMaxTaps; ++r) rows[r] = s.Row(rt.at[r]);
  for (int32_t j = 0; j < m.ncols; ++j) {
    if (columns[j].count == 0) continue;
    uint32_t sum[4];
    const uint32_t total = SumTaps<Sums, kCh, kRows, kCols>(rows, rt.weight, columns[j], sum);
    out(d + static_cast<ptrdiff_t>(j) * kOutBpp, sum, total, Coverage(row, m.columns[j]));
  }
}

// BoxTapsRow with the row and column tap counts it is written out for.
template <typename Sums, int kCh, int kOutBpp, typename Out>
void BoxTapsRowOf(int32_t rowTaps, int32_t columnTaps, const CKLScaleMap& m, const CKLScaleMapEntry& row,
                  const BoxTaps& rt, const CKLBmp& s, const BoxTaps* columns, uint8_t* d, Out& out) {
  if (rowTaps == 2 && columnTaps == 2) {
    BoxTapsRow<Sums, kCh, kOutBpp, 2, 2>(m, row, rt, s, columns, d, out);
  } else if (rowTaps == 2) {
    BoxTapsRow<Sums, kCh, kOutBpp, 2, 3>(m, row, rt, s, columns, d, out);
  } else if (columnTaps == 2) {
    BoxTapsRow<Sums, kCh, kOutBpp, 3, 2>(m, row, rt, s, columns, d, out);
  } else {
    BoxTapsRow<Sums, kCh, kOutBpp, 3, 3>(m, row, rt, s, columns, d, out);
  }
}

// Calls out(d, sums, weight total, coverage) for every destination pixel the source covers.
// The sums are of value * weight per channel; with kPremultiply (32-bit) the colours count by
// their alphas (SumPremultiplied), summed plainly where every covered pixel is opaque.
// Destination pixels are kOutBpp bytes. The weights of an entry's pixels add up to at most two
// destination pixels, so the weight totals stay below 4 x 0x10000 and the plain sums fit 32 bits.
template <int kCh, int kOutBpp, bool kPremultiply, typename Out>
void BoxBand(const CKLScaleBand& band, Out out) {
  static_assert(kCh == 1 || kCh == 2 || kCh == 4);
  const CKLScaleMap& m = *band.map;
  const CKLBmp& s = *band.source;
  int32_t spanFirst = s.width, spanLast = -1;
  // The columns in taps form, when none covers more than kMaxTaps pixels; how many they need.
  auto* taps = static_cast<BoxTaps*>(KLAlloc(static_cast<size_t>(m.ncols) * sizeof(BoxTaps)));
  int32_t columnTaps = 2;
  for (int32_t j = 0; j < m.ncols; ++j) {
    const BoxAxis ca(m.columns[j], m.weightX);
    if (taps && !BoxTaps::Of(ca, s.width, &taps[j])) {
      KLFree(taps);
      taps = nullptr;
    }
    columnTaps = std::max(columnTaps, ca.count);
    if (ca.count == 0) continue;
    spanFirst = std::min(spanFirst, ca.first);
    spanLast = std::max(spanLast, ca.first + ca.count - 1);
  }
  OpaqueRows opaque(s, spanFirst, spanLast);
#ifdef __SSE2__
  OpaqueTapWeights* opaqueWeights = nullptr;
  if constexpr (kPremultiply) {
    if (taps) opaqueWeights = static_cast<OpaqueTapWeights*>(KLAlloc(static_cast<size_t>(m.ncols) * sizeof(OpaqueTapWeights)));
    for (int32_t j = 0; opaqueWeights && j < m.ncols; ++j) new (&opaqueWeights[j]) OpaqueTapWeights(taps[j]);
  }
#endif
  for (int32_t i = band.firstRow; i < band.endRow; ++i) {
    const CKLScaleMapEntry& row = m.rows[i];
    const BoxAxis ra(row, m.weightY);
    if (ra.count == 0) continue;
    uint8_t* d = BandRow(band, i);
    const bool plain = !kPremultiply || opaque.All(ra.first, ra.first + ra.count - 1);
    BoxTaps rt;
    if (taps && BoxTaps::Of(ra, s.height, &rt)) {
      const int32_t rowTaps = std::max(ra.count, 2);
      if constexpr (kPremultiply) {
        if (!plain) {
          BoxTapsRowOf<PremultipliedSums, kCh, kOutBpp>(rowTaps, columnTaps, m, row, rt, s, taps, d, out);
          continue;
        }
      }
#ifdef __SSE2__
      if (opaqueWeights && rt.count == 1 && rt.weight[0] == 0x10000) {
        if (columnTaps == 2) {
          OpaqueTapsRow<1, 2>(m, row, rt, s, taps, opaqueWeights, d, out);
        } else {
          OpaqueTapsRow<1, 3>(m, row, rt, s, taps, opaqueWeights, d, out);
        }
        continue;
      }
      if (opaqueWeights && std::max({rt.weight[0], rt.weight[1], rt.weight[2]}) <= 0xFFFF) {
        if (rowTaps == 2 && columnTaps == 2) {
          OpaqueTapsRow<2, 2>(m, row, rt, s, taps, opaqueWeights, d, out);
        } else if (rowTaps == 2) {
          OpaqueTapsRow<2, 3>(m, row, rt, s, taps, opaqueWeights, d, out);
        } else if (columnTaps == 2) {
          OpaqueTapsRow<3, 2>(m, row, rt, s, taps, opaqueWeights, d, out);
        } else {
          OpaqueTapsRow<3, 3>(m, row, rt, s, taps, opaqueWeights, d, out);
        }
        continue;
      }
#endif
      BoxTapsRowOf<WeightedSums<kCh, kPremultiply>, kCh, kOutBpp>(rowTaps, columnTaps, m, row, rt, s, taps, d, out);
      continue;
    }
    for (int32_t j = 0; j < m.ncols; ++j) {
      const CKLScaleMapEntry& col = m.columns[j];
      if (col.last < col.first) continue;
      const BoxAxis ca(col, m.weightX);
      uint32_t sum[4] = {};
      uint32_t total;
      if constexpr (kPremultiply) {
        total = plain ? SumPlain<4, true>(s, ra, ca, sum) : SumPremultiplied(s, ra, ca, sum);
      } else {
        total = SumPlain<kCh, false>(s, ra, ca, sum);
      }
      out(d + static_cast<ptrdiff_t>(j) * kOutBpp, sum, total, Coverage(row, col));
    }
  }
  KLFree(taps);
#ifdef __SSE2__
  KLFree(opaqueWeights);
#endif
}

inline uint8_t Byte(uint64_t v) { return static_cast<uint8_t>(v > 255 ? 255 : v); }

// The four sums >> 16, each at most 255, into the bytes of d.
inline void PutHighBytes(const uint32_t* sum, uint8_t* d) {
#ifdef __SSE2__
  // The sums stay below 2^31, so the signed narrowing to 16 bits saturates as Byte does.
  const __m128i high = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sum)), 16);
  const __m128i words = _mm_packs_epi32(high, high);
  const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
#else
  const uint32_t v = Byte(sum[0] >> 16) | uint32_t{Byte(sum[1] >> 16)} << 8 | uint32_t{Byte(sum[2] >> 16)} << 16 |
                     uint32_t{Byte(sum[3] >> 16)} << 24;
#endif
  std::memcpy(d, &v, 4);
}

// Coverage blend of a channel: d = ((0x10000 - cov) d + S) >> 16.
inline uint8_t CoverBlend(uint8_t d, uint64_t s, uint32_t cov) {
  return Byte(((uint64_t{0x10000} - cov) * d + s) >> 16);
}

// ---- Bilinear: interpolation at the interval's centre ----

struct Lerp {
  int32_t x, x1;  // sample and its neighbour (the same at the last pixel)
  uint32_t f;     // fraction, 16 bits
};

// Source pixel k holds its value at its centre, k + 1/2: the destination pixel's centre is
// interpolated between the two samples around it, and held flat beyond the first and last.
inline Lerp LerpOf(const CKLScaleMapEntry& e, int32_t size) {
  const int64_t p = e.pos + e.len / 2 - 0x8000;
  if (p < 0) return {0, size > 1 ? 1 : 0, 0};
  const int64_t x = p >> 16;
  if (x >= size - 1) return {size - 1, size - 1, 0};
  return {static_cast<int32_t>(x), static_cast<int32_t>(x + 1), static_cast<uint32_t>(p & 0xFFFF)};
}

#ifdef __SSE2__
// The lane weights of Lerp8 for a fraction f below 0x10000.
inline __m128i LerpWeights(uint32_t f) {
  return _mm_set1_epi32(static_cast<int>((0x4000u << 16) | ((f - 0x8000u) & 0xFFFFu)));
}

// (f b + (0x10000 - f) t) >> 16 on eight 16-bit lanes of t and b up to 255, as t + floor(f (b -
// t) / 0x10000), whose product the lanes take as (f - 0x8000) d + 0x4000 (2 d); lanes 0-3 weigh
// by `low`, lanes 4-7 by `high` (LerpWeights).
inline __m128i Lerp8(__m128i t, __m128i b, __m128i low, __m128i high) {
  const __m128i d = _mm_sub_epi16(b, t);
  const __m128i d2 = _mm_add_epi16(d, d);
  const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(d, d2), low), 16);
  const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(d, d2), high), 16);
  return _mm_add_epi16(t, _mm_packs_epi32(lo, hi));
}
#endif

// (f b + (0x10000 - f) t) >> 16 for 16-bit t and b up to 255 and f below 0x10000, into bytes.
void MixRows(const uint16_t* top, const uint16_t* bottom, uint32_t f, int32_t count, uint8_t* out) {
  int32_t e = 0;
#ifdef __SSE2__
  const __m128i weights = LerpWeights(f);
  for (; e + 8 <= count; e += 8) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + e));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + e));
    // Equal lanes mix to themselves: the rows of a bilevel image agree on most columns.
    const __m128i v = _mm_movemask_epi8(_mm_cmpeq_epi16(t, b)) == 0xFFFF ? t : Lerp8(t, b, weights, weights);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + e), _mm_packus_epi16(v, v));
  }
#endif
  const uint32_t g = 0x10000 - f;
  for (; e < count; ++e) out[e] = static_cast<uint8_t>((f * bottom[e] + g * top[e]) >> 16);
}

// Source row y interpolated horizontally at the columns of a chunk: (p(x) (0x10000 - fx) +
// fx p(x + 1)) >> 16, or p(x) at the last column.
template <int kCh>
void HorizontalPass(const CKLBmp& s, int32_t y, const Lerp* lx, int32_t n, uint16_t* out) {
  const uint8_t* row = s.Row(y);
  const int32_t last = s.width - 1;
  int32_t j = 0;
#ifdef __SSE2__
  if constexpr (kCh == 4) {
    // Two columns at a time, each pixel and its right neighbour read as eight bytes, the mix
    // taken as MixRows takes it.
    const __m128i zero = _mm_setzero_si128();
    for (; j + 2 <= n; j += 2) {
      if (lx[j].x == last || lx[j + 1].x == last) break;
      const __m128i p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 4 * lx[j].x)), zero);
      const __m128i p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 4 * lx[j + 1].x)), zero);
      const __m128i mixed = Lerp8(_mm_unpacklo_epi64(p0, p1), _mm_unpackhi_epi64(p0, p1), LerpWeights(lx[j].f),
                                  LerpWeights(lx[j + 1].f));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), mixed);
    }
  }
#endif
  for (out += static_cast<ptrdiff_t>(j) * kCh; j < n; ++j, out += kCh) {
    const uint8_t* p = row + static_cast<ptrdiff_t>(lx[j].x) * kCh;
    if (lx[j].x == last) {
      for (int k = 0; k < kCh; ++k) out[k] = p[k];
      continue;
    }
    const uint32_t fx = lx[j].f, gx = 0x10000 - fx;
    for (int k = 0; k < kCh; ++k) out[k] = static_cast<uint16_t>((p[k] * gx + fx * p[kCh + k]) >> 16);
  }
}

// Eight chunk columns from a multiple of 8 on and the source pixels they read: `span` has a byte
// of ones for each, from `first` on; 0 when they lie more than 8 apart or too near the row's end
// to read 8 bytes. Within a span, `pick` gives each column's sample and neighbour as offsets from
// `first` (samples in bytes 0-7, neighbours in 8-15) and `weights` its LerpWeights lane.
struct LerpGroup {
  int32_t first;
  uint64_t span;
  uint8_t pick[16];
  uint32_t weights[8];
};

void GroupsOf(const Lerp* lx, int32_t n, int32_t width, LerpGroup* groups) {
  for (int32_t j = 0; j < n; j += 8) {
    const int32_t end = std::min(j + 8, n);
    int32_t lo = lx[j].x, hi = lx[j].x1;
    for (int32_t k = j + 1; k < end; ++k) {
      lo = std::min(lo, lx[k].x);
      hi = std::max(hi, lx[k].x1);
    }
    uint8_t ones[8] = {};
    if (hi - lo < 8 && lo + 8 <= width) std::fill(ones, ones + (hi - lo + 1), 0xFF);
    LerpGroup& g = groups[j / 8];
    g.first = lo;
    std::memcpy(&g.span, ones, 8);
    std::fill(g.pick, g.pick + 16, 0);
    std::fill(g.weights, g.weights + 8, 0);
    if (ones[0] == 0) continue;
    for (int32_t k = j; k < end; ++k) {
      g.pick[k - j] = static_cast<uint8_t>(lx[k].x - lo);
      g.pick[8 + k - j] = static_cast<uint8_t>(lx[k].x1 - lo);
      g.weights[k - j] = (0x4000u << 16) | ((lx[k].f - 0x8000u) & 0xFFFFu);
    }
  }
}

#if defined(__x86_64__)
// The eight columns of a group with a span, their samples and neighbours shuffled out of the
// span's bytes and mixed as MixRows mixes. Runs only after KLCpuHasAVX2 said yes (its byte
// shuffle comes with it).
KL_TARGET_AVX2 void LerpGroupShuffled(const uint8_t* row, const LerpGroup& g, uint16_t* out) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + g.first));
  const __m128i both = _mm_shuffle_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.pick)));
  const __m128i zero = _mm_setzero_si128();
  const __m128i mixed = Lerp8(_mm_unpacklo_epi8(both, zero), _mm_unpackhi_epi8(both, zero),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.weights)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.weights + 4)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), mixed);
}
#endif

// HorizontalPass of one channel. A value mixed with itself is that value, so eight columns that
// read one value throughout (most of a magnified line) are filled with it; the entries of a last
// group of fewer columns are written up to the next multiple of 8.
void HorizontalPassGroups(const uint8_t* row, const Lerp* lx, const LerpGroup* groups, int32_t n, uint16_t* out,
                          bool shuffle) {
  for (int32_t j = 0; j < n; j += 8) {
    const LerpGroup& g = groups[j / 8];
    const uint64_t a = row[g.first];
    if (g.span != 0) {
      uint64_t v;
      std::memcpy(&v, row + g.first, 8);
      if (((v ^ (a * 0x0101010101010101ull)) & g.span) == 0) {
        const uint64_t four = a * 0x0001000100010001ull;
        std::memcpy(out + j, &four, 8);
        std::memcpy(out + j + 4, &four, 8);
        continue;
      }
#if defined(__x86_64__)
      if (shuffle) {
        LerpGroupShuffled(row, g, out + j);
        continue;
      }
#endif
    }
    for (int32_t k = j; k < std::min(j + 8, n); ++k) {
      const int32_t p = row[lx[k].x];
      out[k] = static_cast<uint16_t>(p + (((row[lx[k].x1] - p) * static_cast<int32_t>(lx[k].f)) >> 16));
    }
  }
}

// Whether the count bytes from p on are all p[0].
bool OneValue(const uint8_t* p, int32_t count) {
  const uint64_t eight = p[0] * 0x0101010101010101ull;
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    if (v != eight) return false;
  }
  for (; i < count; ++i) {
    if (p[i] != p[0]) return false;
  }
  return true;
}

// value into out[0, n) and on up to the next multiple of 8.
void FillValues(uint16_t* out, uint8_t value, int32_t n) {
#ifdef __SSE2__
  const __m128i eight = _mm_set1_epi16(value);
  for (int32_t e = 0; e < n; e += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), eight);
#else
  std::fill(out, out + (n + 7) / 8 * 8, uint16_t{value});
#endif
}

constexpr int32_t kBilinearChunk = 256;

// The horizontal passes of the two source rows that destination rows mix, kept while the rows
// share them.
template <int kCh>
class PassPair {
 public:
  const uint16_t* Top() const { return top_; }
  const uint16_t* Bottom() const { return bottom_; }
  // True when top and bottom hold the same values: every mix of them is the top.
  bool Flat() const { return flat_; }
  // The passes of ly's rows (the top alone on the last row) for `count` values; false when the
  // pair held them already.
  template <typename Pass>
  bool Hold(const Lerp& ly, bool lastRow, int32_t count, Pass pass) {
    bool changed = false;
    if (topRow_ != ly.x) {
      if (bottomRow_ == ly.x) {
        std::swap(top_, bottom_);
        bottomRow_ = topRow_;
      } else {
        pass(ly.x, top_);
      }
      topRow_ = ly.x;
      changed = true;
    }
    if (!lastRow && bottomRow_ != ly.x1) {
      pass(ly.x1, bottom_);
      bottomRow_ = ly.x1;
      changed = true;
    }
    if (changed) flat_ = !lastRow && std::memcmp(top_, bottom_, static_cast<size_t>(count) * sizeof(uint16_t)) == 0;
    return changed;
  }

 private:
  uint16_t buffers_[2][kBilinearChunk * kCh];
  uint16_t* top_ = buffers_[0];
  uint16_t* bottom_ = buffers_[1];
  int32_t topRow_ = -1, bottomRow_ = -1;  // the source rows the buffers hold
  bool flat_ = false;
};

// The bilinear value is the two rows' horizontal interpolations mixed vertically: (fy bottom +
// (0x10000 - fy) top) >> 16, the top alone on the last row. A horizontal pass depends only on
// the source row, so the destination rows that share one (all of them when magnifying) reuse
// it; columns go in chunks so that the passes fit a small buffer. A destination row whose mixed
// values equal the previous row's is a copy of it, when that row's pixels depended on the
// values alone.
// out(destination row, interpolated channels, pixels) writes a row of kOutBpp-byte pixels and
// returns whether it replaced every pixel without reading it.
template <int kCh, int kOutBpp, typename RowOut>
void BilinearBand(const CKLScaleBand& band, RowOut out) {
  const CKLScaleMap& m = *band.map;
  const CKLBmp& s = *band.source;
  Lerp lx[kBilinearChunk];
  LerpGroup groups[kBilinearChunk / 8];
  const bool shuffle = kCh == 1 && KLCpuHasAVX2();
  uint8_t mixed[2][kBilinearChunk * kCh];
  for (int32_t c0 = 0; c0 < m.ncols; c0 += kBilinearChunk) {
    const int32_t n = std::min(kBilinearChunk, m.ncols - c0);
    const size_t count = static_cast<size_t>(n) * kCh;
    for (int32_t j = 0; j < n; ++j) lx[j] = LerpOf(m.columns[c0 + j], s.width);
    int32_t lo = s.width, hi = 0;  // the source columns the chunk reads
    if constexpr (kCh == 1) {
      GroupsOf(lx, n, s.width, groups);
      for (int32_t j = 0; j < n; ++j) {
        lo = std::min(lo, lx[j].x);
        hi = std::max(hi, lx[j].x1);
      }
    }
    const auto pass = [&](int32_t y, uint16_t* to) {
      if constexpr (kCh == 1) {
        // A row of one value across the chunk (a blank line of a scan) passes as that value.
        const uint8_t* row = s.Row(y);
        if (OneValue(row + lo, hi - lo + 1)) {
          FillValues(to, row[lo], n);
        } else {
          HorizontalPassGroups(row, lx, groups, n, to, shuffle);
        }
      } else {
        HorizontalPass<kCh>(s, y, lx, n, to);
      }
    };
    PassPair<kCh> pair;
    uint8_t* values = mixed[0];
    uint8_t* previous = mixed[1];
    uint32_t previousF = 0;
    const uint8_t* copyable = nullptr;  // the previous destination row, when out said so
    for (int32_t i = band.firstRow; i < band.endRow; ++i) {
      const Lerp ly = LerpOf(m.rows[i], s.height);
      const bool lastRow = ly.x == s.height - 1;
      // The same passes mixed alike give the previous row's values.
      const bool repeated = !pair.Hold(ly, lastRow, static_cast<int32_t>(count), pass) &&
                            (lastRow || pair.Flat() || ly.f == previousF);
      previousF = ly.f;
      bool same = repeated;
      if (!repeated) {
        std::swap(values, previous);
        if (lastRow) {
          for (size_t e = 0; e < count; ++e) values[e] = static_cast<uint8_t>(pair.Top()[e]);
        } else {
          MixRows(pair.Top(), pair.Bottom(), ly.f, static_cast<int32_t>(count), values);
        }
        same = copyable && std::memcmp(values, previous, count) == 0;
      }
      uint8_t* d = BandRow(band, i) + static_cast<ptrdiff_t>(c0) * kOutBpp;
      if (copyable && same) {
        std::memcpy(d, copyable, static_cast<size_t>(n) * kOutBpp);
        copyable = d;
      } else {
        copyable = out(d, values, n) ? d : nullptr;
      }
    }
  }
}

// A row writer of BilinearBand from pixel(destination pixel, channels), which returns whether it
// replaced the pixel without reading it.
template <int kCh, int kOutBpp, typename Pixel>
auto EachPixel(Pixel pixel) {
  return [pixel](uint8_t* d, const uint8_t* v, int32_t n) {
    bool replaced = true;
    for (int32_t j = 0; j < n; ++j, d += kOutBpp, v += kCh) replaced &= pixel(d, v);
    return replaced;
  };
}

// Eight copies of a 32-bit word from d on.
inline void PutWord8(uint8_t* d, uint32_t word) {
#ifdef __SSE2__
  const __m128i four = _mm_set1_epi32(static_cast<int>(word));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), four);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), four);
#else
  for (int k = 0; k < 8; ++k) std::memcpy(d + 4 * k, &word, 4);
#endif
}

// "Over" with weight a + 1 of 256: the bilinear workers of the gray and 32-bit bitmaps.
inline uint8_t OverPlusOne(uint32_t s, uint32_t d, uint32_t a) { return static_cast<uint8_t>(((a + 1) * s + (255 - a) * d) >> 8); }
// "Over" with weight a of 256: the smooth workers.
inline uint8_t Over(uint32_t s, uint32_t d, uint32_t a) { return static_cast<uint8_t>((a * s + (256 - a) * d) >> 8); }

}  // namespace

// ---- CKLBmp8 ----

int32_t CKLBmp8::DrawScaled(const CKLRect& rect, CKLBmp* dest) const {
  return DrawNearest<NearestPixel8>(*this, rect, dest);
}

int32_t CKLBmp8::DrawScaledMT(const CKLRect& rect, CKLBmp* dest) const {
  if (!Usable(dest) || dest->format != format || !IsUsable()) return 0;
  return DrawBanded(*this, rect, dest, nullptr, {ScaleBandSmooth, ScaleBandBox, ScaleBandBilinear}, 32,
                    [&] { return DrawScaled(rect, dest); });
}

void CKLBmp8::ScaleBandSmooth(const CKLScaleBand& band) {
  SmoothBand<DirectPixels<1>, 1>(band, [](uint8_t* d, const uint8_t* mean) { d[0] = mean[0]; });
}

void CKLBmp8::ScaleBandBox(const CKLScaleBand& band) {
  BoxBand<1, 1, false>(band, [](uint8_t* d, const uint32_t* sum, uint32_t, uint32_t cov) {
    d[0] = CoverBlend(d[0], sum[0], cov);
  });
}

void CKLBmp8::ScaleBandBilinear(const CKLScaleBand& band) {
  BilinearBand<1, 1>(band, [](uint8_t* d, const uint8_t* v, int32_t n) {
    std::memcpy(d, v, static_cast<size_t>(n));
    return true;
  });
}

// ---- CKLBmpGray ----

int32_t CKLBmpGray::DrawScaled(const CKLRect& rect, CKLBmp* dest) const {
  return DrawNearest<NearestPixelGray>(*this, rect, dest);
}

int32_t CKLBmpGray::DrawScaledMT(const CKLRect& rect, CKLBmp* dest) const {
  if (!Usable(dest) || dest->format != format || !IsUsable()) return 0;
  return DrawBanded(*this, rect, dest, nullptr, {ScaleBandSmooth, ScaleBandBox, ScaleBandBilinear}, 1024,
                    [&] { return DrawScaled(rect, dest); });
}

void CKLBmpGray::ScaleBandSmooth(const CKLScaleBand& band) {
  SmoothBand<DirectPixels<2>, 2>(band, [](uint8_t* d, const uint8_t* mean) {
    const uint32_t a = mean[1];
    d[0] = Over(mean[0], d[0], a);
    d[1] = KLAlphaUnion[d[1]][a];
  });
}

void CKLBmpGray::ScaleBandBox(const CKLScaleBand& band) {
  BoxBand<2, 2, false>(band, [](uint8_t* d, const uint32_t* sum, uint32_t, uint32_t cov) {
    d[0] = CoverBlend(d[0], sum[0], cov);
    d[1] = CoverBlend(d[1], sum[1], cov);
  });
}

void CKLBmpGray::ScaleBandBilinear(const CKLScaleBand& band) {
  BilinearBand<2, 2>(band, EachPixel<2, 2>([](uint8_t* d, const uint8_t* v) {
    const uint32_t a = v[1];
    if (a == 255) {  // what the blend gives an opaque sample
      d[0] = v[0];
      d[1] = 255;
      return true;
    }
    d[0] = OverPlusOne(v[0], d[0], a);
    d[1] = KLAlphaUnion[d[1]][a];
    return false;
  }));
}

// ---- CKLBmp32 ----

int32_t CKLBmp32::DrawScaled(const CKLRect& rect, CKLBmp* dest) const {
  return DrawNearest<NearestPixel32>(*this, rect, dest);
}

int32_t CKLBmp32::DrawScaledMT(const CKLRect& rect, CKLBmp* dest) const {
  if (!Usable(dest) || dest->format != format || !IsUsable()) return 0;
  return DrawBanded(*this, rect, dest, nullptr, {ScaleBandSmooth, ScaleBandBox, ScaleBandBilinear}, 1024,
                    [&] { return DrawScaled(rect, dest); });
}

void CKLBmp32::ScaleBandSmooth(const CKLScaleBand& band) {
  SmoothBand<DirectPixels<4>, 4>(band, [](uint8_t* d, const uint8_t* mean) {
    const uint32_t a = mean[3];
    for (int c = 0; c < 3; ++c) d[c] = Over(mean[c], d[c], a);
    d[3] = KLAlphaUnion[d[3]][a];
  });
}

void CKLBmp32::ScaleBandBox(const CKLScaleBand& band) {
  BoxBand<4, 4, true>(band, [](uint8_t* d, const uint32_t* sum, uint32_t, uint32_t) {
    const uint64_t sa = sum[3];
    if (sa <= 0x1FFFF) return;
    if (sa >= 0xFC0001) {
      PutHighBytes(sum, d);
    } else if (d[3] > 1) {
      const uint64_t k = 0x10000 - ((sa + 0x10000) >> 8);
      for (int c = 0; c < 3; ++c) d[c] = Byte((sum[c] + d[c] * k) >> 16);
      d[3] = Byte((sa + d[3] * k) >> 16);
    } else {
      // Over a transparent pixel: the alpha-weighted mean colour.
      for (int c = 0; c < 3; ++c) d[c] = Byte(uint64_t{sum[c]} * 255 / sa);
      d[3] = Byte(sa >> 16);
    }
  });
}

void CKLBmp32::ScaleBandBilinear(const CKLScaleBand& band) {
  BilinearBand<4, 4>(band, EachPixel<4, 4>([](uint8_t* d, const uint8_t* v) {
    const uint32_t a = v[3];
    if (a == 255) {  // what the blend gives an opaque sample
      std::memcpy(d, v, 4);
      return true;
    }
    for (int c = 0; c < 3; ++c) d[c] = OverPlusOne(v[c], d[c], a);
    d[3] = KLAlphaUnion[d[3]][a];
    return false;
  }));
}

// ---- Palette draws ----

int32_t CKLBmp8::DrawIndexed(const CKLRect& rect, const uint32_t* palette, CKLBmp32* dest) const {
  if (!Usable(dest) || palette == nullptr || !IsUsable()) return 0;
  CKLScaleMap map;
  if (!map.Build(rect, *this, *dest)) return 0;
  NearestRows(PalettePixel(palette), *this, map, dest);
  return 1;
}

int32_t CKLBmp8::DrawIndexedMT(const CKLRect& rect, const uint32_t* palette, CKLBmp32* dest) const {
  if (!Usable(dest) || palette == nullptr || !IsUsable()) return 0;
  return DrawBanded(*this, rect, dest, palette, {IndexedBandSmooth, IndexedBandBox, IndexedBandBilinear}, 1024,
                    [&] { return DrawIndexed(rect, palette, dest); });
}

void CKLBmp8::IndexedBandSmooth(const CKLScaleBand& band) {
  SmoothBand<PalettePixels, 4>(band, [](uint8_t* d, const uint8_t* mean) { std::memcpy(d, mean, 4); });
}

void CKLBmp8::IndexedBandBox(const CKLScaleBand& band) {
  // The indices are averaged, not their colours.
  const uint32_t* palette = band.palette;
  BoxBand<1, 4, false>(band, [palette](uint8_t* d, const uint32_t* sum, uint32_t total, uint32_t) {
    if (total == 0) return;
    const uint8_t* e = reinterpret_cast<const uint8_t*>(palette + Byte(sum[0] / total));
    if (uint64_t{total} * 255 >= 0xFC0001) {
      std::memcpy(d, e, 4);
    } else if (d[3] > 2) {
      for (int c = 0; c < 4; ++c) d[c] = Mix16(d[c], e[c], total);
    } else {
      std::memcpy(d, e, 3);
      d[3] = static_cast<uint8_t>((total * e[3]) >> 16);
    }
  });
}

void CKLBmp8::IndexedBandBilinear(const CKLScaleBand& band) {
  const uint32_t* palette = band.palette;
  const auto pixel = [palette](uint8_t* d, const uint8_t* v) {
    const uint8_t* e = reinterpret_cast<const uint8_t*>(palette + v[0]);
    if (e[3] == 255) {  // what the blend gives an opaque entry
      std::memcpy(d, e, 4);
      return true;
    }
    const uint32_t l = e[3] + 1u;
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((l * e[c] + (256 - l) * d[c]) >> 8);
    d[3] = KLAlphaUnion[d[3]][e[3]];
    return false;
  };
  if (!EveryEntryOpaque(palette)) {
    BilinearBand<1, 4>(band, EachPixel<1, 4>(pixel));
    return;
  }
  // Every entry opaque: each pixel is its entry's word, eight pixels of one value one word.
  BilinearBand<1, 4>(band, [palette](uint8_t* d, const uint8_t* v, int32_t n) {
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
      uint64_t eight;
      std::memcpy(&eight, v + j, 8);
      if (eight == v[j] * 0x0101010101010101ull) {
        PutWord8(d + 4 * j, palette[v[j]]);
      } else {
        for (int k = 0; k < 8; ++k) std::memcpy(d + 4 * (j + k), palette + v[j + k], 4);
      }
    }
    for (; j < n; ++j) std::memcpy(d + 4 * j, palette + v[j], 4);
    return true;
  });
}
