// Our scaled and affine draws of an image against pdftoppm and mutool rendering the same image
// through the same matrix in a one-page PDF. The image is a gentle gradient (about one level a
// source pixel), so that the sampling conventions of the engines (nearest or interpolated,
// pixel centres or corners) agree within 2 levels inside the image, while a wrong placement,
// orientation or colour shows at once.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/matrix.h"
#include "raster/bitmap.h"
#include "tests/raster/draw_test_support.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pixel_compare.h"

namespace {

// Draws one gradient image through a placement twice, once by the peers from a PDF and once by our
// bitmap code, and compares the two pages pixel by pixel. The PDF's matrix is the single input:
// ImagePdf writes it out for the peers, and PlacementOf turns it into the source-to-device matrix
// that OurPage draws with and Compare inverts. The image size lives in kImageW and kImageH, which
// nearly every helper reads, so the test must set both before it calls them for a case.
constexpr int kPageW = 200, kPageH = 150;
// The image: 64 x 48, or 320 x 240 for the strong reductions, with the same gradient over it.
int kImageW = 64, kImageH = 48;

// The scaling to 64 by 48 steps keeps the same colours at either size: at 320 wide, x * 64 / 320
// rises one level every five source pixels, so a reduction to 0.2 still changes by about one level
// a device pixel. Red runs from 50 to 113.
uint8_t Red(int x, int) { return static_cast<uint8_t>(50 + x * 64 / kImageW); }
uint8_t Green(int, int y) { return static_cast<uint8_t>(80 + y * 48 / kImageH); }
// Falls from 200 to 145 along both axes, so a swap of red and blue or a mirrored draw changes the
// values.
uint8_t Blue(int x, int y) { return static_cast<uint8_t>(200 - (x * 64 / kImageW + y * 48 / kImageH) / 2); }

std::string ImagePdf(const double cm[6]) {
  std::string data;
  for (int y = 0; y < kImageH; ++y)
    for (int x = 0; x < kImageW; ++x) {
      // DeviceRGB samples go in the order red, green, blue, top row first; OurPage fills its
      // bitmap in the reverse order, blue first.
      data += static_cast<char>(Red(x, y));
      data += static_cast<char>(Green(x, y));
      data += static_cast<char>(Blue(x, y));
    }
  char content[256];
  std::snprintf(content, sizeof content, "q %.6f %.6f %.6f %.6f %.6f %.6f cm /Im0 Do Q", cm[0], cm[1], cm[2], cm[3], cm[4],
                cm[5]);
  const std::string text = content;
  // Objects are numbered by their place in this list from 1, so the references 4 0 R and 5 0 R
  // hold only while the content stream stays fourth and the image fifth.
  return kltest::MakePdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(kPageW) + " " + std::to_string(kPageH) +
           "] /Contents 4 0 R /Resources << /XObject << /Im0 5 0 R >> >> >>",
       "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
       "<< /Type /XObject /Subtype /Image /Width " + std::to_string(kImageW) + " /Height " + std::to_string(kImageH) +
           " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Interpolate true /Length " + std::to_string(data.size()) +
           " >>\nstream\n" + data + "\nendstream"});
}

// Source pixel (u, v), v down, to device pixels (72 dpi, y down) through the PDF's cm: the
// image's unit square has its first row at the top.
struct Placement {
  double a, b, c, d, e, f;  // source to device
  CKLMatrix Matrix() const { return kltest::MatrixOf(a, b, c, d, e, f); }
  // The inverse, for the interior test.
  void ToSource(double x, double y, double& u, double& v) const {
    // Solves x = a*u + c*v, y = b*u + d*v once the translation is taken off; the determinant must
    // not be zero, so a case needs a matrix with area.
    const double det = a * d - b * c;
    x -= e;
    y -= f;
    u = (d * x - c * y) / det;
    v = (a * y - b * x) / det;
  }
};

Placement PlacementOf(const double cm[6]) {
  const double W = kImageW, H = kImageH;
  // A source pixel sits at (u / W, 1 - v / H) in the unit square, and device y is kPageH minus PDF
  // y; the two flips give the signs here. For "upscaled 1.5", a = 96 / 64 = 1.5, d = 72 / 48 =
  // 1.5, e = 20.25 and f = 150 - 72 - 30.5 = 47.5.
  return Placement{cm[0] / W, -cm[1] / W, -cm[2] / H, cm[3] / H, cm[2] + cm[4], kPageH - cm[3] - cm[5]};
}

