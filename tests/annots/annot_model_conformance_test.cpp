// Every annotation of a few real files with many kinds of annotations: made, loaded and drawn
// cleanly, with the subtype and flags that qpdf's JSON of the file gives. Over the whole corpus,
// every annotation is also changed through each property a host can set, which regenerates the
// appearances of the subtypes that build their own, and drawn again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "annots/annot.h"
#include "content/page.h"
#include "tests/content/recording_target.h"
#include "tests/support/corpus_annots.h"
#include "tests/support/engine_render.h"
#include "tests/support/json_lite.h"
#include "tests/support/opened_doc.h"
#include "tests/support/peer_cache.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

// Loads annotations through their pages and draws them into a recording target whose events are
// not examined. The first test walks these files, keeps a page's content locked while its
// annotations are in use, and looks them up in qpdf's JSON by object number and generation. The
// second walks the corpus and draws each annotation before and after ChangeAnnot. Without a corpus
// both skip; without qpdf the first still loads and draws.
constexpr const char* kFiles[] = {
    "pdfjs/widget_hidden_print.pdf", "pdfjs/doc_actions.pdf", "pdfjs/opt_demo.pdf",
    "pdfjs/acroform_calculation_order.pdf", "pdfjs/bug1883609.pdf", "pdfjs/issue13447.pdf",
    "pdfjs/inks_basic.pdf", "pdfjs/comments.pdf", "pdfjs/issue7014.pdf",
};

// The order is the numbering: TypeOfName turns a position into a type, so an entry put in the
// middle shifts the expected type of those after it.
constexpr const char* kSubtypes[] = {
    "Text", "Link", "FreeText", "Line", "Square", "Circle", "Polygon", "PolyLine", "Highlight",
    "Underline", "Squiggly", "StrikeOut", "Stamp", "Caret", "Ink", "Popup", "FileAttachment", "Sound",
    "Movie", "Widget", "Screen", "PrinterMark", "TrapNet", "Watermark", "3D", "RichMedia",
};

// The JSON keeps a name's slash, so "/Link", at index 1, gives 2, and a name outside the table
// gives 0. The bound of 26 has to follow the table's length.
int TypeOfName(const std::string& name) {
  for (int i = 0; i < 26; ++i) {
    if (name == std::string("/") + kSubtypes[i]) return i + 1;
  }
  return 0;
}

void DrawAnnot(CPDFAnnot* a) {
  RecordingTarget target;
  CPDFAnnotDrawRect rect;
  a->GetRect(&rect.rect);
  a->Draw(&target, CKLMatrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0}, &rect);
}

TEST(AnnotModelConformanceTest, CorpusAnnotationsLoadAsQpdfSeesThem) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  const bool haveQpdf = HaveTool("qpdf");
  int checked = 0;
  for (const char* name : kFiles) {
    const std::string path = CorpusDir() + "/" + name;
    OpenedDoc opened(path);
    ASSERT_TRUE(opened.IsOpen()) << name;
    ASSERT_EQ(opened.doc.LoadCatalog(ProcessResEnv()), CPDFDoc::KLERR_OK) << name;
    JsonValue root;
    const JsonValue* objects = nullptr;
    if (haveQpdf) {
      const ToolResult json = RunPeer({"qpdf", "--json", "--json-key=qpdf", path});
      ASSERT_TRUE(JsonReader(json.out).Parse(root)) << name;
      const JsonValue* qpdf = root.Find("qpdf");
      // The second item maps object keys to objects. The pointer reaches into root, so root has to
      // outlive the page loop.
      if (qpdf && qpdf->items.size() >= 2) objects = &qpdf->items[1];
    }
    const int32_t pages = opened.doc.GetPageCount();
    for (int32_t i = 0; i < pages && i < 50; ++i) {
      CPDFPage* page = opened.doc.GetPage(i);
      ASSERT_NE(page, nullptr) << name << " page " << i;
      int32_t cancel = 0;
      ASSERT_EQ(page->LockContent(&cancel), 1) << name << " page " << i;
      for (CPDFAnnot* a : page->annots) {
        if (!a) continue;
        EXPECT_LE(a->type, CPDFAnnot::kRichMedia);
        EXPECT_TRUE(a->rotate >= 0 && a->rotate <= 360);
        DrawAnnot(a);
        // A direct annotation has number 0 and no object to look up; it is drawn but not counted.
        if (!objects || a->ref.num == 0) continue;
        const JsonValue* obj = objects->Find("obj:" + std::to_string(a->ref.num) + " " + std::to_string(a->ref.gen) + " R");
        const JsonValue* dict = obj ? obj->Find("value") : nullptr;
        if (!dict) continue;
        const JsonValue* subtype = dict->Find("/Subtype");
        const JsonValue* flags = dict->Find("/F");
        const std::string where = std::string(name) + " object " + std::to_string(a->ref.num);
        if (subtype && subtype->kind == JsonValue::kString) {
          EXPECT_EQ(a->type, TypeOfName(subtype->text)) << where;
        }
        if (flags && flags->kind == JsonValue::kNumber) {
          // Compared in 16 bits: 65540 in the file would be expected as 4.
          EXPECT_EQ(a->flags, static_cast<uint16_t>(std::strtol(flags->text.c_str(), nullptr, 10))) << where;
        }
        ++checked;
      }
      page->UnlockContent();
      opened.doc.ReleasePage(page);
    }
  }
  // Keeps the test from passing because hardly any annotation was found in the JSON.
  if (haveQpdf) {
    EXPECT_GT(checked, 50);
  }
}

void ChangeAnnot(CPDFAnnot* a) {
  a->SetColor(0x80FF8000u);
  a->SetStrokeColor(0xFF0000FFu);
  a->SetInteriorColor(0xFF00FF00u);
  a->SetBorderWidth(2.5f);
  const float dash[2] = {3.0f, 1.5f};
  a->SetBorderDash(dash, 2);
  // UTF-16BE "Hi" after its byte order mark; the length is passed because the text holds zero
  // bytes.
  a->SetContents("\xFE\xFF\0H\0i", 6);
  // Where the dictionary can be written, this lets the second draw get past the Hidden flag.
  a->SetHidden(false);
}

TEST(AnnotModelConformanceTest, EveryCorpusAnnotationTakesEveryChange) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  int annots = 0;
  ForEachCorpusAnnot([&](const std::string&, int32_t, CPDFAnnot* a) {
    DrawAnnot(a);
    ChangeAnnot(a);
    DrawAnnot(a);
    ++annots;
  });
  EXPECT_GE(annots, CorpusMinimum(1500));
}

}  // namespace
}  // namespace kltest
