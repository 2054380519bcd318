/*
 * Implements the colour spaces defined through another one: Indexed looks up a palette of base
 * colours, while Separation and DeviceN run a tint function into an alternate space. Each
 * constructor hands CPDFCSBase a set of plain functions, which cast the space back to their own
 * type. Load has to succeed before any conversion, because the conversions use base, alternate and
 * tint unchecked. Indexed and Separation compute 256 gray and BGRA values while loading, so their
 * rows are table lookups; DeviceN evaluates its tint function on chunks of pixels instead.
 */
#include "content/derived_color_space.h"

#include <cstring>

#include "content/color_space_factory.h"
#include "content/function.h"
#include "core/memory.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "filters/pdf_stream.h"

namespace {

// Longest lookup stream read.
constexpr int64_t kMaxLookupData = 0x800000;

// The four bytes B, G, R, A of a ToBGRA result as one pixel, and back.
inline uint32_t PixelOf(const uint8_t* bgra) {
  // Blue lands in the low byte whatever the machine's byte order: the bytes 10, 20, 30, FF (hex)
  // give 0xFF302010. Each byte is widened first, so that shifting alpha by 24 does not run into
  // the sign bit of an int.
  return uint32_t{bgra[0]} | uint32_t{bgra[1]} << 8 | uint32_t{bgra[2]} << 16 | uint32_t{bgra[3]} << 24;
}
inline void BytesOf(uint32_t pixel, uint8_t* bgra) {
  bgra[0] = static_cast<uint8_t>(pixel);
  bgra[1] = static_cast<uint8_t>(pixel >> 8);
  bgra[2] = static_cast<uint8_t>(pixel >> 16);
  bgra[3] = static_cast<uint8_t>(pixel >> 24);
}

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// A tint transform's outputs as the alternate's components: Lab values rounded to integers,
// anything else as a byte.
void ComponentsOf(const CKLFixed* out, int n, bool lab, CPDFColor* color) {
  for (int c = 0; c < n; ++c) {
    if (lab) {
      // Values carry 26 fraction bits, so adding 0x2000000, one half, before the shift rounds to
      // the nearest integer: 50.5 becomes 51 and 50.25 becomes 50. The shifted value can still
      // need 38 bits, hence the limits on the next line.
      const int64_t v = KLSatAdd(out[c], 0x2000000) >> 26;
      color->comps[c] = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
    } else {
      color->comps[c] = CKLFixed::ToByte(out[c]);
    }
  }
}

// Component counts past what a colour value holds are never read.
inline int AlternateComponents(const CPDFCSBase* alternate) {
  return Clamp(alternate->components, 0, CPDFColor::kMaxComponents);
}

// Both tint spaces start from 255, the highest tint a component byte can hold.
void InitialTints(CPDFColor* color) {
  color->comps[0] = color->comps[1] = color->comps[2] = color->comps[3] = 255;
}

// Item i of an array, references followed.
void ItemOf(const CPDFArray* array, int i, CPDFParser* parser, CPDFObj& out) {
  CPDFParser::CopyResolved(parser, out, array->At(i));
}

// ---- Indexed ----

const CPDFCSIndexed* IndexedOf(const CPDFCSBase* space) { return static_cast<const CPDFCSIndexed*>(space); }

// Limits to the 256 table entries, not to hival, because Load fills the entries past hival with
// hival's colour. An index of -3 reads entry 0 and 300 reads entry 255.
inline uint8_t IndexOf(int32_t value) { return static_cast<uint8_t>(Clamp(value, 0, 255)); }

void IndexedToGray(const CPDFCSBase* space, const CPDFColor* color, uint8_t* gray) {
  *gray = IndexedOf(space)->grays[IndexOf(color->comps[0])];
}
void IndexedToBGRA(const CPDFCSBase* space, const CPDFColor* color, uint8_t* bgra) {
  BytesOf(IndexedOf(space)->pixels[IndexOf(color->comps[0])], bgra);
}
// No CMYK table is kept, so each call rebuilds the base colour from the palette and lets the base
// convert it.
void IndexedToCMYK(const CPDFCSBase* space, const CPDFColor* color, CPDFColor* cmyk) {
  const CPDFCSIndexed* indexed = IndexedOf(space);
  CPDFColor baseColor;
  indexed->BaseColor(color->comps[0], &baseColor);
  indexed->base->ToCMYK(indexed->base, &baseColor, cmyk);
}
void IndexedRowToGrayAlpha(const CPDFCSBase* space, uint16_t* out, const uint8_t* src, int32_t length) {
  const uint8_t* grays = IndexedOf(space)->grays;
  // The high byte is an opaque alpha and the low byte the gray, so gray 0x80 is written as 0xFF80.
  // A source byte cannot index past the 256 entries.
  for (int32_t i = 0; i < length; ++i) out[i] = static_cast<uint16_t>(0xFF00 | grays[src[i]]);
}
// `length` counts source bytes and `step` thins them out, so the pixels written are length / step
// rounded up: length 5 at step 2 reads bytes 0, 2 and 4 and writes 3 pixels.
template <int step>
void IndexedRow(const CPDFCSBase* space, uint32_t* out, const uint8_t* src, int32_t length) {
  const uint32_t* pixels = IndexedOf(space)->pixels;
  for (int32_t i = 0; i < length; i += step) *out++ = pixels[src[i]];
}

// ---- Separation ----

const CPDFCSSeparation* SeparationOf(const CPDFCSBase* space) {
  return static_cast<const CPDFCSSeparation*>(space);
}

// Tints from 0 to 255 come from the table that Load filled. A colour value is a 32-bit integer and
// may lie outside that range; such a tint goes through the tint function and the alternate on each
// call.
void SeparationToGray(const CPDFCSBase* space, const CPDFColor* color, uint8_t* gray) {
  const CPDFCSSeparation* sep = SeparationOf(space);
  const int32_t t = color->comps[0];
  if (t >= 0 && t <= 255) {
    *gray = sep->grays[t];
    return;
  }
  CPDFColor alt;
  sep->AlternateColor(t, &alt);
  sep->alternate->ToGray(sep->alternate, &alt, gray);
}
void SeparationToBGRA(const CPDFCSBase* space, const CPDFColor* color, uint8_t* bgra) {
  const CPDFCSSeparation* sep = SeparationOf(space);
  const int32_t t = color->comps[0];
  if (t >= 0 && t <= 255) {
    BytesOf(sep->pixels[t], bgra);
    return;
  }
  CPDFColor alt;
  sep->AlternateColor(t, &alt);
  sep->alternate->ToBGRA(sep->alternate, &alt, bgra);
}
// Load tabulates only gray and BGRA, so CMYK runs the tint function even for tints from 0 to 255.
void SeparationToCMYK(const CPDFCSBase* space, const CPDFColor* color, CPDFColor* cmyk) {
  const CPDFCSSeparation* sep = SeparationOf(space);
  CPDFColor alt;
  sep->AlternateColor(color->comps[0], &alt);
  sep->alternate->ToCMYK(sep->alternate, &alt, cmyk);
}
void SeparationRowToGrayAlpha(const CPDFCSBase* space, uint16_t* out, const uint8_t* src, int32_t length) {
  const uint8_t* grays = SeparationOf(space)->grays;
  for (int32_t i = 0; i < length; ++i) out[i] = static_cast<uint16_t>(0xFF00 | grays[src[i]]);
}
template <int step>
void SeparationRow(const CPDFCSBase* space, uint32_t* out, const uint8_t* src, int32_t length) {
  const uint32_t* pixels = SeparationOf(space)->pixels;
  for (int32_t i = 0; i < length; i += step) *out++ = pixels[src[i]];
}

// ---- DeviceN ----

const CPDFCSDeviceN* DeviceNOf(const CPDFCSBase* space) { return static_cast<const CPDFCSDeviceN*>(space); }

// Nothing is cached for single DeviceN colours: this and the two conversions below evaluate the
// tint function once per call, then let the alternate finish. The components must be in the order
// of the space's colorants, as they become the function's inputs by position.
void DeviceNToGray(const CPDFCSBase* space, const CPDFColor* color, uint8_t* gray) {
  const CPDFCSDeviceN* dn = DeviceNOf(space);
  CPDFColor alt;
  dn->AlternateColor(color->comps, &alt);
  dn->alternate->ToGray(dn->alternate, &alt, gray);
}
void DeviceNToBGRA(const CPDFCSBase* space, const CPDFColor* color, uint8_t* bgra) {
  const CPDFCSDeviceN* dn = DeviceNOf(space);
  CPDFColor alt;
  dn->AlternateColor(color->comps, &alt);
  dn->alternate->ToBGRA(dn->alternate, &alt, bgra);
}
void DeviceNToCMYK(const CPDFCSBase* space, const CPDFColor* color, CPDFColor* cmyk) {
  const CPDFCSDeviceN* dn = DeviceNOf(space);
  CPDFColor alt;
  dn->AlternateColor(color->comps, &alt);
  dn->alternate->ToCMYK(dn->alternate, &alt, cmyk);
}

// The tint transform's input of a colorant byte: c / 255.
inline CKLFixed TintInput(uint8_t c) { return CKLFixed((int64_t{c} << 26) / 255); }

// A few bytes compared in place: a library call costs more than the comparison.
inline bool SamePixel(const uint8_t* a, const uint8_t* b, int n) {
  for (int k = 0; k < n; ++k) {
    if (a[k] != b[k]) return false;
  }
  return true;
}

// Rows are converted this many pixels at a time.
constexpr int32_t kChunk = 64;

// Converts `count` pixels of n component bytes, `stride` bytes apart, into out[0 .. count - 1]:
// the tint transform runs on a chunk of pixels at once, `convert` turns the outputs of the
// chunk's points (outStride values a point) into values, and a pixel equal to the one before
// takes its value without being converted again.
template <class T, class Convert>
void DeviceNPixels(const CPDFCSDeviceN* dn, T* out, const uint8_t* src, int32_t stride, int32_t count,
                   Convert convert) {
  const int n = dn->components;
  const int outputs = AlternateComponents(dn->alternate);
  // A stride of at least 1 keeps the points apart even when the alternate has no components.
  const int32_t outStride = outputs > 0 ? outputs : 1;
  // Load refuses more than kMaxInputs colorants, which is what lets a full chunk of pixels fit
  // here.
  CKLFixed in[kChunk * CPDFFunction::kMaxInputs];
  CKLFixed values[kChunk * CPDFColor::kMaxComponents];
  T converted[kChunk];
  bool fresh[kChunk];
  // `last` and `value` outlive a chunk, so a run of equal pixels that crosses a chunk border is
  // still converted only once. `last` points into the source row, which therefore must not be
  // overwritten through `out`.
  const uint8_t* last = nullptr;
  T value{};
  for (int32_t base = 0; base < count; base += kChunk) {
    const int32_t m = count - base < kChunk ? count - base : kChunk;
    int32_t points = 0;
    for (int32_t i = 0; i < m; ++i) {
      // Widened to 64 bits before multiplying, so the byte offset cannot overflow on a long row.
      const uint8_t* p = src + int64_t{base + i} * stride;
      // Only the direct neighbour is compared: pixels A A B A set fresh to 1, 0, 1, 1 and make
      // three points, A, B and A. The first pixel of a row is always fresh, so `value` is set
      // before it is first written out.
      fresh[i] = !last || !SamePixel(p, last, n);
      last = p;
      if (!fresh[i]) continue;
      // Inputs are packed by point, not by pixel, leaving no gaps for the repeats that were
      // skipped.
      for (int k = 0; k < n; ++k) in[points * n + k] = TintInput(p[k]);
      ++points;
    }
    // A chunk that merely repeats the previous chunk's last pixel has no points; the loop below
    // then fills it from `value`.
    if (points > 0) {
      dn->tint->EvaluateRow(in, n, values, outStride, points);
      convert(values, outStride, points, converted);
    }
    const T* next = converted;
    for (int32_t i = 0; i < m; ++i) {
      // `next` advances on fresh pixels only, which pairs the packed results with their pixels
      // again. For A A B it yields A, repeats A, then yields B.
      if (fresh[i]) value = *next++;
      out[base + i] = value;
    }
  }
}

// A converter of DeviceNPixels that makes each point's alternate colour and gives it to `one`.
template <class One>
auto EachAlternateColor(const CPDFCSDeviceN* dn, One one) {
  // The lambda keeps its own copies of `dn` and `one`, so it stays usable after this function
  // returns. The generic `converted` serves both 16-bit gray rows and 32-bit pixel rows.
  return [dn, one](const CKLFixed* values, int32_t outStride, int32_t points, auto* converted) {
    const int outputs = AlternateComponents(dn->alternate);
    for (int32_t p = 0; p < points; ++p) {
      CPDFColor alt;
      // ComponentsOf writes only the alternate's components; the rest must read as 0 rather than
      // as leftover memory.
      std::memset(alt.comps, 0, sizeof alt.comps);
      ComponentsOf(values + int64_t{p} * outStride, outputs, dn->alternateIsLab, &alt);
      converted[p] = one(alt);
    }
  };
}

void DeviceNRowToGrayAlpha(const CPDFCSBase* space, uint16_t* out, const uint8_t* src, int32_t length) {
  const CPDFCSDeviceN* dn = DeviceNOf(space);
  // At least 1 after a successful Load, so the division below holds. `length` counts bytes: 9
  // bytes with 4 colorants make 2 pixels, and the odd byte is ignored.
  const int32_t n = dn->components;
  DeviceNPixels(dn, out, src, n, length / n, EachAlternateColor(dn, [dn](const CPDFColor& alt) {
    uint8_t gray;
    dn->alternate->ToGray(dn->alternate, &alt, &gray);
    return static_cast<uint16_t>(0xFF00 | gray);
  }));
}

// A device alternate converts component bytes a row at a time as it does one colour.
bool IsDeviceSpace(const CPDFCSBase* space) {
  return space->type == CPDFCSBase::kDeviceGray || space->type == CPDFCSBase::kDeviceRGB ||
         space->type == CPDFCSBase::kDeviceCMYK;
}

template <int step>
void DeviceNRow(const CPDFCSBase* space, uint32_t* out, const uint8_t* src, int32_t length) {
  const CPDFCSDeviceN* dn = DeviceNOf(space);
  const int32_t n = dn->components;
  // Whole pixels first, then every step-th of them, rounded up: 20 bytes with 4 colorants are 5
  // pixels, and step 2 writes 3 of them, numbers 0, 2 and 4.
  const int32_t count = (length / n + step - 1) / step;
  const CPDFCSBase* alternate = dn->alternate;
  if (IsDeviceSpace(alternate)) {
    DeviceNPixels(dn, out, src, n * step, count,
                  [alternate](const CKLFixed* values, int32_t outStride, int32_t points, uint32_t* converted) {
                    // Four bytes a point suffice, because only gray, RGB and CMYK alternates get
                    // here.
                    uint8_t bytes[kChunk * 4];
                    const int64_t total = int64_t{points} * outStride;
                    for (int64_t i = 0; i < total; ++i) bytes[i] = CKLFixed::ToByte(values[i]);
                    // The row length is given in component bytes, not points: 64 CMYK points pass
                    // 256.
                    alternate->RowToBGRA(alternate, converted, bytes, static_cast<int32_t>(total));
                  });
    return;
  }
  // Other alternates go one colour at a time through ComponentsOf, which keeps Lab values as
  // integers that a byte row could not carry, such as negative ones.
  DeviceNPixels(dn, out, src, n * step, count, EachAlternateColor(dn, [dn](const CPDFColor& alt) {
    uint8_t bgra[4];
    dn->alternate->ToBGRA(dn->alternate, &alt, bgra);
    return PixelOf(bgra);
  }));
}

// Tint transform and alternate of a Separation or DeviceN array; false when either is missing.
template <class Space>
bool LoadTintTransform(Space* space, const CPDFArray* array, CPDFParser* parser, int depth) {
  // Whatever was created before a failure stays in the space, and its destructor frees it.
  // AlternateColor needs all three members, so it may run only after this returned true.
  space->alternate = KLCreateColorSpace(array->At(2), parser, depth + 1);
  if (!space->alternate) return false;
  space->tint = CPDFFunction::Create(array->At(3), parser);
  if (!space->tint) return false;
  space->alternateIsLab = space->alternate->IsLab();
  return true;
}

}  // namespace

