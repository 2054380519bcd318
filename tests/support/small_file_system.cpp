/*
 * Forks a holder process that mounts a tmpfs in its own user and mount namespaces and then sleeps,
 * since the mount lasts as long as something uses that namespace. A pipe tells the constructor
 * whether the mount worked. Later calls reach the file system through the holder's entries in
 * /proc.
 */
#include "tests/support/small_file_system.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tests/support/test_support.h"

namespace kltest {

namespace {

bool WriteProcFile(const char* path, const char* text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The text goes in one write, as the kernel requires for the id maps.
  const ssize_t n = write(fd, text, std::strlen(text));
  close(fd);
  return n == static_cast<ssize_t>(std::strlen(text));
}

}  // namespace

SmallFileSystem::SmallFileSystem(int64_t bytes) {
  static std::atomic<int> made{0};
  folder_ = TempDir() + "/small-fs-" + std::to_string(made++);
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  // Everything the holder needs is made before it is forked from a process that may run threads.
  const std::string options = "size=" + std::to_string(bytes);
  char uidMap[32], gidMap[32];
  // Id 0 inside stands for the caller's own id outside, for a range of one.
  std::snprintf(uidMap, sizeof uidMap, "0 %u 1", static_cast<unsigned>(getuid()));
  std::snprintf(gidMap, sizeof gidMap, "0 %u 1", static_cast<unsigned>(getgid()));
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The order matters: an unprivileged process must deny setgroups before it may write gid_map,
    // and the mount needs the new namespaces.
    const bool mounted = unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
                         WriteProcFile("/proc/self/setgroups", "deny") &&
                         WriteProcFile("/proc/self/uid_map", uidMap) &&
                         WriteProcFile("/proc/self/gid_map", gidMap) &&
                         mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted) _exit(1);
    const char done = 1;
    if (write(ready[1], &done, 1) != 1) _exit(1);
    for (;;) pause();
  }
  // With this copy closed, a holder that exits early ends the read with 0 instead of leaving it
  // waiting.
  close(ready[1]);
  char done = 0;
  const bool mounted = pid > 0 && read(ready[0], &done, 1) == 1;
  close(ready[0]);
  if (mounted) {
    holder_ = pid;
  } else if (pid > 0) {
    // Reaps the failed holder; holder_ stays -1, so Mounted() is false.
    waitpid(pid, nullptr, 0);
  }
}

SmallFileSystem::~SmallFileSystem() {
  if (holder_ <= 0) return;
  kill(holder_, SIGKILL);
  waitpid(holder_, nullptr, 0);
}

std::string SmallFileSystem::Outside(const std::string& name) const {
  return "/proc/" + std::to_string(holder_) + "/root" + Inside(name);
}

bool SmallFileSystem::Enter() const {
  if (holder_ <= 0) return false;
  // Both are opened first: once in the user namespace the holder's files are seen from there.
  int fds[2];
  int opened = 0;
  // The user namespace comes first, as joining it gives the rights needed to join the mount
  // namespace.
  for (const char* kind : {"user", "mnt"}) {
    const std::string path = "/proc/" + std::to_string(holder_) + "/ns/" + kind;
    fds[opened] = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fds[opened] >= 0) ++opened;
  }
  bool entered = opened == 2;
  for (int i = 0; i < opened; ++i) {
    entered = entered && setns(fds[i], 0) == 0;
    close(fds[i]);
  }
  return entered;
}

}  // namespace kltest
