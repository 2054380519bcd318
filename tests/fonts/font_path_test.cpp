#include "fonts/font_path.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

// Only a trailing ",N" with a face number in range is a face index; any other comma is part of
// the path, and text that is no absolute path names no file.
TEST(FontPath, SplitsAFaceIndexOffTheEnd) {
  struct Case {
    const char* text;
    bool result;
    std::string path;
    int32_t faceIndex;
  } cases[] = {
      {"/f/a.ttf", true, "/f/a.ttf", 0},
      {"/f/a.ttc,2", true, "/f/a.ttc", 2},
      {"/f/a.ttc,1023", true, "/f/a.ttc", 1023},
      {"/f/a.ttc,1024", true, "/f/a.ttc,1024", 0},
      {"/f/a.ttc,99999999999999999999", true, "/f/a.ttc,99999999999999999999", 0},
      {"/f/a.ttc,", true, "/f/a.ttc,", 0},
      {"/f/a.ttc,-1", true, "/f/a.ttc,-1", 0},
      {"/f,2/a.ttf", true, "/f,2/a.ttf", 0},
      {"DejaVu Sans", false, "", 0},
      {"", false, "", 0},
      {nullptr, false, "", 0},
  };
  for (const Case& c : cases) {
    std::string path = "stale";
    int32_t faceIndex = -1;
    EXPECT_EQ(KLSplitFontPath(c.text, &path, &faceIndex), c.result) << (c.text ? c.text : "null");
    EXPECT_EQ(path, c.path) << (c.text ? c.text : "null");
    EXPECT_EQ(faceIndex, c.faceIndex) << (c.text ? c.text : "null");
  }
}

// The family of a face as its name table gives it (for a collection, of the face asked for); a
// file that names none gives its own name; text that names no file gives nothing.
TEST(FontPath, FamilyNameOfTheFace) {
  const std::string stem = kltest::TempDir() + "/not-a-font.ttf";
  ASSERT_TRUE(kltest::WriteFile(stem, std::string("plain text, no tables")));
  const struct {
    std::string text;
    std::string family;
  } cases[] = {
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVu Sans"},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "DejaVu Sans"},
      {"/usr/share/fonts/truetype/arphic/uming.ttc,2", "AR PL UMing TW"},
      {stem, "not-a-font"},
      {"DejaVu Sans", ""},
  };
  for (const auto& c : cases) {
    std::string path;
    int32_t face = 0;
    if (KLSplitFontPath(c.text.c_str(), &path, &face) && c.family != "not-a-font" && !kltest::ReadFile(path)) continue;
    EXPECT_EQ(KLFontFamilyName(c.text.c_str()), c.family) << c.text;
  }
}

}  // namespace
