// What the benchmarks share: where the corpus and their own files are, and child processes (peer
// tools, our probes) timed from fork to exit.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace klbench {

// $TMPDIR/kelvo-bench, made on first use: files the benchmarks make once and keep.
inline std::string BenchDir() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvo-bench";
  mkdir(dir.c_str(), 0700);
  return dir;
}

// Root of the real-world corpus: $KELVO_CORPUS, else ../shared/corpus beside the checkout.
inline std::string CorpusDir() {
  const char* env = std::getenv("KELVO_CORPUS");
  return env && *env ? env : std::string(KELVO_SOURCE_DIR) + "/../shared/corpus";
}

// What a child process used: wall time, processor time (user and system) and peak memory.
struct ChildUsage {
  double seconds = 0;
  double cpuSeconds = 0;
  long maxRssKb = 0;
};

// Runs argv with its output discarded; false when it could not run or failed.
inline bool RunChild(const std::vector<std::string>& argv, ChildUsage* usage) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage used = {};
  if (wait4(pid, &status, 0, &used) != pid) return false;
  const auto time = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  usage->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  usage->cpuSeconds = time(used.ru_utime) + time(used.ru_stime);
  usage->maxRssKb = used.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The same, with its wall time and peak memory alone.
inline bool RunChild(const std::vector<std::string>& argv, double* seconds, long* maxRssKb) {
  ChildUsage usage;
  const bool ok = RunChild(argv, &usage);
  *seconds = usage.seconds;
  *maxRssKb = usage.maxRssKb;
  return ok;
}

}  // namespace klbench
