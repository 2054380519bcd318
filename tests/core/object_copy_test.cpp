// Resolved copies and annotation export: references are replaced by what they name, references
// back into what is being copied are left out, and an exported annotation is self-contained.
#include <gtest/gtest.h>

#include <string>

#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/core/mem_store_util.h"

namespace {

// The value written in PDF syntax.
std::string Text(CPDFObj& value) {
  CKLStreamMem out;
  EXPECT_TRUE(value.Write(&out, nullptr));
  std::string text(static_cast<size_t>(out.GetSize(&out)), '\0');
  out.Seek(&out, CKLStream::kSeekSet, 0);
  out.Read(&out, text.data(), static_cast<uint32_t>(text.size()));
  return text;
}

std::string CopyOf(CPDFParser* store, const std::string& source) {
  CPDFObj from;
  kltest::ParseValue(from, source);
  CPDFObj to;
  if (from.tag == PDFOBJ_DICT) {
    to.SetDict(nullptr);
    CPDFParser::CopyDictResolved(store, to.dict, from.dict);
  } else {
    to.SetArray(nullptr);
    CPDFParser::CopyArrayResolved(store, to.array, from.array);
  }
  return Text(to);
}

TEST(ObjectCopyTest, ReferencesReplacedCyclesAndNonValuesLeftOut) {
  kltest::MemStore mem;
  mem.Add(1, "[1 0 0]");
  mem.Add(2, "<< /Next 3 0 R /N 2 >>");
  mem.Add(3, "<< /Back 2 0 R /N 3 /Items [3 0 R 1 0 R] >>");  // 3 and 2 lead back
  mem.AddStream(4, "", "data");
  mem.Add(5, "null");
  mem.Add(6, "<< /Kid 1 0 R >>", 1);
  CPDFParser& store = mem.Open();
  struct Case {
    const char* source;
    const char* want;
  } cases[] = {
      {"<< /C 1 0 R /B true /R 0.5 /S (s) /T /Name >>", "<</B true/C[1 0 0]/R 0.5/S(s)/T/Name>>"},
      {"<< /A 2 0 R >>", "<</A<</N 2/Next<</Items[[1 0 0]]/N 3>>>>>>"},
      {"<< /S 4 0 R /Z 5 0 R /N null /M 99 0 R /G 6 1 R >>", "<</G<</Kid[1 0 0]>>>>"},
      {"[1 0 R << /D 1 0 R >> 4 0 R null /X]", "[[1 0 0] <</D[1 0 0]>> /X]"},
  };
  for (const Case& c : cases) EXPECT_EQ(CopyOf(&store, c.source), c.want) << c.source;
  // Without a store references are left out.
  EXPECT_EQ(CopyOf(nullptr, "<< /C 1 0 R /I 7 >>"), "<</I 7>>");
}

TEST(ObjectCopyTest, SharedObjectsDoNotExpandWithoutBound) {
  // Every level names the next one twice: a full copy would hold 2^40 leaves.
  kltest::MemStore mem;
  std::string numbers;
  for (int i = 0; i < 200; ++i) numbers += std::to_string(i) + " ";
  const int32_t levels = 40;
  for (int32_t i = 1; i < levels; ++i) {
    const std::string next = std::to_string(i + 1) + " 0 R";
    mem.Add(i, "<< /A " + next + " /B " + next + " /N [" + numbers + "] >>");
  }
  mem.Add(levels, "<< /End true >>");
  CPDFParser& store = mem.Open();
  CPDFObj from;
  kltest::ParseValue(from, "<< /Top 1 0 R >>");
  CPDFDict to;
  CPDFParser::CopyDictResolved(&store, &to, from.dict);
  ASSERT_NE(to.Find("Top"), nullptr);
  EXPECT_EQ(to.Find("Top")->tag, PDFOBJ_DICT);
}

TEST(ObjectCopyTest, ExportedAnnotationIsSelfContained) {
  kltest::MemStore mem;
  mem.Add(1,
          "<< /Type /Annot /Subtype /Text /P 9 0 R /Popup 2 0 R /AP << /N 3 0 R >> /AS /On "
          "/IRT 4 0 R /C 5 0 R /RC 6 0 R /Contents (note) /Self 1 0 R >>");
  mem.Add(2, "<< /Parent 1 0 R >>");
  mem.Add(5, "[1 0.5 0]");
  mem.AddStream(6, "/Filter /ASCIIHexDecode", "3C703E48693C2F703E>");
  mem.Add(7, "[1 0 R]");
  CPDFParser& store = mem.Open(10);
  CPDFObj out;
  out.SetDict(nullptr);
  ASSERT_EQ(store.ExportAnnotDict(out.dict, CPDFRef{1, 0}), 1);
  // /Self leads back to the annotation itself and is left out; RC holds the decoded "<p>Hi</p>".
  EXPECT_EQ(Text(out),
            "<</C[1 0.5 0]/Contents(note)/RC(<p>Hi</p>)/Subtype/Text/Type/Annot>>");
  CPDFDict unused;
  EXPECT_EQ(store.ExportAnnotDict(&unused, CPDFRef{7, 0}), 0);  // an array
  EXPECT_EQ(store.ExportAnnotDict(&unused, CPDFRef{8, 0}), 0);  // nothing there
  EXPECT_EQ(unused.count, 0);
}

}  // namespace
