// The first page of every corpus file through the whole render path, as a host gets it:
// kelvo-host render (IKelvoDoc::RenderPage into a BMP), each file in a process of its own with a
// time limit. A crash or a hang of ours fails the test; a file that does not open, a page outside
// the size range or a render that fails with its exit code is a clean failure. Every page that
// pdftoppm renders is compared with pdftoppm's and mutool draw's pages at the same resolution; it
// agrees when it agrees with one of them (tests/support/pixel_compare.h), and the test fails when
// the share of agreeing pages falls below the figure last reached.
//
// Under the sanitizers only the crash half runs, over every file at a smaller size: the comparison
// is the same in both builds, and a leak at the host's exit is an error exit.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/corpus_oracles.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"
#include "tests/support/peer_cache.h"

namespace kltest {
namespace {

// The share of compared pages that agree with a peer, as last measured (96.5 %), less a margin.
// Raise it as the render work lands.
constexpr double kMinAgreement = 0.96;

// Pages are rendered with their long side near this many pixels: enough to see text, small
// enough for CI.
constexpr int kLongSide = 800;
constexpr int kSanitizerLongSide = 400;
constexpr int kSecondsPerRender = 60;
constexpr int kSanitizerSecondsPerRender = 180;
// A peer or pdfinfo that takes longer (some run for minutes on the corpus's bombs) gives no oracle.
constexpr int kSecondsPerPeer = kPeerAnswerSeconds;
// A sanitizer report ends the host with this code, apart from the host's own codes.
constexpr int kSanitizerExit = 86;
constexpr int kWorstShown = 25;

// kelvo-host's exit codes that are answers, not faults: done, the document's open codes, a page
// out of range, and a render that failed.
bool CleanExit(int code) { return code >= 0 && code <= 5; }

struct PageResult {
  std::string path;
  std::string name;
  const std::string* password = nullptr;
  bool sized = false;   // pdfinfo gave page 1's size
  int dpi = 0;          // 0: no size, or no resolution keeps both sides within 128..4096 pixels
  int ours = -1;        // kelvo-host's exit code; -1 when it crashed or ran out of time
  std::string fault;    // for -1: the signal, how long it ran and the end of its standard error
  bool oracle = false;  // pdftoppm rendered the page
  bool mutool = false;  // and mutool did
  bool agrees[2] = {};  // with pdftoppm, with mutool
  bool peersAgree = false;
  double farShare = 1;  // the smaller far-off share against the peers (1: not comparable)
  std::string detail;
};

// The resolution that brings the long side near `longSide` pixels and keeps both sides within
// 128..4096 with a pixel to spare for rounding; 0 when none does.
int FittingDpi(double width, double height, int longSide) {
  const double longer = std::max(width, height), shorter = std::min(width, height);
  if (!(shorter > 0)) return 0;
  const int least = static_cast<int>(std::ceil(129 * 72.0 / shorter));
  const int dpi = std::max({static_cast<int>(longSide * 72.0 / longer), least, 1});
  return longer * dpi / 72.0 <= 4095 ? dpi : 0;
}

// CPUs this process may run on (what nproc prints).
int UsableCpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Runs work(i) for i in 0..count-1 on as many threads as there are usable CPUs.
template <typename Work>
void ForEachInParallel(size_t count, const Work& work) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < UsableCpus(); ++t) {
    threads.emplace_back([&] {
      for (size_t i = next++; i < count; i = next++) work(i);
    });
  }
  for (std::thread& t : threads) t.join();
}

// The images and composite fonts a page holds, from pdfimages and pdffonts: the costliest of what
// we draw, named beside a page that disagrees.
struct PageHolds {
  int images = 0;
  bool compositeFonts = false;

  std::string Text() const {
    std::string text;
    if (images) text += std::to_string(images) + " image" + (images > 1 ? "s" : "");
    if (compositeFonts) text += std::string(text.empty() ? "" : ", ") + "composite fonts";
    return text.empty() ? "" : " [" + text + "]";
  }
};

PageHolds FindPageHolds(const PageResult& r) {
  std::vector<std::string> pw;
  if (r.password) pw = {"-upw", *r.password};
  std::vector<std::string> images = {"pdfimages", "-list", "-f", "1", "-l", "1"};
  images.insert(images.end(), pw.begin(), pw.end());
  images.push_back(r.path);
  std::vector<std::string> fonts = {"pdffonts", "-f", "1", "-l", "1"};
  fonts.insert(fonts.end(), pw.begin(), pw.end());
  fonts.push_back(r.path);
  const ToolResult i = RunPeer(images, kSecondsPerPeer), f = RunPeer(fonts, kSecondsPerPeer);
  PageHolds u;
  u.images = std::max(0, static_cast<int>(std::count(i.out.begin(), i.out.end(), '\n')) - 2);  // two header lines
  u.compositeFonts = f.out.find(" CID ") != std::string::npos;
  return u;
}

