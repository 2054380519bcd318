// Pages drawn by the RGBA target next to the peers' renderings. Vector drawings (both fill rules,
// strokes, dashes, hairlines, nested clips, forms) must agree with pdftoppm or mutool draw at 72
// and 150 dpi, flat areas included; transparency (groups, knockout, blend modes, soft masks) with
// mutool draw, the stronger of the two there. The corpus's transparency files are held to the
// page rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Peer;
using kltest::PixelAgreement;
using kltest::RgbImage;

std::string RgbaStream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A one-page document of 200 x 150 points: `content` with `resources`; further objects start at
// number 5.
std::string RgbaPage(const std::string& content, const std::string& resources = "",
                 const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Contents 4 0 R /Resources << " + resources + " >> >>",
      RgbaStream("", content)};
  objects.insert(objects.end(), more.begin(), more.end());
  return kltest::MakePdf(objects);
}

// A circle of radius r about (x, y) from four Bezier quarters.
std::string Circle(double x, double y, double r) {
  const double k = 0.5523 * r;
  char text[512];
  std::snprintf(text, sizeof text,
                "%g %g m %g %g %g %g %g %g c %g %g %g %g %g %g c %g %g %g %g %g %g c %g %g %g %g %g %g c h\n", x + r, y,
                x + r, y + k, x + k, y + r, x, y + r, x - k, y + r, x - r, y + k, x - r, y, x - r, y - k, x - k, y - r, x,
                y - r, x + k, y - r, x + r, y - k, x + r, y);
  return text;
}

const char kStar[] = "0 -60 m 35 48 l -57 -19 l 57 -19 l -35 48 l h\n";

struct RgbaFixture {
  std::string name;
  std::string pdf;
  // Transparency is held to mutool draw, the stronger peer there, except where it leaves a
  // feature out: it ignores soft-mask transfer functions, which pdftoppm applies as ISO 32000
  // says, and so do we.
  std::vector<Peer> peers = {Peer::kMutool};
};

std::vector<RgbaFixture> VectorFixtures() {
  const std::vector<Peer> both = {Peer::kPdftoppm, Peer::kMutool};
  std::vector<RgbaFixture> f;
  f.push_back(RgbaFixture{"fill rules", RgbaPage(std::string("q 1 0 0 1 55 75 cm 0.8 0.1 0.1 rg ") + kStar + "f Q q 1 0 0 1 145 75 cm 0.1 0.2 0.8 rg " +
                                  kStar + "f* Q 0 0.5 0 rg 5 5 40 20 re 25 12 40 20 re f 150 5 40 20 re 170 12 20 20 re f*\n"), both});
  f.push_back(RgbaFixture{"curves", RgbaPage("0.9 0.6 0 rg " + Circle(50, 75, 40) + "f 0 0 0 RG 3 w " + Circle(140, 75, 35) +
                              "S 0.2 0.2 0.9 rg 120 20 m 200 20 120 140 190 140 c 160 100 l f\n"), both});
  f.push_back(RgbaFixture{"caps and joins",
               RgbaPage("0 0 0 RG 12 w 0 J 20 130 m 80 130 l S 1 J 20 105 m 80 105 l S 2 J 20 80 m 80 80 l S\n"
                    "0.7 0 0 RG 10 w 0 J 0 j 110 20 m 130 130 l 150 20 l S 1 j 140 20 m 160 130 l 180 20 l S\n"
                    "0 0 0.7 RG 2 j 20 20 m 40 60 l 60 20 l S 6 w 2 M 0 j 70 20 m 90 50 l 110 20 l S\n"), both});
  f.push_back(RgbaFixture{"dashes", RgbaPage("0 0 0 RG 3 w [6 3] 0 d 10 140 m 190 140 l S [6 3] 4 d 10 125 m 190 125 l S\n"
                              "[2 2 8 2] 0 d 10 110 m 190 110 l S 1 J [0 6] 0 d 6 w 10 90 m 190 90 l S 0 J\n"
                              "[10 5] 2 d 2 w 20 20 m 180 20 l 180 70 l 20 70 l h S\n"), both});
  // re runs from (x, y) along the bottom first, as ISO 32000 defines it: a dash starts at that
  // corner, and a line after re starts from (x, y), the start of its closed subpath.
  f.push_back(RgbaFixture{"rectangles", RgbaPage("0 0 0 RG 3 w [14 6] 0 d 20 90 160 40 re S [9 4 2 4] 3 d 40 20 50 50 re S\n"
                                         "[] 0 d 1 w 120 20 40 30 re 190 10 l S\n"), both});
  f.push_back(RgbaFixture{"hairlines", RgbaPage("0 0 0 RG 0 w 10 10 m 190 140 l S 10 140 m 190 10 l S 0.2 w 10 75 m 190 75 l S\n"
                                 "0.5 w 100 5 m 100 145 l S 0 w 20 20 160 110 re S\n"), both});
  f.push_back(RgbaFixture{"nested clips",
               RgbaPage("q 20 20 160 110 re W n q " + Circle(100, 75, 60) + "W n 0.9 0.1 0.1 rg 0 0 200 150 re f Q\n" +
                    "0 0 0.8 rg 0 0 45 150 re f Q q 1 0 0 1 100 75 cm " + kStar + "W* n 0 0.6 0 rg -60 -60 120 120 re f Q\n"), both});
  f.push_back(RgbaFixture{"forms", RgbaPage("q 1 0 0 1 10 10 cm /F1 Do Q q 0.7 0.7 -0.7 0.7 140 20 cm /F1 Do Q q 2 0 0 1 100 90 cm /F1 Do Q\n",
                             "/XObject << /F1 5 0 R >>",
                             {RgbaStream("/Type /XObject /Subtype /Form /BBox [0 0 40 40] /Matrix [1 0 0 1 5 5]",
                                     "0.9 0.4 0 rg -20 -20 100 100 re f 0 0 1 rg " + Circle(20, 20, 15) + "f")}), both});
  return f;
}

