// Regular expressions (ECMAScript, as std::regex) for the tests that read peer tools' listings.
// <regex> is compiled here only: it cost each file that used it several seconds of build.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kltest {

// The whole match, then each group ("" for a group that took no part).
using RegexGroups = std::vector<std::string>;

// The first match of `pattern` in `text`.
std::optional<RegexGroups> RegexSearch(std::string_view text, const std::string& pattern);
// `text` matched as a whole.
std::optional<RegexGroups> RegexMatch(std::string_view text, const std::string& pattern);
// Every match, left to right, without overlap.
std::vector<RegexGroups> RegexFindAll(std::string_view text, const std::string& pattern);

}  // namespace kltest
