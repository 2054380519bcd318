// Corpus files with named destinations and page labels: every destination pdfinfo lists is found
// on the page it names, and the page-label tree, in key order, holds the ranges qpdf reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/pdf_doc.h"
#include "core/text_convert.h"
#include "tests/support/corpus_oracles.h"
#include "tests/support/json_lite.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_text_utf8.h"
#include "tests/support/peer_cache.h"
#include "tests/support/regex_match.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

constexpr size_t kLargestDestsInput = 8 << 20;

// Files that may hold named destinations or page labels: the key written plainly, or hidden in a
// compressed object stream.
std::vector<std::string> FilesHolding(const std::string& key) {
  std::set<std::string> files;
  for (const std::string& f : CorpusFilesHolding(key)) files.insert(f);
  for (const std::string& f : CorpusFilesHolding("/ObjStm")) files.insert(f);
  std::vector<std::string> small;
  for (const std::string& f : files) {
    auto bytes = ReadFile(f);
    if (bytes && bytes->size() <= kLargestDestsInput) small.push_back(f);
  }
  return small;
}

// The document of `file` with its catalog loaded, or null.
std::unique_ptr<OpenedDoc> Open(const std::string& file) {
  auto d = std::make_unique<OpenedDoc>(file);
  if (!d->IsOpen() || d->doc.LoadCatalog(nullptr) != CPDFDoc::KLERR_OK) return nullptr;
  return d;
}

struct ListedDest {
  int page;  // from 1
  std::string name;
};

// pdfinfo's lines: the page number, the destination in brackets, the name in quotes.
std::vector<ListedDest> ParseDests(const std::string& out) {
  std::vector<ListedDest> dests;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string text = out.substr(start, end - start);
    if (auto m = RegexMatch(text, R"re(^\s*(\d+) \[.*\] "(.*)"$)re")) dests.push_back({std::stoi((*m)[1]), (*m)[2]});
    start = end + 1;
  }
  return dests;
}

TEST(NamedDestsCorpus, PagesOfTheDestinationsPdfinfoLists) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  if (!HaveTool("pdfinfo")) GTEST_SKIP() << "no pdfinfo";
  int files = 0, names = 0, agreed = 0;
  for (const std::string& file : FilesHolding("/Dests")) {
    const ToolResult r = RunPeer({"pdfinfo", "-dests", file}, 30);
    if (r.exitCode != 0) continue;  // no oracle
    const std::vector<ListedDest> dests = ParseDests(r.out);
    if (dests.empty()) continue;
    SCOPED_TRACE(CorpusName(file));
    auto d = Open(file);
    ASSERT_NE(d, nullptr);
    ++files;
    for (const ListedDest& dest : dests) {
      CKLBytes key;
      key.Set(dest.name.data(), static_cast<int32_t>(dest.name.size()));
      const int32_t page = d->doc.FindNamedDest(&key);
      ++names;
      EXPECT_EQ(page, dest.page - 1) << dest.name;
      agreed += page == dest.page - 1;
    }
  }
  std::printf("named destinations: %d files, %d of %d names on pdfinfo's page\n", files, agreed, names);
  EXPECT_GE(files, CorpusMinimum(10));
}

// Our page labels flattened in key order: node entries before kids, depth first, then sorted
// (stably) by key.
void Flatten(const CPDFNumberTree& node, std::vector<const CPDFNumberTreeEntry*>& out) {
  for (const CPDFNumberTreeEntry& e : node.entries) out.push_back(&e);
  for (const CPDFNumberTree& kid : node.kids) Flatten(kid, out);
}

// One label as qpdf writes it: /S, /P as "u:" text and /St, which defaults to 1.
std::string DescribeLabel(CPDFParser* store, const CPDFObj& value) {
  CPDFObj label;
  CPDFParser::CopyResolved(store, label, &value);
  if (label.tag != PDFOBJ_DICT) return "not a dictionary";
  std::string out;
  CPDFObj style;
  CPDFParser::CopyResolved(store, style, label.dict->Find("S"));
  if (style.tag == PDFOBJ_NAME) out += std::string("S=/") + style.name + " ";
  CPDFObj prefix;
  CPDFParser::CopyResolved(store, prefix, label.dict->Find("P"));
  if (prefix.tag == PDFOBJ_STRING) out += "P=" + PdfTextUtf8(prefix.str) + " ";
  const CPDFObj* start = label.dict->Find("St");
  out += "St=" + std::to_string(start ? CPDFParser::GetInt(store, start, 1) : 1);
  return out;
}

std::string DescribeQpdfLabel(const JsonValue& label) {
  std::string out;
  if (const JsonValue* s = label.Find("/S")) out += "S=" + s->text + " ";
  if (const JsonValue* p = label.Find("/P"); p && p->text.rfind("u:", 0) == 0) out += "P=" + p->text.substr(2) + " ";
  const JsonValue* st = label.Find("/St");
  out += "St=" + (st ? st->text : std::string("1"));
  return out;
}

TEST(NamedDestsCorpus, PageLabelsMatchQpdf) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  int files = 0, ranges = 0, repaired = 0;
  for (const std::string& file : FilesHolding("/PageLabels")) {
    const ToolResult r = RunPeer({"qpdf", "--json", "--json-key=pagelabels", file}, 30);
    JsonValue json;
    if (r.exitCode != 0 || !JsonReader(r.out).Parse(json)) continue;  // no oracle
    const JsonValue* labels = json.Find("pagelabels");
    if (!labels || labels->items.empty()) continue;
    SCOPED_TRACE(CorpusName(file));
    auto d = Open(file);
    ASSERT_NE(d, nullptr);
    EnterCriticalSection(&d->doc.lock);
    d->doc.LoadNames();
    LeaveCriticalSection(&d->doc.lock);
    std::vector<const CPDFNumberTreeEntry*> ours;
    Flatten(d->doc.pageLabels, ours);
    // A damaged tree (keys out of order, or labels that are no dictionaries) is kept as it
    // stands, where qpdf repairs it by dropping such pairs: its ranges are then a part of ours.
    bool damaged = false;
    for (size_t i = 0; i < ours.size(); ++i) {
      CPDFObj label;
      CPDFParser::CopyResolved(&d->doc.store, label, &ours[i]->value);
      damaged = damaged || label.tag != PDFOBJ_DICT || (i > 0 && ours[i]->key <= ours[i - 1]->key);
    }
    std::stable_sort(ours.begin(), ours.end(), [](auto* a, auto* b) { return a->key < b->key; });
    std::vector<std::string> expected, got;
    for (const JsonValue& item : labels->items) {
      const JsonValue* index = item.Find("index");
      const JsonValue* label = item.Find("label");
      if (index && label) expected.push_back(index->text + ": " + DescribeQpdfLabel(*label));
    }
    for (const CPDFNumberTreeEntry* e : ours) {
      got.push_back(std::to_string(e->key) + ": " + DescribeLabel(&d->doc.store, e->value));
    }
    if (damaged) {
      ++repaired;
      for (const std::string& range : expected) {
        EXPECT_NE(std::find(got.begin(), got.end(), range), got.end()) << range;
      }
    } else {
      EXPECT_EQ(got, expected);
    }
    ++files;
    ranges += static_cast<int>(expected.size());
  }
  std::printf("page labels: %d files (%d with a damaged tree), %d ranges compared with qpdf\n", files, repaired,
              ranges);
  EXPECT_GE(files, CorpusMinimum(30));
}

}  // namespace
}  // namespace kltest
