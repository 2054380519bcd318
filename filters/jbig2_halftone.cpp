// Pattern dictionaries and halftone regions of JBIG2: the collective pattern bitmap cut into
// patterns, the gray-scale image decoded in Gray-coded bit planes, and the grid of patterns drawn
// into the region.
#include <cstring>

#include "core/limits.h"
#include "filters/jbig2_decoder.h"

namespace {

struct HalftoneParams {
  int32_t mmr = 0;
  int32_t gbTemplate = 0;
  int32_t enableSkip = 0;
  int32_t combOp = 0;
  int32_t defaultPixel = 0;
  uint32_t gridWidth = 0;
  uint32_t gridHeight = 0;
  int32_t gridX = 0;
  int32_t gridY = 0;
  uint16_t stepX = 0;
  uint16_t stepY = 0;

  // The top-left pixel of grid cell (m, n), in region pixels.
  int64_t CellX(int64_t m, int64_t n) const { return (int64_t{gridX} + m * stepY + n * stepX) >> 8; }
  int64_t CellY(int64_t m, int64_t n) const { return (int64_t{gridY} + m * stepX - n * stepY) >> 8; }
};

// The gray-scale image's generic parameters: template, no typical prediction, the fixed adaptive
// pixels of gray-scale planes.
CKLJBig2GenericParams GrayPlaneParams(int32_t gbTemplate) {
  CKLJBig2GenericParams params;
  params.gbTemplate = gbTemplate;
  const int8_t at[8] = {static_cast<int8_t>(gbTemplate <= 1 ? 3 : 2), -1, -3, -1, 2, -2, -2, -2};
  std::memcpy(params.at, at, sizeof at);
  return params;
}

// HSKIP: 1 for the grid cells whose pattern would fall wholly outside the region.
CKLJBig2Bitmap* MakeSkipMask(const HalftoneParams& p, int64_t patternWidth, int64_t patternHeight,
                             const CKLJBig2Bitmap* region) {
  CKLJBig2Bitmap* skip = CKLJBig2Bitmap::Create(p.gridWidth, p.gridHeight);
  if (!skip) return nullptr;
  for (int64_t m = 0; m < p.gridHeight; ++m) {
    for (int64_t n = 0; n < p.gridWidth; ++n) {
      const int64_t x = p.CellX(m, n), y = p.CellY(m, n);
      const bool outside = x + patternWidth <= 0 || x >= region->width || y + patternHeight <= 0 ||
                           y >= region->height;
      if (outside) skip->SetPixel(static_cast<int32_t>(n), static_cast<int32_t>(m), 1);
    }
  }
  return skip;
}

// Decodes the `bits` Gray-coded planes into one bitmap per plane, plane `bits - 1` first, each
// then made binary by XOR with the plane above it. Arithmetic planes share one decoder and its
// contexts; MMR planes follow each other, each from the byte after the last one's end. False
// without memory.
bool DecodeGrayPlanes(const HalftoneParams& p, int32_t bits, const CKLJBig2Bitmap* skip,
                      CKLBitReader* data, CKLArray<CKLJBig2Bitmap*>* planes) {
  if (!planes->Resize(bits)) return false;
  const CKLJBig2GenericParams params = GrayPlaneParams(p.gbTemplate);
  CKLArray<uint8_t> contexts;
  CKLMQDecoder mq;
  if (!p.mmr) {
    if (!contexts.Resize(KLJBig2GenericContextSize(p.gbTemplate))) return false;
    CKLMQDecoder::Init(&mq, data);
  }
  for (int32_t j = bits - 1; j >= 0; --j) {
    CKLJBig2Bitmap* plane = CKLJBig2Bitmap::Create(p.gridWidth, p.gridHeight);
    if (!plane) return false;
    (*planes)[j] = plane;
    if (p.mmr) {
      CKLJBig2Decoder::DecodeMMR(data, plane);
    } else {
      CKLJBig2Decoder::DecodeGeneric(&params, &mq, plane, contexts.Data(), skip);
    }
    if (j + 1 < bits) CKLJBig2Bitmap::ComposeWhole(plane, (*planes)[j + 1], JBIG2_COMPOSE_XOR);
  }
  return true;
}

// Draws the pattern of every grid cell's gray value into the region with the halftone's operator.
void DrawGrid(const HalftoneParams& p, const CKLArray<CKLJBig2Bitmap*>& planes,
              const CKLJBig2SymbolDict* patterns, CKLJBig2Bitmap* region) {
  const int64_t last = patterns->symbols.Count() - 1;
  for (int64_t m = 0; m < p.gridHeight; ++m) {
    for (int64_t n = 0; n < p.gridWidth; ++n) {
      int64_t gray = 0;
      for (int64_t j = 0; j < planes.Count(); ++j) gray |= int64_t{CKLJBig2Bitmap::GetPixel(planes[j], n, m)} << j;
      // A gray value past the last pattern takes the last.
      const CKLJBig2Bitmap* pattern = patterns->symbols[gray < last ? gray : last];
      CKLJBig2Bitmap::Compose(region, pattern, p.CellX(m, n), p.CellY(m, n), p.combOp);
    }
  }
}

// Decodes the gray-scale image and draws its cells into the region; false without memory.
bool DrawCells(const HalftoneParams& p, int32_t bits, const CKLJBig2SymbolDict* patterns, CKLBitReader* data,
               CKLJBig2Bitmap* region) {
  const CKLJBig2Bitmap* first = patterns->symbols[0];
  // Skipped cells are those whose patterns fall wholly outside the region, so their gray values
  // never show: arithmetic planes leave them undecoded, MMR planes code every cell all the same.
  const bool useSkip = p.enableSkip && !p.mmr;
  CKLJBig2Bitmap* skip = useSkip ? MakeSkipMask(p, first->width, first->height, region) : nullptr;
  CKLArray<CKLJBig2Bitmap*> planes;
  const bool decoded = (!useSkip || skip) && DecodeGrayPlanes(p, bits, skip, data, &planes);
  if (decoded) DrawGrid(p, planes, patterns, region);
  for (CKLJBig2Bitmap* plane : planes) CKLJBig2Bitmap::Release(plane);
  CKLJBig2Bitmap::Release(skip);
  return decoded;
}

const CKLJBig2SymbolDict* ReferredPatterns(const CKLJBig2Decoder* decoder, const CKLJBig2Segment* segment) {
  for (uint32_t number : segment->referred) {
    const CKLJBig2Segment* found = decoder->FindSegment(number);
    if (found && found->Type() == 16) return found->dict;
  }
  return nullptr;
}

}  // namespace

