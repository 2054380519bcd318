// Symbol dictionary segments of JBIG2: height classes of symbols coded directly, by refinement
// of one earlier symbol, as aggregates of several, or as slices of one collective bitmap; then the
// list of exported symbols.
#include <cstring>
#include <new>

#include "core/limits.h"
#include "filters/jbig2_decoder.h"

namespace {

struct SymbolParams {
  int32_t huffman = 0;
  int32_t refAgg = 0;
  int64_t numInput = 0;
  int64_t numNew = 0;
  int64_t numExported = 0;
  // Huffman tables: DH, DW, BMSIZE, AGGINST (shared).
  const CKLJBig2HuffTable* tables[4] = {};
  int32_t genericTemplate = 0;
  int8_t at[8] = {};
  int32_t refineTemplate = 0;
  int8_t rat[4] = {};
};

// The values of a dictionary: the Huffman tables by these indices, and the integer contexts of the
// arithmetic ones (EX takes BMSIZE's place, which only Huffman has). Refinements and aggregates
// decode their values with the contexts and tables of the dictionary's text region parameters.
enum { kDH = 0, kDW = 1, kBMSIZE = 2, kAGGINST = 3, kEX = 2, kContextCount = 4 };

// One symbol dictionary decoding: the candidates (input symbols, then new symbols as they are
// decoded) with the state shared by all symbols of the dictionary.
class SymbolDecoder {
 public:
  SymbolDecoder(CKLJBig2Decoder* owner, const SymbolParams& params, CKLJBig2SymbolDict* all)
      : owner_(owner), p_(params), all_(all) {}

  SymbolDecoder(const SymbolDecoder&) = delete;
  SymbolDecoder& operator=(const SymbolDecoder&) = delete;

  // The exported symbols, or null when the dictionary cannot be decoded.
  CKLJBig2SymbolDict* Run(CKLBitReader* data);

 private:
  bool Start(CKLBitReader* data);
  bool DecodeHeightClass();
  // One value by table or integer context; 1 for out-of-band.
  int32_t DecodeValue(int32_t which, int64_t* value);
  // Past the end of the data, so that the values that would follow are not in it.
  bool DataRanOut() const { return p_.huffman ? huff_.Exhausted() : mq_.Exhausted(); }
  CKLJBig2Bitmap* DecodeSymbol(int64_t width, int64_t height);
  CKLJBig2Bitmap* DecodeRefinedSymbol(int64_t width, int64_t height);
  CKLJBig2Bitmap* DecodeAggregate(int64_t width, int64_t height, int64_t instances);
  bool DecodeCollective(int64_t firstSymbol, int64_t totalWidth, int64_t height);
  // Takes a bitmap of width x height from the page's allowance and the stream's budget.
  bool Spend(int64_t width, int64_t height);
  CKLJBig2Bitmap* Refine(int64_t width, int64_t height, const CKLJBig2Bitmap* reference, int64_t dx,
                         int64_t dy);
  CKLJBig2SymbolDict* Export();