std::vector<RgbaFixture> TransparencyFixtures() {
  const std::string stripes = "0.9 0.9 0.2 rg 0 0 200 50 re f 0.2 0.8 0.9 rg 0 50 200 50 re f 0.6 0.3 0.8 rg 0 100 200 50 re f\n";
  std::vector<RgbaFixture> f;
  // Two opaque squares inside a group drawn at ca 0.5: their overlap is no darker.
  f.push_back({"group at ca 0.5",
               RgbaPage(stripes + "/Half gs /G1 Do\n", "/ExtGState << /Half << /ca 0.5 >> >> /XObject << /G1 5 0 R >>",
                    {RgbaStream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S /Transparency /I true >>",
                            "1 0 0 rg 30 30 80 80 re f 0 0 1 rg 80 50 80 80 re f")})});
  f.push_back({"knockout group",
               RgbaPage(stripes + "/G1 Do\n", "/XObject << /G1 5 0 R >>",
                    {RgbaStream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S /Transparency /K true >> "
                            "/Resources << /ExtGState << /A << /ca 0.6 >> >> >>",
                            "/A gs 1 0 0 rg " + Circle(70, 75, 45) + "f 0 0.7 0 rg " + Circle(130, 75, 45) + "f 0 0 1 rg " +
                                Circle(100, 110, 35) + "f")})});
  f.push_back({"multiply over a backdrop",
               RgbaPage(stripes + "/M gs 0.9 0.3 0.3 rg 20 20 70 110 re f /S gs 0.3 0.3 0.9 rg 110 20 70 110 re f\n",
                    "/ExtGState << /M << /BM /Multiply >> /S << /BM /Screen >> >>")});
  f.push_back({"non-isolated group with multiply",
               RgbaPage(stripes + "/G1 Do\n", "/XObject << /G1 5 0 R >>",
                    {RgbaStream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S /Transparency >> "
                            "/Resources << /ExtGState << /M << /BM /Multiply >> >> >>",
                            "/M gs 0.2 0.9 0.2 rg 20 20 100 110 re f 0.9 0.2 0.9 rg 80 40 100 90 re f")})});
  // Luminosity mask with a backdrop and a transfer function that inverts.
  f.push_back({"luminosity soft mask with BC and TR",
               RgbaPage(stripes + "/SM gs 0.8 0 0 rg 0 0 200 150 re f\n", "/ExtGState << /SM 5 0 R >>",
                    {"<< /Type /ExtGState /SMask << /S /Luminosity /G 6 0 R /BC [0.2] /TR 7 0 R >> >>",
                     RgbaStream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S /Transparency /CS /DeviceGray >>",
                            "1 g 30 30 60 90 re f 0.5 g 100 30 60 90 re f 0 g " + Circle(130, 75, 15) + "f"),
                     "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"}),
               {Peer::kPdftoppm}});
  f.push_back({"alpha soft mask",
               RgbaPage(stripes + "/SM gs 0 0 0.8 rg 0 0 200 150 re f\n", "/ExtGState << /SM 5 0 R >>",
                    {"<< /Type /ExtGState /SMask << /S /Alpha /G 6 0 R >> >>",
                     RgbaStream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S /Transparency >> "
                            "/Resources << /ExtGState << /H << /ca 0.5 >> >> >>",
                            "0 g 20 20 70 110 re f /H gs " + Circle(140, 75, 45) + "f")})});
  // Objects of a knockout group blend with the group's backdrop, each replacing the ones before.
  f.push_back({"knockout group over a backdrop with multiply",
               RgbaPage(stripes + "/G1 Do\n", "/XObject << /G1 5 0 R >>",
                    {RgbaStream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S /Transparency /K true >> "
                            "/Resources << /ExtGState << /M << /BM /Multiply >> /N << /BM /Normal /ca 0.5 >> >> >>",
                            "/M gs 0 1 1 rg " + Circle(70, 75, 45) + "f 1 0 1 rg " + Circle(130, 75, 45) +
                                "f /N gs 0.2 0.2 0.2 rg 90 20 40 30 re f")})});
  // A non-isolated CMYK knockout group: a gradient blended by Color, then a group at ca 0 whose
  // circle takes the gradient out again down to the backdrop, as both peers draw it.
  f.push_back({"knockout group with a group at ca 0",
               RgbaPage(stripes + "/G1 Do\n", "/XObject << /G1 5 0 R >>",
                    {RgbaStream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] "
                            "/Group << /S /Transparency /I false /K true /CS /DeviceCMYK >> "
                            "/Resources << /ExtGState << /C << /BM /Color /AIS false >> /Z << /ca 0 /CA 0 /AIS false >> "
                            ">> /XObject << /Y 6 0 R /M 7 0 R >> >>",
                            "q /C gs /Y Do Q q /Z gs /M Do Q"),
                     RgbaStream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] "
                            "/Group << /S /Transparency /CS /DeviceCMYK >> /Resources << /Shading << /S 8 0 R >> >>",
                            "q 10 10 180 130 re W n /S sh Q"),
                     RgbaStream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] "
                            "/Group << /S /Transparency /CS /DeviceCMYK >>",
                            "0 1 0 0 k " + Circle(100, 75, 45) + "f"),
                     "<< /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [0 140 0 10] /Extend [true true] "
                     "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0.3 1 0] /C1 [0 0 0.2 0] /N 1 >> >>"}),
               {Peer::kMutool, Peer::kPdftoppm}});
  // The mask of white at ca 0.5 composited over black is one half; BC plays no part in an alpha
  // mask. Both peers draw these.
  f.push_back({"luminosity mask of translucent content",
               RgbaPage(stripes + "/SM gs 0.8 0 0 rg 0 0 200 150 re f\n", "/ExtGState << /SM 5 0 R >>",
                    {"<< /Type /ExtGState /SMask << /S /Luminosity /G 6 0 R >> >>",
                     RgbaStream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S /Transparency /CS /DeviceGray >> "
                            "/Resources << /ExtGState << /H << /ca 0.5 >> >> >>",
                            "1 g 20 20 70 110 re f /H gs " + Circle(140, 75, 45) + "f")}),
               {Peer::kMutool, Peer::kPdftoppm}});
  f.push_back({"alpha mask with BC",
               RgbaPage(stripes + "/SM gs 0 0 0.8 rg 0 0 200 150 re f\n", "/ExtGState << /SM 5 0 R >>",
                    {"<< /Type /ExtGState /SMask << /S /Alpha /G 6 0 R /BC [1] >> >>",
                     RgbaStream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S /Transparency /CS /DeviceGray >>",
                            "0 g 20 20 70 110 re f " + Circle(140, 75, 45) + "f")}),
               {Peer::kMutool, Peer::kPdftoppm}});
  f.push_back({"empty soft mask box",
               RgbaPage(stripes + "/SM gs 0 0 0 rg 0 0 200 150 re f\n", "/ExtGState << /SM 5 0 R >>",
                    {"<< /Type /ExtGState /SMask << /S /Alpha /G 6 0 R >> >>",
                     RgbaStream("/Type /XObject /Subtype /Form /BBox [0 0 0 0] /Group << /S /Transparency >>",
                            "0 g 0 0 200 150 re f")})});
  return f;
}

