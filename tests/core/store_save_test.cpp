// The object store around a save: ModDate stamped where Info lives, the version raised through
// the catalog rather than the file's header, and one object copied into a rewrite's output with
// its own generation, its stream data whole and decrypted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/pdf_parser.h"
#include "core/stream.h"
#include "security/sec_hand.h"
#include "tests/core/flip_handler.h"
#include "tests/core/mem_store_util.h"

namespace {

std::string StringOf(const CPDFObj* v) {
  return v && v->tag == PDFOBJ_STRING ? std::string(v->str.AsText(), v->str.length) : "";
}

std::string Contents(CKLStream& s) {
  std::string text(static_cast<size_t>(s.GetSize(&s)), '\0');
  s.Seek(&s, CKLStream::kSeekSet, 0);
  s.Read(&s, text.data(), static_cast<uint32_t>(text.size()));
  return text;
}

bool IsPdfDate(const std::string& s) {
  return s.size() == 23 && s.compare(0, 2, "D:") == 0 && (s[16] == '+' || s[16] == '-') &&
         s[19] == '\'' && s[22] == '\'';
}

TEST(StoreSaveTest, ModDateStampedWhereInfoLives) {
  kltest::MemStore mem;
  mem.Add(3, "<< /Title (t) >>", 2);
  mem.Add(4, "[1 2]");
  CPDFParser& store = mem.Open(8);

  store.info.SetRef(3, 2);  // an object of generation 2: kept in memory under that generation
  ASSERT_EQ(store.SetModDate(), 1);
  ASSERT_TRUE(store.entries[3].IsInMemory());
  EXPECT_EQ(store.entries[3].generation, 2);
  CPDFObj info;
  store.FetchObject(info, CPDFRef{3, 2});
  ASSERT_EQ(info.tag, PDFOBJ_DICT);
  EXPECT_TRUE(IsPdfDate(StringOf(info.dict->Find("ModDate"))));
  EXPECT_EQ(StringOf(info.dict->Find("Title")), "t");

  store.info.SetDict(nullptr);  // direct in the trailer
  ASSERT_EQ(store.SetModDate(), 1);
  EXPECT_TRUE(IsPdfDate(StringOf(store.info.dict->Find("ModDate"))));

  store.info.SetRef(4, 0);  // not a dictionary: nothing changes
  EXPECT_EQ(store.SetModDate(), 0);
  EXPECT_FALSE(store.entries[4].IsInMemory());

  store.nextObjNum = 8;
  store.info.Clear();  // none: one is made
  ASSERT_EQ(store.SetModDate(), 1);
  ASSERT_EQ(store.info.tag, PDFOBJ_REF);
  store.FetchObject(info, store.info.ref);
  EXPECT_TRUE(IsPdfDate(StringOf(info.dict->Find("ModDate"))));
}

TEST(StoreSaveTest, PrepareSaveStampsAndMakesTheIdentifierOnlyWhenAsked) {
  kltest::MemStore mem;
  mem.Add(2, "<< >>");
  CPDFParser& store = mem.Open(4);
  store.info.SetRef(2, 0);
  store.PushXRefOffset(mem.Size() + 100);  // a pending section, read (and failing) first
  store.PrepareSave(0);
  EXPECT_TRUE(store.pending.Empty());
  EXPECT_TRUE(store.entries[2].IsInMemory());
  EXPECT_TRUE(store.id.IsNull());
  store.PrepareSave(1);
  ASSERT_EQ(store.id.tag, PDFOBJ_ARRAY);
  EXPECT_EQ(store.id.array->count, 2);
}

TEST(StoreSaveTest, VersionRaisedThroughTheCatalogOnly) {
  struct Case {
    int32_t flags;
    const char* header;
    const char* catalog;
    const char* wantVersion;  // of the document afterwards
    const char* wantCatalog;  // Version name in the catalog, "" when the catalog is unchanged
  } cases[] = {
      {CPDFParser::kFlagStreamRead, "1.4", "<< /Type /Catalog >>", "1.5", "1.5"},
      {CPDFParser::kFlagStreamRead, "1.3", "<< /Version /1.4 >>", "1.5", "1.5"},
      {CPDFParser::kFlagStreamRead, "1.4", "<< /Version /1.7 >>", "1.5", ""},
      {CPDFParser::kFlagStreamRead, "1.6", "<< >>", "1.6", ""},
      {CPDFParser::kFlagStreamRead, "2.0", "<< >>", "2.0", ""},
      {CPDFParser::kFlagStreamRead | CPDFParser::kFlagTableRead, "1.4", "<< >>", "1.4", ""},
      {CPDFParser::kFlagTableRead, "1.4", "<< >>", "1.4", ""},
  };
  for (const Case& c : cases) {
    kltest::MemStore mem;
    mem.Add(1, c.catalog, 1);
    CPDFParser& store = mem.Open();
    store.flags = c.flags;
    store.root.SetRef(1, 1);
    std::memcpy(store.version, c.header, 4);
    char docVersion[4];
    std::memcpy(docVersion, c.header, 4);
    const std::string before = Contents(*store.source);
    store.UpgradeHeader(docVersion);
    EXPECT_STREQ(docVersion, c.wantVersion) << c.header;
    EXPECT_STREQ(store.version, c.wantVersion) << c.header;
    EXPECT_EQ(Contents(*store.source), before);  // never a byte of the file
    EXPECT_EQ(store.entries[1].IsInMemory(), *c.wantCatalog != 0) << c.header << c.catalog;
    if (*c.wantCatalog) {
      EXPECT_EQ(store.entries[1].generation, 1);
      CPDFObj catalog;
      store.FetchObject(catalog, CPDFRef{1, 1});
      EXPECT_TRUE(catalog.dict->Find("Version")->IsName(c.wantCatalog));
    }
  }
}

TEST(StoreSaveTest, CopiesObjectsWithTheirGenerationAndWholeData) {
  kltest::MemStore mem;
  mem.Add(1, "<< /A (x) /B 2 0 R >>");
  mem.AddStream(2, "/K 1", "abc");
  // A stream whose Length is another object, followed by bytes that are not its data.
  const int64_t at5 = mem.Add(5, "<< /Length 6 0 R >>\nstream\n12345\nendstream", 3);
  mem.Add(6, "5");
  CPDFParser& store = mem.Open(8);

  CKLStreamMem out;
  out.Write(&out, "%PDF-1.7\n", 9);
  CPDFXRefEntry e1 = store.entries[1];
  ASSERT_EQ(store.CopyObjectToOutput(&out, 0, 1, &e1, nullptr), 1);
  EXPECT_EQ(e1.offset, 9);
  CPDFXRefEntry e2 = store.entries[2];
  ASSERT_EQ(store.CopyObjectToOutput(&out, 0, 2, &e2, nullptr), 1);
  // A scanned position takes the generation of the object's header.
  CPDFXRefEntry e5{kXRefMemory, -1, at5};
  const int64_t before5 = out.GetSize(&out);
  ASSERT_EQ(store.CopyObjectToOutput(&out, 4, 5, &e5, nullptr), 1);
  EXPECT_EQ(e5.generation, 3);
  EXPECT_EQ(e5.offset, before5 - 4);
  const std::string text = Contents(out);
  EXPECT_EQ(text.substr(9, 22), "1 0 obj\n<</A(x)/B 2 0 ");
  EXPECT_NE(text.find("2 0 obj\n<</K 1/Length 3>>\nstream\nabc\nendstream\nendobj\n"), std::string::npos);
  EXPECT_NE(text.find("5 3 obj\n<</Length 5>>\nstream\n12345\nendstream\nendobj\n"), std::string::npos);

  CPDFXRefEntry missing{kXRefOffset, 0, store.entries[6].offset};
  EXPECT_EQ(store.CopyObjectToOutput(&out, 0, 7, &missing, nullptr), 0);  // no header of 7
}

TEST(StoreSaveTest, EncryptedObjectsAreCopiedDecrypted) {
  kltest::MemStore mem;
  // "ab" and "xyz" with every low bit flipped.
  mem.Add(1, "<< /S (`c) /D 2 0 R >>");
  mem.AddStream(2, "", "yx{");
  CPDFParser& store = mem.Open(4);
  kltest::FlipHandler handler;
  std::strcpy(store.encryptFilter, "Standard");
  store.secHand = &handler;
  CKLStreamMem out;
  CPDFXRefEntry e1 = store.entries[1], e2 = store.entries[2];
  ASSERT_EQ(store.CopyObjectToOutput(&out, 0, 1, &e1, nullptr), 1);
  ASSERT_EQ(store.CopyObjectToOutput(&out, 0, 2, &e2, nullptr), 1);
  EXPECT_EQ(Contents(out),
            "1 0 obj\n<</D 2 0 R/S(ab)>>\nendobj\n"
            "2 0 obj\n<</Length 3>>\nstream\nxyz\nendstream\nendobj\n");
}

}  // namespace
