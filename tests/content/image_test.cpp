// Images: reading image dictionaries (XObjects and inline images), masks and their bounds, the
// size rule, and the decoders' samples for every depth and colour family, with Decode arrays,
// colour keys, short data, masks, soft masks and the gray path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "content/color_space.h"
#include "content/image.h"
#include "content/image_area.h"
#include "content/resources.h"
#include "filters/pdf_stream.h"
#include "raster/bitmap.h"
#include "tests/core/mem_store_util.h"
#include "tests/filters/jpeg_fixture.h"
#include "tests/support/jpx_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Image XObjects in a store held in memory.
class ImageStore {
 public:
  // Only the caller's entries and data go into the fuzz seed, separated by a newline. The type and
  // subtype prefix is left out, so a reader of the seed has to supply it again.
  void Add(int32_t number, const std::string& entries, const std::string& data) {
    mem_.AddStream(number, "/Type /XObject /Subtype /Image " + entries, data);
    kltest::SaveFuzzSeed("image", "stream" + std::to_string(seed_++), entries + "\n" + data);
  }
  // For objects that are not images, such as a function stream or a filter name that an image
  // refers to. No fuzz seed is written for these.
  void AddObject(int32_t number, const std::string& body) { mem_.Add(number, body); }
  // The image of that object, loaded; few-XObjects mode unless `many`.
  std::unique_ptr<CPDFImage> Load(int32_t number, bool many = false) {
    // Opening waits for the first Load, so that a test can add its objects first. open_ keeps
    // later Loads on the same opened store.
    if (!open_) {
      mem_.Open();
      open_ = true;
    }
    auto image = std::make_unique<CPDFImage>();
    // The image holds a pointer into mem_, so the ImageStore must outlive every image it returns.
    // The tests declare the store first, and locals are destroyed in reverse order.
    image->store = &mem_.store;
    CPDFObj ref;
    ref.SetRef(number, 0);
    // The image's value is resolved from a reference, the same way an XObject is reached from a
    // resource dictionary. Store, value and mode flag are all in place before Load reads the
    // dictionary.
    CPDFParser::CopyResolved(image->store, image->value, &ref);
    if (!many) image->flags |= CPDFImage::kFewXObjects;
    image->Load();
    return image;
  }

 private:
  kltest::MemStore mem_;
  bool open_ = false;
  // Numbers the seeds within this store. Each new ImageStore starts again at stream0.
  int seed_ = 0;
};

// Pixel x of image row y (the bitmap is bottom-up).
uint32_t At(const CKLBmp32* bitmap, int32_t x, int32_t y) {
  // Row 0 of the bitmap is the bottom one, so image row 0 of a bitmap 100 high is Row(99). Bytes
  // lie as blue, green, red, alpha, which a little-endian 32-bit read gives as 0xAARRGGBB. Nothing
  // checks x and y, so callers assert the bitmap's size before they loop over it.
  return reinterpret_cast<const uint32_t*>(bitmap->Row(bitmap->height - 1 - y))[x];
}
uint8_t At8(const CKLBmp8* bitmap, int32_t x, int32_t y) { return bitmap->Row(bitmap->height - 1 - y)[x]; }
uint16_t AtGray(const CKLBmpGray* bitmap, int32_t x, int32_t y) {
  // A gray pixel is two bytes, gray first and alpha second, so the 16-bit value has gray in its
  // low byte and alpha in its high byte: opaque mid gray reads 0xFF80.
  return reinterpret_cast<const uint16_t*>(bitmap->Row(bitmap->height - 1 - y))[x];
}

std::string Hex32(uint32_t v) {
  // Eight digits and the terminator need nine characters, so any 32-bit value fits.
  char text[12];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// Compares the four bytes one by one, alpha included, so a difference in one channel cannot carry
// into the next. 0xFF808080 and 0xFF7F8080 are within tolerance 1, although as whole numbers they
// lie 65,536 apart.
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

// One image of a single row. The length of `row` also becomes the image's /Width, so adding an
// expected pixel widens the image and needs data to match.
struct RowCase {
  const char* what;
  std::string entries;  // besides the size
  // Data holding a zero byte must be built with an explicit length, since a string made from a
  // plain literal ends at the first zero.
  std::string data;
  std::vector<uint32_t> row;  // first row, 0xAARRGGBB
  int tolerance;
};

// The device CMYK conversion of no ink and of full black.
constexpr uint32_t kCMYKWhite = 0xFFFEFEFE;
// Full black ink does not convert to RGB zero: red comes out as 0x22, green and blue as 0x1F.
// Tests of the colour path must expect this value and not 0xFF000000.
constexpr uint32_t kCMYKBlack = 0xFF221F1F;
// The highest index is 1, so the table has two colours: index 0 is red and index 1 is green.
const std::string kRedGreen = "[/Indexed /DeviceRGB 1 <FF000000FF00>]";
// The tint function is linear (/N 1) from no ink to full black ink, so tint 0 must give kCMYKWhite
// and tint 1 kCMYKBlack.
const std::string kSpot = "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>]";

TEST(ImageDecodeTest, SamplesOfEveryDepthAndFamilyBecomePixels) {
  // Samples are read from the most significant bit and scaled to the full byte range. 0x1B at two
  // bits is 0, 1, 2, 3, giving 0x00, 0x55, 0xAA, 0xFF; a four-bit 8 gives 8 * 17 = 0x88. Colour
  // keys compare raw samples, before Decode or reduction to a byte: 0xFFFE is kept under the key
  // [65535 65535] although its high byte equals that of 0xFFFF. A keyed pixel keeps its colour and
  // loses only its alpha.
  const std::vector<RowCase> cases = {
      {"1-bit gray", "/ColorSpace /DeviceGray /BitsPerComponent 1", "\x50", {0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}, 0},
      {"1-bit gray, Decode [1 0]", "/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]", "\x50",
       {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000}, 0},
      {"2-bit gray", "/ColorSpace /DeviceGray /BitsPerComponent 2", "\x1B", {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF}, 0},
      {"4-bit gray", "/ColorSpace /DeviceGray /BitsPerComponent 4", std::string("\x0F\x80", 2), {0xFF000000, 0xFFFFFFFF, 0xFF888888}, 0},
      {"8-bit gray, Decode [1 0]", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]", std::string("\x00\x40", 2),
       {0xFFFFFFFF, 0xFFBFBFBF}, 0},
      {"8-bit gray, Decode [0 0.5]", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [0 0.5]", "\xFF\x80",
       {0xFF808080, 0xFF404040}, 1},
      {"16-bit gray: the high byte", "/ColorSpace /DeviceGray /BitsPerComponent 16", std::string("\xFF\x00\x80\xFF", 4),
       {0xFFFFFFFF, 0xFF808080}, 0},
      {"8-bit RGB", "/ColorSpace /DeviceRGB /BitsPerComponent 8", std::string("\xFF\x00\x00\x00\x80\xFF", 6),
       {0xFFFF0000, 0xFF0080FF}, 0},
      {"1-bit RGB through the bit cursor", "/ColorSpace /DeviceRGB /BitsPerComponent 1", "\x88", {0xFFFF0000, 0xFF00FF00}, 0},
      {"2-bit RGB", "/ColorSpace /DeviceRGB /BitsPerComponent 2", std::string("\xE4\x00", 2), {0xFFFFAA55, 0xFF000000}, 0},
      {"4-bit RGB", "/ColorSpace /DeviceRGB /BitsPerComponent 4", std::string("\xF0\x80", 2), {0xFFFF0088}, 0},
      {"16-bit RGB", "/ColorSpace /DeviceRGB /BitsPerComponent 16", std::string("\xFF\xFF\x00\x00\x80\x00", 6), {0xFFFF0080}, 0},
      {"RGB, Decode [1 0 0 1 1 0]", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode [1 0 0 1 1 0]",
       std::string("\x00\x00\x00", 3), {0xFFFF00FF}, 0},
      {"CMYK", "/ColorSpace /DeviceCMYK /BitsPerComponent 8", std::string("\x00\x00\x00\x00\x00\x00\x00\xFF", 8),
       {kCMYKWhite, kCMYKBlack}, 0},
      {"CMYK, every component inverted", "/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Decode [1 0 1 0 1 0 1 0]",
       std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 8), {kCMYKWhite, kCMYKBlack}, 0},
      {"Indexed 8-bit", "/ColorSpace " + kRedGreen + " /BitsPerComponent 8", std::string("\x00\x01", 2), {0xFFFF0000, 0xFF00FF00}, 0},
      {"Indexed 1-bit", "/ColorSpace " + kRedGreen + " /BitsPerComponent 1", "\x40", {0xFFFF0000, 0xFF00FF00}, 0},
      {"Indexed 4-bit", "/ColorSpace " + kRedGreen + " /BitsPerComponent 4", "\x10", {0xFF00FF00, 0xFFFF0000}, 0},
      {"Indexed, Decode [1 0]", "/ColorSpace " + kRedGreen + " /BitsPerComponent 1 /Decode [1 0]", "\x40",
       {0xFF00FF00, 0xFFFF0000}, 0},
      // Ends past 32 bits are held, not cut to their low bits; the map's sums do not overflow.
      {"Indexed, Decode [2^32 0]", "/ColorSpace " + kRedGreen + " /BitsPerComponent 1 /Decode [4294967296 0]", "\x40",
       {0xFF00FF00, 0xFFFF0000}, 0},
      {"Indexed, Decode [-2^31 1]", "/ColorSpace " + kRedGreen + " /BitsPerComponent 1 /Decode [-2147483648 1]", "\x40",
       {0xFFFF0000, 0xFF00FF00}, 0},
      {"Separation", "/ColorSpace " + kSpot + " /BitsPerComponent 8", std::string("\x00\xFF", 2), {kCMYKWhite, kCMYKBlack}, 2},
      {"Lab", "/ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] >>] /BitsPerComponent 8", std::string("\xFF\x80\x80\x00\x80\x80", 6),
       {0xFFFFFFFF, 0xFF000000}, 4},
      {"colour key on RGB", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Mask [0 0 0 0 0 0]",
       std::string("\x00\x00\x00\xFF\xFF\xFF", 6), {0x00000000, 0xFFFFFFFF}, 0},
      {"colour key on raw 4-bit samples", "/ColorSpace /DeviceGray /BitsPerComponent 4 /Mask [15 15]", "\xF0",
       {0x00FFFFFF, 0xFF000000}, 0},
      {"colour key on raw 16-bit samples", "/ColorSpace /DeviceGray /BitsPerComponent 16 /Mask [65535 65535]",
       std::string("\xFF\xFF\xFF\xFE", 4), {0x00FFFFFF, 0xFFFFFFFF}, 0},
      {"colour key on indices", "/ColorSpace " + kRedGreen + " /BitsPerComponent 8 /Mask [1 1]", std::string("\x00\x01", 2),
       {0xFFFF0000, 0x0000FF00}, 0},
  };
  ImageStore store;
  // All images are added before the first Load opens the store. Numbers start at 1 because object
  // 0 is reserved in a PDF.
  for (size_t i = 0; i < cases.size(); ++i) {
    const int32_t width = static_cast<int32_t>(cases[i].row.size());
    store.Add(static_cast<int32_t>(i + 1), "/Width " + std::to_string(width) + " /Height 1 " + cases[i].entries, cases[i].data);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    auto image = store.Load(static_cast<int32_t>(i + 1));
    const CKLBmp32* bitmap = image->DecodeRGBA();
    ASSERT_NE(bitmap, nullptr);
    // An assertion and not an expectation, because the loop below reads as many pixels as the case
    // lists and must not run past the bitmap's row.
    ASSERT_EQ(bitmap->width, static_cast<int32_t>(cases[i].row.size()));
    for (size_t x = 0; x < cases[i].row.size(); ++x) {
      const uint32_t pixel = At(bitmap, static_cast<int32_t>(x), 0);
      EXPECT_TRUE(Near(pixel, cases[i].row[x], cases[i].tolerance))
          << "pixel " << x << ": " << Hex32(pixel) << " expected " << Hex32(cases[i].row[x]);
    }
    // The decode stream is consumed; a second call returns the same bitmap.
    EXPECT_EQ(image->decodeStream, nullptr);
    EXPECT_EQ(image->DecodeRGBA(), bitmap);
  }
}

