// Surfaces saved as picture files, for tests and for looking at what was drawn.
#include <png.h>
#include <sys/stat.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gdi.h"
#include "platform/library_binding.h"

// The soname comes from the build, read from the library whose header this file uses.
#ifndef KL_PNG_SONAME
#error "KL_PNG_SONAME is set by the build"
#endif

namespace {

constexpr int kBmpHeaderBytes = 54;

// The libpng functions a save calls. libpng is loaded by the first PNG saved, not with the
// platform: most processes never save one.
struct PngLibrary {
  decltype(&png_create_write_struct) create_write_struct;
  decltype(&png_create_info_struct) create_info_struct;
  decltype(&png_destroy_write_struct) destroy_write_struct;
  decltype(&png_set_longjmp_fn) set_longjmp_fn;
  decltype(&png_init_io) init_io;
  decltype(&png_set_compression_level) set_compression_level;
  decltype(&png_set_filter) set_filter;
  decltype(&png_set_IHDR) set_IHDR;
  decltype(&png_write_info) write_info;
  decltype(&png_write_row) write_row;
  decltype(&png_write_end) write_end;
};

bool BindPng(HMODULE m, PngLibrary* l) {
  return KLBindFunction(m, "png_create_write_struct", &l->create_write_struct) &&
         KLBindFunction(m, "png_create_info_struct", &l->create_info_struct) &&
         KLBindFunction(m, "png_destroy_write_struct", &l->destroy_write_struct) &&
         KLBindFunction(m, "png_set_longjmp_fn", &l->set_longjmp_fn) &&
         KLBindFunction(m, "png_init_io", &l->init_io) &&
         KLBindFunction(m, "png_set_compression_level", &l->set_compression_level) &&
         KLBindFunction(m, "png_set_filter", &l->set_filter) &&
         KLBindFunction(m, "png_set_IHDR", &l->set_IHDR) &&
         KLBindFunction(m, "png_write_info", &l->write_info) &&
         KLBindFunction(m, "png_write_row", &l->write_row) &&
         KLBindFunction(m, "png_write_end", &l->write_end);
}

// The library, loaded and bound once for the life of the process; null when it cannot be (every
// PNG save then fails, as a write does).
const PngLibrary* Png() {
  static PngLibrary lib{};
  static const bool loaded =
      KLLoadLibrary(KL_PNG_SONAME, [](HMODULE m) { return BindPng(m, &lib); }) != nullptr;
  return loaded ? &lib : nullptr;
}

// What png_jmpbuf gives, through the loaded library.
std::jmp_buf& JumpBuffer(png_structp png) { return *Png()->set_longjmp_fn(png, longjmp, sizeof(std::jmp_buf)); }

// libpng reports errors by calling this and must not return to it: back to the setjmp.
void PngError(png_structp png, png_const_charp) { std::longjmp(JumpBuffer(png), 1); }
void PngWarning(png_structp, png_const_charp) {}

// Blue, green, red of a row of 32-bit pixels as red, green, blue.
void RgbRow(const BYTE* in, int width, BYTE* out) {
  for (int x = 0; x < width; ++x, in += 4, out += 3) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  }
}

// The rows a writer asks for, and a buffer for one of them.
struct RowSource {
  KLPictureRowSource rowAt;
  void* context;
  BYTE* row;
};

// Writes the whole image through libpng; false when libpng reported an error or a row could not
// be had. Nothing here has a destructor, so the longjmp skips no cleanup: the caller frees what
// was made.
bool WritePngImage(const PngLibrary& lib, png_structp png, png_infop info, FILE* file,
                   const RowSource& source, int width, int height, BYTE* row) {
  if (setjmp(JumpBuffer(png)) != 0) return false;
  lib.init_io(png, file);
  // Fast compression: shots are taken while a user or a test waits, and one filter for every
  // row spares the search for the best.
  lib.set_compression_level(png, 1);
  lib.set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  lib.set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  lib.write_info(png, info);
  for (int y = 0; y < height; ++y) {
    if (!source.rowAt(source.context, y, source.row)) return false;
    RgbRow(source.row, width, row);
    lib.write_row(png, row);
  }
  lib.write_end(png, info);
  return true;
}

// Row `y` of a whole top-down block of pixels.
struct PixelBlock {
  const BYTE* pixels;
  int width;
};

