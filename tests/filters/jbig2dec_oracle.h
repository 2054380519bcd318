// jbig2dec as the oracle of the JBIG2 tests: its bitmap of an embedded stream, read from the
// binary PBM it writes.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kltest {

struct Pbm {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rows;  // packed, 1 black, rows padded to whole bytes
};

// A binary PBM ("P4") as jbig2dec writes it.
inline bool ParsePbm(const std::vector<uint8_t>& file, Pbm* out) {
  size_t i = 0;
  auto token = [&]() {
    while (i < file.size() && (std::isspace(file[i]) || file[i] == '#')) {
      if (file[i] == '#') {
        while (i < file.size() && file[i] != '\n') ++i;
      } else {
        ++i;
      }
    }
    std::string t;
    while (i < file.size() && !std::isspace(file[i])) t += static_cast<char>(file[i++]);
    return t;
  };
  if (token() != "P4") return false;
  out->width = std::stoi(token());
  out->height = std::stoi(token());
  ++i;
  const size_t bytes = static_cast<size_t>((out->width + 7) / 8) * out->height;
  if (file.size() < i + bytes) return false;
  out->rows.assign(file.begin() + static_cast<long>(i), file.begin() + static_cast<long>(i + bytes));
  return true;
}

// jbig2dec's bitmap of the embedded stream and its globals.
inline bool Jbig2decBitmap(const std::vector<uint8_t>& data, const std::vector<uint8_t>& globals, Pbm* out) {
  const std::string dir = TempDir();
  const std::string pagePath = dir + "/page.jb2", globalsPath = dir + "/globals.jb2", pbm = dir + "/out.pbm";
  std::remove(pbm.c_str());
  WriteFile(pagePath, data);
  std::vector<std::string> argv = {"jbig2dec", "-q", "-t", "pbm", "-o", pbm};
  if (!globals.empty()) {
    WriteFile(globalsPath, globals);
    argv.push_back(globalsPath);
  } else {
    argv.push_back("-e");
  }
  argv.push_back(pagePath);
  if (RunTool(argv, 30).exitCode != 0) return false;
  auto file = ReadFile(pbm);
  return file && ParsePbm(*file, out);
}

}  // namespace kltest
