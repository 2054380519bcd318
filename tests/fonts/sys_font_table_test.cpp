#include "fonts/sys_font_table.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <string>
#include <vector>

#include "fonts/font_face.h"
#include "platform/registry.h"
#include "tests/fonts/font_folder.h"

namespace {

const std::string kTableShare = "/usr/share/fonts/truetype/";

const CKLSysFontTable::FileRow* RowOf(CKLSysFontTable& t, const char* name) {
  int32_t at = -1;
  if (!t.FindName(name, &at)) return nullptr;
  return &t.files[t.names[at].file];
}

std::string FamilyOf(const CKLFontFace* face) {
  return face && face->ftFace && face->ftFace->family_name ? face->ftFace->family_name : "";
}

void SetTableValue(HKEY root, const char16_t* path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(SysFontTable, RowsAreSortedAndNamesKeepTheirFirstFile) {
  CKLSysFontTable t;
  EXPECT_GE(t.AddName("Arial Bold", "/f/b.ttf", 0), 0);
  EXPECT_GE(t.AddName("arial", "/f/a.ttf", 0), 0);
  EXPECT_GE(t.AddName("ARIAL", "/f/other.ttf", 0), 0);  // the first file keeps the name
  EXPECT_GE(t.AddName("Foo", "/f/c.ttc", 2), 0);
  EXPECT_GE(t.AddName("Bar", "/f/c.ttc", 0), 0);
  const std::string longName(200, 'x');
  EXPECT_GE(t.AddName(longName.c_str(), "/f/a.ttf", 0), 0);
  // A file row added in front keeps every name on its own file.
  EXPECT_GE(t.AddFile("/a/first.ttf", 0), 0);
  EXPECT_EQ(t.AddFile("/f/a.ttf", 0), t.AddFile("/F/A.TTF", 0));
  EXPECT_EQ(t.AddName("", "/f/a.ttf", 0), -1);

  struct Case {
    const char* name;
    const char* path;
    int32_t index;
  } cases[] = {{"ARIAL BOLD", "/f/b.ttf", 0}, {"Arial", "/f/a.ttf", 0}, {"foo", "/f/c.ttc", 2},
               {"bar", "/f/c.ttc", 0}};
  for (const Case& c : cases) {
    const CKLSysFontTable::FileRow* row = RowOf(t, c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->path, c.path);
    EXPECT_EQ(row->faceIndex, c.index);
  }
  EXPECT_EQ(RowOf(t, "Arial Bol"), nullptr);
  EXPECT_NE(RowOf(t, longName.substr(0, 115).c_str()), nullptr);
  for (int64_t i = 1; i < t.files.Count(); ++i) {
    const int c = strcasecmp(t.files[i - 1].path.c_str(), t.files[i].path.c_str());
    EXPECT_TRUE(c < 0 || (c == 0 && t.files[i - 1].faceIndex < t.files[i].faceIndex));
  }
  for (int64_t i = 1; i < t.names.Count(); ++i) {
    EXPECT_LT(strcasecmp(t.names[i - 1].name, t.names[i].name), 0);
  }
}

// Names sort as their letters in upper case with every byte a signed value (a byte past 0x7F
// before the end of a name), and are found in any case; rows from outside in another order are
// caught.
TEST(SysFontTable, NamesSortAsUpperCaseSignedBytes) {
  CKLSysFontTable t;
  for (const char* name : {"a_", "aZ", "a[", "ab", "a\xE9", "A", "B", "a"}) EXPECT_GE(t.AddName(name, "/f/a.ttf", 0), 0) << name;
  std::vector<std::string> order;
  for (const CKLSysFontTable::NameRow& row : t.names) order.push_back(row.name);
  EXPECT_EQ(order, (std::vector<std::string>{"a\xE9", "A", "ab", "aZ", "a[", "a_", "B"}));
  for (const char* name : {"AB", "az", "A_", "b", "A\xE9"}) EXPECT_NE(RowOf(t, name), nullptr) << name;
  for (const char* name : {"A\xC9", "abc", "a@"}) EXPECT_EQ(RowOf(t, name), nullptr) << name;
  EXPECT_TRUE(t.RowsInOrder());
  std::swap(t.names[2], t.names[3]);
  EXPECT_FALSE(t.RowsInOrder());
  std::swap(t.names[2], t.names[3]);
  std::strcpy(t.names[3].name, "AB");  // the same name as the row before it
  EXPECT_FALSE(t.RowsInOrder());
}

TEST(SysFontTable, DefaultFacesByOrderingAndPitch) {
  CKLSysFontTable t;
  const char* names[] = {"latin", "latin-mono", "japan", "japan-mono", "gb-mono"};
  for (const char* n : names) t.AddName(n, (std::string("/nowhere/") + n + ".ttf").c_str(), 0);
  t.defaultFaces[CKLSysFontTable::kLatinProportional] = t.FaceByName("latin");
  t.defaultFaces[CKLSysFontTable::kLatinFixed] = t.FaceByName("latin-mono");
  t.defaultFaces[CKLSysFontTable::kJapan1Proportional] = t.FaceByName("japan");
  t.defaultFaces[CKLSysFontTable::kJapan1Fixed] = t.FaceByName("japan-mono");
  t.defaultFaces[CKLSysFontTable::kGB1Fixed] = t.FaceByName("gb-mono");
  struct Case {
    const char* ordering;
    int32_t fixed;
    const char* expected;
  } cases[] = {{"japan1", 1, "japan-mono"}, {"Japan1", 0, "japan"}, {"Identity", 0, "latin"},
               {"GB1", 1, "gb-mono"},       {"GB1", 0, "latin"},  {"Korea1", 1, "latin-mono"},
               {nullptr, 0, "latin"},       {"Japan", 0, "latin"}};
  for (const Case& c : cases) {
    EXPECT_EQ(t.DefaultFace(c.ordering, c.fixed), RowOf(t, c.expected)->face)
        << (c.ordering ? c.ordering : "null");
  }
}

// The scan of a machine of our own: which files and names it takes, the Windows names of the
// standard files, and the default faces from the code-page keys.
TEST(SysFontTable, LoadsTheFontsOfTheMachine) {
  kltest::TestMachine machine({kTableShare + "dejavu/DejaVuSans.ttf", kTableShare + "arphic/uming.ttc",
                               kTableShare + "liberation/LiberationSerif-Regular.ttf",
                               kTableShare + "liberation/LiberationMono-Regular.ttf",
                               kTableShare + "nanum/NanumSquareR.ttf", kTableShare + "nanum/NanumGothic.ttf",
                               "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"});
  ASSERT_TRUE(kltest::WriteFile(machine.fontDir + "/broken.ttf", std::string(100, 'x')));
  ASSERT_EQ(symlink((kTableShare + "dejavu/DejaVuSans-Bold.ttf").c_str(), (machine.fontDir + "/Bold.TTF").c_str()), 0);
  const char16_t* fontsKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
  const std::u16string dir = kltest::Utf16(machine.fontDir);
  SetTableValue(HKEY_LOCAL_MACHINE, fontsKey, u"Trailing space", dir + u"/uming.ttc ");
  SetTableValue(HKEY_LOCAL_MACHINE, fontsKey, u"OpenType", dir + u"/font.otf");
  SetTableValue(HKEY_LOCAL_MACHINE, fontsKey, u"Bitmap", u"font.fon");
  SetTableValue(HKEY_LOCAL_MACHINE, fontsKey, u"Relative", u"missing.ttf");
  const char16_t* page = u"Software\\Classes\\MIME\\Database\\Codepage\\";
  SetTableValue(HKEY_LOCAL_MACHINE, (std::u16string(page) + u"936").c_str(), u"ProportionalFont", u"Not Installed");
  SetTableValue(HKEY_LOCAL_MACHINE, (std::u16string(page) + u"936").c_str(), u"FixedWidthFont", u"AR PL UMing CN");
  SetTableValue(HKEY_LOCAL_MACHINE, (std::u16string(page) + u"950").c_str(), u"ProportionalFont", u"Not Installed");

  CKLSysFontTable t;
  EXPECT_EQ(t.LoadSystemFonts(), CKLSysFontTable::kLoaded);
  auto hasFile = [&](const std::string& path, int32_t index) {
    int32_t at = 0;
    return t.FindFile(path.c_str(), index, &at) == 1;
  };
  for (int32_t i = 0; i < 4; ++i) EXPECT_TRUE(hasFile(machine.fontDir + "/uming.ttc", i)) << i;
  EXPECT_FALSE(hasFile(machine.fontDir + "/uming.ttc", 4));
  EXPECT_TRUE(hasFile(machine.fontDir + "/broken.ttf", 0));  // a file without names
  EXPECT_TRUE(hasFile(machine.fontDir + "/Bold.TTF", 0));
  EXPECT_FALSE(hasFile(machine.fontDir + "/uming.ttc ", 0));
  EXPECT_FALSE(hasFile(machine.fontDir + "/font.otf", 0));
  const std::string fonts = machine.windowsDir + "/Fonts/";
  EXPECT_FALSE(hasFile(fonts + "font.fon", 0));
  EXPECT_FALSE(hasFile(fonts + "missing.ttf", 0));  // the file does not open
  for (const char* f : {"arial.ttf", "arialbi.ttf", "cour.ttf", "times.ttf", "timesi.ttf"}) {
    EXPECT_TRUE(hasFile(fonts + f, 0)) << f;
  }

  struct Case {
    const char* name;
    std::string path;
    int32_t index;
  } cases[] = {
      {"AR PL UMing HK", machine.fontDir + "/uming.ttc", 1},
      {"UMingTW", machine.fontDir + "/uming.ttc", 2},
      {"dejavu sans", machine.fontDir + "/DejaVuSans.ttf", 0},
      {"NanumSquare Regular", machine.fontDir + "/NanumSquareR.ttf", 0},
      {"NanumSquare", machine.fontDir + "/NanumSquareR.ttf", 0},  // " Regular" dropped
      {"Times-Roman", fonts + "times.ttf", 0},
      {"Times New Roman", fonts + "times.ttf", 0},  // the standard file stands in for it
      {"Courier New", fonts + "cour.ttf", 0},
      {"Helvetica", fonts + "arial.ttf", 0},        // whether or not the file is there
  };
  for (const Case& c : cases) {
    const CKLSysFontTable::FileRow* row = RowOf(t, c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->path, c.path) << c.name;
    EXPECT_EQ(row->faceIndex, c.index) << c.name;
  }
  EXPECT_EQ(RowOf(t, "Arial"), nullptr);  // no Liberation Sans to stand in for it

  EXPECT_EQ(FamilyOf(t.DefaultFace(nullptr, 0)), "Liberation Serif");
  EXPECT_EQ(FamilyOf(t.DefaultFace("Identity", 1)), "Liberation Mono");
  EXPECT_EQ(FamilyOf(t.DefaultFace("GB1", 1)), "AR PL UMing CN");
  EXPECT_EQ(t.DefaultFace("GB1", 0), t.DefaultFace("GB1", 1));  // shares the fixed-pitch face
  EXPECT_EQ(FamilyOf(t.DefaultFace("CNS1", 1)), "AR PL UMing TW");
  EXPECT_EQ(FamilyOf(t.DefaultFace("cns1", 0)), "AR PL UMing TW");
  EXPECT_EQ(FamilyOf(t.DefaultFace("Japan1", 1)), "IPAGothic");
  EXPECT_EQ(FamilyOf(t.DefaultFace("Korea1", 0)), "NanumGothic");
  EXPECT_EQ(FamilyOf(t.DefaultFace("Korea1", 1)), "Liberation Mono");  // no NanumGothicCoding
  EXPECT_EQ(FamilyOf(t.FaceByName("Helvetica")), "");  // its file is not there
  CKLFontFace::Release(RowOf(t, "Helvetica")->face);

  // A document's copy opens its own default faces, a shared one once.
  CKLSysFontTable* copy = CKLSysFontTable::Copy(&t);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->names.Count(), t.names.Count());
  EXPECT_EQ(copy->files.Count(), t.files.Count());
  EXPECT_NE(copy->Library(), t.Library());
  for (const char* ordering : {"GB1", "CNS1", "Japan1", "Korea1", "Identity"}) {
    for (int32_t fixed : {0, 1}) {
      EXPECT_NE(copy->DefaultFace(ordering, fixed), t.DefaultFace(ordering, fixed)) << ordering << fixed;
      EXPECT_EQ(FamilyOf(copy->DefaultFace(ordering, fixed)), FamilyOf(t.DefaultFace(ordering, fixed)))
          << ordering << fixed;
    }
  }
  EXPECT_EQ(copy->DefaultFace("GB1", 0), copy->DefaultFace("GB1", 1));
  EXPECT_EQ(copy->DefaultFace("GB1", 0)->refCount, 2);
  delete copy;
}

// Default faces open on the first ask, and a copy made before that finds the same ones.
TEST(SysFontTable, DefaultFacesOpenOnFirstUseInTablesAndCopies) {
  kltest::TestMachine machine({kTableShare + "arphic/uming.ttc", kTableShare + "liberation/LiberationSerif-Regular.ttf",
                               kTableShare + "liberation/LiberationMono-Regular.ttf"});
  const char16_t* page = u"Software\\Classes\\MIME\\Database\\Codepage\\936";
  SetTableValue(HKEY_LOCAL_MACHINE, page, u"FixedWidthFont", u"AR PL UMing CN");
  CKLSysFontTable t;
  ASSERT_EQ(t.LoadSystemFonts(), CKLSysFontTable::kLoaded);
  ASSERT_NE(RowOf(t, "Times New Roman"), nullptr);
  EXPECT_EQ(RowOf(t, "Times New Roman")->face, nullptr);
  CKLSysFontTable* copy = CKLSysFontTable::Copy(&t);
  ASSERT_NE(copy, nullptr);
  for (const char* ordering : {"GB1", "CNS1", "Japan1", "Korea1", "Identity"}) {
    for (int32_t fixed : {0, 1}) {
      const std::string family = FamilyOf(t.DefaultFace(ordering, fixed));
      EXPECT_FALSE(family.empty()) << ordering << fixed;
      EXPECT_EQ(FamilyOf(copy->DefaultFace(ordering, fixed)), family) << ordering << fixed;
    }
  }
  EXPECT_EQ(FamilyOf(copy->DefaultFace("GB1", 0)), "AR PL UMing CN");
  EXPECT_EQ(copy->DefaultFace("GB1", 0), copy->DefaultFace("GB1", 1));
  EXPECT_EQ(copy->DefaultFace("GB1", 0)->refCount, 2);
  EXPECT_NE(RowOf(t, "Times New Roman")->face, nullptr);
  delete copy;
}

// The walk of the font folders: files below subfolders and files reached through links count; a
// linked folder, a dangling link, a folder named like a font and other files do not.
TEST(SysFontTable, FontFoldersAreWalkedButNotTheirLinkedFolders) {
  const std::string serif = kTableShare + "liberation/LiberationSerif-Regular.ttf";
  kltest::TestMachine machine({});
  const std::string dir = machine.fontDir;
  const std::string outside = machine.fontDir + "-elsewhere";
  for (const std::string& folder : {dir + "/sub", dir + "/sub/deeper", dir + "/folder.ttf", outside})
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
  ASSERT_EQ(symlink(serif.c_str(), (dir + "/sub/deeper/serif.ttf").c_str()), 0);
  ASSERT_TRUE(kltest::WriteFile(dir + "/sub/plain.TTC", std::string(100, 'x')));
  ASSERT_TRUE(kltest::WriteFile(dir + "/sub/readme.txt", "x"));
  ASSERT_TRUE(kltest::WriteFile(outside + "/hidden.ttf", std::string(100, 'x')));
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/linked").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/missing.ttf").c_str(), (dir + "/dangling.ttf").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/folder-link.ttf").c_str()), 0);

