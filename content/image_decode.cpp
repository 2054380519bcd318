// Sample decoding of images: colour, index, mask and gray bitmaps from the decode stream.
//
// Every decoder reads the stream one image row at a time and turns samples into component
// values through one table per component (the sample scaled to 0-255, or taken as a palette
// index for Indexed spaces, then mapped through the Decode pair); samples wider than 8 bits enter
// the table by their top 8 bits. Rows that the data no longer fill decode as zero bytes.
#include <new>

#include "content/color_space.h"
#include "content/image.h"
#include "core/limits.h"
#include "core/memory.h"
#include "filters/jpx_stage.h"
#include "filters/pdf_stream.h"
#include "raster/bitmap.h"

namespace {

// One sample of `bits` (1 to 16) at sample position `index` of a row, most significant bit first.
// The row buffer carries 3 zero bytes after its end.
inline uint32_t RawSample(const uint8_t* row, int64_t index, int32_t bits) {
  if (bits == 8) return row[index];
  const int64_t bit = index * bits;
  const uint8_t* p = row + (bit >> 3);
  const uint32_t window = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  return (window >> (24 - bits - static_cast<int32_t>(bit & 7))) & ((1u << bits) - 1);
}

// Rounded quotient of a signed numerator by a positive denominator.
inline int32_t RoundDiv(int64_t num, int64_t den) {
  return static_cast<int32_t>(num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den));
}

inline uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// How the samples of one image become component values, and its colour key.
class CKLSampleMap {
 public:
  // False for images that are not decoded: no components, or more than 16 components or bits.
  bool Init(const CPDFImage& image, int32_t componentCount) {
    comps = componentCount;
    bits = image.bitsPerComponent;
    if (comps < 1 || comps > CPDFImage::kMaxComponents || bits < 1 || bits > CPDFImage::kMaxBitsPerComponent)
      return false;
    const CPDFCSBase* space = image.colorSpace;
    const bool indexed = space && space->type == CPDFCSBase::kIndexed;
    const bool decode = (image.flags & CPDFImage::kDecodeArrays) != 0;
    const int32_t tableBits = bits > 8 ? 8 : bits;
    const int32_t top = (1 << tableBits) - 1;
    identity = bits == 8 && !decode;
    for (int32_t k = 0; k < comps; ++k) {
      for (int32_t s = 0; s <= top; ++s) {
        int32_t v = indexed ? s : s * 255 / top;
        if (decode && indexed) {
          v = image.decodeMin[k] + RoundDiv(int64_t{s} * (image.decodeMax[k] - image.decodeMin[k]), top);
        } else if (decode) {
          v = image.decodeMin[k] + RoundDiv(int64_t{v} * (image.decodeMax[k] - image.decodeMin[k]), 255);
        }
        table[k][s] = ClampByte(v);
      }
    }
    keyed = (image.flags & CPDFImage::kMasked) && !image.maskImage;
    for (int32_t k = 0; k < comps && keyed; ++k) {
      keyMin[k] = image.colorKeyMin[k];
      keyMax[k] = image.colorKeyMax[k];
    }
    return true;
  }

  int64_t RowBytes(int64_t width) const { return (width * comps * bits + 7) >> 3; }

  // Component value of sample position `index`.
  uint8_t Value(const uint8_t* row, int64_t index, int32_t k) const {
    const uint32_t raw = RawSample(row, index, bits);
    return table[k][bits > 8 ? raw >> (bits - 8) : raw];
  }

  // Component values of pixels 0, n, 2n, ... (n = 1 << shift), `count` pixels, comps bytes each.
  void Unpack(const uint8_t* row, int32_t shift, int32_t count, uint8_t* out) const {
    for (int64_t x = 0; x < count; ++x) {
      const int64_t first = (x << shift) * comps;
      for (int32_t k = 0; k < comps; ++k) *out++ = Value(row, first + k, k);
    }
  }

  // True when every raw sample of pixel `pixel` lies within its colour-key range.
  bool KeyedOut(const uint8_t* row, int64_t pixel) const {
    for (int32_t k = 0; k < comps; ++k) {
      const int64_t raw = RawSample(row, pixel * comps + k, bits);
      if (raw < keyMin[k] || raw > keyMax[k]) return false;
    }
    return true;
  }

