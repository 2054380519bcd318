// Shadings and patterns made from objects written in PDF syntax in a store held in memory, and
// the bitmaps their fills paint.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "raster/bitmap.h"
#include "shading/pattern.h"
#include "shading/shading.h"
#include "tests/core/mem_store_util.h"

namespace kltest {

inline CKLFixed Fx(double v) { return static_cast<int64_t>(std::llround(v * 67108864.0)); }
inline double Real(CKLFixed v) { return static_cast<double>(static_cast<int64_t>(v)) / 67108864.0; }

inline CKLMatrix Scale(double sx, double sy, double tx = 0, double ty = 0) {
  return CKLMatrix{Fx(sx), 0, 0, Fx(sy), Fx(tx), Fx(ty)};
}

// A store that the test fills with objects before the first shading or pattern is made from it.
class ShadingStore {
 public:
  void Add(int32_t number, const std::string& body) { mem_.Add(number, body); }
  void AddStream(int32_t number, const std::string& entries, const std::string& data) {
    mem_.AddStream(number, entries, data);
  }
  CPDFParser& Store() {
    if (!open_) {
      mem_.Open();
      open_ = true;
    }
    return mem_.store;
  }
  // The shading of a value written in PDF syntax, loaded.
  std::unique_ptr<CPDFShading> Shading(const std::string& valueText) {
    CPDFObj value;
    ParseValue(value, valueText);
    std::unique_ptr<CPDFShading> s(CPDFShading::Create(&Store(), &value));
    if (s) s->Load();
    return s;
  }
  // The pattern of a value written in PDF syntax, not loaded.
  std::unique_ptr<CPDFPattern> Pattern(const std::string& valueText) {
    CPDFObj value;
    ParseValue(value, valueText);
    return std::unique_ptr<CPDFPattern>(CPDFPattern::Create(&Store(), &value));
  }

 private:
  MemStore mem_;
  bool open_ = false;
};

// A coverage mask of one value.
inline CKLBmp8 Coverage(int32_t w, int32_t h, uint8_t value = 255) {
  CKLBmp8 mask(w, h);
  for (int32_t y = 0; y < h; ++y) std::memset(mask.Row(y), value, static_cast<size_t>(w));
  return mask;
}

// A destination of the given size with every byte set to `fill`.
inline CKLBmp32 Dest32(int32_t w, int32_t h, uint8_t fill = 0) {
  CKLBmp32 bmp(w, h);
  for (int32_t y = 0; y < h; ++y) std::memset(bmp.Row(y), fill, static_cast<size_t>(bmp.stride));
  return bmp;
}
inline CKLBmpGray DestGray(int32_t w, int32_t h, uint8_t fill = 0) {
  CKLBmpGray bmp(w, h);
  for (int32_t y = 0; y < h; ++y) std::memset(bmp.Row(y), fill, static_cast<size_t>(bmp.stride));
  return bmp;
}

// Pixel (x, y) as 0xAARRGGBB.
inline uint32_t Pixel(const CKLBmp32& bmp, int32_t x, int32_t y) {
  const uint8_t* p = bmp.Row(y) + 4 * x;
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint32_t Pack(const uint8_t* bgra) {
  return bgra[0] | (uint32_t{bgra[1]} << 8) | (uint32_t{bgra[2]} << 16) | (uint32_t{bgra[3]} << 24);
}
// The colour with its alpha replaced.
inline uint32_t WithAlpha(uint32_t color, uint32_t alpha) {
  return (color & 0xFFFFFFu) | (alpha << 24);
}
// The gray that a fill writes for a colour.
inline uint8_t GrayOf(uint32_t c) {
  return static_cast<uint8_t>(
      (((c >> 16) & 255) * 306 + ((c >> 8) & 255) * 601 + (c & 255) * 117) >> 10);
}

// Packs values of given bit widths, most significant bit first.
class BitWriter {
 public:
  BitWriter& Put(uint64_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> used_));
      used_ = (used_ + 1) & 7;
    }
    return *this;
  }
  BitWriter& Align() {
    used_ = 0;
    return *this;
  }
  // A vertex of 8-bit coordinates and three 8-bit components, on a byte boundary.
  BitWriter& Vertex(int flag, int x, int y, int r, int g, int b) {
    return Put(flag, 8).Put(x, 8).Put(y, 8).Put(r, 8).Put(g, 8).Put(b, 8);
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  int used_ = 0;
};

}  // namespace kltest
