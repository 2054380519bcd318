// Generic and refinement regions of JBIG2: the arithmetic generic decoding with its four
// templates, typical prediction and adaptive template pixels, MMR regions, and the generic
// refinement decoding; the segments that carry them.
#include <cstring>

#include "filters/fax_decoder.h"
#include "filters/jbig2_decoder.h"

namespace {

// SLTPCX: the context in which typical prediction's bit is coded, per template.
constexpr uint32_t kSltpContext[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};
constexpr int32_t kAtCount[4] = {4, 1, 1, 1};
// CONTEXT bit of each adaptive pixel.
constexpr int32_t kAtShift[4][4] = {{4, 10, 11, 15}, {3, 0, 0, 0}, {2, 0, 0, 0}, {4, 0, 0, 0}};

void CopyPreviousRow(CKLJBig2Bitmap* bitmap, int32_t y) {
  uint8_t* row = bitmap->Row(y);
  if (y == 0) {
    std::memset(row, 0, static_cast<size_t>(bitmap->stride));
  } else {
    std::memcpy(row, bitmap->Row(y - 1), static_cast<size_t>(bitmap->stride));
  }
}

// A copy of a row with 8 zero bytes on each side, so that pixel reads need no bounds test.
class PaddedRow {
 public:
  static constexpr int32_t kPadBytes = 8;
  bool Init(int32_t stride) { return bytes_.Resize(int64_t{stride} + 2 * kPadBytes); }
  void Load(const uint8_t* row, int32_t stride) {
    if (row) {
      std::memcpy(bytes_.Data() + kPadBytes, row, static_cast<size_t>(stride));
    } else {
      std::memset(bytes_.Data() + kPadBytes, 0, static_cast<size_t>(stride));
    }
  }
  // The bytes of the row start at Bytes() + kPadBytes.
  const uint8_t* Bytes() const { return bytes_.Data(); }
  // Pixel x, for x from -64 to width + 63.
  uint32_t Pixel(int32_t x) const {
    const int32_t at = x + kPadBytes * 8;
    return (bytes_[at >> 3] >> (7 - (at & 7))) & 1;
  }