  int32_t comps = 0;
  int32_t bits = 0;
  bool identity = false;  // 8-bit samples are their own component values
  bool keyed = false;
  int32_t keyMin[CPDFImage::kMaxComponents] = {};
  int32_t keyMax[CPDFImage::kMaxComponents] = {};
  uint8_t table[CPDFImage::kMaxComponents][256] = {};
};

// The rows of a decode stream, read one at a time into a buffer of its own. Once the data has
// ended (a read delivering nothing, or part of a row) every further row reads as zero bytes.
class CKLImageRows {
 public:
  CKLImageRows(CPDFStream* source, int64_t rowBytes) : stream_(source), bytes_(rowBytes) {
    if (rowBytes > 0 && rowBytes <= kl_limits::kMaxFileAllocation)
      row = static_cast<uint8_t*>(KLCalloc(static_cast<size_t>(rowBytes) + 3, 1));
  }
  ~CKLImageRows() { KLFree(row); }
  CKLImageRows(const CKLImageRows&) = delete;
  CKLImageRows& operator=(const CKLImageRows&) = delete;

  // The next row; false when it holds no data (the buffer is then all zero).
  bool Next() {
    if (ended_) return false;
    const int64_t got = stream_ ? kl_filters::ReadFully(stream_, row, bytes_) : 0;
    delivered = got > 0 ? got : 0;
    if (got < bytes_) {
      KLMemSet(row + (got > 0 ? got : 0), 0, bytes_ - (got > 0 ? got : 0));
      ended_ = true;
    }
    return got > 0;
  }
  // Reads and drops `count` rows.
  void Skip(int32_t count) {
    for (int32_t i = 0; i < count && !ended_; ++i) Next();
  }
  bool Ended() const { return ended_; }
  // Whole pixels of `pixelBits` that the last row read holds.
  int64_t WholePixels(int64_t pixelBits) const { return delivered * 8 / pixelBits; }

  uint8_t* row = nullptr;
  int64_t delivered = 0;  // bytes of the last row read that came from the data

 private:
  CPDFStream* stream_;
  int64_t bytes_;
  bool ended_ = false;
};

constexpr uint32_t kOpaque = 0xFF000000u;

uint32_t ToPixel(const CPDFCSBase* space, const uint8_t* values, int32_t comps) {
  CPDFColor color = {};
  for (int32_t k = 0; k < comps; ++k) color.comps[k] = values[k];
  uint8_t bgra[4] = {};
  space->ToBGRA(space, &color, bgra);
  return kOpaque | uint32_t{bgra[2]} << 16 | uint32_t{bgra[1]} << 8 | bgra[0];
}

uint8_t ToGrayByte(const CPDFCSBase* space, const uint8_t* values, int32_t comps) {
  CPDFColor color = {};
  for (int32_t k = 0; k < comps; ++k) color.comps[k] = values[k];
  uint8_t gray = 0;
  space->ToGray(space, &color, &gray);
  return gray;
}

// Pixels of the one-component table entries through the colour space.
void BuildPixelPalette(const CKLSampleMap& map, const CPDFCSBase* space, uint32_t* palette) {
  for (int32_t i = 0; i < 256; ++i) palette[i] = ToPixel(space, &map.table[0][i], 1);
}

// Room for the component values of `count` pixels; null when too large.
uint8_t* AllocScratch(int64_t count, int32_t comps) {
  const int64_t size = count * comps;
  return size <= kl_limits::kMaxFileAllocation ? static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(size))) : nullptr;
}

int32_t Reduced(int64_t size, int32_t shift) {
  return static_cast<int32_t>((size + (int64_t{1} << shift) - 1) >> shift);
}

// Converts one image row into `out` (`count` pixels, every (1 << shift)-th source pixel).
// `scratch` holds count x comps bytes.
void ColorRow(const CKLSampleMap& map, const CPDFCSBase* space, const uint32_t* palette,
              const uint8_t* row, int64_t rowBytes, int32_t shift, int32_t count, uint8_t* scratch,
              uint32_t* out) {
  if (map.comps == 1) {
    const int32_t drop = map.bits > 8 ? map.bits - 8 : 0;
    for (int64_t x = 0; x < count; ++x) out[x] = palette[RawSample(row, x << shift, map.bits) >> drop];
  } else if (map.identity) {
    const int32_t length = static_cast<int32_t>(rowBytes);
    if (shift == 0) space->RowToBGRA(space, out, row, length);
    else if (shift == 1) space->RowToBGRAHalf(space, out, row, length);
    else space->RowToBGRAQuarter(space, out, row, length);
  } else {
    map.Unpack(row, shift, count, scratch);
    space->RowToBGRA(space, out, scratch, count * map.comps);
  }
  if (!map.keyed) return;
  for (int64_t x = 0; x < count; ++x) {
    if (map.KeyedOut(row, x << shift)) out[x] &= 0x00FFFFFFu;
  }
}

