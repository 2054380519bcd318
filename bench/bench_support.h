// What the benchmarks share: where the corpus and their own files are, and child processes (peer
// tools, our probes) timed from spawn to exit.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fonts/res_env.h"
#include "tests/support/thread_pin.h"

namespace klbench {

// The middle value (the upper of the two middle ones); 0 for none.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

#ifdef KELVO_RESOURCE_DIR
// The environment a host sets up once: the build's resource files, the installed fonts read on
// their first lookup.
inline const CPDFResEnv* Environment() {
  static CPDFResEnv* env = [] {
    CPDFResEnv* e = new CPDFResEnv;
    e->SetResourceDir(KELVO_RESOURCE_DIR);
    return e;
  }();
  return env;
}
#endif

#ifdef KELVO_BUILD_DIR
// The build directory this benchmark runs from, found from its own path: a copied or moved build
// directory then runs its own programs, not those of the build it was copied from.
inline const std::string& BuildDir() {
  static const std::string dir = [] {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::string(KELVO_BUILD_DIR);
    std::string found = (self.parent_path() / KELVO_BUILD_FROM_BENCH).lexically_normal().string();
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    return found;
  }();
  return dir;
}

// A program of the build, given by its path when the benchmark was built.
inline std::string Built(const char* path) {
  const std::string_view p = path, root = KELVO_BUILD_DIR;
  if (!p.starts_with(root)) return path;
  return BuildDir() + std::string(p.substr(root.size()));
}
#endif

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

// Pins the calling thread, and so the threads and children it starts, to one processor
// ($KELVO_BENCH_CPU, else the first allowed) while it lives, so that ours and the peer's run like
// for like on one core; restores the processors allowed before.
class OneCorePin : public kltest::AffinityPin {
 public:
  // `cpu` chooses the processor instead of $KELVO_BENCH_CPU.
  explicit OneCorePin(int cpu = -1) {
    if (!allowed()) return;
    if (const char* env = std::getenv("KELVO_BENCH_CPU"); cpu < 0 && env && *env) cpu = std::atoi(env);
    for (int c = 0; cpu < 0 && c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, allowed())) cpu = c;
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    Pin(one);
  }
};

// Pins the calling thread, and so the threads and children it starts, to the processors of
// $KELVO_BENCH_CPUS (a list such as 5-7 or 5,6,7, within those allowed), else to all it may use,
// while it lives; restores the processors allowed before. at(i) is the i-th of them, cyclically,
// for one-core runs beside: taken in turn, so that no one processor's load or memory state (its
// cached pages, warm or not) weighs on the one-core figure alone.
class CoresPin : public kltest::AffinityPin {
 public:
  CoresPin() {
    if (!allowed()) return;
    cpu_set_t chosen = *allowed();
    if (const char* env = std::getenv("KELVO_BENCH_CPUS"); env && *env) {
      CPU_ZERO(&chosen);
      for (const char* p = env; *p;) {
        char* end = nullptr;
        const long from = std::strtol(p, &end, 10);
        if (end == p) return;
        long to = from;
        if (*end == '-') {
          const char* q = end + 1;
          to = std::strtol(q, &end, 10);
          if (end == q) return;
        }
        if (*end != ',' && *end != '\0') return;
        for (long c = std::max(from, 0L); c <= to && c < CPU_SETSIZE; ++c)
          if (CPU_ISSET(c, allowed())) CPU_SET(c, &chosen);
        p = *end == ',' ? end + 1 : end;
      }
    }
    count_ = CPU_COUNT(&chosen);
    chosen_ = chosen;
    if (count_ > 0) Pin(chosen);
  }
  int count() const { return count_; }
  // -1 without any.
  int at(int i) const {
    if (count_ <= 0) return -1;
    for (int c = 0, seen = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &chosen_) && seen++ == i % count_) return c;
    }
    return -1;
  }

 private:
  int count_ = 0;
  cpu_set_t chosen_{};
};

// What a child process used: wall time, processor time (user and system) and peak memory.
struct ChildUsage {
  double seconds = 0;
  double cpuSeconds = 0;
  long maxRssKb = 0;
};

