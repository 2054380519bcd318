// Compressed stream data for new FlateDecode streams: a zlib stream that zlib itself inflates back,
// made with the writer's fixed parameters.
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "tests/support/test_support.h"
#include "writer/deflate_buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// zlib's own inflate of a whole stream; false when it is not one complete valid stream.
bool Inflate(const uint8_t* data, int32_t length, Bytes& out) {
  out.clear();
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(length);
  uint8_t chunk[4096];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
  }
  const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return whole;
}

TEST(DeflateBuffer, RoundTripsThroughZlib) {
  std::mt19937 rng(11);
  const std::string text = "q 1 0 0 RG 0 0 m 100 100 l S Q\n";
  Bytes repeated;
  for (int i = 0; i < 500; ++i) repeated.insert(repeated.end(), text.begin(), text.end());
  const Bytes inputs[] = {{}, kltest::RandomBytes(rng, 100000), repeated};
  for (const Bytes& in : inputs) {
    int32_t n = -1;
    uint8_t* out = KLDeflateBuffer(in.data(), static_cast<int32_t>(in.size()), &n);
    ASSERT_NE(out, nullptr) << in.size();
    ASSERT_GT(n, 10);
    EXPECT_EQ(out[n], 0) << "a NUL follows the stream";
    // Window bits 14 and the default level give this zlib header.
    EXPECT_EQ(out[0], 0x68);
    EXPECT_EQ(out[1], 0x81);
    // A sync flush before the end: an empty stored block, then the empty final block and the
    // Adler-32 checksum.
    const Bytes tail(out + n - 10, out + n - 4);
    EXPECT_EQ(tail, (Bytes{0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00})) << in.size();
    Bytes back;
    EXPECT_TRUE(Inflate(out, n, back)) << in.size();
    EXPECT_EQ(back, in);
    KLFree(out);
  }
}

TEST(DeflateBuffer, RefusesWhatItCannotCompress) {
  const uint8_t byte = 'x';
  struct Case {
    const uint8_t* data;
    int32_t length;
  };
  // Null data with bytes to read, a negative length, and a length whose bound passes the out
  // length's range (refused before anything is read or allocated).
  const Case cases[] = {{nullptr, 4}, {&byte, -1}, {&byte, INT32_MAX}};
  for (const Case& c : cases) {
    int32_t n = 77;
    EXPECT_EQ(KLDeflateBuffer(c.data, c.length, &n), nullptr) << c.length;
    EXPECT_EQ(n, 0) << c.length;
  }
  EXPECT_EQ(KLDeflateBuffer(&byte, 1, nullptr), nullptr);
}

}  // namespace
