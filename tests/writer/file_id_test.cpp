// The trailer's file identifier: a new one is two 16-byte strings, the first the digest of the
// store's state, the time and its source, the second the MD5 of the first; an existing one is kept.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <ctime>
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

// The first string a new identifier gets at calendar second t: the digest of the count of
// in-memory objects, the time, the source's size and its bytes, only the first and last 64 KiB
// of a source above 128 KiB.
std::string DigestAt(uint32_t objects, int64_t t, const std::string& source) {
  std::string input;
  for (int i = 0; i < 4; ++i) input += static_cast<char>(objects >> (8 * i));
  for (int i = 0; i < 8; ++i) input += static_cast<char>(static_cast<uint64_t>(t) >> (8 * i));
  for (int i = 0; i < 8; ++i) input += static_cast<char>(static_cast<uint64_t>(source.size()) >> (8 * i));
  constexpr size_t kSample = 65536;
  if (source.size() <= 2 * kSample) return Md5(input + source);
  return Md5(input + source.substr(0, kSample) + source.substr(source.size() - kSample));
}

TEST(FileIdTest, NewIdentifierDigestsStoreTimeAndSource) {
  // A small source is digested whole, a large one by its two ends.
  for (const size_t padding : {size_t{0}, size_t{300000}}) {
    kltest::MemStore mem;
    mem.Add(1, "<< /Some /Content >>");
    mem.Pad(padding);
    mem.Add(2, "<< /At /TheEnd >>");
    CPDFParser& store = mem.Open();
    const int64_t before = std::time(nullptr);
    store.MakeFileID();
    const int64_t after = std::time(nullptr);
    const auto [first, second] = IdOf(store);
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(second, Md5(first));
    const uint32_t objects = static_cast<uint32_t>(store.newObjs.Count());
    EXPECT_TRUE(first == DigestAt(objects, before, mem.Text()) || first == DigestAt(objects, after, mem.Text()))
        << padding;
    // The same bytes a second later give another identifier.
    EXPECT_NE(DigestAt(objects, before, mem.Text()), DigestAt(objects, before + 1, mem.Text()));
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
  const auto [fresh, digest] = IdOf(store);
  EXPECT_EQ(fresh.size(), 16u);
  EXPECT_EQ(digest, Md5(fresh));
}

}  // namespace
