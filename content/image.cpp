// CPDFImage: the record, the reading of image dictionaries (XObjects and inline images), the
// opening of the decode stream, and the lifetime of what decoding makes.
#include "content/image.h"

#include <algorithm>
#include <new>

#include "content/color_space.h"
#include "content/resources.h"
#include "core/fixed.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "filters/jpx_stage.h"
#include "filters/pdf_stream.h"
#include "filters/webp_stage.h"
#include "raster/bitmap.h"

namespace {

// Intermediate stages of an inline image's filter chain are read whole up to this size.
constexpr int64_t kInlineStageLimit = 4194304;

// The entry under the abbreviated key, else under the full one.
const CPDFObj* InlineEntry(const CPDFDict* dict, const char* abbreviation, const char* full) {
  const CPDFObj* v = dict->Find(abbreviation);
  return v ? v : dict->Find(full);
}

// An integer, or a real rounded; anything else leaves `out` alone.
void InlineInt(const CPDFObj* v, int32_t* out) {
  int64_t value = 0;
  if (KLIntOrRounded(v, &value)) *out = static_cast<int32_t>(value);
}

bool IsTrue(const CPDFObj* v) { return v && v->tag == PDFOBJ_BOOL && v->w[0] != 0; }

// A Decode or Matte entry: a palette index for Indexed spaces, else a byte from 0.0 to 1.0.
int32_t ComponentEntry(CPDFParser* store, const CPDFObj* v, bool indexed) {
  CKLFixed number = 0;
  CPDFParser::GetNumber(store, number, v);
  if (indexed) {
    const int64_t index = KLRoundFixed(number);
    return static_cast<int32_t>(std::clamp(index, -kl_limits::kMaxIndexDecode, kl_limits::kMaxIndexDecode));
  }
  return CKLFixed::ToByte(number);
}

void DeleteSpace(CPDFImage* image) {
  if (!(image->flags & CPDFImage::kBorrowedSpace)) delete image->colorSpace;
  image->colorSpace = nullptr;
}

// The colour space that a JPEG 2000 stage's component count asks for: the image's own when its
// count matches, else the device space of that count.
CPDFCSBase* MatchJPXSpace(CPDFCSBase* space, int32_t count) {
  const int32_t wanted = count == 1 ? 1 : count == 4 ? 4 : 3;
  if (space && space->components == wanted) return space;
  delete space;
  if (wanted == 1) return new (std::nothrow) CPDFCSDeviceGray;
  if (wanted == 4) return new (std::nothrow) CPDFCSDeviceCMYK;
  return new (std::nothrow) CPDFCSDeviceRGB;
}

}  // namespace

CPDFImage::CPDFImage() : CPDFXObject(kKindImage) {}

CPDFImage::~CPDFImage() {
  FreeDecoded();
  value.Clear();
}

void CPDFImage::FreeDecoded() {
  ReleaseShared();
  delete colorBitmap;
  delete grayBitmap;
  delete indexBitmap;
  KLFree(palette);
  delete maskBitmap;
  delete maskImage;
  delete softMaskImage;
  colorBitmap = nullptr;
  grayBitmap = nullptr;
  indexBitmap = nullptr;
  palette = nullptr;
  maskBitmap = nullptr;
  maskImage = nullptr;
  softMaskImage = nullptr;
  DropDecodeStream();
  colorSpace = nullptr;
  flags = kInterpolate;
  maskSkipped.store(0, std::memory_order_relaxed);
  width = height = 0;
  requestedArea = decodedArea = CKLImageArea{};
}

bool CPDFImage::Holds(const CKLImageArea& area) const {
  if (!colorBitmap && !grayBitmap && !indexBitmap && !maskBitmap) return true;
  // Bitmaps put in place without a decode hold the whole image. A finer decoding kept from an
  // earlier draw would not serve: a draw's pixels would then depend on what else the device
  // (a tile, a band) showed before it.
  if (!requestedArea.IsValid()) return true;
  return requestedArea.Covers(area) && requestedArea.stepX == area.stepX &&
         requestedArea.stepY == area.stepY;
}

void CPDFImage::DropDecodeStream() {
  delete decodeStream;
  decodeStream = nullptr;
  DeleteSpace(this);
}