int32_t CKLJBig2Decoder::ReadPatternDictionary(CKLJBig2Segment* segment, CKLBitReader* data) {
  if (data->remaining < 7) return -2;
  const uint32_t flags = data->ReadU8();
  const int64_t patternWidth = data->ReadU8();
  const int64_t patternHeight = data->ReadU8();
  const int64_t count = int64_t{data->ReadU32()} + 1;
  CKLJBig2GenericParams params;
  params.mmr = flags & 1;
  params.gbTemplate = (flags >> 1) & 3;
  // The first adaptive pixel sits one pattern to the left, which an 8-bit offset must hold.
  if (patternWidth == 0 || patternWidth > 128 || patternHeight == 0 || count > kl_limits::kMaxJBig2Symbols) return -1;
  const int8_t at[8] = {static_cast<int8_t>(-patternWidth), 0, -3, -1, 2, -2, -2, -2};
  std::memcpy(params.at, at, sizeof at);
  // The collective bitmap and the patterns cut from it are drawn on the page by halftone regions.
  const int64_t collectiveWidth = patternWidth * count;
  if (!SpendOnPage(collectiveWidth, patternHeight) || !SpendOnPage(patternWidth, patternHeight * count)) return -1;
  CKLJBig2Bitmap* collective = CKLJBig2Bitmap::Create(collectiveWidth, patternHeight);
  CKLJBig2SymbolDict* dict = CKLJBig2SymbolDict::Create(count);
  CKLArray<uint8_t> contexts;
  if (!collective || !dict || !contexts.Resize(KLJBig2GenericContextSize(params.gbTemplate))) {
    CKLJBig2Bitmap::Release(collective);
    CKLJBig2SymbolDict::Release(dict);
    return -2;
  }
  if (params.mmr) {
    DecodeMMR(data, collective);
  } else {
    CKLMQDecoder mq;
    CKLMQDecoder::Init(&mq, data);
    DecodeGeneric(&params, &mq, collective, contexts.Data());
  }
  for (int64_t i = 0; i < count; ++i) {
    CKLJBig2Bitmap* pattern = CKLJBig2Bitmap::Create(patternWidth, patternHeight);
    if (!pattern) break;
    CKLJBig2Bitmap::Compose(pattern, collective, -i * patternWidth, 0, JBIG2_COMPOSE_REPLACE);
    dict->symbols[i] = pattern;
  }
  CKLJBig2Bitmap::Release(collective);
  segment->dict = dict;
  return 0;
}

