#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/page_list.h"
#include "core/pdf_parser.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

// Big-endian bit fields, as the hint tables are written.
class BitWriter {
 public:
  void Put(uint64_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
      used_ = (used_ + 1) & 7;
    }
  }
  void Align() { used_ = 0; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

struct HintHeader {
  uint32_t leastObjects = 3;
  uint32_t objectBits = 3;
  uint32_t leastLength = 0;
  uint32_t lengthBits = 16;
};

std::vector<uint8_t> HintTable(const HintHeader& h, const std::vector<uint32_t>& objectDiffs,
                               const std::vector<uint32_t>& lengthDiffs) {
  BitWriter w;
  const uint64_t items[13] = {
      h.leastObjects, 0, h.objectBits, h.leastLength, h.lengthBits, 0, 0, 0, 0, 0, 0, 0, 0};
  const int widths[13] = {32, 32, 16, 32, 16, 32, 16, 32, 16, 16, 16, 16, 16};
  for (int i = 0; i < 13; ++i) w.Put(items[i], widths[i]);
  for (uint32_t d : objectDiffs) w.Put(d, static_cast<int>(h.objectBits));
  w.Align();
  for (uint32_t d : lengthDiffs) w.Put(d, static_cast<int>(h.lengthBits));
  return w.Bytes();
}

// Five pages whose first objects are 20 (the first page), 1, 4, 8 and 13: object counts 10, 3,
// 4, 5, 6 with a least count of 3. Page 2's first object is a font, not a page.
class FivePages : public ::testing::Test {
 protected:
  void SetUp() override {
    pos_[0] = doc_.Add(20, "<< /Type /Page /MediaBox [0 0 612 792] >>");
    doc_.Pad(40);
    pos_[1] = doc_.Add(1, "<< /Type /Page /MediaBox [0 0 595.276 841.89] /Rotate 90 >>");
    pos_[2] = doc_.Add(4, "<< /Type /Font /Subtype /Type1 >>");
    pos_[3] = doc_.Add(8, "<< /Type 30 0 R /MediaBox [0 0 600 800] /CropBox [0 0 10.0055 20] >>");
    pos_[4] = doc_.Add(13, "<< /Type /Page /MediaBox 31 0 R /Rotate -90 >>");
    doc_.Add(30, "/Page");
    doc_.Add(31, "[0 0 200 100]");
  }

  // Opens the store with only the first page's object in its table, as after the first-page
  // section, and the list sized for five pages.
  CPDFParser& OpenFirstPage() {
    CPDFParser& store = doc_.Open();
    for (int32_t i = 0; i < store.entryCount; ++i) {
      if (i != 20 && i != 30 && i != 31) store.entries[i] = CPDFXRefEntry{};
    }
    std::free(list_.entries);
    list_.entries = static_cast<CPDFPageCacheEntry*>(std::calloc(7, sizeof(CPDFPageCacheEntry)));
    list_.count = 5;
    list_.entries[0].objNum = 20;
    list_.entries[1].objNum = 1;
    return store;
  }

  std::vector<uint8_t> Table(uint32_t leastLength = 30) {
    HintHeader h;
    h.leastLength = static_cast<uint32_t>(leastLength);
    std::vector<uint32_t> lengths;
    for (int i = 0; i < 4; ++i)
      lengths.push_back(static_cast<uint32_t>(pos_[i + 1] - pos_[i] - leastLength));
    lengths.push_back(7);
    return HintTable(h, {7, 0, 1, 2, 3}, lengths);
  }

  void TearDown() override { std::free(list_.entries); }

  MemStore doc_;
  int64_t pos_[5] = {};
  CPDFPageList list_;
};

TEST_F(FivePages, FirstObjectsPositionsAndSizes) {
  CPDFParser& store = OpenFirstPage();
  const std::vector<uint8_t> table = Table();
  // The hint-table fuzzer reads its first byte as the page-sizes flag.
  std::vector<uint8_t> seed(table.size() + 1, 0);
  std::copy(table.begin(), table.end(), seed.begin() + 1);
  SaveFuzzSeed("hint_table", "five-pages", seed);
  ASSERT_EQ(store.ApplyHintTable(table.data(), static_cast<int32_t>(table.size()), &list_, 0), 1);

  const int32_t firsts[5] = {20, 1, 4, 8, 13};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list_.entries[i].objNum, firsts[i]) << i;
  // Sizes in 1/100 point; sides swap with a quarter turn either way.
  EXPECT_EQ(list_.entries[0].width, 61200);
  EXPECT_EQ(list_.entries[0].height, 79200);
  EXPECT_EQ(list_.entries[1].width, 84189);
  EXPECT_EQ(list_.entries[1].height, 59528);
  EXPECT_EQ(list_.entries[2].width, 0);  // a font where a page was hinted
  EXPECT_EQ(list_.entries[3].width, 1001);
  EXPECT_EQ(list_.entries[3].height, 2000);
  EXPECT_EQ(list_.entries[4].width, 10000);
  EXPECT_EQ(list_.entries[4].height, 20000);

  // Hinted positions stay provisional; the font's hint is dropped.
  EXPECT_EQ(store.entries[1].type, kXRefHint);
  EXPECT_EQ(store.entries[1].offset, pos_[1]);
  EXPECT_EQ(store.entries[4].type, kXRefUnset);
  EXPECT_EQ(store.entries[8].type, kXRefHint);
  EXPECT_EQ(store.entries[13].offset, pos_[4]);
  EXPECT_EQ(store.entries[20].type, kXRefOffset);
  // The entries cover the last page's objects.
  EXPECT_GE(store.entryCount, 16);

  // A hinted page is fetched through its checked position.
  CPDFObj page;
  store.FetchObject(page, CPDFRef{13, 0});
  ASSERT_EQ(page.tag, PDFOBJ_DICT);
  EXPECT_NE(page.dict->Find("Rotate"), nullptr);
}

