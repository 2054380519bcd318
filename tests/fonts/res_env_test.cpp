#include "fonts/res_env.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <memory>
#include <string>

#include "core/cmyk_table.h"
#include "core/memory.h"
#include "fonts/cmap.h"
#include "fonts/cmap_store.h"
#include "fonts/font_face.h"
#include "fonts/sys_font_table.h"
#include "platform/registry.h"
#include "tests/fonts/font_folder.h"
#include "tests/support/test_support.h"

namespace {

// The resource directory gets its separator once, however long it is, and the store records
// both file paths even when the files are not there.
TEST(ResEnv, SetResourceDirNamesBothFiles) {
  const std::string dir = kltest::TempDir();
  const std::string deep = dir + "/" + std::string(600, 'd');
  struct Case {
    std::string given, expected;
  } cases[] = {{dir, dir}, {dir + "/", dir}, {deep, deep}};
  for (const Case& c : cases) {
    CPDFResEnv env;
    env.SetResourceDir(c.given.c_str());
    ASSERT_NE(env.cmapStore, nullptr);
    ASSERT_NE(env.fontTable, nullptr);
    EXPECT_STREQ(env.cmapStore->cmapsFile.path, (c.expected + "/cmaps.dat").c_str());
    EXPECT_STREQ(env.cmapStore->umapsFile.path, (c.expected + "/umaps.dat").c_str());
    // Missing files leave every predefined map unavailable.
    EXPECT_EQ(env.cmapStore->GetCMap("UniGB-UCS2-H"), nullptr);
  }
}

// A document's copy takes a reference to the shared CMYK table when there is one, and gives it
// back when it is cleared.
TEST(ResEnv, CopiesHoldTheSharedCmykTable) {
  CPDFResEnv process;
  CPDFResEnv* empty = CPDFResEnv::CopyOf(&process);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(g_KLCmykTable.refCount, 0);  // no table: nothing to hold
  delete empty;

  g_KLCmykTable.data = static_cast<uint8_t*>(KLAlloc(16));
  g_KLCmykTable.size = 16;
  g_KLCmykTable.refCount = 1;
  CPDFResEnv* copy = CPDFResEnv::CopyOf(&process);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(g_KLCmykTable.refCount, 2);
  delete copy;
  EXPECT_EQ(g_KLCmykTable.refCount, 1);
  KLCmykTableRelease();
  EXPECT_EQ(g_KLCmykTable.data, nullptr);
  EXPECT_EQ(g_KLCmykTable.size, 0);
}

TEST(ResEnv, MemoryFacesUseTheTablesLibrary) {
  CPDFResEnv* env = CPDFResEnv::CopyOf(nullptr);
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->OpenMemoryFace(nullptr, 10), nullptr);
  const auto font = kltest::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ASSERT_TRUE(font);
  CKLFontFace* face = env->OpenMemoryFace(font->data(), static_cast<int32_t>(font->size()));
  ASSERT_NE(face, nullptr);
  EXPECT_NE(face->ftFace, nullptr);
  const uint8_t junk[16] = {1, 2, 3};
  CKLFontFace* bad = env->OpenMemoryFace(junk, sizeof junk);
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->ftFace, nullptr);
  CKLFontFace::Destroy(bad);
  // The face keeps its library alive after the environment is gone.
  delete env;
  EXPECT_NE(face->CharToGlyph('A'), 0);
  EXPECT_NE(face->GetGlyphOutline(face->CharToGlyph('A')), nullptr);
  CKLFontFace::Destroy(face);
}

}  // namespace

namespace {

// Set-up on this machine finds its installed fonts by their names, the standard names through
// the emulated Windows fonts folder, and a default face for each collection.
TEST(ResEnv, FindsTheInstalledFontsOfThisMachine) {
  const std::string root = kltest::TempDir() + "/machine";
  setenv("KELVO_REGISTRY_DIR", (root + "/registry").c_str(), 1);
  setenv("KELVO_WINDOWS_DIR", (root + "/windows").c_str(), 1);
  unsetenv("KELVO_FONT_DIRS");
  CPDFResEnv env;
  EXPECT_EQ(env.SetResourceDir(KELVO_BINARY_DIR), 0);
  ASSERT_NE(env.fontTable, nullptr);
  struct Case {
    const char* name;
    const char* family;
  } cases[] = {{"DejaVu Sans", "DejaVu Sans"},     {"Helvetica", "Liberation Sans"},
               {"Times New Roman", "Liberation Serif"}, {"Courier-Bold", "Liberation Mono"},
               {"IPAGothic", "IPAGothic"},        {"AR PL UMing TW", "AR PL UMing TW"}};
  for (const Case& c : cases) {
    CKLFontFace* face = env.fontTable->FaceByName(c.name);
    ASSERT_NE(face, nullptr) << c.name;
    ASSERT_NE(face->ftFace, nullptr) << c.name;
    EXPECT_STREQ(face->ftFace->family_name, c.family);
    CKLFontFace::Release(face);
  }
  EXPECT_GT(env.fontTable->names.Count(), 100);
  for (const char* ordering : {"GB1", "CNS1", "Japan1", "Korea1", "Identity"}) {
    for (int32_t fixed : {0, 1}) {
      const CKLFontFace* face = env.fontTable->DefaultFace(ordering, fixed);
      ASSERT_NE(face, nullptr) << ordering << fixed;
      EXPECT_NE(face->ftFace, nullptr) << ordering << fixed;
    }
  }
  EXPECT_STREQ(env.fontTable->DefaultFace("Japan1", 1)->ftFace->family_name, "IPAGothic");
  EXPECT_STREQ(env.fontTable->DefaultFace("Identity", 0)->ftFace->family_name, "Liberation Serif");
  // The predefined maps load from the files beside the module.
  CPDFCMap* map = env.cmapStore->GetCMap("UniKS-UCS2-H");
  ASSERT_NE(map, nullptr);
  CPDFCMapStore::ReleaseCMap(map);
}

}  // namespace

