// Forms, transparency groups and soft masks on the RGBA target: pages rendered from small
// documents, and soft masks built straight from their group forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "content/function.h"
#include "content/xobject.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "raster/bitmap.h"
#include "render/page_device.h"
#include "render/rgba_target.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

std::string Stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A page of 100 x 100 points; further objects start at number 5.
std::string PagePdf(const std::string& content, const std::string& resources, const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << " + resources + " >> >>",
      Stream("", content)};
  objects.insert(objects.end(), more.begin(), more.end());
  return kltest::MakePdf(objects);
}

// The RGB of a pixel of page 1 rendered at 72 dpi; (x, y) in points from the top left.
struct Rendered {
  explicit Rendered(const std::string& pdf) : image(kltest::RenderWithKelvo(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0, 72)) {}
  std::vector<int> At(int x, int y) const {
    const uint8_t* p = image->At(x, y);
    return {p[0], p[1], p[2]};
  }
  std::optional<kltest::RgbImage> image;
};

const std::vector<int> kWhite = {255, 255, 255};
// "0.5" in a file reads as 5 x 6710886 / 2^26, just under a half: its alpha byte is 127. Full
// red faded to 127 over white is (255, 128, 128).
const std::vector<int> kHalfRed = {255, 128, 128};

TEST(RgbaGroups, AGroupIsFadedAsOneObject) {
  // Two overlapping opaque squares in an isolated group drawn at ca 0.5: the overlap is no
  // darker than the rest, and both are faded as one layer to (127 + 1) / 256 of full alpha.
  const Rendered page(PagePdf("/Half gs /G Do", "/ExtGState << /Half << /ca 0.5 >> >> /XObject << /G 5 0 R >>",
                              {Stream("/Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /I true >>",
                                      "1 0 0 rg 10 10 40 40 re f 30 30 40 40 re f")}));
  ASSERT_TRUE(page.image);
  EXPECT_EQ(page.At(20, 80), kHalfRed);
  EXPECT_EQ(page.At(40, 60), kHalfRed);  // the overlap
  EXPECT_EQ(page.At(80, 20), kWhite);
}

TEST(RgbaGroups, KnockoutObjectsReplaceEachOther) {
  const Rendered page(PagePdf("/G Do", "/XObject << /G 5 0 R >>",
                              {Stream("/Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /I true /K true >> "
                                      "/Resources << /ExtGState << /A << /ca 0.5 >> >> >>",
                                      "/A gs 1 0 0 rg 10 10 50 50 re f 0 0 1 rg 30 30 50 50 re f")}));
  ASSERT_TRUE(page.image);
  EXPECT_EQ(page.At(50, 50), (std::vector<int>{128, 128, 255}));  // only the second square where they overlap
  EXPECT_EQ(page.At(20, 80), kHalfRed);
}

// In a knockout group over a yellow backdrop, a cyan square and then a magenta one, both with
// BM Multiply: each blends with the backdrop (cyan x yellow = green, magenta x yellow = red),
// and where the magenta one lies over the cyan one it replaces it. At ca 0.5 each mixes half
// way with the backdrop. mutool draws the same.
TEST(RgbaGroups, KnockoutObjectsBlendWithTheGroupBackdrop) {
  struct Case {
    const char* alpha;
    std::vector<int> cyanAlone, overlap;
  };
  for (const Case& c : {Case{"", {0, 255, 0}, {255, 0, 0}}, Case{"/ca 0.5", {128, 255, 0}, {255, 128, 0}}}) {
    SCOPED_TRACE(c.alpha);
    const Rendered page(PagePdf("1 1 0 rg 0 0 100 100 re f /G Do", "/XObject << /G 5 0 R >>",
                                {Stream("/Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /K true >> "
                                        "/Resources << /ExtGState << /M << /BM /Multiply " +
                                            std::string(c.alpha) + " >> >> >>",
                                        "/M gs 0 1 1 rg 10 10 50 50 re f 1 0 1 rg 40 40 50 50 re f")}));
    ASSERT_TRUE(page.image);
    EXPECT_EQ(page.At(20, 80), c.cyanAlone);
    EXPECT_EQ(page.At(50, 50), c.overlap);
    EXPECT_EQ(page.At(80, 20), c.overlap);
    EXPECT_EQ(page.At(5, 5), (std::vector<int>{255, 255, 0}));
  }
}