enum class DrawKind { kScaled, kScaledMT, kAffine, kAffineZoom };

const char* Name(DrawKind k) {
  switch (k) {
    case DrawKind::kScaled: return "DrawScaled";
    case DrawKind::kScaledMT: return "DrawScaledMT";
    case DrawKind::kAffine: return "DrawAffine";
    case DrawKind::kAffineZoom: return "DrawAffineZoom";
  }
  return "";
}

// Our page: the image drawn into a transparent page, then laid on white as the peers' paper.
kltest::RgbImage OurPage(const Placement& p, DrawKind kind) {
  CKLBmp32 src(kImageW, kImageH), page(kPageW, kPageH);
  for (int y = 0; y < kImageH; ++y)
    for (int x = 0; x < kImageW; ++x) {
      uint8_t* px = src.Row(y) + 4 * x;
      px[0] = Blue(x, y);
      px[1] = Green(x, y);
      px[2] = Red(x, y);
      px[3] = 255;
    }
  page.ClearPixels();
  // Leaves out b and c, so the scaled kinds suit only cases without rotation. A mirrored image
  // gives a reversed rectangle: "mirrored x" runs from 150 on the left to 54 on the right.
  const CKLRect rect = kltest::RectOf(p.e, p.f, p.e + p.a * kImageW, p.f + p.d * kImageH);
  int32_t ok = 0;
  switch (kind) {
    case DrawKind::kScaled: ok = src.DrawScaled(rect, &page); break;
    case DrawKind::kScaledMT: ok = src.DrawScaledMT(rect, &page); break;
    case DrawKind::kAffine: ok = src.DrawAffine(p.Matrix(), 0, 0, &page); break;
    case DrawKind::kAffineZoom: ok = src.DrawAffineZoom(p.Matrix(), 0, 0, &page); break;
  }
  EXPECT_EQ(ok, 1);
  kltest::RgbImage out;
  out.width = kPageW;
  out.height = kPageH;
  out.rgb.resize(static_cast<size_t>(kPageW) * kPageH * 3);
  for (int y = 0; y < kPageH; ++y)
    for (int x = 0; x < kPageW; ++x) {
      const uint8_t* s = page.Row(y) + 4 * x;
      uint8_t* d = out.rgb.data() + (static_cast<size_t>(y) * kPageW + x) * 3;
      // The colour is not premultiplied, so it is weighted by alpha here, and adding 127 rounds to
      // nearest. A value of 100 at alpha 127 gives (12700 + 32640 + 127) / 255 = 178; alpha 0
      // gives 255, plain white.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[2 - c] * s[3] + 255 * (255 - s[3]) + 127) / 255);
    }
  return out;
}

// The interior figures cover pixels well inside the image, with the worst difference taken over
// all three channels; farShare is measured without that margin, so it also sees edges and
// misplaced images.
struct Agreement {
  int worstInterior = 0;
  int interiorPixels = 0;
  double farShare = 1.0;
};

Agreement Compare(const kltest::RgbImage& ours, const kltest::RgbImage& peer, const Placement& p) {
  Agreement a;
  a.farShare = kltest::FarPixelShare(ours, peer);
  const double scale = std::sqrt(std::fabs(p.a * p.d - p.b * p.c));
  // In source pixels: 1.5 of them plus the width of two device pixels, which keeps edge blending
  // out of the strict check. At scale 0.6 that is 4.83, at 0.2 it is 11.5.
  const double margin = 1.5 + 2.0 / scale;
  for (int y = 0; y < kPageH; ++y)
    for (int x = 0; x < kPageW; ++x) {
      double u, v;
      // Tests the pixel's centre, hence the half added to each coordinate.
      p.ToSource(x + 0.5, y + 0.5, u, v);
      if (u < margin || v < margin || u > kImageW - margin || v > kImageH - margin) continue;
      ++a.interiorPixels;
      for (int c = 0; c < 3; ++c) a.worstInterior = std::max(a.worstInterior, std::abs(ours.At(x, y)[c] - peer.At(x, y)[c]));
    }
  return a;
}

