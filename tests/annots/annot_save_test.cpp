// Changes made through the annotation setters are what a save stores: the saved file, read by
// qpdf and by the engine again, holds the new entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "annots/annot.h"
#include "annots/annot_text.h"
#include "content/page.h"
#include "tests/support/engine_render.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/json_lite.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"
#include "tests/writer/saving_doc.h"

namespace kltest {
namespace {

using kltest::kOne;

std::string AnnotatedPdf() {
  return MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R] >>",
                  "<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /C [1 0 0] /F 4 >>",
                  "<< /Type /Annot /Subtype /Text /Rect [60 60 80 80] /Contents (old) /F 35 /CA 0.5 >>"});
}

// The value of `key` in object `num 0 R` of qpdf's JSON of the file.
const JsonValue* Entry(const JsonValue& root, int num, const char* key) {
  const JsonValue* qpdf = root.Find("qpdf");
  if (!qpdf || qpdf->items.size() < 2) return nullptr;
  const JsonValue* obj = qpdf->items[1].Find("obj:" + std::to_string(num) + " 0 R");
  const JsonValue* value = obj ? obj->Find("value") : nullptr;
  return value ? value->Find(key) : nullptr;
}

double Number(const JsonValue* v) { return v && v->kind == JsonValue::kNumber ? std::strtod(v->text.c_str(), nullptr) : -1; }

TEST(AnnotSaveTest, SetterChangesAreSaved) {
  const std::string path = TempDir() + "/annot_setters.pdf";
  ASSERT_TRUE(WriteFile(path, AnnotatedPdf()));
  ChangeAnnotsAndSave(path, 0, 2, [](CKLArray<CPDFAnnot*>& annots) {
    CPDFAnnot* square = annots[0];
    CPDFAnnot* text = annots[1];
    square->SetColor(0xFF0000FF);
    EXPECT_TRUE(square->SetRect(CKLRect{20 * kOne, 20 * kOne, 70 * kOne, 40 * kOne}));
    square->SetHidden(true);
    EXPECT_TRUE(text->SetContents("\xFE\xFF\0h\0i", 6));
    EXPECT_TRUE(text->SetTitle("Ann", 3));
    text->MakePrintable();
  });
  ASSERT_FALSE(HasFailure());

  // The engine reads the saved file back as it was set.
  OpenedDoc reopened(path);
  ASSERT_TRUE(reopened.IsOpen());
  for (int num : {4, 5}) {
    CPDFObj ref;
    ref.SetRef(num, 0);
    std::unique_ptr<CPDFAnnot> a(CPDFAnnot::Create(&reopened.doc.store, nullptr, &ref));
    ASSERT_NE(a, nullptr);
    if (num == 4) {
      EXPECT_EQ(a->color, 0xFF0000FFu);
      EXPECT_EQ(a->rect.x1, 70 * kOne);
      EXPECT_EQ(a->flags, 7);
    } else {
      ASSERT_EQ(a->contents.length, 6);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->contents.data), 6), std::string("\xFE\xFF\0h\0i", 6));
      EXPECT_STREQ(a->title.AsText(), "Ann");
      EXPECT_EQ(a->flags, 4);
    }
  }

  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const ToolResult json = RunTool({"qpdf", "--json", "--json-key=qpdf", path});
  JsonValue root;
  ASSERT_TRUE(JsonReader(json.out).Parse(root));
  const JsonValue* c = Entry(root, 4, "/C");
  ASSERT_TRUE(c && c->items.size() == 3);
  EXPECT_EQ(Number(&c->items[0]), 0);
  EXPECT_EQ(Number(&c->items[2]), 1);
  EXPECT_EQ(Entry(root, 4, "/CA"), nullptr);  // opaque as before: no opacity written
  EXPECT_EQ(Number(Entry(root, 4, "/F")), 7);
  const JsonValue* rect = Entry(root, 4, "/Rect");
  ASSERT_TRUE(rect && rect->items.size() == 4);
  EXPECT_EQ(Number(&rect->items[2]), 70);
  const JsonValue* contents = Entry(root, 5, "/Contents");
  ASSERT_NE(contents, nullptr);
  EXPECT_EQ(contents->text, "u:hi");
  EXPECT_EQ(Number(Entry(root, 5, "/F")), 4);
  EXPECT_EQ(Entry(root, 5, "/CA"), nullptr);
}


