// Indexed, Separation and DeviceN spaces: palettes and their gaps, tints through tint transforms,
// rows that agree with single colours, and the arrays that make no space.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/color_space.h"
#include "content/derived_color_space.h"
#include "tests/content/object_store_util.h"

namespace {

using kltest::ObjectStore;

// Parses Indexed, Separation and DeviceN arrays into colour spaces and compares their conversions
// with worked-out values. DerivedSpace or a test's own ObjectStore turns the text into a space,
// DerivedColor supplies components, and Pixel and DerivedGray read back one converted colour.
// ExpectRowsMatchColours takes those single-colour results as the reference for the row
// converters, so the exact values checked elsewhere anchor both paths. Malformed arrays must give
// a null pointer.
CPDFColor DerivedColor(std::initializer_list<int32_t> comps) {
  CPDFColor c{};
  int i = 0;
  for (int32_t v : comps) c.comps[i++] = v;
  return c;
}

// Blue goes into the low byte and alpha into the high one, so results read as 0xAARRGGBB whatever
// the machine's byte order.
uint32_t Pixel(const CPDFCSBase& space, const CPDFColor& c) {
  uint8_t bgra[4] = {};
  space.ToBGRA(&space, &c, bgra);
  return uint32_t{bgra[0]} | uint32_t{bgra[1]} << 8 | uint32_t{bgra[2]} << 16 | uint32_t{bgra[3]} << 24;
}

int DerivedGray(const CPDFCSBase& space, const CPDFColor& c) {
  uint8_t g = 0;
  space.ToGray(&space, &c, &g);
  return g;
}

// The store dies on return, so the space must convert without it. Text that refers to numbered
// objects needs a store filled by the caller instead.
std::unique_ptr<CPDFCSBase> DerivedSpace(const std::string& text) {
  ObjectStore store;
  return store.Space(text);
}

// Every row form of a space with `n` bytes per pixel against its single-colour conversions.
void ExpectRowsMatchColours(const CPDFCSBase& space, const std::vector<uint8_t>& row, int n) {
  // The row must hold whole pixels: a remainder would be dropped here but still counted in the
  // length given to the converters.
  const int pixels = static_cast<int>(row.size()) / n;
  std::vector<uint32_t> expected;
  std::vector<uint16_t> expectedGray;
  for (int i = 0; i < pixels; ++i) {
    CPDFColor c{};
    for (int k = 0; k < n; ++k) c.comps[k] = row[i * n + k];
    expected.push_back(Pixel(space, c));
    expectedGray.push_back(static_cast<uint16_t>(0xFF00 | DerivedGray(space, c)));
  }
  const int32_t length = static_cast<int32_t>(row.size());
  std::vector<uint32_t> full(pixels + 1, 0xDEADBEEF), half(pixels + 1, 0xDEADBEEF), quarter(pixels + 1, 0xDEADBEEF);
  std::vector<uint16_t> grays(pixels + 1, 0xBEEF);
  space.RowToBGRA(&space, full.data(), row.data(), length);
  space.RowToBGRAHalf(&space, half.data(), row.data(), length);
  space.RowToBGRAQuarter(&space, quarter.data(), row.data(), length);
  space.RowToGrayAlpha(&space, grays.data(), row.data(), length);
  for (int i = 0; i < pixels; ++i) {
    EXPECT_EQ(full[i], expected[i]) << i;
    EXPECT_EQ(grays[i], expectedGray[i]) << i;
    if (i % 2 == 0) {
      EXPECT_EQ(half[i / 2], expected[i]) << i;
    }
    if (i % 4 == 0) {
      EXPECT_EQ(quarter[i / 4], expected[i]) << i;
    }
  }
  EXPECT_EQ(full[pixels], 0xDEADBEEFu);
  // Shortened rows round their pixel count up: 7 pixels give 4 in the half row and 2 in the
  // quarter row. The element after the last one must still hold its marker, or the converter wrote
  // too far.
  EXPECT_EQ(half[(pixels + 1) / 2], 0xDEADBEEFu);
  EXPECT_EQ(quarter[(pixels + 3) / 4], 0xDEADBEEFu);
  EXPECT_EQ(grays[pixels], 0xBEEF);
}

constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;

TEST(Indexed, PaletteLookupAndItsGaps) {
  // Three bytes for two entries: entry 1 is missing and stays white.
  std::unique_ptr<CPDFCSBase> space = DerivedSpace("[/Indexed /DeviceRGB 1 <FF0000>]");
  ASSERT_TRUE(space);
  EXPECT_EQ(space->type, CPDFCSBase::kIndexed);
  EXPECT_EQ(Pixel(*space, DerivedColor({0})), kRed);
  EXPECT_EQ(Pixel(*space, DerivedColor({1})), kWhite);
  EXPECT_EQ(Pixel(*space, DerivedColor({7})), kWhite);   // above hival: hival
  EXPECT_EQ(Pixel(*space, DerivedColor({-5})), kRed);    // below 0: entry 0
  EXPECT_TRUE(space->IsRGB());
  CPDFColor cmyk{};
  const CPDFColor below = DerivedColor({-5});
  space->ToCMYK(space.get(), &below, &cmyk);
  EXPECT_EQ(std::vector<int>(cmyk.comps, cmyk.comps + 4), (std::vector<int>{0, 255, 255, 0}));
  // Bytes 7 and 255 lie above hival 1, so the row converters must clamp them to entry 1 as single
  // conversions do.
  ExpectRowsMatchColours(*space, {0, 1, 0, 7, 255, 0, 1}, 1);

  // A hival outside 0 to 255 is held as 255, whether too large or negative. The one lookup byte
  // makes entry 0 black; entry 200 is in range but has no data, so it is white.
  for (const char* hival : {"300", "-1"}) {
    auto s = DerivedSpace(std::string("[/I /DeviceGray ") + hival + " <00>]");
    ASSERT_TRUE(s) << hival;
    EXPECT_EQ(static_cast<CPDFCSIndexed*>(s.get())->hival, 255) << hival;
    EXPECT_EQ(DerivedGray(*s, DerivedColor({0})), 0);
    EXPECT_EQ(DerivedGray(*s, DerivedColor({200})), 255);
  }
}

TEST(Indexed, LookupStreamsAndLabBases) {
  ObjectStore store;
  // Six decoded bytes fill entries 0 and 1, while hival 2 asks for a third entry, which stays
  // white.
  store.AddStream(1, "/Filter /ASCIIHexDecode", "00FF00 0000FF>");
  store.AddStream(2, "/Filter /NoSuchFilter", "00FF00");
  store.Add(3, "[/Indexed [/Lab << >>] 0 <FF8080>]");
  std::unique_ptr<CPDFCSBase> fromStream = store.Space("[/Indexed /DeviceRGB 2 1 0 R]");
  ASSERT_TRUE(fromStream);
  EXPECT_EQ(Pixel(*fromStream, DerivedColor({0})), 0xFF00FF00u);
  EXPECT_EQ(Pixel(*fromStream, DerivedColor({1})), 0xFF0000FFu);
  EXPECT_EQ(Pixel(*fromStream, DerivedColor({2})), kWhite);
  // A lookup stream that cannot be read leaves no palette: every entry is all zeros.
  std::unique_ptr<CPDFCSBase> unreadable = store.Space("[/Indexed /DeviceRGB 2 2 0 R]");
  ASSERT_TRUE(unreadable);
  // An entry missing from a short palette is white, but without any palette the index converts as
  // RGB 0 0 0.
  EXPECT_EQ(Pixel(*unreadable, DerivedColor({1})), kBlack);
  // Palette bytes 255, 128, 128 over Lab are L* 100, a* 0, b* 0.
  std::unique_ptr<CPDFCSBase> lab = store.Space("3 0 R");
  ASSERT_TRUE(lab);
  EXPECT_TRUE(lab->IsLab());
  EXPECT_EQ(Pixel(*lab, DerivedColor({0})), kWhite);
}

TEST(Indexed, ArraysThatMakeNoSpace) {
  for (const char* value : {"[/Indexed /DeviceRGB 1]", "[/Indexed /Nothing 1 <FF0000>]",
                            "[/Indexed /DeviceRGB 1 5]", "[/Indexed /DeviceRGB 1 /Name]"}) {
    EXPECT_FALSE(DerivedSpace(value)) << value;
  }
}

TEST(Separation, TintsThroughTheTintTransform) {
  std::unique_ptr<CPDFCSBase> gray = DerivedSpace("[/Separation /Spot /DeviceGray /Identity]");
  ASSERT_TRUE(gray);
  EXPECT_EQ(gray->type, CPDFCSBase::kSeparation);
  // 255 / 256 * 255 is 254.004, so even the largest tint stops one short of white.
  EXPECT_EQ(DerivedGray(*gray, DerivedColor({255})), 254);  // the tint enters as t / 256
  EXPECT_EQ(DerivedGray(*gray, DerivedColor({0})), 0);
  EXPECT_EQ(DerivedGray(*gray, DerivedColor({300})), 255);  // outside the tints the table holds
  CPDFColor initial{};
  gray->GetInitialColor(&initial);
  EXPECT_EQ(std::vector<int>(initial.comps, initial.comps + 4), (std::vector<int>{255, 255, 255, 255}));

  // The colorant's name changes nothing.
  const std::string rest = " /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0.5 1] /N 1 >>]";
  std::unique_ptr<CPDFCSBase> all = DerivedSpace("[/Separation /All" + rest);
  std::unique_ptr<CPDFCSBase> none = DerivedSpace("[/Separation /None" + rest);
  ASSERT_TRUE(all && none);
  for (int t = 0; t < 256; t += 15) EXPECT_EQ(Pixel(*all, DerivedColor({t})), Pixel(*none, DerivedColor({t})));
  EXPECT_EQ(Pixel(*all, DerivedColor({0})), kWhite);
  // Tint 128 enters as 128 / 256. Red is 1 - 0.5, which is 127.5 of 255 and rounds up to 0x80;
  // green is 1 - 0.5 * 0.5, which is 191.25 and rounds to 0xBF.
  EXPECT_EQ(Pixel(*all, DerivedColor({128})), 0xFF80BFFFu);  // R 0.5, G 0.75, B 1

  std::vector<uint8_t> row;
  for (int t = 0; t < 256; ++t) row.push_back(static_cast<uint8_t>(t));
  ExpectRowsMatchColours(*all, row, 1);
}

TEST(Separation, CalculatorTransformIntoCMYKAndLab) {
  ObjectStore store;
  // For a tint t the program leaves 0.84t, 0, 0.44t and 0.21t on the stack, in CMYK order.
  store.AddStream(1, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]",
                  "{ dup 0.84 mul exch 0 exch dup 0.44 mul exch 0.21 mul }");
  store.Add(2, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [100 0 0] /N 1 >>");
  std::unique_ptr<CPDFCSBase> cmyk = store.Space("[/Separation /Spot /DeviceCMYK 1 0 R]");
  ASSERT_TRUE(cmyk);
  EXPECT_TRUE(cmyk->IsCMYK());
  std::vector<uint8_t> row;
  for (int t = 255; t >= 0; --t) row.push_back(static_cast<uint8_t>(t));
  ExpectRowsMatchColours(*cmyk, row, 1);
  CPDFColor out{};
  const CPDFColor full = DerivedColor({255});
  cmyk->ToCMYK(cmyk.get(), &full, &out);
  // With t at 255 / 256 the scaled outputs are 213.4, 0, 111.8 and 53.3. A t of exactly 1 would
  // give 214 and 54 for cyan and black, so this also pins the divisor.
  EXPECT_EQ(std::vector<int>(out.comps, out.comps + 4), (std::vector<int>{213, 0, 112, 53}));

  // Into Lab the outputs are rounded to integers: tint 255 is L* 99.6, so 100.
  std::unique_ptr<CPDFCSBase> lab = store.Space("[/Separation /Spot [/Lab << >>] 2 0 R]");
  ASSERT_TRUE(lab);
  EXPECT_TRUE(lab->IsLab());
  EXPECT_EQ(Pixel(*lab, DerivedColor({255})), kWhite);
}

TEST(Separation, ArraysThatMakeNoSpace) {
  // Exactly four elements are needed, so a missing transform and a trailing 5 both fail. The
  // others have a string as colorant name, an unknown alternate space, an unknown transform name,
  // and function type 1, which PDF does not define.
  for (const char* value : {"[/Separation /A /DeviceGray]", "[/Separation /A /DeviceGray /Identity 5]",
                            "[/Separation (A) /DeviceGray /Identity]", "[/Separation /A /Nothing /Identity]",
                            "[/Separation /A /DeviceGray /Nothing]",
                            "[/Separation /A /DeviceGray << /FunctionType 1 >>]"}) {
    EXPECT_FALSE(DerivedSpace(value)) << value;
  }
}

TEST(DeviceN, ColorantsThroughTheTintTransform) {
  std::unique_ptr<CPDFCSBase> one = DerivedSpace("[/DeviceN [/Black] /DeviceGray /Identity]");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->type, CPDFCSBase::kDeviceN);
  EXPECT_EQ(one->components, 1);
  EXPECT_EQ(DerivedGray(*one, DerivedColor({255})), 255);  // colorants enter as c / 255
  EXPECT_FALSE(one->IsLab());
  CPDFColor initial{};
  one->GetInitialColor(&initial);
  EXPECT_EQ(initial.comps[3], 255);

