// The JPX and WebP stages against the libraries' own tools: images made by opj_compress and
// cwebp from samples the tests write, decoded by opj_decompress and dwebp.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "filters/jpx_stage.h"
#include "filters/webp_stage.h"
#include "tests/filters/filter_test_util.h"
#include "tests/filters/jpeg_fixture.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

// One component of a raw image: its size and samples (signed values for signed components).
struct Plane {
  // The component's own grid, which is smaller than the image when the component is subsampled;
  // `samples` holds `height` rows of `width` values, top row first.
  int width, height;
  std::vector<int32_t> samples;
  bool sign = false;
};

// Samples with gradients and edges, in range for `bits` and `sign`.
Plane MakePlane(int width, int height, int bits, bool sign, int seed) {
  // `sign` keeps its default of false here, even for signed samples: OpjCompress takes the sign as
  // an argument. In this file only OpjDecompress fills the field, from the PGX header.
  Plane p{width, height, {}};
  const int32_t range = 1 << bits;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The terms are non-negative, so the remainder lies in 0 to range - 1, and subtracting half
      // the range gives a valid signed value. With 8 bits and seed 0, x = 5, y = 0 gives 70 from
      // the gradient plus 85 from the checker, 155, or 27 when signed. The seed changes the
      // slopes, so components differ and a swapped pair shows up.
      int32_t v = (x * (7 + seed) * (range / 256 + 1) + y * (3 + 2 * seed) * (range / 128 + 1) +
                   ((x / 5 + y / 3) % 2) * range / 3) %
                  range;
      p.samples.push_back(sign ? v - range / 2 : v);
    }
  return p;
}

// opj_compress's raw input: the planes one after the other, big-endian 2-byte samples above 8 bits.
Bytes RawInput(const std::vector<Plane>& planes, int bits) {
  Bytes out;
  for (const Plane& p : planes)
    for (int32_t v : p.samples) {
      // Negative samples go out in two's complement: -2048 in 12 bits becomes the bytes F8 00.
      if (bits > 8) out.push_back(static_cast<uint8_t>(v >> 8));
      out.push_back(static_cast<uint8_t>(v));
    }
  return out;
}

// A JPEG 2000 file (`extension` jp2 or j2k) made by opj_compress, lossless.
Bytes OpjCompress(const std::vector<Plane>& planes, int bits, bool sign, const std::string& extension,
                  const std::string& sampling = "") {
  // An empty result stands for failure: an input that can't be written, a tool that exits with an
  // error, or an output that can't be read. `planes` must not be empty, as the image size is taken
  // from component 0.
  const std::string dir = TempDir();
  const std::string in = dir + "/in.raw", out = dir + "/out." + extension;
  if (!WriteFile(in, RawInput(planes, bits))) return {};
  // The subsampled RGB case gives "37,23,3,8,u@1x1:2x1:1x2": width, height, component count, bits,
  // sign, then the step of each component. The size is that of the full grid, so component 0 must
  // not be subsampled.
  std::string format = std::to_string(planes[0].width) + "," + std::to_string(planes[0].height) +
                       "," + std::to_string(planes.size()) + "," + std::to_string(bits) + "," +
                       (sign ? "s" : "u") + sampling;
  // Without this, an output left by an earlier call could be read as the result of this one.
  std::remove(out.c_str());
  // `-n 3` asks for three resolutions, that is two halvings, which even the 5 x 4 images of the
  // read test have room for.
  if (RunTool({"opj_compress", "-i", in, "-o", out, "-F", format, "-n", "3"}, 60).exitCode != 0)
    return {};
  return ReadFile(out).value_or(Bytes{});
}