// Alpha of JPEG 2000 data into the decoded rows (those that had colour data).
void ReadJPXAlpha(CPDFStreamJPX* jpx, int32_t width, int32_t height, int32_t shift, int32_t rowsWithData,
                  CKLBmp32* bitmap) {
  uint8_t* alpha = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(width)));
  if (!alpha) return;
  for (int32_t y = 0; y < height; ++y) {
    const int32_t got = CPDFStreamJPX::ReadAlpha(jpx, alpha, width);
    if (got <= 0) break;
    if (y & ((1 << shift) - 1) || y >= rowsWithData) continue;
    uint8_t* out = bitmap->Row(bitmap->height - 1 - (y >> shift));
    for (int32_t x = 0; x < bitmap->width && (int64_t{x} << shift) < got; ++x) out[4 * x + 3] = alpha[x << shift];
  }
  KLFree(alpha);
}

// WebP data: B, G, R (and A) bytes a pixel, at full size.
bool DecodeWebPRows(CPDFStream* stream, bool alpha, CKLBmp32* bitmap) {
  const int64_t rowBytes = int64_t{bitmap->width} * (alpha ? 4 : 3);
  CKLImageRows rows(stream, rowBytes);
  if (!rows.row) return false;
  for (int32_t y = 0; y < bitmap->height && rows.Next(); ++y) {
    uint8_t* out = bitmap->Row(bitmap->height - 1 - y);
    if (alpha) {
      KLMemCpy(out, rows.row, rowBytes);
      continue;
    }
    for (int32_t x = 0; x < bitmap->width; ++x) {
      out[4 * x] = rows.row[3 * x];
      out[4 * x + 1] = rows.row[3 * x + 1];
      out[4 * x + 2] = rows.row[3 * x + 2];
      out[4 * x + 3] = 255;
    }
  }
  return true;
}

}  // namespace

// ---- Colour bitmaps ----

bool CPDFImage::DecodeColorRows(CKLBmp32* bitmap, int32_t shift) {
  CKLSampleMap* map = new (std::nothrow) CKLSampleMap;
  if (!map) return false;
  bool ok = map->Init(*this, colorSpace->components);
  const int64_t rowBytes = ok ? map->RowBytes(width) : 0;
  CKLImageRows rows(decodeStream, rowBytes);
  uint32_t palette[256];
  if (ok && map->comps == 1) BuildPixelPalette(*map, colorSpace, palette);
  uint8_t* scratch = ok ? AllocScratch(bitmap->width, map->comps) : nullptr;
  ok = ok && rows.row && scratch;
  int32_t rowsWithData = 0;
  for (int32_t y = 0; ok && y < height && !rows.Ended(); ++y) {
    const bool data = rows.Next();
    if (y & ((1 << shift) - 1)) continue;
    if (data) rowsWithData = y + 1;
    uint32_t* out = reinterpret_cast<uint32_t*>(bitmap->Row(bitmap->height - 1 - (y >> shift)));
    if (!data) continue;
    ColorRow(*map, colorSpace, palette, rows.row, rowBytes, shift, bitmap->width, scratch, out);
    // Pixels past the end of a short row are transparent, as missing rows are.
    const int64_t whole = rows.WholePixels(int64_t{map->comps} * map->bits);
    for (int64_t x = 0; x < bitmap->width; ++x) {
      if ((x << shift) >= whole) out[x] = 0;
    }
  }
  if (ok && (flags & kJPXAlpha) && decodeStream->type == STREAM_JPX)
    ReadJPXAlpha(static_cast<CPDFStreamJPX*>(decodeStream), width, height, shift, rowsWithData, bitmap);
  KLFree(scratch);
  delete map;
  return ok;
}