// The draws listed must be able to show the matrix: rotated cases name only affine kinds. A case
// that gives no image size gets 64 by 48.
struct Case {
  const char* name;
  double cm[6];
  std::vector<DrawKind> draws;
  int imageW = 64, imageH = 48;
};

TEST(BitmapDrawConformance, ImagesAgreeWithPeers) {
  const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
  const std::vector<Case> cases = {
      {"upscaled 1.5", {96, 0, 0, 72, 20.25, 30.5}, {DrawKind::kScaled, DrawKind::kScaledMT, DrawKind::kAffine, DrawKind::kAffineZoom}},
      {"downscaled 0.6", {38.4, 0, 0, 28.8, 50, 40}, {DrawKind::kScaled, DrawKind::kScaledMT, DrawKind::kAffine}},
      {"magnified 2.5", {160, 0, 0, 120, 10, 10}, {DrawKind::kScaledMT, DrawKind::kAffineZoom}},
      {"mirrored x", {-96, 0, 0, 72, 150, 40}, {DrawKind::kScaled, DrawKind::kScaledMT, DrawKind::kAffine}},
      {"mirrored y", {96, 0, 0, -72, 40, 120}, {DrawKind::kScaled, DrawKind::kScaledMT, DrawKind::kAffine}},
      {"rotated 30 at 1.5", {96 * c30, 96 * s30, -72 * s30, 72 * c30, 80, 10}, {DrawKind::kAffine, DrawKind::kAffineZoom}},
      {"rotated 30 at 0.8", {51.2 * c30, 51.2 * s30, -38.4 * s30, 38.4 * c30, 90, 30}, {DrawKind::kAffine}},
      {"rotated 30 and mirrored", {-96 * c30, -96 * s30, -72 * s30, 72 * c30, 150, 60}, {DrawKind::kAffine, DrawKind::kAffineZoom}},
      {"reduced 0.2", {64, 0, 0, 48, 60.5, 50.5}, {DrawKind::kScaled, DrawKind::kScaledMT, DrawKind::kAffine}, 320, 240},
      {"rotated 30 at 0.2", {64 * c30, 64 * s30, -48 * s30, 48 * c30, 70, 40}, {DrawKind::kAffine}, 320, 240},
  };
  int compared = 0;
  for (const Case& c : cases) {
    kImageW = c.imageW;
    kImageH = c.imageH;
    const std::string pdf = ImagePdf(c.cm);
    // Rendered once a case and shared by its draws; a peer that gives no page is left out of the
    // comparison below.
    const auto poppler = kltest::PeerPage("pdftoppm", pdf, 72);
    const auto mupdf = kltest::PeerPage("mutool", pdf, 72);
    const Placement p = PlacementOf(c.cm);
    for (DrawKind kind : c.draws) {
      const kltest::RgbImage ours = OurPage(p, kind);
      bool agrees = false;
      std::string report;
      for (const auto* peer : {&poppler, &mupdf}) {
        if (!peer->has_value()) continue;
        const Agreement a = Compare(ours, **peer, p);
        // Without interior pixels worstInterior would stay 0 and look like perfect agreement. The
        // smallest case, "downscaled 0.6", still has about 750.
        EXPECT_GT(a.interiorPixels, 500) << c.name;
        // One agreeing peer is enough, but it must meet both limits itself; the report keeps the
        // figures of each peer compared.
        agrees = agrees || (a.worstInterior <= 2 && a.farShare <= 0.02);
        report += std::string(peer == &poppler ? " pdftoppm" : " mutool") + ": interior within " +
                  std::to_string(a.worstInterior) + ", far " + std::to_string(a.farShare * 100) + " %";
        ++compared;
      }
      // With no peer page, agrees is still false and the check below would fail for want of a
      // renderer.
      if (!poppler && !mupdf) continue;  // no oracle
      EXPECT_TRUE(agrees) << c.name << " by " << Name(kind) << ":" << report;
    }
  }
  // Skips only when no case had a peer, so a run that compared nothing does not count as a pass.
  if (compared == 0) GTEST_SKIP() << "no peer renderer";
}

}  // namespace