 private:
  CKLArray<uint8_t> bytes_;
};

// The decoding keeps the pixels around x in shift registers: r0 holds row y from x - 1 (bit 0)
// back to x - 16; r1 and r2 hold rows y - 1 and y - 2 from x + 8 (bit 0) down to x - 8. An
// adaptive pixel is read from register `reg` at `shift`; kFar reads it from the bitmap at
// (x + dx, y + dy); kNever is a pixel not decoded yet, always 0.
struct AtSource {
  enum : int32_t { kNever = -1, kFar = 3 };
  int32_t reg;
  int32_t shift;
  int32_t dx;
  int32_t dy;
};

AtSource LocateAt(int32_t dx, int32_t dy) {
  if (dy > 0 || (dy == 0 && dx >= 0)) return {AtSource::kNever, 0, dx, dy};
  if (dy == 0 && dx >= -16) return {0, -dx - 1, dx, dy};
  if ((dy == -1 || dy == -2) && dx >= -8 && dx <= 8) return {-dy, 8 - dx, dx, dy};
  return {AtSource::kFar, 0, dx, dy};
}

// CONTEXT without the adaptive pixels, from the registers.
template <int32_t T>
inline uint32_t FixedContext(uint32_t r0, uint32_t r1, uint32_t r2) {
  if constexpr (T == 0) return (r0 & 0xF) | ((r1 >> 6) & 0x1F) << 5 | ((r2 >> 7) & 7) << 12;
  if constexpr (T == 1) return (r0 & 7) | ((r1 >> 6) & 0x1F) << 4 | ((r2 >> 6) & 0xF) << 9;
  if constexpr (T == 2) return (r0 & 3) | ((r1 >> 7) & 0xF) << 3 | ((r2 >> 7) & 7) << 7;
  return (r0 & 0xF) | ((r1 >> 7) & 0x1F) << 5;
}

// The nominal adaptive pixels of each template, where the registers hold them.
constexpr AtSource kNominalAt[4][4] = {{{1, 5, 3, -1}, {1, 11, -3, -1}, {2, 6, 2, -2}, {2, 10, -2, -2}},
                                       {{1, 5, 3, -1}},
                                       {{1, 6, 2, -1}},
                                       {{1, 6, 2, -1}}};

bool IsNominal(int32_t t, const AtSource* at) {
  for (int32_t i = 0; i < kAtCount[t]; ++i) {
    if (at[i].dx != kNominalAt[t][i].dx || at[i].dy != kNominalAt[t][i].dy) return false;
  }
  return true;
}

// The CONTEXT bits of the nominal adaptive pixels (kNominalAt), straight from the registers.
template <int32_t T>
inline uint32_t NominalAtBits(uint32_t r1, uint32_t r2) {
  if constexpr (T == 0) {
    return ((r1 >> 5) & 1) << 4 | ((r1 >> 11) & 1) << 10 | ((r2 >> 6) & 1) << 11 | ((r2 >> 10) & 1) << 15;
  }
  if constexpr (T == 1) return ((r1 >> 5) & 1) << 3;
  if constexpr (T == 2) return ((r1 >> 6) & 1) << 2;
  return ((r1 >> 6) & 1) << 4;
}

// Nominal: the adaptive pixels are those of kNominalAt, so their bits come from fixed places.
template <int32_t T, bool Nominal>
void DecodeGenericRows(bool tpgdon, const AtSource* at, CKLMQDecoder* mq, CKLJBig2Bitmap* bitmap,
                       uint8_t* contexts, PaddedRow* above, PaddedRow* twoAbove) {
  const int32_t width = bitmap->width;
  const int32_t stride = bitmap->stride;
  // A local copy keeps the decoder's registers out of reach of the row writes.
  CKLMQDecoder decoder = *mq;
  int32_t ltp = 0;
  for (int32_t y = 0; y < bitmap->height; ++y) {
    if (tpgdon) {
      ltp ^= decoder.DecodeBit(contexts + kSltpContext[T]);
      if (ltp) {
        CopyPreviousRow(bitmap, y);
        continue;
      }
    }
    above->Load(y >= 1 ? bitmap->Row(y - 1) : nullptr, stride);
    twoAbove->Load(y >= 2 ? bitmap->Row(y - 2) : nullptr, stride);
    // The rows of adaptive pixels beyond the registers (null outside the bitmap).
    const uint8_t* farRows[4] = {};
    if constexpr (!Nominal) {
      for (int32_t i = 0; i < kAtCount[T]; ++i) {
        const int64_t fy = int64_t{y} + at[i].dy;
        if (at[i].reg == AtSource::kFar && fy >= 0 && fy < bitmap->height) farRows[i] = bitmap->Row(static_cast<int32_t>(fy));
      }
    }
    uint8_t* row = bitmap->Row(y);
    const uint8_t* line1 = above->Bytes();
    const uint8_t* line2 = twoAbove->Bytes();
    uint32_t r0 = 0, r1 = 0, r2 = 0;
    for (int32_t k = -8; k <= 8; ++k) {
      r1 = r1 << 1 | above->Pixel(k);
      r2 = r2 << 1 | twoAbove->Pixel(k);
    }
    // Whole bytes of output at a time; the pixels entering the registers come 8 at a time.
    for (int32_t x0 = 0; x0 < width; x0 += 8) {
      // Pixels x0 + 8 .. x0 + 23 of the rows above; x0 + 9 + k enters after pixel x0 + k.
      const int32_t next = (x0 >> 3) + PaddedRow::kPadBytes + 1;
      const uint32_t in1 = static_cast<uint32_t>(line1[next]) << 8 | line1[next + 1];
      const uint32_t in2 = static_cast<uint32_t>(line2[next]) << 8 | line2[next + 1];
      const int32_t end = width - x0 < 8 ? width - x0 : 8;
      uint32_t out = 0;
      for (int32_t k = 0; k < end; ++k) {
        uint32_t cx = FixedContext<T>(r0, r1, r2);
        if constexpr (Nominal) {
          cx |= NominalAtBits<T>(r1, r2);
        } else {
          const uint32_t regs[3] = {r0, r1, r2};
          for (int32_t i = 0; i < kAtCount[T]; ++i) {
            const AtSource& a = at[i];
            uint32_t bit = 0;
            if (a.reg == AtSource::kFar) {
              const int64_t fx = int64_t{x0} + k + a.dx;
              if (farRows[i] && fx >= 0 && fx < width) bit = (farRows[i][fx >> 3] >> (7 - (fx & 7))) & 1;
            } else if (a.reg >= 0) {
              bit = (regs[a.reg] >> a.shift) & 1;
            }
            cx |= bit << kAtShift[T][i];
          }
        }
        const uint32_t d = static_cast<uint32_t>(decoder.DecodeBit(contexts + cx));
        out |= d << (7 - k);
        r0 = ((r0 << 1) | d) & 0xFFFF;
        r1 = ((r1 << 1) | ((in1 >> (14 - k)) & 1)) & 0x1FFFF;
        r2 = ((r2 << 1) | ((in2 >> (14 - k)) & 1)) & 0x1FFFF;
      }
      row[x0 >> 3] = static_cast<uint8_t>(out);
    }
  }
  *mq = decoder;
}

}  // namespace

