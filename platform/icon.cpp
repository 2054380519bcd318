/*
 * Makes icons from a module's palette images or from a caller's colour and mask bits, and keeps
 * them in a registry that tells live handles from stale ones. Each icon is built in full before it
 * is entered there, so pixels are decoded and scaled without the lock and no other thread sees a
 * half-made icon. Shared icons are also kept by key, so that later loads find them again.
 * Destroying an icon and copying its pixels both start with a lookup in the registry.
 */
#include "platform/icon.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>
#include <unordered_set>

#include "platform/module_resources.h"

// Holds width * height pixels in top-down rows. Once an icon is in the registry its pixels are no
// longer changed.
struct KLIcon {
  int width;
  int height;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, alpha 0 or 0xFF
  bool shared;
};

namespace {

constexpr int kMaxIconSide = 256;
constexpr uint32_t kOpaque = 0xFF000000u;

// The lock guards both containers. A shared icon is in both: in `live` so that its handle is
// accepted, in `shared` so that it is found again.
struct IconRegistry {
  std::mutex lock;
  std::unordered_set<KLIcon*> live;
  // Shared icons by resource table, name and size; they are never freed.
  std::map<std::tuple<const void*, UINT, int, int>, KLIcon*> shared;
};

IconRegistry& Registry() {
  static IconRegistry* registry = new IconRegistry;  // outlives every static user
  return *registry;
}

// Sides run from 1 to 256, which also keeps the pixel counts worked out from them small.
bool ValidSide(int side) { return side > 0 && side <= kMaxIconSide; }

// The icon as a live handle, or null (and the icon freed) when it cannot be recorded.
HICON Publish(KLIcon* icon) {
  IconRegistry& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  try {
    registry.live.insert(icon);
  } catch (const std::bad_alloc&) {
    delete icon;
    return nullptr;
  }
  return icon;
}

// All pixels start at 0, that is transparent, so callers write only the opaque ones. The caller
// owns the icon until it is registered.
KLIcon* NewIcon(int width, int height) {
  auto* icon = new (std::nothrow) KLIcon{width, height, {}, false};
  if (!icon) return nullptr;
  try {
    icon->pixels.assign(size_t(width) * size_t(height), 0);
  } catch (const std::bad_alloc&) {
    delete icon;
    return nullptr;
  }
  return icon;
}

// The palette image's pixels at its own size, or false when it is malformed.
bool DecodeImage(const KLImageResource& image, std::vector<uint32_t>* out) {
  // The scale is tested for being positive before it divides, and must divide both sides exactly,
  // or the last columns or rows would have no full cell.
  if (!ValidSide(image.width) || !ValidSide(image.height) || image.scale <= 0 ||
      image.width % image.scale != 0 || image.height % image.scale != 0 || !image.keys ||
      !image.palette || !image.pixels) {
    return false;
  }
  const int columns = image.width / image.scale;
  const int rows = image.height / image.scale;
  const size_t needed = size_t(columns) * size_t(rows);
  // The key text needs one character a cell; a shorter one would be read past its end below. Extra
  // characters are ignored.
  if (strnlen(image.pixels, needed) < needed) return false;
  try {
    out->assign(size_t(image.width) * size_t(image.height), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Each character covers a square of scale x scale pixels. With width 32 and scale 2 there
      // are 16 columns, so pixel (5, 3) takes the character at 1 * 16 + 2 = 18.
      const char key = image.pixels[size_t(y / image.scale) * columns + size_t(x / image.scale)];
      if (key == '.') continue;
      // The position of the character in `keys` is its index in the palette. The length check
      // above rules out a NUL here, which strchr would match at the end of `keys`.
      const char* found = std::strchr(image.keys, key);
      if (!found) return false;
      (*out)[size_t(y) * image.width + x] = kOpaque | (image.palette[found - image.keys] & 0xFFFFFFu);
    }
  }
  return true;
}

// Nearest-pixel scaling of a width x height block to cx x cy.
void Scale(const std::vector<uint32_t>& from, int width, int height, KLIcon* to) {
  for (int y = 0; y < to->height; ++y) {
    // Rounding down keeps the source index below the source size: going from 32 to 48 rows, row 47
    // reads 47 * 32 / 48 = 31.
    const int sy = int(int64_t(y) * height / to->height);
    for (int x = 0; x < to->width; ++x) {
      const int sx = int(int64_t(x) * width / to->width);
      to->pixels[size_t(y) * to->width + x] = from[size_t(sy) * width + sx];
    }
  }
}

// The group's image of width cx, else the smallest wider one, else the widest.
const KLImageResource* PickImage(const KLImageGroup& group, int cx) {
  // With widths 16, 32 and 48, asking for 16 gives 16, 24 gives 32 and 64 gives 48. Among equal
  // widths the first one wins, and null entries are passed over.
  const KLImageResource* exact = nullptr;
  const KLImageResource* larger = nullptr;
  const KLImageResource* widest = nullptr;
  for (size_t i = 0; i < group.count; ++i) {
    const KLImageResource* image = group.images[i];
    if (!image) continue;
    if (image->width == cx && !exact) exact = image;
    if (image->width > cx && (!larger || image->width < larger->width)) larger = image;
    if (!widest || image->width > widest->width) widest = image;
  }
  return exact ? exact : larger ? larger : widest;
}

KLIcon* IconFromGroup(const KLImageGroup& group, int cx, int cy) {
  if (!group.images || group.count == 0) return nullptr;
  // No image is wider than INT32_MAX, so this call yields the widest one, whose size stands in for
  // a side given as 0.
  const KLImageResource* widest = PickImage(group, INT32_MAX);
  if (!widest) return nullptr;
  if (cx == 0) cx = widest->width;
  if (cy == 0) cy = widest->height;
  if (!ValidSide(cx) || !ValidSide(cy)) return nullptr;
  // Only the width chooses the image; the height is met by scaling, so the proportions may change.
  const KLImageResource* image = PickImage(group, cx);
  std::vector<uint32_t> decoded;
  if (!DecodeImage(*image, &decoded)) return nullptr;
  KLIcon* icon = NewIcon(cx, cy);
  if (icon) Scale(decoded, image->width, image->height, icon);
  return icon;
}

}  // namespace

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  const auto id = reinterpret_cast<ULONG_PTR>(name);
  // An integer resource carries its number in the pointer itself, so a value above 0xFFFF is a
  // real string pointer and is refused.
  if (type != IMAGE_ICON || id == 0 || id > 0xFFFF || cx < 0 || cy < 0) return nullptr;
  if (flags & LR_DEFAULTSIZE) {
    if (cx == 0) cx = GetSystemMetrics(SM_CXICON);
    if (cy == 0) cy = GetSystemMetrics(SM_CYICON);
  }
  size_t count = 0;
  const KLResource* table = KLModuleResourceTable(instance, &count);
  const KLResource* found = KLFindResource(table, count, KL_RT_GROUP_ICON, UINT(id));
  if (!found || !found->data) return nullptr;
  const auto& group = *static_cast<const KLImageGroup*>(found->data);
  IconRegistry& registry = Registry();
  // The key holds the size after the default-size step. A side that is still 0 stays 0 in it, even
  // though the icon then takes the widest image's size.
  const auto key = std::make_tuple(static_cast<const void*>(table), UINT(id), cx, cy);
  // The lock is dropped again before the decoding, so the key has to be checked a second time when
  // the new icon is stored.
  if (flags & LR_SHARED) {
    std::lock_guard<std::mutex> hold(registry.lock);
    auto it = registry.shared.find(key);
    if (it != registry.shared.end()) return it->second;
  }
  KLIcon* icon = IconFromGroup(group, cx, cy);
  if (!icon) return nullptr;
  if (!(flags & LR_SHARED)) return Publish(icon);
  icon->shared = true;
  std::lock_guard<std::mutex> hold(registry.lock);
  try {
    auto [it, added] = registry.shared.emplace(key, icon);
    if (!added) {  // another thread made it meanwhile
      delete icon;
      return it->second;
    }
    registry.live.insert(icon);
  } catch (const std::bad_alloc&) {
    registry.shared.erase(key);
    delete icon;
    return nullptr;
  }
  return icon;
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  return LoadImageW(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED);
}