  CKLSysFontTable t;
  ASSERT_EQ(t.LoadSystemFonts(), CKLSysFontTable::kLoaded);
  const struct {
    std::string path;
    bool found;
  } cases[] = {{dir + "/sub/deeper/serif.ttf", true}, {dir + "/sub/plain.TTC", true},
               {dir + "/sub/readme.txt", false},    {dir + "/linked/hidden.ttf", false},
               {outside + "/hidden.ttf", false},    {dir + "/dangling.ttf", false},
               {dir + "/folder.ttf", false},        {dir + "/folder-link.ttf", false}};
  for (const auto& c : cases) {
    int32_t at = 0;
    EXPECT_EQ(t.FindFile(c.path.c_str(), 0, &at) == 1, c.found) << c.path;
  }
  ASSERT_NE(RowOf(t, "Liberation Serif"), nullptr);
  EXPECT_EQ(RowOf(t, "Liberation Serif")->path, dir + "/sub/deeper/serif.ttf");
}

// The standard files are found in a Windows folder of any length.
TEST(SysFontTable, StandardFilesOfALongWindowsFolderName) {
  kltest::TestMachine machine({kTableShare + "liberation/LiberationSerif-Regular.ttf"});
  for (const size_t length : {size_t{10}, size_t{300}}) {
    const std::string windows = machine.windowsDir + "/" + std::string(length / 2, 'w') + "/" + std::string(length / 2, 'v');
    machine.Set("KELVO_WINDOWS_DIR", windows);
    CKLSysFontTable t;
    ASSERT_EQ(t.LoadSystemFonts(), CKLSysFontTable::kLoaded);
    const CKLSysFontTable::FileRow* row = RowOf(t, "Times New Roman");
    ASSERT_NE(row, nullptr) << length;
    EXPECT_EQ(row->path, windows + "/Fonts/times.ttf");
  }
}

