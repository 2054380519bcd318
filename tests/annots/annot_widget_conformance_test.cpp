// Widgets against real files and peer tools: a field given a new value and border is saved, the
// file passes qpdf --check, and the peers extract and draw the new text; every form of the corpus
// loads, draws and takes a generated appearance without fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "annots/annot_widget.h"
#include "annots/form_field.h"
#include "content/page.h"
#include "tests/annots/widget_test_util.h"
#include "tests/support/corpus_annots.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"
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
// The box of the dark pixels (a channel below 100: text, not the light highlight and selection
// bands) inside [x0, x1) x [y0, y1); all -1 when there are none.
struct InkBox {
  int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
};
InkBox DarkBox(const RgbImage& image, int x0, int y0, int x1, int y1) {
  InkBox box;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = image.At(x, y);
      if (std::min({p[0], p[1], p[2]}) >= 100) continue;
      if (box.x0 < 0 || x < box.x0) box.x0 = x;
      if (box.y0 < 0 || y < box.y0) box.y0 = y;
      box.x1 = std::max(box.x1, x);
      box.y1 = std::max(box.y1, y);
    }
  }
  return box;
}

// A region of a page drawn at 144 dpi (two pixels a point, y from the top) whose ink is compared
// with a peer's: its left and right edges and its height, and its top too when `placed`.
struct InkRegion {
  const char* what;
  Peer peer;
  bool placed;
  int x0, y0, x1, y1;
};

// `pdf`, written as `name`, drawn by us and by the peers: the ink of each region within 4 pixels
// of the peer's. Our drawing, or nullopt when a drawing failed.
std::optional<RgbImage> ExpectInkWhereThePeersPutIt(const std::string& pdf, const std::string& name,
                                                    const std::vector<InkRegion>& regions) {
  const std::string path = TempDir() + "/" + name;
  EXPECT_TRUE(WriteFile(path, pdf));
  const std::optional<RgbImage> ours = RenderWithKelvo(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0, 144, nullptr, true);
  const std::optional<RgbImage> mutool = RenderWithPeer(Peer::kMutool, path, 1, 144);
  const std::optional<RgbImage> pdftoppm = RenderWithPeer(Peer::kPdftoppm, path, 1, 144);
  EXPECT_TRUE(ours && mutool && pdftoppm);
  if (!ours || !mutool || !pdftoppm) return std::nullopt;
  for (const InkRegion& r : regions) {
    const RgbImage& peer = r.peer == Peer::kMutool ? *mutool : *pdftoppm;
    const InkBox a = DarkBox(*ours, r.x0, r.y0, r.x1, r.y1), b = DarkBox(peer, r.x0, r.y0, r.x1, r.y1);
    EXPECT_GE(b.x0, 0) << r.what;
    EXPECT_NEAR(a.x0, b.x0, 4) << r.what;
    EXPECT_NEAR(a.x1, b.x1, 4) << r.what;
    EXPECT_NEAR(a.y1 - a.y0, b.y1 - b.y0, 4) << r.what;
    if (r.placed) {
      EXPECT_NEAR(a.y0, b.y0, 4) << r.what;
    }
  }
  return ours;
}

// A page of 300 x 200 points under an AcroForm with NeedAppearances whose DR names Helvetica
// (object 4) Helv: `widgets` (the entries of each widget, objects 5, 6, ...) are its fields and
// the page's annotations; `extra` objects follow them.
std::string NeedAppearancesPdf(const std::vector<std::string>& widgets, const std::vector<std::string>& extra = {}) {
  std::string refs;
  for (size_t i = 0; i < widgets.size(); ++i) refs += (i ? " " : "") + std::to_string(5 + i) + " 0 R";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + refs +
          "] /NeedAppearances true /DR << /Font << /Helv 4 0 R >> >> >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Annots [" + refs + "] >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  for (const std::string& widget : widgets) objects.push_back("<< /Type /Annot /Subtype /Widget " + widget + " >>");
  objects.insert(objects.end(), extra.begin(), extra.end());
  return MakePdf(objects);
}

