// Decoded samples of the corpus images against pdfimages: every image XObject that pdfimages
// extracts in DeviceGray, DeviceRGB or Indexed (over a device space) at 1, 2, 4 or 8 bits per
// component, coded without a lossy codec, decodes to exactly its pixels wherever the data
// reaches. One child process per
// file with a time limit; pdfimages failing on a file leaves it without an oracle.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "content/color_space.h"
#include "content/image.h"
#include "content/derived_color_space.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "raster/bitmap.h"
#include "security/sec_hand_std.h"
#include "tests/support/corpus_oracles.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/opened_doc.h"
#include "tests/support/test_support.h"
#include "tests/support/peer_cache.h"

namespace {

constexpr int kImageSecondsPerFile = 120;

// One line of `pdfimages -list`.
struct ListedImage {
  int index = 0;  // the number in pdfimages' file names
  std::string type, color, enc;
  int width = 0, height = 0, bpc = 0, object = 0;
};

std::vector<ListedImage> ListImages(const std::string& text) {
  std::vector<ListedImage> images;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    ListedImage image;
    int page = 0, comp = 0, gen = 0;
    std::string interp;
    // Inline images list "[inline]" for the object and are left out.
    if (!(fields >> page >> image.index >> image.type >> image.width >> image.height >> image.color >> comp >>
          image.bpc >> image.enc >> interp >> image.object >> gen))
      continue;
    images.push_back(image);
  }
  return images;
}

bool Comparable(const ListedImage& image) {
  if (image.type != "image" || image.object <= 0) return false;
  // JBIG2 images are compared by the JBIG2 decoder's own tests.
  if (image.enc != "image" && image.enc != "ccitt") return false;
  if (image.color != "gray" && image.color != "rgb" && image.color != "index") return false;
  return image.bpc == 1 || image.bpc == 2 || image.bpc == 4 || image.bpc == 8;
}

// Device spaces, and Indexed over one, convert the same way in every program.
bool DeviceSpace(const CPDFCSBase* space) {
  if (!space) return false;
  if (space->type == CPDFCSBase::kIndexed) space = static_cast<const CPDFCSIndexed*>(space)->base;
  return space->type == CPDFCSBase::kDeviceGray || space->type == CPDFCSBase::kDeviceRGB;
}

// "same", "differs N of M", or a reason to skip. Channels may differ by `tolerance`.
std::string CompareImage(CPDFParser& store, const ListedImage& listed, const std::string& pnm, int tolerance) {
  CPDFImage image;
  image.store = &store;
  CPDFObj ref;
  ref.SetRef(listed.object, 0);
  CPDFParser::CopyResolved(&store, image.value, &ref);
  image.flags |= CPDFImage::kFewXObjects;
  image.Load();
  if (!DeviceSpace(image.colorSpace)) return "skip-space";
  if (image.width != listed.width || image.height != listed.height) return "skip-size";
  if (int64_t{image.width} * image.height > CPDFImage::kDefaultDecodePixels) return "skip-large";
  const auto peer = kltest::ReadPnm(pnm);
  if (!peer) return "skip-nopeer";
  const CKLBmp32* bitmap = image.DecodeRGBA();
  if (!bitmap) return "undecoded";
  const kltest::RgbImage ours = kltest::RgbFromBgra(bitmap->pixels, bitmap->width, bitmap->height, bitmap->stride);
  if (ours.width != peer->width || ours.height != peer->height) return "differs-size";
  int64_t differing = 0, opaque = 0;
  for (int y = 0; y < ours.height; ++y) {
    // Our bitmap is bottom-up; pixels the data does not reach are transparent and have no
    // defined colour.
    const uint8_t* alpha = bitmap->Row(bitmap->height - 1 - y) + 3;
    for (int x = 0; x < ours.width; ++x) {
      const uint8_t* a = ours.At(x, ours.height - 1 - y);
      const uint8_t* b = peer->At(x, y);
      if (!alpha[4 * x]) continue;
      ++opaque;
      if (std::abs(a[0] - b[0]) > tolerance || std::abs(a[1] - b[1]) > tolerance || std::abs(a[2] - b[2]) > tolerance)
        ++differing;
    }
  }
  if (!opaque) return "skip-nodata";
  if (!differing) return "same";
  return "differs " + std::to_string(differing) + "/" + std::to_string(int64_t{ours.width} * ours.height);
}

void CompareFile(const std::string& path, const std::string& dir, FILE* out, int tolerance = 0) {
  const kltest::ToolResult list = kltest::RunPeer({"pdfimages", "-list", path});
  if (list.exitCode != 0) return;
  std::vector<ListedImage> images = ListImages(list.out);
  bool any = false;
  for (const ListedImage& image : images) any = any || Comparable(image);
  if (!any) return;
  if (kltest::RunTool({"pdfimages", path, dir + "/img"}, 60).exitCode != 0) return;
  kltest::OpenedDoc opened(path);
  if (!opened.IsOpen()) return;
  CPDFDoc& doc = opened.doc;
  std::set<int> seen;
  for (const ListedImage& image : images) {
    if (!Comparable(image) || !seen.insert(image.object).second) continue;
    char name[32];
    // pdfimages writes 1-bit gray images as bitmaps, the rest as RGB.
    std::snprintf(name, sizeof name, "/img-%03d.%s", image.index, image.bpc == 1 && image.color == "gray" ? "pbm" : "ppm");
    std::fprintf(out, "%d %s %d %s\n", image.object, image.color.c_str(), image.bpc,
                 CompareImage(doc.store, image, dir + name, tolerance).c_str());
  }
}