int32_t CKLJBig2Decoder::ReadHalftoneRegion(CKLJBig2Segment* segment, CKLBitReader* data) {
  if (data->remaining < 17 + 21) return -2;
  const CKLJBig2RegionInfo info = CKLJBig2RegionInfo::Read(data);
  const uint32_t flags = data->ReadU8();
  HalftoneParams p;
  p.mmr = flags & 1;
  p.gbTemplate = (flags >> 1) & 3;
  p.enableSkip = (flags >> 3) & 1;
  p.combOp = (flags >> 4) & 7;
  p.defaultPixel = (flags >> 7) & 1;
  p.gridWidth = data->ReadU32();
  p.gridHeight = data->ReadU32();
  p.gridX = static_cast<int32_t>(data->ReadU32());
  p.gridY = static_cast<int32_t>(data->ReadU32());
  p.stepX = data->ReadU16();
  p.stepY = data->ReadU16();
  const CKLJBig2SymbolDict* patterns = ReferredPatterns(this, segment);
  if (!patterns || patterns->symbols.Empty() || !patterns->symbols[0]) return -2;
  for (const CKLJBig2Bitmap* pattern : patterns->symbols) {
    if (!pattern) return -2;
  }
  // The planes number the patterns as symbol IDs number symbols.
  const int32_t bits = CKLJBig2TextParams::SymbolCodeLength(patterns->symbols.Count());
  const CKLJBig2Bitmap* first = patterns->symbols[0];
  // The region, every plane and every cell (the pattern drawn and the gray value gathered for
  // it) are paid for; a grid without cells has no planes to decode.
  constexpr int64_t kCellWork = 32;
  const bool hasCells = p.gridWidth > 0 && p.gridHeight > 0;
  if (!SpendOnPage(info.width, info.height) ||
      (hasCells && (!SpendOnPage(p.gridWidth, int64_t{p.gridHeight} * (bits + 1)) ||
                    !SpendOnPage(int64_t{first->width} * first->height + kCellWork, int64_t{p.gridWidth} * p.gridHeight)))) {
    return -1;
  }
  CKLJBig2Bitmap* region = CKLJBig2Bitmap::Create(info.width, info.height);
  if (!region) return -2;
  if (p.defaultPixel) std::memset(region->Data(), 0xFF, static_cast<size_t>(region->ByteCount()));
  if (hasCells && !DrawCells(p, bits, patterns, data, region)) {
    CKLJBig2Bitmap::Release(region);
    return -2;
  }
  return PlaceRegion(segment, region, info.x, info.y, info.op);
}
