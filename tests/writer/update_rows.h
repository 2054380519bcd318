// What an incremental update lists: the object numbers of its classic table.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace kltest {

// The object numbers the classic table of an update lists, in order.
inline std::vector<int> ListedObjects(const std::string& update) {
  std::vector<int> numbers;
  const size_t table = update.find("xref");
  if (table == std::string::npos) return numbers;
  std::istringstream in(update.substr(table + 4, update.find("trailer", table) - table - 4));
  int first = 0, count = 0;
  while (in >> first >> count) {
    for (int i = 0; i < count; ++i) {
      std::string offset, generation, kind;
      in >> offset >> generation >> kind;
      if (kind == "n") numbers.push_back(first + i);
    }
  }
  return numbers;
}

}  // namespace kltest
