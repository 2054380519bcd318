// Text markup annotations judged by peer tools: appearances made by the engine and saved into the
// file, and the corpus pages that hold markups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "annots/annot_markup.h"
#include "content/page.h"
#include "core/stream.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"
#include "tests/writer/saving_doc.h"

namespace kltest {
namespace {

bool IsMarkup(const CPDFAnnot* a) { return a->type >= CPDFAnnot::kHighlight && a->type <= CPDFAnnot::kStrikeOut; }

// Four markups without appearances over a black bar, recoloured and saved into the same file: the
// file is sound, and we and pdftoppm draw the band multiplied over the bar and the lines where
// the quadrilaterals put them.
TEST(AnnotMarkupSaveTest, RecolouredMarkupsAreSavedAndDrawnAlike) {
  const std::string path = TempDir() + "/annot_markups.pdf";
  ASSERT_TRUE(WriteFile(
      path, MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 8 0 R "
                     "/Annots [4 0 R 5 0 R 6 0 R 7 0 R] >>",
                     "<< /Type /Annot /Subtype /Highlight /Rect [30 235 270 265] /C [1 1 0] /F 4 "
                     "/QuadPoints [40 260 260 260 40 240 260 240] >>",
                     "<< /Type /Annot /Subtype /Underline /Rect [30 190 270 220] /F 4 "
                     "/QuadPoints [40 210 260 210 40 200 260 200] >>",
                     "<< /Type /Annot /Subtype /StrikeOut /Rect [30 145 270 175] /F 4 "
                     "/QuadPoints [40 170 260 170 40 150 260 150] >>",
                     "<< /Type /Annot /Subtype /Squiggly /Rect [30 85 270 135] /F 4 "
                     "/QuadPoints [40 130 260 130 40 90 260 90] >>",
                     StreamObject("", "0 g 100 245 20 10 re f")})));
  ChangeAnnotsAndSave(path, 0, 4, [](CKLArray<CPDFAnnot*>& annots) {
    annots[0]->SetColor(0xFF0000FF);
    annots[1]->SetColor(0xFFFF0000);
    annots[2]->SetColor(0xFF00FF00);
    annots[3]->SetColor(0xFFFF00FF);
  });
  const std::optional<std::vector<uint8_t>> bytes = ReadFile(path);
  ASSERT_TRUE(bytes.has_value());

  // At 144 dpi: a point is two pixels, y from the top.
  struct Probe {
    int x, y;
    uint8_t rgb[3];
  };
  const Probe probes[] = {
      {300, 100, {0, 0, 255}},    // the band
      {220, 100, {0, 0, 0}},      // the bar under the band stays black
      {300, 200, {255, 0, 0}},    // the underline at y 200
      {300, 280, {0, 255, 0}},    // the strike-out at y 160
      {300, 140, {255, 255, 255}}, {300, 310, {255, 255, 255}},  // between the marks
  };
  auto check = [&](const RgbImage& image, const char* who) {
    for (const Probe& p : probes) {
      const uint8_t* px = image.At(p.x, p.y);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(px[i], p.rgb[i], 24) << who << " at " << p.x << "," << p.y;
    }
  };
  if (!CheckSavedFile(path, *bytes, 144, check)) return;
  const PeerComparison compared = CompareWithPeers(path, *bytes, 144, {Peer::kPdftoppm}, true, true);
  EXPECT_TRUE(compared.agrees) << compared.detail;
}

// The part of `image` inside the box [x0, x1) x [y0, y1), held to the image.
RgbImage Crop(const RgbImage& image, int x0, int y0, int x1, int y1) {
  x0 = std::clamp(x0, 0, image.width);
  x1 = std::clamp(x1, x0, image.width);
  y0 = std::clamp(y0, 0, image.height);
  y1 = std::clamp(y1, y0, image.height);
  RgbImage out;
  out.width = x1 - x0;
  out.height = y1 - y0;
  for (int y = y0; y < y1; ++y) out.rgb.insert(out.rgb.end(), image.At(x0, y), image.At(x1, y));
  return out;
}

