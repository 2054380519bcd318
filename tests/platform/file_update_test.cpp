// Changing files safely: the save lock, cutting a file back past writes still buffered, absolute
// names, and a file replaced only once its new content is whole.
#include "platform/file_update.h"

#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_open.h"
#include "tests/support/small_file_system.h"
#include "tests/support/test_support.h"

namespace {

using kltest::ReadFile;
using kltest::Utf16;

std::string Text(const std::string& path) {
  const auto bytes = ReadFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

// Names in the folder other than `keep`: what a replacement left behind.
std::vector<std::string> Leftovers(const std::string& dir, const std::vector<std::string>& keep) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) names.push_back(name);
  }
  return names;
}

TEST(FileUpdate, LockExcludesAnotherOpenOfTheFileUntilReleased) {
  const std::string path = kltest::TempDir() + "/lock.bin";
  ASSERT_TRUE(kltest::WriteFile(path, "x"));
  FILE* first = std::fopen(path.c_str(), "rb");
  FILE* second = std::fopen(path.c_str(), "rb");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(KLLockFile(first, 0), 0);
  // Another open of the same file, in the same process, waits and then gives up.
  EXPECT_EQ(KLLockFile(second, 50), EWOULDBLOCK);
  KLUnlockFile(first);
  EXPECT_EQ(KLLockFile(second, 0), 0);
  std::fclose(second);  // closing lets go
  EXPECT_EQ(KLLockFile(first, 0), 0);
  std::fclose(first);
}

TEST(FileUpdate, SetSizeDropsWritesStillBuffered) {
  const std::string path = kltest::TempDir() + "/cut.bin";
  ASSERT_TRUE(kltest::WriteFile(path, "0123456789"));
  FILE* f = std::fopen(path.c_str(), "rb+");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 10, SEEK_SET);
  std::fputs("pending", f);  // in the stdio buffer only
  EXPECT_EQ(KLSetFileSize(f, 4), 0);
  std::fflush(f);
  EXPECT_EQ(Text(path), "0123");
  EXPECT_EQ(KLSyncFile(f), 0);
  std::fclose(f);
  EXPECT_EQ(Text(path), "0123");
}

// A block the disk (or the process's file size limit) cannot take whole is refused before any
// byte of it is written, and the file keeps its size; the disk still takes what fits.
TEST(FileUpdate, WriteAtRefusesWhatCannotBeWrittenWhole) {
  constexpr size_t kPage = 4096;
  kltest::SmallFileSystem disk(4 * kPage);
  if (!disk.Mounted()) GTEST_SKIP() << "no file system of our own can be mounted here";
  ASSERT_TRUE(kltest::WriteFile(disk.Outside("file"), std::string(100, 'f')));
  ASSERT_TRUE(kltest::WriteFile(disk.Outside("filler"), std::string(3 * kPage, 'x')));
  const kltest::ChildResult child = kltest::RunInChild(
      [&](FILE* out) {
        signal(SIGXFSZ, SIG_IGN);
        FILE* f = disk.Enter() ? std::fopen(disk.Inside("file").c_str(), "rb+") : nullptr;
        if (!f) return;
        const std::string block(2 * kPage, 'b');
        size_t written = 1;
        // More than the rest of the file's page: the disk is full.
        const int full = KLWriteAt(f, 100, block.data(), block.size(), &written);
        std::fprintf(out, "%d %zu %lld;", full, written, static_cast<long long>(KLFileSystemSize(f)));
        // What fits in that page is written.
        const int fits = KLWriteAt(f, 100, block.data(), kPage - 100, &written);
        std::fprintf(out, "%d %zu;", fits, written);
        // A block past the size limit.
        struct rlimit cap;
        getrlimit(RLIMIT_FSIZE, &cap);
        cap.rlim_cur = kPage + 10;
        if (KLSetFileSize(f, 100) != 0 || setrlimit(RLIMIT_FSIZE, &cap) != 0) return;
        const int limited = KLWriteAt(f, 100, block.data(), kPage, &written);
        std::fprintf(out, "%d %zu %lld", limited, written, static_cast<long long>(KLFileSystemSize(f)));
        std::fclose(f);
      },
      30);
  ASSERT_TRUE(child.finished);
  EXPECT_EQ(child.out, std::to_string(ENOSPC) + " 0 100;0 " + std::to_string(kPage - 100) + ";" +
                           std::to_string(EFBIG) + " 0 100");
}

