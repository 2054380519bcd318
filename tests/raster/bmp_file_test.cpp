#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/stream.h"
#include "platform/gdi.h"
#include "raster/bitmap.h"
#include "raster/raster_tables.h"
#include "tests/support/test_support.h"

namespace {

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

// Writes the bitmap to a fresh file and returns the bytes (empty when SaveBMP failed).
std::vector<uint8_t> Save(const CKLBmp& bmp, bool topDown) {
  const std::string path = kltest::TempDir() + "/out.bmp";
  CKLFile file;
  file.file = std::fopen(path.c_str(), "wb+");
  const bool ok = bmp.SaveBMP(&file, topDown);
  file.CloseFile();
  if (!ok) return {};
  return kltest::ReadFile(path).value_or(std::vector<uint8_t>{});
}

// Writes `b` over `background` as a page is written: the headers, then its rows.
bool SaveOver(const CKLBmp32& b, CKLFile* file, uint32_t background, const CKLBmp32::Area& painted) {
  return CKLBmp32::SaveBMPHeaders(file, b.width, b.height, false) && b.WriteRowsOver(file, b.height, background, painted);
}

TEST(BmpFile, HeadersAndRows) {
  CKLBmp8 a(3, 2);
  std::memcpy(a.Row(0), "\x01\x02\x03\x00", 4);
  std::memcpy(a.Row(1), "\x04\x05\x06\x00", 4);
  std::vector<uint8_t> f = Save(a, false);
  ASSERT_EQ(f.size(), 1086u);
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  EXPECT_EQ(U32(f, 2), 1086u);
  EXPECT_EQ(U32(f, 10), 1078u);
  EXPECT_EQ(U32(f, 14), 40u);
  EXPECT_EQ(static_cast<int32_t>(U32(f, 22)), 2);
  EXPECT_EQ(U32(f, 54), 0x00FFFFFFu);    // entry 0 white
  EXPECT_EQ(U32(f, 54 + 1020), 0u);      // entry 255 black
  EXPECT_EQ(f[1078 + 4], 4);             // rows in memory order

  CKLBmp32 b(128, 128);
  std::memset(b.pixels, 0x5A, 65536);
  f = Save(b, true);
  ASSERT_EQ(f.size(), 65536u + 54);
  EXPECT_EQ(U32(f, 2), 65536u + 54);
  EXPECT_EQ(U32(f, 10), 54u);
  EXPECT_EQ(static_cast<int32_t>(U32(f, 22)), -128);
  EXPECT_EQ(f[28], 32);

  // Gray: the gray bytes of each row, padded to a multiple of 4.
  CKLBmpGray g(5, 1);
  for (int x = 0; x < 5; ++x) g.Row(0)[2 * x] = static_cast<uint8_t>(10 + x), g.Row(0)[2 * x + 1] = 200;
  f = Save(g, false);
  ASSERT_EQ(f.size(), 8u + 1078);
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 1078, f.end()), (std::vector<uint8_t>{10, 11, 12, 13, 14, 0, 0, 0}));

  // Another stride is written at the BMP row size, so the file still matches its header.
  CKLBmp8 wide(3, 2, 12);
  wide.Row(1)[0] = 9;
  f = Save(wide, false);
  ASSERT_EQ(f.size(), 1086u);
  EXPECT_EQ(f[1078 + 4], 9);
}

