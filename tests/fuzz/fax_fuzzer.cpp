// Fuzzes the CCITT fax stage: parameters and data. Layout of the input: K selector, columns
// (two bytes), rows byte, flags byte (EncodedByteAlign, BlackIs1, short or long reads), then the
// coded data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/limits.h"
#include "filters/stage_factory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  KLFilterParams p;
  const uint8_t k = data[0];
  p.k = k < 80 ? -1 : k < 160 ? 0 : k < 250 ? 1 + k % 8 : static_cast<int8_t>(k) * 1000;
  const int32_t columns = data[1] << 8 | data[2];
  // Mostly real widths; sometimes the extremes.
  p.faxColumns = columns == 0xFFFF   ? kl_limits::kMaxFaxColumns + 1
                 : columns == 0xFFFE ? -1
                                     : columns % 4000;
  p.rows = data[3] % 8 == 0 ? 0 : data[3];
  const uint8_t flags = data[4];
  p.encodedByteAlign = flags & 1;
  p.blackIs1 = flags & 2;
  const int32_t rowBytes = p.faxColumns > 0 ? (p.faxColumns + 7) / 8 : 8;
  // A read of exactly one row, a shorter one or a longer one.
  const int32_t length = flags & 4 ? rowBytes + 1 + flags % 64 : flags & 8 ? 1 + flags % rowBytes
                                                                           : rowBytes;
  std::vector<uint8_t> input(data + 5, data + size);
  CPDFStream* stage = KLCreateStage(STREAM_FAX, input.data(), static_cast<int64_t>(input.size()),
                                    true, p);
  if (!stage) return 0;
  std::vector<uint8_t> row(static_cast<size_t>(length));
  // White rows after an end-of-block code go on while Rows allows: stop after a bound.
  for (int i = 0; i < 20000 && stage->ReadBytes(row.data(), length) > 0; ++i) {
  }
  delete stage;
  return 0;
}