// ---- Indexed ----

CPDFCSIndexed::CPDFCSIndexed()
    : CPDFCSBase(IndexedToGray, IndexedToBGRA, IndexedToCMYK, IndexedRowToGrayAlpha, IndexedRow<1>,
                 IndexedRow<2>, IndexedRow<4>, 1, kIndexed) {}

CPDFCSIndexed::~CPDFCSIndexed() {
  delete base;
  KLFree(palette);
}

bool CPDFCSIndexed::Load(const CPDFArray* array, CPDFParser* parser, int depth) {
  if (array->count < 4) return false;
  base = KLCreateColorSpace(array->At(1), parser, depth + 1);
  if (!base) return false;
  baseComponents = static_cast<uint8_t>(Clamp(base->components, 0, CPDFColor::kMaxComponents));
  baseIsLab = base->IsLab();
  // The cast to 16 bits comes before the limit, so a declared -1 turns into 65535 and ends as 255,
  // just as 300 does.
  const uint16_t declared = static_cast<uint16_t>(CPDFParser::GetInt(parser, array->At(2), 0));
  hival = declared > 255 ? 255 : declared;

  CPDFObj lookup;
  ItemOf(array, 3, parser, lookup);
  if (lookup.tag != PDFOBJ_STREAM && lookup.tag != PDFOBJ_STRING) return false;
  // Entries the lookup does not reach stay 255 in every component.
  const int64_t size = (int64_t{hival} + 1) * baseComponents;
  const uint8_t* bytes = nullptr;
  int64_t available = 0;
  uint8_t* streamData = nullptr;
  // A string's bytes are borrowed from `lookup`, while a stream is read into a buffer that is
  // freed below. Only the stream needs the parser.
  if (lookup.tag == PDFOBJ_STRING) {
    bytes = lookup.str.data;
    available = lookup.str.length;
  } else if (parser) {
    if (CPDFStream* stage = parser->OpenStream(lookup.stream)) {
      available = size + 3;
      streamData = CPDFStream::ReadAll(stage, kMaxLookupData, &available);
      delete stage;
      bytes = streamData;
    }
  }
  if (bytes && size > 0) {
    palette = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(size)));
    if (palette) {
      // Filling first covers a short lookup. With hival 3 and three base components the size is
      // 12; if the lookup has 7 bytes, entry 2 gets one real component and two of 255, and entry 3
      // is all 255.
      std::memset(palette, 255, static_cast<size_t>(size));
      std::memcpy(palette, bytes, static_cast<size_t>(available < size ? available : size));
    }
  }
  KLFree(streamData);
  // True only when the allocation failed. A stream that gave no bytes does not fail the load: the
  // palette stays null and BaseColor starts from zeros.
  if (bytes && size > 0 && !palette) return false;

  // All 256 entries are filled whatever hival is, since the row functions index with unchecked
  // source bytes. This has to follow the palette setup, which BaseColor reads.
  for (int i = 0; i < 256; ++i) {
    CPDFColor color;
    BaseColor(i, &color);
    uint8_t bgra[4];
    base->ToBGRA(base, &color, bgra);
    pixels[i] = PixelOf(bgra);
    base->ToGray(base, &color, &grays[i]);
  }
  return true;
}