// Over a background: transparent pixels become it, opaque ones stay, the others mix by their
// alpha; pixels outside the painted area are the background whatever they hold.
TEST(BmpFile, SavedOverABackgroundInsideThePaintedArea) {
  CKLBmp32 b(128, 2);
  const uint32_t pixels[] = {0x00123456u, 0xFF102030u, 0x80FF0000u, 0x01000000u, 0xFE00FF00u};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 128; ++x) reinterpret_cast<uint32_t*>(b.Row(y))[x] = pixels[x % 5];
  const uint32_t white = 0xFFFFFFFFu;
  const uint32_t mixed[] = {white, 0xFF102030u, 0xFFFF7F7Fu, 0xFFFEFEFEu, 0xFF01FF01u};
  struct Case {
    const char* name;
    CKLBmp32::Area painted;
  } cases[] = {{"everything", {0, 0, 128, 2}},   {"beyond the bitmap", {-5, -5, 500, 500}},
               {"columns 3 to 9 of row 1", {3, 1, 10, 2}}, {"nothing", {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}}};
  for (const Case& c : cases) {
    const std::string path = kltest::TempDir() + "/over.bmp";
    CKLFile file;
    file.file = std::fopen(path.c_str(), "wb+");
    ASSERT_TRUE(SaveOver(b, &file, white, c.painted)) << c.name;
    file.CloseFile();
    const std::vector<uint8_t> f = kltest::ReadFile(path).value_or(std::vector<uint8_t>{});
    ASSERT_EQ(f.size(), 54u + 128 * 2 * 4) << c.name;
    EXPECT_EQ(U32(f, 10), 54u);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 128; ++x) {
        const bool inside = x >= c.painted.x0 && x < c.painted.x1 && y >= c.painted.y0 && y < c.painted.y1;
        ASSERT_EQ(U32(f, 54 + 4 * (128 * y + x)), inside ? mixed[x % 5] : white) << c.name << " " << x << "," << y;
      }
    }
  }
}

// A page of several bands, each more than one write block, its rows no divisor of a block:
// every row lands whole at its place, through a buffered stream and an unbuffered one, and a
// band that begins mid-block (after the headers, after an odd first band) changes nothing.
TEST(BmpFile, BandsOfManyBlocksLandRowByRow) {
  const int32_t width = 1237, height = 61;
  CKLBmp32 b(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) reinterpret_cast<uint32_t*>(b.Row(y))[x] = 0xFF000000u | (y << 16) | x;
  for (const bool buffered : {true, false}) {
    for (const int32_t firstBand : {27, 13, height}) {
      const std::string path = kltest::TempDir() + "/bands.bmp";
      CKLFile file;
      file.file = std::fopen(path.c_str(), "wb+");
      if (!buffered) std::setvbuf(file.file, nullptr, _IONBF, 0);
      ASSERT_TRUE(CKLBmp32::SaveBMPHeaders(&file, width, height, false));
      // Each band is its own bitmap whose row 0 is the band's first row.
      for (int32_t y = 0; y < height; y += firstBand) {
        const int32_t rows = std::min(firstBand, height - y);
        CKLBmp32 band(width, rows);
        std::memcpy(band.pixels, b.Row(y), static_cast<size_t>(rows) * width * 4);
        ASSERT_TRUE(band.WriteRowsOver(&file, rows, 0xFFFFFFFFu, {0, 0, width, rows}));
      }
      file.CloseFile();
      const std::vector<uint8_t> f = kltest::ReadFile(path).value_or(std::vector<uint8_t>{});
      ASSERT_EQ(f.size(), 54u + size_t{width} * height * 4) << buffered << " " << firstBand;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += 7)
          ASSERT_EQ(U32(f, 54 + 4 * (size_t{width} * y + x)), 0xFF000000u | (y << 16) | x)
              << buffered << " " << firstBand << " " << x << "," << y;
    }
  }
}

