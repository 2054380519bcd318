#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/registry_hive.h"
#include "platform/registry_limits.h"
#include "tests/platform/registry_test_util.h"
#include "tests/support/test_support.h"

namespace {

using kltest::DumpRegistry;
using kltest::ReadFile;
using kltest::WriteFile;

class RegistryTest : public kltest::RegistryFixture {
 protected:
  HKEY Create(HKEY parent, const char16_t* path, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              &key, disposition),
              ERROR_SUCCESS);
    return key;
  }

  static LONG SetSz(HKEY key, const char16_t* name, std::u16string_view text) {
    std::u16string s(text);
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                          static_cast<DWORD>((s.size() + 1) * 2));
  }

  static LONG SetDword(HKEY key, const char16_t* name, DWORD v) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  }

  // The REG_SZ value's text, or "<error N>".
  static std::u16string GetSz(HKEY key, const char16_t* name) {
    char16_t buf[512];
    DWORD cb = sizeof buf, type = 0;
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    if (rc != ERROR_SUCCESS) return u"<error " + Wide(std::to_string(rc)) + u">";
    if (type != REG_SZ || cb < 2) return u"<bad type>";
    return std::u16string(buf, cb / 2 - 1);
  }

  static std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

  // Sets a REG_SZ value from another process; true when it did.
  static bool SetSzInChild(HKEY root, const char16_t* path, const char16_t* name, std::u16string_view text) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      HKEY c;
      const bool ok = RegOpenKeyExW(root, path, 0, KEY_ALL_ACCESS, &c) == ERROR_SUCCESS && SetSz(c, name, text) == ERROR_SUCCESS;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string HiveFile(const char* name) const { return dir_ + "/" + name; }

  // Points the registry at a copy of the current directory, so everything is read back from disk.
  void ReloadFromCopy() {
    std::string copy = dir_ + "-copy" + std::to_string(++copies_);
    std::filesystem::copy(dir_, copy);
    dir_ = copy;
    setenv("KELVO_REGISTRY_DIR", dir_.c_str(), 1);
  }

  int copies_ = 0;
};

