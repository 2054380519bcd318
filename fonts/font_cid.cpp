#include "fonts/font_cid.h"

#include <cstdlib>
#include <cstring>

#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "filters/pdf_stream.h"
#include "fonts/font_face.h"

namespace {

constexpr int64_t kLastCID = 0xFFFFFFFF;

// A CID of a W or W2 array (reals rounded to the nearest); false for other values and numbers
// outside 0 to 2^32 - 1.
bool CIDOf(CPDFParser* store, const CPDFObj* item, int64_t* cid) {
  CPDFObj v;
  CPDFParser::CopyResolved(store, v, item);
  return KLIntOrRounded(&v, cid) && *cid >= 0 && *cid <= kLastCID;
}

// A number of a metrics array in em (thousandths in the file).
CKLFixed Em(CPDFParser* store, const CPDFObj* item) {
  CKLFixed v = 0;
  CPDFParser::GetNumber(store, v, item);
  return CKLFixed(v / 1000);
}

// Appends n bytes of text to the NUL-terminated out of `size` bytes, as many as fit.
void AppendBounded(char* out, size_t size, const char* text, size_t n) {
  const size_t at = std::strlen(out);
  if (at + 1 >= size) return;
  if (n > size - 1 - at) n = size - 1 - at;
  if (n > 0) std::memcpy(out + at, text, n);
  out[at + n] = 0;
}

// The text of a string value up to its first NUL; empty for other values.
size_t StringText(const CPDFObj& v, const char** text) {
  *text = v.tag == PDFOBJ_STRING ? reinterpret_cast<const char*>(v.str.data) : nullptr;
  return *text && v.str.length > 0 ? strnlen(*text, static_cast<size_t>(v.str.length)) : 0;
}

// W and W2: groups "first [values ...]" and "first last values", where one value takes `arity`
// numbers (whole values only). A group whose items run past the end of the array ends the
// reading; an empty list, a range that ends before it starts and CIDs that are not numbers from
// 0 to 2^32 - 1 cover nothing. Reading stops once the groups have given kMaxCIDMetrics values,
// counting those that cover nothing.
template <class Value, class ReadValue>
void ReadGroups(CPDFParser* store, const CPDFArray* a, int32_t arity, CPDFCIDMetrics<Value>& out, ReadValue read) {
  out.Clear();
  int64_t budget = kl_limits::kMaxCIDMetrics;
  for (int32_t i = 0; i + 1 < a->count;) {
    int64_t first = 0;
    const bool firstOk = CIDOf(store, a->At(i), &first);
    // A list is read where it is: a large one is megabytes of values.
    CPDFObj held;
    const CPDFObj* next = CPDFParser::Resolve(store, a->At(i + 1), held);
    bool added = true;
    if (next && next->tag == PDFOBJ_ARRAY) {
      const CPDFArray* list = next->array;
      const int32_t n = list->count / arity;
      if ((budget -= n) < 0) break;
      if (firstOk && n > 0) {
        const int64_t last = first + n - 1 < kLastCID ? first + n - 1 : kLastCID;
        added = out.AddGroup(static_cast<uint32_t>(first), static_cast<uint32_t>(last), n, true,
                             [&](int64_t k) { return read(list, static_cast<int32_t>(k) * arity); });
      }
      i += 2;
    } else {
      if (i + 1 + arity >= a->count || --budget < 0) break;
      int64_t last = 0;
      if (firstOk && CIDOf(store, next, &last) && last >= first) {
        const Value value = read(a, i + 2);
        added = out.AddGroup(static_cast<uint32_t>(first), static_cast<uint32_t>(last), 1, false,
                             [&value](int64_t) { return value; });
      }
      i += 2 + arity;
    }
    if (!added) break;
  }
  out.Finish();
}

}  // namespace

