// Text region segments of JBIG2: symbol instances placed strip by strip, each by its position
// deltas, its symbol ID and an optional refinement, with arithmetic or Huffman coding.
#include <cstring>
#include <new>

#include "core/limits.h"
#include "filters/jbig2_decoder.h"

namespace {

// Reads the symbol ID Huffman table that begins the coded data of a Huffman text region: run
// codes, then one code length per symbol. Null when it is malformed.
CKLJBig2HuffTable* ReadSymbolIdTable(CKLJBig2HuffReader* huff, int64_t symbolCount) {
  int32_t runLengths[35];
  for (int32_t& length : runLengths) length = static_cast<int32_t>(huff->ReadBits(4));
  CKLJBig2HuffTable* runs = CKLJBig2HuffTable::BuildFromLengths(runLengths, 35);
  CKLArray<int32_t> lengths;
  if (!runs || !lengths.Resize(symbolCount)) {
    CKLJBig2HuffTable::Delete(runs);
    return nullptr;
  }
  bool ok = true;
  for (int64_t i = 0; ok && i < symbolCount;) {
    int32_t oob = 0;
    const int32_t code = huff->Decode(runs, &oob);
    int64_t repeat = 1;
    int32_t length = code;
    if (code == 32) {
      ok = i > 0;
      repeat = 3 + huff->ReadBits(2);
      length = ok ? lengths[i - 1] : 0;
    } else if (code == 33) {
      repeat = 3 + huff->ReadBits(3);
      length = 0;
    } else if (code == 34) {
      repeat = 11 + huff->ReadBits(7);
      length = 0;
    } else if (code < 0 || code > 34) {
      ok = false;
    }
    for (; ok && repeat > 0 && i < symbolCount; --repeat) lengths[i++] = length;
  }
  CKLJBig2HuffTable::Delete(runs);
  if (!ok) return nullptr;
  huff->AlignToByte();
  return CKLJBig2HuffTable::BuildFromLengths(lengths.Data(), static_cast<int32_t>(symbolCount));
}

// The symbol with the given ID across the dictionaries, or null.
const CKLJBig2Bitmap* SymbolById(const CKLJBig2SymbolDict* const* dicts, int32_t dictCount, int64_t id) {
  for (int32_t i = 0; i < dictCount; ++i) {
    const int64_t n = dicts[i]->symbols.Count();
    if (id < n) return dicts[i]->symbols[id];
    id -= n;
  }
  return nullptr;
}

}  // namespace

int32_t CKLJBig2TextParams::SymbolCodeLength(int64_t count) {
  int32_t bits = 0;
  while ((int64_t{1} << bits) < count) ++bits;
  return bits;
}

bool CKLJBig2TextParams::MakeContexts(int64_t symbolCount) {
  iaid.codeLength = SymbolCodeLength(symbolCount);
  const int64_t idContexts = int64_t{1} << iaid.codeLength;
  if (!contexts.Resize(kValueCount * CKLMQDecoder::kIntContexts + idContexts)) return false;
  iaid.contexts = contexts.Data() + kValueCount * CKLMQDecoder::kIntContexts;
  return true;
}

int32_t CKLJBig2TextParams::Decode(int32_t which, CKLJBig2HuffReader* huff, CKLMQDecoder* mq,
                                   int64_t* value) {
  if (huffman) {
    int32_t oob = 0;
    *value = huff->Decode(tables[which], &oob);
    return oob;
  }
  int32_t v = 0;
  const int32_t oob = mq->DecodeInt(Context(which), &v);
  *value = v;
  return oob;
}

