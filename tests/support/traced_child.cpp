#include "tests/support/traced_child.h"

#include <limits.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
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

bool IsSyncCall(uint64_t nr) { return nr == SYS_fsync || nr == SYS_fdatasync; }

// What the tracer does with a watched call: lets it run (0), kills the child there (kKill), or
// skips it and has it answer an error number (above 0).
constexpr int kKill = -1;

// A call whose number is -1 at its entry does nothing; its answer is set at its exit.
bool SkipCall(pid_t pid) {
#if defined(__x86_64__)
  return ptrace(PTRACE_POKEUSER, pid, reinterpret_cast<void*>(offsetof(struct user_regs_struct, orig_rax)),
                reinterpret_cast<void*>(-1L)) == 0;
#else
  (void)pid;
  return false;
#endif
}

bool SetAnswer(pid_t pid, long answer) {
#if defined(__x86_64__)
  return ptrace(PTRACE_POKEUSER, pid, reinterpret_cast<void*>(offsetof(struct user_regs_struct, rax)),
                reinterpret_cast<void*>(answer)) == 0;
#else
  (void)pid;
  (void)answer;
  return false;
#endif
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

// Follows the stopped child until it ends, doing with each watched call what `act` answers;
// `status` is how it ended.
int Trace(pid_t pid, const std::string& prefix, bool (*watches)(uint64_t nr), const std::function<int(int)>& act,
          int* calls) {
  int status = 0;
  int met = 0;
  int signal = 0;
  int failing = 0;  // the error of the call skipped at its entry, answered at its exit
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal))) != 0) break;
    signal = 0;
    if (waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);  // delivered as it came
      continue;
    }
    if (failing) {
      // The stop after a skipped entry is its exit.
      if (!SetAnswer(pid, -failing)) break;
      failing = 0;
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || !watches(info.entry.nr)) continue;
    if (!NamesWatchedFile(pid, info.entry.args[0], prefix)) continue;
    const int action = act(++met);
    if (action == kKill || (action > 0 && !SkipCall(pid))) break;
    failing = action;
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

ChildResult RunTraced(const std::function<void(FILE* out)>& body, int seconds, const std::string& watched,
                      bool (*watches)(uint64_t nr), const std::function<int(int)>& act, int* calls) {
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
    status = Trace(pid, prefix, watches, act, calls);
  } else {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  result.out = ReadToEnd(output);
  result.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.timedOut = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
  return result;
}

}  // namespace

ChildResult RunWatchingWrites(const std::function<void(FILE* out)>& body, int seconds, const std::string& watched,
                              const std::function<bool(int n)>& atWrite, int* calls) {
  return RunTraced(body, seconds, watched, IsWriteCall, [&](int n) { return atWrite(n) ? 0 : kKill; }, calls);
}

ChildResult RunFailingSyncs(const std::function<void(FILE* out)>& body, int seconds, const std::string& watched,
                            const std::function<int(int n)>& syncError, int* calls) {
  return RunTraced(body, seconds, watched, IsSyncCall, syncError, calls);
}

bool CanFailSyncs() {
#if defined(__x86_64__)
  return true;
#else
  return false;
#endif
}

}  // namespace kltest
