// Sample decoding of images: colour, index, mask and gray bitmaps from the decode stream.
//
// Every decoder decodes an area of the image (CKLImageArea): it reads the stream one row at a
// time, drops the rows above the area, stops below it, and keeps only the area's columns. At
// steps of 1 each row is converted straight into its bitmap row; at larger steps the values of
// each block of samples are summed as the rows go by and the block's mean is converted once,
// so memory and conversions follow the bitmap, not the image. Samples become component values
// through one table per component (the sample scaled to 0-255, or taken as a palette index for
// Indexed spaces, then mapped through the Decode pair); samples wider than 8 bits enter the table
// by their top 8 bits. Rows that the data no longer fill decode as zero bytes.
#include <algorithm>
#include <cstring>
#include <new>

#include "content/color_space.h"
#include "content/decoded_images.h"
#include "content/image.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "filters/dct_stage.h"
#include "filters/jpx_stage.h"
#include "filters/pdf_stream.h"
#include "filters/webp_stage.h"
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
    indexed = space && space->type == CPDFCSBase::kIndexed;
    const bool decode = (image.flags & CPDFImage::kDecodeArrays) != 0;
    const int32_t tableBits = bits > 8 ? 8 : bits;
    const int32_t top = (1 << tableBits) - 1;
    identity = bits == 8 && !decode;
    for (int32_t k = 0; k < comps; ++k) {
      for (int32_t s = 0; s <= top; ++s) {
        int32_t v = indexed ? s : s * 255 / top;
        if (decode && indexed) {
          v = image.decodeMin[k] + RoundDiv(s * (int64_t{image.decodeMax[k]} - image.decodeMin[k]), top);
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
    if (bits == 1 && comps == 1) bitValues.Init(table[0][0], table[0][1]);
    return true;
  }

  int64_t RowBytes(int64_t width) const { return (width * comps * bits + 7) >> 3; }

  // Component value of sample position `index`.
  uint8_t Value(const uint8_t* row, int64_t index, int32_t k) const {
    const uint32_t raw = RawSample(row, index, bits);
    return table[k][bits > 8 ? raw >> (bits - 8) : raw];
  }
  // The entry of the raw sample at `index` into a table of 256 (its top 8 bits when wider).
  uint32_t Entry(const uint8_t* row, int64_t index) const {
    const uint32_t raw = RawSample(row, index, bits);
    return bits > 8 ? raw >> (bits - 8) : raw;
  }

  // Component values of pixels [first, first + count), comps bytes each.
  void Unpack(const uint8_t* row, int64_t first, int64_t count, uint8_t* out) const {
    if (bits == 1 && comps == 1) {
      bitValues.Spread(row, first, count, out);
      return;
    }
    for (int64_t x = first; x < first + count; ++x) {
      for (int32_t k = 0; k < comps; ++k) *out++ = Value(row, x * comps + k, k);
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
  bool indexed = false;
  bool keyed = false;
  int32_t keyMin[CPDFImage::kMaxComponents] = {};
  int32_t keyMax[CPDFImage::kMaxComponents] = {};
  uint8_t table[CPDFImage::kMaxComponents][256] = {};
  CKLBitSpreader bitValues;  // one-bit, one-component samples to values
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

// Pixels of the 256 component values of one component through the colour space; with a sample
// map, of its table entries (pixels by raw sample).
void BuildPixelPalette(const CKLSampleMap* map, const CPDFCSBase* space, uint32_t* palette) {
  for (int32_t i = 0; i < 256; ++i) {
    const uint8_t value = map ? map->table[0][i] : static_cast<uint8_t>(i);
    palette[i] = ToPixel(space, &value, 1);
  }
}

// What the colour and gray converters share: the area's columns of a row as values (component
// values, or for Indexed spaces the converted colour) and, where some are not opaque, weights.
class CKLAreaValues {
 public:
  // `alphaOf` makes a colour-keyed pixel, a pixel past the end of a short row and the alpha of
  // JPEG 2000 data the weight of the sample.
  bool Init(const CKLSampleMap* map, const CKLImageArea& area, int32_t channels) {
    map_ = map;
    first_ = area.x0;
    span_ = int64_t{area.x1} - area.x0;
    this->channels = channels;
    scratch_ = KLImageScratch(span_ * channels);
    weights_ = KLImageScratch(span_);
    return scratch_ && weights_;
  }
  ~CKLAreaValues() {
    KLFree(scratch_);
    KLFree(weights_);
  }
  CKLAreaValues() = default;
  CKLAreaValues(const CKLAreaValues&) = delete;
  CKLAreaValues& operator=(const CKLAreaValues&) = delete;

  // The component values of the area's columns: the row itself where the samples are their own
  // values.
  const uint8_t* Components(const uint8_t* row) {
    if (map_->identity) return row + first_ * map_->comps;
    map_->Unpack(row, first_, span_, scratch_);
    return scratch_;
  }
  uint8_t* Scratch() { return scratch_; }
  // Adds the component values of one row (weighted by `weights` when not null) to the block sums;
  // unweighted one-bit gray goes straight from its bits.
  void SumComponents(const uint8_t* row, const uint8_t* weights, CKLBlockSums& sums) {
    if (map_->comps == 1 && map_->bits == 1 && !weights) {
      sums.AddBits(row, first_, map_->table[0][0], map_->table[0][1], map_->bitValues);
    } else {
      sums.Add(Components(row), weights);
    }
  }
  // Weights of the area's columns, or null when all are opaque.
  const uint8_t* Weights(const CKLImageRows& rows) {
    const int64_t whole = rows.WholePixels(int64_t{map_->comps} * map_->bits) - first_;
    if (!map_->keyed && !rows.alpha && whole >= span_) return nullptr;
    for (int64_t i = 0; i < span_; ++i) {
      const int64_t x = first_ + i;
      uint8_t w = rows.alpha ? rows.alpha[x] : 255;
      if (i >= whole || (map_->keyed && map_->KeyedOut(rows.row, x))) w = 0;
      weights_[i] = w;
    }
    return weights_;
  }
  int64_t First() const { return first_; }
  int64_t Span() const { return span_; }

  int32_t channels = 1;

 private:
  const CKLSampleMap* map_ = nullptr;
  int64_t first_ = 0;
  int64_t span_ = 0;
  uint8_t* scratch_ = nullptr;
  uint8_t* weights_ = nullptr;
};

// Colour rows into 32-bit pixels.
class CKLColorConverter {
 public:
  bool Init(const CKLSampleMap& map, const CPDFCSBase* space, const CKLImageArea& area) {
    map_ = &map;
    space_ = space;
    BuildPixelPalette(&map, space, byEntry_);
    if (map.comps == 1 && !map.indexed) BuildPixelPalette(nullptr, space, byValue_);
    if (map.comps == 1 && map.bits == 1) entries_.Init(0, 1);
    channels = map.indexed ? 3 : map.comps;
    stepX = area.stepX;
    return values_.Init(&map, area, channels);
  }

  void Direct(const CKLImageRows& rows, uint8_t* target) {
    uint32_t* out = reinterpret_cast<uint32_t*>(target);
    const int64_t first = values_.First(), count = values_.Span();
    const uint8_t* row = rows.row;
    if (map_->comps == 1 && map_->bits == 1) {
      uint8_t* bits = values_.Scratch();
      entries_.Spread(row, first, count, bits);
      for (int64_t x = 0; x < count; ++x) out[x] = byEntry_[bits[x]];
    } else if (map_->comps == 1) {
      for (int64_t x = 0; x < count; ++x) out[x] = byEntry_[map_->Entry(row, first + x)];
    } else {
      space_->RowToBGRA(space_, out, values_.Components(row), static_cast<int32_t>(count * map_->comps));
    }
    const uint8_t* weights = values_.Weights(rows);
    if (!weights) return;
    // Pixels past the end of a short row are transparent; keyed ones keep their colour bytes.
    const int64_t whole = rows.WholePixels(int64_t{map_->comps} * map_->bits) - first;
    for (int64_t x = 0; x < count; ++x) {
      out[x] = x >= whole ? 0 : (out[x] & 0x00FFFFFFu) | uint32_t{weights[x]} << 24;
    }
  }

  void Sum(const CKLImageRows& rows, CKLBlockSums& sums) {
    const uint8_t* weights = values_.Weights(rows);
    if (!map_->indexed) {
      values_.SumComponents(rows.row, weights, sums);
      return;
    }
    // Palette indices do not average: their colours do.
    uint8_t* bgr = values_.Scratch();
    for (int64_t x = 0; x < values_.Span(); ++x) {
      const uint32_t pixel = byEntry_[map_->Entry(rows.row, values_.First() + x)];
      bgr[3 * x] = static_cast<uint8_t>(pixel);
      bgr[3 * x + 1] = static_cast<uint8_t>(pixel >> 8);
      bgr[3 * x + 2] = static_cast<uint8_t>(pixel >> 16);
    }
    sums.Add(bgr, weights);
  }

  void Finish(const uint8_t* means, const uint8_t* alpha, uint8_t* target) {
    uint32_t* out = reinterpret_cast<uint32_t*>(target);
    const int32_t count = static_cast<int32_t>((values_.Span() + stepX - 1) / stepX);
    if (map_->indexed) {
      for (int32_t x = 0; x < count; ++x)
        out[x] = uint32_t{means[3 * x]} | uint32_t{means[3 * x + 1]} << 8 | uint32_t{means[3 * x + 2]} << 16;
    } else if (map_->comps == 1) {
      for (int32_t x = 0; x < count; ++x) out[x] = byValue_[means[x]];
    } else {
      space_->RowToBGRA(space_, out, means, count * map_->comps);
    }
    for (int32_t x = 0; x < count; ++x) out[x] = alpha[x] ? (out[x] & 0x00FFFFFFu) | uint32_t{alpha[x]} << 24 : 0;
  }

  int32_t channels = 1;
  int32_t stepX = 1;

 private:
  const CKLSampleMap* map_ = nullptr;
  const CPDFCSBase* space_ = nullptr;
  CKLAreaValues values_;
  CKLBitSpreader entries_;  // one-bit samples as their entries, 0 and 1
  uint32_t byEntry_[256];   // pixels by raw sample (its table entry)
  uint32_t byValue_[256];   // pixels by component value
};

// WebP rows (B, G, R and, with alpha, A bytes a pixel) into 32-bit pixels.
class CKLWebPConverter {
 public:
  bool Init(bool alpha, const CKLImageArea& area) {
    alpha_ = alpha;
    stepX = area.stepX;
    first_ = area.x0;
    span_ = int64_t{area.x1} - area.x0;
    bgr_ = KLImageScratch(span_ * 3);
    weights_ = alpha ? KLImageScratch(span_) : nullptr;
    return bgr_ && (!alpha || weights_);
  }
  ~CKLWebPConverter() {
    KLFree(bgr_);
    KLFree(weights_);
  }

  void Direct(const CKLImageRows& rows, uint8_t* out) {
    const int32_t size = alpha_ ? 4 : 3;
    const uint8_t* in = rows.row + first_ * size;
    if (alpha_) {
      KLMemCpy(out, in, span_ * 4);
      return;
    }
    for (int64_t x = 0; x < span_; ++x) {
      out[4 * x] = in[3 * x];
      out[4 * x + 1] = in[3 * x + 1];
      out[4 * x + 2] = in[3 * x + 2];
      out[4 * x + 3] = 255;
    }
  }

  void Sum(const CKLImageRows& rows, CKLBlockSums& sums) {
    if (!alpha_) {
      sums.Add(rows.row + first_ * 3, nullptr);
      return;
    }
    const uint8_t* in = rows.row + first_ * 4;
    for (int64_t x = 0; x < span_; ++x) {
      bgr_[3 * x] = in[4 * x];
      bgr_[3 * x + 1] = in[4 * x + 1];
      bgr_[3 * x + 2] = in[4 * x + 2];
      weights_[x] = in[4 * x + 3];
    }
    sums.Add(bgr_, weights_);
  }

  void Finish(const uint8_t* means, const uint8_t* alpha, uint8_t* out) {
    const int64_t count = (span_ + stepX - 1) / stepX;
    for (int64_t x = 0; x < count; ++x) {
      out[4 * x] = means[3 * x];
      out[4 * x + 1] = means[3 * x + 1];
      out[4 * x + 2] = means[3 * x + 2];
      out[4 * x + 3] = alpha[x];
    }
  }

  int32_t channels = 3;
  int32_t stepX = 1;

 private:
  bool alpha_ = false;
  int64_t first_ = 0;
  int64_t span_ = 0;
  uint8_t* bgr_ = nullptr;
  uint8_t* weights_ = nullptr;
};

// Codec reduction: a DCT or JPX stage whose image has the dictionary's size decodes at a power of
// two below its full size (at most 8 for DCT, the library's least scale, and 32 for JPX, five
// resolution levels), as far as the area's steps allow on both axes; the area moves to the grid
// that the stage then delivers. Other stages deliver the image's own grid.
CKLImageArea ReduceInCodec(CPDFStream* stream, const CKLImageArea& area) {
  const bool dct = stream->type == STREAM_DCT;
  if (!dct && stream->type != STREAM_JPX) return area;
  const int32_t most = dct ? 8 : 32;
  int32_t factor = 1, level = 0;
  while (factor < most && area.stepX >= factor * 2 && area.stepY >= factor * 2) factor *= 2, ++level;
  if (factor == 1) return area;
  int32_t width = area.gridWidth, height = area.gridHeight;
  const bool reduced =
      dct ? CPDFStreamDCT::Reduce(static_cast<CPDFStreamDCT*>(stream), factor, area.gridWidth, area.gridHeight, &width, &height)
          : CPDFStreamJPX::Decode(static_cast<CPDFStreamJPX*>(stream), level, area.gridWidth, area.gridHeight, &width, &height);
  return reduced ? area.OnGrid(width, height) : area;
}

}  // namespace

// ---- Colour bitmaps ----

CKLImageArea CPDFImage::RequestFor(const CKLImageArea* asked) const {
  return asked && asked->IsValid() && asked->gridWidth == width && asked->gridHeight == height ? *asked
                                                                                               : DefaultArea();
}

CKLImageArea CPDFImage::StartArea(const CKLImageArea* asked) {
  CKLImageArea area = RequestFor(asked);
  requestedArea = area;
  if (decodeStream) area = ReduceInCodec(decodeStream, area);
  decodedArea = area;
  return area;
}

namespace {

// A zero-filled bitmap of the area's size; null when it cannot be made.
template <class Bitmap>
Bitmap* Usable(Bitmap* bitmap) {
  if (bitmap && bitmap->IsUsable()) return bitmap;
  delete bitmap;
  return nullptr;
}
CKLBmp32* NewColorBitmap(const CKLImageArea& area) {
  const int32_t w = area.Width();
  return Usable(w <= INT32_MAX / 4 ? new (std::nothrow) CKLBmp32(w, area.Height(), 4 * w) : nullptr);
}
CKLBmp8* NewByteBitmap(const CKLImageArea& area) {
  const int32_t w = area.Width();
  return Usable(w <= INT32_MAX - 3 ? new (std::nothrow) CKLBmp8(w, area.Height(), (w + 3) & ~3) : nullptr);
}
CKLBmpGray* NewGrayBitmap(const CKLImageArea& area) {
  CKLBmpGray* bitmap = Usable(new (std::nothrow) CKLBmpGray(area.Width(), area.Height()));
  if (bitmap) bitmap->ClearPixels();
  return bitmap;
}

// The JPEG 2000 stage whose alpha channel gives the pixels' alpha, or null.
CPDFStreamJPX* AlphaStage(const CPDFImage& image) {
  if (!(image.flags & CPDFImage::kJPXAlpha) || !image.decodeStream || image.decodeStream->type != STREAM_JPX)
    return nullptr;
  return static_cast<CPDFStreamJPX*>(image.decodeStream);
}

}  // namespace

CKLBmp32* CPDFImage::DecodeRGBA(const CKLImageArea* asked) {
  if (!decodeStream) return colorBitmap;
  if ((flags & kImageMask) || !colorSpace) return nullptr;
  // Alpha in the data is the image's soft mask; without it there is nothing to draw.
  if ((flags & kSMaskInData) && !(flags & kJPXAlpha)) return nullptr;
  const CKLImageArea area = StartArea(asked);
  CKLBmp32* bitmap = NewColorBitmap(area);
  bool ok = bitmap != nullptr;
  if (ok && decodeStream->type == STREAM_WEBP) {
    const bool alpha = (flags & kMasked) != 0;
    CKLWebPConverter conv;
    CKLImageRows rows(decodeStream, int64_t{width} * (alpha ? 4 : 3));
    ok = rows.row && conv.Init(alpha, area) && RunArea(rows, area, conv, *bitmap, false);
  } else if (ok) {
    CKLSampleMap* map = new (std::nothrow) CKLSampleMap;
    CKLColorConverter* conv = new (std::nothrow) CKLColorConverter;
    ok = map && conv && map->Init(*this, colorSpace->components) && conv->Init(*map, colorSpace, area);
    if (ok) {
      CPDFStreamJPX* jpx = AlphaStage(*this);
      CKLImageRows rows(decodeStream, map->RowBytes(area.gridWidth), jpx ? area.gridWidth : 0);
      ok = rows.row && RunArea(rows, area, *conv, *bitmap, false);
    }
    delete conv;
    delete map;
  }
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

// One-component samples of 1 or 8 bits as indices: the byte itself, or 0 and 255 for the bits.
class CKLIndexConverter {
 public:
  bool Init(int32_t bits, const CKLImageArea& area) {
    bits_ = bits;
    stepX = area.stepX;
    first_ = area.x0;
    span_ = int64_t{area.x1} - area.x0;
    if (bits == 1) spreader_.Init(0, 255);
    return true;
  }
  void Direct(const CKLImageRows& rows, uint8_t* out) {
    if (bits_ == 8) {
      KLMemCpy(out, rows.row + first_, span_);
    } else {
      spreader_.Spread(rows.row, first_, span_, out);
    }
  }
  void Sum(const CKLImageRows& rows, CKLBlockSums& sums) {
    if (bits_ == 8) {
      sums.Add(rows.row + first_, nullptr);
    } else {
      sums.AddBits(rows.row, first_, 0, 255, spreader_);
    }
  }
  void Finish(const uint8_t* means, const uint8_t*, uint8_t* out) { KLMemCpy(out, means, (span_ + stepX - 1) / stepX); }

  int32_t channels = 1;
  int32_t stepX = 1;

 private:
  int32_t bits_ = 8;
  int64_t first_ = 0;
  int64_t span_ = 0;
  CKLBitSpreader spreader_;
};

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

bool CPDFImage::Indexable() const {
  if ((flags & (kImageMask | kSMaskInData | kMasked | kJPXAlpha)) || !colorSpace || colorSpace->components != 1)
    return false;
  if (bitsPerComponent == 1) return true;
  return bitsPerComponent == 8 &&
         (colorSpace->type == CPDFCSBase::kDeviceGray || colorSpace->type == CPDFCSBase::kCalGray);
}

CKLBmp8* CPDFImage::DecodeIndexed(uint8_t* callerPalette, const CKLImageArea* asked) {
  if (indexBitmap) {
    KLMemCpy(callerPalette, palette, 1024);
    return indexBitmap;
  }
  if (!decodeStream || !Indexable()) return nullptr;
  CKLSampleMap* map = new (std::nothrow) CKLSampleMap;
  uint8_t* kept = palette ? palette : static_cast<uint8_t*>(KLAlloc(1024));
  const CKLImageArea area = StartArea(asked);
  CKLBmp8* bitmap = NewByteBitmap(area);
  bool ok = map && kept && bitmap && map->Init(*this, 1);
  if (ok) {
    uint32_t colors[256];
    BuildPixelPalette(map, colorSpace, colors);
    if (bitsPerComponent == 1) BlendPalette(colors[0], colors[1], colors);
    KLMemCpy(kept, colors, 1024);
    CKLIndexConverter conv;
    conv.Init(bitsPerComponent, area);
    CKLImageRows rows(decodeStream, map->RowBytes(area.gridWidth));
    ok = rows.row && RunArea(rows, area, conv, *bitmap, true);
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

namespace {

// One-component samples as coverage values through the sample map's table.
class CKLCoverageConverter {
 public:
  bool Init(const CKLSampleMap& map, const CKLImageArea& area) {
    map_ = &map;
    stepX = area.stepX;
    first_ = area.x0;
    span_ = int64_t{area.x1} - area.x0;
    scratch_ = map.identity ? nullptr : KLImageScratch(span_);
    return map.identity || scratch_;
  }
  ~CKLCoverageConverter() { KLFree(scratch_); }
  void Direct(const CKLImageRows& rows, uint8_t* out) {
    if (map_->identity) {
      KLMemCpy(out, rows.row + first_, span_);
    } else {
      map_->Unpack(rows.row, first_, span_, out);
    }
  }
  void Sum(const CKLImageRows& rows, CKLBlockSums& sums) {
    if (map_->bits == 1) {
      sums.AddBits(rows.row, first_, map_->table[0][0], map_->table[0][1], map_->bitValues);
    } else if (map_->identity) {
      sums.Add(rows.row + first_, nullptr);
    } else {
      map_->Unpack(rows.row, first_, span_, scratch_);
      sums.Add(scratch_, nullptr);
    }
  }
  void Finish(const uint8_t* means, const uint8_t*, uint8_t* out) { KLMemCpy(out, means, (span_ + stepX - 1) / stepX); }

  int32_t channels = 1;
  int32_t stepX = 1;

 private:
  const CKLSampleMap* map_ = nullptr;
  int64_t first_ = 0;
  int64_t span_ = 0;
  uint8_t* scratch_ = nullptr;
};

}  // namespace

bool CPDFImage::DecodeCoverage(bool stencil, const CKLImageArea* asked) {
  CKLSampleMap* map = new (std::nothrow) CKLSampleMap;
  if (!map) return false;
  bool ok = map->Init(*this, 1);
  if (ok && stencil) {
    const bool inverted = (flags & kDecodeArrays) && decodeMin[0] > 0;
    map->table[0][0] = inverted ? 0 : 255;
    map->table[0][1] = inverted ? 255 : 0;
    map->bitValues.Init(map->table[0][0], map->table[0][1]);
  }
  const CKLImageArea saved[2] = {requestedArea, decodedArea};
  const CKLImageArea area = ok ? StartArea(asked) : CKLImageArea{};
  CKLBmp8* bitmap = ok ? NewByteBitmap(area) : nullptr;
  CKLCoverageConverter conv;
  CKLImageRows rows(decodeStream, ok ? map->RowBytes(area.gridWidth) : 0);
  ok = ok && bitmap && rows.row && conv.Init(*map, area) && RunArea(rows, area, conv, *bitmap, true);
  delete map;
  if (!ok) {
    delete bitmap;
    requestedArea = saved[0];
    decodedArea = saved[1];
    return false;
  }
  delete decodeStream;
  decodeStream = nullptr;
  maskBitmap = bitmap;
  return true;
}

CKLBmp8* CPDFImage::DecodeMask(const CKLImageArea* area) {
  if (!decodeStream) return maskBitmap;
  if (!(flags & kImageMask)) return DecodeSoftMask(area);
  return DecodeCoverage(true, area) ? maskBitmap : nullptr;
}

CKLBmp8* CPDFImage::DecodeSoftMask(const CKLImageArea* area) {
  if (colorSpace && colorSpace->type != CPDFCSBase::kDeviceGray) return nullptr;
  if (!decodeStream) return maskBitmap;
  return DecodeCoverage(false, area) ? maskBitmap : nullptr;
}

// ---- Gray bitmaps ----

namespace {

// Colour rows into gray and alpha.
class CKLGrayConverter {
 public:
  bool Init(const CKLSampleMap& map, const CPDFCSBase* space, const CKLImageArea& area) {
    map_ = &map;
    space_ = space;
    for (int32_t i = 0; i < 256; ++i) {
      byEntry_[i] = ToGrayByte(space, &map.table[0][i], 1);
      const uint8_t value = static_cast<uint8_t>(i);
      byValue_[i] = map.comps == 1 ? ToGrayByte(space, &value, 1) : 0;
    }
    channels = map.indexed ? 1 : map.comps;
    stepX = area.stepX;
    return values_.Init(&map, area, channels);
  }

  void Direct(const CKLImageRows& rows, uint8_t* target) {
    uint16_t* out = reinterpret_cast<uint16_t*>(target);
    const int64_t first = values_.First(), count = values_.Span();
    if (map_->comps == 1) {
      for (int64_t x = 0; x < count; ++x) out[x] = static_cast<uint16_t>(0xFF00 | byEntry_[map_->Entry(rows.row, first + x)]);
    } else {
      space_->RowToGrayAlpha(space_, out, values_.Components(rows.row), static_cast<int32_t>(count * map_->comps));
    }
    const uint8_t* weights = values_.Weights(rows);
    if (!weights) return;
    for (int64_t x = 0; x < count; ++x) out[x] = weights[x] ? static_cast<uint16_t>((out[x] & 0xFF) | weights[x] << 8) : 0;
  }

  void Sum(const CKLImageRows& rows, CKLBlockSums& sums) {
    const uint8_t* weights = values_.Weights(rows);
    if (!map_->indexed) {
      values_.SumComponents(rows.row, weights, sums);
      return;
    }
    uint8_t* grays = values_.Scratch();
    for (int64_t x = 0; x < values_.Span(); ++x) grays[x] = byEntry_[map_->Entry(rows.row, values_.First() + x)];
    sums.Add(grays, weights);
  }

  void Finish(const uint8_t* means, const uint8_t* alpha, uint8_t* target) {
    uint16_t* out = reinterpret_cast<uint16_t*>(target);
    const int32_t count = static_cast<int32_t>((values_.Span() + stepX - 1) / stepX);
    if (map_->indexed) {
      for (int32_t x = 0; x < count; ++x) out[x] = means[x];
    } else if (map_->comps == 1) {
      for (int32_t x = 0; x < count; ++x) out[x] = byValue_[means[x]];
    } else {
      space_->RowToGrayAlpha(space_, out, means, count * map_->comps);
    }
    for (int32_t x = 0; x < count; ++x) out[x] = alpha[x] ? static_cast<uint16_t>((out[x] & 0xFF) | alpha[x] << 8) : 0;
  }

  int32_t channels = 1;
  int32_t stepX = 1;

 private:
  const CKLSampleMap* map_ = nullptr;
  const CPDFCSBase* space_ = nullptr;
  CKLAreaValues values_;
  uint8_t byEntry_[256];  // gray by raw sample (its table entry)
  uint8_t byValue_[256];  // gray by component value
};

}  // namespace

int32_t CPDFImage::DecodeGray(const CKLImageArea* asked) {
  if ((flags & kImageMask) || !colorSpace || !decodeStream) return 0;
  if ((flags & kSMaskInData) && !(flags & kJPXAlpha)) return 0;
  CKLSampleMap* map = new (std::nothrow) CKLSampleMap;
  CKLGrayConverter* conv = new (std::nothrow) CKLGrayConverter;
  const CKLImageArea area = StartArea(asked);
  delete grayBitmap;
  grayBitmap = NewGrayBitmap(area);
  bool ok = map && conv && grayBitmap && map->Init(*this, colorSpace->components) && conv->Init(*map, colorSpace, area);
  if (ok) {
    CPDFStreamJPX* jpx = AlphaStage(*this);
    CKLImageRows rows(decodeStream, map->RowBytes(area.gridWidth), jpx ? area.gridWidth : 0);
    ok = rows.row && RunArea(rows, area, *conv, *grayBitmap, false);
  }
  delete conv;
  delete map;
  if (!ok) {
    delete grayBitmap;
    grayBitmap = nullptr;
  }
  return ok ? 1 : 0;
}

// ---- Decodings shared with other records of the image ----

int32_t CPDFImage::SharedKind(bool mask) const {
  if (mask) return CPDFSharedDecoding::kMask;
  return Indexable() ? CPDFSharedDecoding::kIndexed : CPDFSharedDecoding::kColor;
}

void CPDFImage::AdoptShared(bool mask, const CKLImageArea& area) {
  if (shared_ || !decodeStream || colorBitmap || grayBitmap || indexBitmap || maskBitmap) return;
  if (!store || !store->decodedImages || value.tag != PDFOBJ_STREAM || value.stream->objNum <= 0) return;
  const int32_t kind = SharedKind(mask);
  CPDFSharedDecoding* e = store->decodedImages->Acquire(value.stream, kind, RequestFor(&area));
  if (!e) return;
  if (kind == CPDFSharedDecoding::kIndexed) {
    if (!palette) palette = static_cast<uint8_t*>(KLAlloc(1024));
    if (!palette) {
      KLReleaseDecoding(e);
      return;
    }
    KLMemCpy(palette, e->palette, 1024);
  }
  // The state the decoder leaves behind: its stream gone, and the colour space with it but for
  // masks.
  if (kind == CPDFSharedDecoding::kMask) {
    delete decodeStream;
    decodeStream = nullptr;
    maskBitmap = static_cast<CKLBmp8*>(e->bitmap);
  } else {
    DropDecodeStream();
    if (kind == CPDFSharedDecoding::kIndexed) {
      indexBitmap = static_cast<CKLBmp8*>(e->bitmap);
    } else {
      colorBitmap = static_cast<CKLBmp32*>(e->bitmap);
    }
  }
  shared_ = e;
  requestedArea = e->requested;
  decodedArea = e->decoded;
}

void CPDFImage::OfferShared(bool mask) {
  if (shared_ || !store || value.tag != PDFOBJ_STREAM || value.stream->objNum <= 0) return;
  // Bitmaps put in place without a decoder stay this record's.
  if (!requestedArea.IsValid()) return;
  int32_t kind = CPDFSharedDecoding::kMask;
  CKLBmp* bitmap = maskBitmap;
  if (!mask) {
    kind = indexBitmap ? CPDFSharedDecoding::kIndexed : CPDFSharedDecoding::kColor;
    bitmap = indexBitmap ? static_cast<CKLBmp*>(indexBitmap) : colorBitmap;
  }
  if (!bitmap) return;
  if (!store->decodedImages) store->decodedImages = new (std::nothrow) CPDFDecodedImages;
  auto* e = store->decodedImages ? new (std::nothrow) CPDFSharedDecoding : nullptr;
  if (!e) return;
  if (kind == CPDFSharedDecoding::kIndexed && palette) {
    e->palette = static_cast<uint8_t*>(KLAlloc(1024));
    if (e->palette) KLMemCpy(e->palette, palette, 1024);
  }
  e->kind = kind;
  e->requested = requestedArea;
  e->decoded = decodedArea;
  e->holders = 1;
  if ((kind == CPDFSharedDecoding::kIndexed && !e->palette) || !store->decodedImages->Add(value.stream, e)) {
    delete e;
    return;
  }
  e->bitmap = bitmap;
  shared_ = e;
}

void CPDFImage::ReleaseShared() {
  if (!shared_) return;
  if (colorBitmap == shared_->bitmap) colorBitmap = nullptr;
  if (indexBitmap == shared_->bitmap) indexBitmap = nullptr;
  if (maskBitmap == shared_->bitmap) maskBitmap = nullptr;
  KLLetGoDecoding(shared_);
  shared_ = nullptr;
}
