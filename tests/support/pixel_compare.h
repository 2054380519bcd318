// Pages rendered by the peer tools, read from their PNM output, and the pixel rule by which our
// renderings agree with theirs (DESIGN.md, "Comparing pixels").
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kltest {

// An RGB image, three bytes a pixel, rows top down.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  const uint8_t* At(int x, int y) const { return pixels.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// A binary PPM (P6, maxval 255) or PGM (P5, gray spread to RGB); nothing for anything else.
inline std::optional<RgbImage> ReadPnm(const std::vector<uint8_t>& data) {
  size_t pos = 0;
  auto token = [&]() -> std::string {
    while (pos < data.size()) {
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else if (data[pos] == ' ' || data[pos] == '\n' || data[pos] == '\r' || data[pos] == '\t') {
        ++pos;
      } else {
        break;
      }
    }
    std::string t;
    while (pos < data.size() && data[pos] > ' ') t += static_cast<char>(data[pos++]);
    return t;
  };
  const std::string magic = token();
  if (magic != "P6" && magic != "P5") return std::nullopt;
  RgbImage img;
  img.width = std::atoi(token().c_str());
  img.height = std::atoi(token().c_str());
  const int maxval = std::atoi(token().c_str());
  ++pos;  // the one whitespace byte before the pixels
  const size_t channels = magic == "P6" ? 3 : 1;
  const size_t n = static_cast<size_t>(img.width) * img.height;
  if (img.width <= 0 || img.height <= 0 || maxval != 255 || data.size() < pos + n * channels) return std::nullopt;
  img.pixels.resize(n * 3);
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < 3; ++c) img.pixels[i * 3 + c] = data[pos + i * channels + (channels == 3 ? c : 0)];
  return img;
}

// The page rendered at `dpi` by pdftoppm or mutool ("pdftoppm", "mutool"); nothing when the tool
// is missing or fails on the file (no oracle).
inline std::optional<RgbImage> PeerPage(const std::string& tool, const std::string& pdf, int dpi) {
  const std::string dir = TempDir();
  const std::string file = dir + "/page.pdf";
  if (!WriteFile(file, pdf)) return std::nullopt;
  const std::string res = std::to_string(dpi);
  ToolResult r;
  std::string out;
  if (tool == "pdftoppm") {
    if (!HaveTool("pdftoppm")) return std::nullopt;
    r = RunTool({"pdftoppm", "-r", res, "-singlefile", file, dir + "/page"}, 60);
    out = dir + "/page.ppm";
  } else {
    if (!HaveTool("mutool")) return std::nullopt;
    out = dir + "/page.pnm";
    r = RunTool({"mutool", "draw", "-q", "-r", res, "-c", "rgb", "-F", "pnm", "-o", out, file, "1"}, 60);
  }
  if (r.exitCode != 0) return std::nullopt;
  const auto bytes = ReadFile(out);
  if (!bytes) return std::nullopt;
  return ReadPnm(*bytes);
}

// Share of our pixels that differ by more than 64 (largest channel) from every pixel of the
// peer's 3x3 neighbourhood at the same place; the pages agree when it is at most 2 %.
inline double FarPixelShare(const RgbImage& ours, const RgbImage& peer) {
  if (ours.width != peer.width || ours.height != peer.height) return 1.0;
  size_t far = 0;
  for (int y = 0; y < ours.height; ++y)
    for (int x = 0; x < ours.width; ++x) {
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int px = x + dx, py = y + dy;
          if (px < 0 || py < 0 || px >= peer.width || py >= peer.height) continue;
          int worst = 0;
          for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(ours.At(x, y)[c] - peer.At(px, py)[c]));
          near = worst <= 64;
        }
      far += !near;
    }
  return static_cast<double>(far) / (static_cast<double>(ours.width) * ours.height);
}

}  // namespace kltest
