// Fuzzes the mesh shadings: the first bytes choose the ShadingType (4 to 7), the bit widths, the
// third key, the colour space, a Function and the CTM; the rest is the mesh stream's data. The
// shading is loaded and filled into a small 32-bit and a small gray bitmap.
#include <cstddef>
#include <cstdint>
#include <string>

#include "raster/bitmap.h"
#include "shading/shading.h"
#include "tests/core/mem_store_util.h"

namespace {

constexpr size_t kHeader = 8;

const char* const kSpaces[] = {"/DeviceRGB", "/DeviceGray", "/DeviceCMYK",
                               "[/Indexed /DeviceRGB 1 <FF000000FF00>]",
                               "[/Lab << /WhitePoint [0.95 1 1.09] >>]"};
const int kWidths[] = {1, 2, 4, 8, 12, 16, 24, 32, 0, 3};

std::string Entries(const uint8_t* h) {
  const int type = 4 + (h[0] & 3);
  std::string e = "/ShadingType " + std::to_string(type);
  e += " /ColorSpace " + std::string(kSpaces[h[1] % 5]);
  e += " /BitsPerCoordinate " + std::to_string(kWidths[h[2] % 10]);
  e += " /BitsPerComponent " + std::to_string(kWidths[h[3] % 10]);
  if (type == 5)
    e += " /VerticesPerRow " + std::to_string(h[4] % 9);
  else
    e += " /BitsPerFlag " + std::to_string(kWidths[h[4] % 10]);
  e += (h[5] & 1) ? " /Decode [0 64 0 48 0 1 0 1 0 1 0 1]"
                  : " /Decode [-100 300 300 -50 1 0 0 1 0.2 0.7 0 1]";
  if (h[5] & 2)
    e += " /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0.5 1] /N 1 >>";
  if (h[5] & 4) e += " /Background [0.5 0.5 0.5]";
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  kltest::MemStore mem;
  mem.AddStream(1, Entries(data),
                std::string(reinterpret_cast<const char*>(data + kHeader), size - kHeader));
  CPDFParser& store = mem.Open();
  CPDFObj ref;
  ref.SetRef(1, 0);
  CPDFShading* shading = CPDFShading::Create(&store, &ref);
  if (!shading) return 0;
  shading->Load();
  const int64_t one = CKLFixed::kOne;
  const int64_t scale = (int64_t{data[6]} - 128) * (one / 32);
  const CKLMatrix ctm{
      scale, (int64_t{data[7]} - 128) * (one / 64), 0, scale ? scale : one, one * 3, one * 2};
  CKLBmp8 coverage(64, 48);
  for (int32_t y = 0; y < coverage.height; ++y)
    for (int32_t x = 0; x < coverage.width; ++x)
      coverage.Row(y)[x] = static_cast<uint8_t>(x * 4 + y);
  CKLBmp32 dest(64, 48, 256);
  CKLBmpGray gray(64, 48);
  shading->FillBGRA(ctm, -5, 7, coverage, &dest);
  if (gray.IsUsable()) {
    gray.ClearPixels();
    shading->FillGray(ctm, 3, -2, coverage, &gray);
  }
  delete shading;
  return 0;
}
