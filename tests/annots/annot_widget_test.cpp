// Widget annotations: what Load reads (rotation, DA colour and size, MK colours), the radio
// repair, the read-only flag, the MK colour writer and setters, and the combo box's button as
// our renderer draws it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "annots/annot_widget.h"
#include "annots/form_field.h"
#include "core/buf_reader.h"
#include "tests/annots/widget_test_util.h"
#include "tests/support/engine_render.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

using kltest::kOne;

TEST(AnnotWidgetTest, MKRotationIsBroughtIntoOneTurn) {
  const struct {
    int r;
    int expected;
  } cases[] = {{450, 90}, {-90, 270}, {720, 0}, {300, 300}, {0, 0}, {-450, 270}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r);
    WidgetDoc d(WidgetPdf("/FT /Tx /Rect [0 0 100 20] /MK << /R " + std::to_string(c.r) + " >>"));
    ASSERT_NE(d.widget(), nullptr);
    EXPECT_EQ(d.widget()->rotation, c.expected);
  }
}

TEST(AnnotWidgetTest, DefaultAppearanceGivesTextColourAndFontSize) {
  const struct {
    const char* entries;
    uint32_t color;
    double size;
    bool autoSize = false;
  } cases[] = {
      // Size 0 (auto) reads as 12, and asks for a size fitted when the value is drawn.
      {"/FT /Tx /Rect [0 0 100 20] /DA (0 0 1 rg /Helv 0 Tf)", 0xFF0000FF, 12, true},
      {"/FT /Tx /Rect [0 0 100 20] /DA (1 0 0 rg /Helv 9 Tf) /CA 0.5", 0x7FFF0000, 9},
      {"/FT /Ch /Ff 131072 /Rect [0 0 100 20] /DA (0.5 g /Helv 10 Tf)", 0xFF808080, 10},
      // A DA without Tf gives 12 too, and no auto size.
      {"/FT /Tx /Rect [0 0 100 20] /DA (0 0 1 rg)", 0xFF0000FF, 12},
      // Without DA: the field's height less 4.
      {"/FT /Tx /Rect [0 0 100 20]", 0, 16},
      // Turned a quarter, the line runs across the width.
      {"/FT /Tx /Rect [0 0 20 100] /MK << /R 90 >>", 0, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    WidgetDoc d(WidgetPdf(c.entries));
    CPDFAnnotWidget* w = d.widget();
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->field, nullptr);
    EXPECT_TRUE(w->fieldOwnedByForm);
    EXPECT_EQ(w->field->widget, w);
    EXPECT_EQ(w->textColor >> 24, c.color >> 24);
    EXPECT_NEAR(static_cast<double>(w->textColor & 0xFF), c.color & 0xFF, 1);
    EXPECT_NEAR(static_cast<double>(w->textColor >> 16 & 0xFF), c.color >> 16 & 0xFF, 1);
    EXPECT_DOUBLE_EQ(static_cast<double>(int64_t{w->fontSize}) / kOne, c.size);
    EXPECT_EQ(w->autoSize, c.autoSize);
  }
  // A kid without DA takes its parent field's.
  WidgetDoc d(WidgetPdf("/Parent 7 0 R /Rect [0 0 100 20]", {"<< /FT /Tx /T (p) /DA (0 1 0 rg /Helv 7 Tf) /Kids [4 0 R] >>"},
                        "/Font << /Helv 6 0 R >>", "7 0 R"));
  CPDFAnnotWidget* kid = d.widget();
  ASSERT_NE(kid, nullptr);
  ASSERT_NE(kid->field, nullptr);
  EXPECT_EQ(kid->field->ref.num, 4);
  EXPECT_EQ(kid->textColor, 0xFF00FF00u);
  EXPECT_EQ(kid->fontSize, 7 * kOne);
}