// Indices past either end take the nearest valid entry, which keeps the read inside the (hival +
// 1) * baseComponents bytes of the palette.
void CPDFCSIndexed::BaseColor(int32_t index, CPDFColor* color) const {
  const int32_t i = Clamp(index, 0, hival);
  std::memset(color->comps, 0, sizeof color->comps);
  if (palette) {
    for (int k = 0; k < baseComponents; ++k) color->comps[k] = palette[i * baseComponents + k];
  }
  if (baseIsLab) {
    // Palette bytes are stretched to Lab ranges: lightness from 0..255 to 0..100, the other two
    // from 0..255 to -128..127. The bytes 128, 128, 0 become 50, 0, -128.
    color->comps[0] = color->comps[0] * 100 / 255;
    color->comps[1] -= 128;
    color->comps[2] -= 128;
  }
}

// ---- Separation ----

CPDFCSSeparation::CPDFCSSeparation()
    : CPDFCSBase(SeparationToGray, SeparationToBGRA, SeparationToCMYK, SeparationRowToGrayAlpha,
                 SeparationRow<1>, SeparationRow<2>, SeparationRow<4>, 1, kSeparation) {}

CPDFCSSeparation::~CPDFCSSeparation() {
  delete alternate;
  delete tint;
}

void CPDFCSSeparation::GetInitialColor(CPDFColor* color) const { InitialTints(color); }

