// Names that a form or a Type3 glyph procedure uses and its own resources lack are found in the
// resources of the content that shows it, outward; its own entry always wins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/render/text_records.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"

namespace {

using kltest::StreamObject;

const char kRed[] = "255,0,0";
const char kWhiteBitmap[] = "255,255,255";

// A red shading over the unit square.
const std::string kRedShading =
    "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] "
    "/C0 [1 0 0] /C1 [1 0 0] /N 1 >> /Extend [true true] >>";

// One kind of resource: the page's entries that name it (XObjects inside the XObject
// dictionary) and content over the unit square that uses it; drawn, the square is `colour`.
// Object 9 is free for the resource.
struct Kind {
  const char* what;
  std::string pageEntries;
  std::string pageXObjects;
  std::string content;
  std::string object9;
  const char* colour;
};

std::vector<Kind> Kinds() {
  return {
      {"colour space", "/ColorSpace << /CS0 [/Indexed /DeviceRGB 0 <FF0000>] >>", "", "0 0 1 rg /CS0 cs 0 sc 0 0 1 1 re f",
       "null", kRed},
      {"pattern", "/Pattern << /P0 9 0 R >>", "", "0 0 1 rg /Pattern cs /P0 scn 0 0 1 1 re f",
       "<< /PatternType 2 /Shading " + kRedShading + " >>", kRed},
      {"shading", "/Shading << /S0 9 0 R >>", "", "0 0 1 1 re W n /S0 sh", kRedShading, kRed},
      {"form", "", "/Red 9 0 R", "/Red Do",
       StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "1 0 0 rg 0 0 1 1 re f"), kRed},
      // A graphics state that hides what follows.
      {"graphics state", "/ExtGState << /G0 << /ca 0 >> >>", "", "/G0 gs 1 0 0 rg 0 0 1 1 re f", "null", kWhiteBitmap},
  };
}

// The colour in the middle of a 100 x 100 page at 72 dpi, each channel rounded to a multiple of
// 5 (shadings come out a unit or two off).
std::string MiddleOf(const std::string& pdf) {
  const auto image = kltest::RenderWithKelvo(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0, 72);
  if (!image) return "no image";
  const uint8_t* p = image->At(50, 50);
  std::string out;
  for (int i = 0; i < 3; ++i) out += (i ? "," : "") + std::to_string((p[i] + 2) / 5 * 5);
  return out;
}

// Object 5: a form that draws `content` over the middle of the page, with `resources` in its
// dictionary; objects 6 to 8 free.
std::string Form(const std::string& resources, const std::string& content) {
  return StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Matrix [60 0 0 60 20 20] " + resources, content);
}

// Object 5: a Type3 font without resources whose glyph A (object 6) draws `content` over its
// 1000 x 1000 box; shown at size 60 from (20, 20).
std::vector<std::string> Type3(const std::string& content) {
  return {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /FirstChar 65 "
          "/LastChar 65 /Widths [1000] /Encoding << /Differences [65 /A] >> /CharProcs << /A 6 0 R >> >>",
          StreamObject("", "1000 0 d0 1000 0 0 1000 0 0 cm " + content)};
}

TEST(ShownResources, NamesMissingFromAFormOrGlyphAreThoseOfThePage) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.what);
    // Forms with empty resources, without any, and one form inside another: found on the page.
    for (const char* resources : {"/Resources << >>", ""}) {
      const std::string pdf = kltest::ContentPagePdf(100, 100, "/Fm Do", "/XObject << /Fm 5 0 R " + k.pageXObjects + " >> " + k.pageEntries,
                                                     {Form(resources, k.content), "null", "null", "null", k.object9});
      EXPECT_EQ(MiddleOf(pdf), k.colour) << "form " << resources;
    }
    const std::string nested = kltest::ContentPagePdf(
        100, 100, "/Fm Do", "/XObject << /Fm 5 0 R " + k.pageXObjects + " >> " + k.pageEntries,
        {Form("/Resources << /XObject << /In 6 0 R >> >>", "/In Do"),
         StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << >>", k.content), "null", "null",
         k.object9});
    EXPECT_EQ(MiddleOf(nested), k.colour) << "nested forms";
    // A Type3 glyph whose font has no resources.
    std::vector<std::string> objects = Type3(k.content);
    objects.insert(objects.end(), {"null", "null", k.object9});
    const std::string glyph = kltest::ContentPagePdf(100, 100, "BT /T 60 Tf 20 20 Td (A) Tj ET",
                                                     "/Font << /T 5 0 R >> /XObject << " + k.pageXObjects + " >> " + k.pageEntries, objects);
    EXPECT_EQ(MiddleOf(glyph), k.colour) << "Type3 glyph";
  }
}

TEST(ShownResources, TheFormsOwnEntryWins) {
  const std::string pdf = kltest::ContentPagePdf(
      100, 100, "/Fm Do", "/XObject << /Fm 5 0 R >> /ColorSpace << /CS0 [/Indexed /DeviceRGB 0 <0000FF>] >>",
      {Form("/Resources << /ColorSpace << /CS0 [/Indexed /DeviceRGB 0 <FF0000>] >> >>", "/CS0 cs 0 sc 0 0 1 1 re f")});
  EXPECT_EQ(MiddleOf(pdf), kRed);
}

std::string PageText(const std::string& pdf) {
  return kltest::FirstPageText(std::vector<uint8_t>(pdf.begin(), pdf.end()));
}

// A form whose empty resources lack the font it shows text in, whether or not the page chose
// that font before; a form without resources, as ever.
TEST(ShownResources, TextOfAFormInTheFontOfThePage) {
  const std::string font = "/Font << /F1 6 0 R >> /XObject << /Fx 5 0 R >>";
  const std::string helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  const std::string inside = "BT /F1 24 Tf 0 100 Td (Inside) Tj ET";
  const struct {
    const char* page;
    const char* formResources;
    const char* text;
  } cases[] = {
      {"BT /F1 24 Tf 72 720 Td (Page) Tj ET q 1 0 0 1 72 500 cm /Fx Do Q", "/Resources << >>", "Page\r\nInside"},
      {"q 1 0 0 1 72 500 cm /Fx Do Q", "/Resources << >>", "Inside"},
      {"BT /F1 24 Tf 72 720 Td (Page) Tj ET q 1 0 0 1 72 500 cm /Fx Do Q", "", "Page\r\nInside"},
  };
  for (const auto& c : cases) {
    const std::string pdf = kltest::ContentPagePdf(
        612, 792, c.page, font,
        {StreamObject(std::string("/Type /XObject /Subtype /Form /BBox [0 0 300 300] ") + c.formResources, inside),
         helvetica});
    std::string text = PageText(pdf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    EXPECT_EQ(text, c.text) << c.page << " " << c.formResources;
  }
}

}  // namespace