namespace {

// The values that code one instance's refinement.
struct RefineDeltas {
  int64_t rdw = 0, rdh = 0, rdx = 0, rdy = 0, size = 0;
};

RefineDeltas ReadRefineDeltas(CKLJBig2TextParams* p, CKLJBig2HuffReader* huff, CKLMQDecoder* mq) {
  RefineDeltas d;
  p->Decode(CKLJBig2TextParams::kRDW, huff, mq, &d.rdw);
  p->Decode(CKLJBig2TextParams::kRDH, huff, mq, &d.rdh);
  p->Decode(CKLJBig2TextParams::kRDX, huff, mq, &d.rdx);
  p->Decode(CKLJBig2TextParams::kRDY, huff, mq, &d.rdy);
  if (p->huffman) {
    p->Decode(CKLJBig2TextParams::kRSIZE, huff, mq, &d.size);
    huff->AlignToByte();
  }
  return d;
}

// The refined bitmap of one instance, or null.
CKLJBig2Bitmap* RefineInstance(CKLJBig2TextParams* p, const CKLJBig2Bitmap* symbol, const RefineDeltas& d,
                               CKLJBig2HuffReader* huff, uint8_t* refineContexts, CKLMQDecoder* mq) {
  CKLJBig2Bitmap* refined = CKLJBig2Bitmap::Create(symbol->width + d.rdw, symbol->height + d.rdh);
  if (!refined || !refineContexts) {
    CKLJBig2Bitmap::Release(refined);
    return nullptr;
  }
  CKLJBig2RefineParams params;
  params.grTemplate = p->rTemplate;
  params.reference = symbol;
  params.dx = (d.rdw >> 1) + d.rdx;
  params.dy = (d.rdh >> 1) + d.rdy;
  std::memcpy(params.at, p->rat, sizeof params.at);
  if (!p->huffman) {
    CKLJBig2Decoder::DecodeRefinement(&params, mq, refined, refineContexts);
    return refined;
  }
  // With Huffman coding the refinement is arithmetic coded in the next `size` bytes.
  const int64_t at = huff->BytePosition();
  const int64_t left = huff->Length() - at > 0 ? huff->Length() - at : 0;
  CKLBitReader window;
  window.next = huff->Data() + (at < huff->Length() ? at : huff->Length());
  window.remaining = static_cast<int32_t>(d.size < 0 ? 0 : d.size < left ? d.size : left);
  CKLMQDecoder local;
  CKLMQDecoder::Init(&local, &window);
  CKLJBig2Decoder::DecodeRefinement(&params, &local, refined, refineContexts);
  huff->SkipBytes(d.size);
  return refined;
}

}  // namespace