bool CPDFCSSeparation::Load(const CPDFArray* array, CPDFParser* parser, int depth) {
  if (array->count != 4) return false;
  CPDFObj name;
  ItemOf(array, 1, parser, name);
  // The tint function and alternate must be in place before the loop below, which converts through
  // both.
  if (name.tag != PDFOBJ_NAME || !LoadTintTransform(this, array, parser, depth)) return false;
  // Only 256 tints exist, so every conversion is done once here.
  for (int t = 0; t < 256; ++t) {
    CPDFColor alt;
    AlternateColor(t, &alt);
    uint8_t bgra[4];
    alternate->ToBGRA(alternate, &alt, bgra);
    pixels[t] = PixelOf(bgra);
    alternate->ToGray(alternate, &alt, &grays[t]);
  }
  return true;
}

void CPDFCSSeparation::AlternateColor(int32_t t, CPDFColor* color) const {
  // Evaluate receives no counts, so both arrays have the full size a function may use, and zeros
  // stand wherever nothing is written.
  CKLFixed in[CPDFFunction::kMaxInputs] = {};
  CKLFixed out[CPDFFunction::kMaxOutputs] = {};
  // With 26 fraction bits a shift by 18 means t / 256, so a tint of 128 enters the function as
  // 0.5. Widening first keeps large tints from overflowing.
  in[0] = int64_t{t} << 18;
  tint->Evaluate(in, out);
  std::memset(color->comps, 0, sizeof color->comps);
  ComponentsOf(out, AlternateComponents(alternate), alternateIsLab, color);
}

