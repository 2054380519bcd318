// Helpers shared by the test programs: where the corpus and fixtures are, temporary files, and
// running the peer tools that serve as oracles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kltest {

// Root of the real-world corpus (KELVO_CORPUS, else ../shared/corpus beside the checkout);
// empty when it is not there.
std::string CorpusDir();

// Every PDF file below the corpus root, sorted; empty without a corpus.
std::vector<std::string> CorpusFiles();

// tests/fixtures/<name>.
std::string FixturePath(const std::string& name);

// A fresh directory under the system temporary directory, removed at process exit.
std::string TempDir();

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& data);
bool WriteFile(const std::string& path, const std::string& data);

// True when `tool` is on PATH.
bool HaveTool(const std::string& tool);

struct ToolResult {
  int exitCode = -1;  // -1: could not run or was killed by the time limit
  std::string out;    // standard output only
};

// Runs argv[0] with the given arguments, without a shell, for at most `seconds` seconds.
ToolResult RunTool(const std::vector<std::string>& argv, int seconds = 60);

}  // namespace kltest