// Both images carry all the data they declare, 2 samples of 4 bytes and 17 components of 1 byte,
// so missing data cannot be what makes the decoder return null. The first exceeds 16 bits per
// component, the second 16 components.
TEST(ImageDecodeTest, ImagesBeyondSixteenBitsOrComponentsAreRefused) {
  ImageStore store;
  store.Add(1, "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 32", std::string(8, '\xFF'));
  store.Add(2, "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/DeviceN [/a /b /c /d /e /f /g /h /i /j /k /l /m /n /o /p /q]"
               " /DeviceGray << /FunctionType 2 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /N 1 >>]",
            std::string(17, '\x80'));
  for (int32_t n : {1, 2}) {
    auto image = store.Load(n);
    EXPECT_EQ(image->DecodeRGBA(), nullptr) << n;
  }
}

// A row takes 10 * 3 = 30 bytes, so the 15 bytes left over fill columns 0 to 4 of row 10. Column 5
// is the first pixel without data. Such pixels are zero in all four bytes, colour as well as
// alpha, which differs from colour-keyed pixels.
TEST(ImageDecodeTest, RowsTheDataDoesNotFillAreTransparent) {
  ImageStore store;
  // 10 whole rows of 100 and half of the 11th.
  store.Add(1, "/Width 10 /Height 100 /ColorSpace /DeviceRGB /BitsPerComponent 8", std::string(10 * 30 + 15, '\x40'));
  auto image = store.Load(1);
  const CKLBmp32* bitmap = image->DecodeRGBA();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(At(bitmap, 9, 9), 0xFF404040u);
  EXPECT_EQ(At(bitmap, 4, 10), 0xFF404040u);
  EXPECT_EQ(At(bitmap, 5, 10), 0u);
  for (int32_t y : {11, 50, 99}) EXPECT_EQ(At(bitmap, 0, y), 0u) << y;
}

// An area on the image's own grid: columns [x0, x1), rows [y0, y1), blocks of sx x sy samples.
CKLImageArea Area(int32_t w, int32_t h, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t sx, int32_t sy) {
  // The two corners come as x0, y0, x1, y1, not as a column range followed by a row range. The end
  // corner is exclusive.
  return CKLImageArea{w, h, x0, y0, x1, y1, sx, sy};
}

TEST(ImageAreaTest, AreasCoverFinerAndLargerAreasOfTheSameGrid) {
  // Steps of 2 over 100 x 50 samples give 50 x 25 pixels. This area serves as the one already
  // decoded in the Covers checks: a request is covered if it is on the same grid, lies inside the
  // rectangle and has steps at least as coarse in both directions.
  const CKLImageArea whole = Area(100, 50, 0, 0, 100, 50, 2, 2);
  EXPECT_EQ(whole.Width(), 50);
  EXPECT_EQ(Area(101, 50, 0, 0, 101, 50, 2, 3).Width(), 51);  // the last block is cut short
  // 50 rows in steps of 3 make 16 whole blocks and one of 2 rows, so sizes round up to 17.
  EXPECT_EQ(Area(101, 50, 0, 0, 101, 50, 2, 3).Height(), 17);
  EXPECT_TRUE(whole.Covers(Area(100, 50, 10, 10, 20, 20, 4, 2)));
  EXPECT_FALSE(whole.Covers(Area(100, 50, 10, 10, 20, 20, 1, 2)));  // finer than decoded
  EXPECT_FALSE(Area(100, 50, 10, 0, 100, 50, 2, 2).Covers(whole));  // larger
  EXPECT_FALSE(whole.Covers(Area(200, 50, 0, 0, 100, 50, 2, 2)));   // another grid
  // Moved to a grid of a quarter the size: whole samples of it, steps shrunk.
  const CKLImageArea quarter = Area(100, 50, 10, 6, 30, 50, 8, 4).OnGrid(25, 13);
  // The start rounds down and the end up, so no wanted sample is lost. Columns 10 to 30 at a
  // quarter become 2.5 to 7.5, hence 2 to 8; rows 6 to 50 on 13 instead of 50 become 1.56 to 13,
  // hence 1 to 13. The steps 8 and 4 shrink to 2 and 1, rounded down.
  EXPECT_EQ((std::vector<int32_t>{quarter.x0, quarter.y0, quarter.x1, quarter.y1, quarter.stepX, quarter.stepY}),
            (std::vector<int32_t>{2, 1, 8, 13, 2, 1}));
  // Without a target: full size up to the default, else the least equal steps under it.
  const CKLImageArea fitted = CKLImageArea::Whole(65536, 65535, CPDFImage::kDefaultDecodePixels);
  EXPECT_LE(int64_t{fitted.Width()} * fitted.Height(), CPDFImage::kDefaultDecodePixels);
  // Steps of 10 would still make 6554 x 6554 = 42,954,916 pixels, while 11 makes 5958 x 5958 =
  // 35,497,764. The next check, 6400 x 6553 = 41,939,200 pixels, must still fit at full size, so
  // the two together pin the limit between 41.9 and 43 million.
  EXPECT_EQ(fitted.stepX, 11);
  EXPECT_EQ(CKLImageArea::Whole(6400, 6553, CPDFImage::kDefaultDecodePixels).stepX, 1);
}

