// The DCT stage against djpeg, which decodes with the same library: JPEG files of every colour
// layout made by libjpeg's compressor, and the corpus's JPEG images, decode to djpeg's samples.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "tests/filters/filter_test_util.h"
#include "tests/filters/jpeg_fixture.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

// djpeg's samples of a JPEG file: gray or RGB; CMYK is written as RGB with R = C x K / 255.
Bytes Djpeg(const Bytes& jpeg, int* width = nullptr, int* height = nullptr) {
  const std::string path = TempDir() + "/in.jpg";
  if (!WriteFile(path, jpeg)) return {};
  ToolResult r = RunTool({"djpeg", "-pnm", path}, 60);
  if (r.exitCode != 0) return {};
  return PnmSamples(Bytes(r.out.begin(), r.out.end()), width, height);
}

Bytes CmykAsDjpegWritesIt(const Bytes& cmyk) {
  Bytes rgb;
  for (size_t i = 0; i + 3 < cmyk.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      rgb.push_back(static_cast<uint8_t>(cmyk[i + c] * static_cast<double>(cmyk[i + 3]) / 255.0 + 0.5));
  return rgb;
}

Bytes Ours(Bytes jpeg, int32_t colorTransform = -1) {
  KLFilterParams p;
  p.colorTransform = colorTransform;
  return Decode(STREAM_DCT, std::move(jpeg), p, 4099);
}

TEST(DctConformance, EveryLayoutDecodesAsDjpeg) {
  if (!HaveTool("djpeg")) GTEST_SKIP() << "djpeg is not installed";
  struct Case {
    const char* what;
    J_COLOR_SPACE input, stored;
    bool adobe, progressive;
    int width, height;
  };
  const Case cases[] = {
      {"gray", JCS_GRAYSCALE, JCS_GRAYSCALE, false, false, 64, 48},
      {"YCbCr", JCS_RGB, JCS_YCbCr, false, false, 99, 71},
      {"YCbCr progressive", JCS_RGB, JCS_YCbCr, false, true, 130, 17},
      {"RGB stored as RGB", JCS_RGB, JCS_RGB, true, false, 40, 40},
      {"CMYK (Adobe)", JCS_CMYK, JCS_CMYK, true, false, 57, 33},
      {"YCCK (Adobe)", JCS_CMYK, JCS_YCCK, true, true, 57, 33},
  };
  for (const Case& c : cases) {
    JpegLayout layout;
    layout.input = c.input;
    layout.stored = c.stored;
    layout.adobe = c.adobe;
    layout.jfif = !c.adobe;
    layout.progressive = c.progressive;
    layout.width = c.width;
    layout.height = c.height;
    const Bytes jpeg = EncodeJpeg(layout);
    Bytes want = Djpeg(jpeg);
    ASSERT_FALSE(want.empty()) << c.what;
    Bytes got = Ours(jpeg);
    if (ComponentsOfSpace(c.stored) == 4) {
      ASSERT_EQ(got.size(), static_cast<size_t>(c.width * c.height * 4)) << c.what;
      got = CmykAsDjpegWritesIt(got);
    }
    EXPECT_TRUE(SameBytes(got, want)) << c.what;
    // ColorTransform 0 changes nothing where the data is not YCbCr or has an Adobe marker.
    if (c.adobe || c.stored == JCS_GRAYSCALE) {
      EXPECT_TRUE(SameBytes(Ours(jpeg, 0), Ours(jpeg))) << c.what;
    }
  }
}

// The corpus's images whose only filter is DCTDecode without parameters: their data, taken out
// by pdfimages -j, decodes as djpeg decodes it.
TEST(DctConformance, CorpusImagesDecodeAsDjpeg) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  if (!HaveTool("djpeg") || !HaveTool("pdfimages")) GTEST_SKIP() << "peer tools missing";
  int compared = 0;
  std::vector<std::string> mismatches;
  for (const std::string& file : CorpusFiles()) {
    auto raw = ReadFile(file);
    if (!raw) continue;
    const std::string text(raw->begin(), raw->end());
    if (text.find("DCTDecode") == std::string::npos) continue;
    const std::string dir = TempDir() + "/dct-" + std::to_string(compared + mismatches.size()) +
                            "-" + std::filesystem::path(file).stem().string();
    std::filesystem::create_directories(dir);
    if (RunTool({"pdfimages", "-j", file, dir + "/img"}, 60).exitCode != 0) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() != ".jpg") continue;
      auto jpeg = ReadFile(entry.path().string());
      if (!jpeg || jpeg->empty()) continue;
      int width = 0, height = 0;
      const Bytes want = Djpeg(*jpeg, &width, &height);
      if (want.empty()) continue;  // djpeg refuses it (or it is CMYK): no oracle
      Bytes got = Ours(*jpeg);
      if (got.size() == static_cast<size_t>(width) * height * 4) got = CmykAsDjpegWritesIt(got);
      if (got == want) {
        ++compared;
      } else {
        mismatches.push_back(entry.path().string());
      }
    }
  }
  EXPECT_GT(compared, CorpusMinimum(20));
  std::printf("%d corpus JPEG images decode as djpeg decodes them\n", compared);
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " differ, first " << mismatches[0];
}

}  // namespace
}  // namespace kltest