// Each default face opens when it is first asked for: a page drawn with the Latin face never
// opens the large CJK ones. A file row added after the defaults were found keeps each slot on
// its own file.
TEST(SysFontTable, EachDefaultFaceOpensWhenFirstAskedFor) {
  kltest::TestMachine machine({kTableShare + "arphic/uming.ttc", kTableShare + "liberation/LiberationSerif-Regular.ttf",
                               kTableShare + "liberation/LiberationMono-Regular.ttf"});
  const char16_t* page = u"Software\\Classes\\MIME\\Database\\Codepage\\936";
  SetTableValue(HKEY_LOCAL_MACHINE, page, u"FixedWidthFont", u"AR PL UMing CN");
  CKLSysFontTable t;
  ASSERT_EQ(t.LoadSystemFonts(), CKLSysFontTable::kLoaded);
  EXPECT_EQ(FamilyOf(t.DefaultFace(nullptr, 0)), "Liberation Serif");
  ASSERT_NE(RowOf(t, "AR PL UMing CN"), nullptr);
  EXPECT_EQ(RowOf(t, "AR PL UMing CN")->face, nullptr);
  EXPECT_EQ(RowOf(t, "Liberation Mono")->face, nullptr);
  ASSERT_GE(t.AddFile("/a/first.ttf", 0), 0);
  EXPECT_EQ(FamilyOf(t.DefaultFace("GB1", 1)), "AR PL UMing CN");
  EXPECT_EQ(t.DefaultFace("GB1", 0), t.DefaultFace("GB1", 1));
  EXPECT_EQ(RowOf(t, "AR PL UMing CN")->face, t.DefaultFace("GB1", 0));
  EXPECT_EQ(FamilyOf(t.DefaultFace("Korea1", 1)), "Liberation Mono");
}

