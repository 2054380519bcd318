// Rewritten show operations spliced into a real page: the page rendered by us and by pdftoppm is
// unchanged outside the boxes of the removed characters and blank inside them, pdftotext reads the
// page less exactly those characters, and our own text target finds the kept ones in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/page.h"
#include "core/pdf_doc.h"
#include "render/text_target.h"
#include "tests/render/rewritten_content.h"
#include "tests/render/text_records.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/peer_cache.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kWidth = 300, kHeight = 200, kDpi = 144;
using kltest::kOne;

// Helvetica (not embedded) and an embedded TrueType font, in Tj, TJ (fractional kerning
// included), ' and ".
const char kContent[] =
    "BT /F1 14 Tf 20 170 Td 18 TL (Hello World) Tj T* [(Ke) 80 (rning) -250.5 (test)] TJ 3 1 (spaced words) \" ET\n"
    "BT /F2 12 Tf 20 90 Td 18 TL (Mono line one) Tj T* [(Mo) -120.25 (no) 300 (array)] TJ (quoted) ' ET\n";

// The characters removed, found in the page's text: each the first occurrence after the previous.
const char* const kRemoved[] = {"World", "ern", "words", "M", "ne", "no", "uot"};

std::string Resources() {
  std::string widths;
  for (int c = 32; c <= 126; ++c) widths += " 602";
  return "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> "
         "/F2 << /Type /Font /Subtype /TrueType /BaseFont /DejaVuSansMono /FirstChar 32 /LastChar 126 /Widths [" +
         widths + "] /Encoding /WinAnsiEncoding /FontDescriptor 5 0 R >> >>";
}

std::vector<uint8_t> PagePdf(const std::string& content, const std::string& fontFile) {
  const std::string descriptor =
      "<< /Type /FontDescriptor /FontName /DejaVuSansMono /Flags 32 /FontBBox [-558 -375 718 1042] /ItalicAngle 0 "
      "/Ascent 760 /Descent -240 /CapHeight 729 /StemV 80 /FontFile2 6 0 R >>";
  const std::string file = kltest::StreamObject("/Length1 " + std::to_string(fontFile.size()), fontFile);
  const std::string pdf = kltest::ContentPagePdf(kWidth, kHeight, content, Resources(), {descriptor, file});
  return std::vector<uint8_t>(pdf.begin(), pdf.end());
}

// Runs the text target on the page with `ranges`: its records, and the content with the rewritten
// operations in place.
struct Collected {
  std::string text;
  std::vector<CPDFTextChar> records;
  std::vector<kltest::KeptGlyph> kept;
  std::string rewritten;
};

bool Collect(const std::vector<uint8_t>& pdf, const std::vector<CPDFTextRange>& ranges, Collected* out) {
  kltest::OpenedDoc opened(pdf);
  if (!opened.IsOpen() || opened.doc.LoadCatalog(kltest::ProcessResEnv()) != CPDFDoc::KLERR_OK) return false;
  CPDFPage* page = opened.doc.GetPage(0);
  if (!page) return false;
  CPDFGRenderText target;
  target.window = CKLRect{0, 0, kWidth * kOne, kHeight * kOne};
  for (const CPDFTextRange& r : ranges) target.exclusions.Append(r);
  int32_t cancel = 0;
  bool ok = opened.doc.LoadPageContent(page, &cancel) != 0;
  if (ok) {
    cancel = 0;
    ok = opened.doc.RenderPage(page, &target, CKLMatrix{kOne, 0, 0, kOne, 0, 0}, 0, &cancel) == CPDFDoc::KLERR_OK &&
         page->ops;
    if (ok) out->rewritten = kltest::ContentText(*page->ops);
    opened.doc.UnloadPageContent(page);
  }
  opened.doc.ReleasePage(page);
  out->text = kltest::RecordsUtf8(target);
  out->records.assign(target.records.begin(), target.records.end());
  out->kept = kltest::KeptGlyphs(target);
  return ok;
}

std::string WithoutWhiteSpace(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') out += c;
  return out;
}

// Pixel boxes of records in hundredths, grown by `grow` pixels each way (shrunk when negative).
struct PixelBox {
  int x0, y0, x1, y1;
  bool Holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

PixelBox ToPixels(const CPDFTextChar& r, int grow) {
  const auto px = [](int32_t hundredths) { return hundredths * kDpi / 7200.0; };
  return PixelBox{static_cast<int>(px(r.x0)) - grow, static_cast<int>(kHeight * kDpi / 72.0 - px(r.y1)) - grow,
                  static_cast<int>(px(r.x1) + 1) + grow, static_cast<int>(kHeight * kDpi / 72.0 - px(r.y0) + 1) + grow};
}

// Outside the removed boxes (grown by two pixels) the pages agree; inside them (shrunk by one)
// the rewritten page is white, but where a kept glyph (its box grown by two pixels) reaches in,
// as a kerned neighbour does. Returns what went wrong, or "".
std::string CompareOutsideBoxes(const kltest::RgbImage& before, const kltest::RgbImage& after,
                                const std::vector<CPDFTextChar>& removed, const std::vector<CPDFTextChar>& kept) {
  if (before.width != after.width || before.height != after.height) return "sizes differ";
  std::vector<PixelBox> grown, shrunk, keptBoxes;
  for (const CPDFTextChar& r : removed) {
    grown.push_back(ToPixels(r, 2));
    shrunk.push_back(ToPixels(r, -1));
  }
  for (const CPDFTextChar& r : kept) keptBoxes.push_back(ToPixels(r, 2));
  const auto nearKept = [&](int x, int y) {
    return std::any_of(keptBoxes.begin(), keptBoxes.end(), [&](const PixelBox& p) { return p.Holds(x, y); });
  };
  int outsideOff = 0, insideInk = 0, maxOff = 0;
  for (int y = 0; y < before.height; ++y) {
    for (int x = 0; x < before.width; ++x) {
      const uint8_t* a = before.At(x, y);
      const uint8_t* b = after.At(x, y);
      const bool inGrown = std::any_of(grown.begin(), grown.end(), [&](const PixelBox& p) { return p.Holds(x, y); });
      if (std::any_of(shrunk.begin(), shrunk.end(), [&](const PixelBox& p) { return p.Holds(x, y); })) {
        if (std::min({b[0], b[1], b[2]}) < 255 && !nearKept(x, y)) ++insideInk;
        continue;
      }
      if (inGrown) continue;
      int diff = 0;
      for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(a[c] - b[c]));
      maxOff = std::max(maxOff, diff);
      if (diff > 0) ++outsideOff;
    }
  }
  if (outsideOff == 0 && insideInk == 0) return "";
  return std::to_string(outsideOff) + " pixels differ outside the boxes (by up to " + std::to_string(maxOff) +
         "), " + std::to_string(insideInk) + " inked inside";
}