  CKLJBig2Decoder* owner_;
  const SymbolParams& p_;
  CKLJBig2SymbolDict* all_;  // numInput + numNew slots
  int64_t decoded_ = 0;
  int64_t classHeight_ = 0;
  CKLArray<int64_t> widths_;  // the widths of the class's symbols (collective bitmaps)
  CKLJBig2HuffReader huff_;
  CKLMQDecoder mq_;
  CKLArray<uint8_t> contexts_;  // kContextCount x 512
  CKLArray<uint8_t> genericContexts_;
  CKLArray<uint8_t> refineContexts_;
  // Shared by every refinement and aggregate of the dictionary, as their contexts are.
  CKLJBig2TextParams text_;
};

bool SymbolDecoder::Start(CKLBitReader* data) {
  const int64_t all = p_.numInput + p_.numNew;
  if (p_.huffman) {
    huff_.Init(data);
  } else {
    CKLMQDecoder::Init(&mq_, data);
    if (!contexts_.Resize(kContextCount * CKLMQDecoder::kIntContexts) ||
        !genericContexts_.Resize(KLJBig2GenericContextSize(p_.genericTemplate))) {
      return false;
    }
  }
  if (!p_.refAgg) return true;
  if (!refineContexts_.Resize(KLJBig2RefineContextSize(p_.refineTemplate))) return false;
  text_.huffman = p_.huffman;
  text_.refine = 1;
  text_.refCorner = 1;  // top left
  text_.rTemplate = p_.refineTemplate;
  std::memcpy(text_.rat, p_.rat, sizeof text_.rat);
  if (!p_.huffman) return text_.MakeContexts(all);
  // Huffman aggregates: first S by B.6, S deltas by B.8, T deltas by B.11, the refinement deltas
  // by B.15 and the refinement size by B.1; symbol IDs as fixed-length numbers.
  static constexpr int32_t kStandard[] = {6, 8, 11, 15, 15, 15, 15, 1};
  for (int32_t i = 0; i <= CKLJBig2TextParams::kRSIZE; ++i) {
    text_.tables[i] = CKLJBig2HuffTable::Standard(kStandard[i]);
    if (!text_.tables[i]) return false;
  }
  text_.fixedIdBits = CKLJBig2TextParams::SymbolCodeLength(all);
  return true;
}

int32_t SymbolDecoder::DecodeValue(int32_t which, int64_t* value) {
  if (p_.huffman) {
    int32_t oob = 0;
    *value = huff_.Decode(p_.tables[which], &oob);
    return oob;
  }
  int32_t v = 0;
  const int32_t oob = mq_.DecodeInt(contexts_.Data() + which * CKLMQDecoder::kIntContexts, &v);
  *value = v;
  return oob;
}

CKLJBig2SymbolDict* SymbolDecoder::Run(CKLBitReader* data) {
  CKLJBig2SymbolDict* exported = nullptr;
  if (Start(data)) {
    bool ok = true;
    // Every height class announces at least its height; empty classes are bounded too.
    int64_t classesLeft = p_.numNew + 64;
    while (ok && decoded_ < p_.numNew) ok = classesLeft-- > 0 && DecodeHeightClass();
    if (ok) exported = Export();
  }
  return exported;
}

bool SymbolDecoder::DecodeHeightClass() {
  // Past its data the arithmetic decoder would make up ever wider symbols until the stream's
  // budget is spent: seconds for a dictionary without a page.
  if (DataRanOut()) return false;
  int64_t dh = 0;
  if (DecodeValue(kDH, &dh)) return false;
  classHeight_ += dh;
  if (classHeight_ < 0 || classHeight_ > INT32_MAX) return false;
  int64_t symbolWidth = 0, totalWidth = 0;
  const int64_t first = decoded_;
  widths_.Reset();
  for (;;) {
    if (DataRanOut()) return false;
    int64_t dw = 0;
    if (DecodeValue(kDW, &dw)) break;
    symbolWidth += dw;
    totalWidth += symbolWidth;
    if (symbolWidth < 0 || symbolWidth > INT32_MAX || totalWidth > INT32_MAX) return false;
    if (decoded_ >= p_.numNew) return false;
    CKLJBig2Bitmap* symbol = nullptr;
    if (p_.huffman && !p_.refAgg) {
      if (!widths_.Append(symbolWidth)) return false;
    } else {
      symbol = DecodeSymbol(symbolWidth, classHeight_);
      if (!symbol) return false;
    }
    all_->symbols[p_.numInput + decoded_++] = symbol;
  }
  if (p_.huffman && !p_.refAgg) return DecodeCollective(first, totalWidth, classHeight_);
  return true;
}

bool SymbolDecoder::Spend(int64_t width, int64_t height) { return owner_->SpendOnPage(width, height); }

CKLJBig2Bitmap* SymbolDecoder::DecodeSymbol(int64_t width, int64_t height) {
  if (!Spend(width, height)) return nullptr;
  if (p_.refAgg) {
    int64_t instances = 0;
    if (DecodeValue(kAGGINST, &instances) || instances < 1) return nullptr;
    return instances == 1 ? DecodeRefinedSymbol(width, height) : DecodeAggregate(width, height, instances);
  }
  CKLJBig2Bitmap* symbol = CKLJBig2Bitmap::Create(width, height);
  if (!symbol) return nullptr;
  CKLJBig2GenericParams params;
  params.gbTemplate = p_.genericTemplate;
  std::memcpy(params.at, p_.at, sizeof params.at);
  CKLJBig2Decoder::DecodeGeneric(&params, &mq_, symbol, genericContexts_.Data());
  return symbol;
}

CKLJBig2Bitmap* SymbolDecoder::DecodeRefinedSymbol(int64_t width, int64_t height) {
  int64_t id = 0, dx = 0, dy = 0;
  if (p_.huffman) {
    id = huff_.ReadBits(text_.fixedIdBits);
  } else {
    id = mq_.DecodeIAID(text_.iaid.contexts, text_.iaid.codeLength);
  }
  text_.Decode(CKLJBig2TextParams::kRDX, &huff_, &mq_, &dx);
  text_.Decode(CKLJBig2TextParams::kRDY, &huff_, &mq_, &dy);
  if (id >= p_.numInput + decoded_) return nullptr;
  const CKLJBig2Bitmap* reference = all_->symbols[id];
  if (!reference) return nullptr;
  return Refine(width, height, reference, dx, dy);
}

CKLJBig2Bitmap* SymbolDecoder::Refine(int64_t width, int64_t height, const CKLJBig2Bitmap* reference,
                                      int64_t dx, int64_t dy) {
  CKLJBig2Bitmap* symbol = CKLJBig2Bitmap::Create(width, height);
  if (!symbol) return nullptr;
  CKLJBig2RefineParams params;
  params.grTemplate = p_.refineTemplate;
  params.reference = reference;
  params.dx = dx;
  params.dy = dy;
  std::memcpy(params.at, p_.rat, sizeof params.at);
  if (!p_.huffman) {
    CKLJBig2Decoder::DecodeRefinement(&params, &mq_, symbol, refineContexts_.Data());
    return symbol;
  }
  // With Huffman coding the refinement is arithmetic coded in the next BMSIZE bytes.
  int64_t size = 0;
  text_.Decode(CKLJBig2TextParams::kRSIZE, &huff_, &mq_, &size);
  huff_.AlignToByte();
  CKLBitReader window;
  const int64_t at = huff_.BytePosition();
  const int64_t left = huff_.Length() - at;
  window.next = huff_.Data() + (left > 0 ? at : huff_.Length());
  window.remaining = static_cast<int32_t>(size < 0 ? 0 : size < left ? size : left > 0 ? left : 0);
  CKLMQDecoder mq;
  CKLMQDecoder::Init(&mq, &window);
  CKLJBig2Decoder::DecodeRefinement(&params, &mq, symbol, refineContexts_.Data());
  huff_.SkipBytes(size);
  return symbol;
}

CKLJBig2Bitmap* SymbolDecoder::DecodeAggregate(int64_t width, int64_t height, int64_t instances) {
  text_.numInstances = static_cast<uint32_t>(instances > UINT32_MAX ? UINT32_MAX : instances);
  CKLJBig2Bitmap* symbol = CKLJBig2Bitmap::Create(width, height);
  if (!symbol) return nullptr;
  const CKLJBig2SymbolDict* dicts[1] = {all_};
  // The instances and their refinements are paid from the page's allowance.
  text_.allowance = owner_->allowance;
  owner_->DecodeTextRegion(&text_, dicts, 1, symbol, &huff_, refineContexts_.Data(), &mq_);
  owner_->allowance = text_.allowance;
  return symbol;
}

bool SymbolDecoder::DecodeCollective(int64_t firstSymbol, int64_t totalWidth, int64_t height) {
  int64_t size = 0;
  if (DecodeValue(kBMSIZE, &size) || size < 0) return false;
  huff_.AlignToByte();
  if (!Spend(totalWidth, height)) return false;
  CKLJBig2Bitmap* collective = CKLJBig2Bitmap::Create(totalWidth, height);
  if (!collective) return false;
  const int64_t at = huff_.BytePosition();
  const int64_t left = huff_.Length() - at > 0 ? huff_.Length() - at : 0;
  if (size == 0) {
    // Stored uncompressed, row by row.
    const int64_t rowBytes = (totalWidth + 7) / 8;
    for (int64_t y = 0; y < height; ++y) {
      for (int64_t i = 0; i < rowBytes && i < collective->stride; ++i) {
        const int64_t from = at + y * rowBytes + i;
        collective->Row(static_cast<int32_t>(y))[i] = from < huff_.Length() ? huff_.Data()[from] : 0;
      }
    }
    size = rowBytes * height;
  } else {
    CKLBitReader window;
    window.next = huff_.Data() + (at < huff_.Length() ? at : huff_.Length());
    window.remaining = static_cast<int32_t>(size < left ? size : left);
    CKLJBig2Decoder::DecodeMMR(&window, collective);
  }
  huff_.SkipBytes(size);
  // The class's symbols are the next columns of the collective bitmap, in order.
  int64_t column = 0;
  bool ok = true;
  for (int64_t i = 0; i < widths_.Count() && ok; ++i) {
    CKLJBig2Bitmap* symbol = CKLJBig2Bitmap::Create(widths_[i], height);
    if (!symbol) {
      ok = false;
      break;
    }
    CKLJBig2Bitmap::Compose(symbol, collective, -column, 0, JBIG2_COMPOSE_REPLACE);
    all_->symbols[p_.numInput + firstSymbol + i] = symbol;
    column += widths_[i];
  }
  CKLJBig2Bitmap::Release(collective);
  return ok;
}

CKLJBig2SymbolDict* SymbolDecoder::Export() {
  const int64_t candidates = p_.numInput + p_.numNew;
  CKLJBig2SymbolDict* exported = CKLJBig2SymbolDict::Create(p_.numExported);
  if (!exported) return nullptr;
  auto take = [&](int64_t from, int64_t slot) {
    exported->symbols[slot] = all_->symbols[from];
    CKLJBig2Bitmap::AddRef(exported->symbols[slot]);
  };
  if (p_.huffman) {
    for (int64_t i = 0; i < p_.numExported && i < candidates; ++i) take(i, i);
    return exported;
  }
  int64_t candidate = 0, slot = 0;
  int32_t flag = 0;
  // A run of length 0 moves nothing, so the runs are bounded as well as the candidates.
  int64_t runsLeft = 2 * candidates + 4;
  while (slot < p_.numExported) {
    int32_t run = 0;
    if (runsLeft-- <= 0 || mq_.DecodeInt(contexts_.Data() + kEX * CKLMQDecoder::kIntContexts, &run) ||
        run < 0 || run > candidates - candidate || (flag && run > p_.numExported - slot)) {
      CKLJBig2SymbolDict::Release(exported);
      return nullptr;
    }
    for (int32_t i = 0; i < run; ++i, ++candidate) {
      if (flag) take(candidate, slot++);
    }
    flag ^= 1;
  }
  return exported;
}

}  // namespace

