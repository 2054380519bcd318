// Shadings filled over a Letter page at 300 dpi (2550 x 3300) under full coverage, one of each
// kind of fill: axial and concentric radial (a table read per pixel), radial with two centres
// (quadrilaterals through the shading rasteriser), function-based (a calculator function per
// pixel), meshes of 5,000 triangles and of 10 x 10 Coons patches, and a single page-sized Coons
// patch with a Function and tensor patch. Reported in Mpixel/s of the page.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "raster/bitmap.h"
#include "shading/shading.h"
#include "tests/core/mem_store_util.h"

namespace {

constexpr int kPageW = 2550;
constexpr int kPageH = 3300;
const std::string kRamp =
    "<< /FunctionType 2 /Domain [0 1] /C0 [0.9 0.2 0.1] /C1 [0.1 0.3 0.9] /N 1 >>";

// Two bytes big-endian.
void Put16(std::string& s, int v) {
  s.push_back(static_cast<char>((v >> 8) & 255));
  s.push_back(static_cast<char>(v & 255));
}

std::string Triangles() {
  std::string data;
  for (int row = 0; row < 50; ++row) {
    for (int col = 0; col < 50; ++col) {
      const int x = col * 1310, y = row * 1310;
      const int corners[6][2] = {{x, y},        {x + 1310, y}, {x, y + 1310},
                                 {x + 1310, y}, {x, y + 1310}, {x + 1310, y + 1310}};
      for (int k = 0; k < 6; ++k) {
        data.push_back(0);
        Put16(data, corners[k][0]);
        Put16(data, corners[k][1]);
        data.push_back(static_cast<char>(col * 5));
        data.push_back(static_cast<char>(row * 5));
        data.push_back(static_cast<char>(k * 40));
      }
    }
  }
  return data;
}

std::string CoonsPatches() {
  std::string data;
  for (int row = 0; row < 10; ++row) {
    for (int col = 0; col < 10; ++col) {
      const int x = col * 6553, y = row * 6553, s = 6553;
      // p00 p01 p02 p03 p13 p23 p33 p32 p31 p30 p20 p10 with a bulge in the middle of each side.
      const int pts[12][2] = {
          {x, y},         {x - 800, y + s / 3},         {x + 800, y + 2 * s / 3},
          {x, y + s},     {x + s / 3, y + s + 800},     {x + 2 * s / 3, y + s - 800},
          {x + s, y + s}, {x + s - 800, y + 2 * s / 3}, {x + s + 800, y + s / 3},
          {x + s, y},     {x + 2 * s / 3, y + 800},     {x + s / 3, y - 800}};
      data.push_back(0);
      for (const auto& p : pts) {
        Put16(data, std::max(0, std::min(65535, p[0])));
        Put16(data, std::max(0, std::min(65535, p[1])));
      }
      for (int c = 0; c < 4; ++c) {
        data.push_back(static_cast<char>(col * 25));
        data.push_back(static_cast<char>(row * 25));
        data.push_back(static_cast<char>(c * 80));
      }
    }
  }
  return data;
}

// One patch over the page with curved sides: a Coons patch whose corners carry the parameter of
// a Function (16 bits each), or a tensor patch with RGB corners and its inner points pulled aside.
std::string PagePatch(bool tensor) {
  std::string data(1, 0);
  const int s = 65535;
  const int pts[12][2] = {{0, 0},         {3000, s / 3},      {0, 2 * s / 3},     {0, s},
                          {s / 3, 62000}, {2 * s / 3, s},     {s, s},             {62000, 2 * s / 3},
                          {s, s / 3},     {s, 0},             {2 * s / 3, 3000},  {s / 3, 0}};
  for (const auto& p : pts) {
    Put16(data, p[0]);
    Put16(data, p[1]);
  }
  if (tensor) {
    const int inner[4][2] = {{s / 3 + 9000, s / 3}, {s / 3, 2 * s / 3}, {2 * s / 3, 2 * s / 3 - 9000}, {2 * s / 3, s / 3}};
    for (const auto& p : inner) {
      Put16(data, p[0]);
      Put16(data, p[1]);
    }
    const unsigned char corners[4][3] = {{255, 0, 0}, {0, 200, 0}, {0, 0, 255}, {250, 220, 0}};
    for (const auto& c : corners) data.append(reinterpret_cast<const char*>(c), 3);
  } else {
    for (int t : {0, 30000, 65535, 12000}) Put16(data, t);
  }
  return data;
}

struct Page {
  Page() : coverage(kPageW, kPageH), dest(kPageW, kPageH) {
    for (int y = 0; y < kPageH; ++y) std::memset(coverage.Row(y), 255, kPageW);
  }
  CKLBmp8 coverage;
  CKLBmp32 dest;
};

void Fill(benchmark::State& state, const std::string& entries, const std::string& data,
          bool stream) {
  kltest::MemStore mem;
  if (stream)
    mem.AddStream(1, entries, data);
  else
    mem.Add(1, "<< " + entries + " >>");
  mem.AddStream(2, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{2 copy mul}");
  CPDFParser& store = mem.Open();
  CPDFObj ref;
  ref.SetRef(1, 0);
  std::unique_ptr<CPDFShading> shading(CPDFShading::Create(&store, &ref));
  shading->Load();
  Page page;
  // Shading space 0..612 x 0..792 onto the page.
  const int64_t scale = CKLFixed::kOne * 300 / 72;
  const CKLMatrix ctm{scale, 0, 0, scale, 0, 0};
  for (auto _ : state) {
    page.dest.ClearPixels();
    benchmark::DoNotOptimize(shading->FillBGRA(ctm, 0, 0, page.coverage, &page.dest));
  }
  state.counters["Mpixel/s"] = benchmark::Counter(
      static_cast<double>(kPageW) * kPageH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_Axial(benchmark::State& state) {
  Fill(state,
       "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 40 560 760] /Extend [true true] "
       "/Function " +
           kRamp,
       "", false);
}
void BM_RadialConcentric(benchmark::State& state) {
  Fill(state,
       "/ShadingType 3 /ColorSpace /DeviceRGB /Coords [306 396 20 306 396 500] /Extend [true true] "
       "/Function " +
           kRamp,
       "", false);
}
void BM_RadialTwoCentres(benchmark::State& state) {
  Fill(state,
       "/ShadingType 3 /ColorSpace /DeviceRGB /Coords [200 300 30 306 396 500] /Extend [true true] "
       "/Function " +
           kRamp,
       "", false);
}
void BM_FunctionBased(benchmark::State& state) {
  Fill(state, "/ShadingType 1 /ColorSpace /DeviceRGB /Matrix [612 0 0 792 0 0] /Function 2 0 R", "",
       false);
}
void BM_FreeFormTriangles(benchmark::State& state) {
  Fill(state,
       "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
       "/BitsPerFlag 8 "
       "/Decode [0 612 0 792 0 1 0 1 0 1]",
       Triangles(), true);
}
void BM_CoonsPatches(benchmark::State& state) {
  Fill(state,
       "/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
       "/BitsPerFlag 8 "
       "/Decode [0 612 0 792 0 1 0 1 0 1]",
       CoonsPatches(), true);
}

void BM_PageCoonsWithFunction(benchmark::State& state) {
  Fill(state,
       "/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 16 "
       "/BitsPerFlag 8 /Decode [0 612 0 792 0 1] /Function " +
           kRamp,
       PagePatch(false), true);
}
void BM_PageTensor(benchmark::State& state) {
  Fill(state,
       "/ShadingType 7 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
       "/BitsPerFlag 8 /Decode [0 612 0 792 0 1 0 1 0 1]",
       PagePatch(true), true);
}

BENCHMARK(BM_Axial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RadialConcentric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RadialTwoCentres)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FunctionBased)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeFormTriangles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoonsPatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageCoonsWithFunction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTensor)->Unit(benchmark::kMillisecond);

}  // namespace
