// JPEG files made by the tests through libjpeg's compressor, and peer-tool output readers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace kltest {

struct JpegLayout {
  int width = 48;
  int height = 40;
  J_COLOR_SPACE input = JCS_RGB;  // samples given: 1, 3 or 4 per pixel
  J_COLOR_SPACE stored = JCS_YCbCr;
  bool jfif = true;
  bool adobe = false;
  bool progressive = false;
  int quality = 85;
};

// Deterministic samples with gradients and edges, `components` per pixel.
inline std::vector<uint8_t> JpegSamples(int width, int height, int components) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * components);
  size_t i = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        out[i++] = static_cast<uint8_t>((x * (3 + c) + y * (5 - c) + ((x / 8 + y / 8) % 2) * 60) & 0xFF);
  return out;
}

inline int ComponentsOfSpace(J_COLOR_SPACE space) {
  return space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK || space == JCS_YCCK ? 4 : 3;
}

// `samples` (layout.input's components per pixel, rows top down) coded as the layout says.
inline std::vector<uint8_t> EncodeJpegSamples(const JpegLayout& layout, const uint8_t* samples) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(layout.width);
  c.image_height = static_cast<JDIMENSION>(layout.height);
  c.input_components = ComponentsOfSpace(layout.input);
  c.in_color_space = layout.input;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, layout.stored);
  c.write_JFIF_header = layout.jfif ? TRUE : FALSE;
  c.write_Adobe_marker = layout.adobe ? TRUE : FALSE;
  jpeg_set_quality(&c, layout.quality, TRUE);
  if (layout.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  const size_t stride = static_cast<size_t>(layout.width) * c.input_components;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(samples) + c.next_scanline * stride;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(mem, mem + size);
  std::free(mem);
  return out;
}

// The layout's size filled with the deterministic samples above.
inline std::vector<uint8_t> EncodeJpeg(const JpegLayout& layout) {
  const std::vector<uint8_t> samples = JpegSamples(layout.width, layout.height, ComponentsOfSpace(layout.input));
  return EncodeJpegSamples(layout, samples.data());
}

// An RGB photo (rows top down) as a baseline JPEG at quality 85.
inline std::vector<uint8_t> EncodeRgbJpeg(const uint8_t* rgb, int width, int height) {
  JpegLayout layout;
  layout.width = width;
  layout.height = height;
  return EncodeJpegSamples(layout, rgb);
}

// The samples of a binary PGM or PPM file (P5, P6) with maxval 255; empty otherwise.
inline std::vector<uint8_t> PnmSamples(const std::vector<uint8_t>& file, int* width = nullptr,
                                       int* height = nullptr) {
  std::string header(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
  char magic[3] = {};
  int w = 0, h = 0, max = 0, used = 0;
  if (std::sscanf(header.c_str(), "%2s %d %d %d%n", magic, &w, &h, &max, &used) != 4) return {};
  if (max != 255 || (std::string(magic) != "P5" && std::string(magic) != "P6")) return {};
  const size_t n = static_cast<size_t>(w) * h * (magic[1] == '6' ? 3 : 1);
  if (file.size() < used + 1 + n) return {};
  if (width) *width = w;
  if (height) *height = h;
  return std::vector<uint8_t>(file.begin() + used + 1, file.begin() + used + 1 + n);
}

}  // namespace kltest
