// Annotations as a page draws them: rectangles given corner to corner the other way round, CA
// written as an integer, the older Border array, and the flags that keep an annotation off the
// screen. Each case renders a small page and looks at its pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "annots/annot.h"
#include "content/page.h"
#include "content/xobject.h"
#include "fonts/res_env.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"
#include "tests/writer/saving_doc.h"
#include "tests/writer/update_rows.h"

namespace {

using kltest::RgbImage;

// A 200 x 200 page holding the annotation dictionaries `annots` (objects 4 on) and, when given,
// the further objects `more` after them.
std::vector<uint8_t> AnnotPage(const std::vector<std::string>& annots, const std::vector<std::string>& more = {},
                               const std::string& catalog = "") {
  std::string refs;
  for (size_t i = 0; i < annots.size(); ++i) refs += std::to_string(4 + i) + " 0 R ";
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R " + catalog + " >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [" + refs + "] >>"};
  objects.insert(objects.end(), annots.begin(), annots.end());
  objects.insert(objects.end(), more.begin(), more.end());
  const std::string pdf = kltest::MakePdf(objects);
  return std::vector<uint8_t>(pdf.begin(), pdf.end());
}

RgbImage Drawn(const std::vector<uint8_t>& pdf) {
  const std::optional<RgbImage> image = kltest::RenderWithKelvo(pdf, 0, 72, nullptr, true);
  EXPECT_TRUE(image.has_value());
  return image.value_or(RgbImage{});
}

bool Near(const uint8_t* p, int r, int g, int b, int tolerance = 40) {
  return std::abs(p[0] - r) < tolerance && std::abs(p[1] - g) < tolerance && std::abs(p[2] - b) < tolerance;
}

// Pixels of the page, or of the box (x0, y0) - (x1, y1) (rows from the top), that are not white.
int Inked(const RgbImage& image, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1 && y < image.height; ++y) {
    for (int x = x0; x < x1 && x < image.width; ++x) n += Near(image.At(x, y), 255, 255, 255, 8) ? 0 : 1;
  }
  return n;
}
int Inked(const RgbImage& image) { return Inked(image, 0, 0, image.width, image.height); }

// Pixels near the colour inside the box (x0, y0) - (x1, y1) of the image (rows from the top).
int CountNear(const RgbImage& image, int x0, int y0, int x1, int y1, int r, int g, int b) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) n += Near(image.At(x, y), r, g, b) ? 1 : 0;
  }
  return n;
}

// The thickest run of rows near the colour in the columns 96 to 104 between rows 30 and 70: the
// width of a top edge at row 40, wherever a dash leaves a gap.
int EdgeWidth(const RgbImage& image, int r, int g, int b) {
  int widest = 0;
  for (int x = 96; x <= 104; ++x) {
    int rows = 0;
    for (int y = 30; y < 70; ++y) rows += Near(image.At(x, y), r, g, b, 90) ? 1 : 0;
    widest = rows > widest ? rows : widest;
  }
  return widest;
}

bool HaveNewTextFont() { return kltest::ReadFile(CPDFResEnv::kDefaultNewTextFont).has_value(); }

