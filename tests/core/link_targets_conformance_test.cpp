// Where the Link annotations of the corpus files go, against mutool's links (its scripting
// interface lists each page's links with their URIs and resolves internal ones to a page): for
// each page, the targets in order, a page of the document with the top it shows, or a URI.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "annots/annot.h"
#include "content/page.h"
#include "core/pdf_parser.h"
#include "core/text_convert.h"
#include "platform/com_activation.h"
#include "tests/support/corpus_oracles.h"
#include "tests/support/opened_doc.h"
#include "tests/support/peer_cache.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

constexpr int kPages = 50;

// Prints "page <tab> target page <tab> uri" for every link of the first pages.
const char kLinksScript[] =
    "var doc = new Document(scriptArgs[0]);\n"
    "var n = Math.min(doc.countPages(), 50);\n"
    "for (var i = 0; i < n; i++) {\n"
    "  var links = doc.loadPage(i).getLinks();\n"
    "  for (var j = 0; j < links.length; j++) {\n"
    "    var uri = links[j].uri;\n"
    "    var to = uri.charAt(0) == '#' ? doc.resolveLink(uri) : -1;\n"
    "    if (typeof to == 'object') to = to.chapter == 0 ? to.page : -1;\n"
    "    print(i + '\\t' + to + '\\t' + uri);\n"
    "  }\n"
    "}\n";

// Files whose links we follow otherwise than mutool, for a reason we keep.
const std::map<std::string, std::string> kLinkDifferences = {
    {"pdfjs/issue6204.pdf", "the Dests tree's Kids and Limits are references to arrays: we read through "
                            "them, mutool finds no destination"},
    {"pdfjs/issue19474.pdf", "the catalog has both a Dests dictionary and a Names tree: we look a name up "
                             "in both (as qpdf does), mutool only in the Dests dictionary"},
};

struct Link {
  int page;
  int target;  // -1 for a URI
  std::string uri;
  // The top the link shows, in points down from the top of the target page as it is shown; NaN
  // when mutool gives none.
  double top = std::nan("");
  // Tops are compared only where both sides give one.
  bool operator==(const Link& o) const {
    return page == o.page && target == o.target && uri == o.uri &&
           (std::isnan(top) || std::isnan(o.top) || std::fabs(top - o.top) < 0.5);
  }
};

// mutool's top of an internal link: the y of "zoom=z,x,y" or of "view=FitH,y" / "view=FitBH,y".
double MutoolTop(const std::string& uri) {
  for (const char* key : {"zoom=", "view=FitH,", "view=FitBH,"}) {
    const size_t at = uri.find(key);
    if (at == std::string::npos) continue;
    std::string rest = uri.substr(at + std::strlen(key));
    if (std::strcmp(key, "zoom=") == 0) {
      const size_t comma = rest.rfind(',');
      if (comma == std::string::npos) return std::nan("");
      rest = rest.substr(comma + 1);
    }
    return rest.rfind("nan", 0) == 0 ? std::nan("") : std::atof(rest.c_str());
  }
  return std::nan("");
}

std::string Describe(const std::vector<Link>& links) {
  std::ostringstream out;
  for (const Link& l : links) out << l.page << " -> " << l.target << " top " << l.top << " " << l.uri << '\n';
  return out.str();
}

std::vector<Link> OurLinks(CPDFDoc& doc) {
  std::vector<Link> links;
  const int32_t count = doc.GetPageCount();
  for (int32_t i = 0; i < count && i < kPages; ++i) {
    // The annotations as the page makes them, without parsing its content.
    const CPDFPage* page = doc.PeekPage(i);
    CPDFObj holder, annots;
    const CPDFDict* dict = page ? page->FetchDict(holder) : nullptr;
    if (dict) CPDFParser::CopyResolved(&doc.store, annots, dict->Find("Annots"));
    if (annots.tag != PDFOBJ_ARRAY) continue;
    for (int32_t k = 0; k < annots.array->count; ++k) {
      std::unique_ptr<CPDFAnnot> annot(CPDFAnnot::Create(&doc.store, nullptr, annots.array->At(k)));
      if (!annot || annot->type != CPDFAnnot::kLink) continue;
      CKLFixed height = 0;
      const int32_t target = doc.GetAnnotDest(i, annot.get(), &height);
      CPDFStrUTF16 uri;
      if (target >= 0 && target < count) {
        Link link{i, target, ""};
        // Our height counts up from the bottom of the page as shown, mutool's down from its top.
        link.top = doc.GetPageHeight(target) / 100.0 - static_cast<double>(static_cast<int64_t>(height)) / CKLFixed::kOne;
        links.push_back(link);
      }
      else if (doc.GetAnnotURI(annot.get(), &uri) && uri.text && uri.length > 0)
        links.push_back({i, -1, KLUtf16ToUtf8(uri.text)});
      // mutool shows remote files and launches as file: URIs too: such links are not compared.
      if (!links.empty() && links.back().uri.rfind("file:", 0) == 0) links.pop_back();
    }
  }
  return links;
}

// mutool's internal links that resolve to a page and its URIs; remote files and launches (which
// it lists as file: URIs) and internal links that go nowhere are left out, as we give neither.
std::vector<Link> MutoolLinks(const std::string& listing) {
  std::vector<Link> links;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Link l;
    if (!(fields >> l.page >> l.target)) continue;
    fields.get();
    std::getline(fields, l.uri);
    if (l.target >= 0) {
      l.top = MutoolTop(l.uri);
      l.uri.clear();
    } else if (l.uri.empty() || l.uri[0] == '#' || l.uri.rfind("file:", 0) == 0) {
      continue;
    }
    links.push_back(l);
  }
  return links;
}

TEST(LinkTargetsConformance, CorpusLinksAgreeWithMutool) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  if (!HaveTool("mutool")) GTEST_SKIP() << "no mutool";
  const std::string script = TempDir() + "/links.js";
  ASSERT_TRUE(WriteFile(script, std::string(kLinksScript)));
  int files = 0, agree = 0, known = 0, links = 0, tops = 0;
  std::string report;
  for (const std::string& path : CorpusFilesHolding("/Link")) {
    OpenedDoc opened(path);
    if (!opened.IsOpen() || opened.doc.LoadCatalog(nullptr) != CPDFDoc::KLERR_OK) continue;
    const std::vector<Link> ours = OurLinks(opened.doc);
    const ToolResult run = RunPeer({"mutool", "run", script, path}, 120);
    if (run.exitCode != 0) continue;
    const std::vector<Link> theirs = MutoolLinks(run.out);
    if (ours.empty() && theirs.empty()) continue;
    ++files;
    links += static_cast<int>(theirs.size());
    if (kLinkDifferences.count(CorpusName(path))) {
      ++known;
    } else if (ours == theirs) {
      for (size_t k = 0; k < ours.size(); ++k) tops += !std::isnan(ours[k].top) && !std::isnan(theirs[k].top);
      ++agree;
    } else {
      report += CorpusName(path) + "\nours:\n" + Describe(ours) + "mutool:\n" + Describe(theirs);
    }
  }
  std::printf("links: %d files with %d links (%d known differences), %d agree with mutool, %d tops compared\n", files,
              links, known, agree, tops);
  EXPECT_GE(files, CorpusMinimum(25));
  EXPECT_EQ(agree + known, files) << report;
}

}  // namespace
}  // namespace kltest
