/*
 * Loads page images into RgbImage and measures how far two of them differ. RenderWithPeer has a
 * tool draw a page into a temporary file and gives that file to ReadPnm, which brings colour, gray
 * and one-bit data to the same three bytes per pixel. ReadBmpImage turns its rows upright and lets
 * RgbFromBgra reorder the channels. ComparePixels walks two such images and gathers the counts
 * that Describe puts into words. Both file readers hold the header's size against the bytes
 * present before they copy pixels, so a cut-off file gives nullopt.
 */
#include "tests/support/pixel_compare.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/test_support.h"

namespace kltest {
namespace {

// The next header number of a PNM file; skips blanks and comments.
bool ReadPnmNumber(const std::vector<uint8_t>& data, size_t& pos, int& value) {
  while (pos < data.size()) {
    if (data[pos] == '#') {
      while (pos < data.size() && data[pos] != '\n') ++pos;
    } else if (data[pos] == ' ' || data[pos] == '\t' || data[pos] == '\r' || data[pos] == '\n') {
      ++pos;
    } else {
      break;
    }
  }
  // The end of the data or a character that is no digit, a minus sign included, fails here, so a
  // value is never negative.
  if (pos >= data.size() || data[pos] < '0' || data[pos] > '9') return false;
  // Digits are taken while v is below 2^24, so the largest result is 167772159 and the cast to int
  // loses nothing.
  int64_t v = 0;
  while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9' && v < (1 << 24)) v = v * 10 + (data[pos++] - '0');
  value = static_cast<int>(v);
  return true;
}

// The largest of the three channel differences, not their sum: (10, 20, 30) against (12, 20, 25)
// gives 5.
int ChannelDistance(const uint8_t* a, const uint8_t* b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// The smallest distance from `p` to the peer pixels of the 3x3 neighbourhood of (x, y).
int NeighbourhoodDistance(const uint8_t* p, const RgbImage& peer, int x, int y) {
  // One more than the largest possible channel difference, so the first peer pixel inside the
  // image replaces it. Neighbours beyond the edge are skipped, which leaves a corner pixel four
  // candidates.
  int best = 256;
  for (int dy = -1; dy <= 1; ++dy) {
    const int yy = y + dy;
    if (yy < 0 || yy >= peer.height) continue;
    for (int dx = -1; dx <= 1; ++dx) {
      const int xx = x + dx;
      if (xx < 0 || xx >= peer.width) continue;
      best = std::min(best, ChannelDistance(p, peer.At(xx, yy)));
      // Nothing can beat an exact match, and on pages that largely agree this saves most of the
      // nine comparisons.
      if (best == 0) return 0;
    }
  }
  return best;
}

bool IsFlat(const RgbImage& peer, int x, int y) {
  // The whole 5x5 square must lie inside the image, so the outer two rows and columns are never
  // flat. In an image 5 pixels wide x = 2 is the one column that can pass.
  if (x < 2 || y < 2 || x + 2 >= peer.width || y + 2 >= peer.height) return false;
  const uint8_t* c = peer.At(x, y);
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const uint8_t* q = peer.At(x + dx, y + dy);
      if (q[0] != c[0] || q[1] != c[1] || q[2] != c[2]) return false;
    }
  return true;
}

// The bits of a PBM file from `pos`: rows padded to whole bytes, 1 black.
std::optional<RgbImage> ReadPbmBits(const std::vector<uint8_t>& data, size_t pos, int width, int height) {
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  // Testing pos first keeps the unsigned subtraction from wrapping when the header ends the file
  // and the caller has stepped past it.
  if (data.size() < pos || data.size() - pos < rowBytes * height) return std::nullopt;
  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = data.data() + pos + rowBytes * y;
    for (int x = 0; x < width; ++x) {
      // The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1, shifted right by
      // 5. A set bit gives 0 and a clear one 255.
      const uint8_t v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
      uint8_t* out = image.rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
      out[0] = out[1] = out[2] = v;
    }
  }
  return image;
}

}  // namespace

