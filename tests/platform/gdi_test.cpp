/*
 * Checks the drawing calls of platform/gdi.h pixel by pixel on small memory surfaces, together
 * with object handles, device capabilities and the picture writers. A drawing test typically fills
 * a canvas with a marker value, makes the call, and compares pixels as hex text with values worked
 * out by hand or with a reference drawing. Source pictures carry their own coordinates as pixel
 * values, so a wrong mapping shows which source pixel was taken. Several tests run on both
 * top-down and bottom-up surfaces, because the results must not depend on how rows are stored. The
 * screen resolution is shared by all DCs, so the test that changes it must set it back.
 */
#include "platform/gdi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/platform/gdi_canvas.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Canvas;
using kltest::Dib32;

// The fourth byte is not zero, while Code() and a solid brush both give pixels whose fourth byte
// is 0. A pixel that was left alone can therefore not be mistaken for a painted one.
constexpr uint32_t kUntouched = 0xEE0A0B0Cu;

// A pixel that names its source position.
uint32_t Code(int x, int y) {
  // Column in the low byte, row above it: Code(2, 1) is 0x00100102. The values stay distinct while
  // x is below 256 and y below 4096. The constant keeps Code(0, 0) apart from the zeros of a new
  // surface.
  return 0x00100000u + static_cast<uint32_t>(y) * 0x100u + static_cast<uint32_t>(x);
}

// Comparing text instead of numbers makes a failed expectation print both pixels as eight hex
// digits, with the four bytes easy to tell apart.
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// RGB() puts red in the lowest byte, but a surface pixel has blue there. The expected 0x00123456
// for RGB(0x12, 0x34, 0x56) therefore also proves that the channels are swapped on the way, and
// that the fourth byte is written as 0.
TEST(GdiFill, FillRectWritesTheBrushColourOnTheClippedRectangle) {
  struct Case {
    const char* name;
    RECT rect;
    std::vector<std::string> rows;  // '#' filled, '.' untouched, on a 4 x 3 surface
  };
  // Right and bottom are exclusive: {1, 1, 3, 2} fills columns 1 and 2 of row 1. A rectangle
  // starting at x = 4 lies just outside the four columns.
  const Case cases[] = {
      {"inside", {1, 1, 3, 2}, {"....", ".##.", "...."}},
      {"left and top edges", {-5, -2, 2, 2}, {"##..", "##..", "...."}},
      {"right and bottom edges", {2, 1, 9, 9}, {"....", "..##", "..##"}},
      {"larger than the surface", {-1, -1, 5, 4}, {"####", "####", "####"}},
      {"outside", {4, 0, 8, 3}, {"....", "....", "...."}},
      {"right before left", {3, 0, 1, 3}, {"....", "....", "...."}},
      {"empty", {1, 1, 1, 3}, {"....", "....", "...."}},
  };
  HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
  ASSERT_NE(brush, nullptr);
  // A new canvas for each case and row order keeps one case's paint out of the next.
  for (bool bottomUp : {false, true}) {
    for (const Case& c : cases) {
      Canvas canvas(4, 3, bottomUp);
      ASSERT_TRUE(canvas.Ready());
      canvas.Fill(kUntouched);
      // A rectangle that is empty, reversed or wholly outside still counts as success; only the
      // pixels show that nothing was painted.
      EXPECT_NE(FillRect(canvas.dc(), &c.rect, brush), 0) << c.name;
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
          EXPECT_EQ(Hex(canvas.At(x, y)), Hex(c.rows[y][x] == '#' ? 0x00123456u : kUntouched))
              << c.name << " bottom-up " << bottomUp << " at " << x << "," << y;
    }
  }
  EXPECT_TRUE(DeleteObject(brush));
}