// The component samples opj_decompress gives, from its PGX output (one file per component).
std::vector<Plane> OpjDecompress(const Bytes& file, const std::string& extension) {
  // Each call gets a directory of its own. The loop below stops at the first missing component
  // number, so a leftover file from an image with more components would otherwise be counted as
  // part of this one.
  static int calls = 0;
  const std::string dir = TempDir() + "/opj-" + std::to_string(calls++);
  std::filesystem::create_directories(dir);
  const std::string in = dir + "/dec." + extension, out = dir + "/dec.pgx";
  std::vector<Plane> planes;
  if (!WriteFile(in, file)) return planes;
  if (RunTool({"opj_decompress", "-i", in, "-o", out}, 60).exitCode != 0) return planes;
  for (int c = 0;; ++c) {
    auto pgx = ReadFile(dir + "/dec_" + std::to_string(c) + ".pgx");
    if (!pgx) break;
    // Only the start of the file is turned into a string, as the header is short text and the rest
    // is binary samples.
    std::string header(pgx->begin(), pgx->begin() + std::min<size_t>(pgx->size(), 64));
    char endian[3] = {}, sign = 0;
    int bits = 0, width = 0, height = 0, used = 0;
    // `%n` is not counted in sscanf's result, so five fields mean a complete header. A header that
    // doesn't parse ends the loop with the planes read so far, which callers notice by the plane
    // count.
    if (std::sscanf(header.c_str(), "PG %2s %c %d %d %d%n", endian, &sign, &bits, &width, &height,
                    &used) != 5)
      break;
    Plane p{width, height, {}, sign == '-'};
    // Exactly one byte separates the header from the samples. Skipping whitespace in general would
    // be wrong, since a first sample may have the value of a space or newline.
    const uint8_t* data = pgx->data() + used + 1;
    const int bytes = bits > 8 ? 2 : 1;
    for (int i = 0; i < width * height; ++i) {
      // "ML" means the most significant byte comes first; otherwise the low byte does. Samples of
      // up to 8 bits take one byte and have no order.
      uint32_t v = bytes == 2 ? (std::string(endian) == "ML" ? data[2 * i] << 8 | data[2 * i + 1]
                                                             : data[2 * i + 1] << 8 | data[2 * i])
                              : data[i];
      int32_t s = static_cast<int32_t>(v);
      // Sign extension from the file's precision: a raw 12-bit 0x800 is 2048, has its top bit set
      // and becomes 2048 - 4096 = -2048.
      if (sign == '-' && (v >> (bits - 1)) & 1) s -= 1 << bits;
      p.samples.push_back(s);
    }
    planes.push_back(std::move(p));
  }
  return planes;
}

// A sample reduced to a byte as the stage reduces it, with the first component's precision and
// sign: raised by half the range when signed, then the top 8 bits.
uint8_t Reduced(int32_t s, int bits, bool sign) {
  // For 12-bit signed samples, -2048 becomes 0 and 2047 becomes 4095 >> 4 = 255; for 8-bit signed
  // ones, -1 becomes 127. The sum is made in 64 bits so that a high precision can't overflow it.
  // Precisions below 8 bits are not scaled up.
  const int64_t v = s + (sign ? int64_t{1} << (bits - 1) : 0);
  return static_cast<uint8_t>(bits > 8 ? v >> (bits - 8) : v);
}

// Component `p` at the output pixel (x, y), upsampled to the grid of component 0.
int32_t At(const std::vector<Plane>& planes, size_t p, int x, int y) {
  const Plane& plane = planes[p];
  // The step is the size ratio rounded up, because subsampled sizes are themselves rounded up. For
  // 37 columns against 19 it is 2, so x = 36 reads sample 18, the last one; a component of full
  // size gets step 1. Samples are repeated, not interpolated.
  const int dx = planes[0].width / plane.width + (planes[0].width % plane.width ? 1 : 0);
  const int dy = planes[0].height / plane.height + (planes[0].height % plane.height ? 1 : 0);
  return plane.samples[static_cast<size_t>(y / dy) * plane.width + x / dx];
}

// What the stage reports and delivers. `pixels` holds the colour components interleaved,
// `alphaSamples` the alpha component on its own, and `alpha` is that component's index or -1 if
// there is none.
struct JpxResult {
  int16_t components = 0, alpha = -1, precision = 0;
  Bytes pixels, alphaSamples;
};