// Every subtype whose drawing the engine makes itself, given its Rect corner to corner the other
// way round, draws the page exactly as with the rectangle written in order, and draws something.
TEST(AnnotPageDraw, InvertedRectDrawsAsTheOrderedOne) {
  struct Case {
    const char* name;
    const char* entries;
    bool needsFont;
  };
  const Case cases[] = {
      {"Square", "/Subtype /Square /C [1 0 0] /IC [0 1 0] /BS << /W 4 >>", false},
      {"Circle", "/Subtype /Circle /C [0 0 1] /BS << /W 3 /S /D /D [6 3] >>", false},
      {"FreeText", "/Subtype /FreeText /DA (0 0 1 rg /Helv 14 Tf) /Contents (Inverted rectangle text)", true},
      {"Stamp", "/Subtype /Stamp /Name /Draft", true},
      {"Text", "/Subtype /Text /Name /Comment /C [1 1 0]", false},
      {"FileAttachment", "/Subtype /FileAttachment /Name /Paperclip /C [0 0 1]", false},
      {"Line", "/Subtype /Line /L [50 70 150 130] /C [1 0 0] /BS << /W 3 >> /LE [/OpenArrow /Circle]", false},
      {"Polygon", "/Subtype /Polygon /Vertices [50 70 150 70 100 130] /C [0 0 1] /IC [1 1 0]", false},
      {"PolyLine", "/Subtype /PolyLine /Vertices [50 70 150 70 100 130] /C [0 0 1] /BS << /W 2 >>", false},
      {"Ink", "/Subtype /Ink /InkList [[50 70 100 130 150 70]] /C [1 0 0] /BS << /W 3 >>", false},
      {"Highlight", "/Subtype /Highlight /QuadPoints [50 130 150 130 50 70 150 70] /C [1 1 0]", false},
      {"Squiggly", "/Subtype /Squiggly /QuadPoints [50 130 150 130 50 70 150 70] /C [1 0 0]", false},
  };
  const bool font = HaveNewTextFont();
  for (const Case& c : cases) {
    if (c.needsFont && !font) continue;
    const std::string entries = std::string("/Type /Annot ") + c.entries + " /F 4 ";
    const RgbImage ordered = Drawn(AnnotPage({"<< " + entries + "/Rect [40 60 160 140] >>"}));
    const RgbImage inverted = Drawn(AnnotPage({"<< " + entries + "/Rect [160 140 40 60] >>"}));
    EXPECT_GT(Inked(ordered), 40) << c.name;
    EXPECT_EQ(inverted.rgb, ordered.rgb) << c.name;
  }
  if (!font) return;
  // The stamp keeps its label: ink of the outline colour in the middle of the box, away from the
  // outline (rows 60 to 140 from the top hold the stamp).
  const RgbImage stamp =
      Drawn(AnnotPage({"<< /Type /Annot /Subtype /Stamp /Name /Draft /F 4 /Rect [180 140 20 60] >>"}));
  EXPECT_GT(CountNear(stamp, 40, 75, 160, 125, 0x21, 0x4E, 0x7F), 100);
}

