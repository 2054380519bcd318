// The stamps of the corpus: each loads as a stamp with an appearance, takes the row its Name
// names, keeps the file's own appearance and dictionary untouched, and its page draws with it.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "annots/annot_stamp.h"
#include "content/page.h"
#include "core/pdf_parser.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

// Whether the store holds a changed version of object `num`.
bool Rewritten(const CPDFParser* store, int32_t num) {
  for (const CPDFNewObj* n : store->newObjs) {
    if (n && n->number == num) return true;
  }
  return false;
}

TEST(AnnotStampConformance, CorpusStampsLoadAndDraw) {
  const std::vector<std::string> files = CorpusFilesHolding("/Stamp");
  if (files.empty()) GTEST_SKIP() << "no corpus file holds a stamp";
  int stamps = 0;
  std::set<std::pair<std::string, int32_t>> pages;
  for (const std::string& path : files) {
    OpenedDoc opened(path);
    if (!opened.IsOpen() || opened.doc.LoadCatalog(ProcessResEnv()) != CPDFDoc::KLERR_OK) continue;
    const int32_t count = opened.doc.GetPageCount();
    for (int32_t i = 0; i < count; ++i) {
      CPDFPage* page = opened.doc.GetPage(i);
      if (!page) continue;
      int32_t cancel = 0;
      if (page->LockContent(&cancel) == 1) {
        for (CPDFAnnot* a : page->annots) {
          if (!a || a->type != CPDFAnnot::kStamp) continue;
          ++stamps;
          pages.emplace(path, i);
          const auto* stamp = dynamic_cast<const CPDFAnnotStamp*>(a);
          ASSERT_NE(stamp, nullptr) << path;
          EXPECT_NE(stamp->appearance, nullptr) << path << " page " << i;
          // Every corpus stamp brings its appearance: nothing is drawn or written for it.
          EXPECT_FALSE(a->ref.num != 0 && Rewritten(a->store, a->ref.num)) << path << " page " << i;
          CPDFObj dict, name;
          a->store->FetchObject(dict, a->ref);
          if (dict.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(a->store, name, dict.dict->Find("Name"));
          const int32_t row = name.tag == PDFOBJ_NAME ? CPDFAnnotStamp::StyleOf(name.name) : -1;
          EXPECT_EQ(stamp->styleIndex, row < 0 ? 0 : row) << path;
          EXPECT_EQ(stamp->isStandardStamp, row < 0 ? 0 : 1) << path;
        }
        page->UnlockContent();
      }
      opened.doc.ReleasePage(page);
    }
  }
  EXPECT_GE(stamps, 10);
  // Each page with a stamp draws with its annotations.
  for (const auto& [path, index] : pages) {
    const std::optional<std::vector<uint8_t>> bytes = ReadFile(path);
    ASSERT_TRUE(bytes.has_value()) << path;
    EXPECT_TRUE(RenderWithKelvo(*bytes, index, 36, nullptr, true).has_value()) << path << " page " << index;
  }
}

}  // namespace
}  // namespace kltest