int32_t CKLJBig2Decoder::DecodeTextRegion(CKLJBig2TextParams* p, const CKLJBig2SymbolDict* const* dicts,
                                          int32_t dictCount, CKLJBig2Bitmap* region,
                                          CKLJBig2HuffReader* huff, uint8_t* refineContexts,
                                          CKLMQDecoder* mq) {
  int64_t symbolCount = 0;
  for (int32_t i = 0; i < dictCount; ++i) symbolCount += dicts[i]->symbols.Count();
  CKLJBig2HuffTable* idTable = nullptr;
  if (p->huffman && p->fixedIdBits < 0) {
    idTable = ReadSymbolIdTable(huff, symbolCount);
    if (!idTable) return -1;
  }
  std::memset(region->Data(), p->defaultPixel ? 0xFF : 0, static_cast<size_t>(region->ByteCount()));
  int64_t dt = 0;
  p->Decode(CKLJBig2TextParams::kDT, huff, mq, &dt);
  int64_t stripT = -dt * p->strips;
  int64_t firstS = 0;
  int64_t instances = 0;
  int64_t curS = 0;
  int32_t result = 0;
  while (result == 0 && instances < p->numInstances) {
    p->Decode(CKLJBig2TextParams::kDT, huff, mq, &dt);
    stripT += dt * p->strips;
    for (bool first = true;; first = false) {
      // Once the data has run out, what would be decoded is not in it.
      if (p->huffman ? huff->Exhausted() : mq->Exhausted()) {
        result = -1;
        break;
      }
      int64_t delta = 0;
      if (first) {
        p->Decode(CKLJBig2TextParams::kFS, huff, mq, &delta);
        firstS += delta;
      } else if (p->Decode(CKLJBig2TextParams::kDS, huff, mq, &delta)) {
        break;
      }
      // Valid data ends each strip before the announced count is passed. Data that does not would
      // run on while the budget lasts (the arithmetic decoder never runs out of bits).
      if (instances >= p->numInstances) {
        result = -1;
        break;
      }
      curS = first ? firstS : curS + delta + p->dsOffset;
      int64_t curT = 0;
      if (p->strips > 1) {
        if (p->huffman) {
          curT = huff->ReadBits(p->logStrips);
        } else {
          p->Decode(CKLJBig2TextParams::kIT, huff, mq, &curT);
        }
      }
      const int64_t t = stripT + curT;
      int64_t id;
      if (!p->huffman) {
        id = mq->DecodeIAID(p->iaid.contexts, p->iaid.codeLength);
      } else if (p->fixedIdBits >= 0) {
        id = huff->ReadBits(p->fixedIdBits);
      } else {
        int32_t oob = 0;
        id = huff->Decode(idTable, &oob);
      }
      const CKLJBig2Bitmap* symbol = id < symbolCount ? SymbolById(dicts, dictCount, id) : nullptr;
      if (!symbol) {
        result = -2;
        break;
      }
      int64_t ri = 0;
      if (p->refine) {
        if (p->huffman) {
          ri = huff->ReadBits(1);
        } else {
          p->Decode(CKLJBig2TextParams::kRI, huff, mq, &ri);
        }
      }
      RefineDeltas deltas;
      if (ri) deltas = ReadRefineDeltas(p, huff, mq);
      const int64_t drawnWidth = symbol->width + deltas.rdw, drawnHeight = symbol->height + deltas.rdh;
      if (drawnWidth < 0 || drawnHeight < 0) {
        result = -2;
        break;
      }
      // An instance costs the decoding of its values as well as its pixels: some 1024 pixels'
      // worth, so that the instances of tiny symbols, or of a region cut to a small page, are
      // bounded as pixels are. A refinement is paid for before it is decoded.
      constexpr int64_t kInstanceWork = 992;
      if (!SpendPixels(drawnWidth, drawnHeight, &p->allowance) || !SpendPixels(kInstanceWork, 1, &p->allowance)) {
        result = -1;
        break;
      }
      CKLJBig2Bitmap* refined = nullptr;
      if (ri) {
        refined = RefineInstance(p, symbol, deltas, huff, refineContexts, mq);
        if (!refined) {
          result = -2;
          break;
        }
        symbol = refined;
      }
      const int64_t w = symbol->width, h = symbol->height;
      const int64_t advance = (p->transposed ? h : w) - 1;
      // REFCORNER: bit 0 clear is a bottom corner, bit 1 set a right corner.
      const bool bottom = (p->refCorner & 1) == 0;
      const bool right = (p->refCorner & 2) != 0;
      int64_t x, y;
      if (!p->transposed) {
        if (right) curS += advance;
        x = right ? curS - w + 1 : curS;
        y = bottom ? t - h + 1 : t;
        if (!right) curS += advance;
      } else {
        if (bottom) curS += advance;
        x = right ? t - w + 1 : t;
        y = bottom ? curS - h + 1 : curS;
        if (!bottom) curS += advance;
      }
      CKLJBig2Bitmap::Compose(region, symbol, x - p->originX, y - p->originY, p->combOp);
      CKLJBig2Bitmap::Release(refined);
      ++instances;
    }
  }
  CKLJBig2HuffTable::Delete(idTable);
  return result;
}