// CA is a number, integer or real: 0 leaves a drawn shape invisible, 1 opaque. A Square without
// BS takes its width from the older Border array, or 1 without one, and is drawn although the
// file gives it no appearance.
TEST(AnnotPageDraw, OpacityAndBorderOfShapesWithoutAppearance) {
  const std::string square = "/Type /Annot /Subtype /Square /F 4 /Rect [40 40 160 160] /C [1 0 0] ";
  for (const char* ca : {"/CA 0", "/CA 0.0", "/CA 5 0 R"}) {
    const std::vector<uint8_t> pdf = AnnotPage({"<< " + square + ca + " >>"}, {"0"});
    EXPECT_EQ(Inked(Drawn(pdf)), 0) << ca;
  }
  // Rows from the top: the Rect's top edge is row 40. The stroke runs inside the rectangle.
  struct Case {
    const char* entries;
    int width;  // of the red edge, in pixels
  };
  const Case cases[] = {{"/CA 1", 1}, {"", 1}, {"/Border [0 0 6]", 6}, {"/Border [0 0 6] /BS << /W 2 >>", 2},
                        {"/Border [0 0 4 [3 3]]", 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(EdgeWidth(Drawn(AnnotPage({"<< " + square + c.entries + " >>"})), 255, 0, 0), c.width) << c.entries;
  }
  // A zero width draws no border.
  EXPECT_EQ(Inked(Drawn(AnnotPage({"<< " + square + "/Border [0 0 0] >>"}))), 0);
  const RgbImage circle =
      Drawn(AnnotPage({"<< /Type /Annot /Subtype /Circle /F 4 /Rect [40 40 160 160] /C [0 0 1] /Border [0 0 4] >>"}));
  EXPECT_EQ(EdgeWidth(circle, 0, 0, 255), 4);
}

// Ink written by other producers marks a tap as a line of no length with round caps: it shows
// as a dot. Under projecting caps it shows nothing, as with the peers, and so does a lone move.
TEST(AnnotPageDraw, InkDotsOfNoLength) {
  const std::string content = "1 0 0 RG 10 w 1 J 100 100 m 100 100 l S 2 J 150 150 m 150 150 l S 1 J 50 50 m S";
  const std::string form = "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Length " +
                           std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  const RgbImage image = Drawn(AnnotPage(
      {"<< /Type /Annot /Subtype /Ink /F 4 /Rect [0 0 200 200] /InkList [[100 100]] /AP << /N 5 0 R >> >>"}, {form}));
  EXPECT_TRUE(Near(image.At(100, 100), 255, 0, 0));
  EXPECT_GT(CountNear(image, 90, 90, 110, 110, 255, 0, 0), 60);
  // Nothing else: the ink of the page is that of the dot.
  EXPECT_EQ(Inked(image), Inked(image, 88, 88, 112, 112));
}

// What a screen shows: Hidden and NoView annotations are not drawn, neither their appearance
// nor a field's or link's highlight; a visible field is drawn with its highlight.
TEST(AnnotPageDraw, HiddenAndNoViewStayOffThePage) {
  const std::string form = "<< /Type /XObject /Subtype /Form /BBox [0 0 100 40] /Length 30 >>\nstream\n"
                           "0 0 1 rg 10 10 80 20 re f     \nendstream";
  const std::string field = "/Type /Annot /Subtype /Widget /FT /Tx /T (f) /Rect [50 80 150 120] /AP << /N 5 0 R >> ";
  const std::string link = "/Type /Annot /Subtype /Link /Rect [50 20 150 60] /A << /S /URI /URI (https://a.b) >> ";
  struct Case {
    const char* flags;
    bool shown;
  };
  const Case cases[] = {{"/F 4", true}, {"", true}, {"/F 2", false}, {"/F 6", false}, {"/F 32", false},
                        {"/F 36", false}};
  for (const Case& c : cases) {
    const RgbImage image =
        Drawn(AnnotPage({"<< " + field + c.flags + " >>"}, {form}, "/AcroForm << /Fields [4 0 R] >>"));
    // The blue bar of the appearance, and the highlight's tint where the bar is not.
    EXPECT_EQ(Near(image.At(100, 100), 0, 0, 255), c.shown) << c.flags;
    EXPECT_EQ(Near(image.At(55, 85), 255, 255, 255, 2), !c.shown) << c.flags;
    EXPECT_EQ(Inked(Drawn(AnnotPage({"<< " + link + c.flags + " >>"}))) > 0, c.shown) << c.flags;
  }
}

// A FreeText without an appearance whose Contents runs far past its rectangle: what is laid out
// is what the rectangle can show, so the drawing is that of a text cut short after the box is
// full, and the appearance made at load stays small whatever the length of the text.
TEST(AnnotPageDraw, LongFreeTextIsLaidOutAsFarAsItShows) {
  if (!HaveNewTextFont()) GTEST_SKIP() << "DejaVu Sans missing";
  auto freeText = [](int words) {
    std::string text;
    for (int i = 0; i < words; ++i) text += i % 7 == 6 ? "line\r" : "word ";
    return "<< /Type /Annot /Subtype /FreeText /F 4 /Rect [20 20 180 100] /DA (0 0 0 rg /Helv 12 Tf) /Contents (" +
           text + ") >>";
  };
  const std::vector<uint8_t> longText = AnnotPage({freeText(200000)});
  EXPECT_EQ(Drawn(longText).rgb, Drawn(AnnotPage({freeText(400)})).rgb);
  kltest::OpenedDoc opened(longText);
  ASSERT_TRUE(opened.IsOpen());
  ASSERT_EQ(opened.doc.LoadCatalog(kltest::ProcessResEnv()), CPDFDoc::KLERR_OK);
  CPDFPage* page = opened.doc.GetPage(0);
  ASSERT_NE(page, nullptr);
  int32_t cancel = 0;
  ASSERT_EQ(page->LockContent(&cancel), 1);
  ASSERT_EQ(page->annots.Count(), 1);
  const CPDFForm* form = page->annots[0]->appearance;
  ASSERT_NE(form, nullptr);
  EXPECT_LT(kltest::DecodedStream(opened.doc.store, form->value).size(), 64u * 1024);
  page->UnlockContent();
  opened.doc.ReleasePage(page);
}

// Every subtype drawn from its entries alone, on a page shown and saved: the save writes the Info
// and nothing else. A change through a setter writes each annotation with the appearance it was
// drawn with (and the fonts it uses), so the saved page draws as before, for the peers too.
TEST(AnnotPageDraw, ViewingSavesNothingAndAChangeSavesTheDrawing) {
  const bool font = HaveNewTextFont();
  std::vector<std::string> annots = {
      "/Subtype /Text /Rect [10 170 30 190] /C [1 0 0] /Contents (note)",
      "/Subtype /Line /Rect [40 170 100 190] /L [45 150 95 185] /C [0 0 1] /BS << /W 2 >> /LE [/None /OpenArrow]",
      "/Subtype /Polygon /Rect [110 150 190 190] /Vertices [115 155 185 155 150 185] /C [0 0.5 0] /IC [1 1 0]",
      "/Subtype /PolyLine /Rect [10 100 60 140] /Vertices [15 105 55 135 15 135] /C [0 0 0] /CA 0.5",
      "/Subtype /Ink /Rect [0 0 0 0] /InkList [[70 100 90 130 110 110]] /C [1 0 1] /BS << /W 3 /S /D /D [4 2] >>",
      "/Subtype /Highlight /Rect [120 125 190 140] /QuadPoints [120 140 190 140 120 125 190 125] /C [1 1 0]",
      "/Subtype /Underline /Rect [120 105 190 120] /QuadPoints [120 120 190 120 120 105 190 105] /C [0 0 1]",
      "/Subtype /Squiggly /Rect [120 85 190 100] /QuadPoints [120 100 190 100 120 85 190 85] /C [1 0 0]",
      "/Subtype /StrikeOut /Rect [120 65 190 80] /QuadPoints [120 80 190 80 120 65 190 65] /C [0 0.6 0]",
      "/Subtype /FileAttachment /Rect [10 10 30 30] /Name /Paperclip /C [0 0 1]",
  };
  if (font) {
    annots.push_back("/Subtype /Stamp /Rect [40 10 120 40] /Name /Approved");
    annots.push_back("/Subtype /FreeText /Rect [130 10 195 50] /DA (0 0 1 rg /Helv 10 Tf) /Contents (Hello)");
    annots.push_back("/Subtype /Line /Rect [10 50 110 90] /L [15 70 105 70] /C [1 0 0] /Cap true /Contents (cap)");
  }
  std::string refs;
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "", "<< /Title (drawn) >>"};
  for (const std::string& a : annots) {
    refs += std::to_string(objects.size() + 1) + " 0 R ";
    objects.push_back("<< /Type /Annot /F 4 " + a + " >>");
  }
  objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [" + refs + "] >>";
  const std::string original = kltest::MakePdf(objects, "/Info 4 0 R");
  const std::string path = kltest::TempDir() + "/annot_drawn_save.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, original));
  const RgbImage before = Drawn(std::vector<uint8_t>(original.begin(), original.end()));
  const auto updateOf = [&](size_t from) {
    const std::optional<std::vector<uint8_t>> bytes = kltest::ReadFile(path);
    return bytes ? std::string(bytes->begin() + static_cast<std::ptrdiff_t>(from), bytes->end()) : std::string();
  };

  {
    kltest::SavingDoc viewed(path, "");
    ASSERT_TRUE(viewed.IsOpen());
    const std::optional<RgbImage> shown = kltest::RenderPage(viewed.doc, 0, 72, true);
    ASSERT_TRUE(shown.has_value());
    EXPECT_TRUE(kltest::ComparePixels(*shown, before).Agrees());
    EXPECT_GT(Inked(*shown), 500);
    ASSERT_TRUE(viewed.Save());
  }
  EXPECT_EQ(kltest::ListedObjects(updateOf(original.size())), std::vector<int>{4}) << updateOf(original.size());
  const size_t viewedSize = kltest::ReadFile(path)->size();

  kltest::ChangeAnnotsAndSave(path, 0, static_cast<int64_t>(annots.size()), [](CKLArray<CPDFAnnot*>& list) {
    for (CPDFAnnot* a : list) EXPECT_TRUE(a->SetSubject("s", 1)) << a->type;
    // A setter that redraws, after the one that stored the drawing.
    list[0]->SetColor(0xFF00FF00);
  });
  const std::vector<int> listed = kltest::ListedObjects(updateOf(viewedSize));
  const std::optional<std::vector<uint8_t>> saved = kltest::ReadFile(path);
  ASSERT_TRUE(saved.has_value());
  for (size_t i = 0; i < annots.size(); ++i) {
    const int number = static_cast<int>(5 + i);
    EXPECT_NE(std::find(listed.begin(), listed.end(), number), listed.end()) << annots[i];
  }
  // Each annotation and its appearance, the fonts of the text beside them.
  EXPECT_GE(listed.size(), 1 + 2 * annots.size());
  {
    kltest::SavingDoc reopened(path, "");
    ASSERT_TRUE(reopened.IsOpen());
    for (size_t i = 0; i < annots.size(); ++i) {
      CPDFObj dict, ap, normal;
      reopened.doc.store.FetchObject(dict, CPDFRef{static_cast<int32_t>(5 + i), 0});
      ASSERT_EQ(dict.tag, PDFOBJ_DICT);
      CPDFParser::CopyResolved(&reopened.doc.store, ap, dict.dict->Find("AP"));
      ASSERT_EQ(ap.tag, PDFOBJ_DICT) << annots[i];
      CPDFParser::CopyResolved(&reopened.doc.store, normal, ap.dict->Find("N"));
      EXPECT_EQ(normal.tag, PDFOBJ_STREAM) << annots[i];
    }
  }
  // The page draws as before, but for the Text icon, now green.
  const RgbImage after = Drawn(*saved);
  ASSERT_EQ(after.width, before.width);
  EXPECT_GT(CountNear(after, 10, 10, 30, 30, 0, 255, 0), 20);
  int differing = 0;
  for (int y = 0; y < before.height; ++y) {
    for (int x = 0; x < before.width; ++x) {
      const uint8_t* p = after.At(x, y);
      const bool icon = x >= 8 && x < 32 && y >= 8 && y < 32;
      differing += icon || Near(before.At(x, y), p[0], p[1], p[2], 8) ? 0 : 1;
    }
  }
  EXPECT_EQ(differing, 0);
  if (!kltest::HaveTool("qpdf")) return;
  EXPECT_EQ(kltest::RunTool({"qpdf", "--check", path}).exitCode, 0);
  const kltest::PeerComparison peers =
      kltest::CompareWithPeers(path, *saved, 72, {kltest::Peer::kPdftoppm, kltest::Peer::kMutool}, false, true);
  EXPECT_TRUE(peers.agrees) << peers.detail;
}

