/*
 * Loads icons from a resource table, draws them through image lists and compares the resulting
 * pixels. The program exports its own table, so LoadImageW and LoadIconW find the small images
 * defined here by id. Those icons, or bitmaps made in memory, then go into image lists that are
 * drawn on a white canvas, where a pixel that stays white was masked or not reached. The icon
 * colours follow from one picture of four quarters, three coloured and one transparent.
 */
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/commctrl.h"
#include "platform/icon.h"
#include "platform/module_resources.h"
#include "tests/platform/gdi_canvas.h"

// The test program stands in for a module with icon resources: it exports the table the platform
// looks for, as a module built with its resources does.
namespace {

// A character's position in this string is its index in kPalette, so 'g' gives 0x00FF00. The '.'
// of the pictures is not listed and comes out transparent.
const char kKeys[] = "rgb";
const uint32_t kPalette[] = {0xFF0000, 0x00FF00, 0x0000FF};
// Quarters: red, green / blue, transparent.
const char kQuarters[] =
    "rrgg"
    "rrgg"
    "bb.."
    "bb..";
const KLImageResource kLarge = {32, 32, 8, 8, kKeys, kPalette, kQuarters, 0, 0};
const KLImageResource kSmall = {16, 16, 8, 4, kKeys, kPalette, kQuarters, 0, 0};
const KLImageResource* const kBoth[] = {&kLarge, &kSmall};
const KLImageResource* const kLargeOnly[] = {&kLarge};
const KLImageGroup kItemIcon = {kBoth, 2};
const KLImageGroup kSelectedIcon = {kLargeOnly, 1};
// A malformed image: too few pixel characters for its size.
const KLImageResource kShort = {16, 16, 8, 1, kKeys, kPalette, "rgb", 0, 0};
const KLImageResource* const kShortOnly[] = {&kShort};
const KLImageGroup kBrokenIcon = {kShortOnly, 1};

// Id 204 must stay unused: a test asks for it as a missing icon.
const KLResource kTable[] = {
    {KL_RT_GROUP_ICON, 201, &kItemIcon},
    {KL_RT_GROUP_ICON, 202, &kSelectedIcon},
    {KL_RT_GROUP_ICON, 203, &kBrokenIcon},
};

}  // namespace

// Must have C linkage and stay outside the unnamed namespace, or it could not be found by its
// plain name. The table is static, so the returned pointer stays valid.
extern "C" const KLResource* KLModuleResources(size_t* count) {
  *count = sizeof kTable / sizeof kTable[0];
  return kTable;
}

namespace {

constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFF0000FFu;

HINSTANCE ThisModule() { return reinterpret_cast<HINSTANCE>(&KLModuleResources); }

// Uses EXPECT because the ASSERT macros need a function returning void. After a failed read the
// caller goes on, so its sizes must already be set.
std::vector<uint32_t> Pixels(HICON icon, int* width, int* height) {
  std::vector<uint32_t> pixels;
  EXPECT_TRUE(KLIconPixels(icon, width, height, &pixels));
  return pixels;
}

// A 32-bit top-down DIB section filled by `colour(x, y)`.
template <typename Colour>
HBITMAP MakeBitmap(int width, int height, Colour colour) {
  BITMAPINFO info = {};
  // The negative height puts row 0 first in memory, so pixel (x, y) is at y * width + x. Rows of
  // 32-bit pixels need no padding.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* pixels = static_cast<uint32_t*>(bits);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels[y * width + x] = colour(x, y);
  }
  return bitmap;
}

// A white canvas; its pixels without the fourth byte.
struct WhiteCanvas : kltest::Canvas {
  WhiteCanvas(int width, int height, bool bottomUp = false) : Canvas(width, height, bottomUp) { Fill(0xFFFFFFu); }
  uint32_t Colour(int x, int y) const { return At(x, y) & 0xFFFFFFu; }
};

