// The document's page-content entries: load, render and unload through the document, with
// counted locks, the cancel word, and the document lock held for the whole render.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <chrono>
#include <memory>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "content/page.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "raster/bitmap.h"
#include "render/page_device.h"
#include "render/rgba_target.h"
#include "render/text_target.h"
#include "tests/content/recording_target.h"
#include "tests/render/text_records.h"
#include "tests/support/engine_render.h"
#include "tests/support/test_support.h"
#include "tests/support/pdf_builder.h"

namespace {

using kltest::kOne;

// A one-page document (100 x 50 points) opened from memory; the page's content fills its left
// half red.
struct RedHalfDoc {
  RedHalfDoc()
      : bytes(kltest::MakePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 50] /Contents 4 0 R >>",
                               "<< /Length 23 >>\nstream\n1 0 0 rg 0 0 50 50 re f\nendstream"})),
        stream(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size())) {
    ok = doc.Open(&stream, nullptr, 0) == CPDFDoc::KLERR_OK && doc.LoadCatalog(nullptr) == CPDFDoc::KLERR_OK;
  }
  std::string bytes;
  CKLStreamMemFix stream;
  CPDFDoc doc;
  bool ok = false;
};

// A white bitmap of the page at one pixel per point, painted through the RGBA target.
struct WhiteBitmap {
  WhiteBitmap() : output(100, 50) {
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 100; ++x) reinterpret_cast<uint32_t*>(output.Row(y))[x] = 0xFFFFFFFF;
  }
  uint32_t At(int x, int y) const { return reinterpret_cast<const uint32_t*>(output.Row(y))[x]; }
  CKLBmp32 output;
};

const CKLMatrix kIdentity{kOne, 0, 0, kOne, 0, 0};

TEST(DocPageContent, NullPagesDoNothing) {
  RedHalfDoc d;
  ASSERT_TRUE(d.ok);
  int32_t cancel = 0;
  EXPECT_EQ(d.doc.LoadPageContent(nullptr, &cancel), 0);
  d.doc.UnloadPageContent(nullptr);
  kltest::RecordingTarget target;
  EXPECT_EQ(d.doc.RenderPage(nullptr, &target, kIdentity, 1, &cancel), CPDFDoc::KLERR_OK);
  EXPECT_TRUE(target.events.empty());
  EXPECT_EQ(cancel, 0);
}

TEST(DocPageContent, LoadRenderUnloadPaintsThePage) {
  RedHalfDoc d;
  ASSERT_TRUE(d.ok);
  WhiteBitmap bitmap;
  CPDFPageDevice device(&bitmap.output);
  CPDFGRenderRGBA target;
  target.SetDevice(&device.device);

  CPDFPage* page = d.doc.GetPage(0);
  ASSERT_NE(page, nullptr);
  int32_t cancel = 0;
  // Locks are counted: a second holder keeps the content after the first lets go.
  EXPECT_NE(d.doc.LoadPageContent(page, &cancel), 0);
  EXPECT_NE(d.doc.LoadPageContent(page, &cancel), 0);
  d.doc.UnloadPageContent(page);
  EXPECT_EQ(d.doc.RenderPage(page, &target, kIdentity, 1, &cancel), CPDFDoc::KLERR_OK);
  EXPECT_EQ(cancel, 1);  // the caller's word says the page is done
  EXPECT_EQ(bitmap.At(10, 10), 0xFFFF0000u);
  EXPECT_EQ(bitmap.At(90, 10), 0xFFFFFFFFu);
  d.doc.UnloadPageContent(page);
  EXPECT_EQ(page->lockCount, 0);
  EXPECT_EQ(page->ops, nullptr);
  d.doc.ReleasePage(page);
}

TEST(DocPageContent, CancelWordStopsTheLoadAndTheRender) {
  RedHalfDoc d;
  ASSERT_TRUE(d.ok);
  CPDFPage* page = d.doc.GetPage(0);
  ASSERT_NE(page, nullptr);
  int32_t cancel = 2;
  EXPECT_EQ(d.doc.LoadPageContent(page, &cancel), 0);
  EXPECT_EQ(page->lockCount, 0);

  cancel = 0;
  ASSERT_NE(d.doc.LoadPageContent(page, &cancel), 0);
  kltest::RecordingTarget target;
  cancel = 2;
  EXPECT_EQ(d.doc.RenderPage(page, &target, kIdentity, 1, &cancel), CPDFDoc::KLERR_RENDER_ERROR);
  EXPECT_TRUE(target.events.empty());
  EXPECT_EQ(cancel, 2);
  d.doc.UnloadPageContent(page);
  d.doc.ReleasePage(page);
}

