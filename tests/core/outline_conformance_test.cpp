// Outlines of the corpus files against two peers: the titles, the nesting, the open state of items
// with children and the page each item goes to, as qpdf's JSON and mutool's outline listing give
// them.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "content/page.h"
#include "core/outline.h"
#include "core/text_convert.h"
#include "tests/support/corpus_oracles.h"
#include "tests/support/json_lite.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_text_utf8.h"
#include "tests/support/peer_cache.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

// Files whose outline we read otherwise than both peers, for a reason we keep.
const std::map<std::string, std::string> kOutlineDifferences = {
    {"qpdf/5.pdf", "the last update frees the outline's objects; the reader keeps the rows an older "
                   "section gives for numbers a newer one frees, so the outline stays"},
    {"qpdf/append-page-content.pdf", "as qpdf/5.pdf: the outline's objects are freed by an update"},
    {"qpdf/append-xref-loop.pdf", "as qpdf/5.pdf: the outline's objects are freed by an update"},
    {"qpdf/lin-delete-and-reuse.pdf", "as qpdf/5.pdf: the outline's objects are freed by an update"},
    {"qpdf/issue-202.pdf", "a damaged file rebuilt by a scan, which finds other versions of the items' "
                           "Count than mutool's repair (qpdf lists no outline)"},
    {"qpdf/outlines-with-loop.pdf", "a Next chain that loops: each item is listed once; qpdf lists the "
                                    "items of the loop again, mutool stops with an error"},
};

// One outline item as a peer or we see it. `open` is -1 for an item without children (whose
// open state no peer shows); `page` is 0-based, -1 for none.
struct Entry {
  int depth;
  std::string title;
  int open;
  int page;
  bool operator==(const Entry& o) const {
    return depth == o.depth && title == o.title && open == o.open && page == o.page;
  }
  // Where the view begins, in points down from the top of the page as it is shown; NaN when the
  // tool gives none (qpdf never does). Compared apart.
  double top = std::nan("");
  // mutool's: `top` is the top of a FitR rectangle in the page's own space, as mutool lists it.
  bool rect = false;
  // Ours: the page is turned by 90 or 270 degrees, and the top of its crop box (y1).
  bool turned = false;
  double cropTop = 0;
};