// The expected values are worked out from whole blocks, while only the first bitmap row is
// compared. Each image is 4 x 2 samples, so blocks two rows high take in all the data.
TEST(ImageAreaTest, EachPixelIsTheMeanOfItsBlock) {
  struct Case {
    const char* what;
    std::string entries;  // besides the size
    std::string data;     // rows of 4 x 2 pixels
    CKLImageArea area;
    std::vector<uint32_t> row;  // first bitmap row, 0xAARRGGBB
  };
  // First row: red, blue, green, green. Second row: red, blue, black, black. A 2 x 2 block at the
  // left averages two reds and two blues to 0x800080, and the one at the right two greens and two
  // blacks to 0x008000. With 3 x 1 blocks the first pixel is a third of each primary, 0x555555,
  // and the second holds the last green alone.
  const std::string rgb = std::string("\xFF\x00\x00\x00\x00\xFF\x00\xFF\x00\x00\xFF\x00", 12) +
                          std::string("\xFF\x00\x00\x00\x00\xFF\x00\x00\x00\x00\x00\x00", 12);
  // A keyed sample adds neither colour nor alpha. In the colour-key case the first block has one
  // kept sample of four, so alpha is 255 / 4, rounded to 0x40, while the colour stays the full
  // white of that sample instead of darkening towards the keyed blacks.
  const std::vector<Case> cases = {
      {"1-bit gray, 2 x 2 blocks", "/ColorSpace /DeviceGray /BitsPerComponent 1", std::string("\xA0\x50", 2), Area(4, 2, 0, 0, 4, 2, 2, 2),
       {0xFF808080, 0xFF808080}},
      {"1-bit gray, Decode [1 0]", "/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]", "\xC0\xC0",
       Area(4, 2, 0, 0, 4, 2, 4, 1), {0xFF808080}},
      {"8-bit RGB", "/ColorSpace /DeviceRGB /BitsPerComponent 8", rgb, Area(4, 2, 0, 0, 4, 2, 2, 2),
       {0xFF800080, 0xFF008000}},
      {"8-bit RGB, a block cut short by the image's edge", "/ColorSpace /DeviceRGB /BitsPerComponent 8", rgb,
       Area(4, 2, 0, 0, 4, 2, 3, 1), {0xFF555555, 0xFF00FF00}},
      {"8-bit RGB, columns 1 and 2 of the first row", "/ColorSpace /DeviceRGB /BitsPerComponent 8", rgb,
       Area(4, 2, 1, 0, 3, 1, 1, 1), {0xFF0000FF, 0xFF00FF00}},
      {"Indexed: the colours average, not the indices", "/ColorSpace " + kRedGreen + " /BitsPerComponent 8",
       std::string("\x00\x01\x00\x01\x00\x01\x00\x01", 8), Area(4, 2, 0, 0, 4, 2, 2, 2), {0xFF808000, 0xFF808000}},
      {"colour key: alpha is the share of samples kept", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [0 0]",
       std::string("\x00\xFF\xFF\xFF\x00\x00\xFF\xFF", 8), Area(4, 2, 0, 0, 4, 2, 2, 2), {0x40FFFFFF, 0xFFFFFFFF}},
      {"16-bit CMYK of no ink", "/ColorSpace /DeviceCMYK /BitsPerComponent 16", std::string(64, '\0'),
       Area(4, 2, 0, 0, 4, 2, 4, 2), {kCMYKWhite}},
  };
  ImageStore store;
  for (size_t i = 0; i < cases.size(); ++i) store.Add(static_cast<int32_t>(i + 1), "/Width 4 /Height 2 " + cases[i].entries, cases[i].data);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    auto image = store.Load(static_cast<int32_t>(i + 1));
    const CKLBmp32* bitmap = image->DecodeRGBA(&cases[i].area);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->width, static_cast<int32_t>(cases[i].row.size()));
    EXPECT_EQ(bitmap->height, cases[i].area.Height());
    for (size_t x = 0; x < cases[i].row.size(); ++x) {
      const uint32_t pixel = At(bitmap, static_cast<int32_t>(x), 0);
      EXPECT_TRUE(Near(pixel, cases[i].row[x], 1)) << "pixel " << x << ": " << Hex32(pixel) << " expected " << Hex32(cases[i].row[x]);
    }
    // The decoder may record a different grid or finer steps than were asked for. What it must
    // keep is that its recorded area covers the request, so that the bitmap can be found good for
    // the same area again.
    EXPECT_TRUE(image->DecodedArea().Covers(cases[i].area));
  }
}

TEST(ImageAreaTest, RoundedMeansAreExactForEveryBlockSize) {
  // Around each rounding boundary of every block size to past the 64-bit product's range, and
  // at the largest sum.
  for (uint32_t n = 1; n <= 5000; ++n) {
    // Mean must equal the rounded quotient (sum + n / 2) / n for every sum that n bytes can reach,
    // that is 0 to 255 * n.
    const CKLDivider divider(n);
    for (uint32_t k = 0; k <= 256; ++k) {
      // The result steps up to k at sum = k * n - n / 2. Odd and even n place that differently
      // against (n + 1) / 2, so three neighbours are tried. For n = 4, k = 1 the sums 1, 2, 3 give
      // 0, 1, 1; for n = 5 they give 0, 0, 1.
      for (const int64_t at : {int64_t{k} * n - (n + 1) / 2 - 1, int64_t{k} * n - (n + 1) / 2, int64_t{k} * n - (n + 1) / 2 + 1}) {
        // k = 0 yields negative sums and k = 256 mostly sums above the largest possible. Signed
        // 64-bit arithmetic keeps the negative ones recognisable before the cast to unsigned.
        if (at < 0 || at > int64_t{255} * n) continue;
        const uint32_t sum = static_cast<uint32_t>(at);
        ASSERT_EQ(divider.Mean(sum), (sum + n / 2) / n) << "sum " << sum << " of " << n;
      }
    }
    ASSERT_EQ(divider.Mean(255 * n), 255u) << n;
  }
}

TEST(ImageAreaTest, OneBitSamplesSpreadToTheirTwoValues) {
  // Every byte value, at every bit offset and count, for pairs whose bytes differ in all, some
  // and none of their bits: each sample gives v1 for a 1 and v0 for a 0, most significant first.
  constexpr int64_t kSamples = 256 * 8;
  // The last sample read is number 2047 whatever the offset, which lies in byte 255. The three
  // bytes after it stay zero.
  std::vector<uint8_t> row(256 + 3);
  // 73 is odd, so multiplying by it modulo 256 is one to one and the 256 bytes take every value
  // once, in mixed order.
  for (int32_t b = 0; b < 256; ++b) row[b] = static_cast<uint8_t>(b * 73 + 11);
  const uint8_t pairs[][2] = {{0, 255}, {255, 0}, {0, 1}, {1, 0}, {37, 200}, {200, 37}, {128, 127}, {90, 90}};
  std::vector<uint8_t> out(kSamples), expected(kSamples);
  for (const auto& pair : pairs) {
    CKLBitSpreader spreader;
    spreader.Init(pair[0], pair[1]);
    // Offsets 0 to 7 start at each bit of a byte; 8 starts on a byte border again, but one byte
    // further on.
    for (int64_t first = 0; first < 9; ++first) {
      for (const int64_t count : {int64_t{0}, int64_t{1}, int64_t{7}, int64_t{8}, int64_t{9}, int64_t{250}, kSamples - first}) {
        // The output is refilled before each call. Bytes from `count` on are expected to hold 0x5A
        // still, so the comparison also covers where writing stops, including a count of 0 that
        // must write nothing.
        std::fill(out.begin(), out.end(), uint8_t{0x5A});
        spreader.Spread(row.data(), first, count, out.data());
        for (int64_t i = 0; i < kSamples; ++i) {
          const int64_t x = first + i;
          // Sample x is bit 7 - (x & 7) of byte x >> 3. Sample 10, for instance, is in byte 1,
          // shifted down by 5. The row is indexed only while i < count, since x runs past its data
          // for the larger offsets.
          expected[i] = i >= count ? uint8_t{0x5A} : (row[x >> 3] >> (7 - (x & 7))) & 1 ? pair[1] : pair[0];
        }
        ASSERT_EQ(out, expected) << int{pair[0]} << "/" << int{pair[1]} << " from " << first << " count " << count;
      }
    }
  }
}

