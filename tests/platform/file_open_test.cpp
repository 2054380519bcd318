#include "platform/file_open.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Utf16;

TEST(WideOpen, NonLatinNamesOpenUnderTheirUtf8Name) {
  const std::string dir = kltest::TempDir();
  const std::u16string names[] = {u"\u03A9mega \u0444\u0430\u0439\u043B.pdf", u"\u65E5\u672C\u8A9E.pdf",
                                  u"emoji \U0001F4C4.pdf", u"plain.pdf"};
  for (const std::u16string& name : names) {
    std::u16string path = Utf16(dir) + u"/" + name;
    FILE* f = _wfopen(path.c_str(), u"wb+");
    ASSERT_NE(f, nullptr);
    EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
    fputs("%PDF-1.7", f);
    fclose(f);

    char utf8[512];
    ASSERT_GT(WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, utf8, sizeof(utf8), nullptr, nullptr), 0);
    auto data = kltest::ReadFile(utf8);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(std::string(data->begin(), data->end()), "%PDF-1.7");

    f = _wfopen(path.c_str(), u"rt");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    EXPECT_EQ(fread(buf, 1, sizeof(buf), f), 8u);
    fclose(f);
  }
}

TEST(WideOpen, RefusesWhatCannotBeNamedOrOpened) {
  const std::u16string dir = Utf16(kltest::TempDir());
  std::u16string lone = dir + u"/bad";
  lone.push_back(static_cast<char16_t>(0xD800));
  errno = 0;
  EXPECT_EQ(_wfopen(lone.c_str(), u"wb"), nullptr);
  EXPECT_EQ(errno, EINVAL);

  std::u16string ok = dir + u"/x.bin";
  errno = 0;
  EXPECT_EQ(_wfopen(ok.c_str(), u"w, ccs=UTF-8"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(_wfopen(ok.c_str(), u""), nullptr);
  EXPECT_EQ(_wfopen(u"", u"rb"), nullptr);
  EXPECT_EQ(_wfopen(nullptr, u"rb"), nullptr);

  errno = 0;
  EXPECT_EQ(_wfopen((dir + u"/missing.pdf").c_str(), u"rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(WideOpen, NamesThatAreNotUtf8TravelAsEscapes) {
  // Bytes the system accepts in a name but UTF-8 does not: lone continuation bytes, a lead byte
  // cut short, an overlong form, an encoded surrogate. They used to become U+FFFD on the way to
  // UTF-16, naming another file.
  const std::string dir = kltest::TempDir();
  const std::string raw[] = {"caf\xE9.pdf", "\x80\xFF\xC3", "\xC0\xAF", "\xED\xA0\x80x", "ok \xC3\xA9"};
  for (const std::string& name : raw) {
    const std::string path = dir + "/" + name;
    ASSERT_TRUE(kltest::WriteFile(path, std::string("%PDF")));
    WCHAR wide[512];
    ASSERT_GT(KLNameToUtf16(path.c_str(), wide, 512), 0);
    FILE* f = _wfopen(wide, u"rb");
    ASSERT_NE(f, nullptr) << kltest::Hex(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    fclose(f);
    f = KLOpenRegularFile(wide, u"rb");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  // Valid UTF-8 decodes as usual: no escape in it.
  WCHAR wide[8];
  ASSERT_EQ(KLNameToUtf16("\xC3\xA9\xF0\x9F\x93\x84", wide, 8), 3);
  EXPECT_EQ(wide[0], 0xE9);
  EXPECT_EQ(wide[1], 0xD83D);
  EXPECT_EQ(wide[2], 0xDCC4);
  EXPECT_EQ(KLNameToUtf16("abc", wide, 3), 0) << "no room for the NUL";
}

TEST(WideOpen, OnlyRegularFilesOpenAsDocuments) {
  const std::string dir = kltest::TempDir();
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    int error;
  };
  // A FIFO without a writer used to block the open; a device gave an endless read.
  for (const Case& c : {Case{dir, EISDIR}, Case{fifo, ENODEV}, Case{"/dev/zero", ENODEV},
                        Case{"/dev/null", ENODEV}}) {
    errno = 0;
    EXPECT_EQ(KLOpenRegularFile(Utf16(c.path).c_str(), u"rb"), nullptr) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
  }
  // Writing modes create, truncate and append as _wfopen does.
  const std::u16string file = Utf16(dir + "/new.bin");
  FILE* f = KLOpenRegularFile(file.c_str(), u"wb");
  ASSERT_NE(f, nullptr);
  fputs("12345", f);
  fclose(f);
  f = KLOpenRegularFile(file.c_str(), u"ab");
  ASSERT_NE(f, nullptr);
  fputs("6", f);
  fclose(f);
  f = KLOpenRegularFile(file.c_str(), u"rb+");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  EXPECT_EQ(fread(buf, 1, sizeof buf, f), 6u);
  fclose(f);
  f = KLOpenRegularFile(file.c_str(), u"w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(kltest::ReadFile(dir + "/new.bin")->size(), 0u);
  errno = 0;
  EXPECT_EQ(KLOpenRegularFile(file.c_str(), u"wx"), nullptr);
  EXPECT_EQ(errno, EEXIST);
}

TEST(WideOpen, ReservedRoomKeepsWhatTheFileHolds) {
  const std::string dir = kltest::TempDir();
  const std::u16string path = Utf16(dir + "/reserved.bin");
  FILE* f = KLOpenToWriteOver(path.c_str());
  ASSERT_NE(f, nullptr);
  fputs("abc", f);
  ASSERT_EQ(fflush(f), 0);
  // Room past the end reads as zeros after the bytes already there; less room than the file has
  // cuts nothing.
  struct Case {
    int64_t reserve;
    int64_t size;
  };
  for (const Case& c : {Case{100000, 100000}, Case{10, 100000}, Case{1, 100000}}) {
    EXPECT_TRUE(KLReserveFile(f, c.reserve)) << c.reserve;
    EXPECT_EQ(KLFileSystemSize(f), c.size) << c.reserve;
  }
  fclose(f);
  const auto data = kltest::ReadFile(dir + "/reserved.bin");
  ASSERT_TRUE(data.has_value());
  ASSERT_EQ(data->size(), 100000u);
  EXPECT_EQ(std::string(data->begin(), data->begin() + 4), std::string("abc\0", 4));
  EXPECT_EQ(std::count(data->begin(), data->end(), 0), 100000 - 3);
  // Nothing to reserve, or a file that is no regular file: false, and nothing changes.
  f = KLOpenToWriteOver(path.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(KLReserveFile(f, 0));
  EXPECT_FALSE(KLReserveFile(nullptr, 10));
  fclose(f);
  FILE* null = fopen("/dev/null", "wb");
  ASSERT_NE(null, nullptr);
  EXPECT_FALSE(KLReserveFile(null, 4096));
  fclose(null);
}

// A file written over is cut to the length written, after the bytes still in the stream's buffer
// reach it; a file of that length already keeps its bytes; a length past the end extends it.
TEST(WideOpen, CutFileLeavesTheLengthWritten) {
  const std::string dir = kltest::TempDir();
  const std::u16string path = Utf16(dir + "/cut.bin");
  FILE* f = KLOpenToWriteOver(path.c_str());
  ASSERT_NE(f, nullptr);
  fputs("0123456789", f);
  ASSERT_EQ(fflush(f), 0);
  rewind(f);
  fputs("ab", f);  // still buffered
  struct Case {
    int64_t length;
    const char* bytes;
  };
  for (const Case& c : {Case{6, "ab2345"}, Case{6, "ab2345"}, Case{3, "ab2"}, Case{5, "ab2\0\0"}}) {
    EXPECT_TRUE(KLCutFile(f, c.length)) << c.length;
    EXPECT_EQ(KLFileSystemSize(f), c.length);
    const auto data = kltest::ReadFile(dir + "/cut.bin");
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(std::string(data->begin(), data->end()), std::string(c.bytes, static_cast<size_t>(c.length))) << c.length;
  }
  EXPECT_FALSE(KLCutFile(f, -1));
  EXPECT_FALSE(KLCutFile(nullptr, 0));
  fclose(f);
}

}  // namespace