CKLBmp32* CPDFImage::DecodeRGBA() {
  if (!decodeStream) return colorBitmap;
  if ((flags & (kImageMask | kSMaskInData)) || !colorSpace) return nullptr;
  const bool webp = decodeStream->type == STREAM_WEBP;
  const int32_t shift = webp ? 0 : ScaleShift(width, height, (flags & kFewXObjects) != 0);
  CKLBmp32* bitmap = new (std::nothrow) CKLBmp32(Reduced(width, shift), Reduced(height, shift),
                                                 4 * Reduced(width, shift));
  bool ok = bitmap && bitmap->IsUsable();
  if (ok) ok = webp ? DecodeWebPRows(decodeStream, (flags & kMasked) != 0, bitmap) : DecodeColorRows(bitmap, shift);
  if (!ok) {
    delete bitmap;
    bitmap = nullptr;
  }
  DropDecodeStream();
  colorBitmap = bitmap;
  return bitmap;
}

// ---- Index bitmaps ----

namespace {

// The index row of one-component samples of 1 or 8 bits; with a shift, each index is the mean
// of the (1 << shift) adjacent samples it stands for (fewer at the end of a row).
void IndexRow(const uint8_t* row, int32_t bits, int64_t width, int32_t shift, int32_t count, uint8_t* out) {
  if (shift == 0 && bits == 8) {
    KLMemCpy(out, row, count);
    return;
  }
  if (shift == 0) {
    for (int64_t x = 0; x < count; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
    return;
  }
  const int64_t group = int64_t{1} << shift;
  for (int64_t x = 0; x < count; ++x) {
    const int64_t first = x << shift;
    const int64_t n = first + group <= width ? group : width - first;
    uint32_t sum = 0;
    for (int64_t i = first; i < first + n; ++i) sum += bits == 8 ? row[i] : RawSample(row, i, 1) * 255;
    out[x] = static_cast<uint8_t>(sum / n);
  }
}

// The 1-bit palette: the two colours at 0 and 255 and a blend between them.
void BlendPalette(uint32_t c0, uint32_t c255, uint32_t* palette) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t pixel = kOpaque;
    for (int32_t shift = 0; shift < 24; shift += 8) {
      const uint32_t a = (c0 >> shift) & 0xFF;
      const uint32_t b = (c255 >> shift) & 0xFF;
      pixel |= ((a * (255 - i) + b * i) / 255) << shift;
    }
    palette[i] = pixel;
  }
}

}  // namespace

CKLBmp8* CPDFImage::DecodeIndexed(uint8_t* callerPalette) {
  if (indexBitmap) {
    KLMemCpy(callerPalette, palette, 1024);
    return indexBitmap;
  }
  if ((flags & (kImageMask | kSMaskInData | kMasked)) || !colorSpace || colorSpace->components != 1 ||
      !decodeStream || (bitsPerComponent != 8 && bitsPerComponent != 1))
    return nullptr;
  if (bitsPerComponent == 8 && colorSpace->type != CPDFCSBase::kDeviceGray && colorSpace->type != CPDFCSBase::kCalGray)
    return nullptr;
  CKLSampleMap* map = new (std::nothrow) CKLSampleMap;
  uint8_t* kept = palette ? palette : static_cast<uint8_t*>(KLAlloc(1024));
  const int32_t shift = IndexedScaleShift(width, height, bitsPerComponent);
  const int32_t w = Reduced(width, shift);
  CKLBmp8* bitmap = new (std::nothrow) CKLBmp8(w, Reduced(height, shift), (w + 3) & ~3);
  bool ok = map && kept && bitmap && bitmap->IsUsable() && map->Init(*this, 1);
  if (ok) {
    uint32_t colors[256];
    BuildPixelPalette(*map, colorSpace, colors);
    if (bitsPerComponent == 1) BlendPalette(colors[0], colors[1], colors);
    KLMemCpy(kept, colors, 1024);
    const int64_t rowBytes = map->RowBytes(width);
    CKLImageRows rows(decodeStream, rowBytes);
    ok = rows.row != nullptr;
    for (int32_t y = 0; ok && y < height && !rows.Ended(); ++y) {
      const bool data = rows.Next();
      if (y & ((1 << shift) - 1) || !data) continue;
      IndexRow(rows.row, bitsPerComponent, width, shift, w, bitmap->Row(bitmap->height - 1 - (y >> shift)));
    }
  }
  delete map;
  DropDecodeStream();
  if (!ok) {
    delete bitmap;
    if (kept != palette) KLFree(kept);
    return nullptr;
  }
  palette = kept;
  indexBitmap = bitmap;
  KLMemCpy(callerPalette, palette, 1024);
  return bitmap;
}

