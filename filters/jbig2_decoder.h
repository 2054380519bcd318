// CKLJBig2Decoder: one JBIG2 decoding context (the segments of a stream, or of its globals) with
// its pages, the segment loop and the readers of every segment type handled. Segment readers
// return 0 (done), -1 (the segment cannot be used: parsing ends, what is complete is delivered)
// or -2 / -3 (the segment failed: nothing is delivered).
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/bit_reader.h"
#include "core/int_set.h"
#include "core/limits.h"
#include "filters/jbig2_bitmap.h"
#include "filters/jbig2_huffman.h"
#include "filters/jbig2_mq.h"

// The exported symbols of a symbol dictionary: counted references to their bitmaps (a slot may
// be null when its symbol could not be decoded).
struct CKLJBig2SymbolDict {
  CKLArray<CKLJBig2Bitmap*> symbols;

  static CKLJBig2SymbolDict* Create(int64_t count);
  static void Release(CKLJBig2SymbolDict* dict);
};

struct CKLJBig2Segment {
  uint32_t number = 0;
  uint8_t flags = 0;  // bits 0-5 the type, bit 6 the page association size
  CKLArray<uint32_t> referred;
  uint32_t dataLength = 0;
  uint32_t page = 0;
  // The segment's result by type: 0 a symbol dictionary, 16 a pattern dictionary (its patterns
  // as symbols), 4, 20, 36 and 40 a region bitmap, 53 a table.
  CKLJBig2SymbolDict* dict = nullptr;
  CKLJBig2Bitmap* region = nullptr;
  CKLJBig2CustomTable* table = nullptr;

  int32_t Type() const { return flags & 0x3F; }
  void FreeResult();
};

struct CKLJBig2Page {
  enum : int32_t { kFree = 0, kOpen = 1, kComplete = 2, kDelivered = 3 };

  int32_t state = kFree;
  int32_t number = 0;
  uint32_t height = 0;  // 0xFFFFFFFF when unknown
  uint32_t width = 0;
  int32_t xResolution = 0;
  int32_t yResolution = 0;
  int32_t striped = 0;
  CKLJBig2Bitmap* bitmap = nullptr;
  uint16_t maxStripeSize = 0;
  uint16_t flags = 0;

  // Composes a region onto the page bitmap, growing a striped page first. 0; -2 when the page
  // has no bitmap.
  int32_t ComposeRegion(const CKLJBig2Bitmap* region, int64_t x, int64_t y, int32_t op);
  // Makes a striped page's bitmap at least `bottom` rows tall (kept as it is when that cannot be
  // made); new rows take the page's default pixel.
  void GrowTo(int64_t bottom);
};

// The region segment information field that every region segment begins with.
struct CKLJBig2RegionInfo {
  uint32_t width;
  uint32_t height;
  int32_t x;
  int32_t y;
  int32_t op;  // external combination operator

  static CKLJBig2RegionInfo Read(CKLBitReader* reader);
};

// The pixels [x0, x1) x [y0, y1) of a region, in the region's own coordinates.
struct CKLJBig2RegionPart {
  int64_t x0, y0, x1, y1;
};

struct CKLJBig2GenericParams {
  int32_t mmr = 0;
  int32_t gbTemplate = 0;
  int32_t tpgdon = 0;
  int8_t at[8] = {};  // x1, y1, x2, y2, x3, y3, x4, y4
};

struct CKLJBig2RefineParams {
  int32_t grTemplate = 0;
  const CKLJBig2Bitmap* reference = nullptr;
  int64_t dx = 0;
  int64_t dy = 0;
  int32_t tpgron = 0;
  int8_t at[4] = {};  // x1, y1, x2, y2
};

// Everything a text region decoding needs (also used by the aggregates of symbol dictionaries).
struct CKLJBig2TextParams {
  // Indices of the Huffman tables and of the integer contexts; IT and RI have contexts only.
  enum { kFS, kDS, kDT, kRDW, kRDH, kRDX, kRDY, kRSIZE, kIT, kRI, kValueCount };

