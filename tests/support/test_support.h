// Helpers shared by the test programs: where the corpus and fixtures are, temporary files, and
// running the peer tools that serve as oracles.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/fixed.h"

namespace kltest {

// One unit of the engine's fixed-point numbers, in which most drawing tests write coordinates.
inline constexpr int64_t kOne = CKLFixed::kOne;

// Installed fonts the tests load (tools/setup.sh installs their packages), and the Python that
// runs the oracles written in it.
inline constexpr char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr char kDejaVuMono[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
inline constexpr char kUming[] = "/usr/share/fonts/truetype/arphic/uming.ttc";
inline constexpr char kIpaGothic[] = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
inline constexpr char kPython[] = "/usr/bin/python3";

// Root of the real-world corpus (KELVO_CORPUS, else ../shared/corpus beside the checkout);
// empty when it is not there.
std::string CorpusDir();

// Every PDF file below the corpus root; empty without a corpus. In a sanitizer build only a fixed
// quarter of them (every file with KELVO_FULL_CORPUS=1, as `tools/test.sh --full` sets it): the
// normal build proves what the corpus-wide tests compare, and the sanitizer build looks for memory
// faults and leaks, which a fixed part of every kind of file shows at a quarter of the cost. That
// quarter comes first in every build, each part sorted: a test that goes through the first files,
// or every n-th, asks the peers in the sanitizer build what the normal build asked before, and the
// peer cache answers.
std::vector<std::string> CorpusFiles();

// Every corpus file whose bytes hold `marker` (a filter or key name), in every build: a rare kind of
// file is cheap to go through whole, and a quarter of the corpus could miss it.
std::vector<std::string> CorpusFilesHolding(const std::string& marker);

// True when the sanitizer build is asked to go through the whole corpus.
bool FullCorpus();

// The least count of something a corpus-wide test must find, given what the whole corpus holds:
// that figure when the run goes through the whole corpus, an eighth of it over the sanitizer
// build's quarter (a quarter chosen by name can hold fewer of a kind of file than its share).
int CorpusMinimum(int wholeCorpus);

// tests/fixtures/<name>.
std::string FixturePath(const std::string& name);

// A fresh directory under the system temporary directory, removed at process exit.
std::string TempDir();

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& data);
bool WriteFile(const std::string& path, const std::string& data);
// The bytes this process has had from read calls so far (its own read of the count included);
// -1 when the system does not tell.
int64_t BytesReadByProcess();

// With KELVO_FUZZ_SEEDS set, writes `bytes` as $KELVO_FUZZ_SEEDS/<target>/<name>, so the crafted
// fixtures of the tests seed the fuzz target of that name (tests/fuzz/<target>_fuzzer.cpp).
// Nothing otherwise.
void SaveFuzzSeed(const std::string& target, const std::string& name,
                  const std::vector<uint8_t>& bytes);
void SaveFuzzSeed(const std::string& target, const std::string& name, const std::string& bytes);

// Lower-case hexadecimal digits of the bytes, and the bytes of such digits (pairs, in order).
std::string Hex(const uint8_t* data, size_t size);
std::vector<uint8_t> FromHex(const std::string& hex);

// `n` bytes drawn from `rng`, one a draw.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n);

// The bytes compressed by zlib (a FlateDecode stream's data); empty if zlib fails.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in, int level = 6);
std::string DeflateText(const std::string& in);

// UTF-8 text (a path, a password) as UTF-16, through the platform's conversion.
std::u16string Utf16(const std::string& utf8);

// True in a build under AddressSanitizer (KELVO_SANITIZE), where the corpus-wide tests keep to
// what finds crashes and leaks.
bool SanitizerBuild();

// True when `tool` is on PATH.
bool HaveTool(const std::string& tool);

// Switches the C library to a locale whose decimal separator is a comma: an installed one, or
// one built with localedef for the process; false when none can be had. RestoreCLocale goes
// back to "C".
bool UseCommaLocale();
void RestoreCLocale();

struct ToolResult {
  int exitCode = -1;    // -1: could not run, or ended by a signal
  int termSignal = 0;   // the signal that ended it (SIGALRM: the time limit)
  std::string out;      // standard output
  std::string errTail;  // the last few KB of standard error, to explain a crash
};

// Runs argv[0] with the given arguments, without a shell, for at most `seconds` seconds.
ToolResult RunTool(const std::vector<std::string>& argv, int seconds = 60);

struct ChildResult {
  bool finished = false;  // the child returned from `body` and exited with 0
  bool timedOut = false;  // the child was stopped by the time limit
  std::string out;        // what `body` wrote
};

// Limits the process's address space to what it maps now plus `extraBytes` (for a child that
// shows what happens when memory or thread stacks run out). Not for sanitizer builds, whose
// shadow memory needs address space of its own.
void CapAddressSpace(int64_t extraBytes);

// Runs `body` in a forked child process stopped after `seconds` seconds, so that a crash or a
// hang shows as a result; `body` writes what it reports to the stream it is given.
ChildResult RunInChild(const std::function<void(FILE* out)>& body, int seconds);

// The child of RunInChild, for helpers that follow it otherwise: runs `first` (when given), then
// `body` within `seconds`, reporting into a pipe whose read end becomes *output. The child's
// process id, -1 when it could not be made.
pid_t ForkChild(const std::function<void(FILE* out)>& body, int seconds, int* output,
                const std::function<void()>& first = nullptr);
// Everything a pipe delivers until its writers close it; the descriptor is closed.
std::string ReadToEnd(int fd);

// Leaves the process's clipboard, which tests share, closed, empty, free and not busy.
void ResetClipboard();

}  // namespace kltest