// `file` is taken by value because the stage is given a writable pointer to it. The `true` tells
// the stage that it doesn't own the input, so the vector frees the bytes, after the stage is
// deleted.
JpxResult OursJpx(Bytes file, int32_t chunk = 4096) {
  JpxResult r;
  auto* stage = static_cast<CPDFStreamJPX*>(
      KLCreateStage(STREAM_JPX, file.data(), static_cast<int64_t>(file.size()), true, {}));
  r.components = stage->componentCount;
  r.alpha = stage->alphaComponent;
  r.precision = stage->precision;
  Bytes buffer(static_cast<size_t>(chunk));
  // A read may return less than `chunk` and not be the last, since only whole pixels are
  // delivered: 4095 bytes of 4096 for RGB. Only a count of 0 or below ends the loop.
  for (int32_t n; (n = stage->ReadBytes(buffer.data(), chunk)) > 0;)
    r.pixels.insert(r.pixels.end(), buffer.begin(), buffer.begin() + n);
  for (int32_t n; (n = CPDFStreamJPX::ReadAlpha(stage, buffer.data(), chunk)) > 0;)
    r.alphaSamples.insert(r.alphaSamples.end(), buffer.begin(), buffer.begin() + n);
  delete stage;
  return r;
}

// Each case makes planes, packs them with opj_compress and decodes the file twice. The expected
// bytes are built from opj_decompress's planes through At and Reduced, so the test covers the
// stage's choice of components, upsampling and reduction to bytes as well as the decoding.
TEST(JpxConformance, ComponentLayoutsDecodeAsOpjDecompress) {
  if (!HaveTool("opj_compress") || !HaveTool("opj_decompress")) GTEST_SKIP() << "no OpenJPEG tools";
  struct Case {
    const char* what;
    int count, bits;
    bool sign;
    const char* extension;
    const char* sampling;
    int16_t components, alpha;
  };
  // The last two values are the expected colour component count and alpha index. The container
  // matters: four components are RGB plus alpha in a jp2 file, but four plain components in a bare
  // codestream. With five, the first four are colour and the fifth is alpha.
  const Case cases[] = {
      {"RGB file", 3, 8, false, "jp2", "", 3, -1},
      {"RGB codestream", 3, 8, false, "j2k", "", 3, -1},
      {"gray", 1, 8, false, "jp2", "", 1, -1},
      {"gray with alpha", 2, 8, false, "jp2", "", 1, 1},
      {"12-bit", 1, 12, false, "j2k", "", 1, -1},
      {"12-bit signed", 1, 12, true, "jp2", "", 1, -1},
      {"8-bit signed", 1, 8, true, "jp2", "", 1, -1},
      {"RGB with alpha", 4, 8, false, "jp2", "", 3, 3},
      {"four components, no colour space", 4, 8, false, "j2k", "", 4, -1},
      {"five components", 5, 8, false, "j2k", "", 4, 4},
      {"subsampled", 3, 8, false, "jp2", "@1x1:2x1:1x2", 3, -1},
      {"subsampled alpha", 2, 8, false, "jp2", "@1x1:2x2", 1, 1},
  };
  for (const Case& c : cases) {
    // Odd sizes make the subsampled components round up, 37 x 23 to 19 or 12, which exercises the
    // edge of the upsampling.
    const int width = 37, height = 23;
    std::vector<Plane> planes;
    for (int i = 0; i < c.count; ++i) {
      // Component sizes follow the sampling: the raw input holds each at its own size.
      int dx = 1, dy = 1;
      std::string s = c.sampling;
      // Walks the list up to entry i and keeps the last step read. For i = 2, "@1x1:2x1:1x2"
      // yields 1x1, 2x1 and finally 1x2, so the component is 37 x 12. Only the first entry has the
      // '@' to step over, and an empty list leaves 1x1.
      for (int skip = 0; skip <= i && !s.empty(); ++skip) {
        std::sscanf(s.c_str() + (skip == 0 ? 1 : 0), "%dx%d", &dx, &dy);
        const size_t next = s.find(':');
        s = next == std::string::npos ? "" : s.substr(next + 1);
      }
      planes.push_back(MakePlane((width + dx - 1) / dx, (height + dy - 1) / dy, c.bits, c.sign, i));
    }
    const Bytes file = OpjCompress(planes, c.bits, c.sign, c.extension, c.sampling);
    ASSERT_FALSE(file.empty()) << c.what;
    const std::vector<Plane> want = OpjDecompress(file, c.extension);
    ASSERT_EQ(want.size(), planes.size()) << c.what;
    const JpxResult got = OursJpx(file);
    EXPECT_EQ(got.components, c.components) << c.what;
    EXPECT_EQ(got.alpha, c.alpha) << c.what;
    EXPECT_EQ(got.precision, c.bits) << c.what;
    Bytes pixels, alpha;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // `want` also holds the alpha plane, so the loop stops at the colour count. Where no alpha
        // is expected, `alpha` stays empty and the comparison below checks that the stage delivers
        // none.
        for (int k = 0; k < c.components; ++k)
          pixels.push_back(Reduced(At(want, static_cast<size_t>(k), x, y), c.bits, c.sign));
        if (c.alpha >= 0)
          alpha.push_back(Reduced(At(want, static_cast<size_t>(c.alpha), x, y), c.bits, c.sign));
      }
    EXPECT_TRUE(SameBytes(got.pixels, pixels)) << c.what;
    EXPECT_TRUE(SameBytes(got.alphaSamples, alpha)) << c.what;
  }
}

