// The viewer's text selection: ranges chosen by two page points and widened to whole words in
// either drag direction, index 0 and white space left as they are, drags past the page's end, a
// page without text, the tint painted over the selected runs, the selected text with its line
// breaks, the page and content loads it holds, and the text put on the clipboard.
#include <string>

#include "com/text_selection.h"
#include "core/memory.h"
#include "platform/clipboard.h"
#include "tests/com/viewer_test_support.h"

namespace kltest {
namespace {

constexpr char kSelectionFont[] = "/Font << /H << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";

// Page 0: "Hello big world" over "second line", 20 points apart; page 1 draws only a rectangle.
// Records of page 0: H0 e1 l2 l3 o4 _5 b6 i7 g8 _9 w10 o11 r12 l13 d14 CR15 LF16 s17 e18 c19 o20
// n21 d22 _23 l24 i25 n26 e27.
std::string TwoLinePdf() {
  return PagesPdf({TestPage{"200", "300", "BT /H 10 Tf 20 250 Td (Hello big world) Tj 0 -20 Td (second line) Tj ET",
                            kSelectionFont},
                   TestPage{"200", "300", "0 0 1 rg 20 20 100 100 re f"}});
}

constexpr char16_t kPageText[] = u"Hello big world\r\nsecond line";

// The selection's text as a string; empty when there is none.
std::u16string Selected(const CKLVSelection& selection) {
  int32_t length = -1;
  char16_t* units = selection.SelectedText(&length);
  if (!units) {
    EXPECT_EQ(length, 0);
    return u"";
  }
  std::u16string text(units, static_cast<size_t>(length));
  EXPECT_EQ(units[length], 0);
  KLFree(units);
  return text;
}

struct SelectionFixture {
  SelectionFixture() : doc(TwoLinePdf()) {
    EXPECT_TRUE(doc.IsReady());
    selection = std::make_unique<CKLVSelection>(doc.Doc(), 0);
    // The first range collects the page's text.
    selection->SetRange(0, 0, 0, 0);
  }
  // Page point at the centre of record k, in fixed points.
  CKLFixed CentreX(int k) const {
    const CPDFTextChar& r = selection->text.records[k];
    return KLVPoints((r.x0 + r.x1) / 2);
  }
  CKLFixed CentreY(int k) const {
    const CPDFTextChar& r = selection->text.records[k];
    return KLVPoints((r.y0 + r.y1) / 2);
  }
  // A press at record `press` and a release at record `release`.
  void Drag(int press, int release) {
    selection->SetRange(CentreX(press), CentreY(press), CentreX(release), CentreY(release));
  }

