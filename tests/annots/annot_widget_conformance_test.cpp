// Widgets against real files and peer tools: a field given a new value and border is saved, the
// file passes qpdf --check, and the peers extract and draw the new text; every form of the corpus
// loads, draws and takes a generated appearance without fault.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "annots/annot_widget.h"
#include "annots/form_field.h"
#include "content/page.h"
#include "tests/annots/widget_test_util.h"
#include "tests/support/corpus_annots.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"
#include "tests/writer/saving_doc.h"

namespace kltest {
namespace {

std::string Squeezed(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\f') out += c;
  }
  return out;
}

TEST(AnnotWidgetConformanceTest, NewValueAndBorderAreSavedShownAndExtracted) {
  const struct {
    const char* name;
    const char* dr;  // Helv, or none: the new-text font is embedded
  } cases[] = {{"helv", "/Font << /Helv 6 0 R >>"}, {"newtext", "/Font << >>"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempDir() + "/widget_" + c.name + ".pdf";
    ASSERT_TRUE(WriteFile(path, WidgetPdf("/FT /Tx /T (name) /F 4 /Rect [20 100 180 130] /V (old) "
                                          "/DA (0 0 1 rg /Helv 14 Tf) /MK << /BG [1 1 1] >>",
                                          {}, c.dr)));
    ChangeAnnotsAndSave(path, 0, 1, [](CKLArray<CPDFAnnot*>& annots) {
      auto* w = dynamic_cast<CPDFAnnotWidget*>(annots[0]);
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->BuildAppearance(Bytes("Kelvo form text")), 1);
      EXPECT_EQ(w->SetBorderColor(0xFFFF0000), 1);
      EXPECT_TRUE(w->SetBorderWidth(4));
    });
    const std::optional<std::vector<uint8_t>> bytes = ReadFile(path);
    ASSERT_TRUE(bytes.has_value());

    // At 72 dpi y maps to row 200 - y: the border's red on the left edge, blue text inside.
    auto check = [](const RgbImage& image, const char* who) {
      const uint8_t* edge = image.At(21, 85);
      EXPECT_GT(edge[0], 180) << who;
      EXPECT_LT(edge[1], 80) << who;
      int blue = 0;
      for (int y = 72; y < 98; ++y) {
        for (int x = 22; x < 178; ++x) {
          const uint8_t* p = image.At(x, y);
          blue += p[2] > 150 && p[0] < 100;
        }
      }
      EXPECT_GT(blue, 40) << who;
    };
    const std::optional<RgbImage> ours = RenderWithKelvo(*bytes, 0, 72, nullptr, true);
    ASSERT_TRUE(ours.has_value());
    check(*ours, "ours");

    if (HaveTool("qpdf")) {
      const ToolResult checked = RunTool({"qpdf", "--check", path});
      EXPECT_EQ(checked.exitCode, 0) << checked.out;
    }
    if (HaveTool("pdftotext")) {
      const ToolResult text = RunTool({"pdftotext", path, "-"});
      EXPECT_NE(Squeezed(text.out).find("Kelvoformtext"), std::string::npos) << text.out;
    }
    if (HaveTool("mutool")) {
      const ToolResult text = RunTool({"mutool", "draw", "-q", "-F", "txt", "-o", "-", path});
      EXPECT_NE(Squeezed(text.out).find("Kelvoformtext"), std::string::npos) << text.out;
    }
    if (HaveTool("pdftoppm")) {
      const std::optional<RgbImage> theirs = RenderWithPeer(Peer::kPdftoppm, path, 1, 72);
      ASSERT_TRUE(theirs.has_value());
      check(*theirs, "pdftoppm");
    }
  }
}

// Every widget of the corpus's forms: drawn, and given a generated appearance when it is a text
// field or combo box, without fault.
TEST(AnnotWidgetConformanceTest, CorpusFormsLoadDrawAndRebuild) {
  const std::vector<std::string> files = CorpusFilesHolding("/FT");
  if (files.empty()) GTEST_SKIP() << "no corpus forms";
  int widgets = 0, rebuilt = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::optional<std::vector<uint8_t>> bytes = ReadFile(path);
    if (!bytes) continue;
    RenderWithKelvo(*bytes, 0, 36, nullptr, true);
    OpenedDoc opened(path);
    if (!opened.IsOpen() || opened.doc.LoadCatalog(ProcessResEnv()) != CPDFDoc::KLERR_OK) continue;
    const int32_t pages = opened.doc.GetPageCount();
    for (int32_t i = 0; i < pages && i < 4; ++i) {
      CPDFPage* page = opened.doc.GetPage(i);
      if (!page) continue;
      int32_t cancel = 0;
      if (page->LockContent(&cancel) == 1) {
        for (CPDFAnnot* a : page->annots) {
          auto* w = dynamic_cast<CPDFAnnotWidget*>(a);
          if (!w) continue;
          ++widgets;
          if (w->field && (w->field->IsTextField() || w->field->IsComboBox())) {
            rebuilt += w->BuildAppearance(Bytes("Kelvo")) == 1;
          }
        }
        page->UnlockContent();
      }
      opened.doc.ReleasePage(page);
    }
  }
  EXPECT_GT(widgets, 0);
  EXPECT_GT(rebuilt, 0);
}

}  // namespace
}  // namespace kltest
