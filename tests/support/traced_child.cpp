#include "tests/support/traced_child.h"

#include <limits.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace kltest {

namespace {

bool IsWriteCall(uint64_t nr) {
  return nr == SYS_write || nr == SYS_pwrite64 || nr == SYS_writev || nr == SYS_pwritev || nr == SYS_pwritev2;
}

// The watched prefix with its folder as the system names it (links resolved), as /proc shows the
// names of open files.
std::string SystemName(const std::string& watched) {
  const std::filesystem::path path(watched);
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::canonical(path.parent_path(), ec);
  return ec ? watched : (folder / path.filename()).string();
}

// True when descriptor `fd` of process `pid` names a file beginning with `prefix`.
bool NamesWatchedFile(pid_t pid, uint64_t fd, const std::string& prefix) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/fd/%llu", static_cast<int>(pid), static_cast<unsigned long long>(fd));
  char name[PATH_MAX];
  const ssize_t n = readlink(link, name, sizeof name - 1);
  return n > 0 && std::string(name, static_cast<size_t>(n)).compare(0, prefix.size(), prefix) == 0;
}

// Follows the stopped child until it ends; `status` is how it ended.
int Trace(pid_t pid, const std::string& prefix, const std::function<bool(int)>& atWrite, int* calls) {
  int status = 0;
  int met = 0;
  int signal = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal))) != 0) break;
    signal = 0;
    if (waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);  // delivered as it came
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || !IsWriteCall(info.entry.nr)) continue;
    if (!NamesWatchedFile(pid, info.entry.args[0], prefix)) continue;
    if (!atWrite(++met)) break;
  }
  // Killed where it stands: at the call refused, or wherever tracing could not go on.
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    }
  }
  if (calls) *calls = met;
  return status;
}

}  // namespace

ChildResult RunWatchingWrites(const std::function<void(FILE* out)>& body, int seconds, const std::string& watched,
                              const std::function<bool(int n)>& atWrite, int* calls) {
  ChildResult result;
  const std::string prefix = SystemName(watched);
  int output = -1;
  // Stopped until the tracer is ready.
  const pid_t pid = ForkChild(body, seconds, &output, [] {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    raise(SIGSTOP);
  });
  if (pid < 0) return result;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status) &&
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)) == 0) {
    status = Trace(pid, prefix, atWrite, calls);
  } else {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  result.out = ReadToEnd(output);
  result.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.timedOut = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
  return result;
}

}  // namespace kltest
