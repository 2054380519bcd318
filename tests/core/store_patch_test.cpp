// Changes a patch makes to the object store read as made until it is taken back, and then as if
// never made: objects of the file and objects in memory keep their values and marks, new objects
// leave neither a number nor a slot behind, and new numbers are handed out as before.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/limits.h"
#include "core/pdf_parser.h"
#include "core/store_patch.h"
#include "tests/core/mem_store_util.h"

namespace {

int64_t IntOf(CPDFParser& store, int32_t number) {
  CPDFObj value;
  store.FetchObject(value, CPDFRef{number, 0});
  return value.tag == PDFOBJ_INT ? value.w[0] : -1;
}

CPDFObj Int(int64_t v) {
  CPDFObj value;
  value.SetInt64(v);
  return value;
}

TEST(StorePatch, ChangesLastUntilTakenBack) {
  kltest::MemStore mem;
  mem.Add(1, "11");
  mem.Add(2, "22");
  CPDFParser& store = mem.Open(4);
  store.SetObj(2, 0, Int(23));  // changed in memory since the open, not saved
  store.newObjs.Last()->unsaved = false;
  const int64_t slots = store.newObjs.Count();
  const int32_t next = store.nextObjNum;
  const CPDFXRefEntry fileEntry = *store.FindEntry(1);

  CPDFRef added{0, 0};
  {
    CPDFStorePatch patch(&store);
    ASSERT_TRUE(patch.Replace(CPDFRef{1, 0}, Int(12)));
    ASSERT_TRUE(patch.Replace(CPDFRef{2, 0}, Int(24)));
    ASSERT_TRUE(patch.Replace(CPDFRef{2, 0}, Int(25)));
    added = patch.Add(Int(99));
    ASSERT_GT(added.num, 2);
    EXPECT_EQ(IntOf(store, 1), 12);
    EXPECT_EQ(IntOf(store, 2), 25);
    EXPECT_EQ(IntOf(store, added.num), 99);
    EXPECT_TRUE(store.newObjs[store.FindEntry(2)->offset]->unsaved);
  }
  EXPECT_EQ(IntOf(store, 1), 11);
  EXPECT_EQ(store.FindEntry(1)->type, fileEntry.type);
  EXPECT_EQ(store.FindEntry(1)->offset, fileEntry.offset);
  EXPECT_EQ(IntOf(store, 2), 23);
  EXPECT_FALSE(store.newObjs[store.FindEntry(2)->offset]->unsaved);
  EXPECT_EQ(IntOf(store, added.num), -1);
  EXPECT_EQ(store.newObjs.Count(), slots);
  EXPECT_EQ(store.nextObjNum, next);
  EXPECT_EQ(store.NewObjNum(), static_cast<uint32_t>(added.num)) << "the number is free again";
}

// Once taken back, a patch leaves alone what the store does after it, also when it goes.
TEST(StorePatch, OnceTakenBackItChangesNothingMore) {
  kltest::MemStore mem;
  mem.Add(1, "11");
  CPDFParser& store = mem.Open(4);
  auto patch = std::make_unique<CPDFStorePatch>(&store);
  ASSERT_NE(patch->Add(Int(5)).num, 0);
  patch->Revert();
  const uint32_t number = store.NewObjNum();
  store.SetObj(static_cast<int32_t>(number), 0, Int(7));
  EXPECT_EQ(patch->Add(Int(8)).num, 0);
  patch.reset();
  EXPECT_EQ(IntOf(store, static_cast<int32_t>(number)), 7);
  EXPECT_EQ(store.NewObjNum(), number + 1);
}

// Past the largest number new objects take the lowest free one, which is marked as named until
// the patch is taken back.
TEST(StorePatch, ANumberTakenBelowTheOthersIsFreeAgain) {
  kltest::MemStore mem;
  mem.Add(1, "11");
  CPDFParser& store = mem.Open(4);
  store.nextObjNum = static_cast<int32_t>(kl_limits::kMaxObjectNumber + 1);
  store.largestNumber = kl_limits::kMaxObjectNumber;
  CPDFRef added{0, 0};
  {
    CPDFStorePatch patch(&store);
    added = patch.Add(Int(5));
    ASSERT_EQ(added.num, 2);
    EXPECT_TRUE(store.referenced.Contains(2));
  }
  EXPECT_FALSE(store.referenced.Contains(2));
  EXPECT_EQ(store.lowFree, 1);
  EXPECT_TRUE(store.IsFreeNumber(2));
}

}  // namespace
