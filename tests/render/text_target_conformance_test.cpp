// The words the text target collects from the first page of every corpus file, against
// `pdftotext -raw` and `mutool draw -F txt` of the same page: the bag of words of each page
// compared (F1 of the word counts, words parted by any Unicode space). A page agrees as far as it
// agrees with the nearer peer, as pages are compared in pixels: where the peers part (one spells
// a code it cannot map as the code, the other as U+FFFD) neither is the text. The median, the
// mean, the share of close pages and the worst pages are printed, and the same against pdftotext
// alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/pdf_doc.h"
#include "fonts/res_env.h"
#include "fonts/sys_font_table.h"
#include "tests/render/text_records.h"
#include "tests/support/corpus_oracles.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"
#include "tests/support/peer_cache.h"
#include "tests/support/test_support.h"

namespace {

// The figures against the nearer peer reached over the whole corpus; raise them when the text
// target improves. The sanitizer build's quarter of the corpus keeps to the median.
constexpr double kMinMedianF1 = 1.0;
constexpr double kMinMeanF1 = 0.98;
// The share of pages whose F1 reaches kCloseF1.
constexpr double kCloseF1 = 0.95;
constexpr double kMinCloseShare = 0.96;
constexpr int kSecondsPerFile = 20;

using Bag = std::map<std::string, int>;

// The UTF-8 of the Unicode spaces (no-break, the sized spaces of U+2000 to U+200A, the line and
// paragraph separators, the narrow and medium mathematical spaces, the ideographic space), which
// part words as a space does, and of the invisible format marks (zero-width characters, the
// direction embeddings pdftotext wraps right-to-left runs in, the byte order mark), which are no
// part of a word.
constexpr const char* kSpaces[] = {"\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                                   "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
                                   "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                   "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
constexpr const char* kMarks[] = {"\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D", "\xE2\x80\x8E", "\xE2\x80\x8F",
                                  "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE",
                                  "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9", "\xEF\xBB\xBF"};

Bag Words(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto at = [&](const char* seq) { return text.compare(i, std::strlen(seq), seq) == 0; };
    if (const auto* s = std::find_if(std::begin(kSpaces), std::end(kSpaces), at); s != std::end(kSpaces)) {
      plain += ' ';
      i += std::strlen(*s);
    } else if (const auto* m = std::find_if(std::begin(kMarks), std::end(kMarks), at); m != std::end(kMarks)) {
      i += std::strlen(*m);
    } else {
      plain += text[i++];
    }
  }
  Bag bag;
  std::istringstream in(plain);
  for (std::string w; in >> w;) ++bag[w];
  return bag;
}

double F1(const Bag& ours, const Bag& theirs) {
  int shared = 0, n = 0, m = 0;
  for (const auto& [w, c] : ours) {
    n += c;
    const auto it = theirs.find(w);
    if (it != theirs.end()) shared += std::min(c, it->second);
  }
  for (const auto& [w, c] : theirs) m += c;
  if (n + m == 0) return 1;
  return 2.0 * shared / (n + m);
}

// Our text of page 1; false when the child crashed or ran out of time.
bool OurText(const std::string& path, std::string* text) {
  const kltest::ChildResult child = kltest::RunInChild(
      [&](FILE* out) {
        kltest::OpenedDoc opened(path);
        if (!opened.IsOpen() || opened.doc.LoadCatalog(kltest::ProcessResEnv()) != CPDFDoc::KLERR_OK) return;
        CPDFDoc& doc = opened.doc;
        CPDFPage* page = doc.GetPage(0);
        if (!page) return;
        CPDFGRenderText target;
        int32_t cancel = 0;
        doc.CollectPageText(page, &target, &cancel);
        doc.ReleasePage(page);
        const std::string utf8 = kltest::RecordsUtf8(target);
        std::fwrite(utf8.data(), 1, utf8.size(), out);
      },
      kSecondsPerFile);
  *text = child.out;
  return child.finished;
}

struct Figures {
  double median = 0, mean = 0, closeShare = 0;
};

// The figures of ascending scores.
Figures Summary(const std::vector<double>& sorted) {
  Figures f;
  double sum = 0;
  for (double v : sorted) sum += v;
  f.mean = sum / static_cast<double>(sorted.size());
  f.median = sorted[sorted.size() / 2];
  const auto close = std::count_if(sorted.begin(), sorted.end(), [](double v) { return v >= kCloseF1; });
  f.closeShare = static_cast<double>(close) / static_cast<double>(sorted.size());
  return f;
}

TEST(TextTargetConformance, FirstPagesHoldTheWordsThePeersFind) {
  const std::vector<std::string> files = kltest::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  if (!kltest::HaveTool("pdftotext") || !kltest::HaveTool("mutool")) GTEST_SKIP() << "no pdftotext or mutool";
  // The installed fonts are read once here, not in every child.
  int32_t row = 0;
  kltest::ProcessResEnv()->fontTable->FindName("Arial", &row);
  std::vector<std::pair<double, std::string>> scores;
  std::vector<double> pdftotextScores;
  std::vector<std::string> failures;
  for (const std::string& path : files) {
    const kltest::ToolResult raw = kltest::RunPeer({"pdftotext", "-q", "-raw", "-f", "1", "-l", "1", path, "-"});
    std::string ours;
    if (!OurText(path, &ours)) {
      failures.push_back(kltest::CorpusName(path) + ": crashed or ran out of time");
      continue;
    }
    const Bag mine = Words(ours), pdftotext = Words(raw.out);
    const double againstPdftotext = raw.exitCode == 0 ? F1(mine, pdftotext) : 0;
    // mutool is asked only where pdftotext leaves room to be nearer. A peer that refuses the file
    // has no say.
    Bag mutool;
    bool mutoolAnswered = false;
    if (againstPdftotext < 1) {
      const kltest::ToolResult txt = kltest::RunPeer({"mutool", "draw", "-q", "-F", "txt", "-o", "-", path, "1"});
      mutoolAnswered = txt.exitCode == 0;
      if (mutoolAnswered) mutool = Words(txt.out);
    }
    // A page where neither we nor the peer that answered find words says nothing.
    if (raw.exitCode == 0 ? pdftotext.empty() && mine.empty() : !mutoolAnswered || (mutool.empty() && mine.empty()))
      continue;
    if (raw.exitCode == 0) pdftotextScores.push_back(againstPdftotext);
    scores.emplace_back(std::max(againstPdftotext, mutoolAnswered ? F1(mine, mutool) : 0), kltest::CorpusName(path));
  }
  if (scores.empty()) GTEST_SKIP() << "no page with text";
  std::sort(scores.begin(), scores.end());
  std::sort(pdftotextScores.begin(), pdftotextScores.end());
  std::vector<double> values;
  for (const auto& s : scores) values.push_back(s.first);
  const Figures nearer = Summary(values);
  const Figures alone = pdftotextScores.empty() ? Figures{} : Summary(pdftotextScores);
  std::printf("%zu first pages with text: word F1 against the nearer peer median %.3f, mean %.3f, %.3f of the pages "
              "at %.2f or more; against pdftotext alone median %.3f, mean %.3f, %.3f\n",
              scores.size(), nearer.median, nearer.mean, nearer.closeShare, kCloseF1, alone.median, alone.mean,
              alone.closeShare);
  for (size_t i = 0; i < std::min<size_t>(20, scores.size()); ++i)
    std::printf("  %.3f %s\n", scores[i].first, scores[i].second.c_str());
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_GE(nearer.median, kMinMedianF1);
  if (!kltest::SanitizerBuild() || kltest::FullCorpus()) {
    EXPECT_GE(nearer.mean, kMinMeanF1);
    EXPECT_GE(nearer.closeShare, kMinCloseShare);
  }
}

}  // namespace