int64_t CPDFImage::DecodedSize() const {
  int64_t size = kRecordBytes;
  if (maskImage) size += maskImage->DecodedSize() + kRecordBytes;
  if (softMaskImage) size += softMaskImage->DecodedSize();
  if (maskBitmap) size += int64_t{maskBitmap->stride} * maskBitmap->height;
  if (grayBitmap) {
    size += int64_t{grayBitmap->stride} * grayBitmap->height;
  } else if (colorBitmap) {
    size += int64_t{colorBitmap->stride} * colorBitmap->height;
  }
  return size;
}

// ---- Loading ----

namespace {

// Reads Width and Height; false (both left 0) when the image is empty or too large to draw.
bool ReadSize(int64_t w, int64_t h, int32_t* width, int32_t* height) {
  if (w < 1 || h < 1 || w * h > kl_limits::kMaxImageDrawPixels) return false;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

// The object number of a stream value, 0 for anything else.
int32_t StreamNumber(const CPDFObj& v) { return v.tag == PDFOBJ_STREAM ? v.stream->objNum : 0; }

}  // namespace

void CPDFImage::ReadDecode(const CPDFArray* decode) {
  const bool indexed = colorSpace && colorSpace->type == CPDFCSBase::kIndexed;
  const int32_t pairs = decode->count / 2 < kMaxComponents ? decode->count / 2 : kMaxComponents;
  for (int32_t i = 0; i < pairs; ++i) {
    decodeMin[i] = ComponentEntry(store, &decode->items[2 * i], indexed);
    decodeMax[i] = ComponentEntry(store, &decode->items[2 * i + 1], indexed);
  }
  if (!colorSpace || decode->count >= 2 * colorSpace->components) {
    flags |= kDecodeArrays;
  } else {
    flags &= static_cast<uint16_t>(~kDecodeArrays);
  }
}

CPDFImage* CPDFImage::LoadMaskImage(const CPDFObj* entry) {
  CPDFObj stream;
  CPDFParser::CopyResolved(store, stream, entry);
  const int32_t number = StreamNumber(stream);
  if (number > 0 && number == StreamNumber(value)) return nullptr;
  CPDFImage* mask = new (std::nothrow) CPDFImage;
  if (!mask) return nullptr;
  mask->store = store;
  mask->value = std::move(stream);
  mask->readsMasks_ = false;
  mask->Load();
  return mask;
}

void CPDFImage::ReadMasks(const CPDFDict& dict) {
  CPDFObj mask;
  CPDFParser::CopyResolved(store, mask, dict.Find("Mask"));
  if (mask.tag == PDFOBJ_STREAM) {
    maskImage = LoadMaskImage(&mask);
    if (maskImage) flags |= kMasked;
  } else if (mask.tag == PDFOBJ_ARRAY) {
    const int32_t entries = mask.array->count < 2 * kMaxComponents ? mask.array->count : 2 * kMaxComponents;
    for (int32_t i = 0; i + 1 < entries; i += 2) {
      colorKeyMin[i / 2] = CPDFParser::GetInt(store, &mask.array->items[i], 0);
      colorKeyMax[i / 2] = CPDFParser::GetInt(store, &mask.array->items[i + 1], 0);
    }
    flags |= kMasked;
  }
  if (const CPDFObj* soft = dict.Find("SMask")) softMaskImage = LoadMaskImage(soft);
}

void CPDFImage::OpenDecodeStream() {
  decodeStream = store ? store->OpenStream(value.stream) : nullptr;
  if (!decodeStream) return;
  if (decodeStream->type == STREAM_JPX) {
    CPDFStreamJPX* jpx = static_cast<CPDFStreamJPX*>(decodeStream);
    // An Indexed space looks up the indices of a palette image itself.
    if (colorSpace && colorSpace->type == CPDFCSBase::kIndexed) CPDFStreamJPX::KeepIndices(jpx);
    bitsPerComponent = 8;
    if (jpx->alphaComponent >= 0) {
      flags |= kJPXAlpha;
    } else {
      flags &= static_cast<uint16_t>(~kJPXAlpha);
    }
    colorSpace = MatchJPXSpace(colorSpace, jpx->componentCount);
  } else if (decodeStream->type == STREAM_WEBP) {
    const CPDFStreamWebP* webp = static_cast<const CPDFStreamWebP*>(decodeStream);
    if (int64_t{webp->pixelBytes} == int64_t{width} * height * 4) {
      flags |= kMasked;
    } else {
      flags &= static_cast<uint16_t>(~kMasked);
    }
  }
}

// The matte colour of a mask that carries a Matte array, in this image's colour space.
void CPDFImage::TakeMatte(const CPDFImage* mask) {
  if (!mask || !(mask->flags & kHasMatte) || !colorSpace) return;
  CPDFColor color;
  for (int32_t i = 0; i < kMaxComponents; ++i) color.comps[i] = mask->matte[i];
  uint8_t bgra[4] = {};
  colorSpace->ToBGRA(colorSpace, &color, bgra);
  matteColor = 0xFF000000u | uint32_t{bgra[2]} << 16 | uint32_t{bgra[1]} << 8 | bgra[0];
}

void CPDFImage::LoadDictionary(bool withMasks) {
  if (width || height || value.tag != PDFOBJ_STREAM) return;
  const CPDFDict& dict = value.stream->dict;
  int64_t w = CPDFParser::GetInt(store, dict.Find("Width"), 0);
  int64_t h = CPDFParser::GetInt(store, dict.Find("Height"), 0);
  if (!ReadSize(w, h, &width, &height)) return;
  bitsPerComponent = static_cast<uint16_t>(CPDFParser::GetInt(store, dict.Find("BitsPerComponent"), 0));
  if (const CPDFObj* space = dict.Find("ColorSpace")) colorSpace = CPDFCSBase::Create(space, store);
  if (CPDFParser::GetBool(store, dict.Find("ImageMask"), 0)) {
    flags |= kImageMask;
    bitsPerComponent = 1;  // a stencil has one bit a sample whatever the dictionary says
  }
  if (CPDFParser::GetInt(store, dict.Find("SMaskInData"), 0)) flags |= kSMaskInData;
  if (CPDFParser::GetBool(store, dict.Find("Interpolate"), 0)) {
    flags |= kInterpolate;
  } else {
    flags &= static_cast<uint16_t>(~kInterpolate);
  }
  // A mask or soft mask has no masks of its own, so masks cannot refer to each other in a loop.
  if (withMasks) ReadMasks(dict);
  OpenDecodeStream();
  if (bitsPerComponent == 0) bitsPerComponent = 8;
  CPDFObj entry;
  CPDFParser::CopyResolved(store, entry, dict.Find("Decode"));
  if (entry.tag == PDFOBJ_ARRAY) ReadDecode(entry.array);
  CPDFParser::CopyResolved(store, entry, dict.Find("Matte"));
  if (entry.tag == PDFOBJ_ARRAY) {
    const bool indexed = colorSpace && colorSpace->type == CPDFCSBase::kIndexed;
    const int32_t n = entry.array->count < kMaxComponents ? entry.array->count : kMaxComponents;
    for (int32_t i = 0; i < n; ++i) matte[i] = ComponentEntry(store, &entry.array->items[i], indexed);
    flags |= kHasMatte;
  }
  TakeMatte(maskImage);
  TakeMatte(softMaskImage);
  // Colour keys are not applied to DCT-coded data.
  if (decodeStream && decodeStream->type == STREAM_DCT && !maskImage) flags &= static_cast<uint16_t>(~kMasked);
}

void CPDFImage::Load() {
  if (inlineDict_) {
    LoadInline(inlineDict_, inlineBytes_, inlineLength_, inlineResources_);
  } else {
    LoadDictionary(readsMasks_);
  }
}

// ---- Inline images ----

namespace {

// Builds the filter chain of an inline image over its bytes; null when a stage cannot be made.
CPDFStream* InlineChain(uint8_t* data, int64_t length, const CPDFArray* filters, const CPDFObj* parms) {
  if (filters->count == 0) return CPDFStream::CreateForInlineImage(data, length, nullptr, nullptr);
  if (filters->count > kl_limits::kMaxFilterStages) return nullptr;
  const CPDFArray* list = parms && parms->tag == PDFOBJ_ARRAY ? parms->array : nullptr;
  uint8_t* buffer = nullptr;  // the input of the current stage when it is not the data
  for (int32_t i = 0;; ++i) {
    const CPDFObj& name = filters->items[i];
    const CPDFDict* params = nullptr;
    if (parms && parms->tag == PDFOBJ_DICT && filters->count == 1) {
      params = parms->dict;
    } else if (list && i < list->count && list->items[i].tag == PDFOBJ_DICT &&
               (filters->count > 1 || list->count == 1)) {
      params = list->items[i].dict;
    }
    CPDFStream* stage = name.tag == PDFOBJ_NAME
                            ? CPDFStream::CreateForInlineImage(buffer ? buffer : data, length, name.name, params)
                            : nullptr;
    if (!stage) {
      KLFree(buffer);
      return nullptr;
    }
    if (i + 1 == filters->count) {
      if (buffer) stage->inputNotOwned = 0;  // the last stage frees the intermediate buffer
      return stage;
    }
    int64_t read = length;
    uint8_t* next = CPDFStream::ReadAll(stage, kInlineStageLimit, &read);
    delete stage;
    KLFree(buffer);
    if (!next || read <= 0) {
      KLFree(next);
      return nullptr;
    }
    buffer = next;
    length = read;
  }
}

}  // namespace

void CPDFImage::LoadInline(const CPDFDict* dict, const uint8_t* bytes, int32_t length, CPDFResources* res) {
  inlineDict_ = dict;
  inlineBytes_ = bytes;
  inlineLength_ = length;
  inlineResources_ = res;
  if (width || height) return;
  flags |= kInline;
  if (!dict) return;
  int32_t w = 0;
  int32_t h = 0;
  InlineInt(InlineEntry(dict, "W", "Width"), &w);
  InlineInt(InlineEntry(dict, "H", "Height"), &h);
  if (!ReadSize(w, h, &width, &height)) return;
  int32_t bpc = 0;
  InlineInt(InlineEntry(dict, "BPC", "BitsPerComponent"), &bpc);
  bitsPerComponent = static_cast<uint16_t>(bpc);
  if (const CPDFObj* space = InlineEntry(dict, "CS", "ColorSpace")) {
    colorSpace = CPDFCSBase::Create(space, nullptr);
    if (!colorSpace && space->tag == PDFOBJ_NAME && res) {
      if (CPDFResEntry<CPDFCSBase>* entry = KLFindInScope(res, &CPDFResources::FindColorSpace, space->name)) {
        colorSpace = entry->object;
        flags |= kBorrowedSpace;
      }
    }
  }
  if (IsTrue(InlineEntry(dict, "IM", "ImageMask"))) {
    flags |= kImageMask;
    bitsPerComponent = 1;
  }
  uint8_t* data = const_cast<uint8_t*>(bytes);  // read only; the stages never own it
  const CPDFObj* filter = InlineEntry(dict, "F", "Filter");
  const CPDFObj* parms = InlineEntry(dict, "DP", "DecodeParms");
  if (!filter) {
    decodeStream = CPDFStream::CreateForInlineImage(data, length, nullptr, nullptr);
  } else if (filter->tag == PDFOBJ_NAME) {
    decodeStream = CPDFStream::CreateForInlineImage(data, length, filter->name,
                                                    parms && parms->tag == PDFOBJ_DICT ? parms->dict : nullptr);
  } else if (filter->tag == PDFOBJ_ARRAY) {
    decodeStream = InlineChain(data, length, filter->array, parms);
  }
  const CPDFObj* decode = InlineEntry(dict, "D", "Decode");
  if (decode && decode->tag == PDFOBJ_ARRAY) ReadDecode(decode->array);
}

// ---- Archival conformance ----

int32_t CPDFImage::CheckConformance() {
  if (value.tag != PDFOBJ_STREAM) return kNotAStream;
  const CPDFDict& dict = value.stream->dict;
  if (dict.Find("Alternates") || dict.Find("OPI")) return kProblemAlternates;
  if (dict.Find("SubType2") || dict.Find("PS")) return kProblemEntries;
  const bool loadedHere = !width || !height;
  if (loadedHere) Load();
  if (colorSpace) {
    const int32_t families = store ? store->outputIntentColors : 0;
    if ((colorSpace->IsGray() && !(families & CPDFParser::kIntentGray)) ||
        (colorSpace->IsRGB() && !(families & CPDFParser::kIntentRGB)) ||
        (colorSpace->IsCMYK() && !(families & CPDFParser::kIntentCMYK)))
      return kProblemFamily;
  }
  if (loadedHere) FreeDecoded();
  return 0;
}