std::optional<RgbImage> ReadPnm(const std::string& path) {
  const auto data = ReadFile(path);
  if (!data || data->size() < 3 || (*data)[0] != 'P') return std::nullopt;
  const int kind = (*data)[1];
  if (kind != '4' && kind != '5' && kind != '6') return std::nullopt;
  size_t pos = 2;
  // A P4 header has no maxval, so the initial 255 stands for it and passes the check below.
  int width = 0, height = 0, maxval = 255;
  if (!ReadPnmNumber(*data, pos, width) || !ReadPnmNumber(*data, pos, height) ||
      (kind != '4' && !ReadPnmNumber(*data, pos, maxval)))
    return std::nullopt;
  if (maxval != 255 || width <= 0 || height <= 0) return std::nullopt;
  // Exactly one byte is stepped over, because the pixel data may itself begin with a byte that
  // looks like a blank.
  ++pos;  // the one blank after the header
  if (kind == '4') return ReadPbmBits(*data, pos, width, height);
  const size_t channels = kind == '6' ? 3 : 1;
  const size_t need = static_cast<size_t>(width) * height * channels;
  if (data->size() < pos || data->size() - pos < need) return std::nullopt;
  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<size_t>(width) * height * 3);
  const uint8_t* src = data->data() + pos;
  if (channels == 3) {
    std::copy(src, src + need, image.rgb.begin());
  } else {
    for (size_t i = 0; i < need; ++i) image.rgb[i * 3] = image.rgb[i * 3 + 1] = image.rgb[i * 3 + 2] = src[i];
  }
  return image;
}

RgbImage RgbFromBgra(const uint8_t* pixels, int width, int height, int stride) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    // Rows are found by `stride` and written without gaps, so padding after the last pixel of a
    // row is dropped.
    const uint8_t* row = pixels + static_cast<size_t>(y) * stride;
    uint8_t* out = image.rgb.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      out[x * 3] = row[x * 4 + 2];
      out[x * 3 + 1] = row[x * 4 + 1];
      out[x * 3 + 2] = row[x * 4];
    }
  }
  return image;
}

std::optional<RgbImage> ReadBmpImage(const std::string& path) {
  const auto data = ReadFile(path);
  if (!data || data->size() < 54 || (*data)[0] != 'B' || (*data)[1] != 'M') return std::nullopt;
  // The top byte is widened to unsigned before its shift; as an int, a value of 128 or more would
  // be shifted into the sign. The 54-byte minimum above covers every header offset read below.
  auto le32 = [&](size_t at) {
    return static_cast<uint32_t>((*data)[at] | (*data)[at + 1] << 8 | (*data)[at + 2] << 16) |
           static_cast<uint32_t>((*data)[at + 3]) << 24;
  };
  const uint32_t offset = le32(10);
  const int width = static_cast<int32_t>(le32(18));
  const int32_t height = static_cast<int32_t>(le32(22));
  const int bits = (*data)[28] | (*data)[29] << 8;
  const int rows = height < 0 ? -height : height;
  // The limits keep the sizes below small: a row is at most 262144 bytes, which still fits the int
  // stride passed to RgbFromBgra.
  if (bits != 32 || width <= 0 || rows <= 0 || width > 65536 || rows > 65536) return std::nullopt;
  const size_t stride = static_cast<size_t>(width) * 4;
  // Dividing the remaining bytes by the row size asks whether all rows are there without forming a
  // product, and the offset is tested first so that the subtraction cannot wrap.
  if (offset > data->size() || (data->size() - offset) / stride < static_cast<size_t>(rows)) return std::nullopt;
  // Upright: a positive height stores the bottom row first.
  std::vector<uint8_t> upright(stride * rows);
  for (int y = 0; y < rows; ++y) {
    // With a height of 3, output row 0 comes from stored row 2; with -3 it comes from stored row
    // 0.
    const size_t from = offset + stride * static_cast<size_t>(height > 0 ? rows - 1 - y : y);
    std::copy_n(data->begin() + static_cast<ptrdiff_t>(from), stride, upright.begin() + static_cast<ptrdiff_t>(stride * y));
  }
  return RgbFromBgra(upright.data(), width, rows, static_cast<int>(stride));
}

const char* PeerName(Peer peer) { return peer == Peer::kPdftoppm ? "pdftoppm" : "mutool"; }

