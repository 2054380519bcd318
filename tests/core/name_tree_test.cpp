// Name and number trees over objects held in memory: keys by bytes and by text, the order in
// which duplicates are found, malformed nodes, trees that loop, share kids or run deep, and a
// leaf far larger than a 16-bit count.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/buf_reader.h"
#include "core/name_tree.h"
#include "core/number_tree.h"
#include "core/pdf_parser.h"

namespace {

CPDFObj Parse(const std::string& text) {
  CKLBufReader reader;
  reader.InitMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  CPDFObj value;
  value.Parse(&reader, nullptr);
  return value;
}

CKLBytes Key(const std::string& bytes) {
  CKLBytes key;
  key.Set(bytes.data(), static_cast<int32_t>(bytes.size()));
  return key;
}

// The integer found under `key`, -1 when nothing is, -2 for a value of another kind.
int64_t FindInt(const CPDFNameTree& tree, const std::string& key) {
  CKLBytes k = Key(key);
  const CPDFObj* value = tree.Find(&k);
  if (!value) return -1;
  return value->tag == PDFOBJ_INT ? value->w[0] : -2;
}

class TreeStore : public ::testing::Test {
 protected:
  void Put(int32_t num, const std::string& text) {
    CPDFObj value = Parse(text);
    ASSERT_FALSE(value.IsNull()) << text;
    store.SetObj(num, 0, value);
  }
  void LoadFrom(CPDFNameTree& tree, int32_t num) {
    CPDFObj ref;
    ref.SetRef(num, 0);
    tree.Load(&store, &ref);
  }

