/*
 * Builds small linearized PDFs in memory and checks how the store opens them. OnePageFile
 * assembles the text with correct offsets, BytesOfText turns it into the bytes a FileStore is
 * opened over, and LoadLinearized then fills the page list and returns the hint stream's position,
 * or 0 when the file is not used as linearized. LoadHintTables comes second, since it takes that
 * position and the list already filled. Both calls work on the same store and list, so the tests
 * check the state left behind as well as the results.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/page_list.h"
#include "core/pdf_parser.h"
#include "tests/core/file_store_util.h"

namespace kltest {
namespace {

// Zero-padded to ten digits, the width of an xref offset and of the placeholders in OnePageFile:
// 345 gives "0000000345". The buffer has room for these and the terminating NUL.
std::string Digits10(int64_t v) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%010lld", static_cast<long long>(v));
  return buf;
}

// A one-page linearized file: the linearization dictionary (object 1, with `entries` added),
// the first-page section, a hint stream with no table (object 2), the catalog, the page and the
// page tree, then `tail`. "@L@" stands for the file's length without the tail, "@H@" for the hint
// stream's position.
std::string OnePageFile(std::string entries, const std::string& tail = "") {
  // Placeholders as wide as the numbers that replace them, so no position moves.
  size_t p;
  while ((p = entries.find("@L@")) != std::string::npos) entries.replace(p, 3, "LLLLLLLLLL");
  while ((p = entries.find("@H@")) != std::string::npos) entries.replace(p, 3, "HHHHHHHHHH");
  std::string text = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  text += "1 0 obj\n<< /Linearized 1 " + entries + " >>\nendobj\n";
  text += "xref\n0 6\n0000000000 65535 f \n";
  // The table stands before most of the objects it lists, so five blank rows of 20 bytes are
  // reserved here and overwritten once the positions are known.
  const size_t rowsAt = text.size();
  text += std::string(5 * 20, ' ');
  text += "trailer\n<< /Size 6 /Root 3 0 R >>\nstartxref\n0\n%%EOF\n";
  std::vector<size_t> at(6, 0);
  at[1] = text.find("1 0 obj");
  at[2] = text.size();
  text += "2 0 obj\n<< /Length 4 >>\nstream\nhint\nendstream\nendobj\n";
  at[3] = text.size();
  text += "3 0 obj\n<< /Type /Catalog /Pages 5 0 R >>\nendobj\n";
  at[4] = text.size();
  text += "4 0 obj\n<< /Type /Page /Parent 5 0 R /MediaBox [0 0 100 200] >>\nendobj\n";
  at[5] = text.size();
  text += "5 0 obj\n<< /Type /Pages /Kids [4 0 R] /Count 1 >>\nendobj\n";
  // Row i belongs to object i, as the free entry 0 is already written. Ten digits and the ten
  // characters after them make exactly 20 bytes, so the replacement shifts nothing.
  for (int i = 1; i <= 5; ++i)
    text.replace(rowsAt + (i - 1) * 20, 20, Digits10(at[i]) + " 00000 n \n");
  while ((p = text.find("HHHHHHHHHH")) != std::string::npos) text.replace(p, 10, Digits10(at[2]));
  // The size is the same before and after each replacement, and the tail is not yet appended, so L
  // counts only the linearized part.
  while ((p = text.find("LLLLLLLLLL")) != std::string::npos)
    text.replace(p, 10, Digits10(text.size()));
  return text + tail;
}

int64_t HintPosition(const std::string& text) { return static_cast<int64_t>(text.find("2 0 obj")); }

std::vector<uint8_t> BytesOfText(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(LinearizedFile, OnePageIsAcceptedAndItsHintsHaveNothingToFill) {
  const std::string text = OnePageFile("/L @L@ /H [@H@ 40] /O 4 /N 1 /E 0 /T 0");
  FileStore doc(BytesOfText(text));
  const int64_t hints = doc.store.LoadLinearized(&doc.list);
  ASSERT_EQ(hints, HintPosition(text));
  EXPECT_EQ(doc.store.linearLength, static_cast<int32_t>(text.size()));
  ASSERT_EQ(doc.list.count, 1);
  EXPECT_EQ(doc.list.entries[0].objNum, 4);
  // The first-page section was read.
  ASSERT_GE(doc.store.entryCount, 6);
  EXPECT_EQ(doc.store.entries[4].type, kXRefOffset);
  EXPECT_EQ(doc.store.root.tag, PDFOBJ_REF);
  // The stream's data is just "hint", yet the call succeeds and leaves the one page in the list.
  EXPECT_EQ(doc.store.LoadHintTables(hints, &doc.list, 0), 1);
  EXPECT_EQ(doc.list.count, 1);
}

TEST(LinearizedFile, DictionaryChecks) {
  struct Case {
    const char* what;
    std::string entries;
    std::string tail;
    bool accepted;
    int32_t listCount;  // after the call
  };
  const Case cases[] = {
      {"size L + 1 ending in a line feed", "/L @L@ /H [@H@ 40] /O 4 /N 1", "\n", true, 1},
      {"size L + 1 ending in F", "/L @L@ /H [@H@ 40] /O 4 /N 1", "F", false, 0},
      {"size beyond L + 1", "/L @L@ /H [@H@ 40] /O 4 /N 1", "\n\n", false, 0},
      {"no L", "/H [@H@ 40] /O 4 /N 1", "", false, 0},
      {"L not a number", "/L (x) /H [@H@ 40] /O 4 /N 1", "", false, 0},
      {"first page 1", "/L @L@ /H [@H@ 40] /O 4 /N 1 /P 1", "", false, 0},
      {"first page 0", "/L @L@ /H [@H@ 40] /O 4 /N 1 /P 0", "", true, 1},
      {"no N", "/L @L@ /H [@H@ 40] /O 4", "", false, 0},
      {"N of 0", "/L @L@ /H [@H@ 40] /O 4 /N 0", "", false, 0},
      {"N the file cannot hold", "/L @L@ /H [@H@ 40] /O 4 /N 1000000", "", false, 0},
      {"reals round", "/L @L@ /H [@H@ 40] /O 3.6 /N 1.4", "", true, 1},
      {"no O", "/L @L@ /H [@H@ 40] /N 1", "", false, 0},
      {"O beyond the largest object number", "/L @L@ /H [@H@ 40] /O 99999999 /N 1", "", false, 0},
      {"H with one item", "/L @L@ /H [@H@] /O 4 /N 1", "", false, 0},
      {"H not an array", "/L @L@ /H @H@ /O 4 /N 1", "", false, 0},
      {"H of a real", "/L @L@ /H [1.5 40] /O 4 /N 1", "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = OnePageFile(c.entries, c.tail);
    FileStore doc(BytesOfText(text));
    const int64_t hints = doc.store.LoadLinearized(&doc.list);
    EXPECT_EQ(hints != 0, c.accepted);
    EXPECT_EQ(doc.list.count, c.listCount);
    // A refused file has no first entry to look at.
    if (c.accepted) {
      EXPECT_EQ(doc.list.entries[0].objNum, 4);
    }
  }
}

TEST(LinearizedFile, LengthIsKeptWhenTheFileIsNotUsed) {
  const std::string text = OnePageFile("/L @L@ /H [@H@ 40] /O 4 /N 1", "\n% an update\n");
  FileStore doc(BytesOfText(text));
  EXPECT_EQ(doc.store.LoadLinearized(&doc.list), 0);
  // The tail is 13 bytes: a line feed, eleven characters of comment and another line feed. That
  // exceeds the one extra byte tolerated, so the file is refused, but L is still recorded.
  EXPECT_EQ(doc.store.linearLength, static_cast<int32_t>(text.size()) - 13);
}

// In turn: a first object without the Linearized key, a dictionary with no object number before
// it, no object whatever, and an object number too large for a signed 64-bit integer.
TEST(LinearizedFile, NotLinearized) {
  for (const char* start : {"%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n",
                            "%PDF-1.7\n<< /Linearized 1 >> obj\n", "%PDF-1.7\nno objects here\n",
                            "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
                            "12345678901234567890 0 obj << /Linearized 1 >>"}) {
    SCOPED_TRACE(start);
    FileStore doc(BytesOfText(start));
    EXPECT_EQ(doc.store.LoadLinearized(&doc.list), 0);
    EXPECT_EQ(doc.list.count, 0);
  }
}

TEST(LinearizedFile, HintPositionWithoutAStream) {
  const std::string text = OnePageFile("/L @L@ /H [@H@ 40] /O 4 /N 1");
  FileStore doc(BytesOfText(text));
  ASSERT_NE(doc.store.LoadLinearized(&doc.list), 0);
  // Object 3 is the catalog, a plain dictionary without stream data. The failure also empties the
  // list that LoadLinearized had filled, so a caller cannot go on using those pages.
  EXPECT_EQ(doc.store.LoadHintTables(static_cast<int64_t>(text.find("3 0 obj")), &doc.list, 0), 0);
  EXPECT_EQ(doc.list.count, 0);
}

}  // namespace
}  // namespace kltest