// Bands whose painted rows lie among stretches of background many blocks long (rows 13 and 26 of
// the page cross a block's end): every row lands as the background or as its own pixels, over a
// white background and over one whose four bytes differ, for bands that begin at several places
// within a block.
TEST(BmpFile, PaintedRowsAmongBlankStretchesLandWhole) {
  const int32_t width = 1237, height = 61;
  CKLBmp32 b(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) reinterpret_cast<uint32_t*>(b.Row(y))[x] = 0xFF000000u | (y << 16) | x;
  const CKLBmp32::Area areas[] = {{0, 0, width, height}, {0, 20, width, 21},  {5, 0, 9, 3},
                                  {0, 58, width, 61},    {100, 14, 200, 40}, {0, 13, width, 14},
                                  {0, 26, width, 27},    {0, 30, 0, 40},        {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}};
  for (const uint32_t background : {0xFFFFFFFFu, 0xFF00FF80u}) {
    for (const int32_t bandRows : {height, 27, 13}) {
      for (const CKLBmp32::Area& area : areas) {
        const std::string trace = std::to_string(background) + " band " + std::to_string(bandRows) + " area " +
                                  std::to_string(area.x0) + "," + std::to_string(area.y0);
        const std::string path = kltest::TempDir() + "/blank-stretches.bmp";
        CKLFile file;
        file.file = std::fopen(path.c_str(), "wb+");
        std::setvbuf(file.file, nullptr, _IONBF, 0);
        ASSERT_TRUE(CKLBmp32::SaveBMPHeaders(&file, width, height, false));
        // The area is in the band's own rows, as a band device reports what it painted.
        for (int32_t y = 0; y < height; y += bandRows) {
          const int32_t rows = std::min(bandRows, height - y);
          CKLBmp32 band(width, rows);
          std::memcpy(band.pixels, b.Row(y), static_cast<size_t>(rows) * width * 4);
          ASSERT_TRUE(band.WriteRowsOver(&file, rows, background, area)) << trace;
        }
        file.CloseFile();
        const std::vector<uint8_t> f = kltest::ReadFile(path).value_or(std::vector<uint8_t>{});
        ASSERT_EQ(f.size(), 54u + size_t{width} * height * 4) << trace;
        for (int y = 0; y < height; ++y) {
          const int32_t bandY = y % bandRows;
          for (int x = 0; x < width; ++x) {
            const bool inside = x >= area.x0 && x < area.x1 && bandY >= area.y0 && bandY < area.y1;
            ASSERT_EQ(U32(f, 54 + 4 * (size_t{width} * y + x)), inside ? (0xFF000000u | (y << 16) | x) : background)
                << trace << " " << x << "," << y;
          }
        }
      }
    }
  }
}

// Every alpha over backgrounds of every alpha composites as the page flush does, in runs of
// transparent, opaque and mixed pixels and in a row whose length is no multiple of four.
TEST(BmpFile, SavedOverABackgroundAsTheFlushComposites) {
  const int32_t width = 259;
  CKLBmp32 b(width, 6);
  for (int y = 0; y < 6; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(b.Row(y));
    for (int x = 0; x < width; ++x) {
      const uint32_t colour = (x * 0x9E3779B1u + y * 0x85EBCA6Bu) & 0x00FFFFFFu;
      uint32_t alpha = static_cast<uint32_t>(x % 256);
      if (y == 1) alpha = x < 128 ? 0 : 255;  // whole runs of each
      if (y == 2) alpha = (x / 4) % 2 ? 255 : 0;
      row[x] = (alpha << 24) | colour;
    }
  }
  for (const uint32_t background : {0xFFFFFFFFu, 0x80102030u, 0x00000000u, 0xFF00FF80u}) {
    const std::string path = kltest::TempDir() + "/over.bmp";
    CKLFile file;
    file.file = std::fopen(path.c_str(), "wb+");
    ASSERT_TRUE(SaveOver(b, &file, background, {0, 0, width, 6}));
    file.CloseFile();
    const std::vector<uint8_t> f = kltest::ReadFile(path).value_or(std::vector<uint8_t>{});
    ASSERT_EQ(f.size(), 54u + width * 6 * 4);
    uint8_t bg[4];
    std::memcpy(bg, &background, 4);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t want[4];
        std::memcpy(want, bg, 4);
        KLCompositeOver(want, b.Row(y) + 4 * x, bg);
        uint32_t expected;
        std::memcpy(&expected, want, 4);
        ASSERT_EQ(U32(f, 54 + 4 * (width * y + x)), expected) << std::hex << background << " " << x << "," << y;
      }
    }
  }
}

