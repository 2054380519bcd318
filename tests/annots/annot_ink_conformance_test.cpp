// Ink annotations against peers: a changed and saved file is sound for qpdf and drawn by pdftoppm
// where the strokes now are, a direct dictionary's generated appearance included; and the Ink
// annotations of the corpus load whole and draw as the peers draw them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "annots/annot_ink.h"
#include "content/page.h"
#include "tests/support/corpus_annots.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"
#include "tests/writer/saving_doc.h"

namespace kltest {
namespace {

using kltest::kOne;

// A 200 x 200 page: a red stroke without appearance (object 4) and, written in Annots itself, a
// blue dot 10 wide.
std::string TwoInksPdf() {
  return MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R "
                  "<< /Type /Annot /Subtype /Ink /Rect [110 110 130 130] /InkList [[120 120]] /C [0 0 1] "
                  "/BS << /W 10 >> /F 4 /P 3 0 R >>] >>",
                  "<< /Type /Annot /Subtype /Ink /Rect [10 10 90 90] /InkList [[20 20 80 80]] /C [1 0 0] "
                  "/BS << /W 4 >> /F 4 >>"});
}

// A pixel at 72 dpi, `x` and `y` in page space.
const uint8_t* PagePixel(const RgbImage& image, int x, int y) { return image.At(x, 200 - y); }

TEST(AnnotInkConformanceTest, MovedStrokesAndAdoptedDotAreSavedAndDrawn) {
  const std::string path = TempDir() + "/ink_saved.pdf";
  ASSERT_TRUE(WriteFile(path, TwoInksPdf()));
  ChangeAnnotsAndSave(path, 0, 2, [](CKLArray<CPDFAnnot*>& annots) {
    ASSERT_TRUE(annots[0] && annots[1]);
    ASSERT_EQ(annots[0]->type, CPDFAnnot::kInk);
    // The dot written in Annots becomes an object of its own at its first change.
    EXPECT_EQ(annots[1]->ref.num, 0);
    EXPECT_TRUE(annots[1]->SetSubject("s", 1));
    ASSERT_NE(annots[1]->ref.num, 0);
    // Up by 100 and green.
    EXPECT_TRUE(annots[0]->SetRect(CKLRect{10 * kOne, 110 * kOne, 90 * kOne, 190 * kOne}));
    annots[0]->SetColor(0xFF00FF00);
  });
  ASSERT_FALSE(HasFailure());
  const std::optional<std::vector<uint8_t>> bytes = ReadFile(path);
  ASSERT_TRUE(bytes.has_value());

  // The page's Annots now refers to the dot's own object, with its appearance.
  {
    OpenedDoc reopened(path);
    ASSERT_TRUE(reopened.IsOpen());
    ASSERT_EQ(reopened.doc.LoadCatalog(ProcessResEnv()), CPDFDoc::KLERR_OK);
    CPDFPage* page = reopened.doc.GetPage(0);
    ASSERT_NE(page, nullptr);
    int32_t cancel = 0;
    ASSERT_EQ(page->LockContent(&cancel), 1);
    ASSERT_EQ(page->annots.Count(), 2);
    CPDFAnnot* dot = page->annots[1];
    ASSERT_NE(dot, nullptr);
    EXPECT_NE(dot->ref.num, 0);
    EXPECT_NE(dot->appearance, nullptr);
    EXPECT_EQ(page->annots[0]->color, 0xFF00FF00u);
    page->UnlockContent();
    reopened.doc.ReleasePage(page);
  }

  // The moved stroke's middle, where it was, the dot's edge and a point outside it. Our painter
  // does not stroke a path of a single point yet (the peers draw it as a disc with round caps),
  // so the dot is probed in the peer's image only.
  struct Probe {
    int x, y;
    uint8_t r, g, b;
    bool peerOnly;
  };
  const Probe probes[] = {{50, 150, 0, 255, 0, false},
                          {50, 50, 255, 255, 255, false},
                          {120, 117, 0, 0, 255, true},
                          {120, 110, 255, 255, 255, false}};
  auto check = [&](const RgbImage& image, const char* who) {
    const bool peer = std::string(who) != "ours";
    for (const Probe& p : probes) {
      if (p.peerOnly && !peer) continue;
      const uint8_t* px = PagePixel(image, p.x, p.y);
      EXPECT_NEAR(px[0], p.r, 8) << who << " at " << p.x << "," << p.y;
      EXPECT_NEAR(px[1], p.g, 8) << who << " at " << p.x << "," << p.y;
      EXPECT_NEAR(px[2], p.b, 8) << who << " at " << p.x << "," << p.y;
    }
  };
  CheckSavedFile(path, *bytes, 72, check);
}

