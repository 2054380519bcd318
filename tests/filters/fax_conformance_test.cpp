// CCITT fax data in every form that libtiff's tiffcp writes (Group 3 one- and two-dimensional,
// with and without EOL padding, Group 4), put in a PDF image and decoded through the document's
// stream, bit for bit against tiffcp's own decode; and the corpus's fax images against pdfimages.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/pdf_doc.h"
#include "core/stream.h"
#include "security/sec_hand_std.h"
#include "tests/filters/filter_test_util.h"
#include "tests/filters/tiff_file.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/peer_cache.h"

namespace kltest {
namespace {

// A bilevel raster (1 = black) with what fax coding must handle: glyph-like blobs in lines, bars
// longer than the longest make-up code, a band of pixel noise and a checkerboard band.
Raster BilevelRaster(uint32_t width, uint32_t height, uint32_t seed) {
  Raster r{width, height, 1, 1, {}, 0};
  r.pixels.assign(r.RowBytes() * height, 0);
  auto set = [&](uint32_t x, uint32_t y) {
    if (x < width && y < height) r.pixels[y * r.RowBytes() + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  };
  uint32_t s = seed;
  auto next = [&] { return s = s * 1664525u + 1013904223u; };
  for (uint32_t line = 4; line + 14 < height; line += 24) {
    for (uint32_t x = 6; x + 12 < width; x += 9 + next() % 6) {
      if (next() % 7 == 0) x += 12;  // a word gap
      const uint32_t strokes = 2 + next() % 3;
      for (uint32_t k = 0; k < strokes; ++k) {
        const uint32_t x0 = x + next() % 8, y0 = line + next() % 12, len = 2 + next() % 8;
        const bool across = next() % 2;
        for (uint32_t i = 0; i < len; ++i)
          for (uint32_t t = 0; t < 2; ++t) across ? set(x0 + i, y0 + t) : set(x0 + t, y0 + i);
      }
    }
  }
  for (uint32_t y = height / 3; y < height / 3 + 3 && y < height; ++y)
    for (uint32_t x = 1; x + 1 < width; ++x) set(x, y);
  for (uint32_t y = height / 2; y < height / 2 + 4 && y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (next() % 3 == 0) set(x, y);
  for (uint32_t y = 2 * height / 3; y < 2 * height / 3 + 2 && y < height; ++y)
    for (uint32_t x = y % 2; x < width; x += 2) set(x, y);
  return r;
}

// A one-page PDF whose object 4 is the image with the fax data and parameters.
std::string FaxPdf(const Raster& r, const Bytes& data, const std::string& parms) {
  const std::string image = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(r.width) +
                            " /Height " + std::to_string(r.height) +
                            " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode"
                            " /DecodeParms << " + parms + " >> /Length " +
                            std::to_string(data.size()) + " >>\nstream\n" +
                            std::string(data.begin(), data.end()) + "\nendstream";
  return OnePagePdf({image});
}

// Rows of the stream object `number` as the document's chain decodes them, `rows` reads of a
// row each; fewer when a read delivers nothing.
Bytes DecodeObject(const std::string& pdf, int32_t number, int32_t rowBytes, int32_t rows) {
  std::vector<uint8_t> bytes(pdf.begin(), pdf.end());
  CKLStreamMemFix source(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Encrypted corpus files open with the empty user password.
  CPDFSecHandStd handler(reinterpret_cast<const WCHAR*>(u""), 0);
  CPDFDoc doc;
  if (doc.Open(&source, &handler, 0) != CPDFDoc::KLERR_OK) return ToBytes("<no document>");
  CPDFObj obj;
  doc.store.FetchObject(obj, CPDFRef{number, 0});
  if (obj.tag != PDFOBJ_STREAM) return ToBytes("<no stream>");
  CPDFStream* stage = doc.store.OpenStream(obj.stream);
  if (!stage) return ToBytes("<no stage>");
  Bytes out;
  Bytes row(static_cast<size_t>(rowBytes));
  for (int32_t y = 0; y < rows && stage->ReadBytes(row.data(), rowBytes) == rowBytes; ++y)
    out.insert(out.end(), row.begin(), row.end());
  delete stage;
  return out;
}

Bytes Inverted(Bytes b) {
  for (uint8_t& v : b) v = static_cast<uint8_t>(~v);
  return b;
}

class FaxConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp is not installed";
  }
};

TEST_F(FaxConformance, EveryTiffcpFormDecodesAsTiffcp) {
  struct Form {
    const char* scheme;
    const char* parms;
  };
  const Form forms[] = {
      {"g3:1d", "/K 0"},
      {"g3:1d:fill", "/K 0 /EncodedByteAlign true"},
      {"g3:2d", "/K 4"},
      {"g3:2d:fill", "/K 2 /EncodedByteAlign true"},
      {"g4", "/K -1"},
  };
  const Raster rasters[] = {BilevelRaster(1000, 300, 1), BilevelRaster(5300, 40, 2),
                            BilevelRaster(17, 9, 3)};
  for (const Raster& r : rasters) {
    const auto rowBytes = static_cast<int32_t>(r.RowBytes());
    for (const Form& f : forms) {
      const std::string what = std::string(f.scheme) + " " + std::to_string(r.width);
      const Compressed c = Tiffcp(r, f.scheme);
      ASSERT_FALSE(c.data.empty()) << what;
      ASSERT_EQ(c.decoded, r.pixels) << what;  // tiffcp's own round trip
      const std::string size = " /Columns " + std::to_string(r.width) + " /Rows " +
                               std::to_string(r.height);
      // Black is 1 in tiffcp's min-is-white data: BlackIs1 true delivers it as it is, the
      // default delivers it inverted.
      EXPECT_TRUE(SameBytes(DecodeObject(FaxPdf(r, c.data, f.parms + size + " /BlackIs1 true"), 4,
                                         rowBytes, static_cast<int32_t>(r.height)),
                            c.decoded))
          << what;
      EXPECT_TRUE(SameBytes(DecodeObject(FaxPdf(r, c.data, f.parms + size), 4, rowBytes,
                                         static_cast<int32_t>(r.height)),
                            Inverted(c.decoded)))
          << what;
    }
  }
}

TEST_F(FaxConformance, Group4EndOfBlock) {
  const Raster r = BilevelRaster(200, 50, 4);
  const Compressed c = Tiffcp(r, "g4");
  ASSERT_FALSE(c.data.empty());
  const int32_t rowBytes = static_cast<int32_t>(r.RowBytes());
  // tiffcp ends the data with an end-of-block code: reads past the image are white, whatever
  // Rows says.
  Bytes want = c.decoded;
  want.insert(want.end(), 3 * r.RowBytes(), 0);
  for (const char* rows : {"", " /Rows 50"}) {
    EXPECT_TRUE(SameBytes(DecodeObject(FaxPdf(r, c.data, std::string("/K -1 /Columns 200 /BlackIs1 true") + rows),
                                       4, rowBytes, 53),
                          want))
        << rows;
  }
}

// One image of `pdfimages -list`: its number in pdfimages's output, its object, its size and its
// type ("image", "stencil", or "mask" and "smask" for the mask of the image in `object`).
struct ListedImage {
  int index;
  int32_t object;
  int32_t width, height;
  std::string encoding;
  std::string type;
};

std::vector<ListedImage> ListImages(const std::string& file) {
  std::vector<ListedImage> images;
  ToolResult r = RunPeer({"pdfimages", "-list", file});
  if (r.exitCode != 0) return images;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    int page, index, width, height, comps, bpc;
    std::string type, color, enc, interp, object;
    if (!(f >> page >> index >> type >> width >> height >> color >> comps >> bpc >> enc >> interp >>
          object))
      continue;
    if (object == "[inline]") continue;
    images.push_back({index, std::stoi(object), width, height, enc, type});
  }
  return images;
}

// The object of a listed image's own stream: a mask row names the image it masks, whose /Mask
// or /SMask is the mask's stream. 0 when there is none.
int32_t OwnObject(const std::string& pdf, const ListedImage& image) {
  if (image.type != "mask" && image.type != "smask") return image.object;
  std::vector<uint8_t> bytes(pdf.begin(), pdf.end());
  CKLStreamMemFix source(bytes.data(), static_cast<int32_t>(bytes.size()));
  CPDFSecHandStd handler(reinterpret_cast<const WCHAR*>(u""), 0);
  CPDFDoc doc;
  if (doc.Open(&source, &handler, 0) != CPDFDoc::KLERR_OK) return 0;
  CPDFObj parent;
  doc.store.FetchObject(parent, CPDFRef{image.object, 0});
  if (parent.tag != PDFOBJ_STREAM) return 0;
  const CPDFObj* mask = parent.stream->dict.Find(image.type == "mask" ? "Mask" : "SMask");
  return mask && mask->tag == PDFOBJ_REF ? mask->ref.num : 0;
}

// Compares the file's fax images, decoded through our document, with pdfimages's PBM files, rows
// compared without the pad bits. PBM shows black as 1: an image's samples (0 is black) are their
// inverse, while a stencil or a mask is written with its samples as they are. Returns the number
// that agree and adds the others to `mismatches`.
int CompareWithPdfimages(const std::string& file, const std::string& dir, std::vector<std::string>* mismatches) {
  auto raw = ReadFile(file);
  if (!raw) return 0;
  const std::string pdf(raw->begin(), raw->end());
  std::vector<ListedImage> images = ListImages(file);
  std::filesystem::create_directories(dir);
  if (RunTool({"pdfimages", file, dir + "/img"}, 120).exitCode != 0) return 0;
  int compared = 0;
  std::set<int32_t> seen;
  for (const ListedImage& image : images) {
    if (image.encoding != "ccitt") continue;
    const int32_t object = OwnObject(pdf, image);
    if (object <= 0 || !seen.insert(object).second) continue;
    char name[32];
    std::snprintf(name, sizeof name, "/img-%03d.pbm", image.index);
    auto pbm = ReadFile(dir + name);
    if (!pbm) continue;
    const auto rowBytes = static_cast<size_t>((image.width + 7) / 8);
    const size_t size = rowBytes * static_cast<size_t>(image.height);
    if (pbm->size() < size) continue;
    const Bytes want(pbm->end() - static_cast<long>(size), pbm->end());
    // Decoded in a child: a corpus file must not take the test down with it.
    ChildResult child = RunInChild(
        [&](FILE* out) {
          const Bytes got = DecodeObject(pdf, object, static_cast<int32_t>(rowBytes), image.height);
          bool same = got.size() == size;
          const int pad = image.width % 8 ? 8 - image.width % 8 : 0;
          const auto mask = static_cast<uint8_t>(0xFF << pad);
          const uint8_t flip = image.type == "image" ? 0xFF : 0x00;
          for (size_t i = 0; same && i < size; ++i) {
            const uint8_t m = (i + 1) % rowBytes == 0 ? mask : 0xFF;
            same = ((got[i] ^ want[i] ^ flip) & m) == 0;
          }
          std::fputs(same ? "same" : "differs", out);
        },
        60);
    if (child.finished && child.out == "same") {
      ++compared;
    } else {
      mismatches->push_back(file + " object " + std::to_string(object) +
                            (child.finished ? "" : " (crashed or timed out)"));
    }
  }
  return compared;
}

TEST(FaxCorpus, ImagesDecodeAsPdfimages) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  if (!HaveTool("pdfimages")) GTEST_SKIP() << "pdfimages is not installed";
  int compared = 0, n = 0;
  std::vector<std::string> mismatches;
  for (const std::string& file : CorpusFilesHolding("CCITTFaxDecode")) {
    compared += CompareWithPdfimages(file, TempDir() + "/fax-corpus-" + std::to_string(n++), &mismatches);
  }
  std::printf("%d corpus fax images decode as pdfimages decodes them\n", compared);
  EXPECT_GE(compared, 12);
  for (const std::string& m : mismatches) ADD_FAILURE() << m;
}

TEST_F(FaxConformance, MaskOfAnImageDecodesAsPdfimages) {
  // A gray image whose /Mask is a Group 4 stencil: pdfimages lists the mask under the image's
  // object and writes its samples as they are.
  if (!HaveTool("pdfimages")) GTEST_SKIP() << "pdfimages is not installed";
  const Raster r = BilevelRaster(200, 50, 5);
  const Compressed c = Tiffcp(r, "g4");
  ASSERT_FALSE(c.data.empty());
  const std::string gray(200 * 50, '\x80');
  const std::string pdf = ContentPagePdf(
      200, 50, "q 200 0 0 50 0 0 cm /Im0 Do Q", "/XObject << /Im0 5 0 R >>",
      {StreamObject("/Type /XObject /Subtype /Image /Width 200 /Height 50 /BitsPerComponent 8"
                    " /ColorSpace /DeviceGray /Mask 6 0 R", gray),
       StreamObject("/Type /XObject /Subtype /Image /Width 200 /Height 50 /ImageMask true"
                    " /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 200 /Rows 50 >>",
                    std::string(c.data.begin(), c.data.end()))});
  const std::string file = TempDir() + "/fax-mask.pdf";
  ASSERT_TRUE(WriteFile(file, Bytes(pdf.begin(), pdf.end())));
  std::vector<std::string> mismatches;
  EXPECT_EQ(CompareWithPdfimages(file, TempDir() + "/fax-mask", &mismatches), 1);
  for (const std::string& m : mismatches) ADD_FAILURE() << m;
}

}  // namespace
}  // namespace kltest
