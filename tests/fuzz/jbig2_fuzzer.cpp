// Fuzzes the JBIG2 decoder: the input is a globals length (two bytes), the globals, then the
// stream's own segments, decoded and read through the stage in small reads.
#include <cstddef>
#include <cstdint>

#include "filters/jbig2_stage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t globals = (static_cast<size_t>(data[0]) << 8) | data[1];
  data += 2;
  size -= 2;
  if (globals > size) globals = size;
  CPDFStreamJBIG2 stage(const_cast<uint8_t*>(data + globals), static_cast<int64_t>(size - globals), true,
                        globals ? data : nullptr, static_cast<int64_t>(globals));
  uint8_t buffer[4099];
  while (CPDFStreamJBIG2::Read(&stage, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