// The darkness of an image summed over its pixels, in units of a black pixel.
double Ink(const RgbImage& image) {
  double sum = 0;
  for (uint8_t v : image.rgb) sum += 255 - v;
  return sum / (3 * 255);
}

// A markup's rectangle in pixels of the page drawn at 72 dpi (y from the top), two pixels wider
// on every side.
struct PixelBox {
  int x0, y0, x1, y1;
};

PixelBox BoxOnPage(const CPDFPage& page, const CPDFAnnot& annot) {
  CKLRect r = annot.rect;
  page.matrix.TransformRect(r);
  CKLFixed width, height;
  page.GetSize(width, height);
  auto points = [](int64_t v) { return static_cast<double>(v) / CKLFixed::kOne; };
  const double h = points(height);
  return PixelBox{static_cast<int>(std::floor(points(r.x0))) - 2, static_cast<int>(std::floor(h - points(r.y1))) - 2,
                  static_cast<int>(std::ceil(points(r.x1))) + 2, static_cast<int>(std::ceil(h - points(r.y0))) + 2};
}

// Every corpus markup loads with an appearance and whole quadrilaterals and exports, and the
// part of its page that it covers is drawn as a peer draws it.
TEST(AnnotMarkupConformanceTest, CorpusMarkupsLoadAndDrawAsThePeers) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  // Markups, like links, mark their text with QuadPoints; a file that keeps its annotations in
  // object streams shows none, but those of the corpus name Highlight where it can be read.
  std::set<std::string> files;
  for (const char* marker : {"QuadPoints", "Highlight"}) {
    for (const std::string& path : CorpusFilesHolding(marker)) files.insert(path);
  }
  struct MarkedPage {
    std::string path;
    int32_t index;
    std::vector<PixelBox> boxes;
  };
  std::vector<MarkedPage> pages;
  int markups = 0;
  for (const std::string& path : files) {
    OpenedDoc opened(path);
    if (!opened.IsOpen() || opened.doc.LoadCatalog(ProcessResEnv()) != CPDFDoc::KLERR_OK) continue;
    for (int32_t i = 0; i < opened.doc.GetPageCount(); ++i) {
      CPDFPage* page = opened.doc.GetPage(i);
      if (!page) continue;
      int32_t cancel = 0;
      MarkedPage marked{path, i, {}};
      // Only a page with annotations is worth parsing.
      CPDFObj holder;
      const CPDFDict* dict = page->FetchDict(holder);
      if (dict && dict->Find("Annots") && page->LockContent(&cancel) == 1) {
        for (CPDFAnnot* a : page->annots) {
          if (!a || !IsMarkup(a)) continue;
          auto* markup = dynamic_cast<CPDFAnnotTextMarkup*>(a);
          ASSERT_NE(markup, nullptr) << path << " page " << i;
          EXPECT_NE(markup->appearance, nullptr) << path << " page " << i;
          EXPECT_EQ(markup->QuadPointCount() % 4, 0) << path;
          CKLStreamMem out;
          EXPECT_EQ(markup->ExportXFDF(i, &out), 1) << path << " page " << i;
          if (!(a->flags & (CPDFAnnot::kInvisible | CPDFAnnot::kHidden))) marked.boxes.push_back(BoxOnPage(*page, *a));
          ++markups;
        }
        page->UnlockContent();
      }
      opened.doc.ReleasePage(page);
      if (!marked.boxes.empty()) pages.push_back(std::move(marked));
    }
  }
  // Every build goes through every such file (they are few), so the count is the whole corpus's.
  EXPECT_GE(markups, 34);
  // The sanitizer build stops here: drawing made appearances is checked there by the save test,
  // and whole pages by the tests of rendering.
  if (SanitizerBuild()) return;
  if (!HaveTool("pdftoppm") && !HaveTool("mutool")) GTEST_SKIP() << "no peer renderer";
  // A markup drawn unlike both peers must still put on its box an amount of ink nearer to one of
  // theirs than its page drawn without annotations does: the generated lines are 1.5 wide where
  // the peers draw their own thinner ones, which in a box holding little else leaves more pixels
  // far off than the page rule allows (and a thin line left out leaves none).
  std::string worse, unlike;
  int compared = 0;
  for (const MarkedPage& page : pages) {
    const std::optional<std::vector<uint8_t>> bytes = ReadFile(page.path);
    ASSERT_TRUE(bytes.has_value());
    const std::optional<RgbImage> ours = RenderWithKelvo(*bytes, page.index, 72, nullptr, true);
    ASSERT_TRUE(ours.has_value()) << page.path << " page " << page.index;
    std::optional<RgbImage> bare;
    std::optional<RgbImage> theirs[2];
    bool asked[2] = {false, false};
    const Peer peers[2] = {Peer::kPdftoppm, Peer::kMutool};
    for (const PixelBox& b : page.boxes) {
      bool agrees = false;
      double nearest = -1, nearestBare = -1;  // ink difference, -1 before a peer answered
      std::string detail;
      // The second peer is asked only when the first disagrees.
      for (int p = 0; p < 2 && !agrees; ++p) {
        if (!asked[p]) theirs[p] = RenderWithPeer(peers[p], page.path, page.index + 1, 72);
        asked[p] = true;
        if (!theirs[p]) continue;
        const RgbImage peerBox = Crop(*theirs[p], b.x0, b.y0, b.x1, b.y1);
        const PixelAgreement a = ComparePixels(Crop(*ours, b.x0, b.y0, b.x1, b.y1), peerBox);
        agrees = a.Agrees();
        detail += std::string(" ") + PeerName(peers[p]) + ": " + a.Describe() + ";";
        if (agrees) break;
        if (!bare) bare = RenderWithKelvo(*bytes, page.index, 72, nullptr, false);
        ASSERT_TRUE(bare.has_value());
        const double peerInk = Ink(peerBox), withInk = Ink(Crop(*ours, b.x0, b.y0, b.x1, b.y1)),
                     withoutInk = Ink(Crop(*bare, b.x0, b.y0, b.x1, b.y1));
        const double off = std::fabs(withInk - peerInk), offBare = std::fabs(withoutInk - peerInk);
        if (nearest < 0 || off - offBare < nearest - nearestBare) {
          nearest = off;
          nearestBare = offBare;
        }
        detail += " ink " + std::to_string(static_cast<int64_t>(withInk)) + ", theirs " +
                  std::to_string(static_cast<int64_t>(peerInk)) + ", without annotations " +
                  std::to_string(static_cast<int64_t>(withoutInk)) + ";";
      }
      if (!theirs[0] && !theirs[1]) continue;
      ++compared;
      if (agrees) continue;
      const std::string where =
          page.path + " page " + std::to_string(page.index + 1) + " box " + std::to_string(b.x0) + "," + std::to_string(b.y0);
      (nearest < nearestBare ? unlike : worse) += where + detail + "\n";
      // KELVO_RENDER_DUMP names a directory for the pages of a disagreement, to look at.
      if (const char* dump = std::getenv("KELVO_RENDER_DUMP")) {
        const std::string tag =
            std::string(dump) + "/" + page.path.substr(page.path.rfind('/') + 1) + "-" + std::to_string(page.index + 1);
        WritePpm(tag + "-ours.ppm", *ours);
        for (int p = 0; p < 2; ++p) {
          if (theirs[p]) WritePpm(tag + "-" + PeerName(peers[p]) + ".ppm", *theirs[p]);
        }
      }
    }
  }
  EXPECT_TRUE(worse.empty()) << compared << " markups compared; drawn worse than not at all:\n" << worse;
  std::printf("%d markups on %zu corpus pages, %d compared with a peer; unlike the peers but nearer than "
              "without them:\n%s",
              markups, pages.size(), compared, unlike.c_str());
}

}  // namespace
}  // namespace kltest
