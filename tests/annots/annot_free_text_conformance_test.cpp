// A FreeText built by the engine and saved, judged by peer tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "annots/annot_free_text.h"
#include "content/page.h"
#include "tests/support/engine_render.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pdf_text_utf8.h"
#include "tests/support/test_support.h"
#include "tests/writer/saving_doc.h"

namespace {

// Saved with the default new-text font (DA names no font of the document nor a standard one): a
// peer finds the file sound, extracts the text, and draws the page as we do, the thick border
// whole on every side. The style names the font's family, and the font DA names is in the
// AcroForm's DR.
TEST(AnnotFreeTextSaveTest, SavedFreeTextIsSoundReadableAndDrawnAlike) {
  const std::string path = kltest::TempDir() + "/free_text_saved.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, kltest::MakePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Annots [4 0 R] >>",
                                                       "<< /Type /Annot /Subtype /FreeText /Rect [40 60 260 140] /F 4 "
                                                       "/DA (/F9 14 Tf 0 0 1 rg) /C [1 1 0.6] /CL [20 20 60 40 40 60] /BS << /W 4 >> "
                                                       "/LE /OpenArrow /Contents (Kelvo free text) >>"})));
  kltest::ChangeAnnotsAndSave(path, 0, 1, [](CKLArray<CPDFAnnot*>& annots) {
    auto* ft = dynamic_cast<CPDFAnnotFreeText*>(annots[0]);
    ASSERT_NE(ft, nullptr);
    ASSERT_NE(ft->appearance, nullptr);
    ft->SetTextColor(0xFF800000);
  });
  const std::optional<std::vector<uint8_t>> bytes = kltest::ReadFile(path);
  ASSERT_TRUE(bytes.has_value());
  if (!kltest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const kltest::ToolResult checked = kltest::RunTool({"qpdf", "--check", path});
  EXPECT_EQ(checked.exitCode, 0) << checked.out;
  if (!kltest::HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  const kltest::ToolResult text = kltest::RunTool({"pdftotext", path, "-"});
  EXPECT_NE(text.out.find("Kelvo free text"), std::string::npos) << text.out;
  const kltest::ToolResult plain = kltest::RunTool({"qpdf", "--qdf", "--object-streams=disable", path, "-"});
  EXPECT_NE(plain.out.find("/DS (font: 400 'DejaVu Sans',serif"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("/usr/"), std::string::npos);
  // A document without a form gets none: the appearance's own resources hold the font.
  EXPECT_EQ(plain.out.find("/AcroForm"), std::string::npos);
  EXPECT_EQ(plain.out.find("/DR "), std::string::npos);
  if (kltest::HaveTool("pdffonts")) {
    const kltest::ToolResult fonts = kltest::RunTool({"pdffonts", path});
    EXPECT_NE(fonts.out.find("KLFONT+DejaVuSans"), std::string::npos) << fonts.out;
  }
  // At 72 dpi row = 200 - y: the border's inner pixels on the right (x 256, 257) and at the
  // bottom (rows 136, 137), in the text colour.
  auto border = [](const kltest::RgbImage& image, const char* who) {
    for (const auto& [x, y] : {std::pair{256, 100}, std::pair{257, 100}, std::pair{150, 136}, std::pair{150, 137}}) {
      const uint8_t* p = image.At(x, y);
      EXPECT_TRUE(p[0] > 90 && p[0] < 170 && p[1] < 50 && p[2] < 50) << who << " at " << x << "," << y;
    }
  };
  const std::optional<kltest::RgbImage> ours = kltest::RenderWithKelvo(*bytes, 0, 72, nullptr, true);
  ASSERT_TRUE(ours.has_value());
  border(*ours, "ours");
  if (kltest::HaveTool("pdftoppm")) {
    const std::optional<kltest::RgbImage> theirs = kltest::RenderWithPeer(kltest::Peer::kPdftoppm, path, 1, 72);
    ASSERT_TRUE(theirs.has_value());
    border(*theirs, "pdftoppm");
  }
  for (int dpi : {72, 144}) {
    const kltest::PeerComparison r = kltest::CompareWithPeers(path, *bytes, dpi, {kltest::Peer::kPdftoppm}, true, true);
    EXPECT_TRUE(r.agrees) << "at " << dpi << " dpi: " << r.detail;
  }
}

// A one-page file of 300 x 200 points whose object 4 is a FreeText with `entries`, and whose
// objects from 5 on are `more`.
std::string OneFreeText(const std::string& entries, const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Annots [4 0 R] >>",
                                      "<< /Type /Annot /Subtype /FreeText /F 4 " + entries + " >>"};
  objects.insert(objects.end(), more.begin(), more.end());
  return kltest::MakePdf(objects);
}

// What pdftotext reads of page 1 of `path` inside the box x0 y0 x1 y1 (page space, y up on a
// page 200 high), white space dropped.
std::string TextInBox(const std::string& path, double x0, double y0, double x1, double y1) {
  const auto n = [](double v) { return std::to_string(static_cast<int>(v)); };
  const kltest::ToolResult r = kltest::RunTool({"pdftotext", "-x", n(x0), "-y", n(200 - y1), "-W", n(x1 - x0), "-H",
                                                n(y1 - y0), path, "-"});
  std::string out;
  for (const char c : r.out) {
    if (static_cast<unsigned char>(c) > ' ') out += c;
  }
  return out;
}

// The FreeText of the one-page file at `path` given the text colour `argb`, and the file saved.
void SaveWithTextColor(const std::string& path, uint32_t argb) {
  kltest::ChangeAnnotsAndSave(path, 0, 1, [argb](CKLArray<CPDFAnnot*>& annots) {
    auto* ft = dynamic_cast<CPDFAnnotFreeText*>(annots[0]);
    ASSERT_NE(ft, nullptr);
    ft->SetTextColor(argb);
    EXPECT_EQ(ft->textColor, argb);
  });
}

// qpdf finds the file at `path` sound, and both peers draw its page as we do at `dpi`.
void ExpectSoundAndDrawnAlike(const std::string& path, int dpi) {
  EXPECT_EQ(kltest::RunTool({"qpdf", "--check", path}).exitCode, 0);
  const std::optional<std::vector<uint8_t>> bytes = kltest::ReadFile(path);
  ASSERT_TRUE(bytes.has_value());
  const kltest::PeerComparison r =
      kltest::CompareWithPeers(path, *bytes, dpi, {kltest::Peer::kPdftoppm, kltest::Peer::kMutool}, false, true);
  EXPECT_TRUE(r.agrees) << r.detail;
}

// The text state DA carries besides its font, size and colour does not move the lines the
// layout placed: a leading wider than the layout's, a rise or a horizontal scaling would put
// the last line or the ends of lines out of the box.
TEST(AnnotFreeTextSaveTest, TextStateOfTheDefaultAppearanceKeepsTheLinesInTheBox) {
  if (!kltest::HaveTool("pdftotext") || !kltest::HaveTool("qpdf")) GTEST_SKIP() << "pdftotext or qpdf missing";
  for (const char* state : {"13.8 TL", "15 Ts", "200 Tz"}) {
    SCOPED_TRACE(state);
    const std::string path = kltest::TempDir() + "/free_text_text_state.pdf";
    // Three lines at size 10 fill the box.
    ASSERT_TRUE(kltest::WriteFile(
        path, OneFreeText(std::string("/Rect [20 100 280 132] /DA (0 g ") + state +
                          " /Helv 10 Tf) /Contents (One\rTwo\rThe third line is long enough to fill the box)")));
    SaveWithTextColor(path, 0xFF0000FF);
    EXPECT_EQ(TextInBox(path, 20, 100, 280, 132), "OneTwoThethirdlineislongenoughtofillthebox");
    ExpectSoundAndDrawnAlike(path, 72);
  }
}

// A no-break space is a character of WinAnsi (code 0xA0, drawn as a space): text that holds
// some stays in the standard font DA names, on its one line, as both peers draw it. In the
// new-text font, wider, "B" went to a second line below the box.
TEST(AnnotFreeTextSaveTest, NoBreakSpacesKeepTheStandardFontAndTheLine) {
  if (!kltest::HaveTool("pdftotext") || !kltest::HaveTool("pdffonts")) GTEST_SKIP() << "poppler-utils missing";
  const std::string path = kltest::TempDir() + "/free_text_no_break_space.pdf";
  ASSERT_TRUE(kltest::WriteFile(
      path, OneFreeText("/Rect [136.2 92.7 183.75 112.6] /Border [0 0 0] /DA (/Helv 10 Tf 0 g) "
                        "/Contents <feff004100a000a000a000a000a000a000a000a000a000200042>")));
  SaveWithTextColor(path, 0xFF0000FF);
  const kltest::ToolResult fonts = kltest::RunTool({"pdffonts", path});
  EXPECT_NE(fonts.out.find("Helvetica"), std::string::npos) << fonts.out;
  EXPECT_EQ(fonts.out.find("DejaVu"), std::string::npos) << fonts.out;
  // One line in the box, A and B on it.
  const kltest::ToolResult text =
      kltest::RunTool({"pdftotext", "-layout", "-x", "136", "-y", "87", "-W", "48", "-H", "20", path, "-"});
  std::string line = text.out.substr(0, text.out.find('\n'));
  line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
  EXPECT_EQ(line, "AB") << text.out;
  ExpectSoundAndDrawnAlike(path, 144);
}

// Characters no installed face has (Ol Chiki) that the appearance drew in a font of its own keep
// that font and its codes through a colour edit: a peer reads them inside the box, where empty
// boxes of the new-text font gave no text.
TEST(AnnotFreeTextSaveTest, CharactersNoFaceHasKeepTheGlyphsTheAppearanceDrew) {
  if (!kltest::HaveTool("pdftotext") || !kltest::HaveTool("qpdf")) GTEST_SKIP() << "pdftotext or qpdf missing";
  const std::string path = kltest::TempDir() + "/free_text_stand_in.pdf";
  ASSERT_TRUE(kltest::WriteFile(
      path, OneFreeText("/Rect [20 100 280 150] /DA (/Helv 20 Tf 0 g) /Contents <FEFF1C5A1C5B00201C5C> /AP << /N 5 0 R >>",
                        {kltest::StreamObject("/Type /XObject /Subtype /Form /BBox [20 100 280 150] "
                                              "/Resources << /Font << /F1 6 0 R >> >>",
                                              "BT /F1 20 Tf 22 120 Td <21222023> Tj ET"),
                         "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar 32 /LastChar 35 "
                         "/Widths [278 600 600 600] /ToUnicode 7 0 R >>",
                         kltest::StreamObject("", "1 begincodespacerange <00> <FF> endcodespacerange 3 beginbfchar "
                                                  "<21> <1C5A> <22> <1C5B> <23> <1C5C> endbfchar")})));
  SaveWithTextColor(path, 0xFF0000FF);
  EXPECT_EQ(TextInBox(path, 20, 100, 280, 150), "\xE1\xB1\x9A\xE1\xB1\x9B\xE1\xB1\x9C");
  ExpectSoundAndDrawnAlike(path, 72);
}

// New text that starts with a Latin word and holds Arabic words is laid out left to right, the
// Arabic words from right to left, the later one to the left when two follow each other (mutool
// reads a line of one FreeText in the order it shows, each word's letters in their own order).
// pdftotext guesses a line's direction from the count of its letters, so it is no judge here.
TEST(AnnotFreeTextSaveTest, MixedDirectionTextShowsLatinFirst) {
  if (!kltest::HaveTool("mutool")) GTEST_SKIP() << "mutool is not installed";
  const std::string marhaba = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", alam = "\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85";
  const struct {
    std::u16string text;
    std::string shown;
  } cases[] = {
      {u"ab \x0645\x0631\x062D\x0628\x0627", "ab " + marhaba},
      {u"a \x0645\x0631\x062D\x0628\x0627", "a " + marhaba},
      {u"abc def \x0645\x0631\x062D\x0628\x0627", "abc def " + marhaba},
      {u"ab \x0645\x0631\x062D\x0628\x0627 \x0639\x0627\x0644\x0645", "ab " + alam + " " + marhaba},
  };
  // One FreeText a page, so that each line is read alone.
  const int pages = static_cast<int>(std::size(cases));
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int i = 0; i < pages; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Annots [" + std::to_string(4 + 2 * i) +
                      " 0 R] >>");
    objects.push_back("<< /Type /Annot /Subtype /FreeText /Rect [20 35 280 65] /F 4 /DA (/Helv 14 Tf 0 g) "
                      "/Contents (x) >>");
  }
  const std::string path = kltest::TempDir() + "/free_text_mixed.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, kltest::MakePdf(objects)));
  {
    kltest::SavingDoc saving(path, "");
    ASSERT_TRUE(saving.IsOpen());
    for (int i = 0; i < pages; ++i) {
      CPDFPage* page = saving.doc.GetPage(i);
      ASSERT_NE(page, nullptr);
      int32_t cancel = 0;
      ASSERT_EQ(page->LockContent(&cancel), 1);
      ASSERT_EQ(page->annots.Count(), 1);
      const std::string bytes = kltest::PdfTextFromUtf16(cases[i].text);
      EXPECT_TRUE(page->annots[0]->SetContents(bytes.data(), static_cast<int32_t>(bytes.size())));
      page->UnlockContent();
      saving.doc.ReleasePage(page);
    }
    ASSERT_TRUE(saving.Save());
  }
  for (int i = 0; i < pages; ++i) {
    const std::string page = std::to_string(i + 1);
    const kltest::ToolResult text = kltest::RunTool({"mutool", "draw", "-q", "-F", "txt", "-o", "-", path, page});
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')), cases[i].shown) << "page " << page;
  }
}

}  // namespace

