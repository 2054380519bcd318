// The segment loop of the JBIG2 decoder: segment headers, pages, end of page, stripe and file,
// code tables, and the lookup of referred-to segments.
#include "filters/jbig2_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/fixed.h"
#include "core/limits.h"

CKLJBig2SymbolDict* CKLJBig2SymbolDict::Create(int64_t count) {
  if (count < 0 || count > kl_limits::kMaxJBig2Symbols) return nullptr;
  auto* dict = new (std::nothrow) CKLJBig2SymbolDict;
  if (dict && !dict->symbols.Resize(count)) {
    delete dict;
    return nullptr;
  }
  return dict;
}

void CKLJBig2SymbolDict::Release(CKLJBig2SymbolDict* dict) {
  if (!dict) return;
  for (CKLJBig2Bitmap* symbol : dict->symbols) CKLJBig2Bitmap::Release(symbol);
  delete dict;
}

void CKLJBig2Segment::FreeResult() {
  CKLJBig2SymbolDict::Release(dict);
  CKLJBig2Bitmap::Release(region);
  delete table;
  dict = nullptr;
  region = nullptr;
  table = nullptr;
}

CKLJBig2RegionInfo CKLJBig2RegionInfo::Read(CKLBitReader* reader) {
  CKLJBig2RegionInfo info;
  info.width = reader->ReadU32();
  info.height = reader->ReadU32();
  info.x = static_cast<int32_t>(reader->ReadU32());
  info.y = static_cast<int32_t>(reader->ReadU32());
  info.op = reader->ReadU8() & 7;
  return info;
}

int32_t CKLJBig2Page::ComposeRegion(const CKLJBig2Bitmap* region, int64_t x, int64_t y, int32_t op) {
  if (!bitmap) return -2;
  GrowTo(y + region->height);
  CKLJBig2Bitmap::Compose(bitmap, region, x, y, op);
  return 0;
}

void CKLJBig2Page::GrowTo(int64_t bottom) {
  if (bitmap && striped && bottom > bitmap->height) {
    CKLJBig2Bitmap* taller = CKLJBig2Bitmap::Create(bitmap->width, bottom);
    if (taller) {
      const int64_t old = bitmap->ByteCount();
      if (old > 0) std::memcpy(taller->Data(), bitmap->Data(), static_cast<size_t>(old));
      // New rows start with the page's default pixel, as the page itself did.
      if (flags & 4) std::memset(taller->Data() + old, 0xFF, static_cast<size_t>(taller->ByteCount() - old));
      CKLJBig2Bitmap::Release(bitmap);
      bitmap = taller;
    }
  }
}

