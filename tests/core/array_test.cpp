/*
 * Checks a growable array, a set of 64-bit keys that doubles as a map, and byte classification,
 * against hand-worked values or a plain model such as std::set. The array tests build a known
 * order, disturb it and compare what is left, so their steps depend on the ones before. The memory
 * test does its work in a child process, because the cap on address space would otherwise bind the
 * whole test run.
 */
#include "core/array.h"
#include "core/char_class.h"
#include "core/int_set.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace {

TEST(CKLArray, AppendInsertRemoveKeepOrder) {
  CKLArray<int32_t> a;
  for (int32_t i = 0; i < 1000; ++i) ASSERT_TRUE(a.Append(i * 2));
  ASSERT_TRUE(a.Insert(0, -1));
  // Index 500 holds 998 here (499 * 2, shifted one place by the -1 in front), so the insert pushes
  // 998 to 501.
  ASSERT_TRUE(a.Insert(500, 7));
  ASSERT_TRUE(a.Insert(a.Count(), 9999));
  EXPECT_FALSE(a.Insert(a.Count() + 1, 1)) << "past the end";
  EXPECT_EQ(a.Count(), 1003);
  EXPECT_EQ(a[0], -1);
  EXPECT_EQ(a[500], 7);
  EXPECT_EQ(a[501], 998);
  EXPECT_EQ(a.Last(), 9999);
  // The 7 goes before the -1: removing index 0 first would move it to 499.
  a.RemoveAt(500);
  a.RemoveAt(0);
  a.RemoveLast();
  ASSERT_EQ(a.Count(), 1000);
  for (int32_t i = 0; i < 1000; ++i) EXPECT_EQ(a[i], i * 2);
  EXPECT_EQ(a.At(1000), nullptr);
  EXPECT_EQ(a.At(-1), nullptr);
}

TEST(CKLArray, HoldsOwningItemsThroughGrowthAndMoves) {
  CKLArray<std::string> a;
  // Forty characters exceed the usual in-place buffer of std::string, so each item owns a heap
  // block that growth must move, not duplicate or drop.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(a.Append(std::string(40, static_cast<char>('a' + i % 26))));
  ASSERT_TRUE(a.Insert(1, std::string("inserted")));
  a.RemoveAt(0);
  EXPECT_EQ(a[0], "inserted");
  CKLArray<std::string> b(std::move(a));
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(b.Count(), 100);
  EXPECT_EQ(b[99], std::string(40, 'a' + 99 % 26));
  ASSERT_TRUE(b.Resize(3));
  b.Trim();
  EXPECT_EQ(b[2], std::string(40, 'c'));
  // Growing again from 3 must give new empty strings, not the items cut off by the earlier Resize.
  ASSERT_TRUE(b.Resize(5));
  EXPECT_EQ(b[4], "");
}

TEST(CKLArray, RefusesGrowthBeyondTheBoundWithoutChange) {
  CKLArray<int64_t> a;
  ASSERT_TRUE(a.Append(5));
  EXPECT_FALSE(a.Resize(CKLArray<int64_t>::kMaxCount + 1));
  EXPECT_FALSE(a.Reserve(CKLArray<int64_t>::kMaxCount + 1));
  int64_t values[2] = {1, 2};
  // Only two values exist behind the pointer, and 1 + INT64_MAX overflows, so the refusal must
  // come before the sum or any read.
  EXPECT_FALSE(a.AppendRange(values, INT64_MAX));
  ASSERT_EQ(a.Count(), 1);
  EXPECT_EQ(a[0], 5);
}

