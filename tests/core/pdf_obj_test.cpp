/*
 * Checks the value records of a PDF object model: how dictionaries order and replace their keys,
 * how two values compare, and what a copy or a cleared value leaves untouched. Values are built
 * through setters and read back through the tag and the matching fields. Two notions of equality
 * run through the cases: Compare treats references as equal whatever they point to, while SameAs
 * and KLFindEqualStream tell them apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/pdf_obj.h"
#include "core/stream.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

// The record size is pinned, so a field that enlarges CPDFObj fails here first. A fresh record
// must already be a null value with both words zero.
TEST(PdfObj, RecordLayout) {
  EXPECT_EQ(sizeof(CPDFObj), 24u);
  CPDFObj v;
  EXPECT_EQ(v.tag, PDFOBJ_NULL);
  EXPECT_EQ(v.w[0], 0);
  EXPECT_EQ(v.w[1], 0);
}

TEST(PdfObj, DictionaryKeepsKeysSortedAndUnique) {
  CPDFDict d;
  d.SetInt("Length1", 1);
  d.SetInt("Length", 2);
  d.SetInt("L", 3);
  d.SetName("Type", "Page");
  d.SetInt("Length", 4);  // replaced in place
  ASSERT_EQ(d.count, 4);
  EXPECT_STREQ(d.KeyAt(0), "L");
  EXPECT_STREQ(d.KeyAt(1), "Length");
  EXPECT_STREQ(d.KeyAt(2), "Length1");
  EXPECT_STREQ(d.KeyAt(3), "Type");
  EXPECT_EQ(d.FindLength()->w[0], 4);
  // A prefix of stored keys is no match, although "Length" and "Length1" both start with it.
  EXPECT_EQ(d.Find("Len"), nullptr);
  // Bytes above 127 sort after ASCII (unsigned comparison).
  d.SetInt("\xC3\xA9", 5);
  EXPECT_STREQ(d.KeyAt(4), "\xC3\xA9");

  // A null value means removal: an absent key adds nothing, so the count stays 5, and dropping
  // "Type" and then "L" brings it to 3.
  d.SetName("Missing", nullptr);
  EXPECT_EQ(d.count, 5);
  d.SetName("Type", nullptr);
  EXPECT_EQ(d.Find("Type"), nullptr);
  d.SetValue("L", nullptr);
  EXPECT_EQ(d.count, 3);

  // Many keys in reverse order still bisect.
  CPDFDict big;
  // Adding 1000 makes every key four digits long, so text order equals numeric order and index i
  // must hold key i + 1000. Counting down puts each new key in front of the others.
  for (int i = 999; i >= 0; --i) big.SetInt(std::to_string(i + 1000).c_str(), i);
  ASSERT_EQ(big.count, 1000);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(big.Find(std::to_string(i + 1000).c_str())->w[0], i);
    if (i) {
      ASSERT_LT(std::string(big.KeyAt(i - 1)), std::string(big.KeyAt(i)));
    }
  }
}

TEST(PdfObj, SetPairs) {
  CPDFObj items[6];
  items[0].SetName("W");
  items[1].SetInt(8);
  items[2].SetString("Key", 3);
  items[3].SetInt(1);
  items[4].SetInt(5);
  items[5].SetInt(6);
  CPDFDict d;
  // An odd item count leaves a key without a value, and the whole list is refused rather than its
  // complete pairs.
  d.SetPairs(items, 5);
  EXPECT_EQ(d.count, 0);
  // Of the three pairs, W/8 and Key/1 are kept, since a name or a string may serve as key. The
  // pair 5/6 is dropped because its key is an integer.
  d.SetPairs(items, 6);
  ASSERT_EQ(d.count, 2);
  EXPECT_EQ(d.Find("W")->w[0], 8);
  EXPECT_EQ(d.Find("Key")->w[0], 1);
}

TEST(PdfObj, CompareRules) {
  CPDFObj t, f, i5, r5, r55, ref1, ref7, n1, n2, kw;
  t.SetBool(1);
  f.SetBool(0);
  i5.SetInt(5);
  r5.SetReal(5 * kOne);
  r55.SetReal(5 * kOne + kOne / 2);
  ref1.SetRef(1, 0);
  ref7.SetRef(7, 3);
  kw.w[0] = KLPackKeyword("RG");
  kw.tag = PDFOBJ_KEYWORD;
  CPDFObj t2;
  t2.SetBool(1);
  EXPECT_EQ(t.Compare(&t2), 0);
  EXPECT_NE(t.Compare(&f), 0);
  EXPECT_EQ(i5.Compare(&r5), 0);
  EXPECT_EQ(r5.Compare(&i5), 0);
  EXPECT_NE(r55.Compare(&i5), 0);
  EXPECT_EQ(ref1.Compare(&ref7), 0);
  // Nulls and keywords compare unequal even to themselves, so a zero result from Compare cannot be
  // expected for identical records.
  EXPECT_NE(n1.Compare(&n2), 0);
  EXPECT_NE(n1.Compare(&n1), 0);
  EXPECT_NE(kw.Compare(&kw), 0);
  // The exact comparison: the same value written again.
  EXPECT_TRUE(n1.SameAs(&n2));
  EXPECT_FALSE(n1.SameAs(&t));
  EXPECT_FALSE(kw.SameAs(&kw));
  EXPECT_FALSE(ref1.SameAs(&ref7));
  EXPECT_TRUE(i5.SameAs(&r5));

  CPDFObj s1, s2, s3;
  s1.SetString("ab", 2);
  s2.SetString("abc", 3);
  s3.SetString("ab", 2);
  EXPECT_LT(s1.Compare(&s2), 0);
  EXPECT_EQ(s1.Compare(&s3), 0);

  CPDFDict a, b;
  a.SetInt("X", 1);
  a.SetRef("R", {4, 0});
  b.SetReal("X", kOne);
  b.SetRef("R", {9, 1});
  // X matches as integer 1 against real 1, and R matches although 4 0 and 9 1 are different
  // objects.
  EXPECT_EQ(a.Compare(&b), 0);
  b.SetInt("Y", 1);
  EXPECT_NE(a.Compare(&b), 0);
}

TEST(PdfObj, FindEqualStreamTellsReferencesApart) {
  CPDFStreamObj s1, s2, s3, probe;
  s1.objNum = 1;
  s1.dict.SetRef("Length", {10, 0});
  s2.objNum = 2;
  s2.dict.SetRef("Length", {11, 0});
  s3.objNum = 3;
  s3.dict.SetRef("Length", {11, 0});
  probe.objNum = 20;
  probe.dict.SetRef("Length", {11, 0});
  // Plain comparison treats every reference as equal.
  EXPECT_EQ(s1.dict.Compare(&probe.dict), 0);

  CPDFStreamObj* list[] = {&s1, &s2, &s3};
  EXPECT_EQ(KLFindEqualStream(list, 3, &probe), &s3);  // the later candidate first
  EXPECT_EQ(KLFindEqualStream(list, 2, &probe), &s2);
  // Only s1 is offered here, and its Length is 10 0 rather than 11 0, so the plain comparison
  // above would have accepted it wrongly.
  EXPECT_EQ(KLFindEqualStream(list, 1, &probe), nullptr);
  probe.objNum = 1;
  EXPECT_EQ(KLFindEqualStream(list, 1, &probe), &s1);  // same object number
}

TEST(PdfObj, AssignCopiesDeeply) {
  CPDFObj src;
  CPDFDict d;
  d.SetName("Type", "Page");
  CPDFArray kids;
  kids.AppendRef({3, 0});
  kids.AppendString("\0x", 2);
  d.SetArray("Kids", &kids);
  d.byteRangeOffset = 7;
  src.SetDict(&d);
  EXPECT_EQ(src.dict->byteRangeOffset, 7);

  CPDFObj copy;
  copy.Assign(&src);
  EXPECT_EQ(copy.Compare(&src), 0);
  EXPECT_EQ(copy.dict->byteRangeOffset, 7);
  // Changes go to the copy at two depths, the nested array and a name entry. The source must still
  // show two kids and "Page".
  copy.dict->Find("Kids")->array->AppendInt(1);
  copy.dict->SetName("Type", "Pages");
  EXPECT_EQ(src.dict->Find("Kids")->array->count, 2);
  EXPECT_TRUE(src.dict->Find("Type")->IsName("Page"));
  EXPECT_EQ(src.dict->Find("Kids")->array->items[1].str.length, 2);

  // A value may be replaced by a part of itself.
  copy.Assign(copy.dict->Find("Kids"));
  ASSERT_EQ(copy.tag, PDFOBJ_ARRAY);
  EXPECT_EQ(copy.array->count, 3);
  // The argument lies inside the array that this call replaces, so its content has to be taken
  // over before the old value is released.
  copy.Assign(&copy.array->items[0]);
  EXPECT_EQ(copy.tag, PDFOBJ_REF);
  EXPECT_EQ(copy.ref.num, 3);

  // Items are reached within the count only.
  CPDFArray three;
  three.AppendInt(1);
  three.AppendInt(2);
  three.AppendInt(3);
  EXPECT_EQ(three.count, 3);
  EXPECT_EQ(three.At(2)->Int32(), 3);
  EXPECT_EQ(three.At(3), nullptr);
  EXPECT_EQ(three.At(-1), nullptr);
}

// The source stream is a local variable borrowed by the record. Clearing the value must neither
// close nor free it, which the four bytes read afterwards show.
TEST(PdfObj, ClearingAStreamLeavesItsSourceOpen) {
  std::string bytes = "data";
  CKLStreamMemFix source(bytes.data(), 4);
  CPDFStreamObj rec;
  rec.source = &source;
  rec.rawLength = 4;
  rec.dict.SetInt("Length", 4);
  CPDFObj v;
  v.SetStream(&rec);
  ASSERT_EQ(v.tag, PDFOBJ_STREAM);
  EXPECT_EQ(v.stream->source, &source);
  EXPECT_EQ(v.stream->dict.Compare(&rec.dict), 0);
  v.Clear();
  char out[4];
  EXPECT_EQ(source.Read(&source, out, 4), 4u);

  CPDFObj empty;
  // A null argument still gives a stream record with an empty source, so v.stream can be
  // dereferenced.
  empty.SetStream(nullptr);
  EXPECT_EQ(empty.stream->source, nullptr);
  EXPECT_EQ(empty.stream->dict.byteRangeOffset, -1);
}

}  // namespace