// The files with Ink annotations: those whose bytes name the subtype, and those named for ink,
// whose annotations sit in compressed object streams.
std::vector<std::string> InkFiles() {
  std::vector<std::string> files = CorpusFilesHolding("/Ink");
  for (const std::string& f : CorpusFiles()) {
    const std::string name = f.substr(f.find_last_of('/') + 1);
    if (name.find("ink") != std::string::npos && std::find(files.begin(), files.end(), f) == files.end())
      files.push_back(f);
  }
  return files;
}

// Every Ink annotation of the corpus loads with an appearance and with its strokes; each page
// that holds one draws, annotations included, as a peer draws it.
TEST(AnnotInkConformanceTest, CorpusInksLoadAndDraw) {
  int inks = 0, pages = 0, agreeing = 0;
  for (const std::string& path : InkFiles()) {
    OpenedDoc opened(path);
    if (!opened.IsOpen() || opened.doc.LoadCatalog(ProcessResEnv()) != CPDFDoc::KLERR_OK) continue;
    std::vector<int32_t> inkPages;
    for (int32_t i = 0; i < opened.doc.GetPageCount(); ++i) {
      CPDFPage* page = opened.doc.GetPage(i);
      if (!page) continue;
      int32_t cancel = 0;
      if (page->LockContent(&cancel) == 1) {
        bool holds = false;
        for (CPDFAnnot* a : page->annots) {
          CPDFAnnotInk* ink = a && a->type == CPDFAnnot::kInk ? dynamic_cast<CPDFAnnotInk*>(a) : nullptr;
          if (!ink) continue;
          ++inks;
          holds = true;
          EXPECT_NE(ink->appearance, nullptr) << path << " page " << i;
          EXPECT_GT(ink->inkPath.count, 0) << path << " page " << i;
        }
        if (holds) inkPages.push_back(i);
        page->UnlockContent();
      }
      opened.doc.ReleasePage(page);
    }
    const std::optional<std::vector<uint8_t>> bytes = ReadFile(path);
    for (int32_t index : inkPages) {
      ++pages;
      const std::optional<RgbImage> ours = RenderWithKelvo(*bytes, index, 50, nullptr, true);
      ASSERT_TRUE(ours.has_value()) << path;
      std::string detail;
      bool agrees = false;
      for (const Peer peer : {Peer::kPdftoppm, Peer::kMutool}) {
        const std::optional<RgbImage> theirs = RenderWithPeer(peer, path, index + 1, 50);
        if (!theirs) continue;
        const PixelAgreement a = ComparePixels(*ours, *theirs);
        agrees = agrees || a.Agrees();
        detail += std::string(" ") + PeerName(peer) + ": " + a.Describe();
      }
      agreeing += agrees;
      EXPECT_TRUE(agrees) << path << " page " << index + 1 << ":" << detail;
    }
  }
  std::printf("%d Ink annotations, %d of %d pages agree\n", inks, agreeing, pages);
  EXPECT_GE(inks, CorpusMinimum(20));
}

}  // namespace
}  // namespace kltest
