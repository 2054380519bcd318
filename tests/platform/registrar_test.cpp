/*
 * Runs registrar scripts through KLRegistrarRun and checks the result by reading keys back or by
 * comparing whole dumps of the registry. The class scripts are built from one template, and the
 * fixture registers or unregisters them as a set, for the machine or for the user, with the
 * replacements each script needs. Round trips compare the dump taken before registering with the
 * one after unregistering, so a leftover or a lost key shows up. The remaining tests give the
 * registrar hand-written scripts for quoting, number formats, foreign keys, syntax errors and a
 * registry that cannot be written.
 */
#include "platform/registrar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/platform/registry_test_util.h"
#include "tests/support/test_support.h"

namespace {

using kltest::DumpRegistry;
using Replacements = std::vector<std::pair<std::u16string, std::u16string>>;

// A root without a block is a valid script: the full registration below expects success from it.
const char16_t kRegistrarScript[] = u"HKCR\r\n";
const char16_t kModuleScriptBraced[] = u"\uFEFFHKCR\r\n{\r\n}\r\n";  // with a byte-order mark

// The shape of the class scripts: a document-like class and the two controls.
std::u16string ClassScript(const std::u16string& clsid, const std::u16string& coclass, bool control,
                           const std::u16string& bitmap, const std::u16string& threading) {
  // NoRemove keeps CLSID, the parent of other classes too, from being deleted on unregistering.
  // ForceRemove makes registering clear the class key before it is written.
  std::u16string s = u"HKCR\r\n{\r\n\tNoRemove CLSID\r\n\t{\r\n\t\tForceRemove " + clsid + u" = s '" + coclass +
                     u" class'\r\n\t\t{\r\n\t\t\tForceRemove Programmable\r\n"
                     u"\t\t\tInprocServer32 = s '%MODULE%'\r\n\t\t\t{\r\n\t\t\t\tval ThreadingModel = s '" +
                     threading + u"'\r\n\t\t\t}\r\n";
  if (control) {
    s += u"\t\t\tForceRemove Control\r\n";
    // Among the classes below, the viewer alone passes 107; the outline control passes 109 and
    // must end up without this key.
    if (bitmap == u"107") s += u"\t\t\tForceRemove Insertable\r\n";
    // %OLEMISC% occurs in control scripts only, so the caller has to supply that replacement for
    // them; an unknown one fails the script.
    s += u"\t\t\tForceRemove 'ToolboxBitmap32' = s '%MODULE%, " + bitmap +
         u"'\r\n\t\t\tMiscStatus = s '0'\r\n\t\t\t{\r\n\t\t\t    '1' = s '%OLEMISC%'\r\n\t\t\t}\r\n";
  }
  // The braces of the type library id are inside quotes and thus are data. The three closing
  // braces after it end the class, CLSID and the root.
  s += u"\t\t\tTypeLib = s '{6C3F0B51-8E2A-4D7C-9B1E-2A5D4C3B2A10}'\r\n\t\t\tVersion = s '1.0'\r\n\t\t}\r\n\t}\r\n}\r\n";
  return s;
}

// The five ids share the prefix {0B6C, which the round-trip test searches for to see which hive
// was written.
const std::u16string kViewer = u"{0B6C2E51-3D4F-4A8B-9C7D-1E2F3A4B5C60}";
const std::u16string kOutline = u"{0B6C2E52-3D4F-4A8B-9C7D-1E2F3A4B5C60}";
const std::u16string kDoc = u"{0B6C2E53-3D4F-4A8B-9C7D-1E2F3A4B5C60}";
const std::u16string kPage = u"{0B6C2E54-3D4F-4A8B-9C7D-1E2F3A4B5C60}";
const std::u16string kAnnot = u"{0B6C2E55-3D4F-4A8B-9C7D-1E2F3A4B5C60}";

// The flag must match the one given to ClassScript, because it decides whether OLEMISC is supplied
// when the script runs.
struct ClassEntry {
  std::u16string script;
  bool control;
};

// The viewer has to stay at index 4, where the ForceRemove test picks it out.
std::vector<ClassEntry> AllClasses() {
  return {{ClassScript(kAnnot, u"KelvoAnnot", false, u"", u"Free"), false},
          {ClassScript(kPage, u"KelvoPage", false, u"", u"Free"), false},
          {ClassScript(kDoc, u"KelvoDoc", false, u"", u"Apartment"), false},
          {ClassScript(kOutline, u"KelvoOutline", true, u"109", u"Apartment"), true},
          {ClassScript(kViewer, u"KelvoViewer", true, u"107", u"Apartment"), true}};
}

// The base fixture provides the registry directory that the tests run on. The helpers here return
// an HRESULT or plain text, so the tests can compare results directly.
class RegistrarTest : public kltest::RegistryFixture {
 protected:
  const std::u16string module_ = u"/opt/kelvo/lib/Kelvo.so";

