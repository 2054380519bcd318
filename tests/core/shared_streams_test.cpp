// Streams shared by a save: an equal stream under another number is found by its dictionary and
// then its encoded bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "core/memory.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "tests/core/mem_store_util.h"

namespace {

TEST(SharedStreamsTest, EqualDictionaryAndBytesUnderAnotherNumber) {
  kltest::MemStore mem;
  mem.AddStream(1, "/Filter /FlateDecode /Ref 9 0 R", "same bytes");
  mem.AddStream(2, "/Filter /FlateDecode /Ref 9 0 R", "same bytes");
  mem.AddStream(3, "/Filter /FlateDecode /Ref 9 0 R", "same bytez");
  mem.AddStream(4, "/Filter /FlateDecode /Ref 8 0 R", "same bytes");  // refers elsewhere
  mem.AddStream(5, "/Filter /FlateDecode /Ref 9 0 R", "same bytes");
  CPDFParser& store = mem.Open();
  CPDFObj s[6];
  for (int32_t n = 1; n <= 5; ++n) store.FetchObject(s[n], CPDFRef{n, 0});
  EXPECT_EQ(store.FindSharedStream(s[1].stream), nullptr);  // registered
  EXPECT_EQ(store.FindSharedStream(s[1].stream), nullptr);  // itself
  CPDFStreamObj* shared = store.FindSharedStream(s[2].stream);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->objNum, 1);
  EXPECT_EQ(store.FindSharedStream(s[3].stream), nullptr);  // one byte differs
  EXPECT_EQ(store.FindSharedStream(s[4].stream), nullptr);  // registered as new
  EXPECT_EQ(store.FindSharedStream(s[4].stream), nullptr);
  shared = store.FindSharedStream(s[5].stream);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->objNum, 1);
  EXPECT_EQ(store.sharedStreams.Count(), 2);
}

// A stream whose data is replaced (a font program written again for new text) is no longer the
// one registered: another stream equal to its old bytes is not pointed at it, and its old data,
// now freed, is never read.
TEST(SharedStreamsTest, ReplacedDataLeavesTheRegistry) {
  kltest::MemStore mem;
  mem.AddStream(1, "", "");
  mem.AddStream(2, "/Length1 3", "old");
  CPDFParser& store = mem.Open();
  auto own = [&](const char* text) {
    CPDFDict dict;
    dict.SetInt("Length", 3);
    dict.SetInt("Length1", 3);
    uint8_t* data = static_cast<uint8_t*>(KLAlloc(3));
    std::memcpy(data, text, 3);
    ASSERT_TRUE(store.SetOwnStreamObj(CPDFRef{1, 0}, &dict, data, 3));
  };
  own("old");
  CPDFObj first, other;
  store.FetchObject(first, CPDFRef{1, 0});
  EXPECT_EQ(store.FindSharedStream(first.stream), nullptr);  // registered
  own("new");
  store.FetchObject(other, CPDFRef{2, 0});
  EXPECT_EQ(store.FindSharedStream(other.stream), nullptr);
}

}  // namespace
