// Generic and refinement regions of JBIG2: the arithmetic generic decoding with its four
// templates, typical prediction and adaptive template pixels, MMR regions, and the generic
// refinement decoding; the segments that carry them.
#include <cstring>

#include "filters/jbig2_decoder.h"

namespace {

// Pixel x of a row, 0 outside 0 .. width - 1 or for a missing row.
inline uint32_t RowPixel(const uint8_t* row, int64_t x, int32_t width) {
  if (!row || x < 0 || x >= width) return 0;
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// Where the pixels of each generic template sit in CONTEXT. Rows y - 1 and y - 2 run from their
// leading pixel (x + lead) down to lower x in bits shift, shift + 1, ...; row y holds the pixels
// decoded just before x from bit 0 up.
struct GenericTemplate {
  int32_t bits;
  int32_t row0Bits;
  int32_t row1Bits, row1Lead, row1Shift;
  int32_t row2Bits, row2Lead, row2Shift;
  int32_t atCount;
  int32_t atShift[4];
  uint32_t sltpContext;
};

constexpr GenericTemplate kGenericTemplates[4] = {
    {16, 4, 5, 2, 5, 3, 1, 12, 4, {4, 10, 11, 15}, 0x9B25},
    {13, 3, 5, 2, 4, 4, 2, 9, 1, {3, 0, 0, 0}, 0x0795},
    {10, 2, 4, 1, 3, 3, 1, 7, 1, {2, 0, 0, 0}, 0x00E5},
    {10, 4, 5, 1, 5, 0, 0, 0, 1, {4, 0, 0, 0}, 0x0195},
};

void CopyPreviousRow(CKLJBig2Bitmap* bitmap, int32_t y) {
  uint8_t* row = bitmap->Row(y);
  if (y == 0) {
    std::memset(row, 0, static_cast<size_t>(bitmap->stride));
  } else {
    std::memcpy(row, bitmap->Row(y - 1), static_cast<size_t>(bitmap->stride));
  }
}

}  // namespace

int64_t KLJBig2GenericContextSize(int32_t gbTemplate) {
  return gbTemplate == 0 ? 1 << 16 : gbTemplate == 1 ? 1 << 13 : 1 << 10;
}

int64_t KLJBig2RefineContextSize(int32_t grTemplate) { return grTemplate == 0 ? 1 << 13 : 1 << 10; }

int32_t CKLJBig2Decoder::DecodeGeneric(const CKLJBig2GenericParams* params, CKLMQDecoder* mq,
                                       CKLJBig2Bitmap* bitmap, uint8_t* contexts) {
  if (params->mmr || params->gbTemplate < 0 || params->gbTemplate > 3) return -1;
  const GenericTemplate& t = kGenericTemplates[params->gbTemplate];
  const int32_t width = bitmap->width;
  const uint32_t mask0 = (1u << t.row0Bits) - 1;
  const uint32_t mask1 = (1u << t.row1Bits) - 1;
  const uint32_t mask2 = (1u << t.row2Bits) - 1;
  int32_t ltp = 0;
  for (int32_t y = 0; y < bitmap->height; ++y) {
    if (params->tpgdon) {
      ltp ^= mq->DecodeBit(contexts + t.sltpContext);
      if (ltp) {
        CopyPreviousRow(bitmap, y);
        continue;
      }
    }
    uint8_t* row = bitmap->Row(y);
    const uint8_t* row1 = y >= 1 ? bitmap->Row(y - 1) : nullptr;
    const uint8_t* row2 = y >= 2 ? bitmap->Row(y - 2) : nullptr;
    uint32_t r0 = 0, r1 = 0, r2 = 0;
    for (int32_t k = t.row1Lead - t.row1Bits + 1; k <= t.row1Lead; ++k) r1 = (r1 << 1) | RowPixel(row1, k, width);
    for (int32_t k = t.row2Lead - t.row2Bits + 1; k <= t.row2Lead; ++k) r2 = (r2 << 1) | RowPixel(row2, k, width);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t cx = r0 | (r1 << t.row1Shift) | (r2 << t.row2Shift);
      for (int32_t i = 0; i < t.atCount; ++i) {
        const int64_t ay = int64_t{y} + params->at[2 * i + 1];
        if (ay < 0 || ay > y) continue;  // rows below are not decoded yet
        cx |= RowPixel(bitmap->Row(static_cast<int32_t>(ay)), int64_t{x} + params->at[2 * i], width) << t.atShift[i];
      }
      const uint32_t d = static_cast<uint32_t>(mq->DecodeBit(contexts + cx));
      if (d) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      r0 = ((r0 << 1) | d) & mask0;
      r1 = ((r1 << 1) | RowPixel(row1, int64_t{x} + 1 + t.row1Lead, width)) & mask1;
      r2 = ((r2 << 1) | RowPixel(row2, int64_t{x} + 1 + t.row2Lead, width)) & mask2;
    }
  }
  return 0;
}

