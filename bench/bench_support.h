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

// Runs argv with its output discarded; false when it could not run or failed. `seconds` and
// `maxRssKb` receive its wall time and peak memory.
inline bool RunChild(const std::vector<std::string>& argv, double* seconds, long* maxRssKb) {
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
  struct rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *maxRssKb = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace klbench
