// Test-only JBIG2 encoders: the arithmetic encoder with the integer and symbol ID procedures, and
// generic and refinement region encoders that form every context pixel by pixel from the
// template tables, as a plain reference for the decoder's shift-register forms.
#pragma once

#include <cstdint>
#include <vector>

#include "filters/jbig2_bitmap.h"
#include "filters/jbig2_mq.h"

namespace kltest {

class MQEncoder {
 public:
  void Encode(uint8_t* cx, int bit) {
    const CKLMQDecoder::State& s = CKLMQDecoder::kStates[*cx & 0x7F];
    const uint32_t qe = s.qe;
    a_ -= qe;
    if (bit == (*cx >> 7)) {
      if (!(a_ & 0x8000)) {
        if (a_ < qe) {
          a_ = qe;
        } else {
          c_ += qe;
        }
        *cx ^= s.MpsXor();
        Renormalise();
      } else {
        c_ += qe;
      }
    } else {
      if (a_ < qe) {
        c_ += qe;
      } else {
        a_ = qe;
      }
      *cx ^= s.LpsXor();
      Renormalise();
    }
  }

  // The integer procedure; `oob` codes the out-of-band value.
  void EncodeInt(uint8_t* contexts, int64_t value, bool oob = false) {
    static const struct {
      int64_t low, high;
      int prefix, prefixBits, bits;
    } kRanges[] = {{0, 3, 0, 1, 2},       {4, 19, 2, 2, 4},      {20, 83, 6, 3, 6},
                   {84, 339, 14, 4, 8}, {340, 4435, 30, 5, 12}, {4436, INT64_MAX, 31, 5, 32}};
    const int sign = oob || value < 0;
    const int64_t v = oob ? 0 : (value < 0 ? -value : value);
    uint32_t prev = 1;
    auto put = [&](int bit) {
      Encode(contexts + prev, bit);
      prev = prev < 256 ? (prev << 1) | bit : (((prev << 1) | bit) & 511) | 256;
    };
    put(sign);
    for (const auto& r : kRanges) {
      if (v < r.low || v > r.high) continue;
      for (int i = r.prefixBits - 1; i >= 0; --i) put((r.prefix >> i) & 1);
      for (int i = r.bits - 1; i >= 0; --i) put(static_cast<int>(((v - r.low) >> i) & 1));
      return;
    }
  }

  void EncodeIAID(uint8_t* contexts, int codeLength, uint32_t id) {
    uint32_t prev = 1;
    for (int i = codeLength - 1; i >= 0; --i) {
      const int bit = (id >> i) & 1;
      Encode(contexts + prev, bit);
      prev = (prev << 1) | bit;
    }
  }

  // The coded bytes, ended by the marker 0xFF 0xAC.
  std::vector<uint8_t> Finish() {
    const uint32_t temp = c_ + a_;
    c_ |= 0xFFFF;
    if (c_ >= temp) c_ -= 0x8000;
    c_ <<= ct_;
    ByteOut();
    c_ <<= ct_;
    ByteOut();
    std::vector<uint8_t> out(bytes_.begin() + 1, bytes_.end());
    if (!out.empty() && out.back() == 0xFF) out.pop_back();
    out.push_back(0xFF);
    out.push_back(0xAC);
    return out;
  }

 private:
  void Renormalise() {
    do {
      a_ <<= 1;
      c_ <<= 1;
      if (--ct_ == 0) ByteOut();
    } while (!(a_ & 0x8000));
  }
  void ByteOut() {
    uint8_t& b = bytes_.back();
    if (b == 0xFF) {
      Emit7();
    } else if (c_ < 0x8000000) {
      Emit8();
    } else if (++b == 0xFF) {
      c_ &= 0x7FFFFFF;
      Emit7();
    } else {
      Emit8();
    }
  }
  void Emit7() {
    bytes_.push_back(static_cast<uint8_t>(c_ >> 20));
    c_ &= 0xFFFFF;
    ct_ = 7;
  }
  void Emit8() {
    bytes_.push_back(static_cast<uint8_t>(c_ >> 19));
    c_ &= 0x7FFFF;
    ct_ = 8;
  }

