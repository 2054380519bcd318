// The installed-font table of a fonts folder against fontconfig's view of the same folder: every
// face fc-list reports has its file row, and its full and PostScript names find it.
#include <gtest/gtest.h>

#include <dirent.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fonts/sys_font_table.h"
#include "tests/fonts/font_folder.h"
#include "tests/support/test_support.h"

namespace {

std::vector<std::string> FontsIn(const std::vector<std::string>& dirs) {
  std::vector<std::string> out;
  for (const std::string& dir : dirs) {
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && (name.substr(name.size() - 4) == ".ttf" || name.substr(name.size() - 4) == ".ttc")) {
        out.push_back(dir + "/" + name);
      }
    }
    closedir(d);
  }
  return out;
}

struct Face {
  std::string family, fullname, postscript, file;
  int32_t index;
};

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

bool IsAscii(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return !s.empty();
}

TEST(SysFontTableConformance, NamesAndFilesAgreeWithFcList) {
  if (!kltest::HaveTool("fc-list")) GTEST_SKIP() << "no fc-list";
  const std::string share = "/usr/share/fonts/truetype/";
  std::vector<std::string> fonts =
      FontsIn({share + "dejavu", share + "liberation", share + "nanum", share + "arphic", share + "wqy",
               "/usr/share/fonts/opentype/ipafont-gothic"});
  ASSERT_GT(fonts.size(), 20u);
  kltest::TestMachine machine(fonts);
  const std::string conf = machine.fontDir + "/../fonts.conf";
  ASSERT_TRUE(kltest::WriteFile(conf, "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + machine.fontDir +
                                          "</dir><cachedir>" + machine.fontDir +
                                          "/../fc-cache</cachedir></fontconfig>\n"));
  machine.Set("FONTCONFIG_FILE", conf);
  const kltest::ToolResult fc = kltest::RunTool(
      {"fc-list", "--format=%{family}|%{fullname}|%{postscriptname}|%{file}|%{index}\n"});
  ASSERT_EQ(fc.exitCode, 0);
  std::vector<Face> faces;
  for (const std::string& line : Split(fc.out, '\n')) {
    const std::vector<std::string> f = Split(line, '|');
    if (f.size() != 5) continue;
    faces.push_back(Face{f[0], Split(f[1], ',')[0], f[2], f[3], std::stoi(f[4])});
  }
  ASSERT_GT(faces.size(), fonts.size() - 1);

  CKLSysFontTable table;
  ASSERT_EQ(table.LoadSystemFonts(), CKLSysFontTable::kLoaded);
  // Names that more than one face carries go to whichever is met first; they are not compared.
  std::map<std::string, int> uses;
  for (const Face& f : faces) {
    ++uses[f.fullname];
    ++uses[f.postscript];
  }
  int checkedNames = 0;
  for (const Face& f : faces) {
    SCOPED_TRACE(f.file + " " + std::to_string(f.index));
    int32_t at = 0;
    EXPECT_EQ(table.FindFile(f.file.c_str(), f.index, &at), 1);
    for (const std::string& name : {f.fullname, f.postscript}) {
      if (!IsAscii(name) || uses[name] != 1) continue;
      ASSERT_EQ(table.FindName(name.c_str(), &at), 1) << name;
      const CKLSysFontTable::FileRow& row = table.files[table.names[at].file];
      ++checkedNames;
      if (row.path == f.file && row.faceIndex == f.index) continue;
      // A face met earlier may have claimed the name through a name fontconfig does not read (a
      // unique name equal to its sibling's full name): it must be of the same family.
      const Face* claimer = nullptr;
      for (const Face& other : faces) {
        if (other.file == row.path && other.index == row.faceIndex) claimer = &other;
      }
      ASSERT_NE(claimer, nullptr) << name;
      EXPECT_LT(row.path, f.file) << name;
      EXPECT_EQ(claimer->family, f.family) << name;
    }
  }
  EXPECT_GT(checkedNames, static_cast<int>(fonts.size()));
  // Nothing else came from the folder: every file row is a face fc-list knows, or a standard file.
  for (const CKLSysFontTable::FileRow& row : table.files) {
    if (row.path.rfind(machine.windowsDir, 0) == 0) continue;
    bool known = false;
    for (const Face& f : faces) known |= f.file == row.path && f.index == row.faceIndex;
    EXPECT_TRUE(known) << row.path << " " << row.faceIndex;
  }
}

}  // namespace