// The steps build on each other: the white left by the last successful fill is what the refused
// bitmap brush must leave in place.
TEST(GdiFill, StockBrushesAndRefusals) {
  Canvas canvas(2, 1);
  canvas.Fill(kUntouched);
  const RECT all{0, 0, 2, 1};
  EXPECT_NE(FillRect(canvas.dc(), &all, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))), 0);
  EXPECT_EQ(canvas.At(0, 0), kUntouched) << "the null brush paints nothing";
  EXPECT_NE(FillRect(canvas.dc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 0);
  EXPECT_EQ(canvas.At(1, 0), 0u);
  EXPECT_NE(FillRect(canvas.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 0);
  EXPECT_EQ(canvas.At(1, 0), 0x00FFFFFFu);
  EXPECT_EQ(GetStockObject(2), nullptr) << "no stock gray brush here";

  // A bitmap passed as brush, and a DC without surface.
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 1, 1);
  // The cast gets past the compiler, so FillRect itself has to notice that the handle is of
  // another kind, return 0 and paint nothing.
  EXPECT_EQ(FillRect(canvas.dc(), &all, reinterpret_cast<HBRUSH>(bitmap)), 0);
  EXPECT_EQ(canvas.At(0, 0), 0x00FFFFFFu);
  // A new DC has no bitmap selected, so there are no pixels to draw on and both calls report
  // failure.
  HDC bare = CreateCompatibleDC(nullptr);
  EXPECT_EQ(FillRect(bare, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 0);
  EXPECT_FALSE(InvertRect(bare, &all));
  EXPECT_TRUE(DeleteDC(bare));
  EXPECT_TRUE(DeleteObject(bitmap));
}

// Only the low three bytes are flipped: 0xAA123456 xor 0x00FFFFFF is 0xAAEDCBA9. The surface is
// bottom-up, so the unchanged row 0 also shows that y is counted from the top on such a surface.
TEST(GdiFill, InvertRectFlipsColourAndKeepsTheFourthByte) {
  Canvas canvas(3, 2, true);
  canvas.Fill(0xAA123456u);
  canvas.Set(0, 1, 0x00FFFFFFu);
  const RECT rect{-1, 1, 2, 7};  // clipped to columns 0..1 of row 1
  EXPECT_TRUE(InvertRect(canvas.dc(), &rect));
  EXPECT_EQ(Hex(canvas.At(0, 1)), Hex(0x00000000u));
  EXPECT_EQ(Hex(canvas.At(1, 1)), Hex(0xAAEDCBA9u));
  EXPECT_EQ(Hex(canvas.At(2, 1)), Hex(0xAA123456u));
  EXPECT_EQ(Hex(canvas.At(1, 0)), Hex(0xAA123456u));
  EXPECT_TRUE(InvertRect(canvas.dc(), &rect));
  EXPECT_EQ(Hex(canvas.At(1, 1)), Hex(0xAA123456u)) << "inverting twice restores";
}

// One scaling example. `columns` needs destWidth entries and `rows` destHeight entries, given as
// positions in the whole bitmap, so they already include xSrc and ySrc.
struct StretchCase {
  const char* name;
  int srcWidth, srcHeight;         // the bitmap
  int xSrc, ySrc, width, height;   // its rectangle (ySrc from the top: top-down bitmap)
  int destWidth, destHeight;       // drawn at (0, 0) of a surface of this size
  std::vector<int> columns, rows;  // source column and row of each destination pixel
};

// Destination pixel i reads source pixel floor((2i + 1) * width / (2 * destWidth)), plus the
// offset. For 5 to 2 from column 2, the centres 1.25 and 3.75 give 1 and 3, hence columns 3 and 5.
// When a centre falls exactly on a border, as in 2x down, the pixel after the border is taken.
TEST(GdiStretch, EachDestinationPixelTakesTheSourcePixelUnderItsCentre) {
  const StretchCase cases[] = {
      {"same size", 3, 2, 0, 0, 3, 2, 3, 2, {0, 1, 2}, {0, 1}},
      {"2x up", 3, 2, 0, 0, 3, 2, 6, 4, {0, 0, 1, 1, 2, 2}, {0, 0, 1, 1}},
      {"2x down", 6, 4, 0, 0, 6, 4, 3, 2, {1, 3, 5}, {1, 3}},
      // centres at 3/14, 9/14, 15/14, 21/14 (exactly 1.5), 27/14, 33/14, 39/14 of a source pixel
      {"3 to 7", 3, 3, 0, 0, 3, 3, 7, 7, {0, 0, 1, 1, 1, 2, 2}, {0, 0, 1, 1, 1, 2, 2}},
      {"7 to 3", 7, 7, 0, 0, 7, 7, 3, 3, {1, 3, 5}, {1, 3, 5}},
      {"5 to 2 from an offset", 8, 6, 2, 1, 5, 5, 2, 2, {3, 5}, {2, 4}},
      {"one pixel to many", 4, 4, 3, 2, 1, 1, 3, 2, {3, 3, 3}, {2, 2}},
      {"4 to 3 rows, 3 to 4 columns", 3, 4, 0, 0, 3, 4, 4, 3, {0, 1, 1, 2}, {0, 2, 3}},
  };
  for (const StretchCase& c : cases) {
    const Dib32 dib(c.srcWidth, c.srcHeight, true, Code);
    Canvas canvas(c.destWidth, c.destHeight);
    canvas.Fill(kUntouched);
    // Success returns the number of source rows, not of rows drawn: "5 to 2 from an offset"
    // returns 5 although two rows are painted.
    EXPECT_EQ(StretchDIBits(canvas.dc(), 0, 0, c.destWidth, c.destHeight, c.xSrc, c.ySrc, c.width,
                            c.height, dib.bits.data(), &dib.info, DIB_RGB_COLORS, SRCCOPY),
              c.height)
        << c.name;
    for (int y = 0; y < c.destHeight; ++y)
      for (int x = 0; x < c.destWidth; ++x)
        EXPECT_EQ(Hex(canvas.At(x, y)), Hex(Code(c.columns[x], c.rows[y])))
            << c.name << " at " << x << "," << y;
  }
}

TEST(GdiStretch, BottomUpSourcesCountYFromTheBottomRow) {
  // The same 2 x 4 picture stored both ways; the rectangle (0, 0, 2, 1) is the top row of the
  // top-down bitmap and the bottom row of the bottom-up one.
  for (bool topDown : {true, false}) {
    const Dib32 dib(2, 4, topDown, Code);
    // `whole` shows that both storage orders come out upright when the full bitmap is drawn;
    // `band` then isolates what ySrc = 0 means for each.
    Canvas whole(2, 4), band(4, 2);
    EXPECT_EQ(StretchDIBits(whole.dc(), 0, 0, 2, 4, 0, 0, 2, 4, dib.bits.data(), &dib.info,
                            DIB_RGB_COLORS, SRCCOPY),
              4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 2; ++x) EXPECT_EQ(Hex(whole.At(x, y)), Hex(Code(x, y))) << topDown;
    EXPECT_EQ(StretchDIBits(band.dc(), 0, 0, 4, 2, 0, 0, 2, 1, dib.bits.data(), &dib.info,
                            DIB_RGB_COLORS, SRCCOPY),
              1);
    // With the bottom-up bitmap, ySrc = 0 is the lowest scan, which is display row 3 of 4. Each
    // source column covers two destination columns, hence x / 2 below.
    const int row = topDown ? 0 : 3;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(Hex(band.At(x, y)), Hex(Code(x / 2, row))) << topDown;
  }
}

TEST(GdiStretch, DestinationIsClippedToTheSurfaceWithTheMappingKept) {
  // 2x up of a 3 x 3 bitmap at (-1, -2) onto a 4 x 3 surface: destination pixel (x, y) is pixel
  // (x + 1, y + 2) of the 6 x 6 result, source ((x + 1) / 2, (y + 2) / 2).
  for (bool bottomUp : {false, true}) {
    const Dib32 dib(3, 3, true, Code);
    Canvas canvas(4, 3, bottomUp);
    canvas.Fill(kUntouched);
    // The return value stays 3, the full source height, although clipping cuts off the first two
    // rows of the enlarged picture.
    EXPECT_EQ(StretchDIBits(canvas.dc(), -1, -2, 6, 6, 0, 0, 3, 3, dib.bits.data(), &dib.info,
                            DIB_RGB_COLORS, SRCCOPY),
              3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(Hex(canvas.At(x, y)),
                  Hex(y + 2 < 6 ? Code((x + 1) / 2, (y + 2) / 2) : kUntouched))
            << x << "," << y;
    canvas.Fill(kUntouched);
    // Only column 3, rows 1 and 2, is still on the surface. Both pixels come from source (0, 0),
    // since each source pixel is drawn as a 2 x 2 block.
    EXPECT_EQ(StretchDIBits(canvas.dc(), 3, 1, 6, 6, 0, 0, 3, 3, dib.bits.data(), &dib.info,
                            DIB_RGB_COLORS, SRCCOPY),
              3);
    EXPECT_EQ(Hex(canvas.At(3, 1)), Hex(Code(0, 0)));
    EXPECT_EQ(Hex(canvas.At(3, 2)), Hex(Code(0, 0)));
    EXPECT_EQ(Hex(canvas.At(2, 2)), Hex(kUntouched));
  }
}

// The index picks a table entry stored as blue, green, red: {0x10, 0x20, 0x30} becomes 0x302010.
// The entry's fourth byte, 0x99 here, must not reach the surface.
TEST(GdiStretch, EightBitSourcesGoThroughTheirColourTable) {
  // A 3 x 2 bottom-up 8-bit bitmap, rows padded to 4 bytes, with a 3-entry colour table.
  struct {
    BITMAPINFOHEADER header;
    // BITMAPINFO declares a single colour entry, so this struct places three directly behind the
    // header and is cast when passed. The header's colour count of 3 is what puts index 7 outside
    // the table.
    RGBQUAD colors[3];
  } info = {{sizeof(BITMAPINFOHEADER), 3, 2, 1, 8, BI_RGB, 0, 0, 0, 3, 0},
            {{0x10, 0x20, 0x30, 0x99}, {0x40, 0x50, 0x60, 0x99}, {0x70, 0x80, 0x90, 0x99}}};
  // Three one-byte pixels are padded to a four-byte scan. The first scan is the bottom row, and
  // reading a padding byte as a pixel would show up as a wrong colour.
  const BYTE bits[8] = {2, 1, 0, 0xEE, /* top row: */ 0, 1, 7, 0xEE};
  Canvas canvas(6, 2);
  EXPECT_EQ(StretchDIBits(canvas.dc(), 0, 0, 6, 2, 0, 0, 3, 2, bits,
                          reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY),
            2);
  const uint32_t expected[2][6] = {
      {0x302010, 0x302010, 0x605040, 0x605040, 0, 0},  // index 7: past the table
      {0x908070, 0x908070, 0x605040, 0x605040, 0x302010, 0x302010}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(Hex(canvas.At(x, y)), Hex(expected[y][x])) << x << "," << y;
}

// StretchDIBits clips the destination but not the source: a source rectangle must lie inside the
// bitmap, so xSrc 3 with width 2 is refused on a bitmap 4 wide. Negative or zero sizes are refused
// as well.
TEST(GdiStretch, RefusesWhatItCannotDraw) {
  const Dib32 dib(4, 4, true, Code);
  Canvas canvas(4, 4);
  canvas.Fill(kUntouched);
  struct Case {
    const char* name;
    int xDest, yDest, destWidth, destHeight, xSrc, ySrc, width, height;
    DWORD rop;
  };
  const Case cases[] = {
      {"mirrored destination width", 3, 0, -2, 2, 0, 0, 2, 2, SRCCOPY},
      {"mirrored destination height", 0, 3, 2, -2, 0, 0, 2, 2, SRCCOPY},
      {"negative source width", 0, 0, 2, 2, 2, 0, -2, 2, SRCCOPY},
      {"empty destination", 0, 0, 0, 2, 0, 0, 2, 2, SRCCOPY},
      {"source past the right edge", 0, 0, 2, 2, 3, 0, 2, 2, SRCCOPY},
      {"source past the bottom edge", 0, 0, 2, 2, 0, 3, 2, 2, SRCCOPY},
      {"source left of the bitmap", 0, 0, 2, 2, -1, 0, 2, 2, SRCCOPY},
      {"another raster operation", 0, 0, 2, 2, 0, 0, 2, 2, 0x00EE0086u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        StretchDIBits(canvas.dc(), c.xDest, c.yDest, c.destWidth, c.destHeight, c.xSrc, c.ySrc,
                      c.width, c.height, dib.bits.data(), &dib.info, DIB_RGB_COLORS, c.rop),
        0)
        << c.name;
  }
  // One look after the whole loop is enough, because the canvas is not refilled between cases and
  // any stray pixel would remain.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(canvas.At(x, y), kUntouched);
  HDC bare = CreateCompatibleDC(nullptr);
  EXPECT_EQ(StretchDIBits(bare, 0, 0, 2, 2, 0, 0, 2, 2, dib.bits.data(), &dib.info, DIB_RGB_COLORS,
                          SRCCOPY),
            0);
  DeleteDC(bare);
}

TEST(GdiSetDIBits, CopiesAtSizeClippedAndOnlyTheScansGiven) {
  // 1:1 copies agree with StretchDIBits at the same size, clipping on every side.
  for (bool topDown : {true, false}) {
    const Dib32 dib(5, 4, topDown, Code);
    // Each entry is xDest, yDest, width, height, xSrc, ySrc, on a 5 x 4 bitmap and a 4 x 3
    // surface.
    const int places[][6] = {
        {0, 0, 5, 4, 0, 0}, {-2, -1, 5, 4, 0, 0}, {2, 1, 3, 3, 1, 0}, {1, 2, 9, 9, 0, 0}};
    for (const auto& p : places) {
      Canvas set(4, 3), stretch(4, 3);
      set.Fill(kUntouched);
      stretch.Fill(kUntouched);
      // StretchDIBits refuses a source that runs past the bitmap, so the size is trimmed first to
      // make the two calls comparable: 9 x 9 from (0, 0) becomes 5 x 4.
      const int w = std::min(p[2], 5 - p[4]), h = std::min(p[3], 4 - p[5]);
      // The result is the number of scans supplied, 4, no matter how much of the copy is clipped
      // away.
      EXPECT_EQ(SetDIBitsToDevice(set.dc(), p[0], p[1], w, h, p[4], p[5], 0, 4, dib.bits.data(),
                                  &dib.info, DIB_RGB_COLORS),
                4);
      StretchDIBits(stretch.dc(), p[0], p[1], w, h, p[4], p[5], w, h, dib.bits.data(), &dib.info,
                    DIB_RGB_COLORS, SRCCOPY);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
          EXPECT_EQ(Hex(set.At(x, y)), Hex(stretch.At(x, y))) << topDown << " " << x << "," << y;
    }
  }
  // A band of a bottom-up bitmap: scans 1 and 2 of 4 are given, which are display rows 2 and 1.
  const Dib32 dib(2, 4, false, Code);
  Canvas canvas(2, 4);
  canvas.Fill(kUntouched);
  // The pointer must address the first scan given, not the start of the bitmap. Skipping scan 0
  // means skipping two pixels, the width. Scan s is display row 3 - s, so rows 0 and 3 have no
  // data and stay as they were.
  EXPECT_EQ(SetDIBitsToDevice(canvas.dc(), 0, 0, 2, 4, 0, 0, 1, 2, dib.bits.data() + 2, &dib.info,
                              DIB_RGB_COLORS),
            2);
  for (int x = 0; x < 2; ++x) {
    EXPECT_EQ(Hex(canvas.At(x, 0)), Hex(kUntouched));
    EXPECT_EQ(Hex(canvas.At(x, 1)), Hex(Code(x, 1)));
    EXPECT_EQ(Hex(canvas.At(x, 2)), Hex(Code(x, 2)));
    EXPECT_EQ(Hex(canvas.At(x, 3)), Hex(kUntouched));
  }
}

// A pixel of four equal bytes.
uint32_t Gray(uint32_t v) { return v * 0x01010101u; }

// Without AC_SRC_ALPHA the source's fourth byte is no opacity; it is blended with the constant
// like the colour bytes.
BLENDFUNCTION Constant(BYTE alpha) { return BLENDFUNCTION{AC_SRC_OVER, 0, alpha, 0}; }
// Here the source's fourth byte is its opacity and the colours are already multiplied by it. The
// constant scales all four source bytes before the destination is added.
BLENDFUNCTION Premultiplied(BYTE alpha) {
  return BLENDFUNCTION{AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
}

// Single-pixel surfaces leave out scaling and clipping, so a failure here points at the
// arithmetic. The constant form is (s * a + d * (255 - a)) / 255 for each byte; the premultiplied
// form is s + d * (255 - source alpha) / 255.
TEST(GdiAlphaBlend, BytesAgainstHandComputedValues) {
  struct Case {
    const char* name;
    uint32_t source, dest;
    BLENDFUNCTION blend;
    uint32_t expected;
  };
  const Case cases[] = {
      // 64: (192 * 64 + 255 * 191) / 255 = 239.2; the fourth bytes (0 over 0) stay 0
      {"gray tint over white", 0x00C0C0C0, 0x00FFFFFF, Constant(64), 0x00EFEFEF},
      // pixels read 0xAARRGGBB: red 255 stays, green (64 * 64 + 255 * 191) / 255 = 207.1, blue and
      // the fourth byte 255 * 191 / 255 = 191
      {"red-orange over white", 0x00FF4000, 0xFFFFFFFF, Constant(64), 0xBFFFCFBF},
      // red 64, green 64 * 64 / 255 = 16.1
      {"red-orange over black", 0x00FF4000, 0x00000000, Constant(64), 0x00401000},
      // 144, the search hit: (192 * 144 + 255 * 111) / 255 = 219.4
      {"gray at 144 over white", 0x00C0C0C0, 0x00FFFFFF, Constant(144), 0x00DBDBDB},
      // 128 / 255 = 0.502 rounds up, 127 / 255 = 0.498 rounds down
      {"rounds to nearest", 0x00000001, 0x00000100, Constant(128), 0x00000001},
      {"alpha 0 keeps the destination", 0x00123456, 0x00ABCDEF, Constant(0), 0x00ABCDEF},
      {"alpha 255 takes the source", 0x00123456, 0x00ABCDEF, Constant(255), 0x00123456},
      // premultiplied (alpha 128, red 128, green 64, blue 0): 128 + 255 * 127 / 255 for red
      {"premultiplied over white", 0x80804000, 0xFFFFFFFF, Premultiplied(255), 0xFFFFBF7F},
      // constant 128 scales it: alpha 64.25 -> 64, red 64 + 191, green 32.1 -> 32 + 191, blue 191
      {"premultiplied at half", 0x80804000, 0xFFFFFFFF, Premultiplied(128), 0xFFFFDFBF},
      {"premultiplied over clear", 0x80804000, 0x00000000, Premultiplied(255), 0x80804000},
      {"transparent premultiplied", 0x00000000, 0x12345678, Premultiplied(255), 0x12345678},
      // red 200 over alpha 100 is not premultiplied: the sum stops at 255
      {"out-of-range premultiplied", 0x64C80000, 0xFFFFFFFF, Premultiplied(255), 0xFFFF9B9B},
  };
  for (const Case& c : cases) {
    Canvas from(1, 1), to(1, 1, true);
    from.Set(0, 0, c.source);
    to.Set(0, 0, c.dest);
    EXPECT_TRUE(AlphaBlend(to.dc(), 0, 0, 1, 1, from.dc(), 0, 0, 1, 1, c.blend)) << c.name;
    EXPECT_EQ(Hex(to.At(0, 0)), Hex(c.expected)) << c.name;
  }
}

// Putting s in the column and d in the row lets one 256 x 256 blend cover all 65536 byte pairs for
// an alpha. Gray() repeats the byte, so one comparison checks all four channels.
TEST(GdiAlphaBlend, ConstantAlphaRoundsEveryByteToNearest) {
  // Every source byte (column) over every destination byte (row); the exact rounding of
  // (s * a + d * (255 - a)) / 255, whose halves cannot occur, is (2 * n + 255) / 510.
  Canvas from(256, 256), to(256, 256);
  for (int a : {1, 64, 127, 128, 144, 254}) {
    // The blend overwrites `to`, so both pictures are laid out again before the next alpha.
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        from.Set(x, y, Gray(static_cast<uint32_t>(x)));
        to.Set(x, y, Gray(static_cast<uint32_t>(y)));
      }
    ASSERT_TRUE(AlphaBlend(to.dc(), 0, 0, 256, 256, from.dc(), 0, 0, 256, 256,
                           Constant(static_cast<BYTE>(a))));
    int wrong = 0;
    for (int d = 0; d < 256; ++d)
      for (int s = 0; s < 256; ++s) {
        // Adding half the divisor rounds to nearest: n = 128 gives 511 / 510 = 1, n = 127 gives
        // 509 / 510 = 0. A tie would need 2n to be an odd multiple of 255, which an even number
        // cannot be.
        const uint32_t n = static_cast<uint32_t>(s * a + d * (255 - a));
        // The short circuit counts mismatches only, and the limit prints just the first four of
        // them, while the full count is still reported after the loops.
        if (to.At(s, d) != Gray((2 * n + 255) / 510) && ++wrong < 5)
          ADD_FAILURE() << "a " << a << " s " << s << " d " << d;
      }
    EXPECT_EQ(wrong, 0) << "alpha " << a;
  }
}

TEST(GdiAlphaBlend, SourceIsScaledAndTheDestinationClipped) {
  // The 8 x 8 tint source onto 6 x 5 at (1, 1): columns (2i + 1) * 8 / 12 = 0, 2, 3, 4, 6, 7 and
  // rows (2j + 1) * 8 / 10 = 0, 2, 4, 5, 7, at alpha 255 so the pixel shows which.
  Canvas from(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) from.Set(x, y, Code(x, y));
  const int columns[] = {0, 2, 3, 4, 6, 7}, rows[] = {0, 2, 4, 5, 7};
  for (bool bottomUp : {false, true}) {
    Canvas to(5, 4, bottomUp);  // clips the last two columns and the last two rows
    to.Fill(kUntouched);
    // The mapping follows the unclipped 6 x 5 size. Only x 1 to 4 and y 1 to 3 are on the surface,
    // so column 4 must still show source column 4, not a picture squeezed to fit.
    EXPECT_TRUE(AlphaBlend(to.dc(), 1, 1, 6, 5, from.dc(), 0, 0, 8, 8, Constant(255)));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x)
        EXPECT_EQ(Hex(to.At(x, y)),
                  Hex(x >= 1 && y >= 1 ? Code(columns[x - 1], rows[y - 1]) : kUntouched))
            << bottomUp << " " << x << "," << y;
  }
}

// Shares the source rule of StretchDIBits: out of range means refusal, not clipping. Overlap is
// refused too: destination (2, 2, 4, 4) and source (0, 0, 4, 4) have a 2 x 2 block in common.
TEST(GdiAlphaBlend, RefusalsLeaveTheDestinationAlone) {
  Canvas from(8, 8), to(8, 8);
  from.Fill(0x00C0C0C0);
  to.Fill(kUntouched);
  struct Case {
    const char* name;
    HDC dest;
    int xDest, yDest, destWidth, destHeight;
    HDC source;
    int xSrc, ySrc, srcWidth, srcHeight;
    BLENDFUNCTION blend;
  };
  const Case cases[] = {
      {"source past the right edge", to.dc(), 0, 0, 4, 4, from.dc(), 5, 0, 4, 4, Constant(64)},
      {"source above the top", to.dc(), 0, 0, 4, 4, from.dc(), 0, -1, 4, 4, Constant(64)},
      {"negative destination width", to.dc(), 4, 0, -4, 4, from.dc(), 0, 0, 4, 4, Constant(64)},
      {"empty source", to.dc(), 0, 0, 4, 4, from.dc(), 0, 0, 0, 4, Constant(64)},
      {"another blend operation", to.dc(), 0, 0, 4, 4, from.dc(), 0, 0, 4, 4,
       BLENDFUNCTION{1, 0, 64, 0}},
      {"blend flags", to.dc(), 0, 0, 4, 4, from.dc(), 0, 0, 4, 4,
       BLENDFUNCTION{AC_SRC_OVER, 1, 64, 0}},
      {"alpha format", to.dc(), 0, 0, 4, 4, from.dc(), 0, 0, 4, 4,
       BLENDFUNCTION{AC_SRC_OVER, 0, 64, 2}},
      {"overlap on one surface", to.dc(), 2, 2, 4, 4, to.dc(), 0, 0, 4, 4, Constant(64)},
      {"no source DC", to.dc(), 0, 0, 4, 4, nullptr, 0, 0, 4, 4, Constant(64)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(AlphaBlend(c.dest, c.xDest, c.yDest, c.destWidth, c.destHeight, c.source, c.xSrc,
                            c.ySrc, c.srcWidth, c.srcHeight, c.blend))
        << c.name;
  }
  // This must come before the permitted blend below, which changes `to`.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(to.At(x, y), kUntouched) << x << "," << y;
  // Apart on one surface is fine.
  to.Set(0, 0, 0x00FFFFFF);
  EXPECT_TRUE(AlphaBlend(to.dc(), 7, 7, 1, 1, to.dc(), 0, 0, 1, 1, Constant(255)));
  EXPECT_EQ(Hex(to.At(7, 7)), Hex(0x00FFFFFF));
}

TEST(GdiBitBlt, CopiesClippedAndOverlappingOnOneSurface) {
  Canvas from(4, 3), to(3, 3, true);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) from.Set(x, y, Code(x, y));
  to.Fill(kUntouched);
  // (1, 0, 3, 2) of the source at (-1, 2): only its column 1.. and row 0 land.
  EXPECT_TRUE(BitBlt(to.dc(), -1, 2, 3, 2, from.dc(), 1, 0, SRCCOPY));
  EXPECT_EQ(Hex(to.At(0, 2)), Hex(Code(2, 0)));
  EXPECT_EQ(Hex(to.At(1, 2)), Hex(Code(3, 0)));
  EXPECT_EQ(Hex(to.At(2, 2)), Hex(kUntouched));
  EXPECT_EQ(Hex(to.At(0, 1)), Hex(kUntouched));

  // Moving a block down and right by one on its own surface reads every pixel before it is
  // overwritten; so does moving it up and left.
  for (int step : {1, -1}) {
    // The direction also picks the row storage: down and right runs on a top-down surface, up and
    // left on a bottom-up one.
    Canvas self(4, 4, step < 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) self.Set(x, y, Code(x, y));
    const int at = step > 0 ? 0 : 1;
    // Unlike AlphaBlend, BitBlt accepts overlap. With step 1, pixel (1, 1) is both the target of
    // (0, 0) and the source of (2, 2); a plain forward copy would leave Code(0, 0) in both places.
    EXPECT_TRUE(BitBlt(self.dc(), at + step, at + step, 3, 3, self.dc(), at, at, SRCCOPY));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(Hex(self.At(at + step + x, at + step + y)), Hex(Code(at + x, at + y))) << step;
  }

  EXPECT_FALSE(BitBlt(to.dc(), 0, 0, 2, 2, from.dc(), 3, 0, SRCCOPY))
      << "source past the right edge";
  EXPECT_FALSE(BitBlt(to.dc(), 0, 0, -2, 2, from.dc(), 0, 0, SRCCOPY));
  EXPECT_FALSE(BitBlt(to.dc(), 0, 0, 2, 2, from.dc(), 0, 0, 0x00EE0086u));
}

// A clip rectangle keeps every drawing call inside it; a second one narrows it further, and one
// that leaves nothing stops all drawing.
TEST(GdiClip, DrawingStaysInsideTheClipRectangle) {
  const Dib32 dib(6, 4, true, Code);
  Canvas source(6, 4);
  // Gives the DC-based calls the same picture that the bitmap-based calls read from `dib`.
  SetDIBitsToDevice(source.dc(), 0, 0, 6, 4, 0, 0, 0, 4, dib.bits.data(), &dib.info, DIB_RGB_COLORS);
  HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
  const RECT all{0, 0, 6, 4};
  using Draw = void (*)(HDC, HDC, HBRUSH, const Dib32&, const RECT&);
  // The lambdas capture nothing, so they convert to one function pointer type. Each takes all the
  // arguments any call needs and ignores the rest.
  const struct {
    const char* name;
    Draw draw;
  } calls[] = {
      {"FillRect", [](HDC dc, HDC, HBRUSH b, const Dib32&, const RECT& r) { FillRect(dc, &r, b); }},
      {"InvertRect", [](HDC dc, HDC, HBRUSH, const Dib32&, const RECT& r) { InvertRect(dc, &r); }},
      {"SetDIBitsToDevice",
       [](HDC dc, HDC, HBRUSH, const Dib32& d, const RECT&) {
         SetDIBitsToDevice(dc, 0, 0, 6, 4, 0, 0, 0, 4, d.bits.data(), &d.info, DIB_RGB_COLORS);
       }},
      {"StretchDIBits",
       [](HDC dc, HDC, HBRUSH, const Dib32& d, const RECT&) {
         StretchDIBits(dc, 0, 0, 6, 4, 0, 0, 3, 2, d.bits.data(), &d.info, DIB_RGB_COLORS, SRCCOPY);
       }},
      {"BitBlt", [](HDC dc, HDC src, HBRUSH, const Dib32&, const RECT&) { BitBlt(dc, 0, 0, 6, 4, src, 0, 0, SRCCOPY); }},
      {"AlphaBlend",
       [](HDC dc, HDC src, HBRUSH, const Dib32&, const RECT&) { AlphaBlend(dc, 0, 0, 6, 4, src, 0, 0, 6, 4, Constant(128)); }},
  };
  for (const auto& call : calls) {
    // `whole` is the unclipped reference. Both start from the same fill because InvertRect and
    // AlphaBlend read the destination, and matching pixels inside the clip show that clipping does
    // not shift the mapping.
    Canvas whole(6, 4), clipped(6, 4);
    whole.Fill(kUntouched);
    clipped.Fill(kUntouched);
    call.draw(whole.dc(), source.dc(), brush, dib, all);
    // {1, 1, 9, 3} and then {-5, 0, 4, 9} leave columns 1 to 3 and rows 1 to 2, the `inside` test
    // below.
    EXPECT_EQ(IntersectClipRect(clipped.dc(), 1, 1, 9, 3), SIMPLEREGION);
    EXPECT_EQ(IntersectClipRect(clipped.dc(), -5, 0, 4, 9), SIMPLEREGION);
    call.draw(clipped.dc(), source.dc(), brush, dib, all);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) {
        const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
        EXPECT_EQ(Hex(clipped.At(x, y)), Hex(inside ? whole.At(x, y) : kUntouched)) << call.name << " " << x << "," << y;
      }
    }
    // The clip left so far ends before column 4, so a rectangle starting there has nothing in
    // common with it.
    EXPECT_EQ(IntersectClipRect(clipped.dc(), 4, 0, 6, 4), NULLREGION);
    // Fill writes the pixels directly, not through the DC, so the empty clip does not hold it
    // back.
    clipped.Fill(kUntouched);
    call.draw(clipped.dc(), source.dc(), brush, dib, all);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) EXPECT_EQ(Hex(clipped.At(x, y)), Hex(kUntouched)) << call.name;
  }
  EXPECT_EQ(IntersectClipRect(nullptr, 0, 0, 1, 1), ERROR);
  EXPECT_TRUE(DeleteObject(brush));
}