// Runs argv with its output discarded; false when it could not run or failed. The child is
// spawned without a copy of this process's memory map: a forked copy of the benchmark's pages,
// faulted in before the exec and torn down by it, would be charged to the child and weigh on
// short runs of every tool alike.
inline bool RunChild(const std::vector<std::string>& argv, ChildUsage* usage) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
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

#ifdef KELVO_HOST
// kelvo-host and kelvo-render-pages find the server through a registry of the benchmark's build,
// registered on the first call.
inline bool HostRegistered() {
  static const bool registered = [] {
    // One registry a build: two builds benchmarked side by side each run their own server.
    const std::string registry =
        BenchDir() + "/registry-" + std::to_string(std::hash<std::string>{}(BuildDir()));
    mkdir(registry.c_str(), 0700);
    setenv("KELVO_REGISTRY_DIR", registry.c_str(), 1);
    ChildUsage usage;
    return RunChild({klbench::Built(KELVO_HOST), "register", "--user"}, &usage);
  }();
  return registered;
}

// Why a benchmark of host processes on the processor `pin` holds cannot run; null when it can.
inline const char* HostOnOneCoreProblem(const OneCorePin& pin) {
  if (!HostRegistered()) return "kelvo-host could not register the server";
  if (!pin.pinned()) return "could not pin the benchmark to one processor";
  return nullptr;
}

// Runs ours (after `prepare`, untimed) and mutool's command in turn each iteration, on one
// processor; reports the medians of the children's processor milliseconds (`kelvo_ms`,
// `mutool_ms`), their ratio `x_mutool` and both peaks of memory.
inline void CompareWithMutool(benchmark::State& state, const std::vector<std::string>& ours,
                              const std::vector<std::string>& mutool, const std::function<bool()>& prepare) {
  const OneCorePin pin;
  if (const char* problem = HostOnOneCoreProblem(pin)) {
    state.SkipWithError(problem);
    return;
  }
  std::vector<double> kelvoMs, mutoolMs;
  long kelvoPeakKb = 0, mutoolPeakKb = 0;
  for (auto _ : state) {
    ChildUsage kelvo, peer;
    if (!prepare() || !RunChild(ours, &kelvo) || !RunChild(mutool, &peer)) {
      state.SkipWithError("a command failed");
      return;
    }
    kelvoMs.push_back(kelvo.cpuSeconds * 1000);
    mutoolMs.push_back(peer.cpuSeconds * 1000);
    kelvoPeakKb = std::max(kelvoPeakKb, kelvo.maxRssKb);
    mutoolPeakKb = std::max(mutoolPeakKb, peer.maxRssKb);
    state.SetIterationTime(kelvo.cpuSeconds);
  }
  const double k = Median(kelvoMs), m = Median(mutoolMs);
  state.counters["kelvo_ms"] = k;
  state.counters["mutool_ms"] = m;
  state.counters["x_mutool"] = m > 0 ? k / m : 0;
  state.counters["kelvo_peak_MB"] = kelvoPeakKb / 1024.0;
  state.counters["mutool_peak_MB"] = mutoolPeakKb / 1024.0;
}
#endif

