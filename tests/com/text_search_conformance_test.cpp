// Search on real pages: every hit of a word (match case, whole word) on every page of a few
// corpus files, against the words `pdftotext -bbox` reports with the same text between
// punctuation. Each hit's box is the union of its records' boxes, turned from hundredths of a
// point with y upwards into points with y downwards as pdftotext gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "com/text_search.h"
#include "core/char_class.h"
#include "core/pdf_doc.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/peer_cache.h"
#include "tests/support/regex_match.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kSecondsPerFile = 30;

struct Box {
  int page;
  double x0, y0, x1, y1;  // points, y downwards from the page's top
  // For a peer's word: whether the searched word begins and ends it, or punctuation around the
  // searched word lies within the box.
  bool atStart = true, atEnd = true;
};

// Our whole-word hits of `word` over all pages, passed from the child as "page x0 y0 x1 y1" lines
// in hundredths.
bool OurHits(const std::string& path, const std::u16string& word, bool matchCase,
             std::vector<Box>* hits) {
  const kltest::ChildResult child = kltest::RunInChild(
      [&](FILE* out) {
        kltest::OpenedDoc opened(path);
        if (!opened.IsOpen() ||
            opened.doc.LoadCatalog(kltest::ProcessResEnv()) != CPDFDoc::KLERR_OK)
          return;
        CPDFDoc& doc = opened.doc;
        for (int32_t p = 0; p < doc.GetPageCount(); ++p) {
          CPDFPage* page = doc.GetPage(p);
          if (!page) continue;
          int32_t width = 0, height = 0;
          CPDFDoc::GetPageSize100(page, width, height);
          int32_t cancel = 0;
          CKLVSearchPage* text =
              CKLVSearchJob::ExtractPage(&doc, page, word.c_str(), matchCase, 1, &cancel);
          doc.ReleasePage(page);
          if (!text) continue;
          for (const CKLVSearchHit& h : text->hits) {
            const CPDFTextChar* r = text->text.records.Data();
            int32_t x0 = r[h.first].x0, y0 = r[h.first].y0, x1 = r[h.first].x1, y1 = r[h.first].y1;
            for (int32_t k = h.first + 1; k < h.end; ++k) {
              x0 = std::min(x0, r[k].x0);
              y0 = std::min(y0, r[k].y0);
              x1 = std::max(x1, r[k].x1);
              y1 = std::max(y1, r[k].y1);
            }
            std::fprintf(out, "%d %d %d %d %d\n", p, x0, height - y1, x1, height - y0);
          }
          delete text;
        }
      },
      kSecondsPerFile);
  std::istringstream in(child.out);
  for (Box b; in >> b.page >> b.x0 >> b.y0 >> b.x1 >> b.y1;)
    hits->push_back(Box{b.page, b.x0 / 100, b.y0 / 100, b.x1 / 100, b.y1 / 100});
  return child.finished;
}

std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The code point of the UTF-8 sequence at text[i], and its length in `bytes`; a byte that starts
// no sequence stands for itself.
uint32_t DecodeUtf8(const std::string& text, size_t i, size_t* bytes) {
  const auto b = static_cast<uint8_t>(text[i]);
  const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (n == 1 || i + n > text.size()) {
    *bytes = 1;
    return b;
  }
  uint32_t c = b & (0x3F >> (n - 1));
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
  *bytes = n;
  return c;
}

// The pieces of a pdftotext word that punctuation and symbols part: a whole-word search finds
// each piece. Each with whether it begins and ends the word, and its bytes in the word.
struct Piece {
  std::string text;
  bool atStart, atEnd;
  size_t begin, end;
};

std::vector<Piece> Pieces(const std::string& word) {
  std::vector<Piece> pieces;
  std::string current;
  size_t begin = 0;
  for (size_t i = 0; i < word.size();) {
    size_t bytes = 1;
    const uint32_t c = DecodeUtf8(word, i, &bytes);
    if (KLIsWordCharacter(c)) {
      if (current.empty()) begin = i;
      current.append(word, i, bytes);
    } else if (!current.empty()) {
      pieces.push_back({current, begin == 0, false, begin, i});
      current.clear();
    }
    i += bytes;
  }
  if (!current.empty()) pieces.push_back({current, begin == 0, true, begin, word.size()});
  return pieces;
}

