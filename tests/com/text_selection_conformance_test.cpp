// Selections on real pages: a press on the first word of a line or paragraph that
// `pdftotext -bbox-layout` reports and a release on its last word select the same words the peer
// lists between them. Line breaks and spaces are compared as single spaces, since the peer gives
// words and we give the characters with the breaks and spaces the text target inserted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "com/text_selection.h"
#include "core/memory.h"
#include "core/pdf_doc.h"
#include "tests/support/engine_render.h"
#include "tests/support/json_lite.h"
#include "tests/support/opened_doc.h"
#include "tests/support/peer_cache.h"
#include "tests/support/regex_match.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kSelectionSecondsPerFile = 60;

struct Word {
  double x0, y0, x1, y1;  // points, y downwards from the page's top
  std::string text;
};

// A run of words the peer reads in order: one line, or every line of one block.
struct Passage {
  int page;
  std::vector<Word> words;
};

std::string Unescape(std::string s) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, text] : kEntities)
    for (size_t at = s.find(entity); at != std::string::npos; at = s.find(entity, at + 1))
      s.replace(at, std::strlen(entity), text);
  return s;
}

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsAlnumWord(const std::string& word) {
  for (const char c : word)
    if (!IsAsciiAlnum(c)) return false;
  return true;
}

// A passage we can compare: at least two words, all ASCII, the first and the last made of letters
// and digits only, since a selection's ends snap to runs of those and not to the peer's words,
// which end at white space.
bool Comparable(const Passage& p) {
  if (p.words.size() < 2) return false;
  for (const Word& w : p.words)
    for (const char c : w.text)
      if (static_cast<unsigned char>(c) >= 0x80) return false;
  return IsAlnumWord(p.words.front().text) && IsAlnumWord(p.words.back().text);
}

// The comparable lines and blocks of the pages in [firstPage, endPage) of the peer's layout.
std::vector<Passage> PeerPassages(const std::string& layout, int firstPage, int endPage) {
  std::vector<Passage> passages;
  Passage line{-1, {}}, block{-1, {}};
  int page = -1;
  auto keep = [&](Passage& p) {
    if (page >= firstPage && page < endPage && Comparable(p)) passages.push_back(p);
    p.words.clear();
  };
  std::istringstream in(layout);
  for (std::string text; std::getline(in, text);) {
    if (text.find("<page ") != std::string::npos) ++page;
    line.page = block.page = page;
    if (text.find("</line>") != std::string::npos) keep(line);
    if (text.find("</block>") != std::string::npos) keep(block);
    const auto m = kltest::RegexSearch(text,
                                       "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" "
                                       "xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">(.*)</word>");
    if (!m) continue;
    const Word w{std::atof((*m)[1].c_str()), std::atof((*m)[2].c_str()), std::atof((*m)[3].c_str()),
                 std::atof((*m)[4].c_str()), Unescape((*m)[5])};
    line.words.push_back(w);
    block.words.push_back(w);
  }
  return passages;
}

// White space runs as single spaces, none at the ends.
std::string Normalised(const std::string& s) {
  std::string out;
  for (const char c : s) {
    const bool white = c == ' ' || c == '\r' || c == '\n' || c == '\t';
    if (!white) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string PeerText(const Passage& p) {
  std::string text;
  for (const Word& w : p.words) text += (text.empty() ? "" : " ") + w.text;
  return text;
}

// Our selected text for each passage, from a press at the centre of its first word to a release
// at the centre of its last, as normalised UTF-8 lines.
bool OurTexts(const std::string& path, const std::vector<Passage>& passages, std::vector<std::string>* texts) {
  const kltest::ChildResult child = kltest::RunInChild(
      [&](FILE* out) {
        kltest::OpenedDoc opened(path);
        if (!opened.IsOpen() || opened.doc.LoadCatalog(kltest::ProcessResEnv()) != CPDFDoc::KLERR_OK) return;
        CPDFDoc& doc = opened.doc;
        CKLVSelection* selection = nullptr;
        for (const Passage& p : passages) {
          // One selection per page, as the viewer keeps it while the presses stay on that page.
          if (!selection || selection->pageIndex != p.page) {
            delete selection;
            selection = new CKLVSelection(&doc, p.page);
          }
          const double height = doc.GetPageHeight(p.page) / 100.0;
          auto point = [&](const Word& w, CKLFixed* x, CKLFixed* y) {
            *x = static_cast<int64_t>((w.x0 + w.x1) / 2 * CKLFixed::kOne);
            *y = static_cast<int64_t>((height - (w.y0 + w.y1) / 2) * CKLFixed::kOne);
          };
          CKLFixed x0, y0, x1, y1;
          point(p.words.front(), &x0, &y0);
          point(p.words.back(), &x1, &y1);
          selection->SetRange(x0, y0, x1, y1);
          int32_t length = 0;
          char16_t* units = selection->SelectedText(&length);
          std::string text;
          for (int32_t i = 0; i < length; ++i) {
            uint32_t c = units[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < length) c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
            kltest::AppendUtf8(text, c);
          }
          KLFree(units);
          std::fprintf(out, "%s\n", Normalised(text).c_str());
        }
        delete selection;
      },
      kSelectionSecondsPerFile);
  std::istringstream in(child.out);
  for (std::string line; std::getline(in, line);) texts->push_back(line);
  return child.finished;
}

struct SelectionProbe {
  const char* file;
  int firstPage, endPage;
};

TEST(TextSelectionConformance, WordsBetweenTwoPointsAreThoseThePeerReads) {
  if (kltest::CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  if (!kltest::HaveTool("pdftotext")) GTEST_SKIP() << "no pdftotext";
  // Left out, where the two readings part for reasons outside the selection:
  // - pdfjs/canvas.pdf: the peer reads its tables column by column, the content runs row by row;
  // - pdfjs/bug886717.pdf: in its dot leaders the peer breaks words at narrower gaps than ours;
  // - pdfjs/tracemonkey_a11y.pdf: a hidden copy of the heading's last word is drawn after the
  //   whole page, where the peer puts it beside the heading;
  // - the other pages of pdfjs/tracemonkey_with_annotations.pdf: subscripts the peer makes words
  //   of their own ("T 16"), figure labels joined by U+2029, which the peer reads as a space, and
  //   code listings with a comment column the peer reads after the code.
  const SelectionProbe probes[] = {
      {"pdfjs/tracemonkey_with_annotations.pdf", 0, 2},
      {"pdfjs/tracemonkey_with_annotations.pdf", 8, 9},
      {"pdfjs/standard_fonts.pdf", 0, 14},
      {"pdfjs/issue7014.pdf", 0, 1},
  };
  for (const SelectionProbe& probe : probes) {
    const std::string path = kltest::CorpusDir() + "/" + probe.file;
    const kltest::ToolResult peer = kltest::RunPeer({"pdftotext", "-q", "-bbox-layout", path, "-"});
    ASSERT_EQ(peer.exitCode, 0) << probe.file;
    const std::vector<Passage> passages = PeerPassages(peer.out, probe.firstPage, probe.endPage);
    EXPECT_GE(passages.size(), 20u) << probe.file;
    std::vector<std::string> ours;
    ASSERT_TRUE(OurTexts(path, passages, &ours)) << probe.file;
    ASSERT_EQ(ours.size(), passages.size()) << probe.file;
    for (size_t i = 0; i < passages.size(); ++i)
      EXPECT_EQ(ours[i], Normalised(PeerText(passages[i]))) << probe.file << " page " << passages[i].page;
  }
}

}  // namespace