TEST_F(FivePages, PageSizesFlagMeasuresOnlyTheFirstPage) {
  CPDFParser& store = OpenFirstPage();
  const std::vector<uint8_t> table = Table();
  ASSERT_EQ(store.ApplyHintTable(table.data(), static_cast<int32_t>(table.size()), &list_, 1), 1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(list_.entries[i].width, 61200) << i;
    EXPECT_EQ(list_.entries[i].height, 79200) << i;
  }
  EXPECT_EQ(store.entries[1].type, kXRefUnset);
  EXPECT_EQ(store.entries[13].type, kXRefUnset);
  EXPECT_EQ(store.entries[20].type, kXRefOffset);
}

TEST_F(FivePages, AnEntryAlreadySetKeepsItsPositionAndLeadsTheNext) {
  CPDFParser& store = OpenFirstPage();
  store.entries[4] = CPDFXRefEntry{kXRefOffset, 0, pos_[2]};
  // Lengths that would put page 2 elsewhere: page 3 still follows from page 2's real position.
  HintHeader h;
  h.leastLength = 30;
  const std::vector<uint8_t> table = HintTable(h, {7, 0, 1, 2, 3},
                                               {static_cast<uint32_t>(pos_[1] - pos_[0] - 30), 5,
                                                static_cast<uint32_t>(pos_[3] - pos_[2] - 30),
                                                static_cast<uint32_t>(pos_[4] - pos_[3] - 30), 0});
  ASSERT_EQ(store.ApplyHintTable(table.data(), static_cast<int32_t>(table.size()), &list_, 0), 1);
  EXPECT_EQ(store.entries[4].type, kXRefOffset);  // a position from a section is never dropped
  EXPECT_EQ(store.entries[8].offset, pos_[3]);
  EXPECT_EQ(list_.entries[3].width, 1001);
}