// Under NeedAppearances a text field with a value and no appearance, a combo box and a list box
// show what the peers show, where they show it: the value centred in Helv (a Helvetica without
// Widths, measured by the standard-14 metrics), the combo box's choice, the list's options one a
// row. Where the peers differ we follow the one that draws the value: pdftoppm makes the combo
// box's appearance although it has one, as we do, and mutool leaves it; pdftoppm puts the list's
// chosen option on a black band, mutool and we on a light one (ours blue).
TEST(AnnotWidgetConformanceTest, NeedAppearancesShowsTextAndChoiceValues) {
  if (!HaveTool("mutool") || !HaveTool("pdftoppm")) GTEST_SKIP() << "mutool or pdftoppm missing";
  const std::string pdf = NeedAppearancesPdf(
      {"/FT /Tx /T (name) /V (Centred) /Q 1 /DA (/Helv 14 Tf 0 0 1 rg) /Rect [20 150 280 180] /F 4",
       "/FT /Ch /Ff 131072 /T (combo) /V (2) /Opt [[(1) (one)] [(2) (two)]] /DA (/Helv 12 Tf 0 g) "
       "/Rect [20 110 180 135] /F 4 /AP << /N 8 0 R >>",
       "/FT /Ch /T (list) /V (b) /Opt [[(a) (alpha)] [(b) (beta)] [(g) (gamma)] [(d) (delta)]] "
       "/DA (/Helv 12 Tf 0 g) /Rect [20 20 180 95] /F 4"},
      {StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 160 25]", "")});
  // The text field, the combo box short of its button, the list's first and last two rows (the
  // second, chosen, on its band).
  const std::optional<RgbImage> ours =
      ExpectInkWhereThePeersPutIt(pdf, "need_appearances.pdf",
                                  {{"text", Peer::kMutool, true, 40, 40, 560, 100},
                                   {"combo", Peer::kPdftoppm, true, 40, 130, 320, 180},
                                   {"alpha", Peer::kMutool, true, 40, 210, 360, 246},
                                   {"rest", Peer::kMutool, true, 40, 276, 360, 360}});
  ASSERT_TRUE(ours.has_value());
  // beta on its band: dark text, and the band's blue beside it.
  EXPECT_GE(DarkBox(*ours, 40, 250, 360, 272).x0, 0);
  const uint8_t* band = ours->At(300, 261);
  EXPECT_LT(band[0], band[2]);
  EXPECT_LT(band[2], 240);
}

// Under NeedAppearances a comb field's characters sit in the middle of their cells, a list box
// with Q 2 is set against its right margin, and an auto-sized value (0 Tf) fills the field, where
// the peers put them. Where they differ we follow mutool for one line (the height less the
// margins) and pdftoppm for several (mutool keeps 12 there), comparing the ink's width and
// height only, as pdftoppm sets the first line lower.
TEST(AnnotWidgetConformanceTest, NeedAppearancesPlacesCombListAndAutoSizedText) {
  if (!HaveTool("mutool") || !HaveTool("pdftoppm")) GTEST_SKIP() << "mutool or pdftoppm missing";
  const std::string pdf = NeedAppearancesPdf(
      {"/FT /Tx /Ff 16777216 /MaxLen 6 /T (comb) /V (123456) /DA (/Helv 14 Tf 0 g) /Rect [20 150 180 180] /F 4",
       "/FT /Ch /Q 2 /T (list) /Opt [(alpha) (beta) (gamma)] /DA (/Helv 12 Tf 0 g) /Rect [20 20 140 100] /F 4",
       "/FT /Tx /T (auto) /V (Auto) /DA (/Helv 0 Tf 0 g) /Rect [160 110 280 140] /F 4",
       "/FT /Tx /Ff 4096 /T (lines) /V (Multi line text here) /DA (/Helv 0 Tf 0 g) /Rect [150 20 290 100] /F 4"});
  ExpectInkWhereThePeersPutIt(pdf, "need_appearances_layout.pdf",
                              {{"comb", Peer::kMutool, true, 40, 40, 360, 100},
                               {"comb", Peer::kPdftoppm, false, 40, 40, 360, 100},
                               {"list", Peer::kMutool, true, 40, 200, 280, 360},
                               {"auto", Peer::kMutool, false, 320, 120, 560, 180},
                               {"lines", Peer::kPdftoppm, false, 300, 200, 580, 360}});
}

// A NeedAppearances form whose fields name their own font, F2 (a Helvetica in DR), drawn as a
// viewer draws it and saved without an edit: every DA keeps its bytes, and pdftoppm, which lays
// the fields out again from DA, draws the saved file as it draws the file (the list's "five"
// whole).
TEST(AnnotWidgetConformanceTest, FormDrawnAndSavedWithoutEditKeepsEveryDA) {
  const char kDA[] = "/F2 12 Tf 0 g";
  const std::string da = std::string("/DA (") + kDA + ")";
  const std::string pdf = MakePdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R 7 0 R] /NeedAppearances true "
      "/DR << /Font << /F2 4 0 R >> >> " + da + " >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 250] /Annots [5 0 R 6 0 R 7 0 R] >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Jane Doe) " + da + " /Rect [20 200 280 230] /F 4 >>",
      "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (combo) /V (two) /Opt [(one) (two) (three)] " + da +
          " /Rect [20 160 180 185] /F 4 >>",
      "<< /Type /Annot /Subtype /Widget /FT /Ch /T (list) /V (four) /Opt [(one) (two) (three) (four) (five)] " +
          da + " /Rect [20 20 180 140] /F 4 >>",
  });
  const std::string original = TempDir() + "/drawn_form.pdf", saved = TempDir() + "/drawn_form_saved.pdf";
  ASSERT_TRUE(WriteFile(original, pdf));
  ASSERT_TRUE(WriteFile(saved, pdf));
  {
    SavingDoc saving(saved, "");
    ASSERT_TRUE(saving.IsOpen());
    ASSERT_TRUE(RenderPage(saving.doc, 0, 72, true).has_value());
    ASSERT_TRUE(saving.Save());
  }
  OpenedDoc reread(saved);
  ASSERT_TRUE(reread.IsOpen());
  for (const int32_t num : {5, 6, 7}) {
    CPDFObj widget;
    reread.doc.store.FetchObject(widget, CPDFRef{num, 0});
    ASSERT_EQ(widget.tag, PDFOBJ_DICT);
    const CPDFObj* value = widget.dict->Find("DA");
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(value->tag, PDFOBJ_STRING);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value->str.data), value->str.length), kDA) << num;
  }
  if (!HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  const std::optional<RgbImage> before = RenderWithPeer(Peer::kPdftoppm, original, 1, 72);
  const std::optional<RgbImage> after = RenderWithPeer(Peer::kPdftoppm, saved, 1, 72);
  ASSERT_TRUE(before && after);
  EXPECT_TRUE(before->rgb == after->rgb);
}

