#include "platform/file_open.h"

#include <errno.h>
#include <fcntl.h>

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

}  // namespace