TEST_F(FivePages, RefusedTables) {
  struct Case {
    const char* what;
    HintHeader header;
    std::vector<uint32_t> objectDiffs;
  };
  HintHeader wideCounts;
  wideCounts.objectBits = 33;
  HintHeader wideLengths;
  wideLengths.lengthBits = 33;
  HintHeader hugeLeast;
  hugeLeast.leastObjects = 0xFFFFFFF0u;
  const Case cases[] = {
      {"object-count differences wider than 32 bits", wideCounts, {7, 0, 1, 2, 3}},
      {"page-length differences wider than 32 bits", wideLengths, {7, 0, 1, 2, 3}},
      {"object numbers beyond the largest", hugeLeast, {7, 0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPDFParser& store = OpenFirstPage();
    const std::vector<uint8_t> table = HintTable(c.header, c.objectDiffs, {0, 0, 0, 0, 0});
    EXPECT_EQ(store.ApplyHintTable(table.data(), static_cast<int32_t>(table.size()), &list_, 0), 0);
    EXPECT_EQ(store.entries[1].type, kXRefUnset);
  }
}

TEST_F(FivePages, ATableThatEndsEarlyIsRefused) {
  std::vector<uint8_t> table = Table();
  // The lengths run out after the first page: the later positions lie past the file's end.
  table.resize(40);
  CPDFParser& store = OpenFirstPage();
  EXPECT_EQ(store.ApplyHintTable(table.data(), static_cast<int32_t>(table.size()), &list_, 0), 0);
  EXPECT_EQ(store.entryCount, 0);
  // The object counts run out: differences of 32 one-bits.
  table.resize(20);
  CPDFParser& again = OpenFirstPage();
  EXPECT_EQ(again.ApplyHintTable(table.data(), static_cast<int32_t>(table.size()), &list_, 0), 0);
  EXPECT_EQ(again.entries[1].type, kXRefUnset);
}

TEST_F(FivePages, NothingAtAHintedPositionClearsTheStore) {
  CPDFParser& store = OpenFirstPage();
  HintHeader h;
  h.leastLength = 0;
  const std::vector<uint8_t> table = HintTable(
      h, {7, 0, 1, 2, 3}, {static_cast<uint32_t>(doc_.Size() + 100 - pos_[0]), 0, 0, 0, 0});
  EXPECT_EQ(store.ApplyHintTable(table.data(), static_cast<int32_t>(table.size()), &list_, 0), 0);
  EXPECT_EQ(store.entryCount, 0);
}

TEST_F(FivePages, PositionsNearTheEndOfTheRangeMakeTheHintsUnusable) {
  // A cross-reference stream row with eight-byte offsets can give the first page's object a
  // position near INT64_MAX; the page positions added to it overflowed (UBSan).
  for (const int64_t far : {INT64_MAX - 10, INT64_MAX}) {
    CPDFParser& store = OpenFirstPage();
    store.entries[20] = CPDFXRefEntry{kXRefOffset, 0, far};
    const std::vector<uint8_t> table = Table();
    EXPECT_EQ(store.ApplyHintTable(table.data(), static_cast<int32_t>(table.size()), &list_, 1), 0);
    for (int32_t i = 0; i < store.entryCount; ++i) {
      if (store.entries[i].type == kXRefHint) {
        EXPECT_GE(store.entries[i].offset, 0) << i;
      }
    }
  }
}

TEST_F(FivePages, NoTableIsRefusedAndOnePageIsNothingToFill) {
  CPDFParser& store = OpenFirstPage();
  EXPECT_EQ(store.ApplyHintTable(nullptr, 0, &list_, 0), 0);
  list_.count = 1;
  EXPECT_EQ(store.ApplyHintTable(nullptr, 0, &list_, 0), 1);
  const std::vector<uint8_t> table = Table();
  EXPECT_EQ(store.ApplyHintTable(table.data(), static_cast<int32_t>(table.size()), &list_, 0), 1);
  EXPECT_EQ(list_.entries[0].width, 0);
  list_.count = 5;
}

}  // namespace
}  // namespace kltest