int64_t KLJBig2GenericContextSize(int32_t gbTemplate) {
  return gbTemplate == 0 ? 1 << 16 : gbTemplate == 1 ? 1 << 13 : 1 << 10;
}

int64_t KLJBig2RefineContextSize(int32_t grTemplate) { return grTemplate == 0 ? 1 << 13 : 1 << 10; }

int32_t CKLJBig2Decoder::DecodeGeneric(const CKLJBig2GenericParams* params, CKLMQDecoder* mq,
                                       CKLJBig2Bitmap* bitmap, uint8_t* contexts) {
  const int32_t t = params->gbTemplate;
  if (params->mmr || t < 0 || t > 3) return -1;
  AtSource at[4];
  for (int32_t i = 0; i < kAtCount[t]; ++i) at[i] = LocateAt(params->at[2 * i], params->at[2 * i + 1]);
  PaddedRow above, twoAbove;
  if (!above.Init(bitmap->stride) || !twoAbove.Init(bitmap->stride)) return -1;
  const bool tp = params->tpgdon != 0;
  const bool nominal = IsNominal(t, at);
  auto run = [&](auto decode) { decode(tp, at, mq, bitmap, contexts, &above, &twoAbove); };
  switch (t * 2 + nominal) {
    case 0: run(DecodeGenericRows<0, false>); break;
    case 1: run(DecodeGenericRows<0, true>); break;
    case 2: run(DecodeGenericRows<1, false>); break;
    case 3: run(DecodeGenericRows<1, true>); break;
    case 4: run(DecodeGenericRows<2, false>); break;
    case 5: run(DecodeGenericRows<2, true>); break;
    case 6: run(DecodeGenericRows<3, false>); break;
    default: run(DecodeGenericRows<3, true>); break;
  }
  return 0;
}

namespace {

// Rows of the refinement neighbourhood, copied so that pixel x of the bitmap being decoded sits
// at the same place in each: the bitmap's row above, and the reference's rows from ry - 1 to
// ry + 1 under it. A byte of zeros before and after keeps x - 1 and x + 1 inside.
class RefineRows {
 public:
  bool Init(int32_t width) {
    bytes_ = (int64_t{width} + 7) / 8 + 2;
    return buffer_.Resize(4 * bytes_);
  }
  void Load(const CKLJBig2Bitmap* bitmap, const CKLJBig2Bitmap* reference, int32_t y, int64_t dx, int64_t dy) {
    CKLJBig2Bitmap::CopyRow(bitmap, y - 1, -8, Line(0), bytes_);
    for (int32_t i = 0; i < 3; ++i) CKLJBig2Bitmap::CopyRow(reference, y - dy - 1 + i, -dx - 8, Line(i + 1), bytes_);
  }
  // Pixels x0 - 8 to x0 + 15 of the bitmap's row above (line 0) or of the reference rows ry - 1,
  // ry, ry + 1 (lines 1 to 3), x0 a multiple of 8 below the width: pixel x0 + k is bit 15 - k,
  // and (window >> (14 - k)) & 7 holds x0 + k - 1, x0 + k and x0 + k + 1 as bits 2, 1 and 0.
  uint32_t Window(int32_t line, int32_t x0) const {
    const uint8_t* p = buffer_.Data() + line * bytes_ + (x0 >> 3);
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
  }