template <class Value>
const Value* CPDFCIDMetrics<Value>::Find(uint32_t cid) const {
  const CPDFCIDGroup* hit = nullptr;
  if (ordered) {
    int64_t low = 0, high = groups.Count() - 1;
    while (low <= high) {
      const int64_t mid = (low + high) >> 1;
      if (groups[mid].first <= cid) {
        hit = &groups[mid];
        low = mid + 1;
      } else {
        high = mid - 1;
      }
    }
    if (hit && cid > hit->last) hit = nullptr;
  } else {
    for (const CPDFCIDGroup& g : groups) {
      if (g.first <= cid && cid <= g.last) {
        hit = &g;
        break;
      }
    }
  }
  if (!hit) return nullptr;
  return &values[hit->index + (hit->perCID ? static_cast<int64_t>(cid - hit->first) : 0)];
}

template <class Value>
void CPDFCIDMetrics<Value>::Finish() {
  ordered = true;
  for (int64_t i = 1; i < groups.Count() && ordered; ++i) ordered = groups[i].first > groups[i - 1].last;
}

template <class Value>
void CPDFCIDMetrics<Value>::Clear() {
  groups.Clear();
  values.Clear();
  ordered = false;
}

template struct CPDFCIDMetrics<CKLFixed>;
template struct CPDFCIDMetrics<CPDFGlyphWidth>;

CPDFFontCID::CPDFFontCID() : CPDFFont(kCID) {
  DecodeCharProc = &DecodeChar;
  CharWidthProc = &CharWidth;
}

void CPDFFontCID::Load() {
  if (Dict() && LoadDescendant()) flags |= kFlagLoaded;
}

bool CPDFFontCID::LoadDescendant() {
  ClearDescendant();
  // The descendant and its metrics are read where they are, not copied: W can be megabytes.
  CPDFObj fontsHeld, descendantHeld;
  const CPDFArray* fonts = Dict() ? CPDFParser::GetArray(owner, Dict()->Find("DescendantFonts"), fontsHeld) : nullptr;
  const CPDFObj* descendant = fonts ? CPDFParser::Resolve(owner, fonts->At(0), descendantHeld) : nullptr;
  if (!descendant || descendant->tag != PDFOBJ_DICT) return false;
  const CPDFDict* d = descendant->dict;
  CPDFObj v, metrics;
  if (ResolveIn(owner, d, "BaseFont", v) && v.tag == PDFOBJ_NAME) {
    std::free(baseFont);
    baseFont = strdup(v.name);
  } else if (!baseFont) {
    baseFont = strdup("<null>");
  }
  if (!ResolveIn(owner, d, "CIDSystemInfo", v) || v.tag != PDFOBJ_DICT) return false;
  ReadSystemInfo(v.dict);
  if (ResolveIn(owner, d, "FontDescriptor", v) && v.tag == PDFOBJ_DICT) {
    LoadDescriptor(v.dict);
  } else {
    SetDefaultMetrics();
  }
  if (const CPDFObj* dw = d->Find("DW")) defaultWidth = Em(owner, dw);
  if (const CPDFArray* w = CPDFParser::GetArray(owner, d->Find("W"), metrics))
    ReadGroups(owner, w, 1, widths, [this](const CPDFArray* a, int32_t at) { return Em(owner, a->At(at)); });
  ReadVerticalDefault(d->Find("DW2"));
  if (const CPDFArray* w2 = CPDFParser::GetArray(owner, d->Find("W2"), metrics))
    ReadGroups(owner, w2, 3, verticals, [this](const CPDFArray* a, int32_t at) {
      return CPDFGlyphWidth{0, Em(owner, a->At(at)), Em(owner, a->At(at + 1)), Em(owner, a->At(at + 2))};
    });
  ReadCIDToGlyph(d->Find("CIDToGIDMap"));
  // A CFF program's CIDs reach its glyphs through its charset; in an OpenType wrapper the face
  // takes glyph indices, so the charset's map is made here.
  if (descriptor.embeddedFace && ResolveIn(owner, d, "Subtype", v) && v.IsName("CIDFontType0")) {
    if (cidToGlyph.Empty()) descriptor.embeddedFace->CidGlyphMap(&cidToGlyph);
    namedGlyphs = descriptor.embeddedFace->IsNameKeyedCff();
  }
  int32_t bold = 0, italic = 0;
  FindFace(&bold, &italic);
  return true;
}