TEST_F(RegistryTest, CreateOpenSetQueryAndCaseInsensitiveNames) {
  DWORD disp = 0;
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Kelvo\\Test", &disp);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetSz(k, u"Name", u"Hello"), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(k, nullptr, u"default text"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k, u"Count", 42), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);

  HKEY again = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\kelvo\\TEST", &disp);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  RegCloseKey(again);

  HKEY r;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\KELVO\\test", 0, KEY_READ, &r), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(r, u"NAME"), u"Hello");
  EXPECT_EQ(GetSz(r, u""), u"default text");
  EXPECT_EQ(GetSz(r, nullptr), u"default text");
  DWORD v = 0, cb = 4, type = 0;
  EXPECT_EQ(RegQueryValueExW(r, u"count", nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(v, 42u);

  // Size query with no buffer, a short buffer, and an existence check with neither.
  cb = 0;
  EXPECT_EQ(RegQueryValueExW(r, u"Name", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 12u);
  BYTE small[4] = {9, 9, 9, 9};
  cb = sizeof small;
  EXPECT_EQ(RegQueryValueExW(r, u"Name", nullptr, &type, small, &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, 12u);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(RegQueryValueExW(r, u"Name", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(r, u"Name", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(r, u"Missing", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);

  // The key's spelling is kept from its creation.
  HKEY parent;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KELVO", 0, KEY_READ, &parent), ERROR_SUCCESS);
  char16_t name[32];
  DWORD cch = 32;
  ASSERT_EQ(RegEnumKeyExW(parent, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, cch), u"Test");
  RegCloseKey(parent);

  // A handle opened for reading cannot write.
  EXPECT_EQ(SetSz(r, u"Name", u"x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(r, u"Name"), ERROR_ACCESS_DENIED);
  RegCloseKey(r);
}

TEST_F(RegistryTest, OpenFailuresAndBadArguments) {
  HKEY k = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Nope", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Nope", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"a\\\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\a", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_BAD_PATHNAME);
  std::u16string longName(256, u'x');
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, longName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            nullptr),
            ERROR_INVALID_PARAMETER);
  HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
  EXPECT_EQ(RegOpenKeyExW(bogus, u"x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)), u"x", 0, KEY_READ, &k),
            ERROR_INVALID_HANDLE);

  // A closed handle is refused, not used.
  HKEY c = Create(HKEY_CURRENT_USER, u"Closed");
  EXPECT_EQ(RegCloseKey(c), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(c), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetSz(c, u"v", u"x"), ERROR_INVALID_HANDLE);

  // The predefined keys need no closing; a trailing separator is accepted.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Closed\\", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, u"v", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
}

TEST_F(RegistryTest, EnumerationOrderAndBufferSizes) {
  HKEY k = Create(HKEY_CURRENT_USER, u"Enum");
  for (const char16_t* n : {u"beta", u"Alpha", u"gamma", u"ALPHA2"}) RegCloseKey(Create(k, n));
  ASSERT_EQ(SetSz(k, u"zeta", u"1"), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(k, u"alpha", u"22"), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(k, u"ZETA", u"333"), ERROR_SUCCESS);  // same value, replaced in place

  std::vector<std::u16string> keys;
  char16_t name[64];
  DWORD cch;
  for (DWORD i = 0;; ++i) {
    cch = 64;
    LONG rc = RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    keys.emplace_back(name, cch);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"ALPHA2", u"beta", u"gamma"}));
  cch = 6;  // "ALPHA2" needs 7 with its NUL
  EXPECT_EQ(RegEnumKeyExW(k, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = 7;
  EXPECT_EQ(RegEnumKeyExW(k, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(cch, 6u);

  // Values come in the order first set, with their data.
  DWORD type, cb;
  BYTE data[16];
  cch = 64;
  cb = sizeof data;
  ASSERT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, &type, data, &cb), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, cch), u"zeta");
  EXPECT_EQ(cb, 8u);
  cch = 64;
  cb = 2;
  EXPECT_EQ(RegEnumValueW(k, 1, name, &cch, nullptr, &type, data, &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, 6u);
  cch = 5;
  cb = sizeof data;
  EXPECT_EQ(RegEnumValueW(k, 1, name, &cch, nullptr, &type, data, &cb), ERROR_MORE_DATA);
  cch = 64;
  EXPECT_EQ(RegEnumValueW(k, 2, name, &cch, nullptr, &type, data, &cb), ERROR_NO_MORE_ITEMS);

  DWORD subkeys, maxKey, values, maxName, maxData;
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subkeys, &maxKey, nullptr, &values, &maxName,
                             &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 4u);
  EXPECT_EQ(maxKey, 6u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxName, 5u);
  EXPECT_EQ(maxData, 8u);

  HKEY noEnum;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Enum", 0, KEY_QUERY_VALUE, &noEnum), ERROR_SUCCESS);
  cch = 64;
  EXPECT_EQ(RegEnumKeyExW(noEnum, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(noEnum);
  RegCloseKey(k);
}

TEST_F(RegistryTest, DeleteKeyTreeAndValue) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Del\\A\\B");
  ASSERT_EQ(SetSz(k, u"v", u"x"), ERROR_SUCCESS);
  HKEY a;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Del\\A", 0, KEY_ALL_ACCESS, &a), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Del\\A"), ERROR_ACCESS_DENIED);  // it has a subkey
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Del\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(k, u"V"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(k, u"v"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(a, u"b"), ERROR_SUCCESS);
  // The open handle of a deleted key reports that it is gone.
  EXPECT_EQ(SetSz(k, u"v", u"x"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);

  RegCloseKey(Create(a, u"X\\Y\\Z"));
  ASSERT_EQ(SetSz(a, u"kept", u"no"), ERROR_SUCCESS);
  // Without a subkey name, only what is below goes.
  EXPECT_EQ(RegDeleteTreeW(a, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(DumpRegistry(), "HKLM\\Del\nHKLM\\Del\\A\n");
  RegCloseKey(Create(a, u"X\\Y"));
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"del"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"del"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DumpRegistry(), "");
  HKEY readOnly;
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Ro\\Sub"));
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Ro", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(readOnly, u"Sub"), ERROR_ACCESS_DENIED);
  RegCloseKey(readOnly);
  RegCloseKey(a);
}

TEST_F(RegistryTest, ClassesRootMergesUserOverMachine) {
  HKEY m = Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{A}");
  ASSERT_EQ(SetSz(m, nullptr, u"machine"), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(m, u"OnlyMachine", u"m"), ERROR_SUCCESS);
  RegCloseKey(Create(m, u"InprocServer32"));
  HKEY u = Create(HKEY_CURRENT_USER, u"Software\\Classes\\clsid\\{a}");
  ASSERT_EQ(SetSz(u, nullptr, u"user"), ERROR_SUCCESS);
  RegCloseKey(Create(u, u"Control"));
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{B}"));

  HKEY c;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{A}", 0, KEY_READ, &c), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(c, nullptr), u"user");
  EXPECT_EQ(GetSz(c, u"OnlyMachine"), u"m");
  std::string listing;
  kltest::DumpKey(c, "C", listing);
  EXPECT_EQ(listing, "C :  = 1:117,0,115,0,101,0,114,0,0,0,\nC : OnlyMachine = 1:109,0,0,0,\nC\\Control\nC\\InprocServer32\n");
  RegCloseKey(c);
  HKEY clsid;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &clsid), ERROR_SUCCESS);
  DWORD subkeys = 0;
  ASSERT_EQ(RegQueryInfoKeyW(clsid, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 2u);
  RegCloseKey(clsid);

  // Writes through HKCR land in the machine's classes, even for a key only the user has.
  HKEY w = Create(HKEY_CLASSES_ROOT, u"CLSID\\{B}\\New");
  ASSERT_EQ(SetSz(w, u"v", u"1"), ERROR_SUCCESS);
  RegCloseKey(w);
  HKEY check;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{B}\\New", 0, KEY_READ, &check),
            ERROR_SUCCESS);
  RegCloseKey(check);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{B}\\New", 0, KEY_READ, &check),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{A}"), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{A}", 0, KEY_READ, &c), ERROR_SUCCESS);  // the user's
  EXPECT_EQ(GetSz(c, u"OnlyMachine"), u"<error 2>");
  RegCloseKey(c);
  RegCloseKey(m);
  RegCloseKey(u);
}

TEST_F(RegistryTest, OddNamesAndDataSurviveTheFile) {
  HKEY k = Create(HKEY_CURRENT_USER, u"Odd \"quoted\" [key] \u00e9\u4e2d");
  const std::u16string names[] = {u"back\\slash", u"quote\"", u"ctl\n\t\x01", u"pair \U0001F600",
                                  std::u16string(u"lone ") + char16_t(0xD800), u"@", u"%PATH%"};
  for (const std::u16string& n : names) ASSERT_EQ(SetSz(k, n.c_str(), n), ERROR_SUCCESS);
  const BYTE bin[] = {0, 1, 2, 0xFF};
  ASSERT_EQ(RegSetValueExW(k, u"bin", 0, REG_BINARY, bin, sizeof bin), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, u"empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  const char16_t multi[] = u"a\0b\0";
  ASSERT_EQ(RegSetValueExW(k, u"multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi),
            ERROR_SUCCESS);
  const char16_t noNul[] = {u'a', u'b'};
  ASSERT_EQ(RegSetValueExW(k, u"unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(noNul), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, u"odd length", 0, REG_EXPAND_SZ, bin, 3), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k, u"dword", 0xDEADBEEF), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, u"short dword", 0, REG_DWORD, bin, 2), ERROR_SUCCESS);
  RegCloseKey(k);

  std::string before = DumpRegistry();
  ReloadFromCopy();
  EXPECT_EQ(DumpRegistry(), before);
  auto text = ReadFile(HiveFile("HKEY_CURRENT_USER.reg"));
  ASSERT_TRUE(text);
  std::string s(text->begin(), text->end());
  EXPECT_NE(s.find("\"dword\"=dword:deadbeef\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\"back\\\\slash\"=sz:\"back\\\\slash\"\n"), std::string::npos) << s;
}

TEST_F(RegistryTest, DamagedHivesReadAsEmptyAndAreKeptAside) {
  const std::string good = "kelvo-registry 1\n[\"\"]\n[\"Software\\\\Kelvo\"]\n\"Name\"=sz:\"x\"\n";
  const std::string deep = [] {
    std::string p;
    for (int i = 0; i < 600; ++i) p += i ? "\\\\k" : "k";
    return "kelvo-registry 1\n[\"" + p + "\"]\n";
  }();
  const std::string cases[] = {
      "",
      "garbage",
      std::string("\0\xff\xfe binary", 10),
      "kelvo-registry 2\n",
      "kelvo-registry 1",                                          // header without newline
      good.substr(0, good.size() - 1),                             // cut in the last line
      good.substr(0, good.size() - 6),                             // cut inside a string
      "kelvo-registry 1\n\"v\"=sz:\"x\"\n",                        // value before any key
      "kelvo-registry 1\n[\"a\\\\\\\\b\"]\n",                      // empty key name
      "kelvo-registry 1\n[\"" + std::string(300, 'k') + "\"]\n",   // name too long
      deep,                                                        // too deep
      "kelvo-registry 1\n[\"a\"]\n\"v\"=sz:\"\xc3\x28\"\n",        // bad UTF-8
      "kelvo-registry 1\n[\"a\"]\n\"v\"=sz:\"\xed\xa0\x80\"\n",    // encoded surrogate
      "kelvo-registry 1\n[\"a\"]\n\"v\"=sz:\"\\q\"\n",             // unknown escape
      "kelvo-registry 1\n[\"a\"]\n\"v\"=sz:\"\\u12\"\n",           // short escape
      "kelvo-registry 1\n[\"a\"]\n\"v\"=dword:123\n",              // short dword
      "kelvo-registry 1\n[\"a\"]\n\"v\"=hex(3):abc\n",             // odd hex
      "kelvo-registry 1\n[\"a\"]\n\"v\"=hex(99999999999):ab\n",    // type too large
      "kelvo-registry 1\n[\"a\"]\n\"v\"=qword:1\n",                // unknown type
      "kelvo-registry 1\n[\"a\"] trailing\n",
  };
  int n = 0;
  for (const std::string& content : cases) {
    SCOPED_TRACE(++n);
    SetUp();  // a fresh directory
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(WriteFile(HiveFile("HKEY_LOCAL_MACHINE.reg"), content));
    EXPECT_EQ(DumpRegistry(), "");
    HKEY k;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"a", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    // The next write starts a sound hive and moves the damaged one aside.
    k = Create(HKEY_LOCAL_MACHINE, u"Fresh");
    RegCloseKey(k);
    EXPECT_EQ(DumpRegistry(), "HKLM\\Fresh\n");
    auto kept = ReadFile(HiveFile("HKEY_LOCAL_MACHINE.reg.damaged"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::string(kept->begin(), kept->end()), content);
  }

  // The sound form reads back.
  SetUp();
  std::filesystem::create_directories(dir_);
  ASSERT_TRUE(WriteFile(HiveFile("HKEY_LOCAL_MACHINE.reg"), good));
  HKEY k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\kelvo", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, u"Name"), u"x");
  RegCloseKey(k);

  // Every one-byte change of a sound file is read without harm.
  std::string rich;
  {
    SetUp();
    HKEY r = Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{1234}\\InprocServer32");
    SetSz(r, nullptr, u"/usr/lib/\u00e9x.so");
    SetSz(r, u"ThreadingModel", u"Apartment");
    SetDword(r, u"n", 7);
    RegCloseKey(r);
    auto bytes = ReadFile(HiveFile("HKEY_LOCAL_MACHINE.reg"));
    ASSERT_TRUE(bytes);
    rich.assign(bytes->begin(), bytes->end());
  }
  for (size_t i = 0; i < rich.size(); ++i) {
    for (char c : {'\0', '"', '\\', '\n', '[', '\xc3', 'z'}) {
      std::string mutated = rich;
      mutated[i] = c;
      SetUp();
      std::filesystem::create_directories(dir_);
      ASSERT_TRUE(WriteFile(HiveFile("HKEY_LOCAL_MACHINE.reg"), mutated));
      DumpRegistry();
    }
  }
}

TEST_F(RegistryTest, SeesChangesMadeByAnotherProcess) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Shared");
  ASSERT_EQ(SetSz(k, u"v", u"parent"), ERROR_SUCCESS);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HKEY c;
    bool ok = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Shared", 0, KEY_ALL_ACCESS, &c) == ERROR_SUCCESS &&
              GetSz(c, u"v") == u"parent" && SetSz(c, u"v", u"child") == ERROR_SUCCESS &&
              RegCloseKey(Create(c, u"FromChild")) == ERROR_SUCCESS;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(GetSz(k, u"v"), u"child");
  EXPECT_EQ(DumpRegistry(), "HKLM\\Shared\nHKLM\\Shared : v = 1:99,0,104,0,105,0,108,0,100,0,0,0,\nHKLM\\Shared\\FromChild\n");
  RegCloseKey(k);
}

// All values of a key at once are those the index-by-index enumeration gives, in its order and
// ANSI form; each call reads the hives again, so a value another process wrote after a first
// enumeration is in the next one.
TEST_F(RegistryTest, EnumeratesAllValuesAsOneAndSeesLaterChanges) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Listed");
  ASSERT_EQ(SetSz(k, u"b", u"caf\u00e9.ttf"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k, u"a", 7), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(k, nullptr, u"default"), ERROR_SUCCESS);
  std::vector<KLRegValueA> one;
  for (DWORD i = 0;; ++i) {
    char name[64];
    BYTE data[64];
    DWORD cch = sizeof name, cb = sizeof data, type = 0;
    const LONG rc = RegEnumValueA(k, i, name, &cch, nullptr, &type, data, &cb);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    one.push_back({std::string(name, cch), type, std::string(reinterpret_cast<char*>(data), cb)});
  }
  std::vector<KLRegValueA> all;
  ASSERT_EQ(KLRegEnumValuesA(k, &all), ERROR_SUCCESS);
  ASSERT_EQ(all.size(), 3u);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].name, one[i].name) << i;
    EXPECT_EQ(all[i].type, one[i].type) << i;
    EXPECT_EQ(all[i].data, one[i].data) << i;
  }

  ASSERT_TRUE(SetSzInChild(HKEY_LOCAL_MACHINE, u"Listed", u"c", u"later.ttf"));
  ASSERT_EQ(KLRegEnumValuesA(k, &all), ERROR_SUCCESS);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].name, "c");
  EXPECT_EQ(all[3].data, std::string("later.ttf", 10));  // with the string's NUL
  RegCloseKey(k);
  EXPECT_EQ(KLRegEnumValuesA(k, &all), ERROR_INVALID_HANDLE);
}

// A hive is read whatever the order of its keys: a key after its subkeys, a path that comes back
// to an earlier branch, a key spelt in another case than where it first appeared; strings mixing
// plain runs with escapes and UTF-8. It is written back in the one sorted form.
TEST(RegistryHive, ReadsKeysInAnyOrderAndWritesThemSorted) {
  const std::string text =
      "kelvo-registry 1\n"
      "[\"A\\\\B\\\\C\"]\n"
      "\"v\"=sz:\"plain \\\"q\\\" \\\\ \\u0001 caf\xC3\xA9 \xF0\x9F\x98\x80 end\"\n"
      "[\"A\"]\n"
      "@=dword:0000002a\n"
      "\n"
      "[\"a\\\\b\"]\n"
      "\"w\"=expand:\"x\"\n"
      "[\"Z\"]\n"
      "[\"A\\\\D\"]\n"
      "[\"A\\\\B\\\\C\\\\E\"]\n"
      "\"h\"=hex(3):00ff\n";
  const std::string sorted =
      "kelvo-registry 1\n"
      "[\"\"]\n"
      "[\"A\"]\n"
      "@=dword:0000002a\n"
      "[\"A\\\\B\"]\n"
      "\"w\"=expand:\"x\"\n"
      "[\"A\\\\B\\\\C\"]\n"
      "\"v\"=sz:\"plain \\\"q\\\" \\\\ \\u0001 caf\xC3\xA9 \xF0\x9F\x98\x80 end\"\n"
      "[\"A\\\\B\\\\C\\\\E\"]\n"
      "\"h\"=hex(3):00ff\n"
      "[\"A\\\\D\"]\n"
      "[\"Z\"]\n";
  for (const std::string& given : {text, sorted}) {
    KLRegKey root;
    ASSERT_TRUE(KLRegParseHive(given, root));
    EXPECT_EQ(KLRegSerializeHive(root), sorted);
  }
  // A string cut short, or a stray byte of UTF-8, damages the hive.
  for (const char* damaged : {"kelvo-registry 1\n[\"A\"]\n\"v\"=sz:\"abc\n",
                              "kelvo-registry 1\n[\"A\xC3\"]\n", "kelvo-registry 1\n[\"A\\\"]\n"}) {
    KLRegKey root;
    EXPECT_FALSE(KLRegParseHive(damaged, root)) << damaged;
  }
}

// Keys written right below the key before them (as a hive lists them) read as the same tree as
// when each path stands alone: names with escapes and UTF-8 in the shared part, a name that only
// starts like the key before, a subkey two levels down, another spelling of a key. A name read
// that way is checked as any other: empty, with a NUL, or one level too deep damages the hive.
TEST(RegistryHive, SubkeysBelowTheKeyBeforeReadAsWholePaths) {
  // The line of a key whose path is written `path` between the quotes; \\ separates names.
  auto key = [](const std::string& path) { return "[\"" + path + "\"]\n"; };
  const std::string sep = "\\\\";
  const std::string q = "Q\\\"t\\u0001 caf\xC3\xA9";
  const std::string sub = q + sep + "Sub";
  const std::vector<std::string> blocks = {
      key(q) + "\"v\"=sz:\"1\"\n",
      key(sub) + "@=dword:00000002\n",
      key(sub + sep + "Two"),
      key(sub + sep + "Twofold"),
      key(sub + sep + "Twofold" + sep + "Down" + sep + "Deep") + "\"w\"=sz:\"3\"\n",
      key("q\\\"T\\u0001 caf\xC3\xA9" + sep + "SUB" + sep + "x") + "\"z\"=sz:\"4\"\n",
  };
  // After the root's line no path extends the one before.
  std::string listed = "kelvo-registry 1\n", alone = listed;
  for (const std::string& b : blocks) {
    listed += b;
    alone += key("") + b;
  }
  KLRegKey a, b;
  ASSERT_TRUE(KLRegParseHive(listed, a));
  ASSERT_TRUE(KLRegParseHive(alone, b));
  const std::string sorted = KLRegSerializeHive(a);
  EXPECT_EQ(sorted, KLRegSerializeHive(b));
  EXPECT_EQ(sorted, "kelvo-registry 1\n" + key("") + key(q) + "\"v\"=sz:\"1\"\n" + key(sub) +
                        "@=dword:00000002\n" + key(sub + sep + "Two") + key(sub + sep + "Twofold") +
                        key(sub + sep + "Twofold" + sep + "Down") +
                        key(sub + sep + "Twofold" + sep + "Down" + sep + "Deep") +
                        "\"w\"=sz:\"3\"\n" + key(sub + sep + "x") + "\"z\"=sz:\"4\"\n");

  std::string deep = "kelvo-registry 1\n";
  std::string path = "k";
  for (int depth = 1; depth <= kKLRegMaxDepth; ++depth, path += sep + "k") deep += key(path);
  KLRegKey deepest;
  EXPECT_TRUE(KLRegParseHive(deep, deepest));
  const std::string a1 = "kelvo-registry 1\n" + key("A");
  for (const std::string& damaged :
       {deep + key(path), a1 + key("A" + sep), a1 + key("A" + sep + sep + "B"),
        a1 + key("A" + sep + "B\\u0000")}) {
    KLRegKey root;
    EXPECT_FALSE(KLRegParseHive(damaged, root)) << damaged.substr(damaged.size() - 20);
  }

  // A separator written as the escape \u005c separates names as \\ does, also in the part a
  // path shares with the key before; read whole or for the one path.
  const std::string escaped = "kelvo-registry 1\n" + key("U\\u005cV") + key("U\\u005cV" + sep + "W") + "\"x\"=sz:\"5\"\n";
  KLRegKey whole, one;
  ASSERT_TRUE(KLRegParseHive(escaped, whole));
  EXPECT_EQ(KLRegSerializeHive(whole), "kelvo-registry 1\n" + key("") + key("U") + key("U" + sep + "V") +
                                           key("U" + sep + "V" + sep + "W") + "\"x\"=sz:\"5\"\n");
  const KLRegPath path3 = {u"u", u"v", u"w"};
  ASSERT_TRUE(KLRegParseHive(escaped, one, &path3));
  const KLRegKey* w = KLRegFind(one, path3);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->name, u"W");
  EXPECT_NE(w->FindValue(u"X"), nullptr);
}

// The key at `path` as a parse left it: its spelling and its values in order, or "absent".
std::string DescribeKey(KLRegKey& root, const KLRegPath& path) {
  const KLRegKey* key = KLRegFind(root, path);
  if (!key) return "absent";
  std::string out(key->name.begin(), key->name.end());
  for (const KLRegValue& v : key->values) {
    out += " [" + std::string(v.name.begin(), v.name.end()) + "/" + std::to_string(v.type) + ":";
    for (BYTE b : v.data) out += std::to_string(b) + ",";
    out += "]";
  }
  return out;
}

// Reading only the keys on one path gives that key as reading the whole hive does: the spelling
// of the first path through it, the values of every section that names it (in any case, before
// or after its subkeys, written whole or below the key before), and no key that the hive lacks;
// a hive damaged anywhere, even far from the path, is damaged either way.
TEST(RegistryHive, OnePathReadsAsTheWholeHiveHasIt) {
  const std::string text =
      "kelvo-registry 1\n"
      "[\"\"]\n"
      "@=sz:\"root\"\n"
      "[\"Soft\\\\Classes\\\\CLSID\\\\{A}\\\\InprocServer32\"]\n"
      "@=sz:\"/a.so\"\n"
      "[\"Soft\\\\Classes\\\\CLSID\\\\{A}\\\\InprocServer32\\\\Deeper\"]\n"
      "\"x\"=dword:00000001\n"
      "[\"Soft\\\\Classes\\\\CLSID\\\\{B}\"]\n"
      "\"ThreadingModel\"=sz:\"Free\"\n"
      "[\"SOFT\\\\classes\\\\clsid\\\\{a}\"]\n"
      "@=sz:\"A class\"\n"
      "[\"Soft\\\\Classes\\\\CLSID\\\\{A}\\\\InprocServer32\"]\n"
      "\"ThreadingModel\"=sz:\"Both\"\n"
      "@=sz:\"/b.so\"\n"
      "[\"Soft\\\\Cl\\u0061sses\\\\Caf\xC3\xA9\"]\n"
      "\"v\"=hex(3):00ff\n"
      "[\"Other\"]\n"
      "\"w\"=expand:\"%x%\"\n";
  const std::vector<KLRegPath> paths = {
      {},
      {u"Soft"},
      {u"soft", u"CLASSES"},
      {u"Soft", u"Classes", u"CLSID", u"{A}"},
      {u"Soft", u"Classes", u"CLSID", u"{a}", u"InprocServer32"},
      {u"Soft", u"Classes", u"CLSID", u"{A}", u"InprocServer32", u"Deeper"},
      {u"Soft", u"Classes", u"CLSID", u"{B}"},
      {u"Soft", u"Classes", u"CAF\u00C9"},
      {u"Soft", u"Classes", u"CLSID", u"{C}"},
      {u"Soft", u"Classes", u"CLSID", u"{A}", u"InprocServer3"},
      {u"Other"},
      {u"Other", u"More"},
      {u"Missing"},
  };
  KLRegKey whole;
  ASSERT_TRUE(KLRegParseHive(text, whole));
  for (const KLRegPath& path : paths) {
    KLRegKey some;
    ASSERT_TRUE(KLRegParseHive(text, some, &path));
    EXPECT_EQ(DescribeKey(some, path), DescribeKey(whole, path)) << path.size();
  }
  // Several paths read one after another into one tree, as a process asks for them.
  KLRegKey asked;
  for (const KLRegPath& path : paths) ASSERT_TRUE(KLRegParseHive(text, asked, &path));
  for (const KLRegPath& path : paths) EXPECT_EQ(DescribeKey(asked, path), DescribeKey(whole, path));
  // The same when the paths after the first trust the text the first one found sound.
  KLRegKey trusted;
  for (size_t i = 0; i < paths.size(); ++i) ASSERT_TRUE(KLRegParseHive(text, trusted, &paths[i], i > 0));
  for (const KLRegPath& path : paths) EXPECT_EQ(DescribeKey(trusted, path), DescribeKey(whole, path));

  // Every one-byte change of the text reads alike both ways, damaged or not.
  for (size_t i = 0; i < text.size(); ++i) {
    for (char c : {'\0', '"', '\\', '\n', '[', '\xc3', 'a', 'u'}) {
      std::string changed = text;
      changed[i] = c;
      KLRegKey all;
      const bool sound = KLRegParseHive(changed, all);
      for (size_t p : {size_t{0}, size_t{4}, size_t{7}}) {
        KLRegKey some;
        ASSERT_EQ(KLRegParseHive(changed, some, &paths[p]), sound) << i << " " << int(c);
        if (sound) {
          EXPECT_EQ(DescribeKey(some, paths[p]), DescribeKey(all, paths[p])) << i << " " << int(c);
        }
      }
    }
  }

  const KLRegPath path = {u"Soft", u"Classes", u"CLSID", u"{B}"};
  for (const std::string& damaged : {text + "[\"Other\"]\n\"w\"=sz:\"cut\n", text + "[\"Other\\\\\\\\x\"]\n",
                                     text + "\"w\"=dword:1\n", "kelvo-registry 1\n\"v\"=sz:\"x\"\n" + text.substr(17)}) {
    KLRegKey a, b;
    EXPECT_FALSE(KLRegParseHive(damaged, a));
    EXPECT_FALSE(KLRegParseHive(damaged, b, &path));
  }
}

// A hive read from its file answers every read as a whole one: a key asked for first, another
// one after it, a listing, and a change made after a read keeps every key the file had.
TEST_F(RegistryTest, KeysReadOneAfterAnotherFromTheFile) {
  HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{A}\\InprocServer32");
  SetSz(k, nullptr, u"/a.so");
  SetSz(k, u"ThreadingModel", u"Both");
  RegCloseKey(k);
  k = Create(HKEY_CURRENT_USER, u"Software\\Kelvo\\Sub");
  RegCloseKey(k);
  k = Create(HKEY_CURRENT_USER, u"Software\\Kelvo");
  SetSz(k, u"Name", u"x");
  RegCloseKey(k);
  const std::string all = DumpRegistry();

  for (bool change : {false, true}) {
    SCOPED_TRACE(change);
    ReloadFromCopy();
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{a}\\InprocServer32", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(k, nullptr), u"/a.so");
    EXPECT_EQ(GetSz(k, u"ThreadingModel"), u"Both");
    RegCloseKey(k);
    std::string expected = all;
    if (change) {
      ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kelvo\\Sub", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
      EXPECT_EQ(SetSz(k, u"Later", u"y"), ERROR_SUCCESS);
      RegCloseKey(k);
      ReloadFromCopy();
      expected = DumpRegistry();
      // Everything the file had, and the new value.
      const std::string later = "HKCU\\Software\\Kelvo\\Sub : Later = 1:121,0,0,0,\n";
      const size_t at = expected.find(later);
      ASSERT_NE(at, std::string::npos) << expected;
      EXPECT_EQ(expected.substr(0, at) + expected.substr(at + later.size()), all);
    }
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\KELVO", 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(k, u"Name"), u"x");
    char16_t name[16];
    DWORD cch = 16;
    EXPECT_EQ(RegEnumKeyExW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, cch), u"Sub");
    RegCloseKey(k);
    EXPECT_EQ(DumpRegistry(), expected);
  }
}

// Keys read one by one from the file, more of them than are read alone before the hive is read
// whole, answer as the whole hive does, in any case of their names; a value another process
// writes meanwhile is read by the next look.
TEST_F(RegistryTest, ManyKeysReadOneByOneAnswerAsTheWholeHive) {
  HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{A}\\InprocServer32");
  SetSz(k, nullptr, u"/a.so");
  RegCloseKey(k);
  k = Create(HKEY_CURRENT_USER, u"Software\\Kelvo\\Sub");
  SetSz(k, u"v", u"sub");
  RegCloseKey(k);
  k = Create(HKEY_CURRENT_USER, u"Software\\Kelvo");
  SetSz(k, u"Name", u"x");
  SetDword(k, u"n", 7);
  RegCloseKey(k);
  const std::vector<std::tuple<HKEY, const char16_t*, const char16_t*>> reads = {
      {HKEY_CLASSES_ROOT, u"clsid\\{a}\\INPROCSERVER32", nullptr},
      {HKEY_CURRENT_USER, u"SOFTWARE\\kelvo", u"NAME"},
      {HKEY_CURRENT_USER, u"Software\\Kelvo\\sub", u"v"},
      {HKEY_CURRENT_USER, u"Software\\Kelvo\\Missing", u"v"},
      {HKEY_CURRENT_USER, u"Software", u"v"},
      {HKEY_CLASSES_ROOT, u"CLSID\\{A}", nullptr},
      {HKEY_CURRENT_USER, u"Software\\Kelvo", u"Name"},
      {HKEY_CURRENT_USER, u"Software\\Kelvo\\Sub\\Deeper", nullptr},
      {HKEY_CURRENT_USER, u"Software\\Kelvo\\SUB", u"V"},
  };
  auto readAll = [&] {
    std::vector<std::u16string> answers;
    for (const auto& [root, path, name] : reads) {
      HKEY key;
      const LONG rc = RegOpenKeyExW(root, path, 0, KEY_READ, &key);
      answers.push_back(rc != ERROR_SUCCESS ? u"<open " + Wide(std::to_string(rc)) + u">" : GetSz(key, name));
      if (rc == ERROR_SUCCESS) RegCloseKey(key);
    }
    return answers;
  };
  ReloadFromCopy();
  const std::vector<std::u16string> oneByOne = readAll();
  ReloadFromCopy();
  DumpRegistry();  // reads both hives whole
  EXPECT_EQ(readAll(), oneByOne);
  EXPECT_EQ(oneByOne[0], u"/a.so");
  EXPECT_EQ(oneByOne[2], u"sub");
  EXPECT_EQ(oneByOne[3], u"<open 2>");

  ReloadFromCopy();
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kelvo", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, u"Name"), u"x");
  ASSERT_TRUE(SetSzInChild(HKEY_CURRENT_USER, u"Software\\Kelvo", u"Name", u"from child"));
  EXPECT_EQ(GetSz(k, u"Name"), u"from child");
  RegCloseKey(k);
}

// The machine's built-in keys (the code pages' fonts, the installed fonts) are found by their
// path whichever of them a process asks for first, through HKEY_LOCAL_MACHINE or the classes.
TEST_F(RegistryTest, BuiltInKeysAreFoundWhicheverIsAskedFirst) {
  const std::vector<std::pair<HKEY, const char16_t*>> lookups = {
      {HKEY_CLASSES_ROOT, u"MIME\\Database\\Codepage\\936"},
      {HKEY_LOCAL_MACHINE, u"Software"},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts"},
      {HKEY_LOCAL_MACHINE, u"software\\classes\\mime\\database\\codepage\\936"},
      {HKEY_LOCAL_MACHINE, u"Software\\Classes"},
      {HKEY_CLASSES_ROOT, u"MIME\\Database\\Codepage\\1201"},
  };
  // What each lookup finds: whether the key opens, and its proportional font.
  auto look = [&](size_t i) {
    HKEY k;
    if (RegOpenKeyExW(lookups[i].first, lookups[i].second, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::u16string(u"-");
    std::u16string found = u"+" + GetSz(k, u"ProportionalFont");
    RegCloseKey(k);
    return found;
  };
  const char* fontDirs = std::getenv("KELVO_FONT_DIRS");
  const std::string keptFontDirs = fontDirs ? fontDirs : "";
  std::vector<std::u16string> seen;
  for (size_t first = 0; first < lookups.size(); ++first) {
    SCOPED_TRACE(first);
    // Another font setting makes the built-in keys again.
    setenv("KELVO_FONT_DIRS", (dir_ + "/fonts" + std::to_string(first)).c_str(), 1);
    std::vector<std::u16string> answers = {look(first)};
    for (size_t i = 0; i < lookups.size(); ++i) answers.push_back(look(i));
    EXPECT_EQ(answers[0], answers[first + 1]);
    answers.erase(answers.begin());
    if (seen.empty()) seen = answers;
    EXPECT_EQ(answers, seen);
  }
  if (fontDirs) {
    setenv("KELVO_FONT_DIRS", keptFontDirs.c_str(), 1);
  } else {
    unsetenv("KELVO_FONT_DIRS");
  }
  ASSERT_EQ(seen.size(), lookups.size());
  EXPECT_EQ(seen[0], u"+WenQuanYi Zen Hei");
  EXPECT_EQ(seen[1], u"+<error 2>");
  EXPECT_EQ(seen[3], seen[0]);
  EXPECT_EQ(seen[4], u"+<error 2>");
  EXPECT_EQ(seen[5], u"+Liberation Serif");
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  constexpr int kProcesses = 6;
  constexpr int kWrites = 40;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kWrites && ok; ++i) {
        std::u16string name = Wide("p" + std::to_string(p) + "-" + std::to_string(i));
        HKEY k;
        // Both hives, a shared key and keys of each writer's own.
        ok = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &k, nullptr) == ERROR_SUCCESS &&
             SetDword(k, name.c_str(), static_cast<DWORD>(p * 1000 + i)) == ERROR_SUCCESS &&
             RegCloseKey(k) == ERROR_SUCCESS;
        ok = ok && RegCreateKeyExW(HKEY_CURRENT_USER, (u"Keys\\" + name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                   nullptr, &k, nullptr) == ERROR_SUCCESS &&
             RegCloseKey(k) == ERROR_SUCCESS;
      }
      _exit(ok ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ReloadFromCopy();
  HKEY shared, keys;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, KEY_READ, &shared), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Keys", 0, KEY_READ, &keys), ERROR_SUCCESS);
  DWORD values = 0, subkeys = 0;
  RegQueryInfoKeyW(shared, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                   nullptr, nullptr);
  RegQueryInfoKeyW(keys, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr);
  EXPECT_EQ(values, static_cast<DWORD>(kProcesses * kWrites));
  EXPECT_EQ(subkeys, static_cast<DWORD>(kProcesses * kWrites));
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kWrites; ++i) {
      std::u16string name = Wide("p" + std::to_string(p) + "-" + std::to_string(i));
      DWORD v = 0, cb = 4;
      ASSERT_EQ(RegQueryValueExW(shared, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb),
                ERROR_SUCCESS);
      EXPECT_EQ(v, static_cast<DWORD>(p * 1000 + i));
    }
  }
  RegCloseKey(shared);
  RegCloseKey(keys);
  // No temporary file is left behind.
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST_F(RegistryTest, ThreadsShareOneRegistry) {
  constexpr int kThreads = 4;
  constexpr int kWrites = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kWrites; ++i) {
        HKEY k;
        std::u16string name = Wide("t" + std::to_string(t) + "-" + std::to_string(i));
        if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Threads", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            nullptr) != ERROR_SUCCESS) {
          continue;
        }
        SetDword(k, name.c_str(), static_cast<DWORD>(i));
        DWORD cb = 0;
        RegQueryValueExW(k, name.c_str(), nullptr, nullptr, nullptr, &cb);
        RegCloseKey(k);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  HKEY k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Threads", 0, KEY_READ, &k), ERROR_SUCCESS);
  DWORD values = 0;
  RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                   nullptr);
  EXPECT_EQ(values, static_cast<DWORD>(kThreads * kWrites));
  RegCloseKey(k);
}

TEST_F(RegistryTest, UnusableDirectoryFailsCleanly) {
  // A directory below a plain file can be neither made nor written, whoever runs the test.
  ASSERT_TRUE(WriteFile(dir_, "not a directory"));
  dir_ += "/registry";
  setenv("KELVO_REGISTRY_DIR", dir_.c_str(), 1);
  HKEY k = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, u"v", 0, REG_BINARY, nullptr, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DumpRegistry(), "");
}

}  // namespace