  CPDFParser store;
};

TEST(NameTree, KeysMatchByBytesOrByTextAndTheFirstInDocumentOrderWins) {
  const std::string longA = std::string(300, 'n') + "a";
  const std::string longB = std::string(300, 'n') + "b";
  struct Case {
    std::string tree;
    std::string key;
    int64_t expected;
  } cases[] = {
      // An odd last item is no pair.
      {"<< /Names [(a) 1 (b)] >>", "a", 1},
      {"<< /Names [(a) 1 (b)] >>", "b", -1},
      // The same text in UTF-16BE, UTF-8 or PDFDocEncoding, either way round.
      {"<< /Names [<FEFF0041> 7] >>", "A", 7},
      {"<< /Names [(A) 7] >>", std::string("\xFE\xFF\x00\x41", 4), 7},
      {"<< /Names [<EFBBBFC3A9> 8] >>", "\xE9", 8},
      // Text ends at its first NUL, as producers that write a terminating NUL expect.
      {"<< /Names [<FEFF00410000> 9] >>", "A", 9},
      // Long keys are compared whole, not by a prefix.
      {"<< /Names [(" + longA + ") 1 (" + longB + ") 2] >>", longB, 2},
      // A key that is no string is an empty key.
      {"<< /Names [/N 5 (x) 6] >>", "", 5},
      {"<< /Names [/N 5 (x) 6] >>", "N", -1},
      // Duplicates: a node's own pairs come before its kids', depth first, and an earlier text
      // match beats a later byte match.
      {"<< /Names [(x) 1] /Kids [<< /Names [(x) 2] >>] >>", "x", 1},
      {"<< /Kids [<< /Kids [<< /Names [(x) 1] >>] >> << /Names [(x) 2] >>] >>", "x", 1},
      {"<< /Names [<FEFF0078> 1 (x) 2] >>", "x", 1},
      // Limits that lie and keys out of order: every node is searched.
      {"<< /Kids [<< /Limits [(a) (b)] /Names [(z) 3 (c) 4] >>] >>", "z", 3},
      {"<< /Kids [<< /Limits [(a) (b)] /Names [(z) 3 (c) 4] >>] >>", "c", 4},
      // Kids that are no dictionaries are skipped, the others still read.
      {"<< /Kids [5 (s) null [1 2] << /Names [(k) 1] >>] >>", "k", 1},
      {"<< /Kids 5 /Names (x) >>", "x", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree + " key " + c.key);
    CPDFObj value = Parse(c.tree);
    CPDFNameTree tree;
    tree.Load(nullptr, &value);
    EXPECT_EQ(FindInt(tree, c.key), c.expected);
  }
}

TEST(NameTree, ValuesStayAsTheyStandAndNullLooksUpNothing) {
  CPDFObj value = Parse("<< /Names [(r) 9 0 R (d) << /D [1 0 R /Fit] >>] >>");
  CPDFNameTree tree;
  tree.Load(nullptr, &value);
  CKLBytes r = Key("r");
  ASSERT_NE(tree.Find(&r), nullptr);
  EXPECT_EQ(tree.Find(&r)->tag, PDFOBJ_REF);
  EXPECT_EQ(tree.Find(&r)->ref.num, 9);
  CKLBytes d = Key("d");
  ASSERT_NE(tree.Find(&d), nullptr);
  EXPECT_EQ(tree.Find(&d)->tag, PDFOBJ_DICT);
  EXPECT_EQ(tree.Find(nullptr), nullptr);

  // A null value loads nothing, and loading again replaces what was there.
  tree.Load(nullptr, nullptr);
  EXPECT_EQ(tree.Find(&r), nullptr);
}

TEST_F(TreeStore, LoopsAndSharedKidsLoadEachNodeOnce) {
  // 1 -> 2 -> {1, 2, 3}, 3 -> 1: every Kids entry leading back ends there.
  Put(1, "<< /Kids [2 0 R] /Names [(one) 1] >>");
  Put(2, "<< /Kids [1 0 R 2 0 R 3 0 R] /Names [(two) 2] >>");
  Put(3, "<< /Kids [1 0 R] /Names [(three) 3] >>");
  CPDFNameTree tree;
  LoadFrom(tree, 1);
  EXPECT_EQ(tree.ref.num, 1);
  EXPECT_EQ(FindInt(tree, "one"), 1);
  EXPECT_EQ(FindInt(tree, "two"), 2);
  EXPECT_EQ(FindInt(tree, "three"), 3);
  EXPECT_EQ(FindInt(tree, "none"), -1);

  // A tree that contains itself.
  Put(4, "<< /Kids [4 0 R 4 0 R] /Names [(self) 4] >>");
  LoadFrom(tree, 4);
  EXPECT_EQ(FindInt(tree, "self"), 4);

  // 40 levels whose nodes each name the next twice would be 2^40 nodes unshared.
  for (int32_t n = 10; n < 50; ++n) {
    Put(n, "<< /Kids [" + std::to_string(n + 1) + " 0 R " + std::to_string(n + 1) + " 0 R] >>");
  }
  Put(50, "<< /Names [(bottom) 50] >>");
  LoadFrom(tree, 10);
  EXPECT_EQ(FindInt(tree, "bottom"), 50);
  EXPECT_EQ(FindInt(tree, "none"), -1);
}

TEST_F(TreeStore, KeysGivenByReferenceAreReadThroughIt) {
  Put(20, "(Page.1)");
  Put(21, "/Page.2");
  CPDFObj value = Parse("<< /Names [20 0 R 1 21 0 R 2 22 0 R 3] >>");
  CPDFNameTree tree;
  tree.Load(&store, &value);
  EXPECT_EQ(FindInt(tree, "Page.1"), 1);
  // A reference to a name, or to nothing, is an empty key.
  EXPECT_EQ(FindInt(tree, "Page.2"), -1);
  EXPECT_EQ(FindInt(tree, ""), 2);
}

TEST_F(TreeStore, DeepChainsAreReadWhole) {
  // Each node one level below the last, with a key at every level: the deepest is found, and the
  // tree is freed without exhausting the stack.
  constexpr int32_t kLevels = 20000;
  for (int32_t n = 1; n <= kLevels; ++n) {
    Put(n, "<< /Names [(k" + std::to_string(n) + ") " + std::to_string(n) + "] /Kids [" + std::to_string(n + 1) +
               " 0 R] >>");
  }
  CPDFNameTree tree;
  LoadFrom(tree, 1);
  EXPECT_EQ(FindInt(tree, "k5"), 5);
  EXPECT_EQ(FindInt(tree, "k" + std::to_string(kLevels)), kLevels);
  // A key that no node has is looked for in all of them.
  EXPECT_EQ(FindInt(tree, "k0"), -1);
}

TEST(NameTree, ALeafOfAHundredThousandPairsIsReadWhole) {
  constexpr int32_t kPairs = 100000;
  // Built in place: a parsed array could not hold this many items.
  CPDFDict dict;
  CPDFArray empty;
  dict.InsertKey("Names", 0)->SetArray(&empty);
  CPDFArray& names = *dict.Find("Names")->array;
  char key[16];
  for (int32_t i = 0; i < kPairs; ++i) {
    const int length = std::snprintf(key, sizeof key, "d%06d", i);
    names.AppendString(key, length);
    names.AppendInt(i);
  }
  ASSERT_EQ(names.count, 2 * kPairs);
  CPDFNameTree tree;
  tree.LoadDict(nullptr, &dict);
  for (int32_t i : {0, 1, 32767, 32768, 65535, 65536, 77777, kPairs - 1}) {
    std::snprintf(key, sizeof key, "d%06d", i);
    EXPECT_EQ(FindInt(tree, key), i) << key;
  }
  EXPECT_EQ(FindInt(tree, "d100000"), -1);
}

TEST_F(TreeStore, NumberTreeKeysAndBounds) {
  Put(3, "7");
  // Reals exactly on a half (the parser reads 1.5 as a hair below it).
  CPDFObj half = Parse("<< /Nums [0 (x) 0 (y)] >>");
  half.dict->Find("Nums")->array->items[0].SetReal(CKLFixed::kOne * 3 / 2);
  half.dict->Find("Nums")->array->items[2].SetReal(-CKLFixed::kOne * 3 / 2);
  struct Case {
    CPDFObj tree;
    std::vector<int32_t> keys;
  } cases[] = {
      // A real rounds half up; a reference is followed; anything else is 0; an odd item is left.
      {std::move(half), {2, -1}},
      {Parse("<< /Nums [2.49 (z) 3 0 R (r) /N (n) 9] >>"), {2, 7, 0}},
      {Parse("<< /Nums 5 /Kids [4 << /Nums [10 (a)] >>] >>"), {10}},
  };
  for (Case& c : cases) {
    CPDFObj& value = c.tree;
    CPDFNumberTree tree;
    tree.Load(&store, &value);
    std::vector<int32_t> keys;
    for (const CPDFNumberTreeEntry& e : tree.entries) keys.push_back(e.key);
    for (const CPDFNumberTree& kid : tree.kids) {
      for (const CPDFNumberTreeEntry& e : kid.entries) keys.push_back(e.key);
    }
    EXPECT_EQ(keys, c.keys);
  }

  // A loop through the kids loads each node once.
  Put(5, "<< /Kids [6 0 R] /Nums [0 (a)] >>");
  Put(6, "<< /Kids [5 0 R 6 0 R] /Nums [4 (b)] >>");
  CPDFObj ref;
  ref.SetRef(5, 0);
  CPDFNumberTree tree;
  tree.Load(&store, &ref);
  ASSERT_EQ(tree.kids.Count(), 1);
  EXPECT_EQ(tree.kids[0].entries[0].key, 4);
  EXPECT_TRUE(tree.kids[0].kids.Empty());
}

}  // namespace