// True when the file is there and not empty.
inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// The long resource list some layout programs write into every form: /F1 naming `font`, 80
// ExtGStates (a quarter with a soft mask) and 60 shading patterns over sampled functions, each an
// object that `add` appends and names ("N 0 R"). The list's entries without the dictionary's <<>>.
inline std::string LongResourceList(const std::function<std::string(const std::string&)>& add,
                                    const std::string& font) {
  constexpr int kStates = 80, kPatterns = 60;
  const auto stream = [](const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  const std::string mask = add(stream("/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Group << /S /Transparency "
                                      "/CS /DeviceGray >>", "0.5 g 0 0 600 800 re f"));
  std::string resources = "/Font << /F1 " + font + " >> /ExtGState <<";
  for (int i = 0; i < kStates; ++i) {
    const std::string state = i % 4 == 0 ? "<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G " + mask +
                                               " >> /ca 0.8 /CA 0.8 >>"
                                         : "<< /Type /ExtGState /SA true /SM 0.02 /OP false /op false /OPM 1 /CA 1 "
                                           "/ca 0." + std::to_string(10 + i) + " /BM /Normal /AIS false >>";
    resources += " /GS" + std::to_string(i) + " " + add(state);
  }
  resources += " >> /Pattern <<";
  for (int i = 0; i < kPatterns; ++i) {
    std::string samples(3 * 256, '\0');
    for (size_t j = 0; j < samples.size(); ++j) samples[j] = static_cast<char>((j * 7 + i) & 255);
    const std::string function =
        add(stream("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [256] /BitsPerSample 8", samples));
    const std::string shading = add("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function " +
                                    function + " /Extend [true true] >>");
    resources += " /P" + std::to_string(i) + " " + add("<< /Type /Pattern /PatternType 2 /Shading " + shading + " >>");
  }
  return resources + " >>";
}

// Objects 1 .. n written with a classic table; `bodies[i]` is object i + 1. `trailer` is added to
// the trailer after /Size and /Root.
inline void WritePdf(const std::string& path, const std::vector<std::string>& bodies, const char* startxref,
                     const std::string& trailer = "") {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::string head = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::fwrite(head.data(), 1, head.size(), f);
  long long at = static_cast<long long>(head.size());
  std::vector<long long> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(at);
    const std::string obj = std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    std::fwrite(obj.data(), 1, obj.size(), f);
    at += static_cast<long long>(obj.size());
  }
  std::string xref = "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  char row[32];
  for (long long off : offsets) {
    std::snprintf(row, sizeof row, "%010lld 00000 n \n", off);
    xref += row;
  }
  xref += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R " + trailer + ">>\nstartxref\n" +
          (startxref ? std::string(startxref) : std::to_string(at)) + "\n%%EOF\n";
  std::fwrite(xref.data(), 1, xref.size(), f);
  std::fclose(f);
}

// 100,000 pages under 100 nodes of 1,000, sharing one content stream and one font, their
// dictionaries in object streams (made once by qpdf, which must be installed).
inline const std::string& ObjectStreamsFile() {
  static const std::string path = [] {
    const std::string dir = BenchDir();
    const std::string out = dir + "/pages-100000-objstm.pdf";
    if (Exists(out)) return out;
    constexpr int kNodes = 100, kPerNode = 1000;
    std::vector<std::string> b;
    const int firstNode = 5, firstPage = firstNode + kNodes;  // 3: the content, 4: the font
    std::string kids;
    for (int n = 0; n < kNodes; ++n) kids += std::to_string(firstNode + n) + " 0 R ";
    b.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    b.push_back("<< /Type /Pages /Count " + std::to_string(kNodes * kPerNode) + " /Kids [" + kids + "] >>");
    const std::string text = "BT /F1 12 Tf 72 712 Td (page) Tj ET";
    b.push_back("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
    b.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int n = 0; n < kNodes; ++n) {
      std::string nodeKids;
      for (int p = 0; p < kPerNode; ++p) nodeKids += std::to_string(firstPage + n * kPerNode + p) + " 0 R ";
      b.push_back("<< /Type /Pages /Parent 2 0 R /Count " + std::to_string(kPerNode) + " /Kids [" + nodeKids + "] >>");
    }
    for (int n = 0; n < kNodes; ++n) {
      for (int p = 0; p < kPerNode; ++p) {
        b.push_back("<< /Type /Page /Parent " + std::to_string(firstNode + n) +
                    " 0 R /MediaBox [0 0 612 792] /Contents 3 0 R /Resources << /Font << /F1 4 0 R >> >> >>");
      }
    }
    const std::string plain = dir + "/pages-100000-plain.pdf";
    WritePdf(plain, b, nullptr);
    const std::string cmd = "qpdf --object-streams=generate '" + plain + "' '" + out + "'";
    if (std::system(cmd.c_str()) != 0) std::remove(out.c_str());
    std::remove(plain.c_str());
    return out;
  }();
  return path;
}

}  // namespace klbench