  Replacements ClassReplacements(bool control) const {
    Replacements r{{u"MODULE", module_}};
    if (control) r.emplace_back(u"OLEMISC", u"131473");
    return r;
  }

  // What the module's registration does: the module script, then every class script.
  HRESULT RegisterAll(bool perUser) {
    // The script does not use APPID, so a replacement that goes unused must not count as an error.
    HRESULT hr = KLRegistrarRun(kRegistrarScript, true, perUser, {{u"APPID", u"{6C3F0B51}"}});
    for (const ClassEntry& c : AllClasses()) {
      // After the first failure the remaining scripts are not run, and that failure's code is what
      // the caller gets.
      if (SUCCEEDED(hr)) hr = KLRegistrarRun(c.script.c_str(), true, perUser, ClassReplacements(c.control));
    }
    return hr;
  }

  // Runs the class scripts first and the module script last, the reverse of registering, and
  // likewise stops at the first failure.
  HRESULT UnregisterAll(bool perUser) {
    HRESULT hr = S_OK;
    for (const ClassEntry& c : AllClasses()) {
      if (SUCCEEDED(hr)) hr = KLRegistrarRun(c.script.c_str(), false, perUser, ClassReplacements(c.control));
    }
    if (SUCCEEDED(hr)) hr = KLRegistrarRun(kRegistrarScript, false, perUser, {{u"APPID", u"{6C3F0B51}"}});
    return hr;
  }

  // Gives the text of a REG_SZ value, or a marker that tells a missing key from a missing value,
  // so a test can check both in one comparison. A null value name reads the key's default value.
  static std::u16string Read(HKEY root, const std::u16string& key, const char16_t* value) {
    HKEY k;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return u"<no key>";
    char16_t buf[512];
    DWORD cb = sizeof buf, type = 0;
    LONG rc = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    RegCloseKey(k);
    // A value of another type, or one too long for the 512 units of the buffer, also counts as
    // missing.
    if (rc != ERROR_SUCCESS || type != REG_SZ || cb < 2) return u"<no value>";
    // cb is in bytes and includes the closing NUL: 1.0 takes 8 bytes, and 8 / 2 - 1 = 3
    // characters.
    return std::u16string(buf, cb / 2 - 1);
  }

  static bool Exists(HKEY root, const std::u16string& key) {
    HKEY k;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
  }

  // A machine that already has other classes registered, and something of the user's.
  static void SeedRegistry() {
    HKEY k;
    // This other class means the machine's CLSID key exists before registration, so unregistering
    // must leave both in place. The user's hive gets the same below.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{00000000-1111}\\InprocServer32", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const char16_t path[] = u"C:\\other.dll";
    // sizeof counts the closing NUL, which belongs to the data of a REG_SZ value.
    ASSERT_EQ(RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path),
              ERROR_SUCCESS);
    RegCloseKey(k);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{00000000-2222}", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
  }
};

TEST_F(RegistrarTest, ViewerRegistrationWritesEveryEntry) {
  SeedRegistry();
  ASSERT_EQ(RegisterAll(false), S_OK);
  const std::u16string v = u"CLSID\\" + kViewer;
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, v, nullptr), u"KelvoViewer class");
  // The number comes from the OLEMISC replacement, not from the script's own text.
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, v + u"\\MiscStatus\\1", nullptr), u"131473");
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, v + u"\\MiscStatus", nullptr), u"0");
  // The replacement is expanded in the middle of a longer string, and the rest of the string is
  // kept.
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, v + u"\\ToolboxBitmap32", nullptr), module_ + u", 107");
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, v + u"\\InprocServer32", nullptr), module_);
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, v + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, v + u"\\TypeLib", nullptr), u"{6C3F0B51-8E2A-4D7C-9B1E-2A5D4C3B2A10}");
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, v + u"\\Version", nullptr), u"1.0");
  // The script gives these keys no data, so their existence is all there is to check.
  for (const char16_t* empty : {u"\\Programmable", u"\\Control", u"\\Insertable"}) {
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, v + empty)) << kltest::Narrow(empty);
  }
  const std::u16string o = u"CLSID\\" + kOutline;
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, o + u"\\ToolboxBitmap32", nullptr), module_ + u", 109");
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, o + u"\\Insertable"));
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, u"CLSID\\" + kPage + u"\\InprocServer32", u"ThreadingModel"), u"Free");
  // The document class is not a control, so its script has no MiscStatus part.
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"CLSID\\" + kDoc + u"\\MiscStatus"));
  // Machine-wide: the machine's classes, nothing of the user's.
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\" + v));
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Classes\\" + v));
}