// A knockout group on a transparent layer paints with the group operations, so that an object
// replaces only the pixels it paints. With the page operations in replace mode, as for a layer
// otherwise, a nested group's surface would replace its whole rectangle and erase the red
// square around the blue one; mutool keeps it.
TEST(RgbaGroups, KnockoutObjectsReplaceOnlyWhatTheyPaint) {
  const Rendered page(PagePdf("/G Do", "/XObject << /G 5 0 R /N 6 0 R >>",
                              {Stream("/Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /I true /K true >> "
                                      "/Resources << /XObject << /N 6 0 R >> >>",
                                      "1 0 0 rg 10 10 80 80 re f /N Do"),
                               Stream("/Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >>",
                                      "0 0 1 rg 40 40 20 20 re f")}));
  ASSERT_TRUE(page.image);
  EXPECT_EQ(page.At(50, 50), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(page.At(20, 20), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(page.At(5, 5), kWhite);
}

// In a knockout group a group drawn at ca 0 still takes out what the group painted under it:
// there its initial backdrop shows again (blue on the left half of the page, white on the right),
// while around it the yellow square stays as it was drawn. Both peers draw it so, whether the
// knockout group is non-isolated with a blend mode, non-isolated, isolated, or the unseen group
// sits in a form drawn in place; outside a knockout group it changes nothing.
TEST(RgbaGroups, AGroupAtNoOpacityKnocksOutWhatAKnockoutGroupPaintedUnderIt) {
  const std::string yellow = Stream("/Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >>",
                                    "1 1 0 rg 10 10 80 80 re f");
  const std::string square = Stream("/Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >>",
                                    "1 0 1 rg 30 30 40 40 re f");
  const std::string inPlace = Stream("/Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /M 7 0 R >> >>", "/M Do");
  const struct {
    const char* name;
    const char* group;
    const char* content;
    bool knocksOut;
  } cases[] = {
      {"blending", "/K true /CS /DeviceCMYK", "q /C gs /Y Do Q /Z gs /M Do", true},
      {"non-isolated", "/K true", "/Y Do /Z gs /M Do", true},
      {"isolated", "/I true /K true", "/Y Do /Z gs /M Do", true},
      {"in a form in place", "/K true", "/Y Do /Z gs /P Do", true},
      {"no knockout", "", "q /C gs /Y Do Q /Z gs /M Do", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto render = [&](const std::string& content) {
      return Rendered(PagePdf("0 0 1 rg 0 0 50 100 re f /G Do", "/XObject << /G 5 0 R >>",
                              {Stream(std::string("/Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency ") +
                                          c.group + " >> /Resources << /ExtGState << /C << /BM /Color >> "
                                          "/Z << /ca 0 /CA 0 >> >> /XObject << /Y 6 0 R /M 7 0 R /P 8 0 R >> >>",
                                      content),
                               yellow, square, inPlace}));
    };
    const std::string content = c.content;
    const Rendered page = render(content);
    const Rendered without = render(content.substr(0, content.find(" /Z gs")));
    ASSERT_TRUE(page.image && without.image);
    const std::vector<int> blue = {0, 0, 255};
    EXPECT_EQ(page.At(40, 50), c.knocksOut ? blue : without.At(40, 50));
    EXPECT_EQ(page.At(60, 50), c.knocksOut ? kWhite : without.At(60, 50));
    EXPECT_EQ(page.At(20, 20), without.At(20, 20));
    EXPECT_EQ(page.At(80, 80), without.At(80, 80));
  }
}

TEST(RgbaGroups, AGroupThatPaintsNothingLeavesThePage) {
  const Rendered page(PagePdf("0 1 0 rg 0 0 20 20 re f /G Do", "/XObject << /G 5 0 R >>",
                              {Stream("/Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >> "
                                      "/Resources << /ExtGState << /M << /BM /Multiply >> >> >>",
                                      "/M gs 1 0 0 rg 0 0 1 RG")}));
  ASSERT_TRUE(page.image);
  EXPECT_EQ(page.At(10, 90), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(page.At(50, 50), kWhite);
}

TEST(RgbaGroups, FormsClipToTheirTurnedBox) {
  // A form whose content overflows its BBox, turned by 45 degrees: the corners of the box's
  // upright bounding box stay white.
  const Rendered page(PagePdf("q 0.7071 0.7071 -0.7071 0.7071 50 20 cm /F Do Q", "/XObject << /F 5 0 R >>",
                              {Stream("/Subtype /Form /BBox [0 0 40 40]", "0 0 1 rg -50 -50 150 150 re f")}));
  ASSERT_TRUE(page.image);
  EXPECT_EQ(page.At(50, 50), (std::vector<int>{0, 0, 255}));  // the centre of the box
  EXPECT_EQ(page.At(25, 75), kWhite);                        // a corner of its bounding box
}

TEST(RgbaGroups, FormsThatDrawThemselvesEnd) {
  // F draws F: the nesting limit ends it, and what each level paints before it still shows.
  const Rendered page(PagePdf("/F Do", "/XObject << /F 5 0 R >>",
                              {Stream("/Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /F 5 0 R >> >> "
                                      "/Group << /S /Transparency >>",
                                      "0 0 1 rg 10 10 20 20 re f /F Do")}));
  ASSERT_TRUE(page.image);
  EXPECT_EQ(page.At(20, 80), (std::vector<int>{0, 0, 255}));
}

// A target on a 60 x 40 page and the forms of a small document, for building soft masks.
class SoftMasks : public ::testing::Test {
 protected:
  void Open(const std::vector<std::string>& objects) {
    std::vector<std::string> all = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
    all.insert(all.end(), objects.begin(), objects.end());
    const std::string text = kltest::MakePdf(all);
    bytes_.assign(text.begin(), text.end());
    source_ = std::make_unique<CKLStreamMemFix>(bytes_.data(), static_cast<int32_t>(bytes_.size()));
    ASSERT_EQ(doc_.Open(source_.get(), nullptr, 0), CPDFDoc::KLERR_OK);
  }
  // Object `num` as a loaded form.
  std::unique_ptr<CPDFForm> Form(int32_t num) {
    auto form = std::make_unique<CPDFForm>();
    form->store = &doc_.store;
    doc_.store.FetchObject(form->value, CPDFRef{num, 0});
    form->Load();
    return form;
  }
  std::unique_ptr<CPDFFunction> Function(int32_t num) {
    CPDFObj ref;
    ref.SetRef(num, 0);
    return std::unique_ptr<CPDFFunction>(CPDFFunction::Create(&ref, &doc_.store));
  }
  const CPDFGMask& Mask() const { return target_.state->softMask; }
  uint8_t MaskAt(int x, int y) const { return Mask().bitmap->Row(y - Mask().y)[x - Mask().x]; }

  CKLBmp32 output_{60, 40};
  CPDFPageDevice device_{(output_.ClearPixels(), &output_)};
  CPDFGRenderRGBA target_;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<CKLStreamMemFix> source_;
  CPDFDoc doc_;

  void SetUp() override { target_.SetDevice(&device_.device); }
};

// A luminosity mask is its group composited over an opaque backdrop (BC, else black), as ISO
// 32000 has it and both peers draw it: white painted at ca 0.5 gives a mask of one half. Read
// from a transparent layer, the gray of that white would be the mask, 255 (fixture "luminosity
// mask of translucent content" of the RGBA conformance test).
TEST_F(SoftMasks, LuminosityMaskOfTranslucentContent) {
  Open({Stream("/Subtype /Form /BBox [0 0 40 40] /Group << /S /Transparency /CS /DeviceGray >> "
               "/Resources << /ExtGState << /H << /ca 0.5 >> >> >>",
               "/H gs 1 g 10 10 10 10 re f")});
  auto group = Form(3);
  target_.SetSoftMask(group.get(), 1, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(Mask().bitmap, nullptr);
  EXPECT_NEAR(MaskAt(15, 15), 127, 1);
  EXPECT_EQ(MaskAt(30, 5), 0);
}

// Outside the group's box a luminosity mask has its backdrop's value when that shows through the
// transfer function (ISO 32000; both peers, and pdf.js's smask_luminosity_oob_transfer): with BC
// white the page shows there. Limited to the box, it would hide everything outside it.
TEST_F(SoftMasks, LuminosityMaskOfContentThatPaintsNothingIsItsBackdrop) {
  Open({Stream("/Subtype /Form /BBox [10 10 30 30] /Group << /S /Transparency /CS /DeviceGray >>", "1 g")});
  auto group = Form(3);
  const CKLFixed white[] = {kOne};
  target_.SetSoftMask(group.get(), 1, white, 1, nullptr, nullptr);
  ASSERT_NE(Mask().bitmap, nullptr);
  EXPECT_EQ(MaskAt(20, 20), 255);
  // A backdrop that shows is the mask outside the box too, on every row.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) ASSERT_EQ(MaskAt(x, y), 255) << x << "," << y;
  target_.SetSoftMask(group.get(), 1, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(Mask().x, 10);
  EXPECT_EQ(Mask().bitmap->width, 20);
  EXPECT_EQ(MaskAt(20, 20), 0);
}

TEST_F(SoftMasks, AlphaMaskMeasuresWhatItsContentPaints) {
  Open({Stream("/Subtype /Form /BBox [0 0 40 40] /Group << /S /Transparency >> "
               "/Resources << /ExtGState << /H << /ca 0.5 >> >> >>",
               "/H gs 10 10 10 10 re f")});
  auto group = Form(3);
  // Even with BC, an alpha mask starts transparent: BC is the backdrop of a luminosity mask only
  // (ISO 32000). An opaque BC layer would make the mask show everything, where both peers show
  // only what the group paints (fixture "alpha mask with BC" of the RGBA conformance test).
  const CKLFixed black[] = {0};
  target_.SetSoftMask(group.get(), 0, black, 1, nullptr, nullptr);
  ASSERT_NE(Mask().bitmap, nullptr);
  EXPECT_EQ(MaskAt(15, 15), 127);  // ca "0.5"
  EXPECT_EQ(MaskAt(30, 5), 0);
}

TEST_F(SoftMasks, TransferFunctionsMapAndClamp) {
  Open({Stream("/Subtype /Form /BBox [0 0 40 40] /Group << /S /Transparency >> "
               "/Resources << /ExtGState << /H << /ca 0.5 >> >> >>",
               "/H gs 10 10 10 10 re f"),
        "/Identity", "<< /FunctionType 2 /Domain [0 1] /C0 [1.002] /C1 [1.002] /N 1 >>"});
  auto group = Form(3);
  auto identity = Function(4);
  auto aboveOne = Function(5);
  ASSERT_TRUE(identity && aboveOne);
  target_.SetSoftMask(group.get(), 0, nullptr, 0, identity.get(), nullptr);
  EXPECT_EQ(MaskAt(15, 15), 127);
  EXPECT_EQ(MaskAt(30, 5), 0);
  // Outputs a little above 1 stay at 255 instead of wrapping to 0.
  target_.SetSoftMask(group.get(), 0, nullptr, 0, aboveOne.get(), nullptr);
  EXPECT_EQ(MaskAt(15, 15), 255);
  EXPECT_EQ(MaskAt(30, 5), 255);
}

TEST_F(SoftMasks, AnEmptyMaskBoxHidesEverything) {
  Open({Stream("/Subtype /Form /BBox [0 0 0 0] /Group << /S /Transparency >>", "0 g 0 0 60 40 re f")});
  auto group = Form(3);
  target_.SetSoftMask(group.get(), 0, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(Mask().bitmap, nullptr);
  EXPECT_EQ(Mask().bitmap->width, 0);
  CKLPath p;
  p.AddRect(CKLRect{0, 0, 60 * kOne, 40 * kOne});
  target_.FillPathOp(&target_, &p, 1, 0);
  EXPECT_EQ(device_.device.surface.Row(20)[30 * 4 + 3], 0);
}

TEST_F(SoftMasks, QRestoresTheOuterMask) {
  Open({Stream("/Subtype /Form /BBox [0 0 40 40] /Group << /S /Transparency >>", "10 10 10 10 re f")});
  auto group = Form(3);
  target_.SetSoftMask(group.get(), 0, nullptr, 0, nullptr, nullptr);
  const CKLBmp8* outer = Mask().bitmap;
  target_.PushState(&target_);
  target_.SetSoftMask(group.get(), 1, nullptr, 0, nullptr, nullptr);
  EXPECT_NE(Mask().bitmap, outer);
  target_.PopState(&target_);
  EXPECT_EQ(Mask().bitmap, outer);
  EXPECT_EQ(MaskAt(15, 15), 255);
}

}  // namespace