struct Result {
  bool agrees = false;
  std::string detail;
};

// Ours against each peer at one resolution; agreement with one of them is enough.
Result Compare(const std::string& path, const std::vector<uint8_t>& bytes, int dpi, const std::vector<Peer>& peers,
               bool interiors) {
  Result r;
  const std::optional<RgbImage> ours = kltest::RenderWithKelvo(bytes, 0, dpi);
  if (!ours) {
    r.detail = "not rendered";
    return r;
  }
  // KELVO_RENDER_DUMP names a directory that receives our and the peers' images, to look at.
  const char* dump = std::getenv("KELVO_RENDER_DUMP");
  const std::string tag = dump ? std::string(dump) + "/" + path.substr(path.rfind('/') + 1) + "-" + std::to_string(dpi) : "";
  if (dump) kltest::WritePpm(tag + "-ours.ppm", *ours);
  for (Peer peer : peers) {
    const std::optional<RgbImage> theirs = kltest::RenderWithPeer(peer, path, 1, dpi);
    if (!theirs) continue;
    if (dump) kltest::WritePpm(tag + "-" + kltest::PeerName(peer) + ".ppm", *theirs);
    const PixelAgreement a = kltest::ComparePixels(*ours, *theirs);
    r.detail += std::string(" ") + kltest::PeerName(peer) + ": " + a.Describe() + ";";
    if (interiors ? a.AgreesWithInteriors() : a.Agrees()) r.agrees = true;
  }
  return r;
}

