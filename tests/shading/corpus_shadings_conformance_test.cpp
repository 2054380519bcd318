// Every shading and pattern object of the corpus: made, loaded, and each shading filled into a
// 32-bit and a gray bitmap, in a child process per file with a time limit. Real files give
// shadings that paint; the few that cannot (a mesh without data, a shading without a colour
// space) are listed with what they lack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/pdf_doc.h"
#include "core/stream.h"
#include "raster/bitmap.h"
#include "security/sec_hand_std.h"
#include "shading/pattern.h"
#include "shading/shading.h"
#include "shading/shading_func.h"
#include "shading/shading_mesh.h"
#include "shading/shading_radial.h"
#include "tests/support/corpus_oracles.h"
#include "tests/support/opened_doc.h"
#include "tests/support/test_support.h"

namespace {

// Surveys the shadings and patterns of real files and fails on crashes, timeouts or too few good
// results. The test runs Walk in a child for each file; Walk goes through the object table, hands
// each shading it can create to Exercise, and writes one line of four fields per result. The
// parent reads those lines back, so the text format is the only link between the two sides and
// must change on both at once. Shadings that do not paint are printed but do not fail the test by
// themselves.
constexpr int kSecondsPerFile = 60;
constexpr int32_t kSize = 96;

// The box the shading paints in: its BBox, else the Domain through the Matrix, the circles, or
// the Decode ranges of a mesh; the box 0 0 500 500 when none of them has area.
CKLRect AreaOf(const CPDFShading* s) {
  // Relies on shadingType to pick the static_cast, so the type must match the object's class.
  // Axial shadings have no branch: without a BBox that has area they get the default box.
  CKLRect box = s->bbox;
  if (box.x0 < box.x1 && box.y0 < box.y1) return box;
  if (s->shadingType == CPDFShading::kFunctionBased) {
    const auto* f = static_cast<const CPDFShadingFunc*>(s);
    box = CKLRect{f->xmin, f->ymin, f->xmax, f->ymax};
    f->matrix.TransformRect(box);
  } else if (s->shadingType == CPDFShading::kRadial) {
    const auto* r = static_cast<const CPDFShadingRadial*>(s);
    // Widened to 64 bits before abs, so that neither the absolute value nor the sums with the
    // centres overflow.
    const int64_t r0 = std::abs(static_cast<int64_t>(r->r0)),
                  r1 = std::abs(static_cast<int64_t>(r->r1));
    box = CKLRect{
        std::min<int64_t>(r->x0 - r0, r->x1 - r1), std::min<int64_t>(r->y0 - r0, r->y1 - r1),
        std::max<int64_t>(r->x0 + r0, r->x1 + r1), std::max<int64_t>(r->y0 + r0, r->y1 + r1)};
  } else if (s->shadingType >= CPDFShading::kFreeForm) {
    const auto* m = static_cast<const CPDFShadingMesh*>(s);
    // Decode may run backwards, as in [500 0], hence the min and max on each axis.
    box = CKLRect{std::min<int64_t>(m->xmin, m->xmax), std::min<int64_t>(m->ymin, m->ymax),
                  std::max<int64_t>(m->xmin, m->xmax), std::max<int64_t>(m->ymin, m->ymax)};
  }
  if (box.x0 < box.x1 && box.y0 < box.y1) return box;
  return CKLRect{0, 0, 500 * CKLFixed::kOne, 500 * CKLFixed::kOne};
}

// Fills the shading with its area mapped onto the bitmaps; writes "shading N type
// painted|blank|unusable".
void Exercise(CPDFShading* s, int32_t number, FILE* out) {
  s->Load();
  const CKLRect box = AreaOf(s);
  // AreaOf returns only boxes with x0 < x1 and y0 < y1, so neither divisor is zero. The default
  // box gives 96 / 500 = 0.192, which takes x = 500 to about pixel 96.
  const CKLFixed sx = CKLFixed::Div(kSize * CKLFixed::kOne, KLWrapSub(box.x1, box.x0));
  const CKLFixed sy = CKLFixed::Div(kSize * CKLFixed::kOne, KLWrapSub(box.y1, box.y0));
  const CKLMatrix ctm{sx, 0, 0, sy, -CKLFixed::Mul(box.x0, sx), -CKLFixed::Mul(box.y0, sy)};
  CKLBmp8 coverage(kSize, kSize);
  for (int32_t y = 0; y < kSize; ++y) std::memset(coverage.Row(y), 255, kSize);
  CKLBmp32 dest(kSize, kSize, 4 * kSize);
  CKLBmpGray gray(kSize, kSize);
  gray.ClearPixels();
  const int32_t painted = s->FillBGRA(ctm, 0, 0, coverage, &dest);
  s->FillGray(ctm, 0, 0, coverage, &gray);
  int32_t visible = 0;
  // Counts pixels with a nonzero alpha byte; a fill that reports success but leaves none is
  // "blank".
  for (int32_t y = 0; y < kSize; ++y)
    for (int32_t x = 0; x < kSize; ++x) visible += dest.Row(y)[4 * x + 3] != 0;
  std::fprintf(out, "shading %d %d %s\n", number, s->shadingType,
               !s->usable           ? "unusable"
               : painted && visible ? "painted"
                                    : "blank");
}

void Walk(CPDFParser& store, FILE* out) {
  for (int32_t number = 1; number < store.entryCount; ++number) {
    CPDFObj value;
    // A negative generation in the table is looked up as generation 0.
    const int32_t gen = store.entries[number].generation < 0 ? 0 : store.entries[number].generation;
    store.FetchObject(value, CPDFRef{number, gen});
    // Mesh shadings are streams, so their keys sit in the stream's dictionary. Create still gets
    // the whole value, since the mesh data is in the stream.
    const CPDFDict* dict = value.tag == PDFOBJ_DICT     ? value.dict
                           : value.tag == PDFOBJ_STREAM ? &value.stream->dict
                                                        : nullptr;
    if (!dict) continue;
    if (dict->Find("ShadingType")) {
      CPDFShading* s = CPDFShading::Create(&store, &value);
      if (s) {
        Exercise(s, number, out);
      } else {
        // Type 0 stands in for the missing object and keeps the line at four fields.
        std::fprintf(out, "shading %d 0 refused\n", number);
      }
      delete s;
    }
    // Not an else: an object with both keys is tried as both and gives two lines.
    if (dict->Find("PatternType")) {
      CPDFPattern* p = CPDFPattern::Create(&store, &value);
      if (p) p->Load();
      std::fprintf(out, "pattern %d %d %s\n", number, p ? p->patternType : 0,
                   p ? "loaded" : "refused");
      delete p;
    }
  }
}

TEST(CorpusShadingsConformance, EveryShadingAndPatternLoadsAndFills) {
  const std::vector<std::string> files = kltest::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  std::map<std::string, int> counts;
  std::vector<std::string> problems, notPainted;
  for (const std::string& path : files) {
    const std::string name = kltest::CorpusName(path);
    const kltest::ChildResult child = kltest::RunInChild(
        [&](FILE* out) {
          kltest::OpenedDoc opened(path);
          // A file that does not open writes no lines and is no problem as long as the child
          // finishes.
          if (!opened.IsOpen()) return;
          CPDFDoc& doc = opened.doc;
          Walk(doc.store, out);
        },
        kSecondsPerFile);
    if (!child.finished) {
      problems.push_back(name + ": crashed or ran out of time");
      // Lines the child wrote before it failed are dropped, so they add nothing to the counts.
      continue;
    }
    std::istringstream lines(child.out);
    std::string kind, verdict;
    int number, type;
    while (lines >> kind >> number >> type >> verdict) {
      ++counts[kind + " " + verdict];
      if (kind == "shading" && verdict != "painted")
        notPainted.push_back(name + " " + std::to_string(number) + " (type " +
                             std::to_string(type) + "): " + verdict);
    }
  }
  for (const auto& [what, n] : counts) std::printf("%s: %d\n", what.c_str(), n);
  for (const std::string& s : notPainted) std::printf("  %s\n", s.c_str());
  // A key that was never counted reads as 0 here, so a corpus without painted shadings fails
  // unless the minimum is negative.
  EXPECT_GT(counts["shading painted"], kltest::CorpusMinimum(50));
  EXPECT_GT(counts["pattern loaded"], kltest::CorpusMinimum(10));
  std::string all;
  for (const std::string& p : problems) all += p + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << all;
}

}  // namespace