TEST(AnnotWidgetTest, MKColoursOfEveryArrayLength) {
  const struct {
    const char* entries;
    uint32_t border;
    uint32_t back;
  } cases[] = {
      {"/MK << /BC [0.5] /BG [1] >>", 0xFF808080, 0xFFFFFFFF},
      // Three numbers take the annotation's opacity.
      {"/MK << /BC [1 0 0] /BG [0 1 0] >> /CA 0.5", 0x7FFF0000, 0x7F00FF00},
      // An entry of the dictionary itself wins over MK's.
      {"/BC [0 0 1] /MK << /BC [1 0 0] >>", 0xFF0000FF, 0},
      {"/MK << /BC [1 0] /BG 3 >>", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    WidgetDoc d(WidgetPdf(std::string("/FT /Tx /Rect [0 0 100 20] ") + c.entries));
    ASSERT_NE(d.widget(), nullptr);
    EXPECT_EQ(d.widget()->borderColor, c.border);
    EXPECT_EQ(d.widget()->backColor, c.back);
  }
  // Four numbers are CMYK, converted as the device CMYK space does, at the opacity.
  WidgetDoc d(WidgetPdf("/FT /Tx /Rect [0 0 100 20] /CA 0.5 /MK << /BG [0 0 0 1] /BC [0 0 0 0] >>"));
  ASSERT_NE(d.widget(), nullptr);
  const uint32_t black = d.widget()->backColor, white = d.widget()->borderColor;
  EXPECT_EQ(black >> 24, 0x7Fu);
  EXPECT_LT((black >> 16 & 0xFF) + (black >> 8 & 0xFF) + (black & 0xFF), 120u);
  EXPECT_EQ(white >> 24, 0x7Fu);
  EXPECT_GT((white >> 16 & 0xFF) + (white >> 8 & 0xFF) + (white & 0xFF), 3 * 250u);
}

// Both states the same ten bytes: the widget draws its own ring and dot.
TEST(AnnotWidgetTest, RadioWithEqualStatesGetsRingAndDot) {
  const std::string same = "0 0 1 rg\n";
  const std::string pdf = WidgetPdf("/FT /Btn /Ff 49152 /Rect [80 80 120 120] /AS /On /AP << /N << /On 7 0 R /Off 8 0 R >> >>",
                                    {StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 40 40]", same + " "),
                                     StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 40 40]", same + " ")});
  WidgetDoc d(pdf);
  CPDFAnnotWidget* w = d.widget();
  ASSERT_NE(w, nullptr);
  const CPDFObj as = d.Entry(4, "AS");
  ASSERT_EQ(as.tag, PDFOBJ_NAME);
  EXPECT_STREQ(as.name, "Off");
  EXPECT_STREQ(w->AppearanceState(), "Off");
  const std::string off = d.Appearance("Off"), on = d.Appearance("On");
  auto count = [](const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  };
  // Off: two circles of four quarters, filled; On: that again with the dot's circle.
  EXPECT_EQ(count(off, " c\r\n"), 8u) << off;
  EXPECT_EQ(count(off, "f\r\n"), 1u);
  EXPECT_EQ(count(on, " c\r\n"), 8u + 12u) << on;
  EXPECT_EQ(on.substr(0, off.size()), off);

  // Drawn: the ring dark, the middle light (only the highlight's tint), nothing outside.
  const std::optional<RgbImage> image = RenderWithKelvo(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0, 72, nullptr, true);
  ASSERT_TRUE(image.has_value());
  const uint8_t* ring = image->At(81, 100);
  EXPECT_LT(ring[0] + ring[1], 60);
  const uint8_t* middle = image->At(100, 100);
  EXPECT_GT(middle[0] + middle[1], 400);
  const uint8_t* outside = image->At(60, 100);
  EXPECT_EQ(outside[0] + outside[1] + outside[2], 3 * 255);
}

// A wide rectangle: the ring fits its height and sits in its middle (x 120, y 100, radius 20).
TEST(AnnotWidgetTest, RadioRingFitsAWideRectangle) {
  const std::string same = "0 0 1 rg\n ";
  const std::string pdf = WidgetPdf("/FT /Btn /Ff 49152 /Rect [80 80 160 120] /AS /On /AP << /N << /On 7 0 R /Off 8 0 R >> >>",
                                    {StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 80 40]", same),
                                     StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 80 40]", same)});
  const std::optional<RgbImage> image = RenderWithKelvo(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0, 72, nullptr, true);
  ASSERT_TRUE(image.has_value());
  for (const int x : {101, 138}) {
    const uint8_t* ring = image->At(x, 100);
    EXPECT_LT(ring[0] + ring[1], 60) << x;
  }
  for (const int y : {81, 118}) {
    const uint8_t* ring = image->At(120, y);
    EXPECT_LT(ring[0] + ring[1], 60) << y;
  }
  const uint8_t* middle = image->At(120, 100);
  EXPECT_GT(middle[0] + middle[1], 400);
}

TEST(AnnotWidgetTest, RadioWithDifferentStatesIsKept) {
  WidgetDoc d(WidgetPdf("/FT /Btn /Ff 49152 /Rect [0 0 20 20] /AS /On /AP << /N << /On 7 0 R /Off 8 0 R >> >>",
                        {StreamObject("/BBox [0 0 20 20]", "0 g 5 5 10 10 re f"), StreamObject("/BBox [0 0 20 20]", "0 g 5 5 10 1 re f")}));
  ASSERT_NE(d.widget(), nullptr);
  EXPECT_EQ(d.Entry(4, "AS").tag, PDFOBJ_NAME);
  EXPECT_STREQ(d.Entry(4, "AS").name, "On");
  EXPECT_EQ(d.Appearance("On"), "0 g 5 5 10 10 re f");
}

TEST(AnnotWidgetTest, ReadOnlyWithAndWithoutField) {
  WidgetDoc d(WidgetPdf("/FT /Tx /Rect [0 0 100 20]"));
  CPDFAnnotWidget* w = d.widget();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->IsReadOnly());
  w->SetReadOnly(true);
  EXPECT_TRUE(w->IsReadOnly());
  EXPECT_EQ(d.Entry(4, "Ff").tag, PDFOBJ_INT);
  EXPECT_EQ(d.Entry(4, "Ff").w[0] & 1, 1);
  EXPECT_EQ(d.Entry(4, "F").w[0] & 0x40, 0x40);
  w->SetReadOnly(false);
  EXPECT_FALSE(w->IsReadOnly());

  // A widget given directly in Annots has no field: its own ReadOnly flag answers.
  for (const int f : {0x40, 0x200}) {
    SCOPED_TRACE(f);
    CPDFObj direct;
    const std::string text = "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /F " + std::to_string(f) + " >>";
    CKLBufReader reader;
    reader.InitMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
    direct.Parse(&reader, nullptr);
    std::unique_ptr<CPDFAnnot> a(CPDFAnnot::Create(&d.store(), d.doc().GetAcroForm(), &direct));
    auto* lone = dynamic_cast<CPDFAnnotWidget*>(a.get());
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(lone->field, nullptr);
    EXPECT_EQ(lone->IsReadOnly() != 0, f == 0x40);
    EXPECT_EQ(lone->SetBorderColor(0xFFFF0000), 0);
    EXPECT_EQ(lone->SetBackColor(0xFFFF0000), 0);
    EXPECT_FALSE(lone->SetBorderWidth(3));
  }
}