int32_t CKLJBig2Decoder::ReadSymbolDictionary(CKLJBig2Segment* segment, CKLBitReader* data) {
  if (data->remaining < 10) return -2;
  const uint32_t flags = data->ReadU16();
  SymbolParams p;
  p.huffman = flags & 1;
  p.refAgg = (flags >> 1) & 1;
  p.genericTemplate = (flags >> 10) & 3;
  p.refineTemplate = (flags >> 12) & 1;
  if (p.huffman) {
    const int32_t dh = (flags >> 2) & 3, dw = (flags >> 4) & 3;
    if (dh == 2 || dw == 2) return -3;
    int32_t nextCustom = 0;
    const int32_t standard[4] = {dh == 3 ? 0 : 4 + dh, dw == 3 ? 0 : 2 + dw, (flags >> 6) & 1 ? 0 : 1,
                                 (flags >> 7) & 1 ? 0 : 1};
    for (int32_t i = 0; i < 4; ++i) {
      p.tables[i] = SelectTable(segment, standard[i], &nextCustom);
      if (!p.tables[i]) return -3;
    }
  } else {
    const int32_t atBytes = p.genericTemplate == 0 ? 8 : 2;
    for (int32_t i = 0; i < atBytes; ++i) p.at[i] = static_cast<int8_t>(data->ReadU8());
  }
  if (p.refAgg && p.refineTemplate == 0) {
    for (int8_t& a : p.rat) a = static_cast<int8_t>(data->ReadU8());
  }
  p.numExported = data->ReadU32();
  p.numNew = data->ReadU32();

  CKLArray<const CKLJBig2SymbolDict*> inputs;
  if (!GetReferredDicts(segment, &inputs)) return -2;
  for (const CKLJBig2SymbolDict* dict : inputs) p.numInput += dict ? dict->symbols.Count() : 0;
  if (p.numNew > kl_limits::kMaxJBig2Symbols || p.numInput + p.numNew > kl_limits::kMaxJBig2Symbols ||
      p.numExported > p.numInput + p.numNew) {
    return -1;
  }
  CKLJBig2SymbolDict* all = CKLJBig2SymbolDict::Create(p.numInput + p.numNew);
  if (!all) return -1;
  int64_t slot = 0;
  for (const CKLJBig2SymbolDict* dict : inputs) {
    if (!dict) continue;
    for (CKLJBig2Bitmap* symbol : dict->symbols) {
      CKLJBig2Bitmap::AddRef(symbol);
      all->symbols[slot++] = symbol;
    }
  }
  SymbolDecoder decoder(this, p, all);
  segment->dict = decoder.Run(data);
  CKLJBig2SymbolDict::Release(all);
  return segment->dict ? 0 : -1;
}
