#include "writer/deflate_buffer.h"

#include <zlib.h>

#include "core/memory.h"

uint8_t* KLDeflateBuffer(const uint8_t* data, int32_t length, int32_t* outLength) {
  *outLength = 0;
  if (length < 0 || (length > 0 && !data)) return nullptr;
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 14, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
  const uLong room = deflateBound(&zs, static_cast<uLong>(length)) + 16;
  uint8_t* out = room < 0x7FFFFFFF ? static_cast<uint8_t*>(KLAlloc(room)) : nullptr;
  if (!out) {
    deflateEnd(&zs);
    return nullptr;
  }
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(length);
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(room - 1);
  const bool done = deflate(&zs, Z_SYNC_FLUSH) == Z_OK && deflate(&zs, Z_FINISH) == Z_STREAM_END;
  const uLong produced = zs.total_out;
  deflateEnd(&zs);
  if (!done) {
    KLFree(out);
    return nullptr;
  }
  out[produced] = 0;
  *outLength = static_cast<int32_t>(produced);
  return out;
}