// A note's new colour, translucent, saved: the file is sound, and both a peer and our renderer
// draw the icon in that colour in the annotation's rectangle, which stays as it was.
TEST(AnnotSaveTest, TextColourIsSavedAndDrawn) {
  const std::string path = TempDir() + "/annot_text_colour.pdf";
  ASSERT_TRUE(WriteFile(path, MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
                                       "<< /Type /Annot /Subtype /Text /Name /Insert /Rect [100 100 140 140] "
                                       "/C [1 1 0] /F 4 >>"})));
  ChangeAnnotsAndSave(path, 0, 1, [](CKLArray<CPDFAnnot*>& annots) {
    ASSERT_EQ(annots[0]->type, CPDFAnnot::kText);
    annots[0]->SetColor(0x800000FF);  // blue, alpha 128
  });
  ASSERT_FALSE(HasFailure());
  const std::optional<std::vector<uint8_t>> bytes = ReadFile(path);
  ASSERT_TRUE(bytes.has_value());

  // Inside the triangle of the Insert icon stretched over the 40 x 40 rectangle, at (17, 12) and
  // (25, 8) from its corner; inside the rectangle above the triangle's right side, and outside it.
  struct Probe {
    int x, y;  // pixels at 72 dpi, from the top left of the 200 x 200 page
    bool inIcon;
  };
  const Probe probes[] = {{117, 200 - 112, true}, {125, 200 - 108, true}, {136, 200 - 138, false},
                          {150, 200 - 110, false}, {110, 200 - 145, false}};
  auto check = [&](const RgbImage& image, const char* who) {
    for (const Probe& p : probes) {
      const uint8_t* px = image.At(p.x, p.y);
      if (p.inIcon) {
        // Half blue over white.
        EXPECT_NEAR(px[0], 127, 4) << who;
        EXPECT_NEAR(px[1], 127, 4) << who;
        EXPECT_EQ(px[2], 255) << who;
      } else {
        EXPECT_EQ(px[0] + px[1] + px[2], 3 * 255) << who;
      }
    }
  };
  const std::optional<RgbImage> ours = RenderWithKelvo(*bytes, 0, 72, nullptr, true);
  ASSERT_TRUE(ours.has_value());
  check(*ours, "ours");

  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const ToolResult checked = RunTool({"qpdf", "--check", path});
  EXPECT_EQ(checked.exitCode, 0) << checked.out;
  for (const Peer peer : {Peer::kPdftoppm, Peer::kMutool}) {
    if (!HaveTool(peer == Peer::kPdftoppm ? "pdftoppm" : "mutool")) continue;
    const std::optional<RgbImage> theirs = RenderWithPeer(peer, path, 1, 72);
    if (!theirs) {
      ADD_FAILURE() << PeerName(peer) << " did not render the saved file";
      continue;
    }
    check(*theirs, PeerName(peer));
  }
}

// Two notes drawn from one appearance stream: each colour change draws into a copy of its own,
// so that each note shows its own last colour and the stream stays as the file has it.
TEST(AnnotSaveTest, NotesSharingOneAppearanceAreSavedAfterBothChange) {
  const std::string path = TempDir() + "/shared_appearance.pdf";
  ASSERT_TRUE(WriteFile(path, MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R 5 0 R] >>",
                                       "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /AP << /N 6 0 R >> >>",
                                       "<< /Type /Annot /Subtype /Text /Rect [50 50 70 70] /AP << /N 6 0 R >> >>",
                                       StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 0 20 20 re f")})));
  ChangeAnnotsAndSave(path, 0, 2, [](CKLArray<CPDFAnnot*>& annots) {
    annots[0]->SetColor(0xFF0000FF);
    annots[1]->SetColor(0xFF00FF00);
    annots[1]->SetColor(0x80FF0000);
    EXPECT_NE(annots[0]->AddTransparencyState(0x40), nullptr);
  });
  ASSERT_FALSE(HasFailure());
  const std::optional<std::vector<uint8_t>> bytes = ReadFile(path);
  ASSERT_TRUE(bytes.has_value());
  const std::optional<RgbImage> ours = RenderWithKelvo(*bytes, 0, 72, nullptr, true);
  ASSERT_TRUE(ours.has_value());
  // The first note is blue, the second red at half opacity (pink).
  const auto count = [&](int x0, auto&& match) {
    int n = 0;
    for (int y = 200 - x0 - 20; y < 200 - x0; ++y) {
      for (int x = x0; x < x0 + 20; ++x) n += match(ours->At(x, y));
    }
    return n;
  };
  const auto blue = [](const uint8_t* px) { return px[2] == 255 && px[0] < 40 && px[1] < 40; };
  const auto pink = [](const uint8_t* px) {
    return px[0] == 255 && px[1] > 110 && px[1] < 145 && px[2] > 110 && px[2] < 145;
  };
  EXPECT_GT(count(10, blue), 50);
  EXPECT_GT(count(50, pink), 50);
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const ToolResult checked = RunTool({"qpdf", "--check", path});
  EXPECT_EQ(checked.exitCode, 0) << checked.out;
}

}  // namespace
}  // namespace kltest