// ---- Mask bitmaps ----

bool CPDFImage::DecodeCoverage(bool stencil) {
  CKLSampleMap* map = new (std::nothrow) CKLSampleMap;
  if (!map) return false;
  bool ok = map->Init(*this, 1);
  if (ok && stencil) {
    const bool inverted = (flags & kDecodeArrays) && decodeMin[0] > 0;
    map->table[0][0] = inverted ? 0 : 255;
    map->table[0][1] = inverted ? 255 : 0;
  }
  CKLBmp8* bitmap = ok ? new (std::nothrow) CKLBmp8(width, height, (width + 3) & ~3) : nullptr;
  CKLImageRows rows(decodeStream, ok ? map->RowBytes(width) : 0);
  ok = ok && bitmap && bitmap->IsUsable() && rows.row;
  for (int32_t y = 0; ok && y < height && rows.Next(); ++y) {
    uint8_t* out = bitmap->Row(height - 1 - y);
    for (int32_t x = 0; x < width; ++x) out[x] = map->Value(rows.row, x, 0);
  }
  delete map;
  if (!ok) {
    delete bitmap;
    return false;
  }
  delete decodeStream;
  decodeStream = nullptr;
  maskBitmap = bitmap;
  return true;
}

CKLBmp8* CPDFImage::DecodeMask() {
  if (!decodeStream) return maskBitmap;
  if (!(flags & kImageMask)) return DecodeSoftMask();
  return DecodeCoverage(true) ? maskBitmap : nullptr;
}

CKLBmp8* CPDFImage::DecodeSoftMask() {
  if (colorSpace && colorSpace->type != CPDFCSBase::kDeviceGray) return nullptr;
  if (!decodeStream) return maskBitmap;
  return DecodeCoverage(false) ? maskBitmap : nullptr;
}

// ---- Gray bitmaps ----

int32_t CPDFImage::DecodeGray() {
  if ((flags & (kImageMask | kSMaskInData)) || !colorSpace || !decodeStream || !grayBitmap ||
      !grayBitmap->IsUsable() || grayBitmap->width != width || grayBitmap->height != height)
    return 0;
  CKLSampleMap* map = new (std::nothrow) CKLSampleMap;
  if (!map) return 0;
  bool ok = map->Init(*this, colorSpace->components);
  const int64_t rowBytes = ok ? map->RowBytes(width) : 0;
  CKLImageRows rows(decodeStream, rowBytes);
  uint8_t* scratch = ok ? AllocScratch(width, map->comps) : nullptr;
  uint16_t grays[256];
  for (int32_t i = 0; ok && map->comps == 1 && i < 256; ++i)
    grays[i] = static_cast<uint16_t>(0xFF00 | ToGrayByte(colorSpace, &map->table[0][i], 1));
  ok = ok && rows.row && scratch;
  for (int32_t y = 0; ok && y < height; ++y) {
    uint16_t* out = reinterpret_cast<uint16_t*>(grayBitmap->Row(height - 1 - y));
    if (!rows.Next()) {
      CKLBmpGray::ClearRun(reinterpret_cast<uint8_t*>(out), width);
    } else if (map->comps == 1) {
      const int32_t drop = map->bits > 8 ? map->bits - 8 : 0;
      for (int64_t x = 0; x < width; ++x) out[x] = grays[RawSample(rows.row, x, map->bits) >> drop];
    } else if (map->identity) {
      colorSpace->RowToGrayAlpha(colorSpace, out, rows.row, static_cast<int32_t>(rowBytes));
    } else {
      map->Unpack(rows.row, 0, width, scratch);
      colorSpace->RowToGrayAlpha(colorSpace, out, scratch, width * map->comps);
    }
    const int64_t whole = rows.WholePixels(int64_t{map->comps} * map->bits);
    for (int64_t x = 0; x < width; ++x) {
      if (x >= whole || (map->keyed && map->KeyedOut(rows.row, x))) out[x] = 0;
    }
  }
  KLFree(scratch);
  delete map;
  return ok ? 1 : 0;
}
