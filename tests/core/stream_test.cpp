#include "core/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "platform/file_open.h"
#include "tests/support/test_support.h"

namespace {

std::string ReadAll(CKLStream* s) {
  s->Seek(s, CKLStream::kSeekSet, 0);
  std::string out;
  char buf[1000];
  for (uint32_t n; (n = s->Read(s, buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

TEST(CKLStreamMem, GrowsInSteps) {
  CKLStreamMem m;
  EXPECT_EQ(m.GetSize, &CKLStreamMem::OpGetSize) << "the quick-path test";
  const std::string first(10, 'a'), second(8190, 'b');
  EXPECT_EQ(m.Write(&m, first.data(), 10), 10u);
  EXPECT_EQ(m.GetSize(&m), 10);
  EXPECT_EQ(m.capacity, 8192);
  EXPECT_EQ(m.Write(&m, second.data(), 8190), 8190u);
  EXPECT_EQ(m.GetSize(&m), 8200);
  EXPECT_EQ(m.capacity, 16384);
  EXPECT_EQ(ReadAll(&m), first + second);

  // Overwriting inside the data does not move the end.
  m.Seek(&m, CKLStream::kSeekSet, 5);
  EXPECT_EQ(m.Write(&m, "XY", 2), 2u);
  EXPECT_EQ(m.Tell(&m), 7);
  EXPECT_EQ(m.GetSize(&m), 8200);
  EXPECT_EQ(m.Write(&m, "", 0), 0u);
}

TEST(CKLStreamMem, SeekClampsToTheEnd) {
  const struct {
    int32_t origin;
    int64_t offset;
    int64_t position;
  } cases[] = {
      {CKLStream::kSeekSet, 50, 50},  {CKLStream::kSeekSet, 150, 100},
      {CKLStream::kSeekSet, -5, 100},  // negative, taken as unsigned: the end
      {CKLStream::kSeekCur, -20, 20},  {CKLStream::kSeekCur, -41, 100},
      {CKLStream::kSeekEnd, -10, 90},  {CKLStream::kSeekEnd, 10, 100},
      {7, 5, 45},                      // any other origin counts from the current position
      {CKLStream::kSeekSet, INT64_MAX, 100}, {CKLStream::kSeekCur, INT64_MIN, 100},
  };
  for (const auto& c : cases) {
    CKLStreamMem m;
    const std::string data(100, 'x');
    m.Write(&m, data.data(), 100);
    m.Seek(&m, CKLStream::kSeekSet, 40);
    EXPECT_EQ(m.Seek(&m, c.origin, c.offset), 1);
    EXPECT_EQ(m.Tell(&m), c.position) << c.origin << " " << c.offset;
  }
}

TEST(CKLStreamMem, ReadStopsAtTheEnd) {
  CKLStreamMem m;
  m.Write(&m, "0123456789", 10);
  char buf[20];
  EXPECT_EQ(m.Read(&m, buf, 5), 0u) << "at the end";
  m.Seek(&m, CKLStream::kSeekSet, 6);
  EXPECT_EQ(m.Read(&m, buf, 0), 0u);
  EXPECT_EQ(m.Read(&m, buf, 20), 4u);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(m.Tell(&m), 10);
}

// An end beyond the 32-bit range is a failed growth, not a wrap: the stream is closed and
// starts again empty.
TEST(CKLStreamMem, GrowthPastTheRangeClosesTheStream) {
  CKLStreamMem m;
  m.Write(&m, "abc", 3);
  m.baseOffset = 1;
  // Stand in for a stream already holding almost 2 GiB (the block is never touched).
  uint8_t* block = m.data;
  m.position = m.size = INT32_MAX - 10;
  m.capacity = INT32_MAX - 10;
  EXPECT_EQ(m.Write(&m, "0123456789abcdef", 16), 0u);
  EXPECT_EQ(m.data, nullptr);
  EXPECT_EQ(m.size, 0);
  EXPECT_EQ(m.position, 0);
  EXPECT_EQ(m.capacity, 0);
  EXPECT_EQ(m.baseOffset, 0);
  (void)block;  // freed by the close
  EXPECT_EQ(m.Write(&m, "xy", 2), 2u);
  EXPECT_EQ(ReadAll(&m), "xy");
}

TEST(CKLStreamMem, CloseFreesAndEmpties) {
  CKLStreamMem m;
  m.Write(&m, "abc", 3);
  m.baseOffset = 2;
  EXPECT_EQ(m.Close(&m), 0);
  EXPECT_EQ(m.data, nullptr);
  EXPECT_EQ(m.GetSize(&m), 0);
  EXPECT_EQ(m.baseOffset, 0);
  EXPECT_EQ(m.Flush(&m), 0);
  // Destroying a stream with data frees it (the sanitizer build reports a leak otherwise).
  CKLStream* s = new CKLStreamMem;
  s->Write(s, "abc", 3);
  delete s;
}

TEST(CKLStreamMemFix, SeekClampsToTheBlock) {
  const struct {
    int32_t origin;
    int64_t offset;
    int64_t position;
  } cases[] = {
      {CKLStream::kSeekSet, -5, 0},   {CKLStream::kSeekSet, 150, 100},
      {CKLStream::kSeekCur, -20, 20}, {CKLStream::kSeekCur, -41, 0},
      {CKLStream::kSeekEnd, -10, 90}, {CKLStream::kSeekEnd, 10, 100},
      {7, 5, 40},                     // other origins do not move
      {CKLStream::kSeekCur, INT64_MAX, 100}, {CKLStream::kSeekCur, INT64_MIN, 0},
  };
  for (const auto& c : cases) {
    char block[100] = {};
    CKLStreamMemFix m(block, 100);
    m.Seek(&m, CKLStream::kSeekSet, 40);
    EXPECT_EQ(m.Seek(&m, c.origin, c.offset), 1);
    EXPECT_EQ(m.Tell(&m), c.position) << c.origin << " " << c.offset;
  }
}

TEST(CKLStreamMemFix, ReadsAndWritesStopAtTheEnd) {
  char block[30];
  for (int i = 0; i < 30; ++i) block[i] = static_cast<char>('a' + i % 26);
  CKLStreamMemFix m(block, 30);
  m.Seek(&m, CKLStream::kSeekSet, 20);
  char buf[50];
  EXPECT_EQ(m.Read(&m, buf, 50), 10u);
  EXPECT_EQ(m.Tell(&m), 30);
  EXPECT_EQ(m.Read(&m, buf, 50), 0u);

  m.Seek(&m, CKLStream::kSeekSet, 27);
  EXPECT_EQ(m.Write(&m, "XYZW", 4), 3u) << "the block never grows";
  EXPECT_EQ(std::string(block + 26, 4), "aXYZ");
  EXPECT_EQ(m.GetSize(&m), 30);
}

TEST(CKLStreamMemFix, BaseOffsetCountsPositions) {
  char block[100] = {};
  block[7] = '%';
  CKLStreamMemFix m(block, 100);
  m.baseOffset = 7;
  m.Seek(&m, CKLStream::kSeekSet, 0);
  EXPECT_EQ(m.Tell(&m), 0);
  EXPECT_EQ(m.GetSize(&m), 93);
  char c = 0;
  EXPECT_EQ(m.Read(&m, &c, 1), 1u);
  EXPECT_EQ(c, '%');
}

TEST(CKLStreamMemFix, DestroyingLeavesTheCallersBlock) {
  char* block = static_cast<char*>(KLAlloc(16));
  std::memcpy(block, "caller's bytes!", 16);
  {
    CKLStreamMemFix m(block, 16);
    char buf[4];
    m.Read(&m, buf, 4);
  }
  EXPECT_STREQ(block, "caller's bytes!");
  KLFree(block);

  CKLStreamMemFix none(nullptr, 50);
  EXPECT_EQ(none.GetSize(&none), 0) << "no block, no bytes";
}

class CKLStreamFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kltest::TempDir();
    path_ = dir_ + "/plain.bin";
    for (int i = 0; i < 100; ++i) content_ += static_cast<char>('A' + i % 26);
    ASSERT_TRUE(kltest::WriteFile(path_, content_));
  }
  std::string dir_, path_, content_;
};

TEST_F(CKLStreamFileTest, OpensOnce) {
  CKLStreamFile f;
  EXPECT_EQ(f.Open(path_.c_str()), CKLFile::kOpened);
  FILE* first = f.file;
  const std::string other = dir_ + "/other.bin";
  ASSERT_TRUE(kltest::WriteFile(other, std::string("other")));
  EXPECT_EQ(f.Open(other.c_str()), CKLFile::kAlreadyOpen);
  EXPECT_EQ(f.file, first);
  EXPECT_STREQ(f.path, path_.c_str());
  EXPECT_EQ(f.GetSize(&f), 100);
  EXPECT_EQ(ReadAll(&f), content_);
}

TEST_F(CKLStreamFileTest, MissingFileKeepsItsPath) {
  CKLStreamFile f;
  const std::string missing = dir_ + "/missing.bin";
  EXPECT_EQ(f.Open(missing.c_str()), CKLFile::kCannotOpen);
  EXPECT_EQ(f.file, nullptr);
  EXPECT_STREQ(f.path, missing.c_str());
  // Without a file: sizes and reads are 0, seeks do nothing.
  f.baseOffset = 3;
  char buf[4];
  EXPECT_EQ(f.GetSize(&f), -3);
  EXPECT_EQ(f.Tell(&f), -3);
  EXPECT_EQ(f.Seek(&f, CKLStream::kSeekSet, 10), 1);
  EXPECT_EQ(f.Read(&f, buf, 4), 0u);
  EXPECT_EQ(f.Write(&f, buf, 4), 0u);
  EXPECT_EQ(f.CKLFile::GetSize(), 0);
}

TEST_F(CKLStreamFileTest, SeeksFromTheBaseOffset) {
  CKLStreamFile f;
  ASSERT_EQ(f.Open(path_.c_str()), CKLFile::kOpened);
  f.baseOffset = 7;
  f.Seek(&f, CKLStream::kSeekSet, 0);
  EXPECT_EQ(f.Tell(&f), 0);
  EXPECT_EQ(f.GetSize(&f), 93);
  char buf[3];
  EXPECT_EQ(f.Read(&f, buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), content_.substr(7, 3));
  f.Seek(&f, CKLStream::kSeekCur, 5);
  EXPECT_EQ(f.Tell(&f), 8);
  f.Seek(&f, CKLStream::kSeekEnd, -4);
  EXPECT_EQ(f.Tell(&f), 89);
  f.Seek(&f, 9, 0);  // unknown origin: no move
  EXPECT_EQ(f.Tell(&f), 89);
  EXPECT_EQ(f.Read(&f, buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), content_.substr(96, 3));
  // The file's own size keeps the position.
  EXPECT_EQ(f.CKLFile::GetSize(), 100);
  EXPECT_EQ(f.Tell(&f), 92);
  EXPECT_EQ(f.Close(&f), 0);
  EXPECT_EQ(f.file, nullptr);
  EXPECT_EQ(f.path, nullptr);
  EXPECT_EQ(f.baseOffset, 0);
}

// The path is in the ANSI code page; the file system's name is its UTF-8 form.
TEST_F(CKLStreamFileTest, AnsiPathReachesTheUtf8Name) {
  ASSERT_TRUE(kltest::WriteFile(dir_ + "/caf\xC3\xA9.bin", std::string("accent")));
  CKLStreamFile f;
  const std::string ansi = dir_ + "/caf\xE9.bin";
  ASSERT_EQ(f.Open(ansi.c_str()), CKLFile::kOpened);
  EXPECT_EQ(ReadAll(&f), "accent");
}

// An owner opens the file itself for writing and hands it to the stream.
TEST_F(CKLStreamFileTest, WritesThroughAnOwnerOpenedFile) {
  const std::string out = dir_ + "/out.bin";
  std::u16string wide(out.begin(), out.end());
  CKLStreamFile f;
  f.file = _wfopen(wide.c_str(), u"wb+");
  ASSERT_NE(f.file, nullptr);
  EXPECT_EQ(f.Write(&f, "%PDF-1.7\n", 9), 9u);
  EXPECT_EQ(f.Flush(&f), 0);
  EXPECT_EQ(f.GetSize(&f), 9);
  EXPECT_EQ(ReadAll(&f), "%PDF-1.7\n");
}

// Reads of a file larger than the blocks kept whole: small ones around block edges, one over many
// blocks, going back to regions read before, and reads after writes over blocks already read.
TEST_F(CKLStreamFileTest, ReadsThroughItsBlocksMatchTheFile) {
  const int64_t size = CKLFileBlocks::kWholeFile + 3 * CKLFileBlocks::kBlockSize + 123;
  std::string big(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) big[static_cast<size_t>(i)] = static_cast<char>((i * 131 + i / 7919) & 0xFF);
  const std::string path = dir_ + "/big.bin";
  ASSERT_TRUE(kltest::WriteFile(path, big));
  std::vector<char> buf(70 * 65536 + 16);
  // The same reads through the default blocks and through the small ones of a font scan.
  const auto readCases = [&](CKLStreamFile& f, int64_t block) {
    ASSERT_EQ(f.Open(path.c_str()), CKLFile::kOpened);
    ASSERT_EQ(f.GetSize(&f), size);
    const auto blocks = [&](int64_t n) { return static_cast<uint32_t>(n * block); };
    struct Case {
      int64_t at;
      uint32_t n;
    } cases[] = {{0, 100},      {block - 10, 20},         {5 * block - 1, 2},  {size - 50, 4080},
                 {0, 100},      {block / 2, blocks(3)},   {7 * block + 5, 1},  {size, 10},
                 {size - 1, 1}, {2 * block, 70 * 65536u}, {3 * block - 7, 4080}};
    // Reads once go past the blocks where none is kept and through them where some are.
    for (const bool once : {true, false, true}) {
      for (const Case& c : cases) {
        f.Seek(&f, CKLStream::kSeekSet, c.at);
        const uint32_t got = once ? f.ReadOnce(buf.data(), c.n) : f.Read(&f, buf.data(), c.n);
        const int64_t want = std::min<int64_t>(c.n, size - c.at);
        ASSERT_EQ(got, static_cast<uint32_t>(want)) << block << " " << c.at << " " << once;
        EXPECT_EQ(std::memcmp(buf.data(), big.data() + c.at, got), 0) << block << " " << c.at << " " << once;
        EXPECT_EQ(f.Tell(&f), c.at + want);
      }
    }
  };
  CKLStreamFile small(CKLFileBlocks::kSmallBlockSize);
  readCases(small, CKLFileBlocks::kSmallBlockSize);
  CKLStreamFile f;
  readCases(f, CKLFileBlocks::kBlockSize);
  const int64_t block = CKLFileBlocks::kBlockSize;
  // A write lands where the stream stands and is read back, cached blocks or not.
  f.Close(&f);
  std::u16string wide(path.begin(), path.end());
  f.file = _wfopen(wide.c_str(), u"rb+");
  ASSERT_NE(f.file, nullptr);
  f.Seek(&f, CKLStream::kSeekSet, block - 2);
  ASSERT_EQ(f.Read(&f, buf.data(), 8), 8u);
  f.Seek(&f, CKLStream::kSeekSet, block - 2);
  ASSERT_EQ(f.Write(&f, "NEWBYTES", 8), 8u);
  f.Seek(&f, CKLStream::kSeekEnd, 0);
  ASSERT_EQ(f.Write(&f, "TAIL", 4), 4u);
  EXPECT_EQ(f.GetSize(&f), size + 4);
  f.Seek(&f, CKLStream::kSeekSet, block - 4);
  ASSERT_EQ(f.Read(&f, buf.data(), 12), 12u);
  EXPECT_EQ(std::string(buf.data() + 2, 8), "NEWBYTES");
  EXPECT_EQ(std::string(buf.data(), 2), big.substr(static_cast<size_t>(block - 4), 2));
  f.Seek(&f, CKLStream::kSeekSet, block + 2);
  ASSERT_EQ(f.Write(&f, "MORE", 4), 4u);
  f.Seek(&f, CKLStream::kSeekSet, block - 2);
  ASSERT_EQ(f.ReadOnce(buf.data(), 8), 8u);
  EXPECT_EQ(std::string(buf.data(), 8), "NEWBMORE") << "a read once sees the writes before it";
  f.Seek(&f, CKLStream::kSeekEnd, -6);
  ASSERT_EQ(f.Read(&f, buf.data(), 10), 6u);
  EXPECT_EQ(std::string(buf.data() + 2, 4), "TAIL");
}

// A handle that an owner stores is taken at the place it stands, and a new one replaces the
// blocks read from the old.
TEST_F(CKLStreamFileTest, AnOwnersHandleIsTakenWhereItStands) {
  CKLStreamFile f;
  f.file = std::fopen(path_.c_str(), "rb");
  ASSERT_NE(f.file, nullptr);
  std::fseek(f.file, 10, SEEK_SET);
  EXPECT_EQ(f.Tell(&f), 10);
  char buf[5];
  ASSERT_EQ(f.Read(&f, buf, 5), 5u);
  EXPECT_EQ(std::string(buf, 5), content_.substr(10, 5));
  f.CloseFile();
  const std::string other = dir_ + "/other2.bin";
  ASSERT_TRUE(kltest::WriteFile(other, std::string("0123456789abcdefghij")));
  ASSERT_EQ(f.Open(other.c_str()), CKLFile::kOpened);
  f.Seek(&f, CKLStream::kSeekSet, 10);
  ASSERT_EQ(f.Read(&f, buf, 5), 5u);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  EXPECT_EQ(f.GetSize(&f), 20);
}

}  // namespace