namespace {

// a x b for sizes from 0 to 2^33, held at the largest value instead of overflowing.
int64_t PixelCount(int64_t a, int64_t b) { return b > 0 && a > INT64_MAX / b ? INT64_MAX : a * b; }

CKLBitReader ReaderOver(const uint8_t* bytes, int64_t length) {
  CKLBitReader reader;
  reader.next = bytes;
  reader.remaining = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
  return reader;
}

// Data taken from a standalone file keeps the file header: its identification string, a flags
// byte (bit 0 sequential organisation, bit 1 page count unknown) and the page count. Moves the
// reader past it: 1 for segments in sequence (or no header), 0 for random access, -1 for a
// header cut short.
int32_t SkipFileHeader(CKLBitReader* reader) {
  static constexpr uint8_t kFileId[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
  if (reader->remaining < 9 || std::memcmp(reader->next, kFileId, sizeof kFileId) != 0) return 1;
  const uint8_t flags = reader->next[8];
  const int32_t header = (flags & 2) ? 9 : 13;
  if (reader->remaining < header) return -1;
  reader->next += header;
  reader->remaining -= header;
  return flags & 1;
}

}  // namespace

CKLJBig2Decoder::CKLJBig2Decoder() : pixelBudget_(kl_limits::kMaxJBig2Pixels) { pages_.Resize(4); }

int64_t CKLJBig2Decoder::PageAllowance(int64_t width, int64_t height, int64_t base) {
  return base + kl_limits::kJBig2AllowancePerPixel * std::min(PixelCount(width, height), kl_limits::kMaxJBig2Pixels);
}

int64_t CKLJBig2Decoder::FirstPageAllowance(const uint8_t* bytes, int64_t length, int64_t base) {
  CKLBitReader reader = ReaderOver(bytes, length);
  // The headers of a file in random-access organisation are not followed by their data.
  if (SkipFileHeader(&reader) != 1) return base;
  while (reader.remaining >= 11) {
    CKLJBig2Segment segment;
    if (!ReadSegmentHeader(&segment, &reader) || segment.Type() == 51) break;
    if (segment.Type() == 48 && reader.remaining >= 19) {
      const int64_t width = reader.ReadU32(), height = reader.ReadU32();
      reader.next += 9;  // resolutions and flags, up to the striping
      reader.remaining -= 9;
      // An unknown height begins with the largest stripe.
      return PageAllowance(width, height == 0xFFFFFFFF ? reader.ReadU16() & 0x7FFF : height, base);
    }
    if (segment.dataLength > static_cast<uint32_t>(reader.remaining)) break;
    reader.next += segment.dataLength;
    reader.remaining -= static_cast<int32_t>(segment.dataLength);
  }
  return base;
}

bool CKLJBig2Decoder::SpendPixels(int64_t width, int64_t height, int64_t* allowance) {
  if (width < 0 || height < 0) return false;
  // A bitmap of no rows still has rows' worth of work that follows its width (the row buffers
  // of its decoding, the columns of its symbols), so it is paid for as one row.
  const int64_t rows = height > 0 ? height : 1;
  if (allowance) {
    if (width > *allowance / rows) return false;
    *allowance -= width * rows;
  }
  // Every row costs some work of its own, so narrow tall bitmaps and empty ones are bounded too.
  constexpr int64_t kRowCost = 32;
  const int64_t perRow = width + kRowCost;
  if (rows > pixelBudget_ / perRow) {
    pixelBudget_ = 0;
    return false;
  }
  pixelBudget_ -= perRow * rows;
  return true;
}

const CKLJBig2HuffTable* CKLJBig2Decoder::SelectTable(const CKLJBig2Segment* segment,
                                                      int32_t standard, int32_t* nextCustom) const {
  if (standard > 0) return CKLJBig2HuffTable::Standard(standard);
  const CKLJBig2CustomTable* custom = GetReferredTable(segment, (*nextCustom)++);
  return custom ? custom->built : nullptr;
}

void CKLJBig2Decoder::Clear() {
  for (CKLJBig2Segment* segment : segments_) {
    segment->FreeResult();
    delete segment;
  }
  segments_.Clear();
  segmentIndex_.Clear();
  for (CKLJBig2Page& page : pages_) CKLJBig2Bitmap::Release(page.bitmap);
  pages_.Clear();
  currentPage_ = 0;
  globals = nullptr;
}

CKLJBig2Page* CKLJBig2Decoder::CurrentPage() { return pages_.At(currentPage_); }

bool CKLJBig2Decoder::ReadSegmentHeader(CKLJBig2Segment* segment, CKLBitReader* reader) {
  segment->number = reader->ReadU32();
  segment->flags = reader->ReadU8();
  uint32_t count = reader->remaining > 0 ? *reader->next >> 5 : 0;
  if (count < 7) {
    reader->ReadU8();
  } else {
    count = reader->ReadU32() & 0x1FFFFFFF;
    const int64_t retention = (int64_t{count} + 8) / 8;
    if (retention > reader->remaining) return false;
    reader->next += retention;
    reader->remaining -= static_cast<int32_t>(retention);
  }
  const int32_t width = segment->number <= 256 ? 1 : segment->number <= 65536 ? 2 : 4;
  // Every referred-to number takes at least one byte of what is left.
  if (int64_t{count} * width > reader->remaining) return false;
  if (!segment->referred.Resize(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    segment->referred[i] = width == 1 ? reader->ReadU8() : width == 2 ? reader->ReadU16() : reader->ReadU32();
  }
  segment->page = (segment->flags & 0x40) ? reader->ReadU32() : reader->ReadU8();
  segment->dataLength = reader->ReadU32();
  return true;
}

int32_t CKLJBig2Decoder::ReadSegments(const uint8_t* bytes, int64_t length) {
  CKLBitReader main = ReaderOver(bytes, length);
  switch (SkipFileHeader(&main)) {
    case -1: return 1;
    case 0: return ReadRandomAccess(&main);
    default: break;
  }
  while (main.remaining >= 11) {
    CKLJBig2Segment* segment = nullptr;
    if (const int32_t code = NextSegmentHeader(&main, &segment); code >= 0) return code;
    if (segment->Type() == 51) return 1;  // end of file
    const int32_t code = ReadSegmentData(segment, &main);
    if (code >= 0) return code;
  }
  return 1;
}

int32_t CKLJBig2Decoder::ReadRandomAccess(CKLBitReader* main) {
  // Every segment header first, up to the end of file segment's; then their data in that order.
  const int64_t first = segments_.Count();
  int64_t headers = 0;
  while (main->remaining >= 11) {
    CKLJBig2Segment* segment = nullptr;
    if (const int32_t code = NextSegmentHeader(main, &segment); code == 0) return 0;
    if (!segment || segment->Type() == 51) break;
    ++headers;
  }
  for (int64_t i = first; i < first + headers; ++i) {
    if (const int32_t code = ReadSegmentData(segments_[i], main); code >= 0) return code;
  }
  return 1;
}

int32_t CKLJBig2Decoder::NextSegmentHeader(CKLBitReader* main, CKLJBig2Segment** out) {
  auto* segment = new (std::nothrow) CKLJBig2Segment;
  if (!segment) return 0;
  if (!segments_.Append(segment)) {
    delete segment;
    return 0;
  }
  if (!ReadSegmentHeader(segment, main)) return 1;
  if (segmentIndex_.Insert(segment->number, segments_.Count() - 1) < 0) return 0;
  *out = segment;
  return -1;
}

int32_t CKLJBig2Decoder::ReadSegmentData(CKLJBig2Segment* segment, CKLBitReader* main) {
  const int64_t available = main->remaining;
  const bool cut = segment->dataLength > available;
  CKLBitReader data;
  data.next = main->next;
  data.remaining = static_cast<int32_t>(cut ? available : segment->dataLength);
  main->next += data.remaining;
  main->remaining -= data.remaining;
  const int32_t code = ReadSegment(segment, &data);
  if (code < -1) return 0;
  if (code == -1 || cut) return 1;
  return -1;
}

int32_t CKLJBig2Decoder::ReadSegment(CKLJBig2Segment* segment, CKLBitReader* data) {
  switch (segment->Type()) {
    case 0: return ReadSymbolDictionary(segment, data);
    case 4:
    case 6:
    case 7: return ReadTextRegion(segment, data);
    case 16: return ReadPatternDictionary(segment, data);
    case 20:
    case 22:
    case 23: return ReadHalftoneRegion(segment, data);
    case 36:
    case 38:
    case 39: return ReadGenericRegion(segment, data);
    case 40:
    case 42:
    case 43: return ReadRefinementRegion(segment, data);
    case 48: return ReadPageInfo(segment, data);
    case 49:
      if (CKLJBig2Page* page = CurrentPage()) page->state = CKLJBig2Page::kComplete;
      return 0;
    case 50: return 0;  // end of stripe: pages grow by the regions composed on them
    case 53: return ReadCodeTable(segment, data);
    default: return 0;  // other segment types are not decoded
  }
}

int32_t CKLJBig2Decoder::ReadPageInfo(CKLJBig2Segment* segment, CKLBitReader* data) {
  CKLJBig2Page* current = CurrentPage();
  if (current && current->number != 0 &&
      (current->state == CKLJBig2Page::kFree || current->state == CKLJBig2Page::kOpen)) {
    current->state = CKLJBig2Page::kComplete;
  }
  int64_t index = currentPage_;
  while (index < pages_.Count() && pages_[index].state != CKLJBig2Page::kFree) ++index;
  if (index == pages_.Count()) {
    const int64_t grown = pages_.Count() * 4;
    if (grown > kl_limits::kMaxJBig2Pages || !pages_.Resize(grown)) return -1;
  }
  currentPage_ = static_cast<uint16_t>(index);
  CKLJBig2Page& page = pages_[index];
  page.state = CKLJBig2Page::kOpen;
  page.number = static_cast<int32_t>(segment->page);
  if (data->remaining < 19) return -2;
  page.width = data->ReadU32();
  page.height = data->ReadU32();
  page.xResolution = static_cast<int32_t>(data->ReadU32());
  page.yResolution = static_cast<int32_t>(data->ReadU32());
  page.flags = data->ReadU8();
  const uint32_t striping = data->ReadU16();
  page.striped = (striping & 0x8000) != 0;
  page.maxStripeSize = static_cast<uint16_t>(striping & 0x7FFF);
  int64_t height = page.height;
  if (page.height == 0xFFFFFFFFu) {
    page.striped = 1;
    height = page.maxStripeSize;
  }
  if (!SpendPixels(page.width, height)) return -1;
  page.bitmap = CKLJBig2Bitmap::Create(page.width, height);
  if (!page.bitmap) return -2;
  if (page.flags & 4) std::memset(page.bitmap->Data(), 0xFF, static_cast<size_t>(page.bitmap->ByteCount()));
  // Only the first page is delivered: later ones get no more than it left.
  allowance = std::min(allowance, PageAllowance(page.width, height));
  return 0;
}

int32_t CKLJBig2Decoder::ReadCodeTable(CKLJBig2Segment* segment, CKLBitReader* data) {
  if (data->remaining < 10) return -1;
  const uint8_t flags = data->ReadU8();
  const int32_t htoob = flags & 1;
  const int32_t prefixBits = ((flags >> 1) & 7) + 1;
  const int32_t rangeBits = ((flags >> 4) & 7) + 1;
  const int64_t low = static_cast<int32_t>(data->ReadU32());
  const int64_t high = static_cast<int32_t>(data->ReadU32());
  auto* custom = new (std::nothrow) CKLJBig2CustomTable;
  if (!custom) return -2;
  // Every line takes at least two bits, which bounds the lines the data can hold.
  const int64_t mostLines = int64_t{data->remaining} * 4 + 3;
  bool fits = custom->storage.Reserve(mostLines < 1024 ? mostLines : 1024);
  auto field = [&](int32_t bits, int32_t* out) {
    const uint32_t v = data->ReadBits(bits);
    if (v == 0xFFFFFFFFu) fits = false;
    *out = static_cast<int32_t>(v);
    return fits;
  };
  int64_t rangeLow = low;
  while (fits && rangeLow < high) {
    CKLJBig2CodeLine line = {0, 0, static_cast<int32_t>(rangeLow)};
    if (!field(prefixBits, &line.prefixLength) || !field(rangeBits, &line.rangeLength)) break;
    // A range that does not fit 32 bits makes no sense in a table of 32-bit values.
    if (line.rangeLength > 31 || !custom->storage.Append(line)) {
      fits = false;
      break;
    }
    rangeLow += int64_t{1} << line.rangeLength;
  }
  CKLJBig2CodeLine lower = {0, 32, static_cast<int32_t>(low - 1)};
  CKLJBig2CodeLine upper = {0, 32, static_cast<int32_t>(high)};
  CKLJBig2CodeLine oob = {0, 0, 0};
  if (fits && field(prefixBits, &lower.prefixLength) && field(prefixBits, &upper.prefixLength) &&
      (!htoob || field(prefixBits, &oob.prefixLength))) {
    fits = custom->storage.Append(lower) && custom->storage.Append(upper) &&
           (!htoob || custom->storage.Append(oob));
  }
  if (!fits) {
    delete custom;
    return -1;
  }
  custom->storage.Trim();
  custom->table = {htoob, static_cast<int32_t>(custom->storage.Count()), custom->storage.Data()};
  custom->built = CKLJBig2HuffTable::Build(&custom->table);
  segment->table = custom;
  return 0;
}

CKLJBig2Bitmap* CKLJBig2Decoder::TakeFirstCompletePage() {
  if (CKLJBig2Page* current = CurrentPage()) current->state = CKLJBig2Page::kComplete;
  for (CKLJBig2Page& page : pages_) {
    if (page.state != CKLJBig2Page::kComplete) continue;
    page.state = CKLJBig2Page::kDelivered;
    CKLJBig2Bitmap::AddRef(page.bitmap);
    return page.bitmap;
  }
  return nullptr;
}

CKLJBig2Segment* CKLJBig2Decoder::FindSegmentForUpdate(uint32_t number) {
  int64_t index = 0;
  if (segmentIndex_.Find(number, &index)) return segments_[index];
  // A globals context has no globals of its own.
  return globals && globals != this ? globals->FindSegmentForUpdate(number) : nullptr;
}

const CKLJBig2Segment* CKLJBig2Decoder::FindSegment(uint32_t number) const {
  return const_cast<CKLJBig2Decoder*>(this)->FindSegmentForUpdate(number);
}

const CKLJBig2CustomTable* CKLJBig2Decoder::GetReferredTable(const CKLJBig2Segment* segment,
                                                             int32_t n) const {
  for (uint32_t number : segment->referred) {
    const CKLJBig2Segment* found = FindSegment(number);
    if (!found || found->Type() != 53 || !found->table) continue;
    if (n-- == 0) return found->table;
  }
  return nullptr;
}

bool CKLJBig2Decoder::GetReferredDicts(const CKLJBig2Segment* segment,
                                       CKLArray<const CKLJBig2SymbolDict*>* out) const {
  for (uint32_t number : segment->referred) {
    const CKLJBig2Segment* found = FindSegment(number);
    if (found && found->Type() == 0 && !out->Append(found->dict)) return false;
  }
  return true;
}

namespace {

bool IsIntermediate(int32_t type) { return type == 4 || type == 20 || type == 36 || type == 40; }

// Pixels a region may decode beyond those that show, besides the page's own count.
constexpr int64_t kHiddenAllowance = int64_t{1} << 20;

}  // namespace

bool CKLJBig2Decoder::RegionPart(const CKLJBig2Segment* segment, const CKLJBig2RegionInfo& info,
                                 bool sequential, CKLJBig2RegionPart* part) {
  const int64_t w = info.width, h = info.height;
  *part = {0, 0, w, h};
  const CKLJBig2Page* page = CurrentPage();
  const bool onPage = page && page->bitmap;
  // Rows below a page of known height never show; a striped page of unknown height grows.
  int64_t pageBottom = onPage ? page->bitmap->height : 0;
  if (onPage && page->striped) {
    pageBottom = page->height == 0xFFFFFFFFu ? info.y + h : std::max<int64_t>(pageBottom, page->height);
  }
  if (IsIntermediate(segment->Type())) {
    // Kept for a refinement drawn on the page, which reads it no lower than the page's height,
    // and needs no more of it than the page's own pixels.
    if (!onPage) return true;
    part->y1 = std::min(h, std::max<int64_t>(pageBottom - std::min<int64_t>(info.y, 0), 0));
    const int64_t pagePixels = PixelCount(page->bitmap->width, std::max<int64_t>(pageBottom, page->bitmap->height));
    return PixelCount(w, part->y1) - kHiddenAllowance <= pagePixels;
  }
  // A region before any page information has no page to go on.
  if (!onPage) return false;
  const int64_t pageWidth = page->bitmap->width;
  auto clamp = [](int64_t v, int64_t hi) { return std::clamp<int64_t>(v, 0, hi); };
  part->x0 = clamp(-int64_t{info.x}, w);
  part->x1 = clamp(pageWidth - info.x, w);
  part->y0 = clamp(-int64_t{info.y}, h);
  part->y1 = clamp(pageBottom - info.y, h);
  if (part->x0 >= part->x1 || part->y0 >= part->y1) return false;
  if (!sequential) return true;
  const int64_t visible = PixelCount(part->x1 - part->x0, part->y1 - part->y0);
  const int64_t hidden = PixelCount(w, part->y1) - visible;
  const int64_t pagePixels = PixelCount(pageWidth, std::max<int64_t>(page->bitmap->height, info.y + part->y1));
  part->x0 = 0;
  part->x1 = w;
  part->y0 = 0;
  return hidden - kHiddenAllowance <= pagePixels;
}

int32_t CKLJBig2Decoder::PlaceRegion(CKLJBig2Segment* segment, CKLJBig2Bitmap* region, int64_t x,
                                     int64_t y, int32_t op) {
  if (IsIntermediate(segment->Type())) {
    segment->region = region;
    return 0;
  }
  CKLJBig2Page* page = CurrentPage();
  const bool grown = !page || GrowPage(page, y + region->height);
  // A region before any page information has no page to go on and is dropped.
  if (page && grown) page->ComposeRegion(region, x, y, op);
  CKLJBig2Bitmap::Release(region);
  return grown ? 0 : -1;
}

bool CKLJBig2Decoder::GrowPage(CKLJBig2Page* page, int64_t bottom) {
  if (!page->bitmap || !page->striped || bottom <= page->bitmap->height) return true;
  const int64_t rows = bottom - page->bitmap->height;
  if (!SpendPixels(page->bitmap->width, rows)) return false;
  page->GrowTo(bottom);
  // The rows added are the page's as well.
  allowance = KLSatAdd(allowance, kl_limits::kJBig2AllowancePerPixel * page->bitmap->width * rows);
  return true;
}
