// Fuzzes the DCT, JPX and WebP stages over the libraries: a selector byte (stage and its
// parameter), a read-size byte, then the coded data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/jpx_stage.h"
#include "filters/stage_factory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t selector = data[0];
  const int32_t chunk = 1 + data[1] * 97;
  KLFilterParams p;
  int type = STREAM_DCT;
  switch (selector % 3) {
    case 0:
      p.colorTransform = static_cast<int32_t>(selector / 3 % 3) - 1;
      break;
    case 1:
      type = STREAM_JPX;
      break;
    default:
      type = STREAM_WEBP;
      p.alpha = selector & 8;
      break;
  }
  std::vector<uint8_t> input(data + 2, data + size);
  CPDFStream* stage =
      KLCreateStage(type, input.data(), static_cast<int64_t>(input.size()), true, p);
  if (!stage) return 0;
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
  int64_t total = 0;
  for (int32_t n; total < (64 << 20) && (n = stage->ReadBytes(buffer.data(), chunk)) > 0;) total += n;
  if (type == STREAM_JPX) {
    auto* jpx = static_cast<CPDFStreamJPX*>(stage);
    while (CPDFStreamJPX::ReadAlpha(jpx, buffer.data(), chunk) > 0) {
    }
  }
  delete stage;
  return 0;
}
