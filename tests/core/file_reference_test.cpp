// File references (strings, dictionaries with their names and embedded files, streams) and
// target dictionaries (their entries and the chain of T, which ends at a repeated dictionary).
#include <gtest/gtest.h>

#include <string>

#include "core/action_target.h"
#include "core/file_reference.h"
#include "core/limits.h"
#include "core/pdf_parser.h"
#include "tests/core/mem_store_util.h"

namespace {

std::string RefText(const CKLBytes& bytes) {
  return bytes.data ? std::string(bytes.AsText(), static_cast<size_t>(bytes.length)) : "";
}

TEST(FileSpecTest, StringsDictionariesAndStreams) {
  kltest::MemStore mem;
  mem.AddStream(5, "/Type /EmbeddedFile", "payload");
  mem.AddStream(6, "/Type /EmbeddedFile", "other");
  mem.Add(7, "(linked.pdf)");
  CPDFParser& store = mem.Open();
  struct Case {
    const char* value;
    int32_t kind;
    std::string file, dos, mac, unix, desc;
    int32_t embedded;  // object number of the embedded stream, 0 for none
  } cases[] = {
      {"(report.pdf)", CPDFFileSpec::kString, "report.pdf", "", "", "", "", 0},
      {"7 0 R", CPDFFileSpec::kString, "linked.pdf", "", "", "", "", 0},
      // UF (UTF-16 with a byte order mark) replaces F in the ANSI code page.
      {"<< /F (a.pdf) /UF <FEFF00E9002E007000640066> /EF << /F 5 0 R /UF 6 0 R >> /Desc (d) >>",
       CPDFFileSpec::kDict, "\xE9.pdf", "", "", "", "d", 5},
      {"<< /F (a.pdf) /UF 7 /EF << /UF 6 0 R >> >>", CPDFFileSpec::kDict, "a.pdf", "", "", "", "",
       6},
      {"<< /F (a.pdf) /DOS (A.PDF) /EF << /DOS 5 0 R >> >>", CPDFFileSpec::kDict, "a.pdf", "", "",
       "", "", 0},
      {"<< /UF (u.pdf) >>", CPDFFileSpec::kDict, "", "", "", "", "", 0},
      // Without F the platform names apply, and Unix, read last, decides the embedded file.
      {"<< /DOS (A.PDF) /Unix (/a.pdf) /EF << /DOS 5 0 R >> >>", CPDFFileSpec::kDict, "", "A.PDF",
       "", "/a.pdf", "", 0},
      {"<< /Mac (Disk:a) /DOS (A.PDF) /EF << /Mac 5 0 R /DOS 6 0 R >> >>", CPDFFileSpec::kDict, "",
       "A.PDF", "Disk:a", "", "", 6},
      {"<< /Mac (Disk:a) /EF 6 0 R >>", CPDFFileSpec::kDict, "", "", "Disk:a", "", "", 0},
      {"5 0 R", CPDFFileSpec::kStream, "", "", "", "", "", 5},
      {"42", CPDFFileSpec::kNotLoaded, "", "", "", "", "", 0},
      {"/a.pdf", CPDFFileSpec::kNotLoaded, "", "", "", "", "", 0},
      {"99 0 R", CPDFFileSpec::kNotLoaded, "", "", "", "", "", 0},
  };
  for (const Case& c : cases) {
    CPDFObj value;
    kltest::ParseValue(value, c.value);
    CPDFFileSpec ref;
    ref.Load(&store, &value);
    EXPECT_EQ(ref.kind, c.kind) << c.value;
    EXPECT_EQ(RefText(ref.fileName), c.file) << c.value;
    EXPECT_EQ(RefText(ref.dosName), c.dos) << c.value;
    EXPECT_EQ(RefText(ref.macName), c.mac) << c.value;
    EXPECT_EQ(RefText(ref.unixName), c.unix) << c.value;
    EXPECT_EQ(RefText(ref.description), c.desc) << c.value;
    if (c.embedded) {
      ASSERT_EQ(ref.embeddedFile.tag, PDFOBJ_STREAM) << c.value;
      EXPECT_EQ(ref.embeddedFile.stream->objNum, c.embedded) << c.value;
    } else {
      EXPECT_TRUE(ref.embeddedFile.IsNull()) << c.value;
    }
  }
  CPDFFileSpec none;
  none.Load(&store, nullptr);
  EXPECT_EQ(none.kind, CPDFFileSpec::kNotLoaded);
}

TEST(FileSpecTest, LongUnicodeNameIsCutAndClearEmpties) {
  // 600 UTF-16 units: the name keeps the first 511.
  std::string hex = "FEFF";
  for (int i = 0; i < 600; ++i) hex += "0041";
  CPDFObj value;
  kltest::ParseValue(value, "<< /F (a) /UF <" + hex + "> >>");
  CPDFFileSpec ref;
  ref.Load(nullptr, &value);
  EXPECT_EQ(RefText(ref.fileName), std::string(511, 'A'));
  ref.Clear();
  EXPECT_EQ(ref.fileName.length, 0);
  EXPECT_TRUE(ref.embeddedFile.IsNull());
}

// The records of a target chain, one line each.
std::string Chain(const CPDFActionTarget& first) {
  std::string out;
  for (const CPDFActionTarget* t = &first; t; t = t->next) {
    out += std::to_string(t->relation) + " " + RefText(t->embeddedName) + " " +
           std::to_string(t->pageIndex) + " " + RefText(t->pageDestName) + " " +
           std::to_string(t->annotIndex) + " " + RefText(t->annotName) + ";";
  }
  return out;
}

TEST(ActionTargetTest, EntriesAndChains) {
  kltest::MemStore mem;
  mem.Add(5, "<< /R /C /N (child.pdf) /T 5 0 R >>");
  mem.Add(6, "<< /R /C /N (a.pdf) /T 8 0 R >>");
  mem.Add(8, "<< /R /P /T 6 0 R >>");
  mem.Add(9, "/P");
  mem.Add(10, "3");
  CPDFParser& store = mem.Open();
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"<< /R /P /P 3 /A (note1) >>", "1  3  0 note1;"},
      {"<< /R /C /N (e.pdf) /P (chap) /A 2 >>", "0 e.pdf -1 chap 2 ;"},
      {"<< /R 9 0 R /P 10 0 R /A /name /N /e.pdf >>", "1 e.pdf 3  0 ;"},
      {"<< /R (P) /P 2.5 >>", "0  -1  0 ;"},
      // A T that leads back to a dictionary of the chain ends it there.
      {"5 0 R", "0 child.pdf -1  0 ;"},
      {"6 0 R", "0 a.pdf -1  0 ;1  -1  0 ;"},
      {"<< /T 6 0 R >>", "0  -1  0 ;0 a.pdf -1  0 ;1  -1  0 ;"},
      // A T that is no dictionary gives a record at its initial values.
      {"<< /R /P /T 7 >>", "1  -1  0 ;0  -1  0 ;"},
      {"(x)", "0  -1  0 ;"},
  };
  for (const Case& c : cases) {
    CPDFObj value;
    kltest::ParseValue(value, c.value);
    CPDFActionTarget target;
    target.Load(&store, &value);
    EXPECT_EQ(Chain(target), c.want) << c.value;
  }
}

TEST(ActionTargetTest, DeepDirectNestingStopsAtTheBound) {
  std::string text;
  for (int i = 0; i < 150; ++i) text += "<< /R /C /T ";
  text += "<< >>";
  for (int i = 0; i < 150; ++i) text += " >>";
  CPDFObj value;
  kltest::ParseValue(value, text);
  CPDFActionTarget target;
  target.Load(nullptr, &value);
  int records = 0;
  for (const CPDFActionTarget* t = &target; t; t = t->next) ++records;
  EXPECT_EQ(records, kl_limits::kMaxActionNesting);
}

}  // namespace