// Every alpha with every channel value, written whole (WriteOver) and composited keeping what
// the output held under clear pixels (CompositeOver), over opaque backgrounds: rows of twelve take
// each pair in the eight pixels a wide vector mixes and again in the four a narrow one does.
TEST(BmpFile, EveryAlphaAndChannelCompositesAsThePixelComposite) {
  constexpr int32_t kWidth = 12, kRows = 65536 / 4;
  CKLBmp32 surface(kWidth, kRows);
  for (int32_t y = 0; y < kRows; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(surface.Row(y));
    for (int32_t x = 0; x < kWidth; ++x) {
      // Pairs in order through the last four columns, twice over through the first eight.
      const uint32_t pair = static_cast<uint32_t>(x < 8 ? (y * 8 + x) & 0xFFFF : y * 4 + x - 8);
      const uint32_t alpha = pair >> 8, value = pair & 0xFF;
      row[x] = alpha << 24 | value << 16 | (255 - value) << 8 | (value * 7 & 0xFF);
    }
  }
  const CKLBmp32::Area all{0, 0, kWidth, kRows};
  for (const uint32_t background : {0xFFFFFFFFu, 0xFF3C7A19u}) {
    CKLBmp32 whole(kWidth, kRows), kept(kWidth, kRows);
    for (int32_t y = 0; y < kRows; ++y) {
      std::fill_n(reinterpret_cast<uint32_t*>(whole.Row(y)), kWidth, 0x5A5A5A5Au);
      std::fill_n(reinterpret_cast<uint32_t*>(kept.Row(y)), kWidth, 0x12345678u);
    }
    whole.WriteOver(surface, all, 0, kRows, background);
    kept.CompositeOver(surface, all, background);
    uint8_t bg[4];
    std::memcpy(bg, &background, 4);
    for (int32_t y = 0; y < kRows; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        uint8_t wantWhole[4], wantKept[4];
        std::memcpy(wantWhole, bg, 4);
        const uint32_t held = 0x12345678u;
        std::memcpy(wantKept, &held, 4);
        KLCompositeOver(wantWhole, surface.Row(y) + 4 * x, bg);
        KLCompositeOver(wantKept, surface.Row(y) + 4 * x, bg);
        ASSERT_EQ(std::memcmp(whole.Row(y) + 4 * x, wantWhole, 4), 0) << std::hex << background << " " << x << "," << y;
        ASSERT_EQ(std::memcmp(kept.Row(y) + 4 * x, wantKept, 4), 0) << std::hex << background << " " << x << "," << y;
      }
    }
  }
}

