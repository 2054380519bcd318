#include "core/file_blocks.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Small blocks keep the files small: a file of kMaxBlocks of them is kept whole.
constexpr int64_t kBlock = CKLFileBlocks::kSmallBlockSize;
// A file kept whole, and one larger, of which only the blocks used last are kept.
constexpr int64_t kSizes[] = {40 * kBlock + 123, CKLFileBlocks::kMaxBlocks * kBlock + 9 * kBlock + 77};

// Bytes in which no block repeats its neighbour's.
std::string Pattern(int64_t size, int seed) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((i * 131 + i / 4093 + seed) & 0xFF);
  return bytes;
}

class FileBlocksTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (FILE* f : handles_) std::fclose(f);
  }
  // Writes `bytes` as a new file (path_) and opens it for reading; null when it cannot.
  FILE* Open(const std::string& bytes) {
    path_ = kltest::TempDir() + "/blocks" + std::to_string(files_++) + ".bin";
    if (!kltest::WriteFile(path_, bytes)) return nullptr;
    FILE* f = std::fopen(path_.c_str(), "rb");
    if (f) handles_.push_back(f);
    return f;
  }
  // Reads with ReadOnce or Read into a string.
  static std::string Take(CKLFileBlocks& blocks, bool once, FILE* file, int64_t size, int64_t at, int64_t count) {
    std::string out(static_cast<size_t>(count), '\0');
    uint8_t* to = reinterpret_cast<uint8_t*>(out.data());
    const uint32_t n = once ? blocks.ReadOnce(file, size, at, to, static_cast<uint32_t>(count))
                            : blocks.Read(file, size, at, to, static_cast<uint32_t>(count));
    out.resize(n);
    return out;
  }

  std::string path_;
  std::vector<FILE*> handles_;
  int files_ = 0;
};

TEST_F(FileBlocksTest, ReadsOfEveryShapeGiveTheFilesBytes) {
  for (const int64_t size : kSizes) {
    const std::string bytes = Pattern(size, 0);
    FILE* file = Open(bytes);
    ASSERT_NE(file, nullptr);
    struct Case {
      const char* what;
      int64_t at, count;
      bool keeps;  // read with Read, which keeps the blocks of a short read, in either pass
    } cases[] = {
        {"inside one block", 5, 100, true},
        {"across a block edge", kBlock - 10, 20, true},
        {"long, from a kept block on", 50, 5 * kBlock, false},
        {"long, nothing kept", 20 * kBlock + 7, 12 * kBlock, false},
        {"short, keeps a block", 35 * kBlock + 3, 10, true},
        {"short, keeps another", 37 * kBlock + 3, 10, true},
        {"long, over kept blocks", 33 * kBlock + 1, 6 * kBlock, false},
        {"long, starting and ending in kept blocks", 35 * kBlock + 9, 2 * kBlock, false},
        {"the whole file and past it", 0, size + 100, false},
        {"the last bytes", size - 5, 5, false},
        {"the last byte", size - 1, 1, false},
        {"reaching past the end", size - 3, 100, false},
        {"long, to the end", size - 3 * kBlock - 1, 3 * kBlock + 1, false},
        {"at the end", size, 10, false},
        {"past the end", size + 5, 1, false},
        {"before the start", -1, 10, false},
        {"nothing", 10, 0, false},
    };
    for (const bool once : {false, true}) {
      CKLFileBlocks blocks(kBlock);
      for (const Case& c : cases) {
        const std::string got = Take(blocks, once && !c.keeps, file, size, c.at, c.count);
        const int64_t want = c.at < 0 ? 0 : std::clamp<int64_t>(size - c.at, 0, c.count);
        ASSERT_EQ(static_cast<int64_t>(got.size()), want) << size << " " << once << " " << c.what;
        EXPECT_TRUE(got == bytes.substr(static_cast<size_t>(std::min(std::max<int64_t>(c.at, 0), size)), got.size()))
            << size << " " << once << " " << c.what;
      }
    }
  }
}

// Another writer changes the file behind the blocks: every read, short or long, once or not,
// gives the bytes of a kept block as the blocks hold them, and the others as the file has them.
TEST_F(FileBlocksTest, ReadsAgreeWithTheBlocksKeptWhenTheFileChangesBehindThem) {
  for (const int64_t size : kSizes) {
    const std::string before = Pattern(size, 0);
    FILE* file = Open(before);
    ASSERT_NE(file, nullptr);
    CKLFileBlocks blocks(kBlock);
    for (const int64_t kept : {3, 6}) ASSERT_EQ(Take(blocks, false, file, size, kept * kBlock + 5, 8).size(), 8u);
    const std::string after = Pattern(size, 1);
    ASSERT_TRUE(kltest::WriteFile(path_, after));
    std::string seen = after;
    for (const int64_t kept : {3, 6}) {
      const size_t from = static_cast<size_t>(kept * kBlock);
      seen.replace(from, kBlock, before, from, kBlock);
    }
    for (const bool once : {false, true}) {
      const int64_t at = kBlock + 7;
      for (const int64_t count : {8 * kBlock, kBlock}) {
        EXPECT_TRUE(Take(blocks, once, file, size, at, count) == seen.substr(at, count))
            << size << " " << once << " " << count;
      }
    }
    EXPECT_TRUE(Take(blocks, false, file, size, 3 * kBlock, 30) == before.substr(3 * kBlock, 30)) << size;
  }
}

// A read that the file cannot serve delivers the bytes there are and stops, whatever its shape.
TEST_F(FileBlocksTest, ReadsThatCannotBeServedDeliverWhatThereIs) {
  for (const int64_t size : kSizes) {
    // A handle open for writing only: nothing.
    const std::string bytes = Pattern(size, 0);
    ASSERT_NE(Open(bytes), nullptr);
    FILE* unreadable = fdopen(::open(path_.c_str(), O_WRONLY), "w");
    ASSERT_NE(unreadable, nullptr);
    handles_.push_back(unreadable);
    for (const bool once : {false, true}) {
      CKLFileBlocks blocks(kBlock);
      for (const int64_t count : {int64_t{10}, 3 * kBlock}) {
        EXPECT_EQ(Take(blocks, once, unreadable, size, kBlock - 3, count), "") << size << " " << count;
      }
      EXPECT_EQ(Take(blocks, once, nullptr, size, 0, 10), "");
    }

    // A file cut short after its size was taken, with a block kept before the cut.
    FILE* file = Open(bytes);
    ASSERT_NE(file, nullptr);
    CKLFileBlocks blocks(kBlock);
    ASSERT_EQ(Take(blocks, false, file, size, 20, 10).size(), 10u);
    const int64_t cut = 2 * kBlock + kBlock / 2;
    ASSERT_TRUE(kltest::WriteFile(path_, bytes.substr(0, cut)));
    struct Case {
      int64_t at, count;
    } cases[] = {{0, 8 * kBlock}, {cut - 10, 20}, {cut - 10, 3 * kBlock}, {5 * kBlock, 8}, {5 * kBlock, 3 * kBlock}};
    for (const bool once : {true, false}) {
      for (const Case& c : cases) {
        const std::string got = Take(blocks, once, file, size, c.at, c.count);
        EXPECT_TRUE(got == bytes.substr(c.at, std::clamp<int64_t>(cut - c.at, 0, c.count)))
            << size << " " << once << " " << c.at << " " << c.count << ": " << got.size();
      }
    }
  }
}

}  // namespace