TEST(ImageAreaTest, TallBlocksSumEveryRowExactly) {
  // 5 x 600 samples of RGB, gray and two components, whose sums pass 16 bits in every block of
  // 256 rows and more; each bitmap pixel is its block's rounded mean, exactly (the two
  // components through a function giving red and green).
  constexpr int32_t kWidth = 5, kHeight = 600;
  // Component 0 is 255 throughout and so gives the largest sum a block can have: 2 x 600 samples
  // add up to 306,000, far beyond 65,535. The other two vary by column and row, so that a row
  // skipped or counted twice changes the mean.
  const auto sample = [](int32_t x, int32_t y, int32_t c) {
    return static_cast<uint8_t>(c == 0 ? 255 : c == 1 ? (x * 37 + y * 11) % 256 : (y % 3 == 0 ? 255 : 7 * x));
  };
  std::string rgb, gray, two;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      for (int32_t c = 0; c < 3; ++c) rgb += static_cast<char>(sample(x, y, c));
      gray += static_cast<char>(sample(x, y, 1));
      for (int32_t c = 0; c < 2; ++c) two += static_cast<char>(sample(x, y, c));
    }
  }
  ImageStore store;
  store.Add(1, "/Width 5 /Height 600 /ColorSpace /DeviceRGB /BitsPerComponent 8", rgb);
  store.Add(2, "/Width 5 /Height 600 /ColorSpace /DeviceGray /BitsPerComponent 8", gray);
  store.Add(3, "/Width 5 /Height 600 /ColorSpace [/DeviceN [/A /B] /DeviceRGB 4 0 R] /BitsPerComponent 8", two);
  // The function leaves its two inputs on the stack and pushes a 0, so component A becomes red, B
  // green, and blue is 0. It is a plain object rather than an image, hence AddObject, and /Length
  // counts the five characters of "{ 0 }".
  store.AddObject(4, "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Length 5 >> stream\n{ 0 }\nendstream");
  // The reference mean, summed sample by sample. The ends are clamped to the area, so a block cut
  // short is divided by the samples it really has. Halves round up, as in CKLDivider.
  const auto mean = [&](const CKLImageArea& a, int32_t bx, int32_t by, int32_t c) {
    uint32_t sum = 0, n = 0;
    for (int32_t y = a.y0 + by * a.stepY; y < std::min(a.y1, a.y0 + (by + 1) * a.stepY); ++y) {
      for (int32_t x = a.x0 + bx * a.stepX; x < std::min(a.x1, a.x0 + (bx + 1) * a.stepX); ++x, ++n) sum += sample(x, y, c);
    }
    return (sum + n / 2) / n;
  };
  // The steps are picked for their remainders. In the third area, columns 1 to 4 in steps of 3
  // leave a last block one column wide, and 600 rows in steps of 257 leave a last one of 86 rows.
  // The final two areas have low blocks, whose sums stay small.
  for (const CKLImageArea& area : {Area(kWidth, kHeight, 0, 0, kWidth, kHeight, 2, 600), Area(kWidth, kHeight, 0, 0, kWidth, kHeight, 1, 300),
                                   Area(kWidth, kHeight, 1, 0, kWidth, kHeight, 3, 257), Area(kWidth, kHeight, 0, 0, kWidth, kHeight, 2, 4),
                                   Area(kWidth, kHeight, 0, 0, kWidth, kHeight, 2, 1)}) {
    SCOPED_TRACE(testing::Message() << "steps " << area.stepX << " x " << area.stepY << " from column " << area.x0);
    auto colour = store.Load(1);
    auto grayImage = store.Load(2);
    const CKLBmp32* bitmap = colour->DecodeRGBA(&area);
    const CKLBmp32* grayBitmap = grayImage->DecodeRGBA(&area);
    auto twoImage = store.Load(3);
    const CKLBmp32* twoBitmap = twoImage->DecodeRGBA(&area);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(grayBitmap, nullptr);
    ASSERT_NE(twoBitmap, nullptr);
    ASSERT_EQ(bitmap->width, area.Width());
    ASSERT_EQ(bitmap->height, area.Height());
    for (int32_t by = 0; by < area.Height(); ++by) {
      for (int32_t bx = 0; bx < area.Width(); ++bx) {
        // Colour and gray must match to the last unit, since averaging is the only arithmetic
        // applied to them. The two-component image also passes through its tint function, so it is
        // compared within one level.
        const uint32_t expected = 0xFF000000u | mean(area, bx, by, 0) << 16 | mean(area, bx, by, 1) << 8 | mean(area, bx, by, 2);
        EXPECT_EQ(Hex32(At(bitmap, bx, by)), Hex32(expected)) << "block " << bx << ", " << by;
        const uint32_t level = mean(area, bx, by, 1);
        EXPECT_EQ(Hex32(At(grayBitmap, bx, by)), Hex32(0xFF000000u | level << 16 | level << 8 | level)) << "block " << bx << ", " << by;
        const uint32_t redGreen = 0xFF000000u | mean(area, bx, by, 0) << 16 | mean(area, bx, by, 1) << 8;
        EXPECT_TRUE(Near(At(twoBitmap, bx, by), redGreen, 1)) << "block " << bx << ", " << by << ": " << Hex32(At(twoBitmap, bx, by));
      }
    }
  }
}

TEST(ImageAreaTest, EveryDecoderReducesWhileItReads) {
  ImageStore store;
  // 4,000 x 1,000 at one bit, alternate samples set.
  store.Add(1, "/Width 4000 /Height 1000 /ColorSpace /DeviceGray /BitsPerComponent 1", std::string(500 * 1000, '\xAA'));
  store.Add(2, "/Width 4000 /Height 1000 /ImageMask true", std::string(500 * 1000, '\xAA'));
  store.Add(3, "/Width 4000 /Height 1000 /BitsPerComponent 1", std::string(500 * 1000, '\xAA'));
  store.Add(4, "/Width 4 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8", std::string(12, '\xFF') + std::string(12, '\0'));
  const CKLImageArea area = Area(4000, 1000, 0, 0, 4000, 1000, 40, 10);
  // 256 entries of 4 bytes, the size DecodeIndexed callers pass throughout these tests.
  uint8_t palette[1024];
  auto indexed = store.Load(1);
  const CKLBmp8* indices = indexed->DecodeIndexed(palette, &area);
  ASSERT_NE(indices, nullptr);
  EXPECT_EQ(indices->width, 100);
  EXPECT_EQ(indices->height, 100);
  // 128 is no colour index of a 1-bit image. It works because such an image is given indices 0 and
  // 255 with a palette running between its two colours, so a mean index finds the mean colour.
  EXPECT_EQ(At8(indices, 0, 0), 128);
  EXPECT_EQ(At8(indices, 99, 99), 128);
  auto stencil = store.Load(2);
  ASSERT_NE(stencil->DecodeMask(&area), nullptr);
  EXPECT_EQ(At8(stencil->maskBitmap, 50, 50), 128);
  auto soft = store.Load(3);
  ASSERT_NE(soft->DecodeSoftMask(&area), nullptr);
  EXPECT_EQ(soft->maskBitmap->width, 100);
  EXPECT_EQ(At8(soft->maskBitmap, 50, 50), 128);
  // Gray: the white row and the black row make mid gray.
  auto gray = store.Load(4);
  const CKLImageArea blocks = Area(4, 2, 0, 0, 4, 2, 2, 2);
  ASSERT_EQ(gray->DecodeGray(&blocks), 1);
  ASSERT_EQ(gray->grayBitmap->width, 2);
  EXPECT_EQ(AtGray(gray->grayBitmap, 1, 0), 0xFF80);
}

TEST(ImageAreaTest, DataThatEndsEarlyCostsWhatTheBitmapCosts) {
  // 65,536 x 65,535 pixels from a few hundred bytes: two rows of data, then nothing.
  ImageStore store;
  store.Add(1, "/Width 65536 /Height 65535 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
            kltest::DeflateText(std::string(2 * 65536 * 3, '\x80')));
  store.Add(2, "/Width 65536 /Height 65535 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode",
            kltest::DeflateText(std::string(2 * 8192, '\0')));
  // 65,536 columns make exactly 1024 blocks of 64; 65,535 rows also make 1024, the last with 63
  // rows.
  const CKLImageArea area = Area(65536, 65535, 0, 0, 65536, 65535, 64, 64);
  auto rgb = store.Load(1);
  const CKLBmp32* bitmap = rgb->DecodeRGBA(&area);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->width, 1024);
  EXPECT_EQ(bitmap->height, 1024);
  // Two rows of 64 have data: the top block row keeps their colour at 2 / 64 of full alpha.
  EXPECT_EQ(At(bitmap, 0, 0), 0x08808080u);
  EXPECT_EQ(At(bitmap, 0, 1), 0u);
  uint8_t palette[1024];
  auto bits = store.Load(2);
  const CKLBmp8* indices = bits->DecodeIndexed(palette, &area);
  ASSERT_NE(indices, nullptr);
  EXPECT_EQ(indices->width * int64_t{indices->height}, 1024 * 1024);
  // Missing rows of an index bitmap count as index 0, the image's black.
  EXPECT_EQ(At8(indices, 3, 1000), 0);
}

TEST(ImageLoadTest, DictionaryEntriesSetTheFlags) {
  ImageStore store;
  store.Add(1, "/Width 1 /Height 1 /ColorSpace /DeviceGray /Decode [1 0] /Interpolate true", "x");
  // Three components need six Decode numbers. An array of two is too short and is ignored, so the
  // flag must stay clear.
  store.Add(2, "/Width 1 /Height 1 /ColorSpace /DeviceRGB /Decode [1 0]", "xyz");
  store.Add(3, "/Width 1 /Height 1 /ImageMask true /BitsPerComponent 8", "x");
  store.Add(4, "/Width 1 /Height 1 /ColorSpace /DeviceRGB /SMaskInData 1", "xyz");
  store.Add(5, "/Width 0 /Height 1 /ColorSpace /DeviceRGB", "xyz");
  auto gray = store.Load(1);
  EXPECT_EQ(gray->flags & (CPDFImage::kDecodeArrays | CPDFImage::kInterpolate), CPDFImage::kDecodeArrays | CPDFImage::kInterpolate);
  // The dictionary gives no /BitsPerComponent, so this is the default. The stencil below shows the
  // opposite case, where a given 8 is overridden.
  EXPECT_EQ(gray->bitsPerComponent, 8);
  auto rgb = store.Load(2);
  EXPECT_EQ(rgb->flags & (CPDFImage::kDecodeArrays | CPDFImage::kInterpolate), 0);
  auto stencil = store.Load(3);
  EXPECT_EQ(stencil->flags & CPDFImage::kImageMask, CPDFImage::kImageMask);
  EXPECT_EQ(stencil->bitsPerComponent, 1);  // a stencil's samples are single bits
  // A stencil has coverage but no colours, so the colour decoder refuses it; DecodeMask is the way
  // to read it.
  EXPECT_EQ(stencil->DecodeRGBA(), nullptr);
  auto inData = store.Load(4);
  EXPECT_EQ(inData->DecodeRGBA(), nullptr);
  EXPECT_NE(inData->decodeStream, nullptr);  // refused without touching the stream
  EXPECT_FALSE(store.Load(5)->IsValid());
}

