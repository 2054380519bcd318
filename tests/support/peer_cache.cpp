#include "tests/support/peer_cache.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace kltest {
namespace {

constexpr const char kMagic[] = "kelvo-peer-answer 2";

std::string CacheDir() {
  if (const char* env = std::getenv("KELVO_PEER_CACHE"); env && *env) return env;
  return (fs::path(KELVO_BINARY_DIR) / "peer-cache").string();
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return Hex(digest, size);
}

// The program that `tool` names, as the spawn's PATH search finds it.
std::string ProgramPath(const std::string& tool) {
  if (tool.find('/') != std::string::npos) return tool;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return tool;
}

std::string Stamp(const struct stat& st) {
  return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino);
}

// The digest of a file's contents, remembered by its path and stamp: the corpus-wide tests ask
// about the same files many times.
std::string ContentDigest(const std::string& path, const struct stat& st) {
  static std::mutex lock;
  static std::map<std::string, std::pair<std::string, std::string>> known;  // path: stamp, digest
  const std::string stamp = Stamp(st);
  {
    std::lock_guard<std::mutex> hold(lock);
    auto it = known.find(path);
    if (it != known.end() && it->second.first == stamp) return it->second.second;
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string digest = Sha256Hex(bytes);
  std::lock_guard<std::mutex> hold(lock);
  known[path] = {stamp, digest};
  return digest;
}

std::string KeyName(const std::vector<std::string>& argv, const std::vector<size_t>& outputs) {
  std::string key;
  struct stat st {};
  if (stat(ProgramPath(argv[0]).c_str(), &st) == 0) key += "program " + Stamp(st);
  for (size_t i = 0; i < argv.size(); ++i) {
    if (std::find(outputs.begin(), outputs.end(), i) != outputs.end()) {
      key += std::string("\0out", 4);
    } else if (i > 0 && stat(argv[i].c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      key += std::string("\0file ", 6) + ContentDigest(argv[i], st);
    } else {
      key += '\0' + argv[i];
    }
  }
  return Sha256Hex(key);
}

bool ReadBlock(std::istream& in, std::string& block) {
  size_t size = 0;
  if (!(in >> size) || in.get() != '\n') return false;
  block.resize(size);
  return static_cast<bool>(in.read(block.data(), static_cast<std::streamsize>(size)));
}

// A kept answer that ran out of a shorter time than `seconds` is asked again.
bool Load(const std::string& file, int seconds, size_t outputCount, ToolResult& result,
          std::vector<std::optional<std::string>>& files) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int limit = 0;
  size_t count = 0;
  if (!std::getline(in, magic) || magic != kMagic) return false;
  if (!(in >> limit >> result.exitCode >> result.termSignal >> count) || count != outputCount) return false;
  if (result.termSignal == SIGALRM && limit < seconds) return false;
  if (!ReadBlock(in, result.out) || !ReadBlock(in, result.errTail)) return false;
  files.resize(count);
  for (std::optional<std::string>& f : files) {
    // 'f' and the file's bytes, or 'm': the tool did not write it.
    const int kind = in.get();
    if (kind == 'm') continue;
    if (kind != 'f' || !ReadBlock(in, f.emplace())) return false;
  }
  return in.peek() == std::char_traits<char>::eof();
}

// Written beside its place and renamed into it, so that a reader in another process sees a whole
// answer or none.
void Store(const std::string& dir, const std::string& name, int seconds, const ToolResult& result,
           const std::vector<std::optional<std::string>>& files) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string temp = dir + "/." + name + "." + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << kMagic << '\n' << seconds << ' ' << result.exitCode << ' ' << result.termSignal << ' ' << files.size();
    out << ' ' << result.out.size() << '\n' << result.out;
    out << result.errTail.size() << '\n' << result.errTail;
    for (const std::optional<std::string>& f : files) {
      if (f) {
        out << 'f' << f->size() << '\n' << *f;
      } else {
        out << 'm';
      }
    }
    if (!out) {
      out.close();
      fs::remove(temp, ec);
      return;
    }
  }
  fs::rename(temp, dir + "/" + name, ec);
  if (ec) fs::remove(temp, ec);
}

}  // namespace

ToolResult RunPeer(const std::vector<std::string>& argv, int seconds, const std::vector<size_t>& outputs) {
  if (argv.empty()) return RunTool(argv, seconds);
  const std::string dir = CacheDir();
  const std::string name = KeyName(argv, outputs);
  ToolResult result;
  std::vector<std::optional<std::string>> files;
  if (Load(dir + "/" + name, seconds, outputs.size(), result, files)) {
    for (size_t i = 0; i < outputs.size(); ++i) {
      std::error_code ec;
      fs::remove(argv[outputs[i]], ec);
      if (files[i]) WriteFile(argv[outputs[i]], *files[i]);
    }
    return result;
  }
  result = RunTool(argv, seconds);
  // A tool that could not start says nothing about the files: ask again next time.
  if (result.exitCode < 0 && result.termSignal == 0) return result;
  files.clear();
  for (size_t index : outputs) {
    const std::optional<std::vector<uint8_t>> bytes = ReadFile(argv[index]);
    files.push_back(bytes ? std::optional<std::string>(std::string(bytes->begin(), bytes->end())) : std::nullopt);
  }
  Store(dir, name, seconds, result, files);
  return result;
}

}  // namespace kltest