TEST(FileUpdate, FullPathNameIsAbsolute) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::u16string expected = Utf16(std::string(cwd) + "/some dir/\u00e9.pdf");
  const DWORD needed = GetFullPathNameW(u"some dir/\u00e9.pdf", 0, nullptr, nullptr);
  EXPECT_EQ(needed, expected.size() + 1);
  std::u16string out(needed, u'\0');
  WCHAR* part = nullptr;
  EXPECT_EQ(GetFullPathNameW(u"some dir/\u00e9.pdf", needed, out.data(), &part), expected.size());
  EXPECT_EQ(std::u16string(out.c_str()), expected);
  EXPECT_EQ(std::u16string(part), u"\u00e9.pdf");
  WCHAR absolute[32];
  EXPECT_EQ(GetFullPathNameW(u"/a/b", 32, absolute, nullptr), 4u);
  EXPECT_EQ(std::u16string(absolute), u"/a/b");
}

TEST(FileUpdate, ReplacementTakesThePlaceOnlyWhenCommitted) {
  const std::string dir = kltest::TempDir() + "/replace";
  std::filesystem::create_directories(dir);
  const std::string target = dir + "/doc.pdf";
  ASSERT_TRUE(kltest::WriteFile(target, "old"));
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const std::string link = dir + "/link.pdf";
  std::filesystem::create_symlink(target, link);

  {
    CKLFileReplace replace;
    ASSERT_EQ(replace.Begin(Utf16(target).c_str(), 0), 0);
    std::fputs("half", replace.File());
    // Not committed: the old file stays and the new one goes.
  }
  EXPECT_EQ(Text(target), "old");
  EXPECT_TRUE(Leftovers(dir, {"doc.pdf", "link.pdf"}).empty());

  // Through the link: the file it names is replaced, keeping its permission bits; the link stays.
  CKLFileReplace replace;
  ASSERT_EQ(replace.Begin(Utf16(link).c_str(), 0), 0);
  std::fputs("new", replace.File());
  EXPECT_EQ(Text(target), "old");
  EXPECT_EQ(replace.Commit(), 0);
  EXPECT_EQ(Text(target), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(Leftovers(dir, {"doc.pdf", "link.pdf"}).empty());

  // What is not a file is never replaced; a target that is being saved is waited for.
  EXPECT_EQ(CKLFileReplace().Begin(Utf16(dir).c_str(), 0), EISDIR);
  EXPECT_EQ(CKLFileReplace().Begin(Utf16(dir + "/no-such/x.pdf").c_str(), 0), ENOENT);
  FILE* saving = std::fopen(target.c_str(), "rb");
  ASSERT_EQ(KLLockFile(saving, 0), 0);
  EXPECT_EQ(CKLFileReplace().Begin(Utf16(target).c_str(), 20), EWOULDBLOCK);
  std::fclose(saving);
  EXPECT_TRUE(Leftovers(dir, {"doc.pdf", "link.pdf"}).empty());
}

// The folder moved while the new file is written: the new file never takes a place, neither in
// the moved folder nor in one put at the old name, and it goes wherever the folder went.
TEST(FileUpdate, FolderMovedMeanwhileKeepsNothingOfTheNewFile) {
  const struct {
    const char* label;
    bool commit;    // else abandoned
    bool replaced;  // another folder takes the old one's name
    int error;      // of Commit
  } cases[] = {{"abandoned", false, false, 0},
               {"committed after a move", true, false, ENOENT},
               {"committed after a move and a new folder", true, true, ESTALE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = kltest::TempDir() + "/moving-" + std::to_string(&c - cases);
    const std::string moved = dir + "-moved";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(kltest::WriteFile(dir + "/doc.pdf", "old"));
    CKLFileReplace replace;
    ASSERT_EQ(replace.Begin(Utf16(dir + "/doc.pdf").c_str(), 0), 0);
    std::fputs("new", replace.File());
    std::filesystem::rename(dir, moved);
    if (c.replaced) std::filesystem::create_directory(dir);
    if (c.commit) {
      EXPECT_EQ(replace.Commit(), c.error);
    } else {
      replace.Abandon();
    }
    EXPECT_EQ(Text(moved + "/doc.pdf"), "old");
    EXPECT_TRUE(Leftovers(moved, {"doc.pdf"}).empty());
    EXPECT_EQ(std::filesystem::exists(dir), c.replaced);
    if (c.replaced) {
      EXPECT_TRUE(Leftovers(dir, {}).empty());
    }
  }
}

// The new file is never readable by more than the old one, from its first moment: made with the
// old file's bits, or the owner's alone for a new target, which ends with the bits any new file
// gets.
TEST(FileUpdate, NewFileIsPrivateAsTheOldOneFromTheStart) {
  const std::string dir = kltest::TempDir() + "/modes";
  std::filesystem::create_directories(dir);
  const mode_t mask = umask(022);
  umask(mask);
  struct Case {
    const char* name;
    int oldMode;  // -1: no old file
    mode_t whileWritten;
    mode_t after;
  } cases[] = {
      {"private.pdf", 0600, 0600, 0600},
      {"group.pdf", 0640, 0640, 0640},
      {"new.pdf", -1, 0600, 0666 & ~mask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir + "/" + c.name;
    if (c.oldMode >= 0) {
      ASSERT_TRUE(kltest::WriteFile(target, "old"));
      ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(c.oldMode)), 0);
    }
    CKLFileReplace replace;
    ASSERT_EQ(replace.Begin(Utf16(target).c_str(), 0), 0);
    struct stat st;
    ASSERT_EQ(fstat(fileno(replace.File()), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.whileWritten);
    std::fputs("new", replace.File());
    ASSERT_EQ(replace.Commit(), 0);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    EXPECT_EQ(Text(target), "new");
  }
}

// A link that names no file yet says where the file goes: it is made there and the link stays;
// a folder that takes no new file is told apart from a file that cannot be changed.
TEST(FileUpdate, DanglingLinkIsWrittenThroughAndAReadOnlyFolderIsNamed) {
  const std::string dir = kltest::TempDir() + "/dangling";
  std::filesystem::create_directories(dir + "/sub");
  const std::string link = dir + "/link.pdf";
  std::filesystem::create_symlink("sub/missing.pdf", link);
  CKLFileReplace replace;
  ASSERT_EQ(replace.Begin(Utf16(link).c_str(), 0), 0);
  std::fputs("through", replace.File());
  ASSERT_EQ(replace.Commit(), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Text(dir + "/sub/missing.pdf"), "through");
  EXPECT_EQ(Text(link), "through");

  if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  const std::string locked = dir + "/locked";
  std::filesystem::create_directories(locked);
  ASSERT_TRUE(kltest::WriteFile(locked + "/doc.pdf", "old"));
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  CKLFileReplace refused;
  EXPECT_EQ(refused.Begin(Utf16(locked + "/doc.pdf").c_str(), 0), EACCES);
  EXPECT_TRUE(refused.FolderRefused());
  chmod(locked.c_str(), 0755);
}

// Taken as the entry itself, a target is never followed: a link there is replaced by the new
// file and what it names is left as it was; a folder is still refused.
TEST(FileUpdate, EntryItselfReplacesALinkAndNotItsFile) {
  const std::string dir = kltest::TempDir() + "/entry";
  std::filesystem::create_directories(dir);
  const std::string other = dir + "/other";
  ASSERT_TRUE(kltest::WriteFile(other, "other"));
  for (const char* target : {"other", "missing"}) {
    SCOPED_TRACE(target);
    const std::string entry = dir + "/entry";
    std::filesystem::remove(entry);
    std::filesystem::create_symlink(target, entry);
    EXPECT_EQ(KLOpenRegularFile(Utf16(entry).c_str(), u"rb", KLLinkRule::kEntryItself), nullptr);
    EXPECT_EQ(errno, ELOOP);
    CKLFileReplace replace;
    ASSERT_EQ(replace.Begin(Utf16(entry).c_str(), 0, KLLinkRule::kEntryItself), 0);
    std::fputs("new", replace.File());
    ASSERT_EQ(replace.Commit(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(entry));
    EXPECT_EQ(Text(entry), "new");
    EXPECT_EQ(Text(other), "other");
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
  }
  EXPECT_EQ(CKLFileReplace().Begin(Utf16(dir).c_str(), 0, KLLinkRule::kEntryItself), EISDIR);
  EXPECT_TRUE(Leftovers(dir, {"entry", "other"}).empty());
}

}  // namespace