// A target whose first fill asks for a page from another thread and waits a while: the other
// thread gets through only once the render has let go of the document lock.
class LockProbe : public kltest::RecordingTarget {
 public:
  explicit LockProbe(CPDFDoc* d) : doc(d) { FillPathOp = &Probe; }
  ~LockProbe() override {
    if (other.joinable()) other.join();
  }

  static void Probe(CPDFGRender* t, const CKLPath*, int32_t, int32_t) {
    LockProbe* self = static_cast<LockProbe*>(t);
    if (self->other.joinable()) return;
    self->other = std::thread([self] {
      CPDFPage* page = self->doc->GetPage(0);
      self->gotPage = true;
      self->doc->ReleasePage(page);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    self->gotPageDuringRender = self->gotPage.load();
  }

  CPDFDoc* doc;
  std::thread other;
  std::atomic<bool> gotPage{false};
  bool gotPageDuringRender = true;
};

TEST(DocPageContent, RenderHoldsTheDocumentLockThroughout) {
  RedHalfDoc d;
  ASSERT_TRUE(d.ok);
  CPDFPage* page = d.doc.GetPage(0);
  ASSERT_NE(page, nullptr);
  int32_t cancel = 0;
  ASSERT_NE(d.doc.LoadPageContent(page, &cancel), 0);
  {
    LockProbe probe(&d.doc);
    EXPECT_EQ(d.doc.RenderPage(page, &probe, kIdentity, 1, &cancel), CPDFDoc::KLERR_OK);
    ASSERT_TRUE(probe.other.joinable());
    EXPECT_FALSE(probe.gotPageDuringRender);
    probe.other.join();
    EXPECT_TRUE(probe.gotPage);
  }
  d.doc.UnloadPageContent(page);
  d.doc.ReleasePage(page);
}

// A 100 x 140 page whose annotations each show one word in a 100 x 20 rectangle, stacked from
// the top: a Link, a Highlight, an Ink, a FreeText, a text field's Widget, a signed and an
// unsigned signature field's Widget. The unsigned one's appearance also fills its rectangle blue.
struct AnnotatedDoc {
  AnnotatedDoc() {
    const char* kAnnots[][2] = {
        {"/Subtype /Link", "LinkWord"},
        {"/Subtype /Highlight", "HighlightWord"},
        {"/Subtype /Ink", "InkWord"},
        {"/Subtype /FreeText", "FreeWord"},
        {"/Subtype /Widget /FT /Tx /T (name) /V (x)", "FieldWord"},
        {"/Subtype /Widget /FT /Sig /T (s1) /V << /Type /Sig /Filter /Adobe.PPKLite >>", "SignedWord"},
        {"/Subtype /Widget /FT /Sig /T (s2)", "UnsignedWord"},
    };
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string refs;
    int top = 140;
    for (const auto& [entries, word] : kAnnots) {
      const int annot = static_cast<int>(objects.size()) + 1;
      const std::string fill = std::string(word) == "UnsignedWord" ? "0 0 1 rg 0 0 100 20 re f 0 g " : "";
      objects.push_back("<< /Type /Annot " + std::string(entries) + " /Rect [0 " + std::to_string(top - 20) + " 100 " +
                        std::to_string(top) + "] /AP << /N " + std::to_string(annot + 1) + " 0 R >> >>");
      objects.push_back(kltest::StreamObject("/Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /F 4 0 R >> >>",
                                             fill + "BT /F 10 Tf 2 6 Td (" + word + ") Tj ET"));
      refs += std::to_string(annot) + " 0 R ";
      top -= 20;
    }
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 140] /Annots [" + refs + "] >>";
    bytes = kltest::MakePdf(objects);
    stream = std::make_unique<CKLStreamMemFix>(reinterpret_cast<uint8_t*>(bytes.data()),
                                               static_cast<int32_t>(bytes.size()));
    ok = doc.Open(stream.get(), nullptr, 0) == CPDFDoc::KLERR_OK &&
         doc.LoadCatalog(kltest::ProcessResEnv()) == CPDFDoc::KLERR_OK;
  }
  std::string bytes;
  std::unique_ptr<CKLStreamMemFix> stream;
  CPDFDoc doc;
  bool ok = false;
};

std::vector<std::string> Words(const CPDFGRenderText& target) {
  std::istringstream in(kltest::RecordsUtf8(target));
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TEST(DocPageContent, CollectedTextHoldsTheAnnotationsThatCarryText) {
  AnnotatedDoc d;
  ASSERT_TRUE(d.ok);
  kltest::SaveFuzzSeed("text_extract", "annotated", d.bytes);
  CPDFPage* page = d.doc.GetPage(0);
  ASSERT_NE(page, nullptr);
  CPDFGRenderText target;
  int32_t cancel = 0;
  EXPECT_EQ(d.doc.CollectPageText(page, &target, &cancel), CPDFDoc::KLERR_OK);
  EXPECT_EQ(Words(target), (std::vector<std::string>{"FreeWord", "FieldWord", "SignedWord"}));
  EXPECT_EQ(cancel, 1);
  EXPECT_EQ(page->lockCount, 0);  // unloaded again
  // Boxes are in page space, y upwards: the free text's line is 60 to 80.
  ASSERT_GT(target.Count(), 0);
  EXPECT_GE(target.records[0].y0, 6000);
  EXPECT_LE(target.records[0].y1, 8000);

  // Cancelled before the load: nothing collected, and what the target held is gone.
  cancel = 2;
  EXPECT_EQ(d.doc.CollectPageText(page, &target, &cancel), CPDFDoc::KLERR_RENDER_ERROR);
  EXPECT_EQ(target.Count(), 0);
  EXPECT_EQ(page->lockCount, 0);
  d.doc.ReleasePage(page);
}

TEST(DocPageContent, UnsignedSignatureWidgetsStillPaint) {
  AnnotatedDoc d;
  ASSERT_TRUE(d.ok);
  CKLBmp32 output(100, 140);
  for (int y = 0; y < 140; ++y)
    for (int x = 0; x < 100; ++x) reinterpret_cast<uint32_t*>(output.Row(y))[x] = 0xFFFFFFFF;
  CPDFPageDevice device(&output);
  CPDFGRenderRGBA target;
  target.SetDevice(&device.device);
  CPDFPage* page = d.doc.GetPage(0);
  ASSERT_NE(page, nullptr);
  int32_t cancel = 0;
  ASSERT_NE(d.doc.LoadPageContent(page, &cancel), 0);
  EXPECT_EQ(d.doc.RenderPage(page, &target, CKLMatrix{kOne, 0, 0, -kOne, 0, 140 * kOne}, 1, &cancel),
            CPDFDoc::KLERR_OK);
  // The unsigned widget is the lowest rectangle, rows 120 to 140 of the top-down bitmap. Every
  // widget of a field is then tinted by the default highlight (0, 64, 255 at alpha 32): its blue
  // becomes 0, 8, 255, and the white of the signed widget above it 223, 231, 255.
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(output.Row(130))[95], 0xFF0008FFu);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(output.Row(110))[95], 0xFFDFE7FFu);
  d.doc.UnloadPageContent(page);
  d.doc.ReleasePage(page);
}