// SelectObject returns the bitmap selected before, or null. Null can thus mean either a first
// selection or a refusal, and the checks that follow tell which it was.
TEST(GdiObjects, DeleteObjectTellsKindsApartAndRefusesStaleHandles) {
  // Stock objects survive deletion and keep painting.
  HGDIOBJ white = GetStockObject(WHITE_BRUSH);
  EXPECT_TRUE(DeleteObject(white));
  EXPECT_TRUE(DeleteObject(GetStockObject(NULL_BRUSH)));
  Canvas canvas(1, 1);
  const RECT one{0, 0, 1, 1};
  EXPECT_NE(FillRect(canvas.dc(), &one, static_cast<HBRUSH>(white)), 0);
  EXPECT_EQ(canvas.At(0, 0), 0x00FFFFFFu);

  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  EXPECT_EQ(SelectObject(canvas.dc(), brush), nullptr) << "only bitmaps are selected";
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(brush)) << "already deleted";

  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 2, 2);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(SelectObject(dc, bitmap), nullptr);
  EXPECT_FALSE(DeleteObject(bitmap)) << "selected";
  EXPECT_FALSE(DeleteObject(dc)) << "a DC is deleted with DeleteDC";
  // Selecting null releases the bitmap and hands it back; only then can it be deleted. Canvas's
  // destructor relies on the same order.
  EXPECT_EQ(SelectObject(dc, nullptr), bitmap);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_EQ(SelectObject(dc, bitmap), nullptr) << "a deleted bitmap is not selected";
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));

  // A DC deleted with its bitmap still selected lets the bitmap go.
  dc = CreateCompatibleDC(nullptr);
  bitmap = CreateCompatibleBitmap(dc, 1, 1);
  SelectObject(dc, bitmap);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_TRUE(DeleteObject(bitmap));

  int local = 0;
  // A pointer that did not come from a create call is refused, as null is.
  EXPECT_FALSE(DeleteObject(&local));
  EXPECT_FALSE(DeleteObject(nullptr));
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 0, 4), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 4, -1), nullptr);
}