// ---- DeviceN ----

CPDFCSDeviceN::CPDFCSDeviceN()
    : CPDFCSBase(DeviceNToGray, DeviceNToBGRA, DeviceNToCMYK, DeviceNRowToGrayAlpha, DeviceNRow<1>,
                 DeviceNRow<2>, DeviceNRow<4>, 0, kDeviceN) {}

CPDFCSDeviceN::~CPDFCSDeviceN() {
  delete alternate;
  delete tint;
}

void CPDFCSDeviceN::GetInitialColor(CPDFColor* color) const { InitialTints(color); }

// Unlike Separation's Load, this fills no tables: with several colorants the combinations are too
// many, so conversion work is left to each call.
bool CPDFCSDeviceN::Load(const CPDFArray* array, CPDFParser* parser, int depth) {
  // The optional fifth item, the attributes dictionary, is accepted but not read.
  if (array->count != 4 && array->count != 5) return false;
  CPDFObj names;
  ItemOf(array, 1, parser, names);
  // A tint transform takes at most 16 inputs; no colorant at all leaves no pixel size.
  if (names.tag != PDFOBJ_ARRAY || names.array->count < 1 ||
      names.array->count > CPDFFunction::kMaxInputs) {
    return false;
  }
  // Replaces the 0 given by the constructor. The row functions use this as the size of a pixel in
  // bytes and divide by it.
  components = static_cast<int16_t>(names.array->count);
  return LoadTintTransform(this, array, parser, depth);
}

void CPDFCSDeviceN::AlternateColor(const int32_t* values, CPDFColor* color) const {
  CKLFixed in[CPDFFunction::kMaxInputs] = {};
  CKLFixed out[CPDFFunction::kMaxOutputs] = {};
  // The same scale as TintInput, so a single colour and a row pixel feed the function equal
  // values: 255 becomes exactly 1.0 and 51 becomes 0.2.
  for (int k = 0; k < components; ++k) in[k] = (int64_t{values[k]} << 26) / 255;
  tint->Evaluate(in, out);
  std::memset(color->comps, 0, sizeof color->comps);
  ComponentsOf(out, AlternateComponents(alternate), alternateIsLab, color);
}