TEST(TextRewriteConformance, RemovedCharactersLeaveTheRestOfThePageAlone) {
  const auto font = kltest::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  if (!font) GTEST_SKIP() << "no DejaVu Sans Mono";
  const std::string fontFile(font->begin(), font->end());
  const std::vector<uint8_t> original = PagePdf(kContent, fontFile);

  Collected plain;
  ASSERT_TRUE(Collect(original, {}, &plain));
  std::vector<CPDFTextRange> ranges;
  size_t from = 0;
  for (const char* word : kRemoved) {
    const size_t at = plain.text.find(word, from);
    ASSERT_NE(at, std::string::npos) << word << " in " << plain.text;
    from = at + std::strlen(word);
    ranges.push_back({static_cast<int32_t>(at), static_cast<int32_t>(from - 1)});
  }
  Collected excluded;
  ASSERT_TRUE(Collect(original, ranges, &excluded));
  ASSERT_EQ(excluded.text, plain.text);
  std::vector<CPDFTextChar> removed, kept;
  std::string keptText;
  for (size_t i = 0; i < excluded.records.size(); ++i) {
    const bool out = std::any_of(ranges.begin(), ranges.end(), [&](const CPDFTextRange& r) {
      return r.first <= static_cast<int32_t>(i) && static_cast<int32_t>(i) <= r.last;
    });
    if (out) {
      removed.push_back(excluded.records[i]);
    } else {
      kept.push_back(excluded.records[i]);
      keptText += plain.text[i];
    }
  }
  const std::vector<uint8_t> rewritten = PagePdf(excluded.rewritten, fontFile);

  // Our text target finds the kept characters where they were.
  Collected again;
  ASSERT_TRUE(Collect(rewritten, {}, &again));
  ASSERT_EQ(again.kept.size(), excluded.kept.size()) << excluded.rewritten;
  for (size_t i = 0; i < again.kept.size(); ++i) {
    EXPECT_EQ(again.kept[i].code, excluded.kept[i].code) << i;
    EXPECT_LE(std::abs(again.kept[i].x0 - excluded.kept[i].x0), 1) << i;
    EXPECT_LE(std::abs(again.kept[i].y0 - excluded.kept[i].y0), 1) << i;
  }

  // Our renderer.
  const auto ourBefore = kltest::RenderWithKelvo(original, 0, kDpi);
  const auto ourAfter = kltest::RenderWithKelvo(rewritten, 0, kDpi);
  ASSERT_TRUE(ourBefore && ourAfter);
  EXPECT_EQ(CompareOutsideBoxes(*ourBefore, *ourAfter, removed, kept), "") << excluded.rewritten;

  // The peers read the files.
  const std::string dir = kltest::TempDir();
  const std::string before = dir + "/before.pdf", after = dir + "/after.pdf";
  ASSERT_TRUE(kltest::WriteFile(before, original) && kltest::WriteFile(after, rewritten));
  if (kltest::HaveTool("pdftoppm")) {
    const auto peerBefore = kltest::RenderWithPeer(kltest::Peer::kPdftoppm, before, 1, kDpi);
    const auto peerAfter = kltest::RenderWithPeer(kltest::Peer::kPdftoppm, after, 1, kDpi);
    ASSERT_TRUE(peerBefore && peerAfter);
    EXPECT_EQ(CompareOutsideBoxes(*peerBefore, *peerAfter, removed, kept), "");
  }
  if (kltest::HaveTool("pdftotext")) {
    const kltest::ToolResult textBefore = kltest::RunPeer({"pdftotext", "-q", "-raw", before, "-"});
    const kltest::ToolResult textAfter = kltest::RunPeer({"pdftotext", "-q", "-raw", after, "-"});
    ASSERT_EQ(textBefore.exitCode, 0);
    ASSERT_EQ(textAfter.exitCode, 0);
    // Word gaps are each reader's own guess: the characters are compared without white space.
    EXPECT_EQ(WithoutWhiteSpace(textBefore.out), WithoutWhiteSpace(plain.text));
    EXPECT_EQ(WithoutWhiteSpace(textAfter.out), WithoutWhiteSpace(keptText));
  }
}

}  // namespace
