// Every JBIG2 image of the corpus decodes to the bitmap that jbig2dec makes of the same stream
// and globals, or to the one pdfimages extracts (each peer fails on some files the other reads).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/memory.h"
#include "filters/pdf_stream.h"
#include "tests/core/file_store_util.h"
#include "tests/filters/jbig2dec_oracle.h"
#include "tests/support/test_support.h"
#include "tests/support/peer_cache.h"

namespace kltest {
namespace {

std::vector<uint8_t> RawBytes(CPDFParser* store, const CPDFStreamObj* stream) {
  int32_t length = 0;
  uint8_t* data = store->ReadRawStream(stream, &length);
  std::vector<uint8_t> out(data, data + (data && length > 0 ? length : 0));
  KLFree(data);
  return out;
}

struct Image {
  int32_t objNum;
  int32_t width;
  int32_t height;
  std::vector<uint8_t> data;
  std::vector<uint8_t> globals;
  std::vector<uint8_t> decoded;  // our output, inverted back so that 1 is black
  bool beyondBounds = false;
};

// The image XObjects of a file whose only filter is JBIG2Decode.
std::vector<Image> JBig2Images(const std::string& path) {
  std::vector<Image> images;
  auto bytes = ReadFile(path);
  if (!bytes) return images;
  FileStore file(std::move(*bytes));
  if (!file.LoadCatalog()) return images;
  for (int32_t num = 1; num < 4096; ++num) {
    CPDFObj value;
    file.store.FetchObject(value, {num, 0});
    if (value.tag != PDFOBJ_STREAM) continue;
    const CPDFDict& dict = value.stream->dict;
    const CPDFObj* filter = dict.Find("Filter");
    const CPDFObj* subtype = dict.Find("Subtype");
    if (!filter || !filter->IsName("JBIG2Decode") || !subtype || !subtype->IsName("Image")) continue;
    Image image{num, CPDFParser::GetInt(&file.store, dict.Find("Width"), 0),
                CPDFParser::GetInt(&file.store, dict.Find("Height"), 0), {}, {}, {}};
    if (image.width <= 0 || image.height <= 0) continue;
    image.data = RawBytes(&file.store, value.stream);
    CPDFObj parms;
    CPDFParser::CopyResolved(&file.store, parms, dict.Find("DecodeParms"));
    if (parms.tag == PDFOBJ_DICT) {
      CPDFObj globals;
      CPDFParser::CopyResolved(&file.store, globals, parms.dict->Find("JBIG2Globals"));
      if (globals.tag == PDFOBJ_STREAM) image.globals = RawBytes(&file.store, globals.stream);
    }
    if (CPDFStream* stage = file.store.OpenStream(value.stream)) {
      uint8_t buffer[65536];
      for (int32_t n; (n = stage->ReadBytes(buffer, sizeof buffer)) > 0;) {
        for (int32_t k = 0; k < n; ++k) image.decoded.push_back(static_cast<uint8_t>(~buffer[k]));
      }
      delete stage;
    }
    images.push_back(std::move(image));
  }
  return images;
}

// pdfimages's bitmaps of the file's images by object number (1-bit images come out as PBM).
std::map<int32_t, Pbm> PdfimagesBitmaps(const std::string& path) {
  std::map<int32_t, Pbm> bitmaps;
  const ToolResult list = RunPeer({"pdfimages", "-list", path});
  if (list.exitCode != 0) return bitmaps;
  const std::string dir = TempDir() + "/pdfimages";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  if (RunTool({"pdfimages", path, dir + "/img"}, 60).exitCode != 0) return bitmaps;
  std::istringstream lines(list.out);
  std::string line;
  int row = -1;
  while (std::getline(lines, line)) {
    if (++row < 2) continue;  // the heading and its rule
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string t; fields >> t;) f.push_back(t);
    if (f.size() < 11 || bitmaps.count(std::stoi(f[10]))) continue;
    char name[32];
    std::snprintf(name, sizeof name, "/img-%03d.pbm", row - 2);
    auto file = ReadFile(dir + name);
    Pbm pbm;
    if (file && ParsePbm(*file, &pbm)) bitmaps[std::stoi(f[10])] = std::move(pbm);
  }
  return bitmaps;
}

bool SameBitmap(const Image& image, const Pbm& peer) {
  if (peer.width != image.width || peer.height != image.height) return false;
  const size_t stride = static_cast<size_t>(peer.width + 7) / 8;
  if (image.decoded.size() < stride * peer.height) return false;
  // Bits beyond the width carry no meaning.
  for (int y = 0; y < peer.height; ++y) {
    for (int x = 0; x < peer.width; ++x) {
      const size_t at = y * stride + x / 8;
      const int bit = 7 - x % 8;
      if (((image.decoded[at] ^ peer.rows[at]) >> bit) & 1) return false;
    }
  }
  return true;
}

// Its halftone regions of default pixel 1, combined by AND and XNOR, have no oracle: jbig2dec
// fills such a region wrongly, and the two peers' pages of it differ from each other.
bool WithoutOracle(const std::string& path) { return path.find("bitmap-halftone-composite.pdf") != std::string::npos; }

// The corpus's bitmap-*.pdf files code one picture in many ways. Neither peer decodes these four:
// jbig2dec stops at intermediate generic regions and at refinements in Huffman dictionaries, and
// pdfimages garbles typical prediction in refinements and Huffman aggregates. They are compared
// with the picture of a sibling file that both peers decode alike.
const std::map<std::string, std::string> kSiblings = {
    {"bitmap-refine-tpgron.pdf", "bitmap-mmr.pdf"},
    {"bitmap-refine-template1-tpgron.pdf", "bitmap-mmr.pdf"},
    {"bitmap-symbol-symhuffrefineseveral.pdf", "bitmap-mmr.pdf"},
    {"bitmap-symbol-symhuffrefine-textrefine.pdf", "bitmap-mmr.pdf"},
};

TEST(JBig2Conformance, CorpusImagesDecodeAsAPeerDecodesThem) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  if (!HaveTool("jbig2dec") || !HaveTool("pdfimages")) GTEST_SKIP() << "jbig2dec or pdfimages missing";
  int compared = 0, agreed = 0, noOracle = 0, tooLarge = 0;
  std::string failures, peersDiffer;
  for (const std::string& path : CorpusFilesHolding("JBIG2Decode")) {
    if (WithoutOracle(path)) continue;
    const std::string name = path.substr(path.rfind('/') + 1);
    auto sibling = kSiblings.find(name);
    if (sibling != kSiblings.end()) {
      const std::string siblingPath = path.substr(0, path.rfind('/') + 1) + sibling->second;
      const std::map<int32_t, Pbm> peer = PdfimagesBitmaps(siblingPath);
      std::vector<Image> images = JBig2Images(path);
      ASSERT_FALSE(images.empty() || peer.empty()) << name;
      ++compared;
      if (SameBitmap(images[0], peer.begin()->second)) {
        ++agreed;
      } else {
        failures += "  " + name + " (as its sibling " + sibling->second + ")\n";
      }
      continue;
    }
    std::vector<Image> images = JBig2Images(path);
    bool anyInBounds = false;
    for (Image& image : images) {
      // Pages beyond the largest bitmap we make are refused: nothing is delivered.
      const int64_t bytesNeeded = (int64_t{image.width} + 7) / 8 * image.height;
      image.beyondBounds = bytesNeeded > kl_limits::kMaxFileAllocation;
      if (image.beyondBounds) {
        ++tooLarge;
        EXPECT_TRUE(image.decoded.empty()) << path;
      } else {
        anyInBounds = true;
      }
    }
    if (!anyInBounds) continue;
    const std::map<int32_t, Pbm> fromPdfimages = PdfimagesBitmaps(path);
    for (const Image& image : images) {
      if (image.beyondBounds) continue;
      Pbm viaJbig2dec;
      const bool haveJbig2dec = Jbig2decBitmap(image.data, image.globals, &viaJbig2dec);
      auto it = fromPdfimages.find(image.objNum);
      const bool havePdfimages = it != fromPdfimages.end();
      if (!haveJbig2dec && !havePdfimages) {
        ++noOracle;
        continue;
      }
      ++compared;
      const bool asJbig2dec = haveJbig2dec && SameBitmap(image, viaJbig2dec);
      const bool asPdfimages = havePdfimages && SameBitmap(image, it->second);
      const std::string label = name + " object " + std::to_string(image.objNum);
      if (haveJbig2dec && havePdfimages && asJbig2dec != asPdfimages) {
        peersDiffer += "  " + label + (asJbig2dec ? ": as jbig2dec\n" : ": as pdfimages\n");
      }
      if (asJbig2dec || asPdfimages) {
        ++agreed;
      } else {
        failures += "  " + label + "\n";
      }
    }
  }
  std::printf("JBIG2: %d of %d images agree with jbig2dec or pdfimages (%d without an oracle, %d beyond "
              "our bitmap bound)\nPeers that differ from each other:\n%s",
              agreed, compared, noOracle, tooLarge, peersDiffer.c_str());
  EXPECT_GT(compared, 0);
  EXPECT_EQ(agreed, compared) << failures;
}

}  // namespace
}  // namespace kltest