  std::unique_ptr<CPDFCSBase> three =
      DerivedSpace("[/DeviceN [/A /B /C] /DeviceRGB /Identity << /Colorants << >> >>]");
  ASSERT_TRUE(three);
  EXPECT_EQ(Pixel(*three, DerivedColor({255, 128, 0})), 0xFFFF8000u);
  ExpectRowsMatchColours(*three, {255, 128, 0, 1, 2, 3, 9, 9, 9, 255, 255, 255, 0, 0, 0}, 3);
}

// Rows run the tint transform on many pixels at once and give a pixel equal to the one before
// its value: repeats, colours that return, rows longer than one batch, a conditional calculator
// program and a sampled transform all convert as single colours do, into RGB, gray and Lab.
TEST(DeviceN, RowsAgreeWithSingleColours) {
  ObjectStore store;
  // From x and y the program leaves their mean, then y, then x. Colorants 255 and 0 give 0.5, 0
  // and 1, the 0xFF8000FF expected below.
  store.AddStream(1, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
                  "{ 2 copy add 2 div 3 1 roll exch }");
  // The third colorant is dropped at once, so pixels that differ only there convert alike. The
  // result depends on how far y lies from (sin(360x) + 2) / 4: at x 0 and y 0.5 the distance is 0
  // and the outputs are 0, while from 0.1 on they are 1.
  store.AddStream(2, "/FunctionType 4 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1]",
                  "{ pop exch 360 mul sin 2 add 4 div sub abs .1 exch sub dup 0 lt { pop 0 } if 10 mul sqrt "
                  "1 exch sub dup dup }");
  // The branch depends on whether the second colorant exceeds the third, so pixels converted
  // together can take different paths.
  store.AddStream(3, "/FunctionType 4 /Domain [0 1 0 1 0 1] /Range [0 100 -128 127 -128 127]",
                  "{ 3 copy gt { 100 mul 3 1 roll 50 sub exch 50 sub } { pop 0 } ifelse }");
  // A sampled transform of two inputs for three colorants reads the first two of each pixel.
  store.AddStream(4, "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8",
                  "A~C!E_GzI0K#");
  std::unique_ptr<CPDFCSBase> two = store.Space("[/DeviceN [/X /Y] /DeviceRGB 1 0 R]");
  ASSERT_TRUE(two);
  const std::vector<uint8_t> a = {10, 200}, b = {0, 0}, c = {255, 255}, d = {1, 2}, e = {2, 1}, f = {10, 201};
  std::vector<uint8_t> row;
  // Colour a returns after b and after e, stands twice in a row, and is then followed by f, which
  // differs only in the last byte. Eleven pixels also make the half and quarter rows round up.
  for (const auto* p : {&a, &b, &a, &c, &d, &e, &a, &a, &f, &b, &e}) row.insert(row.end(), p->begin(), p->end());
  ExpectRowsMatchColours(*two, row, 2);
  EXPECT_EQ(Pixel(*two, DerivedColor({255, 0})), 0xFF8000FFu);

  // 150 pixels of three colorants: runs of one colour (across the batches' ends too) among
  // colours that differ from the one before in the last colorant, in the last two, or in all.
  std::vector<uint8_t> longRow;
  for (int i = 0; i < 150; ++i) {
    const bool run = (i / 5) % 3 == 0;
    // Outside the runs the components change every fourth, every second and every pixel: the
    // shifts of i give 1, 3, 6 at pixel 6, then 1, 3, 7, then 2, 4, 8. The odd factor 53 keeps
    // neighbouring steps distinct after the cast to a byte.
    for (int k = 0; k < 3; ++k) longRow.push_back(static_cast<uint8_t>(run ? 77 + k : ((i >> (2 - k)) * 53 + k * 101)));
  }
  // Object 2 yields three outputs even over DeviceGray, which takes one component; the space must
  // still be made and its rows agree.
  for (const char* space : {"[/DeviceN [/X /Y /Z] /DeviceRGB 2 0 R]", "[/DeviceN [/X /Y /Z] /DeviceGray 2 0 R]",
                            "[/DeviceN [/X /Y /Z] [/Lab << /WhitePoint [0.9505 1 1.089] >>] 3 0 R]",
                            "[/DeviceN [/X /Y /Z] /DeviceRGB 4 0 R]"}) {
    std::unique_ptr<CPDFCSBase> three = store.Space(space);
    ASSERT_TRUE(three) << space;
    ExpectRowsMatchColours(*three, longRow, 3);
  }
}

TEST(DeviceN, ArraysThatMakeNoSpace) {
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += "/C" + std::to_string(i) + " ";
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += "/C" + std::to_string(i) + " ";
  // Sixteen colorants are the limit: 17 make no space, 16 do.
  EXPECT_FALSE(DerivedSpace("[/DeviceN [" + seventeen + "] /DeviceGray /Identity]"));
  std::unique_ptr<CPDFCSBase> most = DerivedSpace("[/DeviceN [" + sixteen + "] /DeviceGray /Identity]");
  ASSERT_TRUE(most);
  EXPECT_EQ(most->components, 16);
  // These fail for an empty colorant list, a name in place of the list, no transform, an element
  // after the attributes dictionary, an unknown alternate space, and a number as transform.
  for (const char* value : {"[/DeviceN [] /DeviceGray /Identity]", "[/DeviceN /A /DeviceGray /Identity]",
                            "[/DeviceN [/A] /DeviceGray]", "[/DeviceN [/A] /DeviceGray /Identity << >> 5]",
                            "[/DeviceN [/A] /Nothing /Identity]", "[/DeviceN [/A] /DeviceGray 5]"}) {
    EXPECT_FALSE(DerivedSpace(value)) << value;
  }
}

}  // namespace