void CPDFFontCID::ClearDescendant() {
  defaultWidth = CKLFixed::kOne;
  widths.Clear();
  verticalW1 = -CKLFixed::kOne;
  verticalVy = kDefaultVy;
  verticals.Clear();
  cidToGlyph.Clear();
  namedGlyphs = false;
  umapName[0] = 0;
  ordering[0] = 0;
}

void CPDFFontCID::ReadSystemInfo(const CPDFDict* info) {
  umapName[0] = 0;
  CPDFObj v;
  const char* text = nullptr;
  size_t n = 0;
  if (ResolveIn(owner, info, "Registry", v)) n = StringText(v, &text);
  AppendBounded(umapName, sizeof umapName, text, n);
  AppendBounded(umapName, sizeof umapName, "-", 1);
  n = 0;
  if (ResolveIn(owner, info, "Ordering", v)) n = StringText(v, &text);
  AppendBounded(ordering, sizeof ordering, text, n);
  AppendBounded(umapName, sizeof umapName, text, n);
  AppendBounded(umapName, sizeof umapName, "-UCS2", 5);
}

// DW2 [vy w1]; anything but an array of two numbers keeps the defaults.
void CPDFFontCID::ReadVerticalDefault(const CPDFObj* dw2) {
  verticalW1 = -CKLFixed::kOne;
  verticalVy = kDefaultVy;
  CPDFObj v;
  CPDFParser::CopyResolved(owner, v, dw2);
  if (v.tag != PDFOBJ_ARRAY || v.array->count < 2) return;
  CPDFObj vy, w1;
  CPDFParser::CopyResolved(owner, vy, v.array->At(0));
  CPDFParser::CopyResolved(owner, w1, v.array->At(1));
  const auto isNumber = [](const CPDFObj& o) { return o.tag == PDFOBJ_INT || o.tag == PDFOBJ_REAL; };
  if (!isNumber(vy) || !isNumber(w1)) return;
  verticalVy = Em(owner, &vy);
  verticalW1 = Em(owner, &w1);
}

void CPDFFontCID::ReadCIDToGlyph(const CPDFObj* value) {
  cidToGlyph.Clear();
  CPDFObj v;
  CPDFParser::CopyResolved(owner, v, value);
  if (v.tag != PDFOBJ_STREAM || !owner) return;
  CPDFStream* stage = owner->OpenStream(v.stream);
  if (!stage) return;
  int64_t length = 0;
  uint8_t* data = CPDFStream::ReadAll(stage, kl_limits::kMaxFontProgram, &length);
  delete stage;
  if (data && cidToGlyph.Resize(length / 2)) {
    for (int64_t i = 0; i < length / 2; ++i) cidToGlyph[i] = static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
  }
  KLFree(data);
}

uint32_t CPDFFontCID::DecodeChar(CPDFFont*, const uint8_t*, int64_t, int32_t* consumed, uint32_t* character, char16_t*,
                                 int32_t* unitCount) {
  *consumed = 0;
  *character = 0;
  *unitCount = 0;
  return 0;
}

int32_t CPDFFontCID::CharWidth(CPDFFont* font, uint32_t cid, CPDFGlyphWidth* width) {
  auto* self = static_cast<CPDFFontCID*>(font);
  const CKLFixed* w0 = self->widths.Find(cid);
  const CKLFixed horizontal = w0 ? *w0 : self->defaultWidth;
  if (!(self->flags & kFlagVertical)) {
    *width = {horizontal, 0, 0, 0};
    return 0;
  }
  if (const CPDFGlyphWidth* v = self->verticals.Find(cid)) {
    *width = *v;
    return 0;
  }
  // The default position vector stands half the glyph's width left of its origin.
  *width = {0, self->verticalW1, CKLFixed(static_cast<int64_t>(horizontal) >> 1), self->verticalVy};
  return 0;
}
