// Fuzzes filter chains: arbitrary filter names (known, abbreviated, unknown), parameters and data.
// Layout of the input: a step count byte; per step a name selector byte, a predictor byte and
// four parameter bytes (a selector byte of 200 or more is followed by a 32-bit value); a
// read-size byte; then the encoded data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "filters/filter_chain.h"

namespace {

const char* const kNames[] = {"FlateDecode",     "Fl",
                              "LZWDecode",       "LZW",
                              "ASCIIHexDecode",  "AHx",
                              "ASCII85Decode",   "A85",
                              "RunLengthDecode", "RL",
                              "Crypt",           "CCITTFaxDecode",
                              "DCTDecode",       "JBIG2Decode",
                              "JPXDecode",       "WebPDecode",
                              "flatedecode",     ""};

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return static_cast<int32_t>(v);
  }
  // Small values most of the time, so that real rows and widths are reached.
  int32_t Param(int32_t small) {
    uint8_t sel = Byte();
    if (sel < 200) return sel % small;
    return Int();
  }
  const uint8_t* Rest(size_t& n) {
    n = static_cast<size_t>(end_ - p_);
    return p_;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  int32_t count = in.Byte() % 4;
  std::vector<KLFilterStep> steps(static_cast<size_t>(count));
  for (KLFilterStep& step : steps) {
    const char* name = kNames[in.Byte() % (sizeof(kNames) / sizeof(kNames[0]))];
    step.name = name;
    step.nameLength = std::strlen(name);
    KLFilterParams& p = step.params;
    uint8_t predictor = in.Byte();
    p.predictor = predictor < 128   ? 1
                  : predictor < 160 ? 2
                  : predictor < 250 ? 10 + predictor % 6
                                    : in.Int();
    p.columns = in.Param(64);
    p.colors = in.Param(8);
    p.bitsPerComponent = in.Param(33);
    p.earlyChange = in.Param(2);
  }
  const int32_t chunk = 1 + in.Byte() * 64;
  size_t n = 0;
  const uint8_t* rest = in.Rest(n);
  auto* buffer = static_cast<uint8_t*>(KLAlloc(n + 1));
  if (!buffer) return 0;
  std::memcpy(buffer, rest, n);
  CPDFStream* stage =
      KLOpenChain(buffer, static_cast<int64_t>(n), steps.data(), count, chunk * 7 - 1000);
  if (!stage) return 0;
  std::vector<uint8_t> out(static_cast<size_t>(chunk));
  // Read piecewise for a while, then the rest at once under a small limit.
  for (int i = 0; i < 64 && stage->pfnRead(stage, out.data(), chunk) > 0; ++i) {
  }
  int64_t length = 0;
  uint8_t* all = CPDFStream::ReadAll(stage, 1 << 22, &length);
  KLFree(all);
  delete stage;
  return 0;
}