// pdftotext's words holding `word` (in any ASCII case when `anyCase`) between punctuation, with
// pages from 0. A word hyphenated at the end of a line is one word, whose box spans both parts.
std::vector<Box> PeerWords(const std::string& bboxHtml, const std::string& word, bool anyCase) {
  std::vector<Box> words;
  int page = -1;
  std::string last;
  Box lastBox{};
  const auto add = [&](const std::string& text, const Box& box, size_t junction) {
    for (const Piece& piece : Pieces(text)) {
      if (anyCase ? AsciiLower(piece.text) != AsciiLower(word) : piece.text != word) continue;
      if (junction && (piece.begin >= junction || piece.end <= junction)) continue;
      Box b = box;
      b.atStart = piece.atStart;
      b.atEnd = piece.atEnd;
      words.push_back(b);
    }
  };
  std::istringstream in(bboxHtml);
  for (std::string line; std::getline(in, line);) {
    if (line.find("<page ") != std::string::npos) ++page;
    const auto m = kltest::RegexSearch(line,
                                       "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" "
                                       "xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">(.*)</word>");
    if (!m) continue;
    const Box box{page, std::atof((*m)[1].c_str()), std::atof((*m)[2].c_str()), std::atof((*m)[3].c_str()),
                  std::atof((*m)[4].c_str())};
    const std::string& text = (*m)[5];
    add(text, box, 0);
    // The pieces that run across the line end of a hyphenated word.
    if (last.size() > 1 && last.back() == '-' && lastBox.page == page && box.y0 >= lastBox.y1 - 1) {
      const Box both{page, std::min(box.x0, lastBox.x0), lastBox.y0, std::max(box.x1, lastBox.x1), box.y1};
      add(last.substr(0, last.size() - 1) + text, both, last.size() - 1);
    }
    last = text;
    lastBox = box;
  }
  return words;
}

struct Probe {
  const char* file;
  std::vector<std::string> words;  // UTF-8 without &, < or >, so the peer's text needs no unescaping
};

// Horizontally both take the same glyph advances. Vertically our box spans the font's descent to
// its ascent and is at least one em tall, while pdftotext's word box uses its own ascent and
// descent, so the two lie on the same line but differ by up to a fifth of their height.
constexpr double kXTolerance = 0.5;
constexpr double kCentreShare = 0.3;

// Our hit `a` at the peer's word `b`: its edges on the word's where the searched word begins or
// ends it, within the word where punctuation lies between.
bool SameWord(const Box& a, const Box& b) {
  const double height = b.y1 - b.y0;
  const auto within = [&b](double x) { return x >= b.x0 - kXTolerance && x <= b.x1 + kXTolerance; };
  const bool left = b.atStart ? std::fabs(a.x0 - b.x0) <= kXTolerance : within(a.x0);
  const bool right = b.atEnd ? std::fabs(a.x1 - b.x1) <= kXTolerance : within(a.x1);
  return a.page == b.page && left && right && std::fabs((a.y0 + a.y1) / 2 - (b.y0 + b.y1) / 2) <= kCentreShare * height;
}

std::string Describe(const Box& b) {
  char text[96];
  std::snprintf(text, sizeof text, "page %d (%.2f %.2f %.2f %.2f)", b.page, b.x0, b.y0, b.x1, b.y1);
  return text;
}

// Each of our hits pairs off with one peer word of the same page and place, and none is left.
void ExpectSameWords(const std::vector<Box>& ours, std::vector<Box> theirs,
                     const std::string& what) {
  EXPECT_EQ(ours.size(), theirs.size()) << what;
  for (const Box& hit : ours) {
    const auto it =
        std::find_if(theirs.begin(), theirs.end(), [&](const Box& w) { return SameWord(hit, w); });
    if (it == theirs.end()) {
      ADD_FAILURE() << what << ": no peer word at our hit " << Describe(hit);
      continue;
    }
    theirs.erase(it);
  }
  for (const Box& word : theirs)
    ADD_FAILURE() << what << ": no hit at the peer's word " << Describe(word);
}

// Each word of the probe searched whole, with match case, against the peer's words. ASCII probes
// name words the peer has, and are searched again in upper case without match case.
void CompareWithPeer(const Probe& probe, bool ascii) {
  const std::string path = kltest::CorpusDir() + "/" + probe.file;
  const kltest::ToolResult peer = kltest::RunPeer({"pdftotext", "-q", "-bbox", path, "-"});
  ASSERT_EQ(peer.exitCode, 0) << probe.file;
  for (const std::string& word : probe.words) {
    const std::string what = std::string(probe.file) + " \"" + word + "\"";
    std::vector<Box> ours;
    ASSERT_TRUE(OurHits(path, kltest::Utf16(word), true, &ours)) << what;
    const std::vector<Box> theirs = PeerWords(peer.out, word, false);
    ExpectSameWords(ours, theirs, what);
    if (!ascii) continue;
    EXPECT_FALSE(theirs.empty()) << what;
    // Without match case the same word in any ASCII case.
    std::vector<Box> folded;
    ASSERT_TRUE(OurHits(path, kltest::Utf16(AsciiUpper(word)), false, &folded)) << what;
    ExpectSameWords(folded, PeerWords(peer.out, word, true), what + " in any case");
  }
}

TEST(TextSearchConformance, HitsSitOnTheWordsPdftotextFinds) {
  if (kltest::CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  if (!kltest::HaveTool("pdftotext")) GTEST_SKIP() << "no pdftotext";
  const std::vector<Probe> probes = {
      {"pdfjs/tracemonkey_a11y.pdf", {"the", "trace", "JavaScript", "Languages"}},
      // words hyphenated at the ends of lines
      {"pdfjs/tracemonkey_freetext.pdf", {"efficiently", "effects", "compiled"}},
      {"pdfjs/issue7014.pdf", {"the", "and"}},
      {"pdfjs/standard_fonts.pdf", {"the", "Example", "page"}},  // several pages
      {"pdfjs/canvas.pdf", {"the", "canvas"}},
      {"pdfjs/bug886717.pdf", {"the", "of"}},
      {"pdfjs/issue14415.pdf", {"and", "agreement"}},     // page turned by 180 degrees
      {"pdfjs/issue5747.pdf", {"Lorem", "ipsum", "et"}},  // by 270 degrees
  };
  for (const Probe& probe : probes) CompareWithPeer(probe, true);
}

// Letters beyond U+FFFF are word characters: a whole-word search finds one only where
// pdftotext's words hold it alone between punctuation, never inside a word (Old Hungarian letters
// of one word; CJK letters before a kana and between commas; a text whose ToUnicode map lands
// in CJK Extension B).
TEST(TextSearchConformance, WholeWordsBeyondUFFFFAreThePeersWords) {
  if (kltest::CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  if (!kltest::HaveTool("pdftotext")) GTEST_SKIP() << "no pdftotext";
  const std::vector<Probe> probes = {
      {"pdfjs/bug1175962.pdf", {"𐲅", "𐲀𐲁𐲂𐲃𐲄𐲅𐲆𐲇𐲈𐲉𐲊𐲋𐲌𐲍𐲎𐲏"}},
      {"pdfjs/issue5202.pdf", {"𠮟", "𩸽", "𠀋"}},
      {"pdfjs/issue10529.pdf", {"𠁔", "𠁨"}},
  };
  for (const Probe& probe : probes) CompareWithPeer(probe, false);
}

// A page whose text the peers spell with full-width letters and an f ligature: a glyph named fi,
// which both read as its letters, and a font whose map gives full-width o and f and the fi
// ligature U+FB01, which pdftotext keeps and mutool reads as its letters. Each word, as either
// peer spells it, finds the one word at pdftotext's box, its ligature glyph included.
TEST(TextSearchConformance, WordsAsThePeersSpellThemAreFound) {
  if (!kltest::HaveTool("pdftotext") || !kltest::HaveTool("mutool")) GTEST_SKIP() << "no pdftotext or mutool";
  const std::string map =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /F def /CMapType 2 def "
      "1 begincodespacerange <00> <FF> endcodespacerange "
      "3 beginbfchar <6F> <FF4F> <66> <FF46> <02> <FB01> endbfchar endcmap end end";
  const std::string pdf = kltest::ContentPagePdf(
      300, 120, "BT /T 20 Tf 20 80 Td (a \\001eld) Tj ET BT /H 20 Tf 20 40 Td (top of \\002gure) Tj ET",
      "/Font << /T 5 0 R /H 6 0 R >>",
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences [1 /fi] >> >>",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [2 /fi] >> /ToUnicode 7 0 R >>",
       kltest::StreamObject("", map)});
  const std::string path = kltest::TempDir() + "/folded-words.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, pdf));
  const kltest::ToolResult bbox = kltest::RunPeer({"pdftotext", "-q", "-bbox", path, "-"});
  const kltest::ToolResult text = kltest::RunPeer({"mutool", "draw", "-q", "-F", "txt", path});
  ASSERT_EQ(bbox.exitCode, 0);
  ASSERT_EQ(text.exitCode, 0);
  std::vector<std::string> pdftotextWords, mutoolWords;
  std::istringstream lines(bbox.out);
  for (std::string line; std::getline(lines, line);)
    if (const auto m = kltest::RegexSearch(line, "<word [^>]*>(.*)</word>")) pdftotextWords.push_back((*m)[1]);
  std::istringstream words(text.out);
  for (std::string word; words >> word;) mutoolWords.push_back(word);
  ASSERT_EQ(pdftotextWords, (std::vector<std::string>{"a", "field", "t\uFF4Fp", "\uFF4F\uFF46", "\uFB01gure"}));
  ASSERT_EQ(mutoolWords, (std::vector<std::string>{"a", "field", "t\uFF4Fp", "\uFF4F\uFF46", "figure"}));
  for (size_t i = 0; i < pdftotextWords.size(); ++i) {
    const std::vector<Box> place = PeerWords(bbox.out, pdftotextWords[i], false);
    for (const std::string& word : {pdftotextWords[i], mutoolWords[i]}) {
      std::vector<Box> ours;
      ASSERT_TRUE(OurHits(path, kltest::Utf16(word), true, &ours)) << word;
      ExpectSameWords(ours, place, "\"" + word + "\"");
    }
  }
}

}  // namespace
