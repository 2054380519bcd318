// Image lists: images of one size kept as 32-bit pixels with alpha 0 where masked.
#include <algorithm>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "platform/commctrl.h"
#include "platform/gdi_object.h"
#include "platform/icon.h"

// Image n starts at pixel n * cx * cy, so `count` and the length of `pixels` have to change
// together. `masked` decides whether transparency is kept when images are added; without it every
// stored pixel is opaque.
struct KLImageList {
  int cx;
  int cy;
  bool masked;
  int count;
  std::vector<uint32_t> pixels;  // count images, cx * cy each, rows top-down, 0xAARRGGBB
};

namespace {

constexpr int kMaxImageSide = 256;
// For 16 x 16 images this allows 16777216 / 256 = 65536 of them.
constexpr size_t kMaxPixels = size_t{1} << 24;  // all images of one list together
constexpr uint32_t kOpaque = 0xFF000000u;

// The lock guards the contents of the lists as well as the set, because WithList holds it while
// its action runs.
struct ListRegistry {
  std::mutex lock;
  std::unordered_set<KLImageList*> live;
};

ListRegistry& Registry() {
  static ListRegistry* registry = new ListRegistry;  // outlives every static user
  return *registry;
}

// Runs `action` on the list while it is held live, or gives `refused` for a stale handle.
template <typename Result, typename Action>
Result WithList(HIMAGELIST list, Result refused, Action action) {
  // The mutex is not recursive, so an action must not call another function that takes this
  // registry's lock. Holding it throughout keeps ImageList_Destroy from freeing the list under the
  // action.
  ListRegistry& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  if (!registry.live.count(list)) return refused;
  return action(*list);
}

// Never 0, since ImageList_Create refuses sides below 1; Grow relies on that when it divides.
size_t ImageSize(const KLImageList& list) { return size_t(list.cx) * size_t(list.cy); }

// Makes room for `added` more images; false when the list would be too long or memory runs out.
bool Grow(KLImageList& list, int added) {
  // Dividing the limit rather than multiplying the count keeps the test free of overflow.
  if (added <= 0 || size_t(list.count) + size_t(added) > kMaxPixels / ImageSize(list)) return false;
  try {
    // This may move the storage, so pointers from Image taken earlier are no longer valid. The
    // count is raised only afterwards, which leaves the list unchanged on failure.
    list.pixels.resize(ImageSize(list) * size_t(list.count + added), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  list.count += added;
  return true;
}

uint32_t* Image(KLImageList& list, int index) { return list.pixels.data() + ImageSize(list) * size_t(index); }

// The surface of a bitmap, read through a memory DC: rows top-down, or false.
struct BitmapPixels {
  // Borrowed from the selected bitmap's surface; nothing here frees it.
  const BYTE* bits = nullptr;
  int width = 0;
  int height = 0;
  bool topDown = false;
  const uint32_t* Row(int y) const {
    // A bottom-up surface stores its last display row first: with a height of 16, row 0 is memory
    // row 15.
    return reinterpret_cast<const uint32_t*>(bits + size_t(topDown ? y : height - 1 - y) * width * 4);
  }
};

// A null bitmap gives false, which is how ImageList_Add learns that there is no mask.
bool ReadBitmap(HDC dc, HBITMAP bitmap, BitmapPixels* out) {
  if (!bitmap) return false;
  SelectObject(dc, bitmap);
  out->bits = KLSurfacePixels(dc, &out->width, &out->height, &out->topDown);
  return out->bits && out->width > 0 && out->height > 0;
}

// Cuts the bitmap into images from left to right and returns the index of the first. A width of 70
// with cx 16 gives 4 images and leaves 6 columns unused; a bitmap narrower than cx gives none,
// which Grow refuses.
int AddBitmaps(KLImageList& list, const BitmapPixels& image, const BitmapPixels* mask) {
  if (image.height < list.cy) return -1;
  const int added = image.width / list.cx;
  const int first = list.count;
  if (!Grow(list, added)) return -1;
  for (int n = 0; n < added; ++n) {
    uint32_t* out = Image(list, first + n);
    for (int y = 0; y < list.cy; ++y) {
      const uint32_t* colour = image.Row(y) + size_t(n) * list.cx;
      const uint32_t* masking = mask && y < mask->height ? mask->Row(y) : nullptr;
      for (int x = 0; x < list.cx; ++x) {
        const int mx = n * list.cx + x;
        // The mask is laid out like the whole strip, so column 3 of image 2 at cx 16 is mask
        // column 35. Any colour but black hides the pixel, and pixels beyond the mask's edges stay
        // visible.
        const bool hidden = masking && mx < mask->width && (masking[mx] & 0xFFFFFFu) != 0;
        out[size_t(y) * list.cx + x] = hidden ? 0 : kOpaque | (colour[x] & 0xFFFFFFu);
      }
    }
  }
  return first;
}

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
  (void)grow;  // storage grows as needed
  if (cx <= 0 || cy <= 0 || cx > kMaxImageSide || cy > kMaxImageSide) return nullptr;
  auto* list = new (std::nothrow) KLImageList{cx, cy, (flags & ILC_MASK) != 0, 0, {}};
  if (!list) return nullptr;
  ListRegistry& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  try {
    // `initial` only reserves memory and is capped at the list limit; the list still starts with
    // no images.
    if (initial > 0) list->pixels.reserve(std::min(ImageSize(*list) * size_t(initial), kMaxPixels));
    registry.live.insert(list);
  } catch (const std::bad_alloc&) {
    delete list;
    return nullptr;
  }
  return list;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  ListRegistry& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  // Erasing under the lock waits for a running action to end and lets only one of several callers
  // delete the list.
  if (!registry.live.erase(list)) return FALSE;
  delete list;
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST list) {
  return WithList(list, 0, [](KLImageList& l) { return l.count; });
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  if (!cx || !cy) return FALSE;
  return WithList(list, FALSE, [&](KLImageList& l) {
    *cx = l.cx;
    *cy = l.cy;
    return TRUE;
  });
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
  HDC imageDc = CreateCompatibleDC(nullptr);
  // Each bitmap has a DC of its own, so both stay selected while their pixels are read; the DCs
  // are deleted only after the copying.
  HDC maskDc = CreateCompatibleDC(nullptr);
  int index = -1;
  BitmapPixels colour;
  BitmapPixels masking;
  if (imageDc && maskDc && ReadBitmap(imageDc, image, &colour)) {
    const bool useMask = ReadBitmap(maskDc, mask, &masking);
    index = WithList(list, -1, [&](KLImageList& l) {
      // A list made without ILC_MASK ignores the mask, and its images come out fully opaque.
      return AddBitmaps(l, colour, useMask && l.masked ? &masking : nullptr);
    });
  }
  if (imageDc) DeleteDC(imageDc);
  if (maskDc) DeleteDC(maskDc);
  return index;
}

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  // The icon's pixels are copied out first, so the icon registry's lock is not held while the
  // list's is taken.
  if (!KLIconPixels(icon, &width, &height, &pixels)) return -1;
  return WithList(list, -1, [&](KLImageList& l) {
    if (index < -1 || index >= l.count) return -1;
    // Index -1 appends an image. The new index is set only after Grow has succeeded, and it is
    // what the call returns.
    if (index == -1) {
      if (!Grow(l, 1)) return -1;
      index = l.count - 1;
    }
    uint32_t* out = Image(l, index);
    for (int y = 0; y < l.cy; ++y) {
      const int sy = int(int64_t(y) * height / l.cy);
      for (int x = 0; x < l.cx; ++x) {
        // Nearest-pixel scaling to the list's size: from a 32-wide icon to cx 16, column 5 reads
        // column 10.
        const uint32_t pixel = pixels[size_t(sy) * width + size_t(int64_t(x) * width / l.cx)];
        // Without a mask the icon's transparent pixels, stored as 0, turn into opaque black.
        out[size_t(y) * l.cx + x] = l.masked ? pixel : pixel | kOpaque;
      }
    }
    return index;
  });
}

BOOL ImageList_Remove(HIMAGELIST list, int index) {
  return WithList(list, FALSE, [&](KLImageList& l) {
    // Index -1 empties the list, which stays live and can be filled again.
    if (index == -1) {
      l.pixels.clear();
      l.count = 0;
      return TRUE;
    }
    if (index < 0 || index >= l.count) return FALSE;
    const auto from = l.pixels.begin() + ptrdiff_t(ImageSize(l) * size_t(index));
    // Later images move down by one, so indices above the removed one change: after removing 2,
    // the former 3 is 2.
    l.pixels.erase(from, from + ptrdiff_t(ImageSize(l)));
    --l.count;
    return TRUE;
  });
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style) {
  (void)style;  // masked pixels are always left, as with ILD_TRANSPARENT
  KLDibSection* surface = KLGdiLazySurface(dc);
  if (!surface) return FALSE;
  return WithList(list, FALSE, [&](KLImageList& l) {
    if (index < 0 || index >= l.count) return FALSE;
    const uint32_t* image = Image(l, index);
    // The surface may still have unwritten blocks. Those under the image are filled first, because
    // transparent pixels leave what was there showing and that has to be real memory by then.
    KLSurfaceReady(surface, KLSpan{x, y, int64_t(x) + l.cx, int64_t(y) + l.cy});
    for (int row = 0; row < l.cy; ++row) {
      const int64_t dy = int64_t(y) + row;
      if (dy < 0 || dy >= surface->height) continue;
      uint32_t* out = KLSurfaceRow(surface, dy);
      for (int col = 0; col < l.cx; ++col) {
        // Added in 64 bits, so a position near the end of the int range cannot wrap back onto the
        // surface. At x = -3 the first three columns are skipped.
        const int64_t dx = int64_t(x) + col;
        const uint32_t pixel = image[size_t(row) * l.cx + col];
        if (dx < 0 || dx >= surface->width || (pixel & kOpaque) == 0) continue;
        // Surface pixels keep their top byte 0, so the alpha is dropped here.
        out[dx] = pixel & 0xFFFFFFu;
      }
    }
    return TRUE;
  });
}