// A value set in a field whose DR has no font for it is written in the new-text font, which DA
// then names: pdftoppm, laying the value out again from DA under NeedAppearances, finds every
// character in the subset (the i of "five", which our text draws in a ligature) and draws the
// value as wide as we do.
TEST(AnnotWidgetConformanceTest, ValueInTheNewTextFontIsWholeForReadersOfDA) {
  if (!HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  const std::string path = TempDir() + "/new_text_value.pdf";
  ASSERT_TRUE(WriteFile(path, WidgetPdf("/FT /Tx /T (name) /F 4 /Rect [20 100 180 130] /V (old) /DA (/F2 14 Tf 0 g)",
                                        {}, "/Font << >>", "4 0 R", "/NeedAppearances true")));
  ChangeAnnotsAndSave(path, 0, 1, [](CKLArray<CPDFAnnot*>& annots) {
    auto* w = dynamic_cast<CPDFAnnotWidget*>(annots[0]);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->BuildAppearance(Bytes("five fine fish")), 1);
  });
  const std::optional<std::vector<uint8_t>> bytes = ReadFile(path);
  ASSERT_TRUE(bytes.has_value());
  const std::optional<RgbImage> ours = RenderWithKelvo(*bytes, 0, 144, nullptr, true);
  const std::optional<RgbImage> theirs = RenderWithPeer(Peer::kPdftoppm, path, 1, 144);
  ASSERT_TRUE(ours && theirs);
  const InkBox a = DarkBox(*ours, 40, 140, 360, 200), b = DarkBox(*theirs, 40, 140, 360, 200);
  ASSERT_GE(b.x0, 0);
  EXPECT_NEAR(a.x1 - a.x0, b.x1 - b.x0, 4);
}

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
