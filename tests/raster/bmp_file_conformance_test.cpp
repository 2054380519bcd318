// BMP files read back by Pillow: every pixel as a reader shows it.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/stream.h"
#include "raster/bitmap.h"
#include "tests/support/test_support.h"

namespace {

// Pillow's view of the file: width, height, then each pixel top row first as "r,g,b".
const char* kReader = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGB')
print(im.size[0], im.size[1])
print(' '.join('%d,%d,%d' % p for p in im.getdata()))
)";

// Debian's interpreter, which python3-pil serves (a python3 earlier on PATH may not see it).
using kltest::kPython;

bool HavePillow() { return kltest::RunTool({kPython, "-c", "import PIL"}, 30).exitCode == 0; }

std::vector<std::string> ReadBack(const CKLBmp& bmp, bool topDown, int& w, int& h) {
  const std::string path = kltest::TempDir() + "/peer.bmp";
  CKLFile file;
  file.file = std::fopen(path.c_str(), "wb+");
  EXPECT_TRUE(bmp.SaveBMP(&file, topDown));
  file.CloseFile();
  const kltest::ToolResult r = kltest::RunTool({kPython, "-c", kReader, path}, 60);
  EXPECT_EQ(r.exitCode, 0);
  std::istringstream in(r.out);
  in >> w >> h;
  std::vector<std::string> pixels;
  for (std::string p; in >> p;) pixels.push_back(p);
  return pixels;
}

std::string Rgb(int r, int g, int b) {
  return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
}

TEST(BmpFileConformance, PillowReadsEveryPixel) {
  if (!HavePillow()) GTEST_SKIP() << "python3-pil not installed";
  for (bool topDown : {false, true}) {
    // 8-bit with a row stride of padding: the inverted ramp shows 255 - value.
    CKLBmp8 a(5, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) a.Row(y)[x] = static_cast<uint8_t>(y * 60 + x * 7);
    int w = 0, h = 0;
    std::vector<std::string> px = ReadBack(a, topDown, w, h);
    ASSERT_EQ(w, 5);
    ASSERT_EQ(h, 3);
    ASSERT_EQ(px.size(), 15u);
    for (int y = 0; y < 3; ++y) {
      const int row = topDown ? y : 2 - y;  // bottom-up files show row 0 at the bottom
      for (int x = 0; x < 5; ++x) {
        const int v = 255 - (row * 60 + x * 7);
        EXPECT_EQ(px[static_cast<size_t>(y * 5 + x)], Rgb(v, v, v)) << topDown << " " << x << "," << y;
      }
    }

    // Gray: the gray bytes only.
    CKLBmpGray g(3, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) g.Row(y)[2 * x] = static_cast<uint8_t>(100 + 10 * y + x), g.Row(y)[2 * x + 1] = 7;
    px = ReadBack(g, topDown, w, h);
    ASSERT_EQ(px.size(), 6u);
    for (int y = 0; y < 2; ++y) {
      const int row = topDown ? y : 1 - y;
      for (int x = 0; x < 3; ++x) {
        const int v = 255 - (100 + 10 * row + x);
        EXPECT_EQ(px[static_cast<size_t>(y * 3 + x)], Rgb(v, v, v));
      }
    }

    // 32-bit: blue, green, red in memory order.
    CKLBmp32 b(4, 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) {
        uint8_t* p = b.Row(y) + 4 * x;
        p[0] = static_cast<uint8_t>(x * 50);
        p[1] = static_cast<uint8_t>(y * 80);
        p[2] = static_cast<uint8_t>(200 - x - y);
        p[3] = 255;
      }
    }
    px = ReadBack(b, topDown, w, h);
    ASSERT_EQ(w, 4);
    ASSERT_EQ(h, 3);
    ASSERT_EQ(px.size(), 12u);
    for (int y = 0; y < 3; ++y) {
      const int row = topDown ? y : 2 - y;
      for (int x = 0; x < 4; ++x) EXPECT_EQ(px[static_cast<size_t>(y * 4 + x)], Rgb(200 - x - row, row * 80, x * 50));
    }
  }
}

}  // namespace