TEST_F(RegistrarTest, UnregisterRemovesExactlyWhatRegisterWrote) {
  for (bool perUser : {false, true}) {
    SCOPED_TRACE(perUser ? "per user" : "machine");
    // Called again by hand so that the per-user pass does not start from the machine pass's
    // registry.
    SetUp();
    SeedRegistry();
    const std::string before = DumpRegistry();
    ASSERT_EQ(RegisterAll(perUser), S_OK);
    const std::string registered = DumpRegistry();
    // Without this check, a registration that wrote nothing would pass the round trip.
    EXPECT_NE(registered, before);
    // Per-user registration leaves the machine's hive alone, and the other way round.
    EXPECT_EQ(registered.find(perUser ? "HKLM\\Software\\Classes\\CLSID\\{0B6C" : "HKCU\\Software\\Classes\\CLSID\\{0B6C"),
              std::string::npos);
    // Registering again changes nothing.
    ASSERT_EQ(RegisterAll(perUser), S_OK);
    EXPECT_EQ(DumpRegistry(), registered);
    ASSERT_EQ(UnregisterAll(perUser), S_OK);
    // Equality of the whole dumps also covers the seeded classes and the CLSID keys above them.
    EXPECT_EQ(DumpRegistry(), before);
    // Unregistering what is not there is not an error.
    ASSERT_EQ(UnregisterAll(perUser), S_OK);
    EXPECT_EQ(DumpRegistry(), before);
  }
}

// Unregistering on an empty registry must succeed and must not create the parent keys on its way.
TEST_F(RegistrarTest, PerUserUnregisterWithoutUserClasses) {
  EXPECT_EQ(UnregisterAll(true), S_OK);
  EXPECT_EQ(DumpRegistry(), "");
  EXPECT_EQ(KLRegistrarRun(kModuleScriptBraced, true, false, {}), S_OK);
  // The script was registered for the machine but is unregistered for the user, so a key left by
  // the first run would still appear in the dump.
  EXPECT_EQ(KLRegistrarRun(kModuleScriptBraced, false, true, {}), S_OK);
  EXPECT_EQ(DumpRegistry(), "");
}

TEST_F(RegistrarTest, ForceRemoveClearsStaleEntriesFirst) {
  HKEY k;
  // Two levels deep, so clearing the class key has to remove a whole tree and not just a leaf.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (u"CLSID\\" + kViewer + u"\\Stale\\Deep").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (u"CLSID\\" + kViewer + u"\\ToolboxBitmap32").c_str(), 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  const char16_t old[] = u"old";
  // This stale value sits on a key that the script writes again, so overwriting the default value
  // alone would leave it behind.
  RegSetValueExW(k, u"Extra", 0, REG_SZ, reinterpret_cast<const BYTE*>(old), sizeof old);
  RegCloseKey(k);
  ASSERT_EQ(KLRegistrarRun(AllClasses()[4].script.c_str(), true, false, ClassReplacements(true)), S_OK);
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"CLSID\\" + kViewer + u"\\Stale"));
  // The marker is the one for a missing value, which shows that the key itself was made again.
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, u"CLSID\\" + kViewer + u"\\ToolboxBitmap32", u"Extra"), u"<no value>");
}

TEST_F(RegistrarTest, UnregisterKeepsNoRemoveKeysAndForeignSubkeys) {
  // Covers unquoted and quoted names, blocks on one line or several, and numbers in decimal and in
  // hexadecimal. A doubled quote inside quotes stands for one quote.
  const char16_t script[] =
      u"HKLM {\n NoRemove Software {\n  val Marker = d 7\n  Kelvo = s 'x' {\n   Sub\n   val N = d '0x20191'\n  }\n }\n}\n"
      u"HKCU { 'Quoted Name' { 'It''s' = s 'a''b' } }";
  HKEY k;
  // Makes Software exist beforehand, so that the dump can be equal again after a NoRemove key is
  // left standing.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  const std::string before = DumpRegistry();
  ASSERT_EQ(KLRegistrarRun(script, true, false, {}), S_OK);
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"Software\\Kelvo", nullptr), u"x");
  DWORD n = 0, cb = 4, type = 0;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Kelvo", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(k, u"N", nullptr, &type, reinterpret_cast<BYTE*>(&n), &cb), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(type, REG_DWORD);
  // 0x20191 is 2 * 65536 + 401 = 131473.
  EXPECT_EQ(n, 131473u);
  EXPECT_EQ(Read(HKEY_CURRENT_USER, u"Quoted Name\\It's", nullptr), u"a'b");

  ASSERT_EQ(KLRegistrarRun(script, false, false, {}), S_OK);
  // The plain keys Kelvo, Sub and Quoted Name had not existed before, so they must be gone again.
  EXPECT_EQ(DumpRegistry(), before);

  // A plain key that gained a subkey of someone else's stays, without what the script added.
  ASSERT_EQ(KLRegistrarRun(script, true, false, {}), S_OK);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Kelvo\\Foreign", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  ASSERT_EQ(KLRegistrarRun(script, false, false, {}), S_OK);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Kelvo\\Foreign"));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Kelvo\\Sub"));
  // Software is marked NoRemove: the key stays, but the value that the script set on it is taken
  // away. A deleted key would have read as a missing key.
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"Software", u"Marker"), u"<no value>");
}