namespace {

using kltest::kDejaVu;
using kltest::kDejaVuMono;
const char kZenHei[] = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

void SetNewTextFont(HKEY root, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(root, u"Software\\Kelvo", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  const std::u16string wide(value.begin(), value.end());
  ASSERT_EQ(
      RegSetValueExW(key, u"NewTextFont", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                     static_cast<DWORD>(2 * (wide.size() + 1))),
      ERROR_SUCCESS);
  RegCloseKey(key);
}

// The new-text font: the user's registry value, else the machine's, else DejaVu Sans; a value
// naming a file that cannot be read as a font gives none, even with a good value beside it.
TEST(ResEnv, ChoosesTheNewTextFontFromTheRegistry) {
  if (!kltest::ReadFile(kDejaVuMono)) GTEST_SKIP() << "DejaVu fonts missing";
  const std::string text = kltest::TempDir() + "/text.ttf";
  ASSERT_TRUE(kltest::WriteFile(text, std::string("not a font")));
  struct Case {
    const char* user;
    const char* machine;
    std::string chosen;  // empty: none
  } cases[] = {
      {nullptr, nullptr, kDejaVu},
      {nullptr, kDejaVuMono, kDejaVuMono},
      {kDejaVuMono, "/no/such.ttf", kDejaVuMono},
      {"/no/such.ttf", kDejaVuMono, ""},
      {text.c_str(), nullptr, ""},
      {"DejaVu Sans", nullptr, ""},
  };
  for (const Case& c : cases) {
    kltest::TestMachine machine({});
    if (c.user) SetNewTextFont(HKEY_CURRENT_USER, c.user);
    if (c.machine) SetNewTextFont(HKEY_LOCAL_MACHINE, c.machine);
    CPDFResEnv env;
    env.ChooseNewTextFont();
    EXPECT_EQ(env.NewTextFontPath() ? env.NewTextFontPath() : "", c.chosen)
        << (c.user ? c.user : "-") << " " << (c.machine ? c.machine : "-");
  }
}

// The set-up leaves the choice to the first text made by it or any copy (most documents are only
// read), and that one choice holds for all of them after.
TEST(ResEnv, NewTextFontIsChosenWhenFirstNeededAndSharedWithCopies) {
  if (!kltest::ReadFile(kDejaVuMono)) GTEST_SKIP() << "DejaVu fonts missing";
  kltest::TestMachine machine({});
  SetNewTextFont(HKEY_CURRENT_USER, kDejaVuMono);
  auto process = std::make_unique<CPDFResEnv>();
  process->SetResourceDir(kltest::TempDir().c_str());
  std::unique_ptr<CPDFResEnv> first(CPDFResEnv::CopyOf(process.get()));
  ASSERT_NE(first, nullptr);
  SetNewTextFont(HKEY_CURRENT_USER, kDejaVu);
  ASSERT_NE(first->NewTextFontPath(), nullptr);
  EXPECT_STREQ(first->NewTextFontPath(), kDejaVu);
  SetNewTextFont(HKEY_CURRENT_USER, kDejaVuMono);
  std::unique_ptr<CPDFResEnv> later(CPDFResEnv::CopyOf(process.get()));
  ASSERT_NE(later, nullptr);
  for (const CPDFResEnv* env : {process.get(), first.get(), later.get()}) {
    EXPECT_STREQ(env->NewTextFontPath(), kDejaVu);
  }
  // A copy outlives the environment it was made from.
  process.reset();
  EXPECT_STREQ(later->NewTextFontPath(), kDejaVu);
}

// A collection's face is named by ",N": a face it has is taken, one it lacks gives none.
TEST(ResEnv, NewTextFontFromACollectionFace) {
  struct stat info;
  if (stat(kZenHei, &info) != 0) GTEST_SKIP() << "WenQuanYi Zen Hei missing";
  for (const std::string& value : {std::string(kZenHei) + ",2", std::string(kZenHei) + ",3"}) {
    kltest::TestMachine machine({});
    SetNewTextFont(HKEY_CURRENT_USER, value);
    CPDFResEnv env;
    env.ChooseNewTextFont();
    EXPECT_EQ(env.NewTextFontPath() ? env.NewTextFontPath() : "",
              value.back() == '2' ? value : "")
        << value;
  }
}

}  // namespace