// The colour goes into MK (direct, indirect as object 7, or made), and only there: a copy at the
// widget's own level, which other readers ignore, goes, and none is written.
TEST(AnnotWidgetTest, BorderColourIsWrittenIntoMKOnly) {
  const struct {
    const char* name;
    const char* entries;
    bool indirect;
  } cases[] = {
      {"direct MK", "/MK << /BC [0 0 0] /R 0 >>", false},
      {"indirect MK", "/MK 7 0 R", true},
      {"no MK", "", false},
      {"MK naming no dictionary", "/MK 8 0 R", false},
      {"a copy beside MK", "/BC [0 0 1] /MK << /BC [0 0 1] >>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetDoc d(WidgetPdf(std::string("/FT /Tx /Rect [0 0 100 20] /V (x) /DA (0 g /Helv 10 Tf) ") + c.entries,
                          {"<< /BC [0 0 0] /R 0 >>", "[0 0 0]"}));
    CPDFAnnotWidget* w = d.widget();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->SetBorderColor(0xFFFF0000), 1);
    EXPECT_EQ(w->borderColor, 0xFFFF0000u);
    EXPECT_EQ(d.doc().GetAnnotStrokeColor(w), 0xFFFF0000u);
    EXPECT_EQ(d.Entry(4, "BC").tag, PDFOBJ_NULL);
    CPDFObj mkValue = c.indirect ? d.Stored(7) : d.Entry(4, "MK");
    ASSERT_EQ(mkValue.tag, PDFOBJ_DICT);
    CPDFObj inner;
    CPDFParser::CopyResolved(&d.store(), inner, mkValue.dict->Find("BC"));
    ASSERT_EQ(inner.tag, PDFOBJ_ARRAY);
    EXPECT_EQ(inner.array->At(0)->real, kOne);
    // The appearance now strokes the border in red.
    EXPECT_NE(d.Appearance().find("1.000000 0.000000 0.000000 RG"), std::string::npos) << d.Appearance();
  }
}

// Without a new-text font, and no Helv in DR, nothing can be built: the colour stays as the file
// has it and the document reports the failure.
TEST(AnnotWidgetTest, ColourSetterThatCannotBuildChangesNothing) {
  WidgetDoc d(WidgetPdf("/FT /Tx /Rect [0 0 100 20] /MK << /BC [0 0 1] >>", {}, "/Font << >>"), false);
  CPDFAnnotWidget* w = d.widget();
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->field, nullptr);
  EXPECT_EQ(d.doc().SetAnnotStrokeColor(w, 0xFFFF0000), 0);
  EXPECT_EQ(w->borderColor, 0xFF0000FFu);
  EXPECT_EQ(w->SetBackColor(0xFFFF0000), 0);
  EXPECT_EQ(w->backColor, 0u);
  const CPDFObj mk = d.Entry(4, "MK");
  ASSERT_EQ(mk.tag, PDFOBJ_DICT);
  EXPECT_EQ(mk.dict->Find("BG"), nullptr);
}