  int32_t huffman = 0;
  int32_t refine = 0;
  int32_t defaultPixel = 0;
  int32_t combOp = 0;
  int32_t transposed = 0;
  int32_t refCorner = 0;
  int32_t dsOffset = 0;
  uint32_t numInstances = 0;
  int32_t logStrips = 0;
  int32_t strips = 1;
  // Huffman tables by index (shared, not owned; null with arithmetic coding).
  const CKLJBig2HuffTable* tables[kRSIZE + 1] = {};
  // With Huffman coding: -1 reads the symbol ID table from the data; n >= 0 reads symbol IDs as
  // n-bit numbers (the aggregates of Huffman symbol dictionaries).
  int32_t fixedIdBits = -1;
  // Arithmetic contexts: 512 bytes per index, then the IAID contexts.
  CKLArray<uint8_t> contexts;
  CKLJBig2IAID iaid;
  int32_t rTemplate = 0;
  int8_t rat[4] = {};
  // The region pixel at the top-left of the bitmap decoded into (a region cut to its page).
  int64_t originX = 0;
  int64_t originY = 0;
  // The pixels left to the region's instances and refinements (the page's allowance).
  int64_t allowance = INT64_MAX;

  CKLJBig2TextParams() = default;
  CKLJBig2TextParams(const CKLJBig2TextParams&) = delete;
  CKLJBig2TextParams& operator=(const CKLJBig2TextParams&) = delete;
  // The bits of a symbol ID among `count` symbols: the smallest n with 2^n >= count.
  static int32_t SymbolCodeLength(int64_t count);
  // Zeroed arithmetic contexts for `symbolCount` symbols; false without memory.
  bool MakeContexts(int64_t symbolCount);
  uint8_t* Context(int32_t which) { return contexts.Data() + which * CKLMQDecoder::kIntContexts; }
  // One value by table (Huffman) or integer context (arithmetic); 1 for out-of-band.
  int32_t Decode(int32_t which, CKLJBig2HuffReader* huff, CKLMQDecoder* mq, int64_t* value);
};

class CKLJBig2Decoder {
 public:
  CKLJBig2Decoder();
  ~CKLJBig2Decoder() { Clear(); }
  CKLJBig2Decoder(const CKLJBig2Decoder&) = delete;
  CKLJBig2Decoder& operator=(const CKLJBig2Decoder&) = delete;

  // Parses and decodes the segments in `bytes` (after a file header when they begin with one):
  // 1 when parsing ended normally (end of data, an end-of-file segment, or a segment that could
  // not be used), 0 when a segment failed.
  int32_t ReadSegments(const uint8_t* bytes, int64_t length);
  // Fills `segment` from the header at the reader; the reader moves past it. False when the
  // header does not fit the bytes left.
  static bool ReadSegmentHeader(CKLJBig2Segment* segment, CKLBitReader* reader);
  void Clear();

  // The first complete page (made delivered) with one more reference on its bitmap; null when
  // there is none. Completes the current page first.
  CKLJBig2Bitmap* TakeFirstCompletePage();

  // The segment numbered `number` here, then in the globals, or null.
  const CKLJBig2Segment* FindSegment(uint32_t number) const;
  CKLJBig2Segment* FindSegmentForUpdate(uint32_t number);
  // The n-th (from 0) referred-to table segment's table, or null.
  const CKLJBig2CustomTable* GetReferredTable(const CKLJBig2Segment* segment, int32_t n) const;
  // The referred-to symbol dictionaries that are found, in the order of the referred-to numbers;
  // a dictionary segment without a result gives a null entry.
  bool GetReferredDicts(const CKLJBig2Segment* segment, CKLArray<const CKLJBig2SymbolDict*>* out) const;

  // Region decoding procedures.
  // `skip`, of the bitmap's size, marks pixels that are not decoded but left 0.
  static int32_t DecodeGeneric(const CKLJBig2GenericParams* params, CKLMQDecoder* mq,
                               CKLJBig2Bitmap* bitmap, uint8_t* contexts,
                               const CKLJBig2Bitmap* skip = nullptr);
  // The reader moves past the bitmap's data and the end-of-block code that may follow it.
  static int32_t DecodeMMR(CKLBitReader* reader, CKLJBig2Bitmap* bitmap);
  static int32_t DecodeRefinement(const CKLJBig2RefineParams* params, CKLMQDecoder* mq,
                                  CKLJBig2Bitmap* bitmap, uint8_t* contexts);
  // 0 when done, -1 for a bad symbol ID table, a strip that runs past the announced instances or
  // a spent decoding budget, -2 for a symbol ID that selects no symbol or a refined bitmap that
  // cannot be made.
  int32_t DecodeTextRegion(CKLJBig2TextParams* params, const CKLJBig2SymbolDict* const* dicts,
                           int32_t dictCount, CKLJBig2Bitmap* region, CKLJBig2HuffReader* huff,
                           uint8_t* refineContexts, CKLMQDecoder* mq);

