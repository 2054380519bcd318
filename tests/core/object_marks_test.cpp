// The usage marks of a save: streams never go into object streams, excluded objects stay
// unmarked, and a long chain of references is walked without deep recursion.
#include <gtest/gtest.h>

#include <string>

#include "core/buf_reader.h"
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

}  // namespace
