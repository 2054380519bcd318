// Pattern objects: what the factory makes of each kind of value, what a tiling pattern's load
// reads (and that it reads it once), what a shading pattern's load makes, and the objects that
// locked resources hold.
#include <gtest/gtest.h>

#include <cmath>

#include "content/ext_gstate.h"
#include "content/op_list.h"
#include "content/resources.h"
#include "tests/shading/shading_test_support.h"

namespace {

using kltest::Fx;
using kltest::ShadingStore;

const char* kCellEntries =
    "/PatternType 1 /PaintType 2 /TilingType 3 /BBox [0 0 10 20] /XStep -20 /YStep -30 "
    "/Matrix [2 0 0 2 5 6] /Resources << /ExtGState << /G << /LW 3 >> >> >>";

TEST(PatternTest, FactoryChoosesTheKindAndKeepsTheReference) {
  ShadingStore store;
  store.AddStream(1, kCellEntries, "0 0 m 10 10 l S");
  store.Add(2, "<< /PatternType 2 /Shading << /ShadingType 2 >> >>");
  store.Add(3, "<< /PatternType 1.0 >>");
  store.Add(4, "<< /PatternType 3 >>");
  store.Add(5, "[1 2 3]");
  struct Case {
    const char* value;
    int16_t type;  // 0: no pattern
    CPDFRef ref;
  };
  const Case cases[] = {
      {"1 0 R", CPDFPattern::kTiling, {1, 0}},
      {"2 0 R", CPDFPattern::kShading, {2, 0}},
      {"3 0 R", CPDFPattern::kTiling, {3, 0}},  // the real 1.0 rounds to 1
      {"4 0 R", CPDFPattern::kShading, {4, 0}},
      {"<< /Shading 7 0 R >>", CPDFPattern::kShading, {0, 0}},  // no PatternType, held directly
      {"<< /PatternType 1 >>", CPDFPattern::kTiling, {0, 0}},
      {"5 0 R", 0, {}},
      {"9 0 R", 0, {}},
      {"/Name", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::unique_ptr<CPDFPattern> p = store.Pattern(c.value);
    if (!c.type) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->patternType, c.type);
    EXPECT_EQ(p->ref.num, c.ref.num);
    EXPECT_EQ(p->ref.gen, c.ref.gen);
    EXPECT_EQ(p->flags, c.type == CPDFPattern::kTiling ? 0x000A : 0);
    EXPECT_EQ(p->bbox.x0, CKLRect::kEmptyMin);
  }
  EXPECT_EQ(CPDFPattern::Create(&store.Store(), nullptr), nullptr);
}

TEST(PatternTest, TilingLoadReadsTheCellOnce) {
  ShadingStore store;
  store.AddStream(1, kCellEntries, "0 0 m 10 10 l S");
  std::unique_ptr<CPDFPattern> p = store.Pattern("1 0 R");
  auto* tiling = static_cast<CPDFPatTiling*>(p.get());
  EXPECT_EQ(tiling->content, nullptr);
  tiling->Load();
  ASSERT_NE(tiling->content, nullptr);
  EXPECT_EQ(tiling->content->OpCount(), 3);
  EXPECT_EQ(tiling->PaintType(), 2);
  EXPECT_EQ(tiling->TilingType(), 3);
  EXPECT_EQ(tiling->flags, 0x1 | (2 << 1) | (3 << 3));
  EXPECT_EQ(tiling->xStep, Fx(20));
  EXPECT_EQ(tiling->yStep, Fx(30));
  EXPECT_EQ(tiling->bbox.y1, Fx(20));
  EXPECT_EQ(tiling->matrix.a, Fx(2));
  EXPECT_EQ(tiling->matrix.f, Fx(6));
  ASSERT_NE(tiling->resources, nullptr);
  EXPECT_GT(tiling->resources->lockCount, 0);
  ASSERT_NE(tiling->resources->FindExtGState("G"), nullptr);

  const CPDFOpList* content = tiling->content;
  tiling->Load();
  EXPECT_EQ(tiling->content, content);
  EXPECT_EQ(tiling->content->OpCount(), 3);
}

TEST(PatternTest, TilingDefaultsAndMissingData) {
  ShadingStore store;
  store.AddStream(1, "/PatternType 1 /XStep 5", "q Q");  // no PaintType, TilingType or Resources
  store.Add(2, "<< /PatternType 1 /PaintType 2 /XStep 5 >>");  // not a stream: nothing to parse
  std::unique_ptr<CPDFPattern> bare = store.Pattern("1 0 R");
  bare->Load();
  auto* tiling = static_cast<CPDFPatTiling*>(bare.get());
  EXPECT_EQ(tiling->PaintType(), 0);
  EXPECT_EQ(tiling->TilingType(), 0);
  EXPECT_EQ(tiling->yStep, 0);
  EXPECT_EQ(tiling->matrix.a, Fx(1));
  ASSERT_NE(tiling->resources, nullptr);  // empty but locked
  EXPECT_GT(tiling->resources->lockCount, 0);

  std::unique_ptr<CPDFPattern> noStream = store.Pattern("2 0 R");
  noStream->Load();
  auto* dict = static_cast<CPDFPatTiling*>(noStream.get());
  EXPECT_EQ(dict->content, nullptr);
  EXPECT_EQ(dict->resources, nullptr);
  EXPECT_EQ(dict->PaintType(), 1);
  EXPECT_EQ(dict->TilingType(), 1);
  EXPECT_EQ(dict->xStep, 0);
}

TEST(PatternTest, ShadingPatternLoadsItsShadingMatrixAndExtGState) {
  ShadingStore store;
  store.Add(1,
            "<< /PatternType 2 /Matrix [1 0 0 1 7 8] /ExtGState << /CA 0.5 >> /Shading 2 0 R >>");
  store.Add(2,
            "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] "
            "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >>");
  store.Add(3,
            "<< /PatternType 2 /Matrix [1 0 0 1 7 8] /ExtGState << /CA 0.5 >> /Shading << "
            "/ShadingType 9 >> >>");
  std::unique_ptr<CPDFPattern> p = store.Pattern("1 0 R");
  auto* pattern = static_cast<CPDFPatShading*>(p.get());
  pattern->Load();
  ASSERT_NE(pattern->shading, nullptr);
  EXPECT_EQ(pattern->shading->shadingType, CPDFShading::kAxial);
  EXPECT_EQ(pattern->shading->loaded, 1);
  EXPECT_EQ(pattern->matrix.e, Fx(7));
  ASSERT_NE(pattern->extGState, nullptr);
  EXPECT_NEAR(kltest::Real(pattern->extGState->strokeAlpha), 0.5, 1e-6);

  // A shading that cannot be made ends the load: no Matrix, no ExtGState.
  std::unique_ptr<CPDFPattern> bad = store.Pattern("3 0 R");
  auto* empty = static_cast<CPDFPatShading*>(bad.get());
  empty->Load();
  EXPECT_EQ(empty->shading, nullptr);
  EXPECT_EQ(empty->matrix.e, 0);
  EXPECT_EQ(empty->extGState, nullptr);
}

// A Matrix that flattens the pattern space onto a line or a point, in the file's numbers or in
// those held, keeps a, b, c and d at 0 (where the matrix rule of other entries makes a translation
// of zeros), in both kinds of pattern, and a tiling pattern with it has no tiles; any other Matrix,
// however small, is read as written.
TEST(PatternTest, MatrixThatFlattensThePatternSpaceStaysFlat) {
  struct Case {
    const char* matrix;
    double a, b, c, d;  // as loaded; e and f are 5 and 6 throughout
    // Few tiles cover a few cells: not so for a space nearly flat, whose cells are long slivers.
    bool fewTiles = true;
  };
  const Case cases[] = {
      {"[0 0 0 0 5 6]", 0, 0, 0, 0},
      {"[0.00000001 0 0 0.00000001 5 6]", 0, 0, 0, 0},  // below the fixed-point unit
      {"[1 1 1 1 5 6]", 0, 0, 0, 0},                    // rank 1
      {"[1 0 0 0 5 6]", 0, 0, 0, 0},
      {"[0.1 0.3 0.7 2.1 5 6]", 0, 0, 0, 0},  // singular as written, not once rounded
      {"[0.25 -0.5 3 -6 5 6]", 0, 0, 0, 0},
      {"[-0.0000003 0.0000002 0.0000006 -0.0000004 5 6]", 0, 0, 0, 0},
      {"[2 0 0 2 5 6]", 2, 0, 0, 2},
      {"[0 1 -1 0 5 6]", 0, 1, -1, 0},
      {"[0.001 0 0 0.001 5 6]", 0.001, 0, 0, 0.001},  // small, not flat
      {"[0.000002 0 0 0.000002 5 6]", 0.000002, 0, 0, 0.000002},
      {"[0.000002 0.000001 -0.000001 0.000002 5 6]", 0.000002, 0.000001, -0.000001, 0.000002},
      {"[1e-7 0 0 1e-7 5 6]", 1e-7, 0, 0, 1e-7},
      {"[0.1 0.3 0.7 2.1000001 5 6]", 0.1, 0.3, 0.7, 2.1000001, false},  // a hair from singular
  };
  const CKLRect area{0, 0, Fx(4), Fx(3)};
  // Flattened entries are exactly 0; the others as read from their decimals, with their sign.
  const auto read = [](CKLFixed v, double want) {
    return want == 0 ? v == 0 : (v > 0) == (want > 0) && std::abs(kltest::Real(v) - want) < 1e-6;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.matrix);
    ShadingStore store;
    store.AddStream(1,
                    std::string("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 "
                                "/YStep 10 /Matrix ") + c.matrix,
                    "0 0 10 10 re f");
    store.Add(2, std::string("<< /PatternType 2 /Matrix ") + c.matrix +
                     " /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] "
                     "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> >>");
    for (const char* ref : {"1 0 R", "2 0 R"}) {
      std::unique_ptr<CPDFPattern> p = store.Pattern(ref);
      p->Load();
      const CKLMatrix& m = p->matrix;
      EXPECT_TRUE(read(m.a, c.a) && read(m.b, c.b) && read(m.c, c.c) && read(m.d, c.d))
          << kltest::Real(m.a) << " " << kltest::Real(m.b) << " " << kltest::Real(m.c) << " " << kltest::Real(m.d);
      EXPECT_EQ(m.e, Fx(5));
      EXPECT_EQ(m.f, Fx(6));
      if (p->patternType != CPDFPattern::kTiling) continue;
      // Flat: no tiles anywhere; else tiles over the area of a few cells, however small.
      const bool flat = c.a == 0 && c.b == 0;
      CKLRect cells{0, 0, Fx(20), Fx(20)};
      m.TransformRect(cells);
      CPDFTileRange range;
      if (flat || c.fewTiles) {
        EXPECT_EQ(static_cast<CPDFPatTiling*>(p.get())->TileRange(flat ? area : cells, &range), !flat);
      }
    }
  }
}

