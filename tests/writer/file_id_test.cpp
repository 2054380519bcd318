// The trailer's file identifier: a new one is two 16-byte strings, the second the MD5 of the first,
// and differs for other bytes or another second; an existing one is kept; a complete rewrite
// writes the identifier it gave the copy.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <utility>

#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/core/mem_store_util.h"
#include "tests/writer/update_file.h"

namespace {

std::string Md5(const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// The two strings of an ID value, or empty ones when it is not such an array.
std::pair<std::string, std::string> IdOf(const CPDFObj& id) {
  if (id.tag != PDFOBJ_ARRAY || id.array->count != 2) return {};
  auto text = [](const CPDFObj* v) {
    return v->tag == PDFOBJ_STRING ? std::string(v->str.AsText(), v->str.length) : "";
  };
  return {text(id.array->At(0)), text(id.array->At(1))};
}

// The identifier a store over these bytes gets at calendar second t.
std::pair<std::string, std::string> NewId(const std::string& body, size_t padding, int64_t t) {
  kltest::MemStore mem;
  mem.Add(1, body);
  mem.Pad(padding);
  mem.Add(2, "<< /At /TheEnd >>");
  CPDFParser& store = mem.Open();
  store.MakeFileIDAt(t);
  return IdOf(store.id);
}

TEST(FileIdTest, NewIdentifiersFollowTheBytesAndTheSecond) {
  constexpr int64_t t = 1700000000;
  // A small source is digested whole, a large one by its two ends: a change in either counts.
  for (const size_t padding : {size_t{0}, size_t{300000}}) {
    SCOPED_TRACE(padding);
    const auto id = NewId("<< /Some /Content >>", padding, t);
    ASSERT_EQ(id.first.size(), 16u);
    EXPECT_EQ(id.second, Md5(id.first));
    EXPECT_EQ(NewId("<< /Some /Content >>", padding, t), id) << "the same bytes in the same second";
    EXPECT_NE(NewId("<< /Some /Content >>", padding, t + 1).first, id.first);
    EXPECT_NE(NewId("<< /Some /Contents >>", padding, t).first, id.first);
    EXPECT_NE(NewId("<< /Some /Content >>", padding + 1, t).first, id.first);
  }
}

TEST(FileIdTest, AnIdentifierIsKeptAndANonIdentifierReplaced) {
  kltest::MemStore mem;
  mem.Add(1, "[<00112233445566778899AABBCCDDEEFF> <FFEEDDCCBBAA99887766554433221100>]");
  mem.Add(2, "42");
  CPDFParser& store = mem.Open();

  store.id.SetRef(1, 0);  // an ID held in another object is kept as it is
  store.MakeFileID();
  EXPECT_EQ(store.id.tag, PDFOBJ_REF);

  store.id.SetRef(2, 0);  // no array of strings: replaced
  store.MakeFileID();
  const auto [fresh, digest] = IdOf(store.id);
  EXPECT_EQ(fresh.size(), 16u);
  EXPECT_EQ(digest, Md5(fresh));

  kltest::ParseValue(store.id, "[<0102> <0304>]");
  store.MakeFileID();
  EXPECT_EQ(IdOf(store.id), (std::pair<std::string, std::string>{"\x01\x02", "\x03\x04"}));
}

TEST(FileIdTest, ARewriteWritesTheIdentifierItGaveTheCopy) {
  kltest::UpdateFile f;
  kltest::ParseValue(f.store().id, "[<0102> <0304>]");  // the source's own is not the copy's
  CPDFParser out;
  CKLStreamMem dest;
  out.source = &dest;
  ASSERT_EQ(f.store().SaveRewrite(&out, nullptr), 1);
  const auto given = IdOf(out.id);
  ASSERT_EQ(given.first.size(), 16u);
  EXPECT_EQ(given.second, Md5(given.first));

  // A fresh reader of the copy finds the same identifier in its trailer.
  CKLStreamMemFix in(dest.data, static_cast<int32_t>(dest.size));
  CPDFParser reader;
  reader.source = &in;
  reader.fileSize = dest.size;
  ASSERT_EQ(reader.LoadXRefSection(reader.FindStartXRef()), 1);
  EXPECT_EQ(IdOf(reader.id), given);
  EXPECT_EQ(IdOf(f.store().id), (std::pair<std::string, std::string>{"\x01\x02", "\x03\x04"}));
}

}  // namespace
