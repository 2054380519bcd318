// The trailer's file identifier: a new one is two 16-byte strings, the second the MD5 of the
// first, unique even for the same bytes in the same second; an update keeps the first string and
// changes the second.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <utility>

#include "core/pdf_parser.h"
#include "tests/core/mem_store_util.h"

namespace {

std::string Md5(const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// The two strings of the store's ID, or empty ones when it is not such an array.
std::pair<std::string, std::string> IdOf(const CPDFParser& store) {
  const CPDFObj& id = store.id;
  if (id.tag != PDFOBJ_ARRAY || id.array->count != 2) return {};
  auto text = [](const CPDFObj* v) {
    return v->tag == PDFOBJ_STRING ? std::string(v->str.AsText(), v->str.length) : "";
  };
  return {text(id.array->At(0)), text(id.array->At(1))};
}

TEST(FileIdTest, NewIdentifierIsUniqueAndSecondIsDigestOfFirst) {
  kltest::MemStore a, b;
  a.Add(1, "<< /Same true >>");
  b.Add(1, "<< /Same true >>");
  CPDFParser& storeA = a.Open();
  CPDFParser& storeB = b.Open();
  storeA.MakeFileID();
  storeB.MakeFileID();
  const auto [firstA, secondA] = IdOf(storeA);
  const auto [firstB, secondB] = IdOf(storeB);
  ASSERT_EQ(firstA.size(), 16u);
  EXPECT_EQ(secondA, Md5(firstA));
  EXPECT_EQ(secondB, Md5(firstB));
  EXPECT_NE(firstA, firstB);  // the same bytes in the same second
}

TEST(FileIdTest, UpdateKeepsTheFirstStringAndChangesTheSecond) {
  kltest::MemStore mem;
  mem.Add(1, "[<00112233445566778899AABBCCDDEEFF> <FFEEDDCCBBAA99887766554433221100>]");
  mem.Add(2, "42");
  CPDFParser& store = mem.Open();

  store.id.SetRef(1, 0);  // an ID held in another object is read through it
  store.MakeFileID();
  auto [kept, changed] = IdOf(store);
  EXPECT_EQ(kept, std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16));
  EXPECT_EQ(changed.size(), 16u);
  EXPECT_NE(changed, std::string("\xFF\xEE\xDD\xCC\xBB\xAA\x99\x88\x77\x66\x55\x44\x33\x22\x11\x00", 16));

  // Updates in the same second still differ from each other.
  store.MakeFileID();
  auto [keptAgain, changedAgain] = IdOf(store);
  EXPECT_EQ(keptAgain, kept);
  EXPECT_NE(changedAgain, changed);

  // An identifier without a first string is not one: a new one replaces it.
  store.id.SetRef(2, 0);
  store.MakeFileID();
  auto [fresh, digest] = IdOf(store);
  EXPECT_EQ(fresh.size(), 16u);
  EXPECT_EQ(digest, Md5(fresh));
}

}  // namespace
