// New text with an installed face embedded, in this process:
//   BM_NewTextLatin: 10,000 words of Latin with DejaVu Sans;
//   BM_NewTextCjk: 10,000 CJK ideographs with WenQuanYi Zen Hei (skipped when it is not installed).
//   BM_NewTextFewLatin: the words "Kelvo writes" with DejaVu Sans, the subset of a few
//     characters; BM_NewTextFewAccented the same with "Şişli Łódź", whose letters lie far into
//     the font; BM_NewTextOneCjk one ideograph with WenQuanYi Zen Hei.
// Each iteration makes an in-memory document, adds the face as a composite font
// (CPDFParser::AddFontFromFile), shapes and codes the text into a memory stream (WriteText) and
// writes the font's embedded program (BuildEmbeddedFont). Counters, in processor milliseconds:
// add_ms, text_ms and embed_ms for the three steps; and the embedded program's size in KB,
// program_KB as written (Length1) and packed_KB compressed (Length).
//   BM_SubsetCjkFace: WenQuanYi Zen Hei's first face, loaded once, with 2,000 glyphs marked used
//     through their codes, written by CKLTrueTypeFile::WriteSubset into a memory stream; the goal
//     is under 100 ms. subset_ms is the processor time of one write, subset_KB its size.
// The texts are made from fixed seeds, so every run measures the same work.
#include <benchmark/benchmark.h>

#include <ctime>
#include <random>
#include <string>

#include "bench/bench_support.h"
#include "core/pdf_parser.h"
#include "core/range_set.h"
#include "core/stream.h"
#include "fonts/font.h"
#include "fonts/res_env.h"
#include "fonts/truetype_file.h"
#include "tests/core/mem_store_util.h"

namespace {

const char kZenHei[] = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

double CpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}


// 10,000 words of 1 to 10 lowercase letters (an initial capital after a full stop), with
// punctuation, in lines of 12 words.
std::u16string LatinText() {
  std::mt19937 rng(7);
  static const char16_t kLetters[] = u"etaoinshrdlcumwfgypbvkjxqz";
  std::u16string text;
  bool capital = true;
  for (int w = 0; w < 10000; ++w) {
    const int length = 1 + static_cast<int>(rng() % 10);
    for (int i = 0; i < length; ++i) {
      char16_t c = kLetters[rng() % 13 + (rng() % 4 == 0 ? 13 : 0)];
      if (capital && i == 0) c = static_cast<char16_t>(c - u'a' + u'A');
      text += c;
    }
    capital = rng() % 10 == 0;
    if (capital) text += u'.';
    text += (w + 1) % 12 == 0 ? u'\n' : u' ';
  }
  return text;
}

// 10,000 ideographs of the common block, in lines of 40.
std::u16string CjkText() {
  std::mt19937 rng(11);
  std::u16string text;
  for (int i = 0; i < 10000; ++i) {
    text += static_cast<char16_t>(0x4E00 + rng() % (0x9FA5 - 0x4E00 + 1));
    if ((i + 1) % 40 == 0) text += u'\n';
  }
  return text;
}