// Symbol and ZapfDingbats are served by the URW base-35 faces through the Windows fonts folder,
// as Liberation serves Arial, Times New Roman and Courier New.
TEST(SysFontTable, SymbolAndDingbatsAreServedByTheUrwFaces) {
  const std::string urw = "/usr/share/fonts/opentype/urw-base35/";
  kltest::TestMachine machine({urw + "StandardSymbolsPS.otf", urw + "D050000L.otf"});
  CKLSysFontTable t;
  ASSERT_EQ(t.LoadSystemFonts(), CKLSysFontTable::kLoaded);
  const std::string fonts = machine.windowsDir + "/Fonts/";
  const struct {
    const char* name;
    const char* file;
    const char* family;
  } cases[] = {{"Symbol", "symbol.ttf", "Standard Symbols PS"},
               {"symbol", "symbol.ttf", "Standard Symbols PS"},
               {"ZapfDingbats", "zapfdingbats.ttf", "D050000L"}};
  for (const auto& c : cases) {
    const CKLSysFontTable::FileRow* row = RowOf(t, c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->path, fonts + c.file) << c.name;
    CKLFontFace* face = t.FaceByName(c.name);
    EXPECT_EQ(FamilyOf(face), c.family) << c.name;
    // The faces have the standard glyph names the fonts' encodings give.
    ASSERT_NE(face, nullptr);
    EXPECT_NE(face->GlyphByName(c.file[0] == 's' ? "alpha" : "a10"), 0u) << c.name;
    CKLFontFace::Release(face);
  }
}

