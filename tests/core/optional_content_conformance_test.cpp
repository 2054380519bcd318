// Corpus files with optional content: the groups and the default configuration that the document
// loads with its catalog are the ones mutool shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pdf_doc.h"
#include "core/stream.h"
#include "tests/support/test_support.h"
#include "tests/support/peer_cache.h"
#include "tests/support/regex_match.h"

namespace kltest {
namespace {

constexpr size_t kLargestOcInput = 8 << 20;

// The number of references in what mutool shows at `path`, or -1 when it fails.
int CountRefs(const std::string& file, const std::string& path, std::string* shown = nullptr) {
  const ToolResult r = RunPeer({"mutool", "show", file, path}, 30);
  if (r.exitCode != 0) return -1;
  if (shown) *shown = r.out;
  return static_cast<int>(RegexFindAll(r.out, R"(\d+\s+\d+\s+R)").size());
}

TEST(OptionalContentCorpus, GroupsAndDefaultConfiguration) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  if (!HaveTool("mutool")) GTEST_SKIP() << "no mutool";
  int checked = 0;
  for (const std::string& file : CorpusFilesHolding("/OCProperties")) {
    auto bytes = ReadFile(file);
    if (!bytes || bytes->size() > kLargestOcInput) continue;
    SCOPED_TRACE(file);
    std::string baseState;
    const int groups = CountRefs(file, "trailer/Root/OCProperties/OCGs");
    if (groups < 0 || CountRefs(file, "trailer/Root/OCProperties/D/BaseState", &baseState) < 0) {
      continue;  // no oracle
    }
    const bool off = baseState.find("/OFF") != std::string::npos;
    const int exceptions =
        CountRefs(file, std::string("trailer/Root/OCProperties/D/") + (off ? "ON" : "OFF"));
    if (exceptions < 0) continue;

    CKLStreamMemFix source(bytes->data(), static_cast<int32_t>(bytes->size()));
    CPDFDoc doc;
    if (doc.Open(&source, nullptr, CPDFDoc::kOpenLinearized) != CPDFDoc::KLERR_OK ||
        doc.LoadCatalog(nullptr) != CPDFDoc::KLERR_OK) {
      continue;
    }
    EXPECT_EQ(doc.store.ocGroupCount, groups);
    EXPECT_EQ(doc.store.ocBaseStateOff, off ? 1 : 0);
    EXPECT_EQ(doc.store.ocExceptionCount, exceptions);
    ++checked;
  }
  EXPECT_GT(checked, 5);
}

}  // namespace
}  // namespace kltest