// Checks the stage's upsampling against the tool's own, without going through At, so a mistake in
// that helper can't hide one in the stage.
TEST(JpxConformance, UpsampledComponentsMatchOpjDecompress) {
  if (!HaveTool("opj_compress") || !HaveTool("opj_decompress")) GTEST_SKIP() << "no OpenJPEG tools";
  // 8-bit components upsampled by opj_decompress itself, written as raw planes.
  const std::vector<Plane> planes = {MakePlane(33, 21, 8, false, 0), MakePlane(17, 21, 8, false, 1),
                                     MakePlane(33, 11, 8, false, 2)};
  const Bytes file = OpjCompress(planes, 8, false, "jp2", "@1x1:2x1:1x2");
  ASSERT_FALSE(file.empty());
  const std::string in = TempDir() + "/up.jp2", out = TempDir() + "/up.raw";
  ASSERT_TRUE(WriteFile(in, file));
  ASSERT_EQ(RunTool({"opj_decompress", "-i", in, "-o", out, "-upsample"}, 60).exitCode, 0);
  const Bytes want = ReadFile(out).value_or(Bytes{});
  const JpxResult got = OursJpx(file);
  // Must stop the test on a mismatch, as the loop below indexes `got.pixels` by the size of
  // `want`.
  ASSERT_EQ(got.pixels.size(), want.size());
  const size_t n = want.size() / 3;
  // The tool writes one whole component after the other, the stage interleaves them. With 33 x 21
  // = 693 pixels, byte 5 of the stage, component 2 of pixel 1, moves to 2 * 693 + 1 = 1387.
  Bytes planar(want.size());
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < 3; ++c) planar[c * n + i] = got.pixels[i * 3 + c];
  EXPECT_TRUE(SameBytes(planar, want));
}

TEST(JpxConformance, ReadsDeliverWholePixelsAndEnd) {
  if (!HaveTool("opj_compress")) GTEST_SKIP() << "no OpenJPEG tools";
  std::vector<Plane> planes = {MakePlane(5, 4, 8, false, 0), MakePlane(5, 4, 8, false, 1),
                               MakePlane(5, 4, 8, false, 2)};
  Bytes file = OpjCompress(planes, 8, false, "jp2");
  ASSERT_FALSE(file.empty());
  CPDFStream* stage =
      KLCreateStage(STREAM_JPX, file.data(), static_cast<int64_t>(file.size()), true, {});
  uint8_t buffer[64];
  EXPECT_EQ(stage->ReadBytes(buffer, 10), 9);  // three whole pixels
  EXPECT_EQ(stage->ReadBytes(buffer, 64), 51);  // the remaining 17
  EXPECT_EQ(stage->ReadBytes(buffer, 64), 0);
  // No alpha component: nothing.
  EXPECT_EQ(CPDFStreamJPX::ReadAlpha(static_cast<CPDFStreamJPX*>(stage), buffer, 64), 0);
  // The stage was made over the bytes of `file` without owning them, so it goes before `file` is
  // assigned again.
  delete stage;
  // Alpha is bounded by the alpha component's samples, however many are asked for.
  planes.resize(2);
  file = OpjCompress(planes, 8, false, "jp2");
  stage = KLCreateStage(STREAM_JPX, file.data(), static_cast<int64_t>(file.size()), true, {});
  // Two components are gray with alpha: 20 pixels give 20 colour bytes, and the 20 alpha samples
  // come only through ReadAlpha, here as 15 and then 5.
  EXPECT_EQ(stage->ReadBytes(buffer, 64), 20);
  auto* jpx = static_cast<CPDFStreamJPX*>(stage);
  EXPECT_EQ(CPDFStreamJPX::ReadAlpha(jpx, buffer, 15), 15);
  EXPECT_EQ(CPDFStreamJPX::ReadAlpha(jpx, buffer, 64), 5);
  EXPECT_EQ(CPDFStreamJPX::ReadAlpha(jpx, buffer, 64), 0);
  delete stage;
}