void NewText(benchmark::State& state, const char* faceName, const std::u16string& text) {
  double add = 0, write = 0, embed = 0;
  int64_t written = 0, programSize = 0, packedSize = 0;
  for (auto _ : state) {
    kltest::MemStore mem;
    mem.Add(1, "<< /Type /Catalog >>");
    CPDFParser& store = mem.Open();
    store.SetResEnv(klbench::Environment());
    double t = CpuMs();
    CPDFFont* font = store.AddFontFromFile(faceName);
    add += CpuMs() - t;
    if (!font) {
      state.SkipWithError((std::string("face not installed: ") + faceName).c_str());
      return;
    }
    CKLStreamMem out;
    t = CpuMs();
    font->WriteText(text.c_str(), 0, &out);
    write += CpuMs() - t;
    written += out.size;
    t = CpuMs();
    benchmark::DoNotOptimize(font->BuildEmbeddedFont());
    embed += CpuMs() - t;
    CPDFObj program;
    store.FetchObject(program, font->descriptor.programRef);
    if (program.tag == PDFOBJ_STREAM) {
      programSize = CPDFParser::GetInt(&store, program.stream->dict.Find("Length1"), 0);
      packedSize = CPDFParser::GetInt(&store, program.stream->dict.Find("Length"), 0);
    }
    ReleaseFontRef(font);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["add_ms"] = add / n;
  state.counters["text_ms"] = write / n;
  state.counters["embed_ms"] = embed / n;
  state.counters["content_KB"] = static_cast<double>(written) / n / 1024;
  state.counters["program_KB"] = static_cast<double>(programSize) / 1024;
  state.counters["packed_KB"] = static_cast<double>(packedSize) / 1024;
}

void BM_NewTextLatin(benchmark::State& state) {
  static const std::u16string text = LatinText();
  NewText(state, "DejaVuSans", text);
}
BENCHMARK(BM_NewTextLatin)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NewTextFewLatin(benchmark::State& state) {
  static const std::u16string text = u"Kelvo writes";
  NewText(state, "DejaVuSans", text);
}
BENCHMARK(BM_NewTextFewLatin)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NewTextFewAccented(benchmark::State& state) {
  static const std::u16string text = u"Kelvo writes \u015Ei\u015Fli \u0141\u00F3d\u017A";
  NewText(state, "DejaVuSans", text);
}
BENCHMARK(BM_NewTextFewAccented)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NewTextCjk(benchmark::State& state) {
  CKLStreamFile probe;
  if (probe.Open(kZenHei) != CKLFile::kOpened) {
    state.SkipWithError("WenQuanYi Zen Hei is not installed (tools/setup.sh installs it)");
    return;
  }
  static const std::u16string text = CjkText();
  NewText(state, "WenQuanYi Zen Hei", text);
}
BENCHMARK(BM_NewTextCjk)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NewTextOneCjk(benchmark::State& state) {
  CKLStreamFile probe;
  if (probe.Open(kZenHei) != CKLFile::kOpened) {
    state.SkipWithError("WenQuanYi Zen Hei is not installed (tools/setup.sh installs it)");
    return;
  }
  static const std::u16string text = u"\u9F8D";
  NewText(state, "WenQuanYi Zen Hei", text);
}
BENCHMARK(BM_NewTextOneCjk)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SubsetCjkFace(benchmark::State& state) {
  CKLStreamFile file;
  CKLTrueTypeFile font;
  if (file.Open(kZenHei) != CKLFile::kOpened || font.OpenFace(&file, 0) != 1) {
    state.SkipWithError("WenQuanYi Zen Hei is not installed (tools/setup.sh installs it)");
    return;
  }
  // 2,000 distinct glyphs, each through a random code of the common ideographs.
  std::mt19937 rng(13);
  CKLRangeSet used;
  int marked = 0;
  for (int attempt = 0; attempt < 100000 && marked < 2000; ++attempt) {
    const uint32_t code = 0x4E00 + rng() % (0x9FA5 - 0x4E00 + 1);
    const uint16_t glyph = font.GlyphFromCode(code);
    if (glyph == 0 || font.IsUsed(glyph)) continue;
    used.Add(code);
    font.MarkUsed(glyph);
    ++marked;
  }
  double spent = 0;
  int64_t size = 0;
  for (auto _ : state) {
    CKLStreamMem out;
    const double t = CpuMs();
    if (font.WriteSubset(&out, &used) != 0) {
      state.SkipWithError("the subset was not written");
      return;
    }
    spent += CpuMs() - t;
    size = out.size;
  }
  state.counters["subset_ms"] = spent / static_cast<double>(state.iterations());
  state.counters["subset_KB"] = static_cast<double>(size) / 1024;
  state.counters["glyphs"] = marked;
}
BENCHMARK(BM_SubsetCjkFace)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
