#include "fonts/font_name_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fonts/sys_font_table.h"
#include "tests/fonts/font_folder.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kDejaVu;
using kltest::kUming;

std::vector<std::string> Names(const KLScannedFile& file) {
  std::vector<std::string> out;
  for (const KLScannedName& n : file.names) out.push_back(std::to_string(n.face) + ":" + n.text);
  return out;
}

KLScannedFile ScanOnce(const std::string& font) {
  CKLFontNameCache cache(CKLFontNameCache::DefaultPath().c_str());
  KLScannedFile file;
  EXPECT_TRUE(cache.Scan(font, &file)) << font;
  cache.Save();
  return file;
}

// Gives the file other bytes of the same size and puts its modification time back.
void OverwriteKeepingStamp(const std::string& path, char fill) {
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  ASSERT_TRUE(kltest::WriteFile(path, std::string(static_cast<size_t>(st.st_size), fill)));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string CopyInto(const kltest::TestMachine& machine, const std::string& font, const char* name) {
  const std::string path = machine.fontDir + "/" + name;
  const auto bytes = kltest::ReadFile(font);
  EXPECT_TRUE(bytes && kltest::WriteFile(path, *bytes));
  return path;
}

// A file read once is served from the cache while its size and time stay (shown by bytes that
// changed behind its back), and read again once they move.
TEST(FontNameCache, ServesUnchangedFilesAndReadsChangedOnes) {
  kltest::TestMachine machine({});
  const std::string font = CopyInto(machine, kUming, "uming.ttc");
  const KLScannedFile first = ScanOnce(font);
  ASSERT_EQ(first.faceCount, 4);
  ASSERT_FALSE(first.names.Count() == 0);

  OverwriteKeepingStamp(font, 'x');
  const KLScannedFile cached = ScanOnce(font);
  EXPECT_EQ(cached.path, font);
  EXPECT_EQ(cached.faceCount, first.faceCount);
  EXPECT_EQ(Names(cached), Names(first));

  // A new modification time: the file is read again.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, font.c_str(), times, 0), 0);
  const KLScannedFile reread = ScanOnce(font);
  EXPECT_EQ(reread.faceCount, 1);
  EXPECT_TRUE(reread.names.Count() == 0);
  // And what was read last is what the cache serves next.
  EXPECT_EQ(ScanOnce(font).faceCount, 1);
}

// A cache file that is damaged anywhere, cut short or not one at all is taken as empty: the
// files are read, and the cache is written anew.
TEST(FontNameCache, DamagedCacheIsIgnored) {
  kltest::TestMachine machine({});
  const std::string font = CopyInto(machine, kDejaVu, "a.ttf");
  const std::vector<std::string> names = Names(ScanOnce(font));
  ASSERT_FALSE(names.empty());
  const std::string cacheFile = machine.cacheDir + "/kelvo/font-names";
  const auto good = kltest::ReadFile(cacheFile);
  ASSERT_TRUE(good && good->size() > 40);
  OverwriteKeepingStamp(font, 'y');  // a cache that is read would still give the names

  std::vector<std::vector<uint8_t>> damaged;
  for (size_t at : {size_t{0}, size_t{9}, good->size() / 2, good->size() - 1}) {
    damaged.push_back(*good);
    damaged.back()[at] ^= 0x20;
  }
  damaged.emplace_back(good->begin(), good->begin() + static_cast<long>(good->size() / 2));
  damaged.emplace_back();
  damaged.emplace_back(std::vector<uint8_t>(100000, 0xFF));
  for (size_t i = 0; i < damaged.size(); ++i) {
    ASSERT_TRUE(kltest::WriteFile(cacheFile, damaged[i]));
    const KLScannedFile file = ScanOnce(font);
    EXPECT_TRUE(file.names.Count() == 0) << "case " << i;
    // Written anew: the bytes of the file as it is now.
    const auto rewritten = kltest::ReadFile(cacheFile);
    ASSERT_TRUE(rewritten) << "case " << i;
    EXPECT_NE(*rewritten, damaged[i]) << "case " << i;
  }
}

bool IsRegularEntry(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The cache reads and writes only the entry in its own folder. A link there, followed, would
// have another of the user's files read, replaced or made; a FIFO would hold the reader.
// Whatever stands there is neither read nor written through: the scan reads the font, and the
// cache takes the entry's place.
TEST(FontNameCache, EntryIsNeverReadOrWrittenThroughALinkOrAFifo) {
  kltest::TestMachine machine({});
  const std::string font = CopyInto(machine, kDejaVu, "a.ttf");
  ASSERT_FALSE(Names(ScanOnce(font)).empty());
  const std::string entry = machine.cacheDir + "/kelvo/font-names";
  const auto cache = kltest::ReadFile(entry);
  ASSERT_TRUE(cache);
  // A cache that is read would still give the names.
  OverwriteKeepingStamp(font, 'y');
  const std::vector<uint8_t> other = {'m', 'i', 'n', 'e'};

  const std::string linked = machine.cacheDir + "/linked";
  const std::string absent = machine.cacheDir + "/absent";
  enum Kind { kLink, kDangling, kFifo };
  struct Case {
    const char* name;
    Kind kind;
    std::vector<uint8_t> linkedBytes;
  } cases[] = {
      {"link to a whole cache", kLink, *cache},
      {"link to another file", kLink, other},
      {"dangling link", kDangling, other},
      {"fifo", kFifo, other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kltest::WriteFile(linked, c.linkedBytes));
    ASSERT_EQ(unlink(entry.c_str()), 0);
    unlink(absent.c_str());
    switch (c.kind) {
      case kLink: ASSERT_EQ(symlink(linked.c_str(), entry.c_str()), 0); break;
      case kDangling: ASSERT_EQ(symlink(absent.c_str(), entry.c_str()), 0); break;
      case kFifo: ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0); break;
    }
    EXPECT_TRUE(Names(ScanOnce(font)).empty());
    EXPECT_EQ(kltest::ReadFile(linked), c.linkedBytes);
    EXPECT_FALSE(kltest::ReadFile(absent));
    // The cache of the font as it is now stands in the entry's place.
    if (!IsRegularEntry(entry)) {
      ADD_FAILURE() << "the entry is not the cache";
      continue;
    }
    const auto written = kltest::ReadFile(entry);
    EXPECT_TRUE(written && written->size() > 8 && *written != *cache);
  }
}

// A cache folder that is a link is not the library's own: nothing is read or written there,
// and the fonts are read.
TEST(FontNameCache, LinkedCacheFolderIsNotUsed) {
  kltest::TestMachine machine({});
  const std::string font = CopyInto(machine, kDejaVu, "a.ttf");
  const std::string elsewhere = machine.cacheDir + "/elsewhere";
  ASSERT_EQ(mkdir(machine.cacheDir.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (machine.cacheDir + "/kelvo").c_str()), 0);
  EXPECT_TRUE(CKLFontNameCache::DefaultPath().empty());
  EXPECT_FALSE(Names(ScanOnce(font)).empty());
  EXPECT_FALSE(kltest::ReadFile(elsewhere + "/font-names"));
}

// The installed-font table of a second load, which reads the cache, is the first one's.
TEST(FontNameCache, SecondLoadGivesTheSameTable) {
  kltest::TestMachine machine({kDejaVu, kUming, "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf"});
  CKLSysFontTable first, second;
  ASSERT_EQ(first.LoadSystemFonts(), CKLSysFontTable::kLoaded);
  struct stat st;
  ASSERT_EQ(stat((machine.cacheDir + "/kelvo/font-names").c_str(), &st), 0);
  ASSERT_EQ(second.LoadSystemFonts(), CKLSysFontTable::kLoaded);
  ASSERT_EQ(second.files.Count(), first.files.Count());
  ASSERT_EQ(second.names.Count(), first.names.Count());
  for (int64_t i = 0; i < first.files.Count(); ++i) {
    EXPECT_EQ(second.files[i].path, first.files[i].path);
    EXPECT_EQ(second.files[i].faceIndex, first.files[i].faceIndex);
  }
  for (int64_t i = 0; i < first.names.Count(); ++i) {
    EXPECT_STREQ(second.names[i].name, first.names[i].name);
    EXPECT_EQ(second.names[i].file, first.names[i].file);
  }
  int32_t at = 0;
  EXPECT_EQ(second.FindName("AR PL UMing TW", &at), 1);
}

}  // namespace