TEST(ImageConformance, CorpusImagesDecodeToThePixelsOfPdfimages) {
  const std::vector<std::string> files = kltest::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  if (!kltest::HaveTool("pdfimages")) GTEST_SKIP() << "no pdfimages";
  int same = 0, skipped = 0;
  std::map<std::string, int> sameByKind;  // "gray 1", "rgb 8", ...
  std::vector<std::string> problems;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = kltest::CorpusName(files[i]);
    const std::string dir = kltest::TempDir() + "/images" + std::to_string(i);
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const kltest::ChildResult child =
        kltest::RunInChild([&](FILE* out) { CompareFile(files[i], dir, out); }, kImageSecondsPerFile);
    std::filesystem::remove_all(dir, error);
    if (!child.finished) {
      problems.push_back(name + ": crashed or ran out of time");
      continue;
    }
    std::istringstream lines(child.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find(" same") != std::string::npos) {
        ++same;
        ++sameByKind[line.substr(line.find(' ') + 1, line.find(" same") - line.find(' ') - 1)];
      } else if (line.find(" skip-") != std::string::npos) {
        ++skipped;
      } else {
        problems.push_back(name + ": object " + line);
      }
    }
  }
  std::printf("%d images equal pdfimages, %d without a comparable oracle\n", same, skipped);
  for (const auto& [kind, count] : sameByKind) std::printf("  %s bits: %d\n", kind.c_str(), count);
  EXPECT_GT(same, 0);
  std::string all;
  for (const std::string& p : problems) all += p + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << all;
}

// Images made here for the depths and Decode arrays that the corpus lacks.
TEST(ImageConformance, SyntheticImagesDecodeToThePixelsOfPdfimages) {
  if (!kltest::HaveTool("pdfimages")) GTEST_SKIP() << "no pdfimages";
  struct Case {
    const char* entries;
    int bitsPerPixel;
    int tolerance;
  };
  const Case cases[] = {
      {"/ColorSpace /DeviceGray /BitsPerComponent 8", 8, 0},
      {"/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]", 8, 0},
      {"/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [0.2 0.6]", 8, 0},
      {"/ColorSpace /DeviceGray /BitsPerComponent 4", 4, 0},
      {"/ColorSpace /DeviceGray /BitsPerComponent 2 /Decode [1 0]", 2, 0},
      {"/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]", 1, 0},
      {"/ColorSpace /DeviceRGB /BitsPerComponent 4", 12, 0},
      // Reals are read as truncated decimal fractions, so 0.5 lies a hair below one half and its
      // byte one level below pdfimages'.
      {"/ColorSpace /DeviceRGB /BitsPerComponent 2 /Decode [1 0 0 1 0.5 1]", 6, 1},
      {"/ColorSpace /DeviceRGB /BitsPerComponent 1", 3, 0},
      {"/ColorSpace [/Indexed /DeviceRGB 3 <FF0000 00FF00 0000FF 808080>] /BitsPerComponent 2", 2, 0},
      {"/ColorSpace [/Indexed /DeviceGray 15 <00112233445566778899AABBCCDDEEFF>] /BitsPerComponent 4 /Decode [15 0]", 4, 0},
  };
  const int size = 19;  // rows that end inside a byte
  std::vector<std::string> problems;
  int same = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string data((static_cast<size_t>(size) * cases[i].bitsPerPixel + 7) / 8 * size, '\0');
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(k * 37 + 11);
    const std::string pdf = kltest::ContentPagePdf(
        64, 64, "q 64 0 0 64 0 0 cm /Im Do Q", "/XObject << /Im 5 0 R >>",
        {kltest::StreamObject("/Type /XObject /Subtype /Image /Width 19 /Height 19 " + std::string(cases[i].entries), data)});
    const std::string dir = kltest::TempDir() + "/synthetic" + std::to_string(i);
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const std::string path = dir + "/image.pdf";
    ASSERT_TRUE(kltest::WriteFile(path, pdf));
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    ASSERT_NE(out, nullptr);
    CompareFile(path, dir, out, cases[i].tolerance);
    std::fclose(out);
    const std::string verdict = text ? text : "";
    std::free(text);
    std::filesystem::remove_all(dir, error);
    if (verdict.find(" same") != std::string::npos) {
      ++same;
    } else {
      problems.push_back(std::string(cases[i].entries) + ": " + (verdict.empty() ? "not compared" : verdict));
    }
  }
  std::string all;
  for (const std::string& p : problems) all += p + "\n";
  EXPECT_EQ(same, static_cast<int>(std::size(cases))) << all;
}

}  // namespace