// Ranges appended one after another take room in proportion to what they hold, as single items
// do: a composite font's width list is built this way, group by group.
TEST(CKLArray, RangesAppendedOneByOneFitInLittleMemory) {
  if (kltest::SanitizerBuild()) GTEST_SKIP() << "the sanitizer's shadow memory needs address space of its own";
  const kltest::ChildResult r = kltest::RunInChild(
      [](FILE* out) {
        kltest::CapAddressSpace(64 << 20);
        CKLArray<int64_t> a;
        int64_t appended = 0;
        // Stops at the first refusal, so the printed count shows how far the array got under the
        // cap.
        for (int64_t i = 0; i < 100000 && a.AppendRange(&i, 1); ++i) ++appended;
        const int64_t pair[2] = {-1, -2};
        const bool pairs = a.AppendRange(pair, 2) && a.AppendRange(pair, 2);
        // 100000 single items plus two pairs make 100004.
        const bool whole = a.Count() == 100004 && a[99999] == 99999 && a.Last() == -2;
        std::fprintf(out, "%lld %d %d", static_cast<long long>(appended), pairs ? 1 : 0, whole ? 1 : 0);
      },
      60);
  ASSERT_TRUE(r.finished) << r.out;
  EXPECT_EQ(r.out, "100000 1 1");
}

TEST(CKLIntSet, MembershipMatchesAReferenceSet) {
  CKLIntSet set;
  std::set<int64_t> reference;
  uint64_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    // The top 14 bits of x remain after the shift, giving at most 16384 distinct keys, all
    // multiples of 4096, for 20000 rounds.
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    // Few distinct values, so that repeats are common; extremes included.
    int64_t key = static_cast<int64_t>(x >> 50) * 4096;
    if (i % 1000 == 0) key = i % 2000 ? INT64_MIN : INT64_MAX;
    const bool fresh = reference.insert(key).second;
    ASSERT_EQ(set.Insert(key), fresh ? 1 : 0);
  }
  EXPECT_EQ(set.Count(), static_cast<int64_t>(reference.size()));
  for (int64_t key : reference) EXPECT_TRUE(set.Contains(key));
  // 1 is neither a multiple of 4096 nor one of the two extremes, so it was never inserted.
  EXPECT_FALSE(set.Contains(1));
  set.Clear();
  // As a map: the first value given for a key stays.
  for (int64_t k = 0; k < 1000; ++k) ASSERT_EQ(set.Insert(k * 977, k), 1);
  EXPECT_EQ(set.Insert(977, 5), 0);
  int64_t value = -1;
  ASSERT_TRUE(set.Find(977, &value));
  EXPECT_EQ(value, 1);
  ASSERT_TRUE(set.Find(999 * 977, &value));
  EXPECT_EQ(value, 999);
  EXPECT_FALSE(set.Find(978, &value));
  // Set gives a key there a new value, and adds one that is not.
  EXPECT_TRUE(set.Set(977, 5));
  EXPECT_TRUE(set.Set(978, 6));
  ASSERT_TRUE(set.Find(977, &value));
  EXPECT_EQ(value, 5);
  ASSERT_TRUE(set.Find(978, &value));
  EXPECT_EQ(value, 6);
  // The 1000 keys of the loop and 978; giving 977 a new value adds nothing to the count.
  EXPECT_EQ(set.Count(), 1001);
  set.Clear();
  EXPECT_FALSE(set.Contains(INT64_MAX));
}

TEST(KLCharClass, ClassesOfPdfSyntax) {
  // The explicit length keeps the leading 0 byte, at which a plain C string would end.
  const std::string white("\0\t\n\v\f\r ", 7);
  const std::string delimiters = "()<>[]{}/%";
  for (int c = 0; c < 256; ++c) {
    const bool isWhite = white.find(static_cast<char>(c)) != std::string::npos;
    const bool isDelim = delimiters.find(static_cast<char>(c)) != std::string::npos;
    EXPECT_EQ(KLIsWhitespace(static_cast<uint8_t>(c)), isWhite) << c;
    EXPECT_EQ(KLIsDelimiter(static_cast<uint8_t>(c)), isDelim) << c;
    EXPECT_EQ(KLIsRegular(static_cast<uint8_t>(c)), !isWhite && !isDelim) << c;
    EXPECT_EQ(KLIsDigit(static_cast<uint8_t>(c)), c >= '0' && c <= '9') << c;
  }
  EXPECT_EQ(KLHexValue('f'), 15);
  EXPECT_EQ(KLHexValue('A'), 10);
  EXPECT_EQ(KLHexValue('9'), 9);
  EXPECT_EQ(KLHexValue('g'), -1);
}

}  // namespace
