// The page offset hint table of a linearized file: each page's first object number, a provisional
// position for it, and the page sizes read from the hinted page dictionaries. The shared object
// table and the per-page items after the page lengths are not used.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/bit_reader.h"
#include "core/buf_reader.h"
#include "core/limits.h"
#include "core/page_list.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/rect.h"
#include "core/stream.h"

namespace {

// Widths of the 13 header items of the page offset hint table, in bits.
constexpr int32_t kHeaderWidths[13] = {32, 32, 16, 32, 16, 32, 16, 32, 16, 16, 16, 16, 16};
constexpr int32_t kLeastObjects = 0;  // item 1
constexpr int32_t kObjectBits = 2;    // item 3
constexpr int32_t kLeastLength = 3;   // item 4
constexpr int32_t kLengthBits = 4;    // item 5
constexpr int32_t kMaxFieldBits = 32;

void ToByteBoundary(CKLBitReader& bits) {
  if (bits.bitOffset == 0) return;
  ++bits.next;
  --bits.remaining;
  bits.bitOffset = 0;
}

// Entries whose offset is a byte position in the source.
bool HasPosition(const CPDFXRefEntry& e) {
  return e.type == kXRefOffset || e.type == kXRefBeyondLinear || e.type == kXRefHint ||
         e.IsScanned();
}

// A side in 1/100 point; 0 (not measured) when it does not fit.
int32_t Side(int64_t a, int64_t b) {
  const int64_t side = KLHundredths(b) - KLHundredths(a);
  const int64_t magnitude = side < 0 ? -side : side;
  return magnitude <= INT32_MAX ? static_cast<int32_t>(magnitude) : 0;
}

enum class Hinted { kPage, kOther, kNothing };

// Parses the object at the position of `number`'s entry and measures it when it is a page.
Hinted MeasureHinted(CPDFParser& store, int32_t number, CPDFPageCacheEntry& page) {
  page.width = page.height = 0;
  if (number < 0 || number >= store.entryCount) return Hinted::kOther;
  const CPDFXRefEntry entry = store.entries[number];
  if (!HasPosition(entry)) return Hinted::kOther;
  store.source->Seek(store.source, CKLStream::kSeekSet, entry.offset);
  CKLBufReader reader;
  reader.InitStream(store.source);
  CPDFObj value;
  value.Parse(&reader, nullptr);
  if (value.IsNull()) return Hinted::kNothing;
  if (value.tag != PDFOBJ_DICT) return Hinted::kOther;
  const CPDFDict& dict = *value.dict;
  CPDFObj type;
  CPDFParser::CopyResolved(&store, type, dict.Find("Type"));
  if (!type.IsName("Page")) return Hinted::kOther;

  const int32_t rotate = CPDFParser::GetInt(&store, dict.Find("Rotate"), 0);
  const CPDFObj* box = dict.Find("CropBox");
  if (!box) box = dict.Find("MediaBox");
  CKLRect r{0, 0, 0, 0};
  CPDFParser::GetRect(&store, r, box);
  page.width = Side(r.x0, r.x1);
  page.height = Side(r.y0, r.y1);
  if (rotate % 180 != 0) std::swap(page.width, page.height);
  return Hinted::kPage;
}

// A hint that led elsewhere is dropped, so that the sections decide; positions the sections gave
// are kept, as those sections are not read again.
void DropHint(CPDFParser& store, int32_t number) {
  if (number >= 0 && number < store.entryCount && store.entries[number].type == kXRefHint) {
    store.entries[number] = CPDFXRefEntry{kXRefUnset, 0, 0};
  }
}

}  // namespace

int32_t CPDFParser::ApplyHintTable(const uint8_t* data, int32_t length, CPDFPageList* list,
                                   int32_t pageSizes) {
  const int32_t n = list->count;
  if (n <= 1) return 1;
  // Pages to fill and no table to fill them from (an encrypted file's hints cannot be read
  // before its security is set up): the sections decide.
  if (!data || length <= 0 || !list->entries || !source) return 0;
  CPDFPageCacheEntry* pages = list->entries;
  const int32_t first = pages[0].objNum;

  CKLBitReader bits;
  bits.next = data;
  bits.remaining = length;
  uint32_t header[13];
  for (int32_t i = 0; i < 13; ++i) header[i] = bits.ReadBits(kHeaderWidths[i]);
  const int32_t objectBits = static_cast<int32_t>(header[kObjectBits]);
  const int32_t lengthBits = static_cast<int32_t>(header[kLengthBits]);
  if (header[kObjectBits] > kMaxFieldBits || header[kLengthBits] > kMaxFieldBits) return 0;

  // Object counts: page i + 1 starts where page i's objects end; page 1 starts at object 1.
  const int64_t leastObjects = header[kLeastObjects];
  int64_t firstDiff = 0;
  int64_t lastDiff = 0;
  int64_t next = 1;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t diff = bits.ReadBits(objectBits);
    if (i == 0) {
      firstDiff = diff;
    } else if (i == n - 1) {
      lastDiff = diff;
    } else {
      next += leastObjects + diff;
      if (next > kl_limits::kMaxObjectNumber) return 0;
      pages[i + 1].objNum = static_cast<int32_t>(next);
    }
  }
  ToByteBoundary(bits);

  const int64_t grow = std::max<int64_t>(first + firstDiff, pages[n - 1].objNum + lastDiff);
  if (!CoverFileEntries(grow, grow)) return 0;
  NoteFileSize(grow);
  if (first >= entryCount || !HasPosition(entries[first])) return 0;

  // Page positions: each page's first object lies the previous page's length after the previous
  // page's first object.
  const int64_t leastLength = header[kLeastLength];
  int64_t previous = entries[first].offset;
  for (int32_t i = 1; i < n; ++i) {
    // Offsets come from the file (a cross-reference stream row may hold one near INT64_MAX):
    // a sum that leaves the 64-bit range makes the hints unusable.
    int64_t position = 0;
    if (__builtin_add_overflow(previous, leastLength, &position) ||
        __builtin_add_overflow(position, int64_t{bits.ReadBits(lengthBits)}, &position)) {
      return 0;
    }
    const int32_t number = pages[i].objNum;
    previous = position;
    if (number >= entryCount) continue;
    CPDFXRefEntry& e = entries[number];
    if (e.type == kXRefUnset) {
      e = CPDFXRefEntry{kXRefHint, 0, position};
    } else if (HasPosition(e)) {
      previous = e.offset;
    }
  }

  if (pageSizes) {
    if (MeasureHinted(*this, first, pages[0]) != Hinted::kPage) DropHint(*this, first);
    for (int32_t i = 1; i < n; ++i) {
      pages[i].width = pages[i - 1].width;
      pages[i].height = pages[i - 1].height;
      DropHint(*this, pages[i].objNum);
    }
    return 1;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (i < n - 1 && pages[i + 1].objNum == pages[i].objNum) return 1;
    const int32_t number = pages[i].objNum;
    const Hinted found = MeasureHinted(*this, number, pages[i]);
    if (found == Hinted::kNothing) {
      Clear();
      return 0;
    }
    if (found == Hinted::kOther) DropHint(*this, number);
  }
  return 1;
}
