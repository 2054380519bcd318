// Fuzzes images: the input up to its first newline is the entries of an image XObject's
// dictionary, the rest its stream data. Object 2 is a stencil whose masks name object 1, so
// entries that name "2 0 R" make masks that refer back. The image is loaded and decoded by every
// decoder, freed, loaded again, and also read as an inline image with the same entries and data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "content/image.h"
#include "raster/bitmap.h"
#include "tests/core/mem_store_util.h"

namespace {

// Decoding works in proportion to the pixels; larger images are only loaded.
constexpr int64_t kMaxFuzzPixels = int64_t{1} << 22;

void DecodeAll(CPDFImage& image) {
  if (int64_t{image.width} * image.height > kMaxFuzzPixels) return;
  uint8_t palette[1024];
  if (image.maskImage) image.maskImage->DecodeMask();
  if (image.softMaskImage) image.softMaskImage->DecodeSoftMask();
  image.DecodeIndexed(palette);
  image.DecodeRGBA();
  image.DecodeMask();
  image.DecodedSize();
}

void DecodeGray(CPDFImage& image) {
  if (!image.IsValid() || int64_t{image.width} * image.height > kMaxFuzzPixels) return;
  image.grayBitmap = new CKLBmpGray(image.width, image.height);
  image.DecodeGray();
  image.DropDecodeStream();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* newline = static_cast<const char*>(std::memchr(text, '\n', size));
  const size_t entriesLength = newline ? static_cast<size_t>(newline - text) : size;
  const std::string entries(text, entriesLength);
  const std::string bytes = newline ? std::string(newline + 1, size - entriesLength - 1) : std::string();

  kltest::MemStore mem;
  mem.AddStream(1, "/Subtype /Image " + entries, bytes);
  mem.AddStream(2, "/Subtype /Image /Width 8 /Height 2 /ImageMask true /Mask 1 0 R /SMask 1 0 R", "\x0F\xF0");
  CPDFParser& store = mem.Open();
  CPDFImage image;
  image.store = &store;
  CPDFObj ref;
  ref.SetRef(1, 0);
  CPDFParser::CopyResolved(&store, image.value, &ref);
  image.flags |= CPDFImage::kFewXObjects;
  image.Load();
  DecodeAll(image);
  image.FreeDecoded();
  image.Load();
  DecodeGray(image);
  image.CheckConformance();

  CPDFObj dict;
  kltest::ParseValue(dict, "<< " + entries + " >>");
  if (dict.tag == PDFOBJ_DICT) {
    CPDFImage inlineImage;
    inlineImage.LoadInline(dict.dict, reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<int32_t>(bytes.size()), nullptr);
    DecodeAll(inlineImage);
  }
  return 0;
}
