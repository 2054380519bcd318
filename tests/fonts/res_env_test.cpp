#include "fonts/res_env.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <string>

#include "core/cmyk_table.h"
#include "core/memory.h"
#include "fonts/cmap.h"
#include "fonts/cmap_store.h"
#include "fonts/font_face.h"
#include "fonts/sys_font_table.h"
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
