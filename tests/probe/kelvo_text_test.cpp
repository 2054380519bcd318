// kelvo-text run as a user runs it: the pages of a range the document has are printed, those it
// lacks are named, a range with none of its pages fails with its own exit code, and every failure
// says why.
#include <gtest/gtest.h>

#include <cstdio>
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

// A file that cannot be opened, one that is no PDF, one whose encryption does not open without a
// password and one without pages: each exit code comes with its reason.
TEST(KelvoText, FailuresSayWhy) {
  const std::string dir = kltest::TempDir();
  struct Case {
    const char* name;
    std::string contents;  // empty: the file is not made
    int exitCode;
    const char* err;
  } cases[] = {
      {"missing.pdf", "", 1, "cannot be opened: No such file or directory."},
      {"plain.txt", "just some text\n", 1, "cannot be read, or is not a PDF file."},
      {"locked.pdf",
       kltest::OnePagePdf({"<< /Filter /Standard /V 1 /R 2 /P -4 /O <" + std::string(64, '1') + "> /U <" +
                           std::string(64, '2') + "> >>"},
                          "/Encrypt 4 0 R /ID [<0123> <0123>]"),
       2, "is encrypted, and does not open with an empty password."},
      {"no-pages.pdf", kltest::MakePdf({"<< /Type /Catalog >>"}), 4, "has no pages that can be read."},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.name;
    if (c.contents.empty())
      std::remove(path.c_str());
    else
      ASSERT_TRUE(kltest::WriteFile(path, c.contents));
    const kltest::ToolResult r = kltest::RunTool({KELVO_TEXT, path});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_NE(r.errTail.find("kelvo-text: " + path + " " + c.err), std::string::npos) << c.name << ": " << r.errTail;
  }
}

}  // namespace