// A font of the page lies only in an older section, whose position holds no section: the
// version 1.4 file is scanned while the page loads, and the scan fails (the cross-reference
// stream it finds is unreadable and the catalog has no Type). That must not take away what the
// document holds: the font the page has already made and the resource environment.
TEST(DocPageContent, AScanThatFailsWhileAPageLoadsKeepsWhatTheDocumentHolds) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> at;
  const std::string content = "BT /F0 24 Tf 20 100 Td (Hi) Tj /F1 24 Tf (there) Tj ET";
  for (const std::string& body :
       {std::string("<< /Pages 2 0 R >>"), std::string("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
        std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                    "/Resources << /Font << /F0 5 0 R /F1 6 0 R >> >> /Contents 4 0 R >>"),
        kltest::StreamObject("", content),
        std::string("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"),
        std::string("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"),
        kltest::StreamObject("/Type /XRef /W [1 1 1]", "xyz")}) {
    at.push_back(pdf.size());
    pdf += std::to_string(at.size()) + " 0 obj\n" + body + "\nendobj\n";
  }
  const size_t noSection = pdf.size();
  pdf += "no section here\n";
  const size_t xref = pdf.size();
  pdf += "xref\n0 6\n0000000000 65535 f \n";
  for (size_t i = 0; i < 5; ++i) {
    char row[24];
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", at[i]);
    pdf += row;
  }
  pdf += "trailer\n<< /Size 8 /Root 1 0 R /Prev " + std::to_string(noSection) + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  CKLStreamMemFix stream(reinterpret_cast<uint8_t*>(pdf.data()), static_cast<int32_t>(pdf.size()));
  CPDFDoc doc;
  ASSERT_EQ(doc.Open(&stream, nullptr, 0), CPDFDoc::KLERR_OK);
  ASSERT_EQ(doc.LoadCatalog(kltest::ProcessResEnv()), CPDFDoc::KLERR_OK);
  ASSERT_NE(doc.store.resEnv, nullptr);
  CPDFPage* page = doc.GetPage(0);
  ASSERT_NE(page, nullptr);
  int32_t cancel = 0;
  EXPECT_NE(doc.LoadPageContent(page, &cancel), 0);
  EXPECT_NE(doc.store.resEnv, nullptr);
  bool cached = false;
  for (const CPDFFontRef& font : doc.store.fontCache) cached = cached || font.number == 5;
  EXPECT_TRUE(cached) << "the font the page made is still the document's";
  doc.UnloadPageContent(page);
  doc.ReleasePage(page);
}

}  // namespace
