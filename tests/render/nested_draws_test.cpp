// Content drawn inside other content, on whole pages: nesting that fans out ends where the page's
// work budget is spent, with what was drawn kept; a soft mask selected again inside its own group
// is left out there; and rings of resources (fonts, patterns) end with the document.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "content/content_run.h"
#include "core/limits.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"

namespace {

using kltest::StreamObject;

std::optional<kltest::RgbImage> Render(const std::string& pdf) {
  return kltest::RenderWithKelvo(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0, 72);
}

bool IsColor(const kltest::RgbImage& image, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t* p = image.At(x, y);
  return p[0] == r && p[1] == g && p[2] == b;
}

std::string Ref(int number) { return std::to_string(number) + " 0 R"; }

// Objects 5 onwards of a page that draws `levels` distinct objects of one kind, each drawing the
// next one twice, and the page content that starts the chain between a red square drawn before
// and a green one drawn after.
struct FanOut {
  const char* kind;
  std::string resources;
  std::string draw;
  std::vector<std::string> objects;
};

const char* kType3 =
    "/Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /FirstChar 65 "
    "/LastChar 65 /Widths [1000] /Encoding << /Differences [65 /A] >> ";

FanOut Forms(bool groups) {
  FanOut f{groups ? "groups" : "forms", "/XObject << /F 5 0 R >>", "/F Do", {}};
  const int levels = kl_limits::kMaxDrawNesting;
  const std::string group = groups ? "/Group << /S /Transparency >> " : "";
  for (int k = 0; k < levels; ++k) {
    const std::string entries = "/Type /XObject /Subtype /Form /BBox [0 0 40 40] " + group;
    f.objects.push_back(k + 1 < levels ? StreamObject(entries + "/Resources << /XObject << /N " + Ref(6 + k) + " >> >>",
                                                      "/N Do /N Do")
                                       : StreamObject(entries, "0 0 1 rg 12 12 2 2 re f"));
  }
  return f;
}

FanOut Patterns() {
  FanOut f{"patterns", "/Pattern << /P 5 0 R >>", "/Pattern cs /P scn 0 0 40 40 re f", {}};
  const int levels = kl_limits::kMaxDrawNesting;
  const std::string entries = "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 40 40] /XStep 40 /YStep 40 ";
  for (int k = 0; k < levels; ++k) {
    f.objects.push_back(k + 1 < levels ? StreamObject(entries + "/Resources << /Pattern << /P " + Ref(6 + k) + " >> >>",
                                                      "/Pattern cs /P scn 0 0 40 40 re f 0 0 40 40 re f")
                                       : StreamObject(entries, "0 0 1 rg 12 12 2 2 re f"));
  }
  return f;
}

FanOut Type3Fonts() {
  FanOut f{"Type3 fonts", "/Font << /F 5 0 R >>", "BT /F 2 Tf 12 12 Td (A) Tj ET", {}};
  const int levels = 27;
  for (int k = 0; k < levels; ++k) {
    const int font = 5 + 2 * k;
    const bool last = k + 1 == levels;
    f.objects.push_back("<< " + std::string(kType3) + "/CharProcs << /A " + Ref(font + 1) + " >> " +
                        (last ? "" : "/Resources << /Font << /N " + Ref(font + 2) + " >> >> ") + ">>");
    f.objects.push_back(StreamObject("", last ? "0 0 1 rg 0 0 1000 1000 re f"
                                              : "1000 0 0 0 1000 1000 d1 BT /N 1000 Tf 0 0 Td (AA) Tj ET"));
  }
  return f;
}

FanOut SoftMasks() {
  FanOut f{"soft masks", "/ExtGState << /M 5 0 R >>", "/M gs 0 0 1 rg 12 12 2 2 re f", {}};
  const int levels = kl_limits::kMaxDrawNesting;
  for (int k = 0; k < levels; ++k) {
    const int state = 5 + 2 * k;
    const bool last = k + 1 == levels;
    f.objects.push_back("<< /Type /ExtGState /SMask << /S /Luminosity /G " + Ref(state + 1) + " >> >>");
    f.objects.push_back(StreamObject(
        "/Type /XObject /Subtype /Form /BBox [0 0 40 40] /Group << /S /Transparency /CS /DeviceGray >> " +
            (last ? std::string() : "/Resources << /ExtGState << /M " + Ref(state + 2) + " >> >>"),
        last ? "1 g 0 0 40 40 re f" : "/M gs /M gs 1 g 0 0 40 40 re f"));
  }
  return f;
}

// Each of these would run some 2^31 levels deep; the work budget ends the page where it is spent
// (a small one here, to keep the test quick): the red square drawn before stays, the green one
// after is never reached.
TEST(NestedDraws, FanOutEndsWhereThePagesWorkIsSpent) {
  for (const FanOut& f : {Forms(false), Forms(true), Patterns(), Type3Fonts(), SoftMasks()}) {
    SCOPED_TRACE(f.kind);
    const std::string pdf = kltest::ContentPagePdf(
        40, 40, "1 0 0 rg 0 0 10 10 re f " + f.draw + " 0 1 0 rg 30 30 10 10 re f", f.resources, f.objects);
    CKLWorkScope work(20000);
    const std::optional<kltest::RgbImage> image = Render(pdf);
    ASSERT_TRUE(image);
    EXPECT_TRUE(IsColor(*image, 5, 35, 255, 0, 0));
    EXPECT_TRUE(IsColor(*image, 35, 5, 255, 255, 255));
  }
}

// A soft-mask group that selects its own soft mask (twice) leaves it out there, as a form drawn
// inside itself is: the page looks as if the group did not select it.
TEST(NestedDraws, ASoftMaskInsideItsOwnGroupIsLeftOut) {
  auto page = [](const std::string& groupContent) {
    return kltest::ContentPagePdf(
        40, 40, "1 0 0 rg /GS gs 0 0 40 40 re f", "/ExtGState << /GS 5 0 R >>",
        {"<< /Type /ExtGState /SMask << /S /Luminosity /G 6 0 R >> >>",
         StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 40 40] /Group << /S /Transparency /CS /DeviceGray >> "
                      "/Resources << /ExtGState << /GS 5 0 R >> >>",
                      groupContent)});
  };
  const std::optional<kltest::RgbImage> looped = Render(page("/GS gs /GS gs 1 g 10 10 20 20 re f"));
  const std::optional<kltest::RgbImage> plain = Render(page("1 g 10 10 20 20 re f"));
  ASSERT_TRUE(looped && plain);
  EXPECT_EQ(looped->rgb, plain->rgb);
  EXPECT_TRUE(IsColor(*looped, 20, 20, 255, 0, 0));
  EXPECT_TRUE(IsColor(*looped, 5, 5, 255, 255, 255));
}