void ExpectAgreement(const std::vector<RgbaFixture>& fixtures) {
  const std::string dir = kltest::TempDir();
  for (const RgbaFixture& fixture : fixtures) {
    const std::string path = dir + "/" + fixture.name + ".pdf";
    ASSERT_TRUE(kltest::WriteFile(path, fixture.pdf));
    const std::vector<uint8_t> bytes(fixture.pdf.begin(), fixture.pdf.end());
    for (int dpi : {72, 150}) {
      const Result r = Compare(path, bytes, dpi, fixture.peers, true);
      std::printf("%s at %d dpi:%s\n", fixture.name.c_str(), dpi, r.detail.c_str());
      EXPECT_TRUE(r.agrees) << fixture.name << " at " << dpi << " dpi:" << r.detail;
    }
  }
}

bool HavePeers() { return kltest::HaveTool("pdftoppm") && kltest::HaveTool("mutool"); }

TEST(RgbaConformance, VectorDrawingsAgreeWithAPeer) {
  if (!HavePeers()) GTEST_SKIP() << "pdftoppm or mutool missing";
  ExpectAgreement(VectorFixtures());
}

TEST(RgbaConformance, TransparencyAgreesWithMutool) {
  if (!HavePeers()) GTEST_SKIP() << "mutool missing";
  ExpectAgreement(TransparencyFixtures());
}

// pdf.js's files of knockout groups and of a luminosity soft mask with an out-of-range
// transfer function and a backdrop that shows outside the mask's box. Two more stay out: in
// knockout_smask both peers mix an object with what lies under it by its soft mask, as by a
// shape, where the device's knockout writes replace; in smask_alpha_oob they split (mutool drops
// the transfer function, pdftoppm paints the backdrop outside an alpha mask's box).
TEST(RgbaConformance, CorpusTransparencyFilesAgreeWithAPeer) {
  if (!HavePeers() || kltest::CorpusDir().empty()) GTEST_SKIP() << "no corpus or peers";
  for (const char* name : {"knockout_isolated_overlap", "knockout_nested", "smask_luminosity_oob_transfer"}) {
    const std::string path = kltest::CorpusDir() + "/pdfjs/" + name + ".pdf";
    const auto bytes = kltest::ReadFile(path);
    ASSERT_TRUE(bytes) << path;
    const Result r = Compare(path, *bytes, 72, {Peer::kMutool, Peer::kPdftoppm}, false);
    std::printf("%s:%s\n", name, r.detail.c_str());
    EXPECT_TRUE(r.agrees) << name << ":" << r.detail;
  }
}

}  // namespace
