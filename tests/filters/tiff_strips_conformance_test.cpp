// LZW and Flate strips written by libtiff's tiffcp, with and without horizontal differencing,
// decoded by our stages against the uncompressed raster.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/filters/filter_test_util.h"
#include "tests/filters/tiff_file.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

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
