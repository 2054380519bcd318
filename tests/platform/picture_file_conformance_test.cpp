// PNG and BMP files of surfaces read back by Pillow: the mode, the size and every pixel.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/user.h"
#include "tests/platform/user_test_window.h"
#include "tests/support/test_support.h"

namespace {

// Pillow's view of the file: format, mode, width, height, then each pixel top row first as "r,g,b".
const char* kReader = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.format, im.mode, im.size[0], im.size[1])
print(' '.join('%d,%d,%d' % p for p in im.convert('RGB').getdata()))
)";

// Debian's interpreter, which python3-pil serves (a python3 earlier on PATH may not see it).
using kltest::kPython;

// A non-zero exit from the import makes the callers skip, so a machine without Pillow reports
// skipped tests, not failures.
bool HavePillow() { return kltest::RunTool({kPython, "-c", "import PIL"}, 30).exitCode == 0; }

// Pixels stay as the decimal text the reader printed, in row order, so pixel (x, y) is at index y
// * width + x.
struct Picture {
  std::string format, mode;
  int width = 0, height = 0;
  std::vector<std::string> pixels;
};

// A failed run is recorded with EXPECT and still returns a Picture, possibly an empty one. The
// callers therefore assert the pixel count before they index into it.
Picture ReadBack(const std::string& path) {
  const kltest::ToolResult r = kltest::RunTool({kPython, "-c", kReader, path}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.errTail;
  Picture p;
  std::istringstream in(r.out);
  in >> p.format >> p.mode >> p.width >> p.height;
  // A triple such as 250,100,10 contains no space, so one extraction takes one pixel, and the loop
  // ends with the output.
  for (std::string px; in >> px;) p.pixels.push_back(px);
  return p;
}

TEST(PictureFileConformance, PillowReadsWhatWasWritten) {
  if (!HavePillow()) GTEST_SKIP() << "python3-pil not installed";
  // Widths 5 and 1 give BMP rows of 15 and 3 bytes, padded to 16 and 4; the fourth byte of the
  // pixels is not written.
  for (int width : {5, 1}) {
    const int height = 3;
    std::vector<BYTE> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        BYTE* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
        // Blue takes 10 to 14, green 100 to 180 and red 250 down to 170. No value occurs in two
        // channels, so swapped channels, flipped rows or mirrored columns would all show.
        p[0] = static_cast<BYTE>(10 + x);        // blue
        p[1] = static_cast<BYTE>(100 + 40 * y);  // green
        p[2] = static_cast<BYTE>(250 - 20 * x);  // red
        // This byte varies from 0 to 202. Were it written as alpha, the mode below would not be
        // RGB.
        p[3] = static_cast<BYTE>(x * 50 + y);    // unused
      }
    const std::string png = kltest::TempDir() + "/surface.png",
                      bmp = kltest::TempDir() + "/surface.bmp";
    ASSERT_TRUE(KLWritePng(png.c_str(), pixels.data(), width, height));
    ASSERT_TRUE(KLWriteBmp(bmp.c_str(), pixels.data(), width, height));
    const auto bmpBytes = kltest::ReadFile(bmp);
    ASSERT_TRUE(bmpBytes.has_value());
    // Rounds the row up to a multiple of 4: width 5 gives (15 + 3) / 4 * 4 = 16, width 1 gives (3
    // + 3) / 4 * 4 = 4.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    // 54 is the 14-byte BMP file header plus the 40-byte info header, so the files are 54 + 48 =
    // 102 and 54 + 12 = 66 bytes.
    EXPECT_EQ(bmpBytes->size(), 54 + stride * height);
    for (const std::string& path : {png, bmp}) {
      const Picture p = ReadBack(path);
      EXPECT_EQ(p.format, path == png ? "PNG" : "BMP");
      EXPECT_EQ(p.mode, "RGB");
      ASSERT_EQ(p.width, width);
      ASSERT_EQ(p.height, height);
      ASSERT_EQ(p.pixels.size(), static_cast<size_t>(width * height)) << path;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          // Red comes first here although the surface stores blue first; pixel (4, 2) must read
          // 170,180,14.
          const std::string rgb = std::to_string(250 - 20 * x) + "," +
                                  std::to_string(100 + 40 * y) + "," + std::to_string(10 + x);
          EXPECT_EQ(p.pixels[static_cast<size_t>(y * width + x)], rgb)
              << path << " " << x << "," << y;
        }
    }
  }
}