TEST(ImageLoadTest, ArraysAreBoundedToSixteenComponents) {
  std::string forty;
  // The numbers 0 to 39 show by their value which entry ended up where. As pairs they describe 20
  // components, four more than the arrays hold.
  for (int i = 0; i < 40; ++i) forty += std::to_string(i) + " ";
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "1 ";
  ImageStore store;
  store.Add(1, "/Width 1 /Height 1 /ColorSpace /DeviceGray /Mask [" + forty + "] /Decode [" + forty + "] /Matte [" + twenty + "]", "x");
  auto image = store.Load(1);
  // Component 15 owns entries 2 * 15 and 2 * 15 + 1, so 30 and 31 are the last to be stored. The
  // space is one-component gray, yet all 16 pairs are kept: the array bound limits them, not the
  // space.
  EXPECT_EQ(image->colorKeyMin[15], 30);
  EXPECT_EQ(image->colorKeyMax[15], 31);
  // The Decode number here is 30, far outside 0 to 1. It is held at 1 and stored on the byte scale
  // as 255. The matte's 1 is scaled in the same way.
  EXPECT_EQ(image->decodeMin[15], 255);
  EXPECT_EQ(image->matte[15], 255);
  EXPECT_TRUE(image->flags & CPDFImage::kHasMatte);
  EXPECT_TRUE(image->flags & CPDFImage::kMasked);
}

TEST(ImageLoadTest, MasksThatReferToThemselvesOrEachOtherAreCut) {
  ImageStore store;
  // The four objects form every short cycle: 1 is its own mask and soft mask, 2 refers to 3 and 4,
  // both of which refer back to 2, and 4 also names itself as its mask. Loading must end for all
  // of them.
  store.Add(1, "/Width 1 /Height 1 /ColorSpace /DeviceGray /Mask 1 0 R /SMask 1 0 R", "x");
  store.Add(2, "/Width 1 /Height 1 /ColorSpace /DeviceGray /Mask 3 0 R /SMask 4 0 R", "x");
  store.Add(3, "/Width 1 /Height 1 /ImageMask true /Mask 2 0 R /SMask 2 0 R", "x");
  store.Add(4, "/Width 1 /Height 1 /ColorSpace /DeviceGray /SMask 2 0 R /Mask 4 0 R", "x");
  auto self = store.Load(1);
  EXPECT_EQ(self->maskImage, nullptr);
  EXPECT_EQ(self->softMaskImage, nullptr);
  // Both references were cut, so nothing is left to mask with and the flag must not claim
  // otherwise.
  EXPECT_FALSE(self->flags & CPDFImage::kMasked);
  auto loop = store.Load(2);
  ASSERT_NE(loop->maskImage, nullptr);
  ASSERT_NE(loop->softMaskImage, nullptr);
  // Only the way back is cut. The masks one level down are loaded and usable, but carry no masks
  // of their own.
  EXPECT_TRUE(loop->maskImage->IsValid());
  EXPECT_EQ(loop->maskImage->maskImage, nullptr);
  EXPECT_EQ(loop->maskImage->softMaskImage, nullptr);
  EXPECT_EQ(loop->softMaskImage->softMaskImage, nullptr);
  EXPECT_EQ(loop->softMaskImage->maskImage, nullptr);
}

TEST(ImageMaskTest, StencilsExplicitMasksAndSoftMasks) {
  struct Case {
    const char* what;
    std::string entries;
    std::string data;
    bool soft;
    std::vector<uint8_t> row;
  };
  // In a stencil a 0 bit paints, so 0x0F gives four times 255 and then four zeros, and Decode [1
  // 0] turns that round. An ordinary gray image used as a mask keeps its sample values instead.
  // Soft masks apply Decode per sample, 0x10 becoming 255 - 16 = 239, and 16-bit samples keep only
  // their high byte.
  const std::vector<Case> cases = {
      {"stencil: 0 paints", "/ImageMask true", "\x0F", false, {255, 255, 255, 255, 0, 0, 0, 0}},
      {"stencil, Decode [1 0]", "/ImageMask true /Decode [1 0]", "\x0F", false, {0, 0, 0, 0, 255, 255, 255, 255}},
      {"mask image that is no stencil: by sample value", "/ColorSpace /DeviceGray /BitsPerComponent 1", "\x0F", false,
       {0, 0, 0, 0, 255, 255, 255, 255}},
      {"1-bit soft mask", "/ColorSpace /DeviceGray /BitsPerComponent 1", "\x0F", true, {0, 0, 0, 0, 255, 255, 255, 255}},
      {"8-bit soft mask, Decode [1 0]", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]",
       std::string("\x00\x10\xFF\x80", 4), true, {255, 239, 0, 127}},
      {"16-bit soft mask: the high byte", "/BitsPerComponent 16", std::string("\x12\x34\xAB\xCD", 4), true, {0x12, 0xAB}},
      {"4-bit soft mask", "/ColorSpace /DeviceGray /BitsPerComponent 4", std::string("\x0F\x80", 2), true, {0, 255, 136}},
  };
  ImageStore store;
  for (size_t i = 0; i < cases.size(); ++i) {
    store.Add(static_cast<int32_t>(i + 1), "/Width " + std::to_string(cases[i].row.size()) + " /Height 1 " + cases[i].entries,
              cases[i].data);
  }
  store.Add(100, "/Width 1 /Height 1 /ColorSpace /DeviceRGB", "xyz");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    auto image = store.Load(static_cast<int32_t>(i + 1));
    const CKLBmp8* mask = cases[i].soft ? image->DecodeSoftMask() : image->DecodeMask();
    ASSERT_NE(mask, nullptr);
    // The images have one row, so Row(0) is the right one although bitmaps are bottom-up. Copying
    // `width` bytes leaves out any padding at the row's end.
    std::vector<uint8_t> row(mask->Row(0), mask->Row(0) + mask->width);
    EXPECT_EQ(row, cases[i].row);
  }
  store.Add(100, "/Width 1 /Height 1 /ColorSpace /DeviceRGB", "xyz");
  auto colour = store.Load(100);
  // Three components cannot serve as a soft mask. The refusal must come before the stream is read,
  // so that the image can still be decoded another way.
  EXPECT_EQ(colour->DecodeSoftMask(), nullptr);
  EXPECT_NE(colour->decodeStream, nullptr);
}