// Type3 font A shows font B, B fills with a pattern, the pattern shows A (glyphs of their own
// colours, d0): each holds the next through its resources. The page draws, and the ring is freed
// with the document (the sanitizer build's leak check sees any part of it that is not).
TEST(NestedDraws, ARingOfFontsAndPatternsIsFreedWithTheDocument) {
  const std::string pdf = kltest::ContentPagePdf(
      100, 100, "BT /A 40 Tf 10 10 Td (A) Tj ET", "/Font << /A 5 0 R >>",
      {"<< " + std::string(kType3) + "/CharProcs << /A 6 0 R >> /Resources << /Font << /B 7 0 R >> >> >>",
       StreamObject("", "1000 0 d0 0 0 500 500 re f BT /B 1000 Tf 500 500 Td (A) Tj ET"),
       "<< " + std::string(kType3) + "/CharProcs << /A 8 0 R >> /Resources << /Pattern << /P 9 0 R >> >> >>",
       StreamObject("", "1000 0 d0 /Pattern cs /P scn 0 0 1000 1000 re f"),
       StreamObject("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 100] /XStep 100 /YStep 100 "
                    "/Resources << /Font << /A 5 0 R >> >>",
                    "0 0 1 rg 0 0 50 50 re f BT /A 50 Tf 0 0 Td (A) Tj ET")});
  const std::optional<kltest::RgbImage> image = Render(pdf);
  ASSERT_TRUE(image);
  EXPECT_TRUE(IsColor(*image, 15, 85, 0, 0, 0));  // A's own square
  EXPECT_TRUE(IsColor(*image, 35, 65, 0, 0, 255));  // B's pattern, blue in the lower part of its cell
}

}  // namespace