// An annotation written directly in the page's Annots, hidden by a host: it becomes an object of
// its own that Annots refers to, the change is saved, and the saved page no longer shows it.
// The annotation beside it, an object already, is left as it was.
TEST(AnnotPageDraw, HidingADirectAnnotationIsSaved) {
  const std::string path = kltest::TempDir() + "/annot_direct_hidden.pdf";
  const std::string square = "/Type /Annot /Subtype /Square /F 4 /C [1 0 0] /BS << /W 4 >> ";
  ASSERT_TRUE(kltest::WriteFile(
      path, kltest::MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [<< " + square +
                                 "/Rect [20 20 80 80] >> 4 0 R << " + square + "/Rect [120 120 180 180] >>] >>",
                             "<< " + square + "/Rect [120 20 180 80] >>"})));
  kltest::ChangeAnnotsAndSave(path, 0, 3, [](CKLArray<CPDFAnnot*>& annots) {
    annots[0]->SetHidden(true);
    EXPECT_NE(annots[0]->ref.num, 0);
    EXPECT_EQ(annots[0]->flags & CPDFAnnot::kHidden, CPDFAnnot::kHidden);
    EXPECT_EQ(annots[1]->ref.num, 4);
    EXPECT_EQ(annots[2]->ref.num, 0);
  });
  const std::optional<std::vector<uint8_t>> bytes = kltest::ReadFile(path);
  ASSERT_TRUE(bytes.has_value());
  const RgbImage image = Drawn(*bytes);
  // Rows from the top: the hidden square was at rows 120 to 180, columns 20 to 80.
  EXPECT_EQ(Inked(image, 10, 110, 90, 190), 0);
  EXPECT_GT(Inked(image, 110, 110, 190, 190), 0);
  EXPECT_GT(Inked(image, 110, 10, 190, 90), 0);
  if (!kltest::HaveTool("qpdf")) return;
  const kltest::ToolResult checked = kltest::RunTool({"qpdf", "--check", path});
  EXPECT_EQ(checked.exitCode, 0) << checked.out;
}

}  // namespace