// Titles as the tools print them differ in control characters: we read them as spaces, qpdf keeps
// or drops them, mutool writes them as \xNN. Each becomes a space, and trailing ones go.
std::string Normalized(const std::string& title) {
  std::string out;
  for (size_t i = 0; i < title.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(title[i]);
    if (c == '\\' && i + 3 < title.size() && title[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(title[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(title[i + 3])) && std::stoi(title.substr(i + 2, 2), nullptr, 16) < 0x20) {
      out += ' ';
      i += 3;
    } else {
      out += c < 0x20 ? ' ' : static_cast<char>(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string Describe(const std::vector<Entry>& entries) {
  std::ostringstream out;
  for (const Entry& e : entries) out << std::string(e.depth, ' ') << '"' << e.title << "\" open " << e.open << " page " << e.page << '\n';
  return out.str();
}

void Flatten(CPDFDoc& doc, const CPDFOutlineItem* item, int depth, std::vector<Entry>& out) {
  for (; item; item = item->nextSibling) {
    CKLFixed height = 0;
    const int32_t page = doc.GetOutlineDest(item, &height);
    const int open = item->firstChild ? ((item->flags & CPDFOutlineItem::kOpen) ? 1 : 0) : -1;
    const bool inDoc = page >= 0 && page < doc.GetPageCount();
    // Our height counts up from the bottom of the page as shown, mutool's down from its top.
    const double top = inDoc ? doc.GetPageHeight(page) / 100.0 - static_cast<double>(static_cast<int64_t>(height)) / CKLFixed::kOne
                             : std::nan("");
    const CPDFPage* shown = inDoc ? doc.PeekPage(page) : nullptr;
    const bool turned = shown && (shown->rotation == 90 || shown->rotation == 270);
    const double cropTop = shown ? static_cast<double>(static_cast<int64_t>(shown->cropBox.y1)) / CKLFixed::kOne : 0;
    out.push_back({depth, Normalized(PdfTextUtf8(item->title)), open, inDoc ? page : -1, top, false, turned, cropTop});
    Flatten(doc, item->firstChild, depth + 1, out);
  }
}

void FlattenQpdf(const JsonValue& items, int depth, std::vector<Entry>& out) {
  for (const JsonValue& item : items.items) {
    const JsonValue* title = item.Find("title");
    const JsonValue* open = item.Find("open");
    const JsonValue* page = item.Find("destpageposfrom1");
    const JsonValue* kids = item.Find("kids");
    const bool hasKids = kids && !kids->items.empty();
    out.push_back({depth, Normalized(title ? title->text : ""), hasKids ? (open && open->boolean ? 1 : 0) : -1,
                   page && page->kind == JsonValue::kNumber ? std::stoi(page->text) - 1 : -1});
    if (hasKids) FlattenQpdf(*kids, depth + 1, out);
  }
}

// The top of mutool's "&zoom=z,x,y", "&view=FitH,y" or "&view=FitBH,y" (down from the top of the
// page as shown), or of "&viewrect=x,y,w,h" (y + h: the rectangle as the file gives it, in the
// page's own space); NaN for any other view.
double MutoolTop(const std::string& target, bool* rect) {
  *rect = false;
  for (const char* key : {"&zoom=", "&view=FitH,", "&view=FitBH,"}) {
    const size_t at = target.find(key);
    if (at == std::string::npos) continue;
    std::string value = target.substr(at + std::strlen(key));
    if (key[1] == 'z') {
      const size_t comma = value.rfind(',');
      if (comma == std::string::npos) return std::nan("");
      value = value.substr(comma + 1);
    }
    return std::strtod(value.c_str(), nullptr);
  }
  double x = 0, y = 0, w = 0, h = 0;
  const size_t at = target.find("&viewrect=");
  if (at == std::string::npos || std::sscanf(target.c_str() + at + 10, "%lf,%lf,%lf,%lf", &x, &y, &w, &h) != 4) {
    return std::nan("");
  }
  *rect = true;
  return y + h;
}

// mutool's listing: a mark ('-' open, as it can be folded; '+' closed; '|' no children), a tab per level, the quoted
// title, and "#page=N..." for a page of the document.
std::vector<Entry> ParseMutool(const std::string& listing) {
  std::vector<Entry> out;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || (line[0] != '+' && line[0] != '-' && line[0] != '|')) continue;
    size_t at = 1;
    int depth = -1;
    while (at < line.size() && line[at] == '\t') ++at, ++depth;
    const size_t close = line.rfind('"');
    if (at >= line.size() || line[at] != '"' || close <= at) continue;
    Entry e{depth, Normalized(line.substr(at + 1, close - at - 1)), line[0] == '|' ? -1 : line[0] == '-' ? 1 : 0, -1};
    const size_t mark = line.find("\t#page=", close);
    if (mark != std::string::npos) e.page = std::atoi(line.c_str() + mark + 7) - 1;
    e.top = MutoolTop(line.substr(close), &e.rect);
    out.push_back(e);
  }
  return out;
}

TEST(OutlineConformance, CorpusOutlinesAgreeWithPeers) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  if (!HaveTool("qpdf") || !HaveTool("mutool")) GTEST_SKIP() << "no qpdf or mutool";
  int withOutline = 0, known = 0, agreeQpdf = 0, agreeMutool = 0, agreeAny = 0, tops = 0;
  std::string report, topReport;
  for (const std::string& path : CorpusFilesHolding("Outlines")) {
    OpenedDoc opened(path);
    if (!opened.IsOpen() || opened.doc.LoadCatalog(nullptr) != CPDFDoc::KLERR_OK) continue;
    std::vector<Entry> ours;
    Flatten(opened.doc, opened.doc.GetOutlineRoot(), 0, ours);
    const ToolResult json = RunPeer({"qpdf", "--json", "--json-key=outlines", path});
    JsonValue root;
    std::vector<Entry> qpdf;
    const bool qpdfRead = JsonReader(json.out).Parse(root) && root.Find("outlines");
    if (qpdfRead) FlattenQpdf(*root.Find("outlines"), 0, qpdf);
    const ToolResult listing = RunPeer({"mutool", "show", path, "outline"});
    const std::vector<Entry> mutool = ParseMutool(listing.out);
    if (ours.empty() && qpdf.empty() && mutool.empty()) continue;
    ++withOutline;
    if (kOutlineDifferences.count(CorpusName(path))) {
      ++known;
      continue;
    }
    const bool byQpdf = qpdfRead && ours == qpdf;
    const bool byMutool = ours == mutool;
    for (size_t i = 0; byMutool && i < ours.size(); ++i) {
      if (std::isnan(ours[i].top) || std::isnan(mutool[i].top) || (ours[i].turned && mutool[i].rect)) continue;
      // A FitR rectangle's top, on a page not turned, is that far down from the crop box's top.
      const double theirs = mutool[i].rect ? ours[i].cropTop - mutool[i].top : mutool[i].top;
      ++tops;
      if (std::fabs(ours[i].top - theirs) >= 0.5) {
        topReport += CorpusName(path) + " \"" + ours[i].title + "\": ours " + std::to_string(ours[i].top) +
                     ", mutool " + std::to_string(theirs) + "\n";
      }
    }
    agreeQpdf += byQpdf;
    agreeMutool += byMutool;
    agreeAny += byQpdf || byMutool;
    if (!byQpdf && !byMutool)
      report += CorpusName(path) + "\nours:\n" + Describe(ours) + "qpdf:\n" + Describe(qpdf) + "mutool:\n" + Describe(mutool);
  }
  std::printf("outlines: %d files (%d known differences), agree with qpdf %d, with mutool %d, with either %d; "
              "%d tops compared with mutool\n",
              withOutline, known, agreeQpdf, agreeMutool, agreeAny, tops);
  EXPECT_EQ(topReport, "");
  EXPECT_GE(withOutline, CorpusMinimum(60));
  EXPECT_EQ(agreeAny + known, withOutline) << report;
}

}  // namespace
}  // namespace kltest