TEST(Icons, GroupsLoadAtTheAskedSizeFromTheModulesOwnResources) {
  // The exact 16 x 16 image, the 32 x 32 one shrunk, and the largest image when no size is given.
  struct Case {
    UINT id;
    int cx;
    int expected;
  } cases[] = {{201, 16, 16}, {202, 16, 16}, {201, 0, 32}, {202, 48, 48}};
  for (const Case& c : cases) {
    HICON icon = static_cast<HICON>(LoadImageW(ThisModule(), MAKEINTRESOURCEW(c.id), IMAGE_ICON, c.cx, c.cx, 0));
    ASSERT_NE(icon, nullptr) << c.id << " " << c.cx;
    int width = 0, height = 0;
    const std::vector<uint32_t> pixels = Pixels(icon, &width, &height);
    ASSERT_EQ(width, c.expected);
    ASSERT_EQ(height, c.expected);
    // For 16 pixels half is 8, so the samples are index 0, 9, 9 * 16 = 144 and 153: one in each
    // quarter.
    const int half = c.expected / 2;
    EXPECT_EQ(pixels[0], kRed);
    EXPECT_EQ(pixels[half + 1], kGreen);
    EXPECT_EQ(pixels[(half + 1) * width], kBlue);
    EXPECT_EQ(pixels[(half + 1) * width + half + 1], 0u) << "the mask is kept";
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(DestroyIcon(icon)) << "a destroyed icon is refused";
  }
}

TEST(Icons, MissingOrMalformedResourcesGiveNoIcon) {
  // Id 203 has too few pixel characters and id 204 is not in the table; the next two calls ask for
  // a valid id with the wrong type and with no module.
  EXPECT_EQ(LoadImageW(ThisModule(), MAKEINTRESOURCEW(203), IMAGE_ICON, 16, 16, 0), nullptr);
  EXPECT_EQ(LoadImageW(ThisModule(), MAKEINTRESOURCEW(204), IMAGE_ICON, 16, 16, 0), nullptr);
  EXPECT_EQ(LoadImageW(ThisModule(), MAKEINTRESOURCEW(201), IMAGE_BITMAP, 16, 16, 0), nullptr);
  EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(201), IMAGE_ICON, 16, 16, 0), nullptr);
  // zlib has no resource table of its own: the one of another module is not taken for it.
  EXPECT_EQ(LoadImageW(reinterpret_cast<HINSTANCE>(&zlibVersion), MAKEINTRESOURCEW(201), IMAGE_ICON, 16, 16, 0),
            nullptr);
}

TEST(Icons, SharedIconsAreMadeOnceAndOutliveDestroyIcon) {
  HICON first = LoadIconW(ThisModule(), MAKEINTRESOURCEW(201));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(LoadIconW(ThisModule(), MAKEINTRESOURCEW(201)), first);
  int width = 0, height = 0;
  Pixels(first, &width, &height);
  EXPECT_EQ(width, GetSystemMetrics(SM_CXICON));
  // For a shared icon this reports success but frees nothing: the handle still gives its pixels
  // below.
  EXPECT_TRUE(DestroyIcon(first));
  EXPECT_EQ(Pixels(first, &width, &height).size(), size_t(width) * height);
}

