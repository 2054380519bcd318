// LZW and Flate strips written by libtiff's tiffcp, with and without horizontal differencing,
// decoded by our stages against the uncompressed raster.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/filters/filter_test_util.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

struct Raster {
  uint32_t width, height, samples, bits;
  Bytes pixels;  // rows of ceil(width * samples * bits / 8) bytes, big-endian samples
  size_t RowBytes() const { return (size_t{width} * samples * bits + 7) / 8; }
};

void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v >> 16));
  Put16(b, static_cast<uint16_t>(v));
}

// A big-endian uncompressed TIFF holding the raster in one strip.
Bytes WriteTiff(const Raster& r) {
  Bytes t = {'M', 'M', 0, 42};
  const uint32_t dataAt = 8, bitsAt = dataAt + static_cast<uint32_t>(r.pixels.size());
  const uint32_t ifdAt = bitsAt + 2 * r.samples + (r.samples % 2 ? 2 : 0);
  Put32(t, ifdAt);
  t.insert(t.end(), r.pixels.begin(), r.pixels.end());
  for (uint32_t s = 0; s < r.samples; ++s) Put16(t, static_cast<uint16_t>(r.bits));
  if (r.samples % 2) Put16(t, 0);
  struct Tag {
    uint16_t id, type;
    uint32_t count, value;
  };
  std::vector<Tag> tags = {
      {256, 4, 1, r.width},
      {257, 4, 1, r.height},
      {258, 3, r.samples, r.samples == 1 ? r.bits << 16 : bitsAt},
      {259, 3, 1, 1u << 16},
      {262, 3, 1, (r.samples == 3 ? 2u : 1u) << 16},
      {273, 4, 1, dataAt},
      {277, 3, 1, r.samples << 16},
      {278, 4, 1, r.height},
      {279, 4, 1, static_cast<uint32_t>(r.pixels.size())},
      {284, 3, 1, 1u << 16},
  };
  Put16(t, static_cast<uint16_t>(tags.size()));
  for (const Tag& g : tags) {
    Put16(t, g.id);
    Put16(t, g.type);
    Put32(t, g.count);
    Put32(t, g.value);
  }
  Put32(t, 0);
  return t;
}

// The strips of the first image of a TIFF file, in order.
std::vector<Bytes> ReadStrips(const Bytes& f) {
  bool big = f.size() > 8 && f[0] == 'M';
  auto u16 = [&](size_t at) -> uint32_t {
    return big ? (f[at] << 8 | f[at + 1]) : (f[at + 1] << 8 | f[at]);
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at + 2) << 16 | u16(at));
  };
  std::vector<uint32_t> offsets, counts;
  size_t ifd = u32(4);
  uint32_t n = u16(ifd);
  for (uint32_t i = 0; i < n; ++i) {
    size_t e = ifd + 2 + 12 * i;
    uint32_t id = u16(e), type = u16(e + 2), count = u32(e + 4);
    if (id != 273 && id != 279) continue;
    size_t size = type == 3 ? 2 : 4;
    size_t at = count * size <= 4 ? e + 8 : u32(e + 8);
    std::vector<uint32_t>& list = id == 273 ? offsets : counts;
    for (uint32_t k = 0; k < count; ++k)
      list.push_back(size == 2 ? u16(at + 2 * k) : u32(at + 4 * k));
  }
  std::vector<Bytes> strips;
  for (size_t k = 0; k < offsets.size() && k < counts.size(); ++k) {
    strips.emplace_back(f.begin() + offsets[k], f.begin() + offsets[k] + counts[k]);
  }
  return strips;
}

Raster MakeRaster(uint32_t width, uint32_t height, uint32_t samples, uint32_t bits) {
  Raster r{width, height, samples, bits, {}};
  r.pixels.resize(r.RowBytes() * height);
  uint32_t x = 99;
  for (size_t i = 0; i < r.pixels.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    // Smooth gradients with some noise, so that both predictors and codes matter.
    size_t row = i / r.RowBytes(), col = i % r.RowBytes();
    r.pixels[i] = static_cast<uint8_t>(row * 3 + col / 2 + ((x >> 28) == 0 ? (x >> 20) : 0));
  }
  return r;
}

class TiffStrips : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp is not installed";
  }

  // Compresses the raster with tiffcp; the strips of the result.
  std::vector<Bytes> Compress(const Raster& r, const std::string& scheme) {
    std::string in = TempDir() + "/in.tif", out = TempDir() + "/out-" + scheme + ".tif";
    EXPECT_TRUE(WriteFile(in, WriteTiff(r)));
    ToolResult run = RunTool({"tiffcp", "-B", "-r", "16", "-c", scheme, in, out});
    EXPECT_EQ(run.exitCode, 0) << scheme;
    auto file = ReadFile(out);
    return file ? ReadStrips(*file) : std::vector<Bytes>{};
  }

  void Check(const Raster& r, const std::string& scheme, int type, int predictor, int earlyChange) {
    std::vector<Bytes> strips = Compress(r, scheme);
    ASSERT_EQ(strips.size(), (r.height + 15) / 16) << scheme;
    KLFilterParams p;
    p.predictor = predictor;
    p.columns = static_cast<int32_t>(r.width);
    p.colors = static_cast<int32_t>(r.samples);
    p.bitsPerComponent = static_cast<int32_t>(r.bits);
    p.earlyChange = earlyChange;
    for (size_t k = 0; k < strips.size(); ++k) {
      size_t from = k * 16 * r.RowBytes();
      size_t to = std::min(r.pixels.size(), from + 16 * r.RowBytes());
      Bytes want(r.pixels.begin() + static_cast<long>(from),
                 r.pixels.begin() + static_cast<long>(to));
      EXPECT_TRUE(SameBytes(Decode(type, strips[k], p, 1000), want)) << scheme << " strip " << k;
    }
  }
};

TEST_F(TiffStrips, LzwWithoutPredictor) {
  // tiffcp's codes widen one code early, as EarlyChange 1 asks.
  for (Raster r :
       {MakeRaster(300, 40, 1, 8), MakeRaster(123, 50, 3, 8), MakeRaster(1000, 33, 1, 1)}) {
    Check(r, "lzw", STREAM_LZW, 1, 1);
    // The same strips read with EarlyChange 0 go wrong once the codes widen; data written for
    // EarlyChange 0 needs it.
    std::vector<Bytes> strips = Compress(r, "lzw");
    KLFilterParams ec0;
    ec0.earlyChange = 0;
    Bytes strip0(r.pixels.begin(), r.pixels.begin() + static_cast<long>(16 * r.RowBytes()));
    EXPECT_FALSE(SameBytes(Decode(STREAM_LZW, strips[0], ec0), strip0));
    EXPECT_TRUE(SameBytes(Decode(STREAM_LZW, LzwEncode(strip0, 0), ec0), strip0));
  }
}

TEST_F(TiffStrips, LzwAndFlateWithHorizontalDifferencing) {
  for (Raster r : {MakeRaster(300, 40, 1, 8), MakeRaster(123, 50, 3, 8), MakeRaster(77, 20, 3, 16),
                   MakeRaster(64, 20, 4, 16)}) {
    Check(r, "lzw:2", STREAM_LZW, 2, 1);
    Check(r, "zip:2", STREAM_FLATE, 2, 1);
    Check(r, "zip", STREAM_FLATE, 1, 1);
  }
}

}  // namespace
}  // namespace kltest