TEST(ImageMaskTest, TheMaskMatteIsConvertedInTheImageSpace) {
  ImageStore store;
  store.Add(1, "/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 2 0 R", "xyz");
  // The matte stands in the mask's dictionary, yet has three numbers because it is a colour of the
  // parent image's RGB space, not of the mask's gray one. 0.25 * 255 = 63.75 rounds to 0x40,
  // giving opaque 0xFFFF0040 on the parent.
  store.Add(2, "/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Matte [1 0 0.25]", "x");
  store.Add(3, "/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 4 0 R", "xyz");
  store.Add(4, "/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "x");
  EXPECT_EQ(store.Load(1)->matteColor, 0xFFFF0040u);
  // Without a /Matte the colour stays 0. Its zero alpha tells it from a black matte, which would
  // be 0xFF000000.
  EXPECT_EQ(store.Load(3)->matteColor, 0u);
}

TEST(ImageMaskTest, TheMaskDecodesBesideTheImageOnAnotherThread) {
  ImageStore store;
  std::string pixels;
  // The value wraps at 256, so pixel (5, 1) is 64 + 5 = 69, or 0x45, in the image and in its soft
  // mask. In the stencil, column 5 falls on a 1 bit of 0x0F and stays unpainted.
  for (int i = 0; i < 64 * 64; ++i) pixels += static_cast<char>(i);
  store.Add(1, "/Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 2 0 R /Mask 3 0 R", pixels);
  store.Add(2, "/Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8", pixels);
  store.Add(3, "/Width 64 /Height 64 /ImageMask true", std::string(64 * 8, '\x0F'));
  // Repeated with a fresh image each time, because how the two threads interleave differs from run
  // to run.
  for (int round = 0; round < 20; ++round) {
    auto image = store.Load(1);
    std::thread worker([&] {
      image->softMaskImage->DecodeSoftMask();
      image->maskImage->DecodeMask();
      // Set from the worker while the main thread is decoding. The skipped state therefore has to
      // be kept apart from `flags`, which the check at the end of the round confirms.
      image->SetMaskSkipped(true);
    });
    uint8_t palette[1024];
    image->DecodeIndexed(palette);
    image->DecodeRGBA();
    // No assertion may come before this line: one that fails returns from the test, and destroying
    // a thread that was not joined ends the process. Joining also makes the worker's results
    // visible here.
    worker.join();
    ASSERT_NE(image->colorBitmap, nullptr);
    ASSERT_NE(image->softMaskImage->maskBitmap, nullptr);
    EXPECT_EQ(At(image->colorBitmap, 5, 1), 0xFF454545u);
    EXPECT_EQ(At8(image->softMaskImage->maskBitmap, 5, 1), 69);
    EXPECT_EQ(At8(image->maskImage->maskBitmap, 5, 1), 0);
    EXPECT_TRUE(image->MaskSkipped());
    EXPECT_EQ(image->flags & ~CPDFImage::kFewXObjects, CPDFImage::kMasked);  // the flags word is untouched
  }
}

TEST(ImageIndexedTest, GrayAndOneBitImagesBecomeIndicesAndAPalette) {
  ImageStore store;
  store.Add(1, "/Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string("\x00\x80\xFF", 3));
  store.Add(2, "/Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]", std::string("\x00\x80\xFF", 3));
  store.Add(3, "/Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1", "\xA0");
  store.Add(4, "/Width 3 /Height 1 /ColorSpace " + kRedGreen + " /BitsPerComponent 1", "\xA0");
  uint8_t palette[1024];
  auto gray = store.Load(1);
  const CKLBmp8* indices = gray->DecodeIndexed(palette);
  ASSERT_NE(indices, nullptr);
  EXPECT_EQ(At8(indices, 1, 0), 0x80);
  // Palette entries are blue, green, red, alpha, like the bitmaps' pixels. For plain 8-bit gray
  // the index is the sample itself and the palette is the gray ramp.
  EXPECT_EQ(std::vector<uint8_t>(palette + 4 * 0x80, palette + 4 * 0x81), (std::vector<uint8_t>{0x80, 0x80, 0x80, 255}));
  EXPECT_EQ(gray->DecodeIndexed(palette), indices);

  // The palette belongs to the caller, so it can be read after this temporary image is gone.
  // Decode [1 0] shows up in the palette, which runs from 255 down to 0.
  store.Load(2)->DecodeIndexed(palette);
  EXPECT_EQ(palette[0], 255);
  EXPECT_EQ(palette[4 * 255], 0);

  auto bits = store.Load(3);
  indices = bits->DecodeIndexed(palette);
  ASSERT_NE(indices, nullptr);
  // A 1-bit sample becomes index 0 or 255, not 0 or 1. The entries between, such as 127 in the
  // next check, blend the two end colours, which is what lets reduced images average their
  // indices.
  EXPECT_EQ((std::vector<uint8_t>{At8(indices, 0, 0), At8(indices, 1, 0), At8(indices, 2, 0)}), (std::vector<uint8_t>{255, 0, 255}));
  EXPECT_EQ(palette[4 * 127], 127);

  ASSERT_NE(store.Load(4)->DecodeIndexed(palette), nullptr);
  EXPECT_EQ(std::vector<uint8_t>(palette, palette + 4), (std::vector<uint8_t>{0, 0, 255, 255}));  // red at 0
  EXPECT_EQ(std::vector<uint8_t>(palette + 4 * 255, palette + 4 * 256), (std::vector<uint8_t>{0, 255, 0, 255}));
}

TEST(ImageIndexedTest, OnlyOneComponentGrayAndOneBitImagesAreIndexed) {
  ImageStore store;
  store.Add(2, "/Width 3 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8", "xyz");
  store.Add(3, "/Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [0 0]", "xyz");
  store.Add(4, "/Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 4", "xy");
  uint8_t palette[1024];
  // Refused for three components, for a colour key, and for four bits per sample. The stream must
  // be left unread, so that a caller can fall back on another decoder.
  for (int32_t n : {2, 3, 4}) {
    auto other = store.Load(n);
    EXPECT_EQ(other->DecodeIndexed(palette), nullptr) << n;
    EXPECT_NE(other->decodeStream, nullptr) << n;
  }
}

TEST(ImageGrayTest, TheGrayPathDecodesEveryDepthAtFullSize) {
  struct Case {
    const char* what;
    std::string entries;
    std::string data;
    std::vector<uint16_t> row;  // gray | alpha << 8
  };
  // Colours become gray by luminance: green gives 0x96 (0.587 * 255) and red 0x4C (0.299 * 255).
  // Full black ink gives 0 here, not the 0x20 or so that kCMYKBlack would lead to, so this path
  // does not go through the RGB conversion.
  const std::vector<Case> cases = {
      {"1-bit", "/ColorSpace /DeviceGray /BitsPerComponent 1", "\x40", {0xFF00, 0xFFFF}},
      {"4-bit", "/ColorSpace /DeviceGray /BitsPerComponent 4", "\x0F", {0xFF00, 0xFFFF}},
      {"16-bit", "/ColorSpace /DeviceGray /BitsPerComponent 16", std::string("\x80\xFF\x00\x10", 4), {0xFF80, 0xFF00}},
      {"RGB", "/ColorSpace /DeviceRGB /BitsPerComponent 8", std::string("\xFF\xFF\xFF\x00\x00\x00", 6), {0xFFFF, 0xFF00}},
      {"RGB colour key", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Mask [0 0 0 0 0 0]",
       std::string("\xFF\xFF\xFF\x00\x00\x00", 6), {0xFFFF, 0x0000}},
      {"CMYK inverted", "/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Decode [1 0 1 0 1 0 1 0]",
       std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 8), {0xFFFF, 0xFF00}},
      {"Indexed 4-bit", "/ColorSpace " + kRedGreen + " /BitsPerComponent 4", "\x10", {0xFF96, 0xFF4C}},
  };
  ImageStore store;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Two rows are declared but data is given for one, so each case also shows that a row without
    // data comes out as 0, gray and alpha alike.
    store.Add(static_cast<int32_t>(i + 1), "/Width 2 /Height 2 " + cases[i].entries, cases[i].data);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    auto image = store.Load(static_cast<int32_t>(i + 1));
    ASSERT_EQ(image->DecodeGray(), 1);
    for (int32_t x = 0; x < 2; ++x) {
      const uint16_t pixel = AtGray(image->grayBitmap, x, 0);
      // The gray level may be off by one through rounding. Alpha must be exact, since it says
      // whether a sample was present and kept.
      EXPECT_NEAR(pixel & 0xFF, cases[i].row[x] & 0xFF, 1) << x;
      EXPECT_EQ(pixel >> 8, cases[i].row[x] >> 8) << x;
    }
    EXPECT_EQ(AtGray(image->grayBitmap, 0, 1), 0);  // the second row has no data
    // Dropping the stream also lets go of the colour space, so it must wait until nothing more is
    // to be decoded from this image.
    image->DropDecodeStream();
    EXPECT_EQ(image->colorSpace, nullptr);
  }
}

TEST(ImageLifetimeTest, FreedImagesLoadAndDecodeAgain) {
  ImageStore store;
  store.Add(1, "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 2 0 R", "\x10\x20");
  store.Add(2, "/Width 2 /Height 1 /BitsPerComponent 8", "\x10\x20");
  auto image = store.Load(1);
  ASSERT_NE(image->DecodeRGBA(), nullptr);
  ASSERT_NE(image->softMaskImage->DecodeSoftMask(), nullptr);
  // Two records, for the image and its soft mask, plus 8 bytes for two colour pixels and 4 for the
  // mask's two bytes in a row padded to four.
  EXPECT_EQ(image->DecodedSize(), CPDFImage::kRecordBytes * 2 + 4 + 8);
  image->FreeDecoded();
  EXPECT_EQ(image->width, 0);
  // Freeing puts the flags back to their initial state, which is kInterpolate alone, so the
  // few-XObjects mode set by ImageStore::Load is gone too. The size falls to one record, as the
  // soft mask is released with the rest.
  EXPECT_EQ(image->flags, CPDFImage::kInterpolate);
  EXPECT_EQ(image->DecodedSize(), CPDFImage::kRecordBytes);
  // The store and the value survive FreeDecoded, so Load can read the dictionary again and open a
  // new decode stream in place of the consumed one.
  image->Load();
  const CKLBmp32* again = image->DecodeRGBA();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(At(again, 1, 0), 0xFF202020u);
}

TEST(ImageLoadTest, ConformanceNamesEntriesAndFamiliesTheOutputIntentLacks) {
  ImageStore store;
  store.Add(1, "/Width 1 /Height 1 /ColorSpace /DeviceGray /OPI << >>", "x");
  store.Add(2, "/Width 1 /Height 1 /ColorSpace /DeviceGray /PS 3 0 R", "x");
  store.Add(3, "/Width 1 /Height 1 /ColorSpace /DeviceCMYK", "xxxx");
  store.Add(4, "/Width 1 /Height 1 /ColorSpace /DeviceGray", "x");
  auto opi = store.Load(1);
  EXPECT_EQ(opi->CheckConformance(), CPDFImage::kProblemAlternates);
  EXPECT_EQ(store.Load(2)->CheckConformance(), CPDFImage::kProblemEntries);
  auto cmyk = store.Load(3);
  // Output intents for gray and RGB leave CMYK uncovered. The setting is made on the parser that
  // all images of this ImageStore share, so it also holds for the gray image below, whose family
  // is covered.
  cmyk->store->outputIntentColors = CPDFParser::kIntentGray | CPDFParser::kIntentRGB;
  // Freed first, so that CheckConformance has to load the image itself. It stays loaded when a
  // family problem is found, and is freed again when there is none.
  cmyk->FreeDecoded();
  EXPECT_EQ(cmyk->CheckConformance(), CPDFImage::kProblemFamily);
  EXPECT_TRUE(cmyk->IsValid());  // left loaded
  auto gray = store.Load(4);
  gray->FreeDecoded();
  EXPECT_EQ(gray->CheckConformance(), 0);
  EXPECT_FALSE(gray->IsValid());  // loaded for the check and freed again
  // An image that was never given a store or a value must be reported, not followed.
  CPDFImage none;
  EXPECT_EQ(none.CheckConformance(), CPDFImage::kNotAStream);
}