std::optional<RgbImage> RenderWithPeer(Peer peer, const std::string& pdfPath, int page, int dpi,
                                       const std::string* password, int seconds) {
  const std::string tool = peer == Peer::kPdftoppm ? "pdftoppm" : "mutool";
  if (!HaveTool(tool)) return std::nullopt;
  const std::string dir = TempDir();
  // Shared by all calls and atomic, so threads rendering at the same time get different file
  // names.
  static std::atomic<int> serial{0};
  const std::string base = dir + "/peer" + std::to_string(++serial);
  const std::string pageText = std::to_string(page);
  const std::string dpiText = std::to_string(dpi);
  std::string out;
  if (peer == Peer::kPdftoppm) {
    // With -singlefile pdftoppm adds the extension to the base name but no page number, so the
    // name is known beforehand.
    out = base + ".ppm";
    // The crop box, as we and mutool show a page; pdftoppm shows the media box otherwise.
    std::vector<std::string> argv = {"pdftoppm", "-r", dpiText, "-f", pageText, "-l", pageText, "-singlefile", "-cropbox"};
    if (password) argv.insert(argv.end(), {"-upw", *password});
    argv.insert(argv.end(), {pdfPath, base});
    if (RunTool(argv, seconds).exitCode != 0 && password) {
      // Index 9 is the "-upw" put in after the nine fixed arguments; it has to move if that list
      // changes. The password after it stays as it is for the second try.
      argv[9] = "-opw";
      RunTool(argv, seconds);
    }
  } else {
    out = base + ".pnm";
    std::vector<std::string> argv = {"mutool", "draw", "-q", "-r", dpiText, "-c", "rgb", "-o", out};
    if (password) argv.insert(argv.end(), {"-p", *password});
    argv.insert(argv.end(), {pdfPath, pageText});
    RunTool(argv, seconds);
  }
  // The file decides the outcome, not the exit code: a missing or incomplete one gives nullopt.
  auto image = ReadPnm(out);
  std::error_code ec;
  std::filesystem::remove(out, ec);
  return image;
}

PixelAgreement ComparePixels(const RgbImage& ours, const RgbImage& peer) {
  PixelAgreement result;
  // Widths of 612 and 613 are compared over 612 columns; 612 and 614 are a mismatch, with every
  // count left at zero.
  if (std::abs(ours.width - peer.width) > 1 || std::abs(ours.height - peer.height) > 1) {
    result.sizeMismatch = true;
    return result;
  }
  const int width = std::min(ours.width, peer.width);
  const int height = std::min(ours.height, peer.height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = ours.At(x, y);
      ++result.pixels;
      // Searching the neighbours lets an edge sit one pixel away without counting. A distance of
      // 64 still passes, 65 is far off.
      if (NeighbourhoodDistance(p, peer, x, y) > 64) ++result.farOff;
      if (IsFlat(peer, x, y)) {
        ++result.interior;
        // Inside a flat area the neighbours share one colour, so the pixel at the same place is
        // enough and the tight limit of 2 can apply.
        const int d = ChannelDistance(p, peer.At(x, y));
        result.maxInteriorDiff = std::max(result.maxInteriorDiff, d);
        if (d > 2) ++result.interiorOff;
      }
    }
  }
  return result;
}

std::string PixelAgreement::Describe() const {
  std::ostringstream s;
  if (sizeMismatch) return "sizes differ";
  // FarShare is a fraction, hence the factor: 3 far-off pixels of 200 print as 1.5 %.
  s << farOff << " of " << pixels << " pixels far off (" << FarShare() * 100.0 << " %), " << interiorOff << " of "
    << interior << " interior pixels off by more than 2 (largest " << maxInteriorDiff << ")";
  return s.str();
}

// The pixels follow the header unchanged, so `rgb` must hold width * height * 3 bytes for the file
// to be readable.
bool WritePpm(const std::string& path, const RgbImage& image) {
  std::string header = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  std::vector<uint8_t> data(header.begin(), header.end());
  data.insert(data.end(), image.rgb.begin(), image.rgb.end());
  return WriteFile(path, data);
}

}  // namespace kltest
