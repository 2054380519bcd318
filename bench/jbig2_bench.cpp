// JBIG2 decoding of the corpus's JBIG2 images: our stage beside jbig2dec on the same streams and
// globals (one jbig2dec process per image, as a viewer of single images would run it).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/memory.h"
#include "filters/jbig2_stage.h"
#include "tests/core/file_store_util.h"

// Both benchmarks work through one list of coded images, built by a corpus scan on the first call
// of Streams() and shared after that. Each image is kept in memory for the stage that runs in this
// process and written to disk for the child processes, so both sides decode the same bytes. An
// iteration covers the whole list, so a reported time is for the set, and the images counter is
// what to divide it by.
extern char** environ;

namespace {

using klbench::CorpusDir;

// globalsPath stays empty for an image without globals, and the jbig2dec arguments are chosen by
// that.
struct Stream {
  std::vector<uint8_t> data;
  std::vector<uint8_t> globals;
  std::string dataPath;
  std::string globalsPath;
};

// Copies the undecoded bytes into a vector and frees the parser's buffer here, so callers own only
// the copy. A null buffer or a length of zero or less gives an empty vector.
std::vector<uint8_t> Raw(CPDFParser* store, const CPDFStreamObj* stream) {
  int32_t length = 0;
  uint8_t* bytes = store->ReadRawStream(stream, &length);
  std::vector<uint8_t> out(bytes, bytes + (bytes && length > 0 ? length : 0));
  KLFree(bytes);
  return out;
}

void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// The JBIG2 image streams of the corpus (bitmaps of at most 64 Mpixel), saved for jbig2dec too.
const std::vector<Stream>& Streams() {
  static std::vector<Stream> streams = [] {
    std::vector<Stream> list;
    const std::string dir = std::filesystem::temp_directory_path() / "kelvo-jbig2-bench";
    std::filesystem::create_directories(dir);
    std::error_code ec;
    // With ec, a corpus folder that cannot be opened gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CorpusDir(), ec)) {
      if (entry.path().extension() != ".pdf") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
      const std::string text(bytes.begin(), bytes.end());
      if (text.find("JBIG2Decode") == std::string::npos) continue;
      kltest::FileStore file(std::move(bytes));
      if (!file.LoadCatalog()) continue;
      // Only object numbers 1 to 4095 with generation 0 are tried.
      for (int32_t num = 1; num < 4096; ++num) {
        CPDFObj value;
        file.store.FetchObject(value, {num, 0});
        if (value.tag != PDFOBJ_STREAM) continue;
        const CPDFDict& dict = value.stream->dict;
        const CPDFObj* filter = dict.Find("Filter");
        const int64_t w = CPDFParser::GetInt(&file.store, dict.Find("Width"), 0);
        const int64_t h = CPDFParser::GetInt(&file.store, dict.Find("Height"), 0);
        // The filter has to be the single name, because the raw bytes go to the decoders with no
        // other filter undone first. The limit is inclusive: 8192 x 8192 is exactly 64 << 20 and
        // stays in.
        if (!filter || !filter->IsName("JBIG2Decode") || w <= 0 || h <= 0 || w * h > (64 << 20)) continue;
        Stream s;
        s.data = Raw(&file.store, value.stream);
        CPDFObj parms, globals;
        CPDFParser::CopyResolved(&file.store, parms, dict.Find("DecodeParms"));
        if (parms.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&file.store, globals, parms.dict->Find("JBIG2Globals"));
        if (globals.tag == PDFOBJ_STREAM) s.globals = Raw(&file.store, globals.stream);
        // The size before push_back is the image's index, so the third image becomes 2.jb2 and
        // 2-globals.jb2.
        const std::string base = dir + "/" + std::to_string(list.size());
        s.dataPath = base + ".jb2";
        Save(s.dataPath, s.data);
        if (!s.globals.empty()) {
          s.globalsPath = base + "-globals.jb2";
          Save(s.globalsPath, s.globals);
        }
        list.push_back(std::move(s));
      }
    }
    return list;
  }();
  return streams;
}

void BM_JBig2Stage(benchmark::State& state) {
  const std::vector<Stream>& streams = Streams();
  std::vector<uint8_t> buffer(65536);
  for (auto _ : state) {
    for (const Stream& s : streams) {
      CPDFStreamJBIG2 stage(const_cast<uint8_t*>(s.data.data()), static_cast<int64_t>(s.data.size()), true,
                            s.globals.empty() ? nullptr : s.globals.data(), static_cast<int64_t>(s.globals.size()));
      int64_t total = 0;
      // Reads chunks of up to 64 KiB until a call returns zero or less.
      for (int32_t n; (n = CPDFStreamJBIG2::Read(&stage, buffer.data(), 65536)) > 0;) total += n;
      benchmark::DoNotOptimize(total);
    }
  }
  state.counters["images"] = static_cast<double>(streams.size());
}
BENCHMARK(BM_JBig2Stage)->Unit(benchmark::kMillisecond);

void BM_Jbig2decProcesses(benchmark::State& state) {
  const std::vector<Stream>& streams = Streams();
  for (auto _ : state) {
    for (const Stream& s : streams) {
      std::vector<std::string> args = {"jbig2dec", "-q", "-t", "pbm", "-o", "/dev/null"};
      if (s.globalsPath.empty()) {
        // -e announces an embedded stream without a file header; with globals, their file must
        // come before the image's.
        args.push_back("-e");
      } else {
        args.push_back(s.globalsPath);
      }
      args.push_back(s.dataPath);
      std::vector<char*> argv;
      // These pointers lead into the strings of args, so args must be complete before this loop.
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (posix_spawnp(&pid, "jbig2dec", nullptr, nullptr, argv.data(), environ) != 0) {
        state.SkipWithError("jbig2dec is not installed");
        return;
      }
      int status = 0;
      // Waiting here keeps the processes strictly one after another.
      waitpid(pid, &status, 0);
    }
  }
  state.counters["images"] = static_cast<double>(streams.size());
}
BENCHMARK(BM_Jbig2decProcesses)->Unit(benchmark::kMillisecond);

}  // namespace