TEST(GdiObjects, CompatibleBitmapsAreTopDownAndZeroed) {
  Canvas canvas(3, 2);
  int w = 0, h = 0;
  bool topDown = false;
  const BYTE* pixels = KLSurfacePixels(canvas.dc(), &w, &h, &topDown);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_TRUE(topDown);
  // 3 x 2 pixels of 4 bytes each are 24 bytes.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(pixels[i], 0);
  EXPECT_EQ(GetDeviceCaps(canvas.dc(), HORZRES), 3);
  EXPECT_EQ(GetDeviceCaps(canvas.dc(), VERTRES), 2);
  EXPECT_EQ(GetDeviceCaps(canvas.dc(), BITSPIXEL), 32);
}

// The resolution belongs to the screen, not to a DC: a change shows on a DC created earlier, and a
// null DC can be asked too. HORZRES, by contrast, comes from the selected surface.
TEST(GdiDeviceCaps, ScreenResolution) {
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSY), 96);
  KLSetScreenDpi(144);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 144);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 144);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 0) << "no surface";
  EXPECT_EQ(GetDeviceCaps(dc, 999), 0);
  // Zero restores the default of 96, which later tests in the same process may count on.
  KLSetScreenDpi(0);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
  DeleteDC(dc);
}

TEST(GdiPictureFile, WriteFailuresAreReported) {
  const BYTE pixels[4 * 4] = {};
  const std::string missing = kltest::TempDir() + "/no-such-dir/out";
  EXPECT_FALSE(KLWritePng((missing + ".png").c_str(), pixels, 2, 2));
  EXPECT_FALSE(KLWriteBmp((missing + ".bmp").c_str(), pixels, 2, 2));
  EXPECT_FALSE(KLWritePng((kltest::TempDir() + "/zero.png").c_str(), pixels, 0, 2));
  // A full device: small files fail when the buffered bytes are flushed at close, a large PNG
  // while libpng writes.
  EXPECT_FALSE(KLWritePng("/dev/full", pixels, 2, 2));
  EXPECT_FALSE(KLWriteBmp("/dev/full", pixels, 2, 2));
  std::vector<BYTE> noise(512 * 512 * 4);
  // The multiplication scatters the byte values so that the 1 MiB picture does not compress into
  // something small enough to wait in a buffer until close.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<BYTE>(i * 2654435761u >> 13);
  EXPECT_FALSE(KLWritePng("/dev/full", noise.data(), 512, 512));
  EXPECT_FALSE(KLWriteBmp("/dev/full", noise.data(), 512, 512));
}

}  // namespace