// The corpus's JPEG 2000 images, taken out by pdfimages -jp2, decode to opj_decompress's samples
// reduced as the stage reduces them.
TEST(JpxConformance, CorpusImagesDecodeAsOpjDecompress) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  if (!HaveTool("opj_decompress") || !HaveTool("pdfimages")) GTEST_SKIP() << "peer tools missing";
  int compared = 0, n = 0;
  for (const std::string& file : CorpusFilesHolding("JPXDecode")) {
    // A numbered directory per PDF keeps the images of one from being compared again under the
    // name of the next.
    const std::string dir = TempDir() + "/jpx-corpus-" + std::to_string(n++);
    std::filesystem::create_directories(dir);
    if (RunTool({"pdfimages", "-jp2", file, dir + "/img"}, 120).exitCode != 0) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      // pdfimages writes images of other encodings in other formats, which are no concern of this
      // test.
      if (entry.path().extension() != ".jp2") continue;
      const Bytes data = ReadFile(entry.path().string()).value_or(Bytes{});
      const std::vector<Plane> want = OpjDecompress(data, "jp2");
      const JpxResult got = OursJpx(data);
      const std::string what = file + " " + entry.path().filename().string();
      if (want.empty() || got.components <= 0) continue;  // no oracle, or nothing to compare
      ASSERT_GE(want.size(), static_cast<size_t>(got.components)) << what;
      // The first component's sign is used for the other components and alpha too, matching
      // Reduced. The precision comes from the stage itself here; the layout test is the one that
      // checks it against a known value.
      const bool sign = want[0].sign;
      Bytes pixels, alpha;
      for (int y = 0; y < want[0].height; ++y)
        for (int x = 0; x < want[0].width; ++x) {
          for (int k = 0; k < got.components; ++k)
            pixels.push_back(Reduced(At(want, static_cast<size_t>(k), x, y), got.precision, sign));
          if (got.alpha >= 0)
            alpha.push_back(
                Reduced(At(want, static_cast<size_t>(got.alpha), x, y), got.precision, sign));
        }
      EXPECT_TRUE(SameBytes(got.pixels, pixels)) << what;
      EXPECT_TRUE(SameBytes(got.alphaSamples, alpha)) << what;
      ++compared;
    }
  }
  std::printf("%d corpus JPEG 2000 images decode as opj_decompress decodes them\n", compared);
  // The loop passes over files and images it can't compare, so without a minimum the test could
  // succeed having compared nothing.
  EXPECT_GE(compared, 20);
}

TEST(JpxStage, DataTheLibraryRefusesDeliversNothing) {
  for (Bytes data : {ToBytes("not JPEG 2000"), Bytes{0xFF, 0x4F, 0xFF, 0x51, 0, 0},
                     Bytes{0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10}}) {
    auto* stage = static_cast<CPDFStreamJPX*>(
        KLCreateStage(STREAM_JPX, data.data(), static_cast<int64_t>(data.size()), true, {}));
    ASSERT_NE(stage, nullptr);
    // Refused data still yields a stage; the refusal shows in a component count of 0 or below, the
    // same sign by which the corpus test skips an image.
    EXPECT_LE(stage->componentCount, 0);
    EXPECT_TRUE(Drain(stage).empty());
  }
}

// A PAM file with alpha, as cwebp reads it.
Bytes Pam(int width, int height, const Bytes& rgba) {
  // The samples follow the newline after ENDHDR directly, without padding, so `rgba` must hold
  // width * height * 4 bytes.
  const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                             std::to_string(height) +
                             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), rgba.begin(), rgba.end());
  return out;
}