TEST_F(RegistrarTest, ReplacementsAreTakenLiterally) {
  // Quotes, braces and percent signs in a replacement never act as script.
  const std::u16string odd = u"/tmp/it's {odd} 100%/Kelvo.so";
  // The root and the replacement names are matched in any case: hkcr works as HKCR, and %module%
  // finds MODULE.
  const char16_t script[] = u"hkcr { NoRemove CLSID { ForceRemove %CLSID% = s '%module%' { "
                            u"InprocServer32 = s '%MODULE%' Percent = s '100%%' } } }";
  // CLSID is replaced where a key name stands without quotes, and the braces in its text must not
  // open a block.
  ASSERT_EQ(KLRegistrarRun(script, true, false, {{u"MODULE", odd}, {u"CLSID", kDoc}}), S_OK);
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, u"CLSID\\" + kDoc, nullptr), odd);
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, u"CLSID\\" + kDoc + u"\\InprocServer32", nullptr), odd);
  // A doubled percent sign gives a single one and does not start a replacement.
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, u"CLSID\\" + kDoc + u"\\Percent", nullptr), u"100%");
}

// An error anywhere must stop the script before its first write, in both directions. The last
// script shows this: its sound key Good comes before the error and still must not appear in the
// dump.
TEST_F(RegistrarTest, BadScriptsWriteNothing) {
  const char16_t* scripts[] = {
      u"HKCR { Key = s '%NOPE%' }",          // unknown replacement
      u"HKCR { Key = s '%MODULE }",          // unclosed replacement
      u"HKCR { Key = s 'unterminated }",     // unclosed quote
      u"HKCR { Key { }",                     // missing close
      u"HKCR { Key } }",                     // extra close
      u"HKCR { val = s 'x' }",               // value without a name
      u"HKCR { val V s 'x' }",               // missing '='
      u"HKCR { Key = b '00' }",              // unsupported type
      u"HKCR { Key = d 'xyz' }",             // not a number
      u"HKCR { Key = d '4294967296' }",      // too large
      u"HKCR { Key = s }",                   // missing data
      u"HKXX { Key }",                       // unknown root
      u"HKCR { '' = s 'x' }",                // empty key name
      u"HKCR { NoRemove }",                  // flag without a key
      u"HKCR { Good } HKCR { = }",           // the error comes after a sound part
  };
  for (const char16_t* s : scripts) {
    SCOPED_TRACE(kltest::Narrow(s));
    // MODULE is supplied, so the script with the unclosed %MODULE fails for its missing percent
    // sign and not for an unknown name.
    EXPECT_EQ(KLRegistrarRun(s, true, false, {{u"MODULE", module_}}), E_FAIL);
    EXPECT_EQ(KLRegistrarRun(s, false, false, {{u"MODULE", module_}}), E_FAIL);
  }
  EXPECT_EQ(DumpRegistry(), "");
  // A null script has an error code of its own, distinct from the E_FAIL of a malformed one.
  EXPECT_EQ(KLRegistrarRun(nullptr, true, false, {}), E_POINTER);

  // Nesting deeper than the registry allows is refused without recursing.
  std::u16string deep = u"HKLM ";
  for (int i = 0; i < 600; ++i) deep += u"{ K ";
  EXPECT_EQ(KLRegistrarRun(deep.c_str(), true, false, {}), E_FAIL);
}

TEST_F(RegistrarTest, RegistryFailuresComeBackAsHresults) {
  // A plain file takes the place of the registry directory, so the path below it can be neither
  // created nor written, whatever rights the test runs with.
  ASSERT_TRUE(kltest::WriteFile(dir_, "not a directory"));
  dir_ += "/registry";
  setenv("KELVO_REGISTRY_DIR", dir_.c_str(), 1);
  // The registry's access error must reach the caller as its HRESULT form, for the machine's hive
  // and for the user's.
  EXPECT_EQ(RegisterAll(false), E_ACCESSDENIED);
  EXPECT_EQ(RegisterAll(true), E_ACCESSDENIED);
}

}  // namespace
