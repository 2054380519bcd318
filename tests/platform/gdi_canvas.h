// A memory DC with a surface of its own, and 32-bit device-independent bitmaps, for the GDI tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gdi.h"

namespace kltest {

class Canvas {
 public:
  // A top-down compatible bitmap, or a bottom-up DIB section.
  Canvas(int width, int height, bool bottomUp = false) : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(nullptr);
    if (bottomUp) {
      BITMAPINFO info{};
      info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
      void* bits = nullptr;
      bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    } else {
      bitmap_ = CreateCompatibleBitmap(dc_, width, height);
    }
    SelectObject(dc_, bitmap_);
  }
  ~Canvas() {
    SelectObject(dc_, nullptr);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  HDC dc() const { return dc_; }
  bool Ready() const { return Row(0) != nullptr; }
  uint32_t At(int x, int y) const { return Row(y)[x]; }
  void Set(int x, int y, uint32_t pixel) { Row(y)[x] = pixel; }
  void Fill(uint32_t pixel) {
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) Set(x, y, pixel);
  }

 private:
  // Display row y (0 at the top), as the surface stores it.
  uint32_t* Row(int y) const {
    int w = 0, h = 0;
    bool topDown = false;
    BYTE* pixels = KLSurfacePixels(dc_, &w, &h, &topDown);
    if (pixels == nullptr) return nullptr;
    return reinterpret_cast<uint32_t*>(pixels) + static_cast<size_t>(topDown ? y : h - 1 - y) * w;
  }

  int width_;
  int height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
};

// A 32-bit device-independent bitmap whose pixel at display (x, y) is pixel(x, y), stored
// top-down or bottom-up.
struct Dib32 {
  BITMAPINFO info{};
  std::vector<uint32_t> bits;

  template <typename Pixel>
  Dib32(int width, int height, bool topDown, Pixel pixel) : bits(static_cast<size_t>(width) * height) {
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, topDown ? -height : height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    for (int y = 0; y < height; ++y) {
      const int scan = topDown ? y : height - 1 - y;
      for (int x = 0; x < width; ++x) bits[static_cast<size_t>(scan) * width + x] = pixel(x, y);
    }
  }
};

}  // namespace kltest