// ---- Inline images ----

struct InlineImage {
  explicit InlineImage(const std::string& dictText, const std::string& bytes, CPDFResources* res = nullptr)
      : data(bytes) {
    kltest::ParseValue(dict, dictText);
    // The image is handed pointers to the parsed dictionary and to this object's own copy of the
    // bytes, not to the caller's temporaries. Without `res`, a colour space can only be given
    // directly, not by a resource name.
    image.LoadInline(dict.dict, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()), res);
  }
  CPDFObj dict;
  std::string data;
  // Declared last and so destroyed first, while the dictionary and the bytes it was loaded from
  // still exist.
  CPDFImage image;
};

TEST(ImageInlineTest, AbbreviationsFiltersAndResourceSpaces) {
  const std::string flate = kltest::DeflateText("\x10\x20\x30");
  // The ">" ends the hexadecimal data. Filters are applied in array order, so AHx gives back the
  // compressed bytes and Fl then the three samples.
  const std::string hex = kltest::Hex(reinterpret_cast<const uint8_t*>(flate.data()), flate.size()) + ">";
  InlineImage chained("<< /W 3 /Width 9 /H 1 /CS /G /BPC 8 /F [/AHx /Fl] /D [1 0] >>", hex);
  // When the short and the long key are both present, the short one wins.
  EXPECT_EQ(chained.image.width, 3);
  EXPECT_TRUE(chained.image.flags & CPDFImage::kInline);
  EXPECT_TRUE(chained.image.flags & CPDFImage::kDecodeArrays);
  const CKLBmp32* bitmap = chained.image.DecodeRGBA();
  ASSERT_NE(bitmap, nullptr);
  // The third sample is 0x30, and Decode [1 0] makes it 255 - 48 = 207, or 0xCF.
  EXPECT_EQ(At(bitmap, 2, 0), 0xFFCFCFCFu);

  InlineImage number("<< /W 1 /H 1 /CS /G /BPC 8 /F 12 >>", "x");
  // A filter that is neither a name nor an array gives no stream at all. Treating the data as
  // unfiltered instead would show compressed bytes as pixels.
  EXPECT_EQ(number.image.decodeStream, nullptr);
  EXPECT_EQ(number.image.DecodeRGBA(), nullptr);

  InlineImage stencil("<< /W 8 /H 1 /IM true >>", "\x0F");
  ASSERT_NE(stencil.image.DecodeMask(), nullptr);
  EXPECT_EQ(stencil.image.maskBitmap->Row(0)[0], 255);

  kltest::MemStore mem;
  mem.Add(1, "<< /ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <FF000000FF00>] >> >>");
  CPDFParser& store = mem.Open();
  CPDFResources res;
  CPDFObj ref;
  ref.SetRef(1, 0);
  // The resources must be loaded and locked before a named space can be looked up. They own the
  // space, and the image below only borrows it.
  res.Load(&store, &ref);
  res.Lock(&store);
  ASSERT_NE(res.FindColorSpace("CS0"), nullptr);
  {
    InlineImage named("<< /W 2 /H 1 /CS /CS0 /BPC 8 >>", std::string("\x01\x00", 2), &res);
    // The same object, not an equal copy. kBorrowedSpace keeps the image from releasing it, which
    // the check after the inner scope relies on.
    EXPECT_EQ(named.image.colorSpace, res.FindColorSpace("CS0")->object);
    EXPECT_TRUE(named.image.flags & CPDFImage::kBorrowedSpace);
    ASSERT_NE(named.image.DecodeRGBA(), nullptr);
    EXPECT_EQ(At(named.image.colorBitmap, 0, 0), 0xFF00FF00u);
  }
  // The borrowed space outlives the image.
  EXPECT_EQ(res.FindColorSpace("CS0")->object->components, 1);
}

// ---- DCT data: colour keys do not apply ----

TEST(ImageDecodeTest, ColourKeysDoNotApplyToDctData) {
  if (!kltest::HaveTool("cjpeg")) GTEST_SKIP() << "no cjpeg";
  const std::string ppm = kltest::TempDir() + "/image_key.ppm";
  // A colour key of all zeros matches each of these pixels, so the two images part completely: the
  // JPEG one must stay opaque, the unfiltered one must vanish.
  std::string black = "P6\n8 8\n255\n" + std::string(8 * 8 * 3, '\0');
  ASSERT_TRUE(kltest::WriteFile(ppm, black));
  const kltest::ToolResult jpeg = kltest::RunTool({"cjpeg", "-quality", "100", ppm});
  ASSERT_EQ(jpeg.exitCode, 0);
  ImageStore store;
  store.Add(1, "/Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Mask [0 0 0 0 0 0]", jpeg.out);
  // The last 192 bytes are the 8 * 8 * 3 samples without the PPM header.
  store.Add(2, "/Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Mask [0 0 0 0 0 0]", black.substr(black.size() - 192));
  auto dct = store.Load(1);
  EXPECT_FALSE(dct->flags & CPDFImage::kMasked);
  ASSERT_NE(dct->DecodeRGBA(), nullptr);
  EXPECT_EQ(At(dct->colorBitmap, 3, 3) >> 24, 255u);
  auto plain = store.Load(2);
  ASSERT_NE(plain->DecodeRGBA(), nullptr);
  EXPECT_EQ(At(plain->colorBitmap, 3, 3) >> 24, 0u);
}

// ---- JPEG 2000 data and filters named by reference ----

// A JPEG 2000 file of an 8 x 8 PAM image with these channels; empty without opj_compress.
std::string Jpeg2000(const std::string& name, int depth, const std::string& tupleType) {
  std::string pam = "P7\nWIDTH 8\nHEIGHT 8\nDEPTH " + std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " + tupleType + "\nENDHDR\n";
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // With four channels the colour is constant and alpha is x * 32 + y, so each pixel's alpha
      // tells where it lies: (3, 2) has 98, or 0x62. With three channels all pixels are 0x0A141E.
      pam += depth == 4 ? std::string{'\xC8', '\x64', '\x32', static_cast<char>(x * 32 + y)} : std::string{'\x0A', '\x14', '\x1E'};
    }
  }
  const std::string in = kltest::TempDir() + "/" + name + ".pam";
  const std::string out = kltest::TempDir() + "/" + name + ".jp2";
  // The files stay in the temporary directory under `name`, and the WebP test uses the PAM written
  // here. An empty result stands for a failed write or a failed compressor.
  if (!kltest::WriteFile(in, pam) || kltest::RunTool({"opj_compress", "-i", in, "-o", out, "-n", "1"}).exitCode != 0) return "";
  const auto bytes = kltest::ReadFile(out);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

TEST(ImageDecodeTest, Jpeg2000DataSetsTheSpaceAndAlpha) {
  if (!kltest::HaveTool("opj_compress")) GTEST_SKIP() << "no opj_compress";
  const std::string rgb = Jpeg2000("image_rgb", 3, "RGB");
  const std::string alpha = Jpeg2000("image_alpha", 4, "RGB_ALPHA");
  ASSERT_FALSE(rgb.empty());
  ASSERT_FALSE(alpha.empty());
  ImageStore store;
  // The dictionary claims CMYK at 4 bits while the data holds three components of 8 bits. For this
  // filter the data decides both, or the samples would be taken apart wrongly.
  store.Add(1, "/Width 8 /Height 8 /ColorSpace /DeviceCMYK /BitsPerComponent 4 /Filter /JPXDecode", rgb);
  store.Add(2, "/Width 8 /Height 8 /ColorSpace /DeviceRGB /Filter /JPXDecode", alpha);
  store.Add(3, "/Width 8 /Height 8 /ColorSpace /DeviceRGB /Filter /JPXDecode /SMaskInData 1", alpha);
  auto cmyk = store.Load(1);
  EXPECT_EQ(cmyk->bitsPerComponent, 8);
  ASSERT_NE(cmyk->colorSpace, nullptr);
  EXPECT_EQ(cmyk->colorSpace->type, CPDFCSBase::kDeviceRGB);  // the data has 3 components
  ASSERT_NE(cmyk->DecodeRGBA(), nullptr);
  EXPECT_EQ(At(cmyk->colorBitmap, 7, 7), 0xFF0A141Eu);

  auto withAlpha = store.Load(2);
  EXPECT_TRUE(withAlpha->flags & CPDFImage::kJPXAlpha);
  ASSERT_NE(withAlpha->DecodeRGBA(), nullptr);
  // Zero alpha leaves the colour as it was stored, so 0xC86432 is still there under a fully
  // transparent pixel.
  EXPECT_EQ(At(withAlpha->colorBitmap, 0, 0), 0x00C86432u);
  EXPECT_EQ(At(withAlpha->colorBitmap, 3, 2), 0x62C86432u);
  // SMaskInData: the alpha in the data is the soft mask, the same alpha.
  auto inData = store.Load(3);
  ASSERT_NE(inData->DecodeRGBA(), nullptr);
  EXPECT_EQ(At(inData->colorBitmap, 3, 2), 0x62C86432u);
}

