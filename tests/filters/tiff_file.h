// Small TIFF files for the filter tests: an uncompressed raster written by the tests, the strips
// of a file that a peer tool wrote, and a raster compressed by tiffcp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/filters/filter_test_util.h"

namespace kltest {

// Photometric interpretation chosen from the samples: 1 (min-is-black) for gray, 2 for RGB.
inline constexpr uint32_t kPhotometricDefault = 0xFFFF;

struct Raster {
  uint32_t width, height, samples, bits;
  Bytes pixels;  // rows of ceil(width * samples * bits / 8) bytes, big-endian samples
  uint32_t photometric = kPhotometricDefault;  // TIFF tag 262; by default from the samples
  size_t RowBytes() const { return (size_t{width} * samples * bits + 7) / 8; }
};

inline void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v >> 16));
  Put16(b, static_cast<uint16_t>(v));
}

// A big-endian uncompressed TIFF holding the raster in one strip.
inline Bytes WriteTiff(const Raster& r) {
  Bytes t = {'M', 'M', 0, 42};
  const uint32_t dataAt = 8, bitsAt = dataAt + static_cast<uint32_t>(r.pixels.size());
  const uint32_t ifdAt = bitsAt + 2 * r.samples + (r.samples % 2 ? 2 : 0);
  Put32(t, ifdAt);
  t.insert(t.end(), r.pixels.begin(), r.pixels.end());
  for (uint32_t s = 0; s < r.samples; ++s) Put16(t, static_cast<uint16_t>(r.bits));
  if (r.samples % 2) Put16(t, 0);
  struct Tag {
    uint16_t id, type;
    uint32_t count, value;
  };
  std::vector<Tag> tags = {
      {256, 4, 1, r.width},
      {257, 4, 1, r.height},
      {258, 3, r.samples, r.samples == 1 ? r.bits << 16 : bitsAt},
      {259, 3, 1, 1u << 16},
      {262, 3, 1,
       (r.photometric != kPhotometricDefault ? r.photometric : r.samples == 3 ? 2u : 1u) << 16},
      {273, 4, 1, dataAt},
      {277, 3, 1, r.samples << 16},
      {278, 4, 1, r.height},
      {279, 4, 1, static_cast<uint32_t>(r.pixels.size())},
      {284, 3, 1, 1u << 16},
  };
  Put16(t, static_cast<uint16_t>(tags.size()));
  for (const Tag& g : tags) {
    Put16(t, g.id);
    Put16(t, g.type);
    Put32(t, g.count);
    Put32(t, g.value);
  }
  Put32(t, 0);
  return t;
}

// The strips of the first image of a TIFF file, in order.
inline std::vector<Bytes> ReadStrips(const Bytes& f) {
  bool big = f.size() > 8 && f[0] == 'M';
  auto u16 = [&](size_t at) -> uint32_t {
    return big ? (f[at] << 8 | f[at + 1]) : (f[at + 1] << 8 | f[at]);
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at + 2) << 16 | u16(at));
  };
  std::vector<uint32_t> offsets, counts;
  size_t ifd = u32(4);
  uint32_t n = u16(ifd);
  for (uint32_t i = 0; i < n; ++i) {
    size_t e = ifd + 2 + 12 * i;
    uint32_t id = u16(e), type = u16(e + 2), count = u32(e + 4);
    if (id != 273 && id != 279) continue;
    size_t size = type == 3 ? 2 : 4;
    size_t at = count * size <= 4 ? e + 8 : u32(e + 8);
    std::vector<uint32_t>& list = id == 273 ? offsets : counts;
    for (uint32_t k = 0; k < count; ++k)
      list.push_back(size == 2 ? u16(at + 2 * k) : u32(at + 4 * k));
  }
  std::vector<Bytes> strips;
  for (size_t k = 0; k < offsets.size() && k < counts.size(); ++k) {
    strips.emplace_back(f.begin() + offsets[k], f.begin() + offsets[k] + counts[k]);
  }
  return strips;
}

// The single strip of the raster compressed by tiffcp with `scheme`, and tiffcp's decode of it.
struct Compressed {
  Bytes data;
  Bytes decoded;
};

inline Compressed Tiffcp(const Raster& r, const std::string& scheme) {
  const std::string dir = TempDir();
  const std::string in = dir + "/fax-in.tif", out = dir + "/fax-out.tif", back = dir + "/fax-back.tif";
  Compressed c;
  if (!WriteFile(in, WriteTiff(r))) return c;
  const std::string rows = std::to_string(r.height);
  if (RunTool({"tiffcp", "-r", rows, "-c", scheme, in, out}).exitCode != 0) return c;
  if (RunTool({"tiffcp", "-r", rows, "-c", "none", out, back}).exitCode != 0) return c;
  auto file = ReadFile(out), plain = ReadFile(back);
  if (!file || !plain) return c;
  std::vector<Bytes> strips = ReadStrips(*file), plainStrips = ReadStrips(*plain);
  if (strips.size() != 1 || plainStrips.size() != 1) return c;
  c.data = strips[0];
  c.decoded = plainStrips[0];
  return c;
}

}  // namespace kltest