TEST(PatternTest, LockedResourcesHoldShadingsAndPatterns) {
  ShadingStore store;
  store.Add(1, "<< /Shading << /Sh 2 0 R /Bad << /ShadingType 8 >> >> /Pattern << /P 3 0 R >> >>");
  store.Add(2, "<< /ShadingType 3 /ColorSpace /DeviceRGB >>");
  store.AddStream(3, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1",
                  "");
  CPDFResources res;
  CPDFObj ref;
  ref.SetRef(1, 0);
  res.Load(&store.Store(), &ref);
  res.Lock(&store.Store());
  ASSERT_NE(res.FindShading("Sh"), nullptr);
  ASSERT_NE(res.FindShading("Sh")->object, nullptr);
  EXPECT_EQ(res.FindShading("Sh")->object->shadingType, CPDFShading::kRadial);
  EXPECT_EQ(res.FindShading("Sh")->object->loaded, 0);  // made, not loaded
  ASSERT_NE(res.FindShading("Bad"), nullptr);
  EXPECT_EQ(res.FindShading("Bad")->object, nullptr);
  ASSERT_NE(res.FindPattern("P"), nullptr);
  ASSERT_NE(res.FindPattern("P")->object, nullptr);
  EXPECT_EQ(res.FindPattern("P")->object->patternType, CPDFPattern::kTiling);
  res.Unlock();
  EXPECT_EQ(res.patterns.Count(), 0);
}

// A cell whose resources name the pattern itself: every load makes a fresh object for the inner
// name and loads nothing further, so loading ends.
TEST(PatternTest, SelfReferencingCellLoads) {
  ShadingStore store;
  store.AddStream(1,
                  "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 "
                  "/Resources << /Pattern << /Self 1 0 R >> >>",
                  "/Pattern cs /Self scn 0 0 1 1 re f");
  std::unique_ptr<CPDFPattern> p = store.Pattern("1 0 R");
  p->Load();
  auto* tiling = static_cast<CPDFPatTiling*>(p.get());
  ASSERT_NE(tiling->resources, nullptr);
  CPDFResEntry<CPDFPattern>* inner = tiling->resources->FindPattern("Self");
  ASSERT_NE(inner, nullptr);
  ASSERT_NE(inner->object, nullptr);
  EXPECT_NE(inner->object, p.get());
  EXPECT_EQ(inner->object->flags & CPDFPattern::kLoaded, 0);
}

}  // namespace
