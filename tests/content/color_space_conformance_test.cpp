// Flat fills in each colour space against the peers: a one-page file fills its page with one
// colour; our conversion of that colour must equal the pixel at the centre of the page as
// pdftoppm or mutool draw renders it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "content/color_space.h"
#include "core/buf_reader.h"
#include "tests/content/object_store_util.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace {

// Checks colour conversion by building each case twice from the same object strings: as a one-page
// PDF that the peers render, and as an object store from which our own space is made. Both number
// the space 5 and the extra objects from 6, so a reference such as 6 0 R means the same in each.
// The operands are likewise written into the page content and parsed for our conversion. A case
// passes when the nearer of the two peers is within its tolerance on every channel.
struct Fill {
  std::string name;
  std::string space;               // object 5
  std::vector<std::string> extra;  // objects 6 and up
  std::string operands;            // of scn
  int tolerance = 2;  // largest channel difference
};

// The length counts only the data, not the line break before endstream. It comes from the string's
// size, so binary samples are measured correctly.
std::string Stream(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The operands are chosen to reach a particular branch or entry. In the stitching case 0.7 falls
// in the second half, where the reversed encoding maps it to 1 - 0.2 / 0.5 = 0.6, and the inner
// function turns that into gray 0.4. In the calculator case 0.3 gives (1 - 0.3) squared, 0.49.
// Index 2 over RGB picks the third entry, 336699.
std::vector<Fill> Fills() {
  // The data cannot be read as an ICC profile, so the component count in N is all that describes
  // the space.
  const std::string profile = Stream("/N 3", "not a profile");
  return {
      {"Separation into RGB, exponential", "[/Separation /Spot /DeviceRGB 6 0 R]",
       {"<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.2 0.4 0.9] /N 1 >>"}, "0.7"},
      {"Separation into RGB, exponential N 2.2", "[/Separation /Spot /DeviceRGB 6 0 R]",
       {"<< /FunctionType 2 /Domain [0 1] /C0 [0.9 0.1 0] /C1 [0 0.5 1] /N 2.2 >>"}, "0.6"},
      {"Separation into gray, calculator", "[/Separation /Spot /DeviceGray 6 0 R]",
       {Stream("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ 1 exch sub dup mul }")}, "0.3"},
      {"Separation into RGB, sampled", "[/Separation /Spot /DeviceRGB 6 0 R]",
       {Stream("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [2] /BitsPerSample 8",
               std::string("\xFF\xFF\xFF\x20\x60\xC0", 6))},
       "0.4"},
      {"DeviceN into RGB, calculator", "[/DeviceN [/Cyan /Magenta] /DeviceRGB 6 0 R]",
       {Stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
               "{ 1 exch sub exch 1 exch sub exch 1 }")},
       "0.25 0.6"},
      {"DeviceN into gray, stitching", "[/DeviceN [/Ink] /DeviceGray 6 0 R]",
       {"<< /FunctionType 3 /Domain [0 1] /Functions [7 0 R 7 0 R] /Bounds [0.5] /Encode [0 1 1 0] >>",
        "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"},
       "0.7"},
      {"Indexed over RGB", "[/Indexed /DeviceRGB 3 <FF000000FF00336699CCAA88>]", {}, "2"},
      {"Indexed over gray, lookup stream", "[/Indexed /DeviceGray 2 6 0 R]", {Stream("", "\x10\x80\xF0")}, "1"},
      {"Indexed over a Separation", "[/Indexed [/Separation /S /DeviceRGB 6 0 R] 1 <40C0>]",
       {"<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0.3 0.6] /N 1 >>"}, "1"},
      {"Lab white", "[/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>]", {}, "100 0 0"},
      {"Lab black", "[/Lab << /WhitePoint [0.9642 1 0.8249] >>]", {}, "0 0 0"},
      {"Lab mid", "[/Lab << /WhitePoint [0.9505 1 1.089] >>]", {}, "50 20 -30"},
      {"CalRGB", "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [1.8 1.8 1.8] >>]", {}, "0.5 0.3 0.8"},
      {"CalGray", "[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>]", {}, "0.4"},
      {"ICCBased N 1", "[/ICCBased 6 0 R]", {Stream("/N 1", "not a profile")}, "0.35"},
      {"ICCBased N 3", "[/ICCBased 6 0 R]", {profile}, "0.2 0.5 0.9"},
      // Through DeviceCMYK, whose corner blend follows pdftoppm's within 3.
      {"ICCBased N 4", "[/ICCBased 6 0 R]", {Stream("/N 4", "not a profile")}, "0.1 0.6 0.3 0.05", 3},
  };
}

std::string FillFile(const Fill& f) {
  // The rectangle covers the whole 8 by 8 page, so the centre pixel lies well away from any edge.
  const std::string content = "/C cs " + f.operands + " scn 0 0 8 8 re f";
  // The position in this list is the object number: the content is 4 and the space 5, as the page
  // dictionary refers to them.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 8 8] /Contents 4 0 R /Resources << /ColorSpace << /C 5 0 R >> >> >>",
      Stream("", content), f.space};
  // Must directly follow the space, so that the first extra object becomes number 6.
  objects.insert(objects.end(), f.extra.begin(), f.extra.end());
  return kltest::MakePdf(objects);
}

