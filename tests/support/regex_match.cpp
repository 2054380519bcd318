/*
 * Runs std::regex searches over text that need not end in a zero byte, passing its bounds as two
 * pointers. Each entry point gets its pattern from a shared cache and copies the matches into
 * strings, so results don't depend on the text living on.
 */
#include "tests/support/regex_match.h"

#include <map>
#include <mutex>
#include <regex>

namespace kltest {
namespace {

// Patterns are compiled once: some tests search every line of a long listing.
const std::regex& Compiled(const std::string& pattern) {
  static std::mutex lock;
  static std::map<std::string, std::regex> cache;
  const std::lock_guard<std::mutex> hold(lock);
  auto it = cache.find(pattern);
  // A malformed pattern throws std::regex_error here, before anything is cached.
  if (it == cache.end()) it = cache.emplace(pattern, std::regex(pattern)).first;
  // The reference outlives the lock: map entries stay in place when others are added, and none is
  // erased.
  return it->second;
}

RegexGroups Groups(const std::cmatch& m) {
  RegexGroups out;
  for (const auto& group : m) out.push_back(group.str());
  return out;
}

}  // namespace

std::optional<RegexGroups> RegexSearch(std::string_view text, const std::string& pattern) {
  std::cmatch m;
  if (!std::regex_search(text.data(), text.data() + text.size(), m, Compiled(pattern))) return std::nullopt;
  return Groups(m);
}

std::optional<RegexGroups> RegexMatch(std::string_view text, const std::string& pattern) {
  std::cmatch m;
  if (!std::regex_match(text.data(), text.data() + text.size(), m, Compiled(pattern))) return std::nullopt;
  return Groups(m);
}

std::vector<RegexGroups> RegexFindAll(std::string_view text, const std::string& pattern) {
  std::vector<RegexGroups> out;
  const std::regex& re = Compiled(pattern);
  for (std::cregex_iterator it(text.data(), text.data() + text.size(), re), end; it != end; ++it) {
    out.push_back(Groups(*it));
  }
  return out;
}

}  // namespace kltest
