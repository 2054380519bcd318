#include "tests/support/peer_cache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>

namespace fs = std::filesystem;

namespace kltest {
namespace {

constexpr const char kMagic[] = "kelvo-peer-answer 3";
// Stands for the folder a tool writes into, in the question and in a kept answer.
constexpr const char kFolderMark[] = "\x01folder\x01";

std::string CacheDir() {
  if (const char* env = std::getenv("KELVO_PEER_CACHE"); env && *env) return env;
  return (fs::path(KELVO_BINARY_DIR) / "peer-cache").string();
}

std::string Sha256Hex(std::string_view bytes) {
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
  const std::optional<std::vector<uint8_t>> bytes = ReadFile(path);
  const std::string digest = Sha256Hex(
      bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())
            : std::string_view());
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

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct Answer {
  ToolResult result;
  std::vector<std::optional<std::string>> outputs;          // at the output arguments
  std::vector<std::pair<std::string, std::string>> folder;  // name and bytes of each file in it
};

// A kept answer that ran out of a shorter time than `seconds` is asked again.
bool Load(const std::string& file, int seconds, size_t outputCount, Answer& answer) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int limit = 0;
  size_t count = 0;
  ToolResult& result = answer.result;
  if (!std::getline(in, magic) || magic != kMagic) return false;
  if (!(in >> limit >> result.exitCode >> result.termSignal >> count) || count != outputCount) return false;
  if (result.termSignal == SIGALRM && limit < seconds) return false;
  if (!ReadBlock(in, result.out) || !ReadBlock(in, result.errTail)) return false;
  answer.outputs.assign(count, std::nullopt);
  for (std::optional<std::string>& f : answer.outputs) {
    // 'f' and the file's bytes, or 'm': the tool did not write it.
    const int kind = in.get();
    if (kind == 'm') continue;
    if (kind != 'f' || !ReadBlock(in, f.emplace())) return false;
  }
  if (!(in >> count) || in.get() != '\n') return false;
  answer.folder.assign(count, {});
  for (auto& [name, bytes] : answer.folder) {
    if (!ReadBlock(in, name) || !ReadBlock(in, bytes)) return false;
  }
  return in.peek() == std::char_traits<char>::eof();
}

// Written beside its place and renamed into it, so that a reader in another process sees a whole
// answer or none.
void Store(const std::string& dir, const std::string& name, int seconds, const Answer& answer) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string temp = dir + "/." + name + "." + std::to_string(getpid());
  {
    const ToolResult& result = answer.result;
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << kMagic << '\n'
        << seconds << ' ' << result.exitCode << ' ' << result.termSignal << ' '
        << answer.outputs.size();
    out << ' ' << result.out.size() << '\n' << result.out;
    out << result.errTail.size() << '\n' << result.errTail;
    for (const std::optional<std::string>& f : answer.outputs) {
      if (f) {
        out << 'f' << f->size() << '\n' << *f;
      } else {
        out << 'm';
      }
    }
    out << answer.folder.size() << '\n';
    for (const auto& [fileName, bytes] : answer.folder) {
      out << fileName.size() << '\n' << fileName << bytes.size() << '\n' << bytes;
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

std::optional<std::string> FileText(const std::string& path) {
  const std::optional<std::vector<uint8_t>> bytes = ReadFile(path);
  if (!bytes) return std::nullopt;
  std::string text(bytes->size(), '\0');
  if (!bytes->empty()) std::memcpy(text.data(), bytes->data(), bytes->size());
  return text;
}

// What the tool answered and left, with the folder's path marked in its output.
Answer Collect(const ToolResult& result, const std::vector<std::string>& argv,
               const std::vector<size_t>& outputs, const std::string& folder) {
  Answer answer;
  answer.result = result;
  for (size_t index : outputs) answer.outputs.push_back(FileText(argv[index]));
  if (folder.empty()) return answer;
  answer.result.out = ReplaceAll(result.out, folder, kFolderMark);
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    std::optional<std::string> bytes = FileText(entry.path().string());
    if (bytes) answer.folder.emplace_back(entry.path().filename().string(), std::move(*bytes));
  }
  return answer;
}

// A kept answer given as the tool would: its files written where it wrote them.
ToolResult Replay(Answer& answer, const std::vector<std::string>& argv,
                  const std::vector<size_t>& outputs, const std::string& folder) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    std::error_code ec;
    fs::remove(argv[outputs[i]], ec);
    if (answer.outputs[i]) WriteFile(argv[outputs[i]], *answer.outputs[i]);
  }
  if (folder.empty()) return answer.result;
  for (const auto& [name, bytes] : answer.folder) WriteFile(folder + "/" + name, bytes);
  answer.result.out = ReplaceAll(std::move(answer.result.out), kFolderMark, folder);
  return answer.result;
}

// Held while one process asks a question, by any process of the machine that asks it too. The
// lock file goes once the answer is kept; a process that finds the answer asks no lock.
class PeerQuestionLock {
 public:
  PeerQuestionLock(const std::string& dir, const std::string& name)
      : path_(dir + "/" + name + ".lock") {
    std::error_code ec;
    fs::create_directories(dir, ec);
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~PeerQuestionLock() {
    if (fd_ < 0) return;
    unlink(path_.c_str());
    close(fd_);
  }
  PeerQuestionLock(const PeerQuestionLock&) = delete;
  PeerQuestionLock& operator=(const PeerQuestionLock&) = delete;

 private:
  std::string path_;
  int fd_ = -1;
};

// The question is the arguments with the folder's path marked.
ToolResult Ask(const std::vector<std::string>& argv, int seconds,
               const std::vector<size_t>& outputs, const std::string& folder) {
  if (argv.empty()) return RunTool(argv, seconds);
  std::vector<std::string> question = argv;
  if (!folder.empty()) {
    for (std::string& arg : question) arg = ReplaceAll(arg, folder, kFolderMark);
  }
  const std::string dir = CacheDir();
  const std::string name = KeyName(question, outputs);
  Answer answer;
  if (Load(dir + "/" + name, seconds, outputs.size(), answer))
    return Replay(answer, argv, outputs, folder);
  // Two tests running side by side often ask the same question at about the same time: the
  // later one waits for the answer of the first instead of running the tool again beside it.
  const PeerQuestionLock lock(dir, name);
  if (Load(dir + "/" + name, seconds, outputs.size(), answer))
    return Replay(answer, argv, outputs, folder);
  const ToolResult result = RunTool(argv, seconds);
  // A tool that could not start says nothing about the files: ask again next time.
  if (result.exitCode < 0 && result.termSignal == 0) return result;
  Store(dir, name, seconds, Collect(result, argv, outputs, folder));
  return result;
}

}  // namespace

ToolResult RunPeer(const std::vector<std::string>& argv, int seconds,
                   const std::vector<size_t>& outputs) {
  return Ask(argv, seconds, outputs, {});
}

ToolResult RunPeerWritingInto(const std::vector<std::string>& argv, const std::string& folder,
                              int seconds) {
  return Ask(argv, seconds, {}, folder);
}

}  // namespace kltest