// A load put off runs on the first lookup of the table or of any copy made of it before then,
// once for all of them: a copy finds the fonts also when its table is gone, and a name added to a
// copy before its first lookup comes on top of the installed fonts.
TEST(SysFontTable, LoadPutOffRunsOnTheFirstLookupOfAnyCopy) {
  kltest::TestMachine machine({kTableShare + "dejavu/DejaVuSans.ttf", kTableShare + "liberation/LiberationSerif-Regular.ttf"});
  auto* t = new CKLSysFontTable;
  t->LoadSystemFontsOnFirstUse();
  CKLSysFontTable* a = CKLSysFontTable::Copy(t);
  CKLSysFontTable* b = CKLSysFontTable::Copy(t);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_GE(b->AddName("Extra Face", (kTableShare + "dejavu/DejaVuSans.ttf").c_str(), 0), 0);
  CKLFontFace* face = a->FaceByName("DejaVu Sans");
  EXPECT_EQ(FamilyOf(face), "DejaVu Sans");
  CKLFontFace::Release(face);
  EXPECT_EQ(FamilyOf(a->DefaultFace(nullptr, 0)), "Liberation Serif");
  EXPECT_EQ(RowOf(*a, "Extra Face"), nullptr);
  ASSERT_NE(RowOf(*t, "Times New Roman"), nullptr);
  CKLSysFontTable* late = CKLSysFontTable::Copy(t);  // after the table has its rows
  ASSERT_NE(late, nullptr);
  delete t;
  EXPECT_NE(RowOf(*b, "Extra Face"), nullptr);
  EXPECT_NE(RowOf(*b, "dejavu sans"), nullptr);
  EXPECT_EQ(b->names.Count(), a->names.Count() + 1);
  EXPECT_EQ(late->names.Count(), a->names.Count());
  EXPECT_EQ(FamilyOf(late->DefaultFace("Japan1", 0)), "Liberation Serif");
  delete a;
  delete b;
  delete late;
}