  LoadedDoc doc;
  std::unique_ptr<CKLVSelection> selection;
};

TEST(TextSelection, CollectsThePageTextInReadingOrder) {
  SelectionFixture f;
  ASSERT_EQ(f.selection->extracted, 1);
  std::u16string text;
  for (const CPDFTextChar& r : f.selection->text.records) text += static_cast<char16_t>(r.code);
  EXPECT_EQ(text, kPageText);
}

TEST(TextSelection, EndsSnapOutwardToWholeWords) {
  struct Case {
    int press, release;
    int start, end, reversed;
    const char16_t* text;
  };
  const Case cases[] = {
      {7, 12, 6, 14, 0, u"big world"},               // inside "big" to inside "world"
      {12, 7, 6, 14, 1, u"big world"},               // the other way round
      {8, 8, 6, 8, 0, u"big"},                       // one letter
      {5, 5, 5, 5, 0, u" "},                         // a space stays itself
      {9, 10, 9, 14, 0, u" world"},                  // from a space into a word
      {1, 1, 0, 4, 0, u"Hello"},                     // walking down reaches record 0
      {0, 0, 0, 0, 0, u"H"},                         // record 0 itself is not widened
      {19, 10, 10, 22, 1, u"world\r\nsecond"},       // over the line break, upwards
      {24, 27, 24, 27, 0, u"line"},                  // the last word up to the last record
  };
  SelectionFixture f;
  for (const Case& c : cases) {
    f.Drag(c.press, c.release);
    EXPECT_EQ(f.selection->start, c.start) << c.press << "->" << c.release;
    EXPECT_EQ(f.selection->end, c.end) << c.press << "->" << c.release;
    EXPECT_EQ(f.selection->reversed, c.reversed) << c.press << "->" << c.release;
    EXPECT_EQ(Selected(*f.selection), c.text) << c.press << "->" << c.release;
  }
}

// A character beyond U+FFFF is two records of one box: a selection that ends on it takes both.
// Records: "(" 0, U+20BB7 as 1 and 2, ")" 3.
TEST(TextSelection, EndsKeepSurrogatePairsWhole) {
  LoadedDoc doc(PagesPdf({TestPage{"200", "300", "BT /H 10 Tf 20 250 Td (\\(A\\)) Tj ET",
                                   "/Font << /H << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                   "/Encoding << /Differences [65 /u20BB7] >> >> >>"}}));
  ASSERT_TRUE(doc.IsReady());
  CKLVSelection selection(doc.Doc(), 0);
  selection.SetRange(0, 0, 0, 0);
  ASSERT_EQ(selection.text.Count(), 4);
  const auto centre = [&](int k, bool y) {
    const CPDFTextChar& r = selection.text.records[k];
    return KLVPoints(y ? (r.y0 + r.y1) / 2 : (r.x0 + r.x1) / 2);
  };
  struct Case {
    int press, release;
    const char16_t* text;
  } cases[] = {{0, 1, u"(\U00020BB7"}, {1, 0, u"(\U00020BB7"}, {1, 1, u"\U00020BB7"}, {1, 3, u"\U00020BB7)"}};
  for (const Case& c : cases) {
    selection.SetRange(centre(c.press, false), centre(c.press, true), centre(c.release, false), centre(c.release, true));
    EXPECT_EQ(Selected(selection), c.text) << c.press << "->" << c.release;
  }
}

TEST(TextSelection, WordBoundaryLeavesIndicesOutsideWordsAlone) {
  SelectionFixture f;
  const CKLVSelection& s = *f.selection;
  EXPECT_EQ(s.WordBoundary(12, -1), 10);
  EXPECT_EQ(s.WordBoundary(12, 1), 14);
  EXPECT_EQ(s.WordBoundary(0, 1), 0);
  EXPECT_EQ(s.WordBoundary(15, -1), 15);  // the inserted line break
  EXPECT_EQ(s.WordBoundary(-1, 1), -1);
  EXPECT_EQ(s.WordBoundary(28, -1), 28);
  EXPECT_EQ(s.WordBoundary(100, 1), 100);
}

TEST(TextSelection, DraggingBelowThePageSelectsUpToTheNearestCharacter) {
  SelectionFixture f;
  // Far below the page under the last letter, then left of the page beside the second line.
  f.selection->SetRange(f.CentreX(7), f.CentreY(7), f.CentreX(27), -200 * CKLFixed::kOne);
  EXPECT_EQ(Selected(*f.selection), u"big world\r\nsecond line");
  f.selection->SetRange(f.CentreX(7), f.CentreY(7), -50 * CKLFixed::kOne, f.CentreY(20));
  EXPECT_EQ(Selected(*f.selection), u"big world\r\nsecond");
  EXPECT_EQ(f.selection->reversed, 0);
  // Far above the page: the first line.
  f.selection->SetRange(f.CentreX(12), f.CentreY(12), f.CentreX(2), 5000 * CKLFixed::kOne);
  EXPECT_EQ(Selected(*f.selection), u"Hello big world");
  EXPECT_EQ(f.selection->reversed, 1);
}

TEST(TextSelection, ClearedRangeSelectsNothingAndKeepsTheText) {
  SelectionFixture f;
  f.Drag(7, 12);
  f.selection->ClearRange();
  EXPECT_EQ(Selected(*f.selection), u"");
  EXPECT_EQ(f.selection->text.Count(), 28);
  f.Drag(1, 1);
  EXPECT_EQ(Selected(*f.selection), u"Hello");
}

TEST(TextSelection, PagesWithoutTextOrWithoutAPageSelectNothing) {
  LoadedDoc doc(TwoLinePdf());
  ASSERT_TRUE(doc.IsReady());
  for (const int page : {1, 2, -1}) {
    CKLVSelection selection(doc.Doc(), page);
    EXPECT_EQ(selection.page != nullptr, page == 1) << page;
    selection.SetRange(0, 0, 100 * CKLFixed::kOne, 100 * CKLFixed::kOne);
    EXPECT_EQ(selection.start, -1) << page;
    EXPECT_EQ(selection.end, -1) << page;
    EXPECT_EQ(Selected(selection), u"") << page;
    TestCanvas canvas(200, 300);
    ASSERT_TRUE(canvas.IsReady());
    canvas.Fill(0xFFFFFF);
    selection.Draw(canvas.context, CKLFixed::kOne, 300 * CKLFixed::kOne, 0, 0);
    for (int y = 0; y < 300; y += 10)
      for (int x = 0; x < 200; x += 10) ASSERT_EQ(canvas.At(x, y), 0xFFFFFFu) << page << ": " << x << "," << y;
  }
}

// A selection holds its page until it is destroyed, and leaves a content load of a tile in place.
TEST(TextSelection, HoldsThePageAndLeavesOtherContentLoadsAlone) {
  LoadedDoc doc(TwoLinePdf());
  ASSERT_TRUE(doc.IsReady());
  CPDFPage* tilePage = doc.Doc()->GetPage(0);
  ASSERT_NE(tilePage, nullptr);
  int32_t cancel = 0;
  ASSERT_NE(doc.Doc()->LoadPageContent(tilePage, &cancel), 0);
  {
    CKLVSelection selection(doc.Doc(), 0);
    EXPECT_EQ(doc.HeldReferences(0), 2);
    selection.SetRange(0, 0, 0, 0);
    // From the first word to the last.
    const CPDFTextChar& first = selection.text.records[1];
    const CPDFTextChar& last = selection.text.records[27];
    selection.SetRange(KLVPoints(first.x0 + 10), KLVPoints(first.y0 + 100), KLVPoints(last.x1 - 10),
                       KLVPoints(last.y0 + 100));
    EXPECT_EQ(Selected(selection), kPageText);
  }
  EXPECT_EQ(doc.HeldReferences(0), 1);
  // The tile's load still holds the content: a run without a load of its own finds the text.
  CPDFGRenderText text;
  CKLFixed width, height;
  CPDFDoc::GetPageSize(tilePage, width, height);
  text.window = CKLRect{0, 0, width, height};
  cancel = 0;
  EXPECT_EQ(doc.Doc()->RenderPage(tilePage, &text, CKLMatrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0}, 1, &cancel),
            CPDFDoc::KLERR_OK);
  EXPECT_EQ(text.Count(), 28);
  doc.Doc()->UnloadPageContent(tilePage);
  doc.Doc()->ReleasePage(tilePage);
  EXPECT_EQ(doc.HeldReferences(0), 0);
}

// The selection colour 0xFF4000 (red 0, green 64, blue 255) at alpha 64 over white:
// red 255 x 191 / 255 = 191, green (64 x 64 + 255 x 191) / 255 = 207.06, blue 255.
constexpr uint32_t kTintedWhite = 0xBFCFFF;

// A canvas with the control's selection overlay.
struct TintCanvas {
  TintCanvas(int width, int height) : canvas(width, height) {
    overlay = CreateCompatibleDC(nullptr);
    overlayBits = CreateCompatibleBitmap(overlay, 8, 8);
    SelectObject(overlay, overlayBits);
    HBRUSH brush = CreateSolidBrush(0xFF4000);
    const RECT all{0, 0, 8, 8};
    FillRect(overlay, &all, brush);
    DeleteObject(brush);
    canvas.context.selectionOverlay = overlay;
    canvas.Fill(0xFFFFFF);
  }
  ~TintCanvas() {
    SelectObject(overlay, nullptr);
    DeleteObject(overlayBits);
    DeleteDC(overlay);
  }
  TestCanvas canvas;
  HDC overlay = nullptr;
  HBITMAP overlayBits = nullptr;
};

TEST(TextSelection, SelectedRunsAreTintedLineByLine) {
  SelectionFixture f;
  f.Drag(7, 19);  // "big world" and "second"
  TintCanvas t(240, 330);
  ASSERT_TRUE(t.canvas.IsReady());
  // The page's top-left corner at view (7, 3), one pixel a point.
  const int x = 7, y = 3;
  f.selection->Draw(t.canvas.context, CKLFixed::kOne, 300 * CKLFixed::kOne, x, y);
  const auto& records = f.selection->text.records;
  // The view pixel at the centre of record k; a point is a pixel and y runs down from the top.
  auto centre = [&](int k) {
    const CPDFTextChar& r = records[k];
    const int cx = x + (r.x0 + r.x1) / 200, cy = y + 300 - (r.y0 + r.y1) / 200;
    return t.canvas.At(cx, cy);
  };
  for (int k = 6; k <= 22; ++k) {
    if (k == 15 || k == 16) continue;  // the line break records are a hundredth wide
    EXPECT_EQ(centre(k), kTintedWhite) << k;
  }
  for (const int k : {0, 4, 24, 27}) EXPECT_EQ(centre(k), 0xFFFFFFu) << k;
  // Between the two lines' boxes nothing is painted.
  const int gapY = y + 300 - (records[17].y1 + records[6].y0) / 200;
  ASSERT_LT(records[17].y1, records[6].y0);
  EXPECT_EQ(t.canvas.At(x + records[10].x0 / 100 + 1, gapY), 0xFFFFFFu);
  // The first line's run, rounded to pixels, starts at 'b' and ends after 'd'.
  const int left = x + KLVPointPixels(records[6].x0, CKLFixed::kOne);
  const int right = x + KLVPointPixels(records[14].x1, CKLFixed::kOne);
  const int row = y + 300 - (records[6].y0 + records[6].y1) / 200;
  EXPECT_EQ(t.canvas.At(left, row), kTintedWhite);
  EXPECT_EQ(t.canvas.At(left - 1, row), 0xFFFFFFu);
  EXPECT_EQ(t.canvas.At(right - 1, row), kTintedWhite);
  EXPECT_EQ(t.canvas.At(right, row), 0xFFFFFFu);
}

// Nothing without a range, and nothing for a page far outside the view, whose view coordinates
// lie beyond int.
TEST(TextSelection, NothingIsPaintedWithoutARangeOrOutsideTheView) {
  SelectionFixture f;
  TintCanvas t(200, 300);
  ASSERT_TRUE(t.canvas.IsReady());
  auto untouched = [&] {
    for (int y = 0; y < 300; y += 5)
      for (int x = 0; x < 200; x += 5)
        if (t.canvas.At(x, y) != 0xFFFFFFu) return false;
    return true;
  };
  f.Drag(1, 27);
  const CKLFixed tall = 300 * CKLFixed::kOne, zoom = 10 * CKLFixed::kOne;
  f.selection->Draw(t.canvas.context, zoom, tall, INT32_MAX - 10, 0);
  f.selection->Draw(t.canvas.context, zoom, tall, 0, INT32_MAX - 10);
  f.selection->Draw(t.canvas.context, zoom, tall, INT32_MIN + 10, INT32_MIN + 10);
  EXPECT_TRUE(untouched());
  f.selection->ClearRange();
  f.selection->Draw(t.canvas.context, CKLFixed::kOne, tall, 0, 0);
  EXPECT_TRUE(untouched());
}

// The clipboard is the process's: each test leaves it closed, empty and free.
class SelectionCopy : public ::testing::Test {
 protected:
  void TearDown() override { kltest::ResetClipboard(); }
};

TEST_F(SelectionCopy, TwoLinesArriveAsUnicodeTextAndTheClipboardIsClosed) {
  // Another window's text in another format first.
  ASSERT_TRUE(OpenClipboard(reinterpret_cast<HWND>(0x5678)));
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL ansi = GlobalAlloc(GMEM_FIXED, 2);
  ASSERT_NE(ansi, nullptr);
  char* ansiText = static_cast<char*>(GlobalLock(ansi));
  ansiText[0] = 'x';
  ansiText[1] = 0;
  GlobalUnlock(ansi);
  ASSERT_NE(SetClipboardData(CF_TEXT, ansi), nullptr);
  ASSERT_TRUE(CloseClipboard());
  SelectionFixture f;
  f.Drag(7, 19);
  int32_t length = 0;
  char16_t* units = f.selection->SelectedText(&length);
  ASSERT_NE(units, nullptr);
  const HWND owner = reinterpret_cast<HWND>(0x1234);
  EXPECT_TRUE(KLVPutClipboardText(owner, units, length));
  KLFree(units);
  std::u16string text;
  EXPECT_TRUE(KLClipboardText(&text));
  EXPECT_EQ(text, u"big world\r\nsecond");
  EXPECT_EQ(GetOpenClipboardWindow(), nullptr);
  EXPECT_EQ(GetClipboardOwner(), owner);
  // Only the new text is there: what the clipboard held before was emptied.
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
}

TEST_F(SelectionCopy, AClipboardHeldElsewhereKeepsItsContentsAndState) {
  const HWND owner = reinterpret_cast<HWND>(0x1234);
  const HWND other = reinterpret_cast<HWND>(0x5678);
  ASSERT_TRUE(KLVPutClipboardText(owner, u"before", 6));
  // Busy as if another program had it open.
  KLSetClipboardBusy(true);
  EXPECT_FALSE(KLVPutClipboardText(owner, u"after", 5));
  KLSetClipboardBusy(false);
  std::u16string text;
  EXPECT_TRUE(KLClipboardText(&text));
  EXPECT_EQ(text, u"before");
  EXPECT_EQ(GetOpenClipboardWindow(), nullptr);
  // Open for another window: it stays open for that window.
  ASSERT_TRUE(OpenClipboard(other));
  EXPECT_FALSE(KLVPutClipboardText(owner, u"after", 5));
  EXPECT_EQ(GetOpenClipboardWindow(), other);
  EXPECT_TRUE(CloseClipboard());
  EXPECT_TRUE(KLClipboardText(&text));
  EXPECT_EQ(text, u"before");
  // No text at all is refused before the clipboard is touched.
  EXPECT_FALSE(KLVPutClipboardText(owner, nullptr, 3));
  EXPECT_TRUE(KLClipboardText(&text));
  EXPECT_EQ(text, u"before");
}

}  // namespace
}  // namespace kltest