bool CopyBlockRow(void* context, int y, BYTE* row) {
  const auto* block = static_cast<const PixelBlock*>(context);
  const size_t bytes = static_cast<size_t>(block->width) * 4;
  std::memcpy(row, block->pixels + static_cast<size_t>(y) * bytes, bytes);
  return true;
}

bool ValidImage(const char* path, int width, int height) { return path != nullptr && width > 0 && height > 0; }

// Closes the file written; a failed write or close leaves no half-written regular file behind
// (a device such as /dev/full stays).
bool FinishFile(const char* path, FILE* file, bool written) {
  struct stat info;
  const bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  written = std::ferror(file) == 0 && written;
  written = std::fclose(file) == 0 && written;
  if (!written && regular) std::remove(path);
  return written;
}

void PutLe(BYTE* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<BYTE>(value >> (8 * i));
}

}  // namespace

bool KLWritePng(const char* path, const BYTE* pixels, int width, int height) {
  PixelBlock block{pixels, width};
  return pixels != nullptr && KLWritePngRows(path, width, height, CopyBlockRow, &block);
}

bool KLWriteBmp(const char* path, const BYTE* pixels, int width, int height) {
  PixelBlock block{pixels, width};
  return pixels != nullptr && KLWriteBmpRows(path, width, height, CopyBlockRow, &block);
}

bool KLWritePngRows(const char* path, int width, int height, KLPictureRowSource rowAt, void* context) {
  if (!ValidImage(path, width, height) || rowAt == nullptr) return false;
  const PngLibrary* lib = Png();
  if (lib == nullptr) return false;
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  auto* row = static_cast<BYTE*>(std::malloc(static_cast<size_t>(width) * 3));
  RowSource source{rowAt, context, static_cast<BYTE*>(std::malloc(static_cast<size_t>(width) * 4))};
  png_structp png = lib->create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  png_infop info = png != nullptr ? lib->create_info_struct(png) : nullptr;
  const bool written = row != nullptr && source.row != nullptr && info != nullptr &&
                       WritePngImage(*lib, png, info, file, source, width, height, row);
  lib->destroy_write_struct(&png, &info);
  std::free(source.row);
  std::free(row);
  return FinishFile(path, file, written);
}

bool KLWriteBmpRows(const char* path, int width, int height, KLPictureRowSource rowAt, void* context) {
  if (!ValidImage(path, width, height) || rowAt == nullptr) return false;
  const uint64_t stride = (uint64_t{static_cast<uint32_t>(width)} * 3 + 3) & ~uint64_t{3};
  const uint64_t imageBytes = stride * static_cast<uint32_t>(height);
  if (imageBytes > UINT32_MAX - kBmpHeaderBytes) return false;
  BYTE header[kBmpHeaderBytes] = {'B', 'M'};
  PutLe(header + 2, static_cast<uint32_t>(imageBytes + kBmpHeaderBytes), 4);
  PutLe(header + 10, kBmpHeaderBytes, 4);
  PutLe(header + 14, 40, 4);  // info header size
  PutLe(header + 18, static_cast<uint32_t>(width), 4);
  PutLe(header + 22, static_cast<uint32_t>(height), 4);  // positive: bottom-up rows
  PutLe(header + 26, 1, 2);                              // planes
  PutLe(header + 28, 24, 2);                             // bits per pixel
  PutLe(header + 34, static_cast<uint32_t>(imageBytes), 4);
  auto* row = static_cast<BYTE*>(std::calloc(stride, 1));
  auto* in = static_cast<BYTE*>(std::malloc(static_cast<size_t>(width) * 4));
  FILE* file = row != nullptr && in != nullptr ? std::fopen(path, "wb") : nullptr;
  if (file == nullptr) {
    std::free(in);
    std::free(row);
    return false;
  }
  bool written = std::fwrite(header, sizeof header, 1, file) == 1;
  for (int y = height - 1; y >= 0 && written; --y) {
    written = rowAt(context, y, in);
    // Blue, green, red is already the BMP's byte order.
    for (size_t x = 0; x < static_cast<size_t>(width) && written; ++x) std::memcpy(row + x * 3, in + x * 4, 3);
    written = written && std::fwrite(row, stride, 1, file) == 1;
  }
  std::free(in);
  std::free(row);
  return FinishFile(path, file, written);
}
