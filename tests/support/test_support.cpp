#include "tests/support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace fs = std::filesystem;

namespace kltest {

std::string CorpusDir() {
  if (const char* env = std::getenv("KELVO_CORPUS"); env && *env) {
    return fs::is_directory(env) ? std::string(env) : std::string();
  }
  fs::path p = fs::path(KELVO_SOURCE_DIR).parent_path() / "shared" / "corpus";
  return fs::is_directory(p) ? p.string() : std::string();
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::string root = CorpusDir();
  if (root.empty()) return files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file()) continue;
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext == ".pdf") files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string FixturePath(const std::string& name) {
  return (fs::path(KELVO_SOURCE_DIR) / "tests" / "fixtures" / name).string();
}

static std::string g_tempDir;
static std::once_flag g_tempOnce;

std::string TempDir() {
  std::call_once(g_tempOnce, [] {
    std::string tmpl = (fs::temp_directory_path() / "kelvo-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) g_tempDir = buf.data();
    std::atexit([] {
      std::error_code ec;
      if (!g_tempDir.empty()) fs::remove_all(g_tempDir, ec);
    });
  });
  return g_tempDir;
}

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

bool WriteFile(const std::string& path, const std::string& data) {
  return WriteFile(path, std::vector<uint8_t>(data.begin(), data.end()));
}

bool HaveTool(const std::string& tool) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    fs::path candidate = fs::path(p.substr(start, end - start)) / tool;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

ToolResult RunTool(const std::vector<std::string>& argv, int seconds) {
  ToolResult result;
  if (argv.empty()) return result;
  int pipefd[2];
  if (pipe(pipefd) != 0) return result;
  pid_t pid = fork();
  if (pid < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return result;
  }
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    close(pipefd[0]);
    close(pipefd[1]);
    alarm(static_cast<unsigned>(seconds));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipefd[1]);
  char buf[65536];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace kltest