TEST(ImageDecodeTest, Jpeg2000PalettesGiveTheirColoursOrTheirIndices) {
  if (!kltest::HaveTool("opj_compress")) GTEST_SKIP() << "no opj_compress";
  // Indices 0 to 3 in quarters of a 16 x 16 image; the palette: red, green, blue, white.
  const std::string codestream = kltest::OpjCompressed("image_indices.j2k", 16, 16, 1, "GRAYSCALE",
                                                       [](int x, int y, int) { return (x / 8) + 2 * (y / 8); }, 2);
  ASSERT_FALSE(codestream.empty());
  const std::vector<uint8_t> colours = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  const std::string jp2 = kltest::PaletteJp2(codestream, 16, 16, colours);
  ImageStore store;
  // The same file twice. With an Indexed space in the dictionary the raw indices must come through
  // and be looked up there; with no space the file's own palette is applied and the image becomes
  // RGB. Both tables hold the same colours, so the pixels agree and only the space's type shows
  // which way was taken.
  store.Add(1, "/Width 16 /Height 16 /ColorSpace [/Indexed /DeviceRGB 3 <FF000000FF000000FFFFFFFF>] /Filter /JPXDecode", jp2);
  store.Add(2, "/Width 16 /Height 16 /Filter /JPXDecode", jp2);
  for (int32_t n : {1, 2}) {
    SCOPED_TRACE(n == 1 ? "indices through the Indexed space" : "the palette's colours");
    auto image = store.Load(n);
    ASSERT_NE(image->colorSpace, nullptr);
    EXPECT_EQ(image->colorSpace->type, n == 1 ? CPDFCSBase::kIndexed : CPDFCSBase::kDeviceRGB);
    ASSERT_NE(image->DecodeRGBA(), nullptr);
    // One pixel from each quarter. The index is x / 8 + 2 * (y / 8), so (12, 2) is 1, green, and
    // (2, 12) is 2, blue.
    EXPECT_EQ(At(image->colorBitmap, 2, 2), 0xFFFF0000u);
    EXPECT_EQ(At(image->colorBitmap, 12, 2), 0xFF00FF00u);
    EXPECT_EQ(At(image->colorBitmap, 2, 12), 0xFF0000FFu);
    EXPECT_EQ(At(image->colorBitmap, 12, 12), 0xFFFFFFFFu);
  }
}

TEST(ImageAreaTest, CodecsReduceWhileTheyDecode) {
  // A 64 x 48 gray JPEG decoded in 8 x 8 blocks: the library scales it, one pixel a block.
  kltest::JpegLayout layout;
  layout.width = 64;
  layout.height = 48;
  layout.input = layout.stored = JCS_GRAYSCALE;
  layout.quality = 95;
  const std::vector<uint8_t> jpeg = kltest::EncodeJpeg(layout);
  // A JPEG 2000 image of 64 x 48 decoded in blocks of 4: two resolution levels down.
  const std::string jp2 = kltest::HaveTool("opj_compress")
                              ? kltest::OpjCompressed("image_levels.jp2", 64, 48, 3, "RGB",
                                                      [](int x, int y, int c) { return c == 0 ? x * 4 : c == 1 ? y * 5 : 90; })
                              : "";
  ImageStore store;
  store.Add(1, "/Width 64 /Height 48 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
            std::string(jpeg.begin(), jpeg.end()));
  store.Add(2, "/Width 64 /Height 48 /ColorSpace /DeviceRGB /Filter /JPXDecode", jp2);
  const CKLImageArea blocks = Area(64, 48, 0, 0, 64, 48, 8, 8);
  // The full-size decode of the same JPEG is the reference. A second image is loaded for the
  // reduced one, since decoding consumes the stream.
  auto full = store.Load(1);
  const CKLBmp32* fine = full->DecodeRGBA();
  ASSERT_NE(fine, nullptr);
  auto scaled = store.Load(1);
  const CKLBmp32* coarse = scaled->DecodeRGBA(&blocks);
  ASSERT_NE(coarse, nullptr);
  EXPECT_EQ(coarse->width, 8);
  EXPECT_EQ(coarse->height, 6);
  EXPECT_EQ(scaled->DecodedArea().gridWidth, 8);  // no samples beyond the bitmap's were made
  for (int32_t by = 0; by < 6; ++by) {
    for (int32_t bx = 0; bx < 8; ++bx) {
      int sum = 0;
      for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) sum += At(fine, 8 * bx + x, 8 * by + y) & 0xFF;
      // The JPEG library reduces in the frequency domain, not by averaging finished pixels, so the
      // result is only close to the mean of the 64 samples.
      EXPECT_NEAR(static_cast<int>(At(coarse, bx, by) & 0xFF), sum / 64, 4) << bx << "," << by;
    }
  }
  // Skipped only here, so that the JPEG half runs without the JPEG 2000 tool. Object 2 then has
  // empty data, but is never loaded.
  if (jp2.empty()) GTEST_SKIP() << "no opj_compress";
  auto levels = store.Load(2);
  const CKLImageArea quarter = Area(64, 48, 0, 0, 64, 48, 4, 4);
  const CKLBmp32* reduced = levels->DecodeRGBA(&quarter);
  ASSERT_NE(reduced, nullptr);
  EXPECT_EQ(reduced->width, 16);
  EXPECT_EQ(reduced->height, 12);
  EXPECT_EQ(levels->DecodedArea().gridWidth, 16);
  // Block (10, 5) covers columns 40 to 43 and rows 20 to 23. Red averages 4 * 41.5 = 166 and green
  // 5 * 21.5 = 107.5, which the two sums give as 166 and 107; blue is 90 everywhere.
  EXPECT_TRUE(Near(At(reduced, 10, 5), 0xFF000000u | uint32_t(10 * 16 + 6) << 16 | uint32_t(5 * 20 + 7) << 8 | 90u, 6))
      << Hex32(At(reduced, 10, 5));
}

TEST(ImageDecodeTest, WebPDataDecodesAtFullSizeWithItsAlpha) {
  if (!kltest::HaveTool("opj_compress") || !kltest::HaveTool("cwebp")) GTEST_SKIP() << "no opj_compress or cwebp";
  ASSERT_FALSE(Jpeg2000("image_webp", 4, "RGB_ALPHA").empty());  // leaves the PAM behind
  const std::string pam = kltest::TempDir() + "/image_webp.pam";
  const std::string out = kltest::TempDir() + "/image_webp.webp";
  // Without -exact the encoder may change colours beneath transparent pixels, and without
  // -lossless any colour, so the comparisons with the PAM's values depend on both.
  ASSERT_EQ(kltest::RunTool({"cwebp", "-lossless", "-exact", pam, "-o", out}).exitCode, 0);
  const auto bytes = kltest::ReadFile(out);
  ASSERT_TRUE(bytes);
  const std::string webp(bytes->begin(), bytes->end());
  ImageStore store;
  store.Add(1, "/Width 8 /Height 8 /ColorSpace /DeviceRGB /Filter /WebPDecode /DecodeParms << /Alpha true >>", webp);
  // The same data without the /Alpha parameter: its alpha channel is ignored, the pixels are
  // opaque, and the colours do not change.
  store.Add(2, "/Width 8 /Height 8 /ColorSpace /DeviceRGB /Filter /WebPDecode", webp);
  // Loaded without the few-XObjects mode, unlike most images in these tests.
  auto withAlpha = store.Load(1, true);
  EXPECT_TRUE(withAlpha->flags & CPDFImage::kMasked);
  ASSERT_NE(withAlpha->DecodeRGBA(), nullptr);
  EXPECT_EQ(At(withAlpha->colorBitmap, 3, 2), 0x62C86432u);
  auto opaque = store.Load(2, true);
  EXPECT_FALSE(opaque->flags & CPDFImage::kMasked);
  ASSERT_NE(opaque->DecodeRGBA(), nullptr);
  EXPECT_EQ(At(opaque->colorBitmap, 3, 2) >> 24, 255u);
  EXPECT_EQ(At(opaque->colorBitmap, 7, 7) & 0xFFFFFF, 0xC86432u);
}

TEST(ImageLoadTest, FilterNamesGivenByReferenceAreFollowed) {
  const std::string flate = kltest::DeflateText("\x10\x20");
  ImageStore store;
  // The object is a bare name. The image's /Filter array holds only a reference to it, so the
  // filter list has to be resolved item by item, not just the array as a whole.
  store.AddObject(2, "/FlateDecode");
  store.Add(1, "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter [2 0 R]", flate);
  auto image = store.Load(1);
  ASSERT_NE(image->DecodeRGBA(), nullptr);
  EXPECT_EQ(At(image->colorBitmap, 1, 0), 0xFF202020u);
}

}  // namespace
