// Fuzzes functions and colour spaces made from objects: the input is up to eight objects in PDF
// syntax separated by lines of "%%"; a piece that starts with "S" is a stream whose dictionary
// entries run up to the first "|" and whose data follow it. Object 1 is made into a function,
// evaluated on a spread of inputs, and into a colour space, which converts single colours and
// rows of the input's own bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include <vector>

#include "content/color_space.h"
#include "content/function.h"
#include "tests/core/mem_store_util.h"

namespace {

void Evaluate(const CPDFFunction& f) {
  static const int64_t kInputs[] = {0, 1 << 25, 1 << 26, -(1 << 26), int64_t{1} << 40, INT64_MIN,
                                    INT64_MAX, 12345};
  for (int64_t v : kInputs) {
    CKLFixed in[CPDFFunction::kMaxInputs];
    CKLFixed out[CPDFFunction::kMaxOutputs] = {};
    for (int i = 0; i < CPDFFunction::kMaxInputs; ++i) in[i] = KLWrapAdd(v, i);
    f.Evaluate(in, out);
  }
}

void Convert(const CPDFCSBase& space, const uint8_t* data, size_t size) {
  static const int32_t kValues[] = {0, 1, 128, 255, 256, -1, 100000, INT32_MIN, INT32_MAX};
  for (int32_t v : kValues) {
    CPDFColor color;
    for (int i = 0; i < CPDFColor::kMaxComponents; ++i) color.comps[i] = i % 2 ? v : 255 - i;
    CPDFColor cmyk;
    uint8_t gray, bgra[4];
    space.ToGray(&space, &color, &gray);
    space.ToBGRA(&space, &color, bgra);
    space.ToCMYK(&space, &color, &cmyk);
  }
  CPDFColor initial;
  space.GetInitialColor(&initial);
  space.IsDeviceCMYK();
  space.IsGray();
  space.IsRGB();
  space.IsCMYK();
  space.IsLab();
  const int32_t length = static_cast<int32_t>(size < 4096 ? size : 4096);
  std::vector<uint32_t> pixels(static_cast<size_t>(length) + 1);
  std::vector<uint16_t> grays(static_cast<size_t>(length) + 1);
  space.RowToGrayAlpha(&space, grays.data(), data, length);
  space.RowToBGRA(&space, pixels.data(), data, length);
  space.RowToBGRAHalf(&space, pixels.data(), data, length);
  space.RowToBGRAQuarter(&space, pixels.data(), data, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kltest::MemStore mem;
  size_t start = 0;
  for (int32_t number = 1; number <= 8 && start <= text.size(); ++number) {
    size_t end = text.find("\n%%\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    if (!piece.empty() && piece[0] == 'S') {
      const size_t bar = piece.find('|');
      const std::string entries = piece.substr(1, bar == std::string::npos ? std::string::npos : bar - 1);
      const std::string body = bar == std::string::npos ? std::string() : piece.substr(bar + 1);
      mem.AddStream(number, entries, body);
    } else {
      mem.Add(number, piece);
    }
    start = end + 4;
  }
  CPDFParser& store = mem.Open();
  CPDFObj ref;
  ref.SetRef(1, 0);
  if (CPDFFunction* f = CPDFFunction::Create(&ref, &store)) {
    Evaluate(*f);
    delete f;
  }
  if (CPDFCSBase* space = CPDFCSBase::Create(&ref, &store)) {
    Convert(*space, data, size);
    delete space;
  }
  return 0;
}
