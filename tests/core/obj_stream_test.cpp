#include <gtest/gtest.h>

#include <string>

#include "core/pdf_parser.h"
#include "tests/core/xref_test_util.h"

namespace {

using kltest::TextStore;
using kltest::PdfText;

// A file whose object stream 10 has the given entries and data.
std::string ObjStmFile(const std::string& entries, const std::string& data, int64_t* at) {
  PdfText pdf;
  *at = pdf.Stream(10, "/Type/ObjStm" + entries, data);
  return pdf.text;
}

void PointAt(TextStore& doc, int64_t stmPos, int32_t count) {
  ASSERT_TRUE(doc.store.ResizeXRef(11));
  doc.store.entries[10] = CPDFXRefEntry{kXRefOffset, 0, stmPos};
  for (int32_t i = 0; i < count; ++i) doc.store.entries[1 + i] = CPDFXRefEntry{kXRefCompressed, i, 10};
}

TEST(ObjectStream, ValuesByIndexDecodedOnce) {
  int64_t at = 0;
  TextStore doc(ObjStmFile("/N 3/First 12", "1 0 2 9 3 12<</A 1>> 42 [1 2 3]", &at));
  PointAt(doc, at, 4);
  CPDFObj dict = doc.Fetch(1);
  ASSERT_EQ(dict.tag, PDFOBJ_DICT);
  ASSERT_NE(dict.dict->Find("A"), nullptr);
  EXPECT_EQ(doc.FetchInt(2), 42);
  CPDFObj array = doc.Fetch(3);
  ASSERT_EQ(array.tag, PDFOBJ_ARRAY);
  EXPECT_EQ(array.array->count, 3);
  EXPECT_TRUE(doc.Fetch(4).IsNull()) << "index N gives null";
  EXPECT_EQ(doc.store.objStms.Count(), 1);
  EXPECT_EQ(doc.store.objStms[0].count, 3);
  EXPECT_EQ(doc.store.objStms[0].first, 12);
  // A copy: changing it leaves the cached value alone.
  dict.dict->SetInt("A", 7);
  CPDFObj again = doc.Fetch(1);
  EXPECT_EQ(again.dict->Find("A")->w[0], 1);
}

// A cross-reference stream whose index field is too narrow wraps (object 65537's index reads
// as 1): an index whose slot the header gives another number is found by the number.
TEST(ObjectStream, AnIndexNamingAnotherObjectIsFoundByItsNumber) {
  int64_t at = 0;
  TextStore doc(ObjStmFile("/N 3/First 12", "1 0 2 3 3 6 11 22 33", &at));
  ASSERT_TRUE(doc.store.ResizeXRef(11));
  doc.store.entries[10] = CPDFXRefEntry{kXRefOffset, 0, at};
  const struct {
    int32_t number, index, value;
  } rows[] = {
      {1, 0, 11},      // as the header says
      {3, 0, 33},      // slot 0 holds object 1: the header lists 3 in slot 2
      {2, 65538, 22},  // beyond the slots
      {4, 2, 33},      // not in the header: the index stands
  };
  for (const auto& r : rows) doc.store.entries[r.number] = CPDFXRefEntry{kXRefCompressed, r.index, 10};
  for (const auto& r : rows) EXPECT_EQ(doc.FetchInt(r.number), r.value) << r.number;
  // A header that cannot be read leaves every index as it stands.
  TextStore plain(ObjStmFile("/N 2/First 4", "x y 11 22", &at));
  PointAt(plain, at, 2);
  plain.store.entries[2] = CPDFXRefEntry{kXRefCompressed, 0, 10};
  EXPECT_EQ(plain.FetchInt(2), 11);
}

TEST(ObjectStream, StrayKeywordsAreDropped) {
  int64_t at = 0;
  TextStore doc(ObjStmFile("/N 2/First 8", "1 0 2 13(one) endobj 2", &at));
  PointAt(doc, at, 2);
  CPDFObj first = doc.Fetch(1);
  EXPECT_EQ(first.tag, PDFOBJ_STRING);
  EXPECT_EQ(doc.FetchInt(2), 2);
}

TEST(ObjectStream, NIsBoundedByTheData) {
  // A huge N with a few bytes of data allocates no more values than the data can hold.
  int64_t at = 0;
  TextStore doc(ObjStmFile("/N 2000000000/First 2", "  1 2 3", &at));
  PointAt(doc, at, 3);
  EXPECT_EQ(doc.FetchInt(3), 3);
  ASSERT_EQ(doc.store.objStms.Count(), 1);
  EXPECT_LE(doc.store.objStms[0].count, 6);
  // First beyond the data: no values, every index null, and the stream is not decoded again.
  TextStore far(ObjStmFile("/N 2/First 999", "1 2", &at));
  PointAt(far, at, 2);
  EXPECT_TRUE(far.Fetch(1).IsNull());
  EXPECT_TRUE(far.Fetch(2).IsNull());
  EXPECT_EQ(far.store.objStms.Count(), 1);
  EXPECT_EQ(far.store.objStms[0].count, 0);
}

TEST(ObjectStream, NotAStreamOrLengthInsideItselfGivesNull) {
  PdfText pdf;
  const int64_t notStream = pdf.Obj(10, "<</Type/ObjStm/N 1/First 0>>");
  TextStore doc(pdf.text);
  PointAt(doc, notStream, 1);
  EXPECT_TRUE(doc.Fetch(1).IsNull());
  EXPECT_EQ(doc.store.objStms.Count(), 0) << "nothing cached";

  // The stream's Length is object 1, which lives inside the stream itself.
  PdfText loop;
  const int64_t at = loop.Obj(10, "<</Type/ObjStm/N 1/First 0/Length 1 0 R>>\nstream\n5\nendstream");
  TextStore self(loop.text);
  PointAt(self, at, 1);
  CPDFObj v = self.Fetch(1);
  // The length is found by the endstream fallback; what matters is the end of the recursion.
  EXPECT_TRUE(v.IsNull() || v.tag == PDFOBJ_INT);
}

}  // namespace