TEST(WebPConformance, DecodesAsDwebpInBlueGreenRedOrder) {
  if (!HaveTool("cwebp") || !HaveTool("dwebp")) GTEST_SKIP() << "no WebP tools";
  const int width = 45, height = 31;
  // The fourth component serves as alpha and varies over the image, starting from 0 at the first
  // pixel, so transparent and partly transparent pixels are covered.
  const Bytes rgba = JpegSamples(width, height, 4);
  const std::string dir = TempDir();
  ASSERT_TRUE(WriteFile(dir + "/in.pam", Pam(width, height, rgba)));
  for (const char* mode : {"-lossless", "-q"}) {
    std::vector<std::string> args = {"cwebp", mode};
    // `-q` takes a value, `-lossless` does not.
    if (std::string(mode) == "-q") args.push_back("80");
    args.insert(args.end(), {dir + "/in.pam", "-o", dir + "/out.webp"});
    ASSERT_EQ(RunTool(args, 60).exitCode, 0) << mode;
    const Bytes webp = ReadFile(dir + "/out.webp").value_or(Bytes{});
    // The reference is dwebp's output, not the samples written above: lossy coding changes them,
    // and even lossless cwebp may by default alter the colour under fully transparent pixels.
    ASSERT_EQ(RunTool({"dwebp", dir + "/out.webp", "-pam", "-o", dir + "/out.pam"}, 60).exitCode, 0);
    const Bytes pam = ReadFile(dir + "/out.pam").value_or(Bytes{});
    // Taking the last 45 * 31 * 4 = 5580 bytes avoids parsing the PAM header, whose length varies.
    const Bytes want(pam.end() - width * height * 4, pam.end());
    Bytes bgra, bgr;
    for (size_t i = 0; i < want.size(); i += 4) {
      // From red, green, blue, alpha to blue, green, red, alpha. The three-byte form is the same
      // pixel with alpha dropped, not blended into the colour.
      const uint8_t px[4] = {want[i + 2], want[i + 1], want[i], want[i + 3]};
      bgra.insert(bgra.end(), px, px + 4);
      bgr.insert(bgr.end(), px, px + 3);
    }
    for (bool alpha : {true, false}) {
      KLFilterParams p;
      p.alpha = alpha;
      // A fresh copy for each stage, which takes a writable pointer and leaves ownership here.
      Bytes input = webp;
      auto* stage = static_cast<CPDFStreamWebP*>(KLCreateStage(
          STREAM_WEBP, input.data(), static_cast<int64_t>(input.size()), true, p));
      EXPECT_EQ(stage->width, width);
      EXPECT_EQ(stage->height, height);
      // 1395 pixels make 5580 bytes with alpha and 4185 without; rows have no padding, though 45 *
      // 3 = 135 is no multiple of 4.
      EXPECT_EQ(stage->pixelBytes, width * height * (alpha ? 4 : 3));
      EXPECT_TRUE(SameBytes(Drain(stage, 1000), alpha ? bgra : bgr)) << mode << alpha;
    }
  }
}

TEST(WebPStage, DataTheLibraryRefusesDeliversNothing) {
  // A header claiming 16383 x 16383 pixels with nothing behind it, and data that is no WebP.
  Bytes vp8l = {'R', 'I', 'F', 'F', 26, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L',
                13, 0, 0, 0, 0x2F, 0xFE, 0xFF, 0xFF, 0x0F, 0x00, 0, 0, 0, 0, 0, 0};
  for (Bytes data : {ToBytes("not WebP data"), vp8l}) {
    auto* stage = static_cast<CPDFStreamWebP*>(
        KLCreateStage(STREAM_WEBP, data.data(), static_cast<int64_t>(data.size()), true, {}));
    ASSERT_NE(stage, nullptr);
    // A size named in the header is not enough: `pixelBytes` counts decoded pixels, so it is 0
    // when decoding fails, and the stage itself still exists.
    EXPECT_EQ(stage->pixelBytes, 0);
    EXPECT_TRUE(Drain(stage).empty());
  }
}

}  // namespace
}  // namespace kltest