// The characters of the words pdftotext reads on one page, each word's bytes, sorted: what the
// page shows whatever the lines and spaces between them.
std::string PageCharacters(const std::string& path, int32_t page) {
  const std::string p = std::to_string(page + 1);
  std::string out;
  for (const char c : kltest::RunTool({"pdftotext", "-f", p, "-l", p, path, "-"}).out) {
    if (static_cast<unsigned char>(c) > ' ') out += c;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The FreeText annotations of the corpus through a text colour edit: every character the page
// showed before is still there after it (pdftotext draws an annotation without an appearance
// itself, and may join or part its words otherwise than we do).
TEST(AnnotFreeTextSaveTest, CorpusFreeTextsKeepTheirWordsThroughAColourEdit) {
  if (!kltest::HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  int edited = 0;
  for (const std::string& path : kltest::CorpusFilesHolding("FreeText")) {
    std::vector<std::pair<int32_t, int64_t>> pages;  // page, annotation count
    {
      kltest::SavingDoc probe(path, "");
      if (!probe.IsOpen()) continue;
      for (int32_t i = 0; i < probe.doc.GetPageCount(); ++i) {
        CPDFPage* page = probe.doc.GetPage(i);
        if (!page) continue;
        int32_t cancel = 0;
        if (page->LockContent(&cancel) == 1) {
          bool any = false;
          for (CPDFAnnot* a : page->annots) any = any || (a && a->type == CPDFAnnot::kFreeText);
          if (any) pages.emplace_back(i, page->annots.Count());
          page->UnlockContent();
        }
        probe.doc.ReleasePage(page);
      }
    }
    for (const auto& [index, count] : pages) {
      SCOPED_TRACE(path + " page " + std::to_string(index + 1));
      const std::string copy = kltest::TempDir() + "/corpus_free_text.pdf";
      ASSERT_TRUE(kltest::WriteFile(copy, *kltest::ReadFile(path)));
      const std::string before = PageCharacters(copy, index);
      kltest::ChangeAnnotsAndSave(copy, index, count, [&](CKLArray<CPDFAnnot*>& annots) {
        for (CPDFAnnot* a : annots) {
          if (auto* ft = dynamic_cast<CPDFAnnotFreeText*>(a)) {
            ft->SetTextColor(0xFF00AA00);
            ++edited;
          }
        }
      });
      const std::string after = PageCharacters(copy, index);
      EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()))
          << "before: " << before << "\nafter: " << after;
    }
  }
  EXPECT_GE(edited, 100);
}

// The FreeText annotations of the corpus whose words cannot be drawn again (their appearance
// draws paths, or glyphs of no known text) take a change of the border width: the appearance
// keeps what it showed, drawn inside the new border. Inside the box, clear of both borders,
// the page looks as it did. One such annotation a file: the files that hold them repeat theirs.
TEST(AnnotFreeTextSaveTest, CorpusFreeTextsWithoutWordsKeepTheirLookThroughABorderChange) {
  if (!kltest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  struct Candidate {
    int32_t page, index;
    int64_t count;
    CKLMatrix toPage;
    CKLRect rect;
    float width;
  };
  int total = 0, taken = 0;
  for (const std::string& path : kltest::CorpusFilesHolding("FreeText")) {
    std::vector<Candidate> candidates;
    {
      kltest::SavingDoc probe(path, "");
      if (!probe.IsOpen() || !probe.MayModify()) continue;
      for (int32_t i = 0; i < probe.doc.GetPageCount(); ++i) {
        CPDFPage* page = probe.doc.GetPage(i);
        if (!page) continue;
        int32_t cancel = 0;
        if (page->LockContent(&cancel) == 1) {
          for (int64_t k = 0; k < page->annots.Count(); ++k) {
            auto* ft = dynamic_cast<CPDFAnnotFreeText*>(page->annots[k]);
            CKLBytes words;
            if (!ft || ft->WordsForRebuild(&words) || (ft->flags & (CPDFAnnot::kHidden | CPDFAnnot::kInvisible)))
              continue;
            candidates.push_back(Candidate{i, static_cast<int32_t>(k), page->annots.Count(), page->matrix, ft->rect,
                                           static_cast<float>(CKLFixed::ToFloat(ft->border.width))});
          }
          page->UnlockContent();
        }
        probe.doc.ReleasePage(page);
      }
    }
    if (candidates.size() > 1) candidates.resize(1);
    for (const Candidate& c : candidates) {
      SCOPED_TRACE(path + " page " + std::to_string(c.page + 1) + " annotation " + std::to_string(c.index));
      ++total;
      const std::string copy = kltest::TempDir() + "/corpus_free_text_border.pdf";
      ASSERT_TRUE(kltest::WriteFile(copy, *kltest::ReadFile(path)));
      const std::optional<kltest::RgbImage> before = kltest::RenderWithKelvo(*kltest::ReadFile(copy), c.page, 72, nullptr, true);
      bool took = false;
      const float wider = c.width + 2;
      kltest::ChangeAnnotsAndSave(copy, c.page, c.count, [&](CKLArray<CPDFAnnot*>& annots) {
        auto* ft = dynamic_cast<CPDFAnnotFreeText*>(annots[c.index]);
        ASSERT_NE(ft, nullptr);
        took = ft->SetBorderWidth(wider) && CKLFixed::ToFloat(ft->border.width) == wider;
      });
      EXPECT_TRUE(took);
      if (!took) continue;
      ++taken;
      EXPECT_EQ(kltest::RunTool({"qpdf", "--check", copy}).exitCode, 0);
      const std::optional<kltest::RgbImage> after = kltest::RenderWithKelvo(*kltest::ReadFile(copy), c.page, 72, nullptr, true);
      ASSERT_TRUE(before && after && before->width == after->width && before->height == after->height);
      CKLRect box = c.rect;
      c.toPage.TransformRect(box);
      const int inset = static_cast<int>(wider) * 2 + 2;
      const int x0 = static_cast<int>(CKLFixed::ToFloat(box.x0)) + inset, x1 = static_cast<int>(CKLFixed::ToFloat(box.x1)) - inset;
      const int y0 = before->height - static_cast<int>(CKLFixed::ToFloat(box.y1)) + inset;
      const int y1 = before->height - static_cast<int>(CKLFixed::ToFloat(box.y0)) - inset;
      int64_t pixels = 0, off = 0;
      for (int y = std::max(y0, 0); y < std::min(y1, before->height); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, before->width); ++x) {
          const uint8_t* p = before->At(x, y);
          const uint8_t* q = after->At(x, y);
          int diff = 0;
          for (int ch = 0; ch < 3; ++ch) diff = std::max(diff, std::abs(p[ch] - q[ch]));
          ++pixels;
          off += diff > 64;
        }
      }
      EXPECT_LE(off * 100, pixels) << off << " of " << pixels << " pixels changed inside the box";
    }
  }
  std::printf("%d of %d FreeTexts without words took a border change\n", taken, total);
  EXPECT_GE(taken, 16);
}
