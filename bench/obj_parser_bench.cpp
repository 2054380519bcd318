// Object syntax: parsing and writing throughput over typical object text.
#include <benchmark/benchmark.h>

#include <string>

#include "core/buf_reader.h"
#include "core/obj_writer.h"
#include "core/pdf_obj.h"
#include "core/stream.h"

namespace {

// Page, font and annotation dictionaries, and a long array of numbers as in widths and content.
std::string SampleObjects() {
  std::string s;
  for (int i = 0; i < 200; ++i) {
    s += std::to_string(i + 1) +
         " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [0.0 0.0 612.0 792.0]\n"
         "/Resources << /Font << /F1 5 0 R /F2 6 0 R >> /ProcSet [/PDF /Text /ImageB] /XObject << /Im1 7 0 R >> >>\n"
         "/Annots [10 0 R 11 0 R 12 0 R] /Contents 8 0 R /Rotate 0 /Title (A title with \\(escapes\\) and text)\n"
         "/ID <0123456789ABCDEF0123456789ABCDEF> /Widths [";
    // The 64 widths run from 250 to 691 and mix number forms: k = 0 gives "250 ", k = 1 gives
    // "257.5 ", so one in three is an integer and the rest are reals.
    for (int k = 0; k < 64; ++k) s += std::to_string(250 + k * 7) + (k % 3 ? ".5 " : " ");
    s += "] /Matrix [1 0 0 -1 -12.75 792.125] >>\nendobj\n";
  }
  return s;
}

void BM_ParseObjects(benchmark::State& state) {
  const std::string text = SampleObjects();
  // The text is built before the loop, so only the reader's setup and the parsing are timed. A new
  // reader each pass starts again at the first byte.
  for (auto _ : state) {
    CKLBufReader r;
    r.InitMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
    int n = 0;
    while (r.Available() || r.Ensure(1)) {
      CPDFObj v;
      v.Parse(&r, nullptr);
      if (v.IsUnrecognised() || v.tag == PDFOBJ_KEYWORD) r.SkipWhitespace();
      // Counts parsed values, not the 200 numbered objects; the count only keeps the work from
      // being optimized away.
      ++n;
      if (!r.Ensure(1) || !r.Available()) break;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseObjects);

void BM_WriteObjects(benchmark::State& state) {
  const std::string text = SampleObjects();
  CKLBufReader r;
  r.InitMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  CPDFObj v;
  v.Parse(&r, nullptr);
  int64_t bytes = 0;
  for (auto _ : state) {
    CKLStreamMem out;
    for (int i = 0; i < 200; ++i) v.Write(&out, nullptr);
    // Throughput is taken from the bytes written, not from the text parsed above. Each pass writes
    // to a new stream, so its growth is part of the time.
    bytes += out.size;
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_WriteObjects);

// Hostile shapes that once cost quadratic time or many times the input's memory.
void ParseOnce(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    CKLBufReader r;
    r.InitMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
    CPDFObj v;
    v.Parse(&r, nullptr);
    benchmark::DoNotOptimize(v.tag);
  }
  // The rate counts the whole text for each pass, however far the single Parse call reads.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_ParseReverseOrderDictionary(benchmark::State& state) {
  std::string text = "<<";
  // 130,000 distinct keys, K130000 first and K1 last. A table kept sorted by shifting its entries
  // on insertion would move nearly all earlier ones for each new key.
  for (int i = 130000; i > 0; --i) text += "/K" + std::to_string(i) + " 1 ";
  ParseOnce(state, text + ">>");
}
BENCHMARK(BM_ParseReverseOrderDictionary)->Unit(benchmark::kMillisecond);

void BM_ParseLongString(benchmark::State& state) {
  // 10,485,760 plain bytes in one string, with no escapes or inner parentheses, so the cost is
  // that of gathering a single long token.
  ParseOnce(state, "(" + std::string(10 << 20, 'x') + ")");
}
BENCHMARK(BM_ParseLongString)->Unit(benchmark::kMillisecond);

void BM_ParseNestedPastTheDepthCap(benchmark::State& state) {
  // 1,048,576 opening brackets and no closing one. Without a depth limit, a parser recursing per
  // bracket would need a stack frame for each.
  ParseOnce(state, std::string(1 << 20, '['));
}
BENCHMARK(BM_ParseNestedPastTheDepthCap)->Unit(benchmark::kMillisecond);

}  // namespace