 private:
  uint8_t* Line(int32_t i) { return buffer_.Data() + i * bytes_; }
  CKLArray<uint8_t> buffer_;
  int64_t bytes_ = 0;
};

// The refinement decoding with template T. Each pixel's neighbourhood comes from 3-pixel windows
// of the rows (x - 1, x, x + 1 as bits 2, 1, 0); the adaptive pixels of template 0 too when they
// lie next to x, else from the bitmaps.
template <int32_t T>
void DecodeRefineRows(const CKLJBig2RefineParams* params, CKLMQDecoder* mq, CKLJBig2Bitmap* bitmap,
                      uint8_t* contexts, RefineRows* rows) {
  const CKLJBig2Bitmap* ref = params->reference;
  const int8_t* at = params->at;
  const int32_t width = bitmap->width;
  const bool a1Above = at[1] == -1 && at[0] >= -1 && at[0] <= 1;
  const bool a1Left = at[1] == 0 && at[0] == -1;
  const bool a2Near = at[3] >= -1 && at[3] <= 1 && at[2] >= -1 && at[2] <= 1;
  // The reference reads 0 from its width on, where its rows' last byte may hold other bits.
  const int64_t a2End = int64_t{ref ? ref->width : 0} + params->dx - at[2];
  // Typical prediction reuses one context of the template as its own.
  const uint32_t sltpContext = T == 0 ? 0x0100 : 0x0080;
  // A local copy keeps the decoder's registers out of reach of the row writes.
  CKLMQDecoder decoder = *mq;
  int32_t ltp = 0;
  for (int32_t y = 0; y < bitmap->height; ++y) {
    if (params->tpgron) ltp ^= decoder.DecodeBit(contexts + sltpContext);
    rows->Load(bitmap, ref, y, params->dx, params->dy);
    uint8_t* row = bitmap->Row(y);
    const int64_t ry = int64_t{y} - params->dy;
    uint32_t left = 0;
    for (int32_t x0 = 0; x0 < width; x0 += 8) {
      const uint32_t wUp = rows->Window(0, x0), wAbove = rows->Window(1, x0), wMid = rows->Window(2, x0),
                     wBelow = rows->Window(3, x0);
      const int32_t end = width - x0 < 8 ? width - x0 : 8;
      for (int32_t k = 0; k < end; ++k) {
        const int32_t x = x0 + k;
        const uint32_t up = (wUp >> (14 - k)) & 7, above = (wAbove >> (14 - k)) & 7;
        const uint32_t mid = (wMid >> (14 - k)) & 7, below = (wBelow >> (14 - k)) & 7;
        uint32_t d;
        if (ltp && above == mid && mid == below && (mid == 0 || mid == 7)) {
          // The value of the 3 x 3 reference neighbourhood when all nine pixels agree.
          d = mid & 1;
        } else {
          uint32_t cx;
          if constexpr (T == 0) {
            uint32_t a1;
            if (a1Above) {
              a1 = (up >> (1 - at[0])) & 1;
            } else if (a1Left) {
              a1 = left;
            } else {
              a1 = static_cast<uint32_t>(CKLJBig2Bitmap::GetPixel(bitmap, int64_t{x} + at[0], int64_t{y} + at[1]));
            }
            uint32_t a2;
            if (a2Near) {
              const uint32_t line = at[3] < 0 ? above : at[3] == 0 ? mid : below;
              a2 = x < a2End ? (line >> (1 - at[2])) & 1 : 0;
            } else {
              a2 = static_cast<uint32_t>(CKLJBig2Bitmap::GetPixel(ref, int64_t{x} - params->dx + at[2], ry + at[3]));
            }
            cx = left | (up & 3) << 1 | a1 << 3 | below << 4 | mid << 7 | (above & 3) << 10 | a2 << 12;
          } else {
            cx = left | up << 1 | (below & 3) << 4 | mid << 6 | ((above >> 1) & 1) << 9;
          }
          d = static_cast<uint32_t>(decoder.DecodeBit(contexts + cx));
        }
        if (d) row[x >> 3] |= static_cast<uint8_t>(0x80 >> k);
        left = d;
      }
    }
  }
  *mq = decoder;
}

}  // namespace

int32_t CKLJBig2Decoder::DecodeRefinement(const CKLJBig2RefineParams* params, CKLMQDecoder* mq,
                                          CKLJBig2Bitmap* bitmap, uint8_t* contexts) {
  if (bitmap->width <= 0 || bitmap->height <= 0) return 0;
  RefineRows rows;
  if (!rows.Init(bitmap->width)) return 0;
  if (params->grTemplate) {
    DecodeRefineRows<1>(params, mq, bitmap, contexts, &rows);
  } else {
    DecodeRefineRows<0>(params, mq, bitmap, contexts, &rows);
  }
  return 0;
}

int32_t CKLJBig2Decoder::DecodeMMR(const CKLBitReader* reader, CKLJBig2Bitmap* bitmap) {
  // Group 4 rows, the first against an imaginary white row; rows after the data ends stay white.
  CKLFaxDecoder fax;
  if (!fax.Init(reader->next, reader->remaining, -1, bitmap->width, false)) return 0;
  for (int32_t y = 0; y < bitmap->height && fax.NextRow(); ++y) fax.RenderRow(bitmap->Row(y), true);
  return 0;
}