namespace {

// The refinement context of one pixel: B are pixels of the bitmap being decoded around (x, y),
// R pixels of the reference around (rx, ry).
struct RefineWindow {
  const CKLJBig2Bitmap* bitmap;
  const CKLJBig2Bitmap* reference;
  int32_t grTemplate;
  int8_t at[4];

  uint32_t B(int64_t x, int64_t y) const { return static_cast<uint32_t>(CKLJBig2Bitmap::GetPixel(bitmap, x, y)); }
  uint32_t R(int64_t x, int64_t y) const { return static_cast<uint32_t>(CKLJBig2Bitmap::GetPixel(reference, x, y)); }

  uint32_t Context(int64_t x, int64_t y, int64_t rx, int64_t ry) const {
    if (grTemplate == 0) {
      return B(x - 1, y) | B(x + 1, y - 1) << 1 | B(x, y - 1) << 2 | B(x + at[0], y + at[1]) << 3 |
             R(rx + 1, ry + 1) << 4 | R(rx, ry + 1) << 5 | R(rx - 1, ry + 1) << 6 | R(rx + 1, ry) << 7 |
             R(rx, ry) << 8 | R(rx - 1, ry) << 9 | R(rx + 1, ry - 1) << 10 | R(rx, ry - 1) << 11 |
             R(rx + at[2], ry + at[3]) << 12;
    }
    return B(x - 1, y) | B(x + 1, y - 1) << 1 | B(x, y - 1) << 2 | B(x - 1, y - 1) << 3 |
           R(rx + 1, ry + 1) << 4 | R(rx, ry + 1) << 5 | R(rx + 1, ry) << 6 | R(rx, ry) << 7 |
           R(rx - 1, ry) << 8 | R(rx, ry - 1) << 9;
  }

  // The value of the 3 x 3 reference neighbourhood when all nine pixels agree, else -1.
  int32_t Typical(int64_t rx, int64_t ry) const {
    const uint32_t first = R(rx - 1, ry - 1);
    for (int64_t dy = -1; dy <= 1; ++dy) {
      for (int64_t dx = -1; dx <= 1; ++dx) {
        if (R(rx + dx, ry + dy) != first) return -1;
      }
    }
    return static_cast<int32_t>(first);
  }
};

}  // namespace

int32_t CKLJBig2Decoder::DecodeRefinement(const CKLJBig2RefineParams* params, CKLMQDecoder* mq,
                                          CKLJBig2Bitmap* bitmap, uint8_t* contexts) {
  if (bitmap->width <= 0 || bitmap->height <= 0) return 0;
  RefineWindow w = {bitmap, params->reference, params->grTemplate ? 1 : 0, {}};
  std::memcpy(w.at, params->at, sizeof w.at);
  // Typical prediction reuses one context of the template as its own.
  const uint32_t sltpContext = w.grTemplate == 0 ? 0x0100 : 0x0080;
  int32_t ltp = 0;
  for (int32_t y = 0; y < bitmap->height; ++y) {
    if (params->tpgron) ltp ^= mq->DecodeBit(contexts + sltpContext);
    const int64_t ry = int64_t{y} - params->dy;
    uint8_t* row = bitmap->Row(y);
    for (int32_t x = 0; x < bitmap->width; ++x) {
      const int64_t rx = int64_t{x} - params->dx;
      int32_t d = ltp ? w.Typical(rx, ry) : -1;
      if (d < 0) d = mq->DecodeBit(contexts + w.Context(x, y, rx, ry));
      if (d) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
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
  CKLJBig2Bitmap* region = CKLJBig2Bitmap::Create(info.width, info.height);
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
  return PlaceRegion(segment, region, info);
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
    params.dx = -info.x;
    params.dy = -info.y;
  }
  params.reference = reference;
  CKLJBig2Bitmap* region = CKLJBig2Bitmap::Create(info.width, info.height);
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
  return PlaceRegion(segment, region, info);
}