int32_t CKLJBig2Decoder::ReadTextRegion(CKLJBig2Segment* segment, CKLBitReader* data) {
  if (data->remaining < 17) return -2;
  const CKLJBig2RegionInfo info = CKLJBig2RegionInfo::Read(data);
  const uint32_t flags = data->ReadU16();
  CKLJBig2TextParams p;
  p.huffman = flags & 1;
  p.refine = (flags >> 1) & 1;
  p.logStrips = (flags >> 2) & 3;
  p.strips = 1 << p.logStrips;
  p.refCorner = (flags >> 4) & 3;
  p.transposed = (flags >> 6) & 1;
  p.combOp = (flags >> 7) & 3;
  p.defaultPixel = (flags >> 9) & 1;
  p.dsOffset = static_cast<int32_t>((flags >> 10) & 0x1F);
  if (p.dsOffset & 0x10) p.dsOffset -= 32;
  p.rTemplate = (flags >> 15) & 1;
  const uint32_t huffFlags = p.huffman ? data->ReadU16() : 0;
  if (p.refine && p.rTemplate == 0) {
    for (int8_t& a : p.rat) a = static_cast<int8_t>(data->ReadU8());
  }
  p.numInstances = data->ReadU32();
  if (p.huffman) {
    // Standard table per selection value (0 custom, -2/-3 a reserved value).
    static constexpr int32_t kChoices[8][4] = {
        {6, 7, -2, 0},   {8, 9, 10, 0},   {11, 12, 13, 0}, {14, 15, -3, 0},
        {14, 15, -2, 0}, {14, 15, -3, 0}, {14, 15, -3, 0}, {1, 0, 0, 0},
    };
    int32_t nextCustom = 0;
    for (int32_t i = 0; i <= CKLJBig2TextParams::kRSIZE; ++i) {
      const int32_t selection = i < CKLJBig2TextParams::kRSIZE ? (huffFlags >> (2 * i)) & 3 : (huffFlags >> 14) & 1;
      const int32_t standard = kChoices[i][selection];
      if (standard < 0) return standard;
      p.tables[i] = SelectTable(segment, standard, &nextCustom);
      if (!p.tables[i]) return i == CKLJBig2TextParams::kRSIZE ? -3 : -2;
    }
  }
  CKLArray<const CKLJBig2SymbolDict*> dicts;
  if (!GetReferredDicts(segment, &dicts)) return -2;
  // Without symbols the region draws nothing; the rest of the page still decodes.
  if (dicts.Empty() || !dicts[0]) return 0;
  int64_t usable = 0;
  int64_t symbolCount = 0;
  while (usable < dicts.Count() && dicts[usable]) symbolCount += dicts[usable++]->symbols.Count();
  if (symbolCount > kl_limits::kMaxJBig2Symbols) return -2;
  CKLArray<uint8_t> refineContexts;
  if (p.refine && !refineContexts.Resize(KLJBig2RefineContextSize(p.rTemplate))) return -2;
  // Only the part that falls on the page is drawn.
  CKLJBig2RegionPart part;
  if (!RegionPart(segment, info, false, &part)) return 0;
  const int64_t width = part.x1 - part.x0, height = part.y1 - part.y0;
  if (!SpendPixels(width, height)) return -1;
  CKLJBig2Bitmap* region = CKLJBig2Bitmap::Create(width, height);
  if (!region) return -2;
  p.originX = part.x0;
  p.originY = part.y0;
  p.allowance = allowance;
  CKLJBig2HuffReader huff;
  CKLMQDecoder mq;
  if (p.huffman) {
    huff.Init(data);
  } else {
    CKLMQDecoder::Init(&mq, data);
    if (!p.MakeContexts(symbolCount)) {
      CKLJBig2Bitmap::Release(region);
      return -2;
    }
  }
  DecodeTextRegion(&p, dicts.Data(), static_cast<int32_t>(usable), region, &huff,
                   refineContexts.Empty() ? nullptr : refineContexts.Data(), &mq);
  allowance = p.allowance;
  return PlaceRegion(segment, region, info.x + part.x0, info.y + part.y0, info.op);
}
