/*
 * Finds the test data, reads and writes files, converts bytes and text, and runs tools or
 * functions in other processes under a time limit. The corpus lists start from one sorted walk of
 * the corpus root, which a hash of the names then splits for sanitizer builds. Tools are spawned
 * with two pipes that are polled against a deadline, while a function body runs in a forked child
 * that its own alarm ends; either way the output is read before the child is reaped. Calls share
 * the temporary directory, made once per process, and the C locale with LOCPATH, which
 * UseCommaLocale changes and RestoreCLocale resets.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

// POSIX leaves this declaration to the program. RunTool passes it on, so a tool also sees
// variables set at run time, such as LOCPATH.
extern char** environ;

#include "platform/clipboard.h"
#include "platform/codepage.h"

namespace fs = std::filesystem;

namespace kltest {

// A KELVO_CORPUS that names no directory gives an empty answer rather than falling back to the
// shared corpus; set but empty, it counts as unset.
std::string CorpusDir() {
  if (const char* env = std::getenv("KELVO_CORPUS"); env && *env) {
    return fs::is_directory(env) ? std::string(env) : std::string();
  }
  fs::path p = fs::path(KELVO_SOURCE_DIR).parent_path() / "shared" / "corpus";
  return fs::is_directory(p) ? p.string() : std::string();
}

namespace {

// A fixed quarter of the corpus, chosen by a hash of the name below the root, so that it does not
// move when files are added and holds files of every kind.
bool InSanitizerPart(const std::string& name) {
  // FNV-1a in 32 bits, where overflow wraps by design. The unsigned char keeps bytes above 127
  // from being sign-extended, which would change the hash with the platform's char.
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h % 4 == 0;
}

}  // namespace

// A walk that cannot start or go on ends the list with what was found so far. The extension is
// compared in lower case, so "A.PDF" counts too.
static std::vector<std::string> WholeCorpus() {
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
  // Directory order is unspecified; without the sort, tests that take the first files would differ
  // between machines.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files = WholeCorpus();
  const std::string root = CorpusDir();
  // The stable form keeps the sorted order within both parts; `rest` is where the files outside
  // the quarter begin.
  const auto rest = std::stable_partition(files.begin(), files.end(), [&](const std::string& f) {
    return InSanitizerPart(f.substr(root.size()));
  });
  if (SanitizerBuild() && !FullCorpus()) files.erase(rest, files.end());
  return files;
}

// Unset, empty and exactly "0" mean no; any other value means yes, even "no".
bool FullCorpus() {
  const char* env = std::getenv("KELVO_FULL_CORPUS");
  return env && *env && std::string(env) != "0";
}

std::vector<std::string> CorpusFilesHolding(const std::string& marker) {
  std::vector<std::string> holding;
  for (const std::string& file : WholeCorpus()) {
    auto bytes = ReadFile(file);
    // Files that cannot be read are passed over. An empty marker matches at the first byte, so it
    // selects every file that is not empty.
    if (bytes && std::search(bytes->begin(), bytes->end(), marker.begin(), marker.end()) !=
                     bytes->end()) {
      holding.push_back(file);
    }
  }
  return holding;
}

// The division rounds down: 40 becomes 5 in a partial run, but anything below 8 becomes 0 and then
// demands nothing.
int CorpusMinimum(int wholeCorpus) {
  return !SanitizerBuild() || FullCorpus() ? wholeCorpus : wholeCorpus / 8;
}

std::string FixturePath(const std::string& name) {
  return (fs::path(KELVO_SOURCE_DIR) / "tests" / "fixtures" / name).string();
}

static std::string g_tempDir;
static std::once_flag g_tempOnce;

// Thread-safe through call_once. When the directory cannot be made the answer is an empty string,
// and later calls do not try again.
std::string TempDir() {
  std::call_once(g_tempOnce, [] {
    std::string tmpl = (fs::temp_directory_path() / "kelvo-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable copy that ends in NUL.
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

// Both read and write in the callers' own element type, never copying between char and uint8_t:
// such a copy goes element by element wherever the unoptimised test programs' copy of the library
// template is the one linked, which made reading and writing the corpus tests' files slow.
std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  // The size is only a first guess. One byte more is asked for, so that the first read already
  // meets the end: for 10 bytes, 11 are requested, 10 arrive, the stream fails and the loop stops.
  // A file that reports size 0 yet has content, as in /proc, is read in blocks of 1, 2, 4 and so
  // on.
  const uintmax_t size = fs::file_size(path, ec);
  std::vector<uint8_t> bytes;
  size_t have = 0;
  // A regular file in one read; anything else in growing blocks until its end.
  for (size_t block = ec ? size_t{1} << 16 : static_cast<size_t>(size) + 1;; block *= 2) {
    bytes.resize(have + block);
    in.read(reinterpret_cast<char*>(bytes.data() + have), static_cast<std::streamsize>(block));
    have += static_cast<size_t>(in.gcount());
    if (!in) break;
  }
  bytes.resize(have);
  return bytes;
}

// A stream that did not open stays failed through the write, so the one check at the end covers
// both. The folder must already exist.
static bool WriteBytes(const std::string& path, const char* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  return WriteBytes(path, reinterpret_cast<const char*>(data.data()), data.size());
}

bool WriteFile(const std::string& path, const std::string& data) {
  return WriteBytes(path, data.data(), data.size());
}

int64_t BytesReadByProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

void SaveFuzzSeed(const std::string& target, const std::string& name,
                  const std::vector<uint8_t>& bytes) {
  const char* root = std::getenv("KELVO_FUZZ_SEEDS");
  if (!root || !*root) return;
  const fs::path dir = fs::path(root) / target;
  // Saving a seed is a by-product: a failure here or in the write does not fail the test.
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  WriteFile((dir / name).string(), bytes);
}

void SaveFuzzSeed(const std::string& target, const std::string& name, const std::string& bytes) {
  SaveFuzzSeed(target, name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < size; ++i) {
    s += kDigits[data[i] >> 4];
    s += kDigits[data[i] & 15];
  }
  return s;
}

// A last odd digit is dropped: "0aff7" gives 0x0a and 0xff. A pair in which std::stoi finds no
// number throws.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Keeps the low 8 bits of each draw and advances `rng` by n draws. The standard fixes mt19937's
// sequence, so a seed gives the same bytes everywhere.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in, int level) {
  // compressBound gives the worst case, so the output cannot run out of room. compress2 then
  // replaces `size` with the length really used.
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), level) != Z_OK) return {};
  out.resize(size);
  return out;
}

std::string DeflateText(const std::string& in) {
  const std::vector<uint8_t> out = Deflate(std::vector<uint8_t>(in.begin(), in.end()));
  return std::string(out.begin(), out.end());
}

std::u16string Utf16(const std::string& utf8) {
  // With length -1 the count includes the terminating NUL: "ab" gives 3 units, and pop_back leaves
  // 2. On failure the string holds one NUL, which pop_back removes, so the result is empty. Text
  // after an embedded NUL is not converted.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::u16string out(static_cast<size_t>(n > 0 ? n : 1), u'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
  out.pop_back();
  return out;
}

// GCC defines the macro, Clang answers through __has_feature. The inner test is nested because a
// preprocessor without __has_feature could not parse it in the outer condition.
bool SanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

bool HaveTool(const std::string& tool) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  // The `<=` also visits an empty last entry. For "/bin:/usr/bin", `start` goes 0, 5, 14 and stops
  // past the length of 13. An empty entry leaves the bare tool name, looked up in the current
  // directory.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    fs::path candidate = fs::path(p.substr(start, end - start)) / tool;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool UseCommaLocale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
    if (setlocale(LC_ALL, name) != nullptr) return true;
  }
  if (!HaveTool("localedef") || access("/usr/share/i18n/locales/de_DE", R_OK) != 0) return false;
  // Built once per user and kept: localedef takes seconds. A locale is built aside and moved in
  // whole, so that processes running at once never see half of one.
  const fs::path shared = fs::temp_directory_path() / ("kelvo-locales-" + std::to_string(getuid()));
  const fs::path locale = shared / "de_DE.UTF-8";
  std::error_code ec;
  // The folder arrives by a single rename, so finding this one member means that the whole locale
  // is there.
  if (!fs::exists(locale / "LC_NUMERIC", ec)) {
    const std::string built = TempDir() + "/de_DE.UTF-8";
    const ToolResult r = RunTool({"localedef", "-i", "de_DE", "-f", "UTF-8", built}, 120);
    if (r.exitCode != 0 && r.exitCode != 1) return false;  // 1: built with warnings
    fs::create_directories(shared, ec);
    fs::rename(built, locale, ec);  // failing when another process moved its copy in first
  }
  // Must come before setlocale, because glibc reads LOCPATH when it looks for the locale.
  setenv("LOCPATH", shared.c_str(), 1);
  return setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

void RestoreCLocale() {
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
}

namespace {

// Asks a child that ran out of time to end (SIGALRM, as an alarm would), then makes sure: the
// whole process group, so that its own children go too.
void StopGroup(pid_t pid) {
  // A negative number addresses a process group. RunTool made the child the leader of its own
  // group, so the group's number is its pid.
  kill(-pid, SIGALRM);
  for (int waited = 0; waited < 100; ++waited) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, so that RunTool's waitpid can still collect its
    // status. With WNOHANG and nothing ended, si_pid stays 0. The loop allows about one second,
    // 100 rounds of 10 ms.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return;
    usleep(10000);
  }
  kill(-pid, SIGKILL);
}

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& argv, int seconds) {
  ToolResult result;
  if (argv.empty()) return result;
  // Everything the child needs is made before it exists: posix_spawn runs nothing of ours between
  // its start and exec, which a multi-threaded parent (a sanitizer's, a test's worker threads)
  // needs, and it does not copy the parent's memory.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps these descriptors out of other children spawned meanwhile; a write end
  // held by one of them would keep the pipe from reaching its end. The copies made by dup2 below
  // do not carry the flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, so both are set back to their defaults; otherwise a
  // parent that ignores SIGALRM would make the polite stop useless.
  sigaddset(&defaults, SIGALRM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's write ends must go, or the reads below would never see the end of the output.
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }
  // Both pipes drained together, so a child that fills one never blocks on it.
  constexpr size_t kErrTail = 4096;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  char buf[65536];
  int openPipes = 2;
  const int64_t deadline = MonotonicMs() + static_cast<int64_t>(seconds) * 1000;
  bool stopped = false;
  while (openPipes > 0) {
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0 && !stopped) {
      StopGroup(pid);
      stopped = true;
    }
    // A timeout returns 0 with no events, and the next round then finds the deadline passed. Once
    // the group is stopped, the wait has no limit and only drains what is left in the pipes.
    const int ready = poll(fds, 2, stopped ? -1 : static_cast<int>(std::min<int64_t>(left, INT32_MAX)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up counts as an event too: its read returns 0 and closes the pipe. poll ignores
      // entries whose descriptor is -1.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --openPipes;
      } else if (i == 0) {
        result.out.append(buf, static_cast<size_t>(n));
      } else {
        result.errTail.append(buf, static_cast<size_t>(n));
        // Trimmed only beyond twice the limit, so that the erase does not run on every read: at
        // 8500 bytes the first 4404 go and 4096 stay.
        if (result.errTail.size() > 2 * kErrTail) result.errTail.erase(0, result.errTail.size() - kErrTail);
      }
    }
  }
  for (const pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  if (result.errTail.size() > kErrTail) result.errTail.erase(0, result.errTail.size() - kErrTail);
  int status = 0;
  // The pipes close when the child ends, or earlier when it closes them itself: the time limit
  // still holds while it is waited for.
  while (!stopped) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (MonotonicMs() >= deadline) {
      StopGroup(pid);
      stopped = true;
      break;
    }
    usleep(2000);
  }
  // After StopGroup the child has ended or been sent SIGKILL, so this blocking wait collects its
  // status.
  if (stopped) waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

// Lowers the hard limit as well, which an unprivileged process cannot raise again, so call it in a
// child. If VmSize cannot be read, the limit is `extraBytes` alone.
void CapAddressSpace(int64_t extraBytes) {
  long vmKb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::sscanf(line, "VmSize: %ld kB", &vmKb) == 1) break;
    }
    std::fclose(f);
  }
  const rlim_t bytes = static_cast<rlim_t>(vmKb) * 1024 + static_cast<rlim_t>(extraBytes);
  const rlimit cap{bytes, bytes};
  setrlimit(RLIMIT_AS, &cap);
}

// On success the caller owns both the read end and the child: it must close the one, as ReadToEnd
// does, and wait for the other.
pid_t ForkChild(const std::function<void(FILE* out)>& body, int seconds, int* output,
                const std::function<void()>& first) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    close(fds[0]);
    // Runs before the alarm is set, so time the child spends stopped in here does not count
    // against its limit.
    if (first) first();
    alarm(static_cast<unsigned>(seconds));
    FILE* out = fdopen(fds[1], "w");
    if (!out) _exit(1);
    body(out);
    // Flushes what `body` wrote, which _exit would drop. _exit in turn skips the atexit handlers,
    // so the child does not remove the parent's TempDir.
    std::fclose(out);
    _exit(0);
  }
  close(fds[1]);
  *output = fds[0];
  return pid;
}

std::string ReadToEnd(int fd) {
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

ChildResult RunInChild(const std::function<void(FILE* out)>& body, int seconds) {
  ChildResult result;
  int output = -1;
  const pid_t pid = ForkChild(body, seconds, &output);
  if (pid < 0) return result;
  // Read before the wait: a child that filled the pipe waits for the reader.
  result.out = ReadToEnd(output);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return result;
  // A crash leaves both flags false, as does an exit code other than 0.
  result.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.timedOut = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
  return result;
}

void ResetClipboard() {
  KLSetClipboardBusy(false);
  // A test may have left the clipboard open; it is closed first, then opened anew, because
  // EmptyClipboard works on an open clipboard.
  CloseClipboard();
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
}

}  // namespace kltest