TEST(SysFontTable, NoFontFoldersMeansNoFontsKey) {
  kltest::TestMachine machine({});
  machine.Set("KELVO_FONT_DIRS", "");
  CKLSysFontTable t;
  EXPECT_EQ(t.LoadSystemFonts(), CKLSysFontTable::kNoFontsKey);
  EXPECT_EQ(t.names.Count(), 0);
  EXPECT_EQ(t.files.Count(), 0);
}

// String values of any length are read whole, in the ANSI code page; an empty or missing one is
// no value.
TEST(SysFontTable, ReadsRegistryStringsOfAnyLength) {
  kltest::TestMachine machine({});
  const char16_t* path = u"Software\\Lengths";
  const struct {
    const char16_t* name;
    size_t length;
  } cases[] = {{u"short", 5}, {u"fits", 127}, {u"oneOver", 128}, {u"long", 3000}};
  for (const auto& c : cases) {
    std::u16string text;
    for (size_t i = 0; i < c.length; ++i) text += static_cast<char16_t>(u'a' + i % 26);
    SetTableValue(HKEY_CURRENT_USER, path, c.name, text);
  }
  SetTableValue(HKEY_CURRENT_USER, path, u"empty", u"");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key), ERROR_SUCCESS);
  for (const auto& c : cases) {
    std::string value;
    ASSERT_TRUE(KLReadRegistryString(key, c.name, &value)) << c.length;
    ASSERT_EQ(value.size(), c.length);
    EXPECT_EQ(value.front(), 'a');
    EXPECT_EQ(value.back(), static_cast<char>('a' + (c.length - 1) % 26));
  }
  std::string value = "kept";
  EXPECT_FALSE(KLReadRegistryString(key, u"empty", &value));
  EXPECT_FALSE(KLReadRegistryString(key, u"missing", &value));
  RegCloseKey(key);
}

// A face still held when its table goes stays usable until its holder lets it go.
TEST(SysFontTable, FacesOutliveTheirTable) {
  CKLSysFontTable* t = new CKLSysFontTable;
  t->AddName("DejaVu Sans", (kTableShare + "dejavu/DejaVuSans.ttf").c_str(), 0);
  CKLFontFace* face = t->FaceByName("DejaVu Sans");
  ASSERT_NE(face, nullptr);
  delete t;
  EXPECT_EQ(face->table, nullptr);
  const CKLGlyphOutline* o = face->GetGlyphOutline(face->CharToGlyph('x'));
  ASSERT_NE(o, nullptr);
  EXPECT_GT(o->pointCount, 0);
  CKLFontFace::Release(face);
}

}  // namespace
