#include "writer/deflate_buffer.h"

#include <zlib.h>

#include <climits>

#include "core/memory.h"

namespace {

constexpr int kLevel = 6;
constexpr int kWindowBits = 14;
constexpr int kMemLevel = 8;
// deflateBound assumes one Z_FINISH call; the sync flush before it adds an empty stored block,
// and the NUL comes after the stream.
constexpr uLong kExtraRoom = 16;

// Compresses into out (capacity bytes); the compressed length, or -1 when zlib fails or the
// stream does not fit.
int64_t Compress(z_stream& zs, const uint8_t* data, int32_t length, uint8_t* out, uLong capacity) {
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(length);
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(capacity);
  if (deflate(&zs, Z_SYNC_FLUSH) != Z_OK || zs.avail_in != 0) return -1;
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) return -1;
  return static_cast<int64_t>(capacity - zs.avail_out);
}

}  // namespace

uint8_t* KLDeflateBuffer(const uint8_t* data, int32_t length, int32_t* outLength) {
  if (outLength) *outLength = 0;
  if (!outLength || length < 0 || (length > 0 && !data)) return nullptr;
  z_stream zs{};
  if (deflateInit2(&zs, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    return nullptr;
  }
  const uLong size = deflateBound(&zs, static_cast<uLong>(length)) + kExtraRoom;
  uint8_t* out = size <= INT32_MAX ? static_cast<uint8_t*>(KLAlloc(size)) : nullptr;
  const int64_t n = out ? Compress(zs, data, length, out, size - 1) : -1;
  deflateEnd(&zs);
  if (n < 0) {
    KLFree(out);
    return nullptr;
  }
  out[n] = 0;
  // Shrinking cannot lose the bytes; a failed shrink keeps the larger block.
  if (void* shrunk = KLRealloc(out, static_cast<size_t>(n) + 1)) out = static_cast<uint8_t*>(shrunk);
  *outLength = static_cast<int32_t>(n);
  return out;
}