int32_t CKLJBig2Decoder::ReadGenericRegion(CKLJBig2Segment* segment, CKLBitReader* data) {
  if (data->remaining < 18) return -2;
  const CKLJBig2RegionInfo info = CKLJBig2RegionInfo::Read(data);
  const uint32_t flags = data->ReadU8();
  CKLJBig2GenericParams params;
  params.mmr = flags & 1;
  params.gbTemplate = (flags >> 1) & 3;
  params.tpgdon = (flags >> 3) & 1;
  if (!params.mmr) {
    const int32_t atBytes = params.gbTemplate == 0 ? 8 : 2;
    if (data->remaining < atBytes) return -2;
    for (int32_t i = 0; i < atBytes; ++i) params.at[i] = static_cast<int8_t>(data->ReadU8());
  }
  // Only the rows down to the last that shows are decoded; a region that would not show is not.
  CKLJBig2RegionPart part;
  if (!RegionPart(segment, info, true, &part)) return 0;
  if (!SpendPixels(info.width, part.y1)) return -1;
  CKLJBig2Bitmap* region = CKLJBig2Bitmap::Create(info.width, part.y1);
  if (!region) return -2;
  if (params.mmr) {
    DecodeMMR(data, region);
  } else {
    CKLArray<uint8_t> contexts;
    if (!contexts.Resize(KLJBig2GenericContextSize(params.gbTemplate))) {
      CKLJBig2Bitmap::Release(region);
      return -2;
    }
    CKLMQDecoder mq;
    CKLMQDecoder::Init(&mq, data);
    DecodeGeneric(&params, &mq, region, contexts.Data());
  }
  return PlaceRegion(segment, region, info.x, info.y, info.op);
}

int32_t CKLJBig2Decoder::ReadRefinementRegion(CKLJBig2Segment* segment, CKLBitReader* data) {
  if (data->remaining < 18) return -2;
  const CKLJBig2RegionInfo info = CKLJBig2RegionInfo::Read(data);
  const uint32_t flags = data->ReadU8();
  CKLJBig2RefineParams params;
  params.grTemplate = flags & 1;
  params.tpgron = (flags >> 1) & 1;
  if (params.grTemplate == 0) {
    if (data->remaining < 4) return -2;
    for (int8_t& a : params.at) a = static_cast<int8_t>(data->ReadU8());
  }
  // The reference: an intermediate region that this segment refers to (taken over from it), or
  // the page itself under the region.
  CKLJBig2Bitmap* reference = nullptr;
  if (!segment->referred.Empty()) {
    for (uint32_t number : segment->referred) {
      CKLJBig2Segment* found = FindSegmentForUpdate(number);
      if (!found || !found->region) continue;
      const int32_t type = found->Type();
      if (type != 4 && type != 20 && type != 36 && type != 40) continue;
      reference = found->region;
      found->region = nullptr;
      break;
    }
    if (!reference) return -2;
  } else {
    CKLJBig2Page* page = CurrentPage();
    if (!page || !page->bitmap) return -2;
    reference = page->bitmap;
    CKLJBig2Bitmap::AddRef(reference);
    params.dx = -int64_t{info.x};
    params.dy = -int64_t{info.y};
  }
  params.reference = reference;
  CKLJBig2RegionPart part;
  if (!RegionPart(segment, info, true, &part)) {
    CKLJBig2Bitmap::Release(reference);
    return 0;
  }
  if (!SpendPixels(info.width, part.y1)) {
    CKLJBig2Bitmap::Release(reference);
    return -1;
  }
  CKLJBig2Bitmap* region = CKLJBig2Bitmap::Create(info.width, part.y1);
  CKLArray<uint8_t> contexts;
  if (!region || !contexts.Resize(KLJBig2RefineContextSize(params.grTemplate))) {
    CKLJBig2Bitmap::Release(region);
    CKLJBig2Bitmap::Release(reference);
    return -2;
  }
  CKLMQDecoder mq;
  CKLMQDecoder::Init(&mq, data);
  DecodeRefinement(&params, &mq, region, contexts.Data());
  CKLJBig2Bitmap::Release(reference);
  return PlaceRegion(segment, region, info.x, info.y, info.op);
}