// R, G, B at the centre of a binary PPM file.
std::optional<std::vector<int>> CentrePixel(const std::string& path) {
  const auto bytes = kltest::ReadFile(path);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  std::istringstream in(text);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  if (magic != "P6" || width <= 0 || height <= 0) return std::nullopt;
  // Exactly one whitespace byte separates the header from the samples; skipping more could swallow
  // a sample that looks like a space.
  const size_t start = static_cast<size_t>(in.tellg()) + 1;
  // Three bytes a pixel, rows from the top: for 8 by 8 the offset is (4 * 8 + 4) * 3 = 108.
  const size_t at = start + (static_cast<size_t>(height / 2) * width + width / 2) * 3;
  // A truncated file gives no pixel instead of a read past its end.
  if (at + 3 > bytes->size()) return std::nullopt;
  return std::vector<int>{(*bytes)[at], (*bytes)[at + 1], (*bytes)[at + 2]};
}

std::optional<std::vector<int>> Render(const std::string& tool, const std::string& pdf, const std::string& name) {
  const std::string out = kltest::TempDir() + "/fill-" + name;
  if (tool == "pdftoppm") {
    // pdftoppm takes a name without extension and adds .ppm itself, while mutool below is given
    // the full name. At 72 dpi a point is a pixel.
    if (kltest::RunTool({"pdftoppm", "-r", "72", "-singlefile", pdf, out}).exitCode != 0) return std::nullopt;
    return CentrePixel(out + ".ppm");
  }
  if (kltest::RunTool({"mutool", "draw", "-q", "-r", "72", "-o", out + ".ppm", pdf}).exitCode != 0) return std::nullopt;
  return CentrePixel(out + ".ppm");
}

// Our colour: operands become bytes as the colour operators make them, or integers for Lab.
std::vector<int> Ours(const Fill& f) {
  kltest::ObjectStore store;
  store.Add(5, f.space);
  for (size_t i = 0; i < f.extra.size(); ++i) store.Add(static_cast<int32_t>(6 + i), f.extra[i]);
  std::unique_ptr<CPDFCSBase> space = store.Space("5 0 R");
  // Reports the failure without stopping the test; the empty result tells the caller to go on to
  // the next case.
  EXPECT_TRUE(space) << f.name;
  if (!space) return {};
  CPDFColor color{};
  std::istringstream operands(f.operands);
  int i = 0;
  for (std::string token; operands >> token && i < CPDFColor::kMaxComponents; ++i) {
    CPDFObj value;
    kltest::ParseValue(value, token + " ");
    // Integer operands are shifted up to the 26 fraction bits that reals already have, so the
    // branches below treat both alike.
    CKLFixed v = value.tag == PDFOBJ_INT ? CKLFixed(int64_t{value.Int32()} << 26) : value.real;
    if (space->IsLab()) {
      // Adds a half before the shift, which rounds to the nearest integer. Negative values work
      // too: -30 becomes -29.5 and the shift floors it back to -30.
      color.comps[i] = static_cast<int32_t>((v + 0x2000000) >> 26);
    } else if (space->type == CPDFCSBase::kIndexed) {
      // An index is used as a whole number and not scaled to a byte, so 2 stays 2.
      color.comps[i] = static_cast<int32_t>(v >> 26);
    } else {
      color.comps[i] = CKLFixed::ToByte(v);
    }
  }
  uint8_t bgra[4];
  space->ToBGRA(space.get(), &color, bgra);
  // Reversed from blue-first order to match the red-first samples of the PPM file.
  return {bgra[2], bgra[1], bgra[0]};
}

// The largest difference over the three channels, not their sum. Both vectors must hold three
// values, so the caller skips an empty one first.
int Distance(const std::vector<int>& a, const std::vector<int>& b) {
  int d = 0;
  for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(a[c] - b[c]));
  return d;
}

std::string Show(const std::optional<std::vector<int>>& p) {
  if (!p) return "none";
  return std::to_string((*p)[0]) + "," + std::to_string((*p)[1]) + "," + std::to_string((*p)[2]);
}

TEST(ColorSpaceFills, AgreeWithAPeer) {
  if (!kltest::HaveTool("pdftoppm") || !kltest::HaveTool("mutool")) GTEST_SKIP() << "no peer renderer";
  int n = 0;
  for (const Fill& f : Fills()) {
    const std::string name = std::to_string(n++);
    const std::string pdf = kltest::TempDir() + "/fill-" + name + ".pdf";
    ASSERT_TRUE(kltest::WriteFile(pdf, FillFile(f)));
    const std::vector<int> ours = Ours(f);
    // Ours has already recorded the failure for a space that could not be made.
    if (ours.empty()) continue;
    const auto poppler = Render("pdftoppm", pdf, name + "p");
    const auto mupdf = Render("mutool", pdf, name + "m");
    // Agreement with either peer is enough. 999 is above the largest possible distance of 255, so
    // a peer that failed never wins, and if both failed the case fails.
    const int best = std::min(poppler ? Distance(ours, *poppler) : 999, mupdf ? Distance(ours, *mupdf) : 999);
    EXPECT_LE(best, f.tolerance) << f.name << ": ours " << Show(ours) << ", pdftoppm " << Show(poppler)
                                 << ", mutool " << Show(mupdf);
  }
}

}  // namespace