TEST(Icons, CreateIconTakesColourAndAMaskWithWordAlignedRows) {
  // 3 x 2: the mask hides the middle pixel of the top row and the last of the bottom row.
  const uint32_t colour[] = {0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF, 0x010203};
  // Each row takes 2 bytes, the leftmost pixel in the highest bit. 0x40 is binary 01000000 and
  // hides pixel 1 of the top row, 0x20 is 00100000 and hides pixel 2 of the bottom row, so
  // 0x445566 and 0x010203 come out as 0.
  const BYTE mask[] = {0x40, 0x00, 0x20, 0x00};
  HICON icon = CreateIcon(nullptr, 3, 2, 1, 32, mask, reinterpret_cast<const BYTE*>(colour));
  ASSERT_NE(icon, nullptr);
  int width = 0, height = 0;
  EXPECT_EQ(Pixels(icon, &width, &height),
            (std::vector<uint32_t>{0xFF112233u, 0, 0xFF778899u, 0xFFAABBCCu, 0xFFDDEEFFu, 0}));
  EXPECT_TRUE(DestroyIcon(icon));
  // Each of these calls spoils one argument of the good one: 8 bits per pixel, zero width, no
  // mask.
  EXPECT_EQ(CreateIcon(nullptr, 3, 2, 1, 8, mask, reinterpret_cast<const BYTE*>(colour)), nullptr);
  EXPECT_EQ(CreateIcon(nullptr, 0, 2, 1, 32, mask, reinterpret_cast<const BYTE*>(colour)), nullptr);
  EXPECT_EQ(CreateIcon(nullptr, 3, 2, 1, 32, nullptr, reinterpret_cast<const BYTE*>(colour)), nullptr);
}

TEST(ImageList, TheOutlinesListTakesBothIconsAndDrawsThemMasked) {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_MASK, 2, 2);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
  HICON item = LoadIconW(ThisModule(), MAKEINTRESOURCEW(201));     // 32 x 32, shrunk by the list
  HICON selected = LoadIconW(ThisModule(), MAKEINTRESOURCEW(202));
  EXPECT_EQ(ImageList_AddIcon(list, item), 0);
  EXPECT_EQ(ImageList_AddIcon(list, selected), 1);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ImageList_AddIcon(list, item), 2 + i) << "grows past its initial size";
  EXPECT_EQ(ImageList_GetImageCount(list), 5);

  WhiteCanvas canvas(40, 20, true);
  EXPECT_TRUE(ImageList_Draw(list, 1, canvas.dc(), 4, 2, ILD_TRANSPARENT));
  // The image covers x 4 to 19 and y 2 to 17 with quarters 8 pixels wide, so an offset of 12 lands
  // inside the second half.
  EXPECT_EQ(canvas.Colour(4, 2), 0xFF0000u);
  EXPECT_EQ(canvas.Colour(4 + 12, 2), 0x00FF00u);
  EXPECT_EQ(canvas.Colour(4, 2 + 12), 0x0000FFu);
  EXPECT_EQ(canvas.Colour(4 + 12, 2 + 12), 0xFFFFFFu) << "masked pixels leave the surface";
  EXPECT_EQ(canvas.Colour(3, 2), 0xFFFFFFu);
  EXPECT_FALSE(ImageList_Draw(list, 5, canvas.dc(), 0, 0, ILD_NORMAL));
  // Drawing partly outside the surface is clipped.
  EXPECT_TRUE(ImageList_Draw(list, 0, canvas.dc(), 30, -8, ILD_NORMAL));
  // With the origin at (30, -8) this is image pixel (1, 15), in the blue lower left quarter.
  EXPECT_EQ(canvas.Colour(31, 7), 0x0000FFu);

  // Replacing works only on an existing index: 5, one past the last, is refused rather than
  // appended.
  EXPECT_EQ(ImageList_ReplaceIcon(list, 1, item), 1);
  EXPECT_EQ(ImageList_ReplaceIcon(list, 5, item), -1);
  EXPECT_TRUE(ImageList_Remove(list, 0));
  EXPECT_EQ(ImageList_GetImageCount(list), 4);
  EXPECT_TRUE(ImageList_Remove(list, -1));
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
  EXPECT_TRUE(ImageList_Destroy(list));
}