TEST(AnnotWidgetTest, DocumentSettersReachTheWidget) {
  WidgetDoc d(WidgetPdf("/FT /Tx /Rect [0 0 100 20] /V (x) /DA (0 g /Helv 10 Tf) /MK << /BC [0 0 0] >>"));
  CPDFAnnotWidget* w = d.widget();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(d.doc().SetAnnotFillColor(w, 0xFF00FF00), 1);
  EXPECT_EQ(d.doc().GetAnnotFillColor(w), 0xFF00FF00u);
  EXPECT_EQ(d.doc().SetAnnotStrokeWidth(w, 3), 1);
  EXPECT_EQ(d.doc().GetAnnotStrokeWidth(w), 3 * kOne);
  const float dash[] = {2, 1};
  EXPECT_EQ(d.doc().SetAnnotStrokeDash(w, dash, 2), 1);
  const CPDFObj bs = d.Entry(4, "BS");
  ASSERT_EQ(bs.tag, PDFOBJ_DICT);
  EXPECT_EQ(bs.dict->Find("W")->real, 3 * kOne);
  EXPECT_STREQ(bs.dict->Find("S")->name, "D");
  const std::string content = d.Appearance();
  EXPECT_NE(content.find("0.000000 1.000000 0.000000 rg"), std::string::npos) << content;
  EXPECT_NE(content.find("3.000000 w"), std::string::npos);
  // The dash lives in a graphics state.
  EXPECT_NE(content.find("/gs00 gs"), std::string::npos);
}

// The combo box's button as our renderer draws it: at 72 dpi page y maps to row 200 - y.
TEST(AnnotWidgetTest, ComboButtonIsDrawnOnlyForEditableComboBoxes) {
  const struct {
    const char* ff;
    bool button;
  } cases[] = {{"131072", true}, {"131073", false}, {"0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ff);
    const std::string pdf = WidgetPdf(std::string("/FT /Ch /Ff ") + c.ff + " /Rect [20 100 120 124] /AP << /N 7 0 R >>",
                                      {StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 24]", "")});
    const std::optional<RgbImage> image = RenderWithKelvo(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0, 72, nullptr, true);
    ASSERT_TRUE(image.has_value());
    // The box spans x 101..117 and rows 79..97; the triangle's middle is near (109, 87).
    const uint8_t* box = image->At(104, 94);
    const uint8_t* triangle = image->At(109, 87);
    const uint8_t* field = image->At(60, 90);
    if (c.button) {
      // Gray 240 under the highlight's light blue tint.
      EXPECT_NEAR(box[0], 210, 8);
      EXPECT_LT(triangle[0] + triangle[1], 60);
      EXPECT_GT(field[0], 215);
    } else {
      EXPECT_EQ(box[0], field[0]);
      EXPECT_EQ(triangle[0], field[0]);
    }
  }
}

// A turned combo box, tall and narrow on the page, gets its button at the end of its line of text,
// whether the stored appearance's Matrix or MK's rotation turns it; the start of the line, where
// the value shows, stays clear.
TEST(AnnotWidgetTest, ComboButtonTurnsWithTheText) {
  const struct {
    const char* name;
    const char* widget;
    const char* form;
    bool down;  // the text runs down the page, so its end is at the bottom
  } cases[] = {
      {"Matrix, down", "", "/BBox [0 0 160 24] /Matrix [0 -1 1 0 0 160]", true},
      {"Matrix, up", "", "/BBox [0 0 160 24] /Matrix [0 1 -1 0 24 0]", false},
      {"MK R 90", "/MK << /R 90 >>", "/BBox [0 0 24 160]", false},
      {"MK R 270", "/MK << /R 270 >>", "/BBox [0 0 24 160]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf =
        WidgetPdf(std::string("/FT /Ch /Ff 131072 /Rect [20 20 44 180] /AP << /N 7 0 R >> ") + c.widget,
                  {StreamObject(std::string("/Type /XObject /Subtype /Form ") + c.form, "")});
    const std::optional<RgbImage> image = RenderWithKelvo(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0, 72, nullptr, true);
    ASSERT_TRUE(image.has_value());
    // Rows 23..177 inside the inset; the button takes 16 of them at one end.
    const uint8_t* bottom = image->At(27, 172);
    const uint8_t* top = image->At(27, 28);
    const uint8_t* middle = image->At(27, 100);
    EXPECT_NEAR((c.down ? bottom : top)[0], 210, 8);
    EXPECT_EQ((c.down ? top : bottom)[0], middle[0]);
    EXPECT_GT(middle[0], 215);
  }
}

}  // namespace
}  // namespace kltest
