// The walks of the object graph: the usage marks of a save (streams never go into object streams,
// excluded objects stay unmarked, a long chain is walked without deep recursion) and the set of
// objects reachable from a reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/buf_reader.h"
#include "core/obj_num_set.h"
#include "core/pdf_parser.h"
#include "core/usage_map.h"
#include "tests/core/mem_store_util.h"

namespace {

TEST(ObjectMarksTest, ChainsStreamsAndExclusions) {
  kltest::MemStore mem;
  const int32_t chain = 20000;
  for (int32_t i = 1; i < chain; ++i) mem.Add(i, "<< /Next " + std::to_string(i + 1) + " 0 R >>");
  mem.Add(chain, "<< /Data " + std::to_string(chain + 1) + " 0 R /Back 1 0 R /Out 99999 0 R >>");
  mem.AddStream(chain + 1, "/Kind " + std::to_string(chain + 2) + " 0 R", "xyz");
  mem.Add(chain + 2, "/Name");
  CPDFParser& store = mem.Open();
  CPDFUsageMap map;
  ASSERT_TRUE(map.Init(store.entryCount));
  map.excluded.Append(chain + 2);
  store.MarkObject(&map, CPDFRef{1, 0});
  EXPECT_EQ(*map.At(1), CPDFUsageMap::kVisited | CPDFUsageMap::kObjectStream);
  EXPECT_EQ(*map.At(chain), CPDFUsageMap::kVisited | CPDFUsageMap::kObjectStream);
  EXPECT_EQ(*map.At(chain + 1), CPDFUsageMap::kVisited);  // a stream
  EXPECT_EQ(*map.At(chain + 2), 0);                       // excluded

  CPDFUsageMap direct;
  ASSERT_TRUE(direct.Init(store.entryCount));
  CPDFObj value;
  kltest::ParseValue(value, "<< /A [5 0 R << /B 7 0 R >>] /C 0 0 R >>");
  store.MarkDict(&direct, value.dict);
  EXPECT_NE(*direct.At(5), 0);
  EXPECT_NE(*direct.At(chain), 0);  // 7 leads down the chain
  EXPECT_EQ(*direct.At(chain + 2), CPDFUsageMap::kVisited | CPDFUsageMap::kObjectStream);
}

std::vector<int32_t> Marked(const CPDFObjNumSet& set) {
  std::vector<int32_t> out;
  for (int32_t n = 0; n < set.Limit(); ++n) {
    if (set.Contains(n)) out.push_back(n);
  }
  return out;
}

TEST(ObjectMarksTest, ReachableThroughCyclesObjectStreamsAndBrokenReferences) {
  kltest::MemStore mem;
  mem.Add(1, "<< /Pages 2 0 R /Extra 5 1 R /Gone 40 0 R /Far 9999999 0 R /Bad 6 0 R /Neg -3 0 R >>");
  mem.Add(2, "<< /Kids [3 0 R] /Count 1 >>");
  mem.Add(3, "<< /Parent 2 0 R /Resources << /X [4 0 R] >> >>");
  mem.AddStream(10, "/Type /ObjStm /N 1 /First 4", "4 0 << /Back 1 0 R /Up 5 1 R >>");
  mem.Add(5, "<< /Data 7 0 R >>", 1);  // generation 1
  mem.Add(7, "[1 2 3]");
  mem.Add(8, "<< /Only 9 0 R >>");  // reached only through the trailer's Info
  mem.Add(9, "(info)");
  CPDFParser& store = mem.Open(12);
  store.entries[4] = CPDFXRefEntry{kXRefCompressed, 0, 10};
  store.entries[6] = CPDFXRefEntry{kXRefOffset, 0, store.entries[2].offset};  // no header of 6 there

  CPDFObjNumSet fromRoot;
  store.MarkReachable(&fromRoot, CPDFRef{1, 0});
  // The object stream of 4 is marked with it; 40, the numbers beyond any entry and 6, whose entry
  // leads to no object of its number, are not.
  EXPECT_EQ(Marked(fromRoot), (std::vector<int32_t>{1, 2, 3, 4, 5, 7, 10}));

  CPDFObj trailer;
  kltest::ParseValue(trailer, "<< /Root 1 0 R /Info 8 0 R /Size 12 >>");
  CPDFObjNumSet all;
  store.MarkReachableDict(&all, trailer.dict);
  EXPECT_EQ(Marked(all), (std::vector<int32_t>{1, 2, 3, 4, 5, 7, 8, 9, 10}));

  CPDFObj array;
  kltest::ParseValue(array, "[9 0 R 0 0 R]");
  CPDFObjNumSet fromArray;
  store.MarkReachableArray(&fromArray, array.array);
  EXPECT_EQ(Marked(fromArray), (std::vector<int32_t>{9}));
}

TEST(ObjectMarksTest, ReachableChainNeedsNoDeepRecursion) {
  kltest::MemStore mem;
  const int32_t chain = 20000;
  for (int32_t i = 1; i < chain; ++i) mem.Add(i, "[" + std::to_string(i + 1) + " 0 R]");
  mem.Add(chain, "[1 0 R]");
  CPDFParser& store = mem.Open();
  CPDFObjNumSet set;
  store.MarkReachable(&set, CPDFRef{chain / 2, 0});
  EXPECT_EQ(Marked(set).size(), static_cast<size_t>(chain));
}

}  // namespace