class RenderPageConformance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string registry = TempDir() + "/render-registry";
    std::filesystem::create_directories(registry);
    setenv("KELVO_REGISTRY_DIR", registry.c_str(), 1);
    if (SanitizerBuild()) {
      // Tell a sanitizer's report (exit 1 by default) from a file that does not open.
      for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* now = std::getenv(name);
        const std::string options = std::string(now ? now : "") + (now && *now ? ":" : "") + "exitcode=" +
                                    std::to_string(kSanitizerExit);
        setenv(name, options.c_str(), 1);
      }
    }
    registered_ = RunTool({KELVO_HOST, "register", "--user"}, 60).exitCode == 0;
  }

  void SetUp() override {
    if (CorpusFiles().empty()) GTEST_SKIP() << "no corpus";
    if (!HaveTool("pdftoppm") || !HaveTool("pdfinfo")) GTEST_SKIP() << "no pdftoppm or pdfinfo";
    ASSERT_TRUE(registered_);
  }

  static inline bool registered_ = false;
};

// Page 1 by kelvo-host at `dpi` (scale 1 when 0, to see it fail cleanly); its exit code, and the
// page when it was written.
std::optional<RgbImage> RenderOurs(PageResult& r, int seconds) {
  static std::atomic<int> serial{0};
  const std::string bmp = TempDir() + "/render" + std::to_string(++serial) + ".bmp";
  char scale[32];
  std::snprintf(scale, sizeof scale, "%.9g", r.dpi ? r.dpi / 72.0 : 1.0);
  std::vector<std::string> argv = {KELVO_HOST, "render", r.path, bmp, "--scale", scale};
  if (r.password) argv.insert(argv.end(), {"--password", *r.password});
  const auto start = std::chrono::steady_clock::now();
  const ToolResult run = RunTool(argv, seconds);
  r.ours = run.exitCode;
  if (r.ours < 0) {
    const auto ran = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    r.fault = (run.termSignal == SIGALRM ? std::string("ran out of its ") + std::to_string(seconds) + " s"
                                         : "signal " + std::to_string(run.termSignal) + " after " +
                                               std::to_string(ran.count()) + " s") +
              (run.errTail.empty() ? "" : "; standard error ends:\n" + run.errTail);
  }
  std::optional<RgbImage> image;
  if (r.ours == 0) image = ReadBmpImage(bmp);
  std::error_code ec;
  std::filesystem::remove(bmp, ec);
  return image;
}

// Ours against both peers at the page's resolution.
void Compare(PageResult& r, const std::optional<RgbImage>& ours) {
  const std::optional<RgbImage> poppler = RenderWithPeer(Peer::kPdftoppm, r.path, 1, r.dpi, r.password, kSecondsPerPeer);
  if (!poppler) return;
  r.oracle = true;
  const std::optional<RgbImage> mutool = RenderWithPeer(Peer::kMutool, r.path, 1, r.dpi, r.password, kSecondsPerPeer);
  r.mutool = mutool.has_value();
  // The peers with each other: mutool's page held to the rule against pdftoppm's.
  if (mutool) r.peersAgree = ComparePixels(*mutool, *poppler).Agrees();
  if (!ours) {
    r.detail = r.ours == 0 ? "BMP unreadable" : "exit " + std::to_string(r.ours);
    return;
  }
  const RgbImage* peers[2] = {&*poppler, mutool ? &*mutool : nullptr};
  for (int p = 0; p < 2; ++p) {
    if (!peers[p]) continue;
    const PixelAgreement a = ComparePixels(*ours, *peers[p]);
    r.agrees[p] = a.Agrees();
    if (!a.sizeMismatch) r.farShare = std::min(r.farShare, a.FarShare());
    char text[96];
    if (a.sizeMismatch) {
      std::snprintf(text, sizeof text, "%s: %dx%d against %dx%d", PeerName(p ? Peer::kMutool : Peer::kPdftoppm),
                    ours->width, ours->height, peers[p]->width, peers[p]->height);
    } else {
      std::snprintf(text, sizeof text, "%s %.1f %%", PeerName(p ? Peer::kMutool : Peer::kPdftoppm), a.FarShare() * 100);
    }
    r.detail += std::string(r.detail.empty() ? "" : ", ") + text;
  }
  // KELVO_RENDER_DUMP names a directory that receives the three pages of each disagreement.
  const char* dump = std::getenv("KELVO_RENDER_DUMP");
  if (dump && !r.agrees[0] && !r.agrees[1]) {
    std::string tag = r.name;
    std::replace(tag.begin(), tag.end(), '/', '_');
    tag = std::string(dump) + "/" + tag;
    WritePpm(tag + "-ours.ppm", *ours);
    WritePpm(tag + "-pdftoppm.ppm", *poppler);
    if (mutool) WritePpm(tag + "-mutool.ppm", *mutool);
  }
}