  uint32_t a_ = 0x8000;
  uint32_t c_ = 0;
  int ct_ = 12;
  std::vector<uint8_t> bytes_ = {0};  // the byte before the data, dropped at the end
};

inline int Px(const CKLJBig2Bitmap* b, int64_t x, int64_t y) { return CKLJBig2Bitmap::GetPixel(b, x, y); }

// CONTEXT of a generic template pixel, straight from the template table; at = x1, y1, ... x4, y4.
inline uint32_t GenericContext(int tmpl, const CKLJBig2Bitmap* b, int x, int y, const int8_t* at) {
  struct Offset {
    int dx, dy;
  };
  static const Offset k0[] = {{-1, 0}, {-2, 0}, {-3, 0}, {-4, 0}, {99, 0},  {2, -1}, {1, -1}, {0, -1},
                              {-1, -1}, {-2, -1}, {99, 1}, {99, 2}, {1, -2}, {0, -2}, {-1, -2}, {99, 3}};
  static const Offset k1[] = {{-1, 0}, {-2, 0}, {-3, 0}, {99, 0},  {2, -1}, {1, -1}, {0, -1},
                              {-1, -1}, {-2, -1}, {2, -2}, {1, -2}, {0, -2}, {-1, -2}};
  static const Offset k2[] = {{-1, 0}, {-2, 0}, {99, 0}, {1, -1}, {0, -1},
                              {-1, -1}, {-2, -1}, {1, -2}, {0, -2}, {-1, -2}};
  static const Offset k3[] = {{-1, 0}, {-2, 0}, {-3, 0}, {-4, 0}, {99, 0},
                              {1, -1}, {0, -1}, {-1, -1}, {-2, -1}, {-3, -1}};
  const Offset* t = tmpl == 0 ? k0 : tmpl == 1 ? k1 : tmpl == 2 ? k2 : k3;
  const int n = tmpl == 0 ? 16 : tmpl == 1 ? 13 : 10;
  uint32_t cx = 0;
  for (int i = 0; i < n; ++i) {
    int dx = t[i].dx, dy = t[i].dy;
    if (dx == 99) {
      dx = at[2 * dy];
      dy = at[2 * dy + 1];
      // A pixel not decoded yet reads as 0.
      if (dy > 0 || (dy == 0 && dx >= 0)) continue;
    }
    cx |= static_cast<uint32_t>(Px(b, x + dx, y + dy)) << i;
  }
  return cx;
}

// Codes `b` as a generic region with the encoder and contexts given (a symbol dictionary shares
// them between its symbols); TPGDON codes rows equal to the one above as such; the pixels set in
// `skip` (0 in `b`) are not coded.
inline void EncodeGenericInto(MQEncoder& e, uint8_t* contexts, const CKLJBig2Bitmap* b, int tmpl, bool tpgdon,
                              const int8_t* at, const CKLJBig2Bitmap* skip = nullptr) {
  static const uint32_t kSltp[] = {0x9B25, 0x0795, 0x00E5, 0x0195};
  int ltp = 0;
  for (int y = 0; y < b->height; ++y) {
    if (tpgdon) {
      bool same = true;
      for (int x = 0; x < b->width && same; ++x) same = Px(b, x, y) == Px(b, x, y - 1);
      e.Encode(&contexts[kSltp[tmpl]], same != static_cast<bool>(ltp));
      ltp = same;
      if (ltp) continue;
    }
    for (int x = 0; x < b->width; ++x) {
      if (!Px(skip, x, y)) e.Encode(&contexts[GenericContext(tmpl, b, x, y, at)], Px(b, x, y));
    }
  }
}

inline std::vector<uint8_t> EncodeGeneric(const CKLJBig2Bitmap* b, int tmpl, bool tpgdon, const int8_t* at) {
  std::vector<uint8_t> contexts(65536);
  MQEncoder e;
  EncodeGenericInto(e, contexts.data(), b, tmpl, tpgdon, at);
  return e.Finish();
}

// CONTEXT of a refinement pixel; the reference pixel under (x, y) is (x - dx, y - dy).
inline uint32_t RefineContext(int tmpl, const CKLJBig2Bitmap* b, const CKLJBig2Bitmap* r, int x, int y,
                              int dx, int dy, const int8_t* at) {
  const int rx = x - dx, ry = y - dy;
  if (tmpl == 0) {
    // A pixel not decoded yet reads as 0.
    const bool a1Decoded = at[1] < 0 || (at[1] == 0 && at[0] < 0);
    const int v[13] = {Px(b, x - 1, y),         Px(b, x + 1, y - 1),      Px(b, x, y - 1),
                       a1Decoded ? Px(b, x + at[0], y + at[1]) : 0, Px(r, rx + 1, ry + 1), Px(r, rx, ry + 1),
                       Px(r, rx - 1, ry + 1),    Px(r, rx + 1, ry),        Px(r, rx, ry),
                       Px(r, rx - 1, ry),        Px(r, rx + 1, ry - 1),    Px(r, rx, ry - 1),
                       Px(r, rx + at[2], ry + at[3])};
    uint32_t cx = 0;
    for (int i = 0; i < 13; ++i) cx |= static_cast<uint32_t>(v[i]) << i;
    return cx;
  }
  const int v[10] = {Px(b, x - 1, y),  Px(b, x + 1, y - 1), Px(b, x, y - 1), Px(b, x - 1, y - 1),
                     Px(r, rx + 1, ry + 1), Px(r, rx, ry + 1), Px(r, rx + 1, ry), Px(r, rx, ry),
                     Px(r, rx - 1, ry), Px(r, rx, ry - 1)};
  uint32_t cx = 0;
  for (int i = 0; i < 10; ++i) cx |= static_cast<uint32_t>(v[i]) << i;
  return cx;
}

// Codes `b` as a refinement of `r`; with TPGRON, rows whose typical pixels all follow the
// reference are coded as such.
inline std::vector<uint8_t> EncodeRefinement(const CKLJBig2Bitmap* b, const CKLJBig2Bitmap* r, int tmpl,
                                             int dx, int dy, bool tpgron, const int8_t* at) {
  std::vector<uint8_t> contexts(8192);
  MQEncoder e;
  auto typical = [&](int x, int y) {
    const int v = Px(r, x - dx - 1, y - dy - 1);
    for (int j = -1; j <= 1; ++j) {
      for (int i = -1; i <= 1; ++i) {
        if (Px(r, x - dx + i, y - dy + j) != v) return -1;
      }
    }
    return v;
  };
  int ltp = 0;
  for (int y = 0; y < b->height; ++y) {
    if (tpgron) {
      bool rowTypical = true;
      for (int x = 0; x < b->width && rowTypical; ++x) {
        const int t = typical(x, y);
        rowTypical = t < 0 || t == Px(b, x, y);
      }
      e.Encode(&contexts[tmpl == 0 ? 0x100 : 0x80], rowTypical != static_cast<bool>(ltp));
      ltp = rowTypical;
    }
    for (int x = 0; x < b->width; ++x) {
      if (ltp && typical(x, y) >= 0) continue;
      e.Encode(&contexts[RefineContext(tmpl, b, r, x, y, dx, dy, at)], Px(b, x, y));
    }
  }
  return e.Finish();
}

}  // namespace kltest
