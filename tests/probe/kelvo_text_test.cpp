// kelvo-text run as a user runs it: the pages of a range the document has are printed, those it
// lacks are named, and a range with none of its pages fails with its own exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace {

// Three pages showing "one", "two" and "three".
std::string ThreePages() {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"};
  const char* words[] = {"one", "two", "three"};
  for (int i = 0; i < 3; ++i)
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + std::to_string(6 + i) +
                      " 0 R /Resources << /Font << /H 9 0 R >> >> >>");
  for (const char* w : words)
    objects.push_back(kltest::StreamObject("", std::string("BT /H 12 Tf 20 100 Td (") + w + ") Tj ET"));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  return kltest::MakePdf(objects);
}

TEST(KelvoText, PagesOutsideTheDocumentAreNamedAndTheOthersPrinted) {
  const std::string path = kltest::TempDir() + "/three-pages.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, ThreePages()));
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* out;
    const char* err;  // what standard error holds; empty: nothing
  } cases[] = {
      {{"--pages", "2-3"}, 0, "two\n\fthree\n", ""},
      {{"--pages", "2-"}, 0, "two\n\fthree\n", ""},
      {{"--pages", "2-9"}, 0, "two\n\fthree\n", "has 3 pages; there are no pages 4-9."},
      {{"--pages", "3-4"}, 0, "three\n", "has 3 pages; there is no page 4."},
      {{"--pages", "4-9"}, 3, "", "has 3 pages; there are no pages 4-9."},
      {{"--page", "5"}, 3, "", "has 3 pages; there is no page 5."},
      {{"--pages", "4-"}, 3, "", "has 3 pages; there is no page 4."},
      {{"--pages", "3-2"}, 64, "", "usage: kelvo-text"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {KELVO_TEXT, path};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const kltest::ToolResult r = kltest::RunTool(argv);
    const std::string what = c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.exitCode, c.exitCode) << what;
    EXPECT_EQ(r.out, c.out) << what;
    if (*c.err)
      EXPECT_NE(r.errTail.find(c.err), std::string::npos) << what << ": " << r.errTail;
    else
      EXPECT_EQ(r.errTail, "") << what;
  }
}

}  // namespace