TEST_F(RenderPageConformance, FirstPagesRenderAndAgreeWithAPeer) {
  const bool sanitized = SanitizerBuild();
  const std::string corpus = CorpusDir();
  std::map<std::string, std::string> passwords;
  for (auto& [path, password] : ListedPasswords(corpus)) passwords.emplace(path, password);
  const std::vector<std::string> files = CorpusFiles();
  std::vector<PageResult> results;
  for (size_t i = 0; i < files.size(); ++i) {
    PageResult r;
    r.path = files[i];
    r.name = CorpusName(files[i]);
    const auto pw = passwords.find(files[i]);
    if (pw != passwords.end()) r.password = &pw->second;
    results.push_back(r);
  }

  ForEachInParallel(results.size(), [&](size_t i) {
    PageResult& r = results[i];
    const PdfinfoPages info = RunPdfinfo(r.path, r.password, kSecondsPerPeer);
    const auto size = info.sizes.find(1);
    r.sized = size != info.sizes.end();
    if (r.sized) {
      r.dpi = FittingDpi(size->second.first / 100.0, size->second.second / 100.0,
                         sanitized ? kSanitizerLongSide : kLongSide);
    }
    const std::optional<RgbImage> ours = RenderOurs(r, sanitized ? kSanitizerSecondsPerRender : kSecondsPerRender);
    if (!sanitized && r.dpi && CleanExit(r.ours)) Compare(r, ours);
  });

  int rendered = 0, refused = 0, noOracle = 0, noFit = 0, compared = 0, agreed = 0, withPeer[2] = {};
  int bothPeers = 0, peersAgree = 0;
  std::map<int, int> exits;
  std::vector<std::string> faults;
  std::vector<const PageResult*> disagreeing;
  for (const PageResult& r : results) {
    if (!CleanExit(r.ours)) {
      faults.push_back(r.name + ": " + (r.ours < 0 ? r.fault : "exit " + std::to_string(r.ours)));
      continue;
    }
    if (r.ours == 0) {
      ++rendered;
    } else {
      ++refused;
      ++exits[r.ours];
    }
    if (sanitized) continue;
    if (r.sized && !r.dpi) {
      ++noFit;
      continue;
    }
    if (!r.oracle) {
      ++noOracle;
      continue;
    }
    ++compared;
    withPeer[0] += r.agrees[0];
    withPeer[1] += r.agrees[1];
    if (r.agrees[0] || r.agrees[1]) {
      ++agreed;
    } else {
      disagreeing.push_back(&r);
    }
    if (r.mutool) {
      ++bothPeers;
      peersAgree += r.peersAgree;
    }
  }

  std::string codes;
  for (const auto& [code, count] : exits) codes += " " + std::to_string(count) + " with exit " + std::to_string(code) + ";";
  std::printf("%zu files: %d first pages rendered, %d refused cleanly (%s ), %zu crashed or ran out of time\n",
              results.size(), rendered, refused, codes.c_str(), faults.size());
  std::string all;
  for (const std::string& f : faults) all += "  " + f + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " files broke kelvo-host:\n" << all;
  if (sanitized) return;

  ASSERT_GT(compared, 0);
  const double rate = static_cast<double>(agreed) / compared;
  std::printf("%d pages compared (%d without an oracle, %d too narrow for 128..4096 pixels): %d agree with a peer "
              "(%.1f %%), %d with pdftoppm, %d with mutool; the peers agree on %d of %d (%.1f %%)\n",
              compared, noOracle, noFit, agreed, rate * 100, withPeer[0], withPeer[1], peersAgree, bothPeers,
              bothPeers ? 100.0 * peersAgree / bothPeers : 0.0);
  // Worst first: pages we did not render, then by the share of pixels far off.
  std::sort(disagreeing.begin(), disagreeing.end(), [](const PageResult* a, const PageResult* b) {
    return a->farShare != b->farShare ? a->farShare > b->farShare : a->name < b->name;
  });
  std::vector<PageHolds> holds(disagreeing.size());
  ForEachInParallel(disagreeing.size(), [&](size_t i) { holds[i] = FindPageHolds(*disagreeing[i]); });
  int withImages = 0, withComposite = 0, neither = 0;
  for (const PageHolds& u : holds) {
    withImages += u.images > 0;
    withComposite += u.compositeFonts;
    neither += !u.images && !u.compositeFonts;
  }
  std::printf("of the %zu pages that disagree, %d hold images and %d composite fonts; %d neither\n",
              disagreeing.size(), withImages, withComposite, neither);
  std::printf("worst pages:\n");
  for (size_t i = 0; i < disagreeing.size() && i < static_cast<size_t>(kWorstShown); ++i) {
    const PageResult& r = *disagreeing[i];
    std::printf("  %s at %d dpi: %s%s\n", r.name.c_str(), r.dpi, r.detail.c_str(), holds[i].Text().c_str());
  }
  // The pages that are neither: their faults lie in what every page draws.
  std::printf("disagreeing pages without images or composite fonts:\n");
  for (size_t i = 0; i < disagreeing.size(); ++i) {
    if (holds[i].images || holds[i].compositeFonts) continue;
    std::printf("  %s at %d dpi: %s\n", disagreeing[i]->name.c_str(), disagreeing[i]->dpi, disagreeing[i]->detail.c_str());
  }
  EXPECT_GE(rate, kMinAgreement) << "agreement fell to " << rate * 100 << " %";
}

}  // namespace
}  // namespace kltest