// A band written while clearing it gives the bytes WriteRowsOver gives, and is left zero inside
// the painted box of the rows written and as it was elsewhere: rows of every length class of the
// vector steps, pixels clear with and without colour, opaque, translucent, runs of each, over an
// opaque background and a translucent one.
TEST(BmpFile, WritingWhileClearingLeavesTheRowsReadZero) {
  const int32_t height = 9;
  const uint32_t kinds[] = {0, 0x00123456u, 0xFF204060u, 0x80FF8040u, 0x01000001u};
  const CKLBmp32::Area areas[] = {{0, 0, 64, height}, {3, 1, 40, 5}, {-5, -2, 70, 20}, {9, 6, 9, 8}};
  for (const int32_t width : {1, 7, 12, 23, 37, 64}) {
    CKLBmp32 band(width, height);
    for (int32_t y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(band.Row(y));
      // Row 0 mixes every kind; the others hold runs of one kind, some long enough for a wide step.
      for (int32_t x = 0; x < width; ++x) row[x] = kinds[(y == 0 ? x : x / 9 + y) % 5];
    }
    for (const uint32_t background : {0xFFFFFFFFu, 0x80102030u}) {
      for (const CKLBmp32::Area& area : areas) {
        const int32_t rows = height - 2;
        const std::string trace = std::to_string(width) + " " + std::to_string(background) + " " +
                                  std::to_string(area.x0) + "," + std::to_string(area.y0);
        CKLBmp32 cleared(width, height);
        std::memcpy(cleared.pixels, band.pixels, static_cast<size_t>(height) * width * 4);
        const std::string path = kltest::TempDir() + "/clearing.bmp";
        std::vector<uint8_t> written[2];
        for (const bool clear : {false, true}) {
          CKLFile file;
          file.file = std::fopen(path.c_str(), "wb+");
          ASSERT_TRUE(CKLBmp32::SaveBMPHeaders(&file, width, rows, false));
          ASSERT_TRUE(clear ? cleared.WriteRowsOverClearing(&file, rows, background, area)
                            : band.WriteRowsOver(&file, rows, background, area))
              << trace;
          file.CloseFile();
          written[clear] = kltest::ReadFile(path).value_or(std::vector<uint8_t>{});
        }
        ASSERT_EQ(written[1].size(), 54u + size_t{4} * width * rows) << trace;
        EXPECT_EQ(written[1], written[0]) << trace;
        for (int32_t y = 0; y < height; ++y) {
          for (int32_t x = 0; x < width; ++x) {
            const bool read = y < rows && x >= area.x0 && x < area.x1 && y >= area.y0 && y < area.y1;
            const uint32_t was = reinterpret_cast<const uint32_t*>(band.Row(y))[x];
            ASSERT_EQ(reinterpret_cast<const uint32_t*>(cleared.Row(y))[x], read ? 0u : was) << trace << " " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(BmpFile, FailuresAreReported) {
  CKLBmp32 b(4, 4);
  CKLFile closed;
  EXPECT_FALSE(b.SaveBMP(&closed, false));
  EXPECT_FALSE(b.SaveBMP(nullptr, false));
  // A file open for reading only takes no bytes.
  const std::string path = kltest::TempDir() + "/ro.bmp";
  ASSERT_TRUE(kltest::WriteFile(path, std::string("x")));
  CKLFile readOnly;
  readOnly.file = std::fopen(path.c_str(), "rb");
  EXPECT_FALSE(b.SaveBMP(&readOnly, false));
  // A full device: the short write is noticed.
  CKLFile full;
  full.file = std::fopen("/dev/full", "wb");
  if (full.file != nullptr) {
    EXPECT_FALSE(b.SaveBMP(&full, false));
  }
  // A bitmap without pixels writes nothing.
  CKLBmp32 none(0, 0);
  CKLFile fine;
  fine.file = std::fopen((kltest::TempDir() + "/none.bmp").c_str(), "wb");
  EXPECT_FALSE(none.SaveBMP(&fine, false));
}

TEST(BmpFile, DrawToAMemoryDC) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 8;
  info.bmiHeader.biHeight = -6;  // top-down surface
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP surface = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(SelectObject(dc, surface), nullptr);
  auto px = [bits](int x, int y) { return static_cast<uint32_t*>(bits)[y * 8 + x]; };

  // 32-bit, row 0 on top, at (1, 2): rows beyond the surface are clipped.
  CKLBmp32 b(3, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 3; ++x) reinterpret_cast<uint32_t*>(b.Row(y))[x] = 0xFF000000u | static_cast<uint32_t>(y * 16 + x);
  EXPECT_EQ(b.DrawToDC(dc, 1, 2, true), 5);
  EXPECT_EQ(px(1, 2), 0xFF000000u);
  EXPECT_EQ(px(3, 5), 0xFF000000u | 0x32u);
  EXPECT_EQ(px(0, 2), 0u);
  // Bottom-up: row 0 lands at the bottom.
  EXPECT_EQ(b.DrawToDC(dc, 4, 0, false), 5);
  EXPECT_EQ(px(4, 4), 0xFF000000u);
  EXPECT_EQ(px(4, 0), 0xFF000000u | 0x40u);

  // 8-bit: the inverted ramp for DrawToDC, the direct one for DrawToDCDirect.
  CKLBmp8 m(2, 1);
  m.Row(0)[0] = 0;
  m.Row(0)[1] = 200;
  m.DrawToDC(dc, 0, 0, true);
  EXPECT_EQ(px(0, 0), 0x00FFFFFFu);
  EXPECT_EQ(px(1, 0), 0x00373737u);
  m.DrawToDCDirect(dc, 0, 1, true);
  EXPECT_EQ(px(0, 1), 0u);
  EXPECT_EQ(px(1, 1), 0x00C8C8C8u);
  // Gray bitmaps draw nothing; a DC without a surface draws nothing.
  CKLBmpGray g(2, 2);
  EXPECT_EQ(g.DrawToDC(dc, 0, 0, true), 0);
  HDC bare = CreateCompatibleDC(nullptr);
  EXPECT_EQ(b.DrawToDC(bare, 0, 0, true), 0);
  DeleteDC(bare);

  EXPECT_FALSE(DeleteObject(surface));  // still selected
  SelectObject(dc, nullptr);
  EXPECT_TRUE(DeleteObject(surface));
  EXPECT_TRUE(DeleteDC(dc));
}

}  // namespace