  // Takes a bitmap of width x height (its pixels and a cost per row; no rows count as one) from
  // the decoding budget of the stream, and its pixels from `allowance` when given; false once
  // either would be overdrawn, which bounds the memory and work that any input can cause.
  bool SpendPixels(int64_t width, int64_t height, int64_t* allowance = nullptr);
  // The same, its pixels taken from the page's `allowance`.
  bool SpendOnPage(int64_t width, int64_t height) { return SpendPixels(width, height, &allowance); }
  // The allowance of a page of width x height: so much per pixel and `base` more.
  static int64_t PageAllowance(int64_t width, int64_t height, int64_t base = kl_limits::kJBig2AllowanceBase);
  // The allowance of the first page that a stream's segments describe (that of an empty page
  // when they describe none), with `base`.
  static int64_t FirstPageAllowance(const uint8_t* bytes, int64_t length, int64_t base);

  CKLJBig2Decoder* globals = nullptr;
  // The pixels left to the dictionaries and regions of the stream's pages together (symbols,
  // patterns, text instances and refinements, gray-scale planes and halftone cells): what they
  // decode is drawn on the first page, so its PageAllowance bounds them, the globals and what
  // comes before the page among them; without a page only the budget does.
  int64_t allowance = INT64_MAX;

 private:
  // The segments of a file in random-access organisation: all headers, then all data.
  int32_t ReadRandomAccess(CKLBitReader* main);
  // Appends the segment whose header is at the reader: -1 with *segment set, or the result that
  // ends parsing (1 a header that does not fit, 0 without memory).
  int32_t NextSegmentHeader(CKLBitReader* main, CKLJBig2Segment** segment);
  // Reads the segment's data from the reader and decodes it: -1 to go on, or the result that
  // ends parsing.
  int32_t ReadSegmentData(CKLJBig2Segment* segment, CKLBitReader* main);
  int32_t ReadSegment(CKLJBig2Segment* segment, CKLBitReader* data);
  int32_t ReadPageInfo(CKLJBig2Segment* segment, CKLBitReader* data);
  int32_t ReadCodeTable(CKLJBig2Segment* segment, CKLBitReader* data);
  int32_t ReadGenericRegion(CKLJBig2Segment* segment, CKLBitReader* data);
  int32_t ReadRefinementRegion(CKLJBig2Segment* segment, CKLBitReader* data);
  int32_t ReadSymbolDictionary(CKLJBig2Segment* segment, CKLBitReader* data);
  int32_t ReadTextRegion(CKLJBig2Segment* segment, CKLBitReader* data);
  int32_t ReadPatternDictionary(CKLJBig2Segment* segment, CKLBitReader* data);
  int32_t ReadHalftoneRegion(CKLJBig2Segment* segment, CKLBitReader* data);
  // The part of a region to decode: all of an intermediate region; of a region composed onto the
  // page, what falls on the page (a striped page of unknown height grows to take it), or with
  // `sequential` (every pixel depends on those before it) the rows from the top down to the last
  // that shows, at full width. False when nothing would show, or when the pixels decoded only to
  // reach the visible ones would outnumber the page's own.
  bool RegionPart(const CKLJBig2Segment* segment, const CKLJBig2RegionInfo& info, bool sequential,
                  CKLJBig2RegionPart* part);
  // Places a finished region with its top-left pixel at (x, y): kept as the segment's result
  // (intermediate types) or composed onto the current page with `op`.
  int32_t PlaceRegion(CKLJBig2Segment* segment, CKLJBig2Bitmap* region, int64_t x, int64_t y, int32_t op);
  // Makes a striped page reach `bottom` rows, its new rows paid from the budget; false when the
  // budget is spent.
  bool GrowPage(CKLJBig2Page* page, int64_t bottom);
  CKLJBig2Page* CurrentPage();
  // The decoding table of a Huffman table selection: standard table `standard`, or with 0 the
  // next custom table among the segment's referred-to tables. Null when it is missing or bad.
  const CKLJBig2HuffTable* SelectTable(const CKLJBig2Segment* segment, int32_t standard,
                                       int32_t* nextCustom) const;

  CKLArray<CKLJBig2Page> pages_;
  uint16_t currentPage_ = 0;
  CKLArray<CKLJBig2Segment*> segments_;
  CKLIntSet segmentIndex_;  // segment number -> index of its first segment
  int64_t pixelBudget_;
};

// Context array sizes of the generic and refinement templates.
int64_t KLJBig2GenericContextSize(int32_t gbTemplate);
int64_t KLJBig2RefineContextSize(int32_t grTemplate);