TEST(ImageList, BitmapsAddOneImagePerWidthWithTheMaskHidingWhiteAndStaleListsAreRefused) {
  HIMAGELIST list = ImageList_Create(4, 4, ILC_MASK | ILC_COLOR32, 2, 2);
  // Three 4 x 4 images side by side, coloured by image; the mask hides each image's left column.
  HBITMAP strip = MakeBitmap(12, 4, [](int x, int) { return x < 4 ? 0x800000u : x < 8 ? 0x008000u : 0x000080u; });
  HBITMAP mask = MakeBitmap(12, 4, [](int x, int) { return x % 4 == 0 ? 0xFFFFFFu : 0u; });
  // The strip's 12 pixels make 12 / 4 = 3 images; the result is the index of the first, so the
  // next strip starts at 3.
  EXPECT_EQ(ImageList_Add(list, strip, mask), 0);
  EXPECT_EQ(ImageList_GetImageCount(list), 3);
  EXPECT_EQ(ImageList_Add(list, strip, nullptr), 3);
  EXPECT_EQ(ImageList_GetImageCount(list), 6);

  WhiteCanvas canvas(8, 4);
  ASSERT_TRUE(ImageList_Draw(list, 2, canvas.dc(), 0, 0, ILD_NORMAL));
  EXPECT_EQ(canvas.Colour(0, 0), 0xFFFFFFu);
  EXPECT_EQ(canvas.Colour(1, 0), 0x000080u);
  ASSERT_TRUE(ImageList_Draw(list, 4, canvas.dc(), 4, 0, ILD_NORMAL));
  EXPECT_EQ(canvas.Colour(4, 3), 0x008000u) << "added without a mask: opaque";

  // An icon list without ILC_MASK draws every pixel.
  HIMAGELIST opaque = ImageList_Create(4, 4, ILC_COLOR32, 1, 1);
  EXPECT_EQ(ImageList_Add(opaque, strip, mask), 0);
  ASSERT_TRUE(ImageList_Draw(opaque, 0, canvas.dc(), 0, 0, ILD_NORMAL));
  EXPECT_EQ(canvas.Colour(0, 0), 0x800000u);
  int cx = 0, cy = 0;
  EXPECT_TRUE(ImageList_GetIconSize(opaque, &cx, &cy));
  EXPECT_EQ(cx * 100 + cy, 404);

  EXPECT_TRUE(ImageList_Destroy(list));
  EXPECT_TRUE(ImageList_Destroy(opaque));
  // A destroyed handle is refused by each call with its own failure value: FALSE, 0 or -1.
  EXPECT_FALSE(ImageList_Destroy(list));
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
  EXPECT_EQ(ImageList_Add(list, strip, nullptr), -1);
  EXPECT_FALSE(ImageList_Draw(list, 0, canvas.dc(), 0, 0, ILD_NORMAL));
  DeleteObject(strip);
  DeleteObject(mask);

  for (int side : {0, -1, 257}) {
    EXPECT_EQ(ImageList_Create(side, 16, ILC_MASK, 2, 2), nullptr) << side;
    EXPECT_EQ(ImageList_Create(16, side, ILC_MASK, 2, 2), nullptr) << side;
  }
}

TEST(ImageList, AHugeInitialSizeIsNoAllocationAndGrowthStopsAtTheListsLimit) {
  // At 4 bytes a pixel one such image takes 256 KiB, so the counts can only be hints and not
  // memory to reserve.
  HIMAGELIST list = ImageList_Create(256, 256, ILC_MASK, INT32_MAX, INT32_MAX);
  ASSERT_NE(list, nullptr);
  HICON icon = LoadImageW(ThisModule(), MAKEINTRESOURCEW(201), IMAGE_ICON, 16, 16, 0);
  // The loop stops at the first add that does not return the next index; the cap of 1000 ends it
  // if there is no limit.
  int added = 0;
  while (ImageList_AddIcon(list, icon) == added && added < 1000) ++added;
  EXPECT_GT(added, 2);
  EXPECT_LT(added, 1000) << "a list does not grow without bound";
  EXPECT_EQ(ImageList_GetImageCount(list), added);
  EXPECT_TRUE(ImageList_Remove(list, 0));
  // Removal leaves added - 1 images, so the new one takes that index.
  EXPECT_EQ(ImageList_AddIcon(list, icon), added - 1) << "room again once an image is gone";
  DestroyIcon(icon);
  ImageList_Destroy(list);
}

}  // namespace