TEST(PictureFileConformance, ADrawnSurfaceSavesAsShown) {
  if (!HavePillow()) GTEST_SKIP() << "python3-pil not installed";
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 4, 2);
  SelectObject(dc, bitmap);
  HBRUSH brush = CreateSolidBrush(RGB(0xC0, 0x20, 0x10));
  // The right and bottom edges are exclusive, so the second rectangle covers columns 2 and 3.
  const RECT all{0, 0, 4, 2}, right{2, 0, 4, 2};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  FillRect(dc, &right, brush);
  int w = 0, h = 0;
  bool topDown = false;
  const BYTE* pixels = KLSurfacePixels(dc, &w, &h, &topDown);
  // KLWritePng has no parameter for row order, so the rows handed to it must already run from the
  // top.
  ASSERT_TRUE(topDown);
  const std::string path = kltest::TempDir() + "/drawn.png";
  ASSERT_TRUE(KLWritePng(path.c_str(), pixels, w, h));
  const Picture p = ReadBack(path);
  ASSERT_EQ(p.pixels.size(), 8u);
  // i % 4 is the column: index 5 is column 1 and white, index 6 is column 2 and has the brush's
  // 0xC0, 0x20, 0x10.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.pixels[i], i % 4 < 2 ? "255,255,255" : "192,32,16") << i;
  SelectObject(dc, nullptr);
  DeleteObject(brush);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

// A window saved with its visible children drawn over it where they sit, clipped to their
// parents; a hidden child is left out.
TEST(PictureFileConformance, AWindowSavesWithItsChildren) {
  if (!HavePillow()) GTEST_SKIP() << "python3-pil not installed";
  HWND top = MakeWindow(300, 200, 6, 4);
  HWND child = MakeWindow(2, 1, 3, 2, WS_CHILD | WS_VISIBLE, top);
  // Its origin is (2+2, 1+1) = (4, 2) in the top window. The child ends before column 5 and row 3,
  // which cuts the 3x3 area down to that pixel.
  HWND grandchild = MakeWindow(2, 1, 3, 3, WS_CHILD | WS_VISIBLE, child);  // one pixel shows
  // It lacks WS_VISIBLE. Its black fill would appear in the top left corner if it were drawn.
  HWND hidden = MakeWindow(0, 0, 2, 2, WS_CHILD, top);
  const std::pair<HWND, COLORREF> fills[] = {
      {top, RGB(0, 0, 255)}, {child, RGB(255, 0, 0)}, {grandchild, RGB(0, 255, 0)}, {hidden, RGB(0, 0, 0)}};
  for (const auto& [window, color] : fills) {
    HDC dc = GetDC(window);
    HBRUSH brush = CreateSolidBrush(color);
    // Larger than every window here, so the fill relies on clipping to the window's own area.
    const RECT all{0, 0, 10, 10};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    ReleaseDC(window, dc);
  }
  const std::string png = kltest::TempDir() + "/window.png", bmp = kltest::TempDir() + "/window.bmp";
  ASSERT_TRUE(KLSaveWindowPng(top, png.c_str()));
  ASSERT_TRUE(KLSaveWindowBmp(top, bmp.c_str()));
  for (const std::string& path : {png, bmp}) {
    const Picture p = ReadBack(path);
    ASSERT_EQ(p.width, 6);
    ASSERT_EQ(p.height, 4);
    ASSERT_EQ(p.pixels.size(), 24u);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        std::string want = "0,0,255";
        // The child covers columns 2 to 4 and rows 1 to 2, and the grandchild's visible pixel
        // replaces its last corner.
        if (x >= 2 && x < 5 && y >= 1 && y < 3) want = x == 4 && y == 2 ? "0,255,0" : "255,0,0";
        EXPECT_EQ(p.pixels[static_cast<size_t>(y * 6 + x)], want) << path << " " << x << "," << y;
      }
  }
  DestroyWindow(top);
  // A destroyed window must be refused, not saved from what was drawn earlier.
  EXPECT_FALSE(KLSaveWindowPng(top, png.c_str()));
}

}  // namespace