HICON CreateIcon(HINSTANCE, int width, int height, BYTE planes, BYTE bitsPixel, const BYTE* andBits,
                 const BYTE* xorBits) {
  if (!ValidSide(width) || !ValidSide(height) || planes != 1 || bitsPixel != 32 || !andBits ||
      !xorBits) {
    return nullptr;
  }
  KLIcon* icon = NewIcon(width, height);
  if (!icon) return nullptr;
  // Mask rows are padded to 16 bits: a width of 20 gives (35 / 16) * 2 = 4 bytes, a width of 16
  // gives 2.
  const size_t maskStride = size_t((width + 15) / 16) * 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The highest bit is the leftmost pixel: x = 10 is tested in byte 1 with 0x80 >> 2 = 0x20.
      const bool transparent = andBits[y * maskStride + size_t(x / 8)] & (0x80 >> (x % 8));
      if (transparent) continue;
      uint32_t colour;
      // Copied bytewise because the caller's block need not be aligned for 32-bit reads. The
      // fourth byte is dropped below, so it has no effect on alpha.
      std::memcpy(&colour, xorBits + (size_t(y) * width + x) * 4, 4);
      icon->pixels[size_t(y) * width + x] = kOpaque | (colour & 0xFFFFFFu);
    }
  }
  return Publish(icon);
}

BOOL DestroyIcon(HICON handle) {
  auto* icon = static_cast<KLIcon*>(handle);
  IconRegistry& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  // The handle is looked up by its address alone and followed only when found, so a stale one is
  // never dereferenced.
  if (!registry.live.count(icon)) return FALSE;
  // Reported as success although the icon stays, since other callers may hold the same handle.
  if (icon->shared) return TRUE;
  registry.live.erase(icon);
  delete icon;
  return TRUE;
}

bool KLIconPixels(HICON handle, int* width, int* height, std::vector<uint32_t>* pixels) {
  auto* icon = static_cast<KLIcon*>(handle);
  IconRegistry& registry = Registry();
  // Held during the copy so that DestroyIcon on another thread cannot free the icon meanwhile. The
  // sizes are set only once the copy has succeeded.
  std::lock_guard<std::mutex> hold(registry.lock);
  if (!registry.live.count(icon)) return false;
  try {
    *pixels = icon->pixels;
  } catch (const std::bad_alloc&) {
    return false;
  }
  *width = icon->width;
  *height = icon->height;
  return true;
}
