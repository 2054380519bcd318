// Shadings and patterns drawn next to the peers' renderings: all seven shading types by sh and
// as shading patterns, tiling patterns (rotated, mirrored, uncoloured, stamped past the clip),
// and soft masks made of gradients and patterns, which the gray target paints. A page agrees with a peer by the pixel rule (at most 2 %
// of the pixels far off, flat areas within 2); agreement with one peer is enough.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/shading/shading_test_support.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"

namespace {

using kltest::BitWriter;
using kltest::ContentPagePdf;
using kltest::Peer;
using kltest::PixelAgreement;
using kltest::RgbImage;
using kltest::StreamObject;

struct Fixture {
  std::string name;
  std::string pdf;
};

Fixture Page(const std::string& name, const std::string& content, const std::string& resources,
             const std::vector<std::string>& more = {}) {
  return Fixture{name, ContentPagePdf(200, 150, content, resources, more)};
}

const std::string kRedToBlue =
    "<< /FunctionType 2 /Domain [0 1] /C0 [0.9 0.1 0.1] /C1 [0.1 0.2 0.9] /N 1 >>";
const std::string kThreeStops =
    "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
    "<< /FunctionType 2 /Domain [0 1] /C0 [1 0.9 0] /C1 [0.1 0.7 0.2] /N 1 >> "
    "<< /FunctionType 2 /Domain [0 1] /C0 [0.1 0.7 0.2] /C1 [0.3 0 0.6] /N 1 >>] >>";

// An 8-bit mesh vertex: coordinates in [0 200] x [0 150] through Decode, then R, G, B.
void Vertex(BitWriter& w, int flag, double x, double y, int r, int g, int b, bool withFlag = true) {
  if (withFlag) w.Put(flag, 8);
  w.Put(static_cast<uint64_t>(x / 200 * 65535 + 0.5), 16)
      .Put(static_cast<uint64_t>(y / 150 * 65535 + 0.5), 16);
  w.Put(r, 8).Put(g, 8).Put(b, 8);
}

const std::string kMeshEntries =
    "/ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /Decode [0 200 0 150 0 1 0 1 "
    "0 1]";

std::string FreeFormMesh() {
  BitWriter w;
  Vertex(w, 0, 20, 20, 255, 0, 0);
  Vertex(w, 0, 180, 30, 0, 255, 0);
  Vertex(w, 0, 90, 130, 0, 0, 255);
  Vertex(w, 1, 190, 140, 255, 255, 0);
  Vertex(w, 2, 10, 140, 0, 255, 255);
  return StreamObject("/ShadingType 4 /BitsPerFlag 8 " + kMeshEntries, w.Bytes());
}

std::string LatticeMesh() {
  BitWriter w;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 5; ++c)
      Vertex(w, 0, 15 + c * 42 + (r % 2) * 5, 15 + r * 40, (c * 60) & 255, (r * 80) & 255,
             255 - c * 50, false);
  }
  return StreamObject("/ShadingType 5 /VerticesPerRow 5 " + kMeshEntries, w.Bytes());
}

// One Coons patch with bulging sides, then one sharing its right edge.
std::string CoonsMesh() {
  BitWriter w;
  const double p[12][2] = {{20, 20},   {40, 60},  {30, 100}, {20, 130}, {50, 140}, {80, 120},
                           {110, 130}, {100, 90}, {120, 50}, {110, 20}, {80, 30},  {50, 10}};
  w.Put(0, 8);
  for (const auto& q : p)
    w.Put(static_cast<uint64_t>(q[0] / 200 * 65535), 16)
        .Put(static_cast<uint64_t>(q[1] / 150 * 65535), 16);
  for (int c : {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00})
    w.Put(c >> 16, 8).Put((c >> 8) & 255, 8).Put(c & 255, 8);
  w.Put(2, 8);  // continues from the bottom edge (p33 ... p30)
  const double q2[8][2] = {{140, 140}, {170, 120}, {190, 130}, {185, 80},
                           {190, 40},  {160, 10},  {140, 30},  {120, 20}};
  for (const auto& q : q2)
    w.Put(static_cast<uint64_t>(q[0] / 200 * 65535), 16)
        .Put(static_cast<uint64_t>(q[1] / 150 * 65535), 16);
  for (int c : {0xFF00FF, 0x00FFFF}) w.Put(c >> 16, 8).Put((c >> 8) & 255, 8).Put(c & 255, 8);
  return StreamObject("/ShadingType 6 /BitsPerFlag 8 " + kMeshEntries, w.Bytes());
}

std::string TensorMesh() {
  BitWriter w;
  // Stream order: p00 p01 p02 p03 p13 p23 p33 p32 p31 p30 p20 p10 p11 p12 p22 p21.
  const double p[16][2] = {{20, 20},   {20, 60},  {30, 100},  {20, 130}, {70, 140}, {130, 120},
                           {180, 130}, {170, 90}, {190, 50},  {180, 20}, {120, 40}, {70, 10},
                           {60, 40},   {60, 100}, {140, 110}, {140, 40}};
  w.Put(0, 8);
  for (const auto& q : p)
    w.Put(static_cast<uint64_t>(q[0] / 200 * 65535), 16)
        .Put(static_cast<uint64_t>(q[1] / 150 * 65535), 16);
  for (int c : {0xE01010, 0x10E010, 0x1010E0, 0xE0E010})
    w.Put(c >> 16, 8).Put((c >> 8) & 255, 8).Put(c & 255, 8);
  return StreamObject("/ShadingType 7 /BitsPerFlag 8 " + kMeshEntries, w.Bytes());
}

// One tensor patch whose corners lie alternately far left and far right of the page, so that
// it folds over itself; its grid quads cross themselves where they are cut at the sides.
std::string FoldedTensorMesh() {
  const double corner[4][2] = {{-600, 20}, {800, 60}, {800, 100}, {-600, 140}};  // p00 p30 p03 p33
  const auto at = [&](int i, int j, int axis) {
    const double u = i / 3.0, v = j / 3.0;
    return (1 - u) * (1 - v) * corner[0][axis] + u * (1 - v) * corner[1][axis] + (1 - u) * v * corner[2][axis] +
           u * v * corner[3][axis];
  };
  const int order[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 2},
                            {3, 1}, {3, 0}, {2, 0}, {1, 0}, {1, 1}, {1, 2}, {2, 2}, {2, 1}};
  BitWriter w;
  w.Put(0, 8);
  for (const auto& ij : order) {
    for (int axis = 0; axis < 2; ++axis)
      w.Put(static_cast<uint64_t>((at(ij[0], ij[1], axis) + 1000) / 2000 * 65535 + 0.5), 16);
  }
  for (int c : {0xE61414, 0x14C814, 0x1414E6, 0xDCDC14}) w.Put(c >> 16, 8).Put((c >> 8) & 255, 8).Put(c & 255, 8);
  return StreamObject("/ShadingType 7 /BitsPerFlag 8 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
                      "/Decode [-1000 1000 -1000 1000 0 1 0 1 0 1]",
                      w.Bytes());
}

std::vector<Fixture> ShadingFixtures() {
  std::vector<Fixture> f;
  f.push_back(Page("axial by sh", "q 10 10 180 130 re W n /Sh sh Q",
                   "/Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [30 20 170 "
                   "130] /Extend [true true] "
                   "/Function " +
                       kRedToBlue + " >> >>"));
  f.push_back(Page("axial without Extend over a background",
                   "0.9 0.9 0.5 rg 0 0 200 150 re f /Sh sh",
                   "/Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 0 150 0] "
                   "/BBox [20 20 180 130] "
                   "/Function " +
                       kThreeStops + " >> >>"));
  f.push_back(Page("axial pattern, turned, in a circle",
                   "/Pattern cs /P scn 100 75 m 160 75 160 140 100 140 c 40 140 40 75 40 75 c 40 "
                   "10 100 10 100 10 c "
                   "160 10 160 75 160 75 c f",
                   "/Pattern << /P << /PatternType 2 /Matrix [0.866 0.5 -0.5 0.866 60 -20] "
                   "/Shading << /ShadingType 2 "
                   "/ColorSpace /DeviceRGB /Coords [0 0 150 0] /Extend [true true] /Function " +
                       kRedToBlue + " >> >> >>"));
  f.push_back(
      Page("radial, one centre", "/Sh sh",
           "/Shading << /Sh << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [100 75 10 100 75 65] "
           "/Extend [true true] /Function " +
               kThreeStops + " >> >>"));
  f.push_back(
      Page("radial, two centres", "q 5 5 190 140 re W n /Sh sh Q",
           "/Shading << /Sh << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [70 60 8 120 80 60] "
           "/Extend [true true] /Function " +
               kThreeStops + " >> >>"));
  f.push_back(
      Page("radial, two centres, no Extend", "1 1 0.8 rg 0 0 200 150 re f /Sh sh",
           "/Shading << /Sh << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [60 75 40 140 75 20] "
           "/Function " +
               kRedToBlue + " >> >>"));
  // Circles of one radius, and circle 0 a point on circle 1: extended both ways.
  f.push_back(
      Page("radial, two centres of one radius", "q 5 5 190 140 re W n /Sh sh Q",
           "/Shading << /Sh << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [70 75 30 120 75 30] "
           "/Extend [true true] /Function " +
               kThreeStops + " >> >>"));
  f.push_back(
      Page("radial, circle 0 a point on circle 1", "q 5 5 190 140 re W n /Sh sh Q",
           "/Shading << /Sh << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [150 75 0 95 75 55] "
           "/Extend [true true] /Function " +
               kThreeStops + " >> >>"));
  // Circle 0 inside circle 1 off its centre, extended outwards only.
  f.push_back(
      Page("radial, nested circles off the centre", "q 5 5 190 140 re W n /Sh sh Q",
           "/Shading << /Sh << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [75 75 12 100 75 60] "
           "/Extend [false true] /Function " +
               kThreeStops + " >> >>"));
  // The strips between the circles fold over themselves where they are cut at the sides; the
  // clip keeps to circle 0, whose colour it takes.
  f.push_back(Page("radial, circle 1 a billion units off", "q 5 5 120 120 re W n /Sh sh Q",
                   "/Shading << /Sh << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [-1 65 189 -296624 1077025127 "
                   "83] /Function " + kRedToBlue + " >> >>"));
  f.push_back(Page("axial pattern inside its shading's BBox", "/Pattern cs /P scn 10 10 180 130 re f",
                   "/Pattern << /P << /PatternType 2 /Matrix [0.866 0.5 -0.5 0.866 60 -20] "
                   "/Shading << /ShadingType 2 /ColorSpace /DeviceRGB /BBox [10 10 110 70] "
                   "/Coords [0 0 150 0] /Extend [true true] /Function " +
                       kRedToBlue + " >> >> >>"));
  f.push_back(
      Page("function-based", "/Sh sh",
           "/Shading << /Sh << /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix "
           "[160 0 0 110 20 20] "
           "/Function 5 0 R >> >>",
           {StreamObject("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{0.5}")}));
  f.push_back(Page("free-form triangles", "/Sh sh", "/Shading << /Sh 5 0 R >>", {FreeFormMesh()}));
  f.push_back(Page("lattice", "/Sh sh", "/Shading << /Sh 5 0 R >>", {LatticeMesh()}));
  f.push_back(Page("Coons patches", "/Sh sh", "/Shading << /Sh 5 0 R >>", {CoonsMesh()}));
  f.push_back(Page("tensor patch", "/Sh sh", "/Shading << /Sh 5 0 R >>", {TensorMesh()}));
  f.push_back(Page("tensor patch folded past both sides", "/Sh sh", "/Shading << /Sh 5 0 R >>",
                   {FoldedTensorMesh()}));
  f.push_back(Page("mesh as a pattern in a stroke",
                   "/Pattern CS /P SCN 14 w 20 20 m 180 130 l 180 20 l S",
                   "/Pattern << /P << /PatternType 2 /Shading 5 0 R >> >>", {TensorMesh()}));
  return f;
}

// Cells of 24 units: whole pixels at 72 and at 150 dpi, so that the peers' placement of tiles on
// the pixel grid and ours differ only along edges that cross pixels.
const std::string kCell =
    "1 0 0 rg 0 0 12 12 re f 0 0 1 rg 12 12 12 12 re f 0 0.6 0 RG 1.5 w 0 24 m 24 0 l S";

std::string Tiling(const std::string& entries, const std::string& cell) {
  return StreamObject(
      "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 24 24] /XStep 24 /YStep 24 " + entries,
      cell);
}

std::vector<Fixture> TilingFixtures() {
  std::vector<Fixture> f;
  f.push_back(Page("tiling, coloured", "/Pattern cs /P scn 10 10 180 130 re f",
                   "/Pattern << /P 5 0 R >>", {Tiling("/Matrix [1 0 0 1 12 0]", kCell)}));
  f.push_back(Page("tiling, turned", "/Pattern cs /P scn 10 10 180 130 re f",
                   "/Pattern << /P 5 0 R >>", {Tiling("/Matrix [1.732 1 -1 1.732 0 0]", kCell)}));
  f.push_back(Page("tiling, mirrored", "/Pattern cs /P scn 10 10 180 130 re f",
                   "/Pattern << /P 5 0 R >>", {Tiling("/Matrix [-1.5 0 0 -1 200 150]", kCell)}));
  f.push_back(
      Page("tiling, uncoloured after 1 0 0 scn",
           "/C cs 1 0 0 /P scn 20 20 160 110 re f /C CS 0 0 1 /P SCN 12 w 10 138 m 190 138 l S",
           "/ColorSpace << /C [/Pattern /DeviceRGB] >> /Pattern << /P 5 0 R >>",
           {StreamObject(
               "/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 24 24] /XStep 24 /YStep 24",
               "12 12 m 22 12 l 12 22 l h f 1 w 0 0 m 24 24 l S")}));
  f.push_back(Page(
      "stamped cells beyond the clip",
      "q 30.5 30.5 140 90 re W n /Pattern cs /P scn 0 0 200 150 re f Q", "/Pattern << /P 5 0 R >>",
      {StreamObject(
          "/PatternType 1 /PaintType 1 /TilingType 3 /BBox [0 0 24 24] /XStep 24 /YStep 24",
          "0.8 0.3 0 rg 2 2 20 20 re f 0 0 0.5 rg 12 12 m 24 12 l 12 24 l h f")}));
  f.push_back(
      Page("stamped cells at half opacity", "/A gs /Pattern cs /P scn 10 10 180 130 re f",
           "/ExtGState << /A << /ca 0.5 >> >> /Pattern << /P 5 0 R >>",
           {StreamObject(
               "/PatternType 1 /PaintType 1 /TilingType 3 /BBox [0 0 24 24] /XStep 24 /YStep 24",
               "0 0.5 0.9 rg 0 0 18 18 re f")}));
  // Drawn once and stamped: steps of a fraction of a pixel, and a cell turned a quarter.
  f.push_back(Page("tiling, stamped at fractional steps", "/Pattern cs /P scn 10 10 180 130 re f",
                   "/Pattern << /P 5 0 R >>",
                   {StreamObject("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10.4 10.4] /XStep 10.4 "
                                 "/YStep 10.4 /Matrix [1 0 0 1 0.3 0.6]",
                                 "1 0 0 rg 1 1 5 5 re f 0 0 1 rg 5.2 5.2 4 4 re f")}));
  f.push_back(Page("tiling, a quarter turn", "/Pattern cs /P scn 10 10 180 130 re f", "/Pattern << /P 5 0 R >>",
                   {Tiling("/Matrix [0 1 -1 0 0 0]", kCell)}));
  // Content past the BBox is clipped away: white gaps between the tiles, stamped or run per tile
  // (turned). Both peers clip a cell to its BBox as a stamp is; left unclipped, a cell run per
  // tile would paint over the gaps and its neighbours.
  for (const char* matrix : {"", "/Matrix [0.966 0.259 -0.259 0.966 0 0]"}) {
    for (int tilingType : {1, 3}) {
      f.push_back(Page(std::string("cells clipped to their BBox, TilingType ") + std::to_string(tilingType) +
                           (*matrix ? ", turned" : ""),
                       "/Pattern cs /P scn 10 10 180 130 re f", "/Pattern << /P 5 0 R >>",
                       {StreamObject("/PatternType 1 /PaintType 1 /TilingType " + std::to_string(tilingType) +
                                         " /BBox [0 0 24 24] /XStep 30 /YStep 30 " + matrix,
                                     "0 0.5 0.9 rg -6 -6 36 36 re f 1 0 0 rg 6 6 12 12 re f")}));
    }
  }
  // Cells wider and taller than their steps: the tiles that start left of and below the area
  // still reach into it, and both peers paint what they reach there.
  for (const char* matrix : {"", "/Matrix [0.966 0.259 -0.259 0.966 0 0]"}) {
    f.push_back(Page(std::string("cells wider than their steps") + (*matrix ? ", turned" : ""),
                     "/Pattern cs /P scn 10 10 180 130 re f", "/Pattern << /P 5 0 R >>",
                     {StreamObject(std::string("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 50 40] "
                                               "/XStep 20 /YStep 20 ") + matrix,
                                   "0 0 1 RG 2 w 1 1 48 38 re S 1 0 0 rg 30 20 18 18 re f")}));
  }
  // A pattern fill at half opacity whose cell both fills and strokes, stamped or run per tile
  // (nine tiles): the whole cell fades by the fill alpha, as the painting operation's alpha. So
  // does pdftoppm; mutool fades the fills by the fill alpha and the strokes by the stroke alpha
  // (leaving these opaque).
  for (const char* area : {"10 10 180 130", "10 10 60 60"}) {
    f.push_back(Page(std::string("cells that fill and stroke at half opacity over ") + area,
                     std::string("/A gs /Pattern cs /P scn ") + area + " re f",
                     "/ExtGState << /A << /ca 0.5 >> >> /Pattern << /P 5 0 R >>",
                     {StreamObject("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 24 24] /XStep 24 /YStep 24",
                                   "0 0.5 0.9 rg 2 2 14 14 re f 1 0 0 RG 3 w 4 20 m 20 20 l S")}));
  }
  return f;
}

// Soft masks whose group paints a gradient or a pattern, drawn by the gray target: a blue page
// seen through them over stripes. Object 5 is the ExtGState, 6 the mask group, 7 what it uses.
Fixture MaskPage(const std::string& name, const std::string& mask, const std::string& groupResources,
                 const std::string& groupContent, const std::string& used) {
  const std::string stripes =
      "0.9 0.9 0.2 rg 0 0 200 50 re f 0.2 0.8 0.9 rg 0 50 200 50 re f 0.6 0.3 0.8 rg 0 100 200 50 re f ";
  return Page(name, stripes + "/SM gs 0 0 0.8 rg 0 0 200 150 re f", "/ExtGState << /SM 5 0 R >>",
              {"<< /Type /ExtGState /SMask << /S /" + mask + " /G 6 0 R >> >>",
               StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S /Transparency "
                            "/CS /DeviceGray >> /Resources << " +
                                groupResources + " >>",
                            groupContent),
               used});
}

std::vector<Fixture> SoftMaskFixtures() {
  const std::string blackToWhite = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
  std::vector<Fixture> f;
  f.push_back(MaskPage("luminosity mask of an axial sh", "Luminosity", "/Shading << /Sh 7 0 R >>", "/Sh sh",
                       "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [20 0 180 0] /Extend [true true] "
                       "/Function " + blackToWhite + " >>"));
  f.push_back(MaskPage("luminosity mask of a radial shading pattern", "Luminosity", "/Pattern << /P 7 0 R >>",
                       "/Pattern cs /P scn 10 10 180 130 re f",
                       "<< /PatternType 2 /Shading << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [100 75 0 "
                       "100 75 70] /Function " + kRedToBlue + " >> >>"));
  f.push_back(MaskPage("luminosity mask of an extended two-centre radial", "Luminosity", "/Shading << /Sh 7 0 R >>",
                       "/Sh sh",
                       "<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [70 75 10 110 75 40] /Extend [true true] "
                       "/Function " + blackToWhite + " >>"));
  // Both peers leave the pattern's ExtGState out.
  f.push_back(MaskPage("shading pattern with an ExtGState in a luminosity mask", "Luminosity",
                       "/Pattern << /P 7 0 R >>", "/Pattern cs /P scn 10 10 180 130 re f",
                       "<< /PatternType 2 /ExtGState << /ca 0.5 >> /Shading << /ShadingType 2 /ColorSpace "
                       "/DeviceGray /Coords [10 0 190 0] /Function " + blackToWhite + " >> >>"));
  f.push_back(MaskPage("alpha mask of a tiling pattern", "Alpha", "/Pattern << /P 7 0 R >>",
                       "/Pattern cs /P scn 10 10 180 130 re f",
                       Tiling("/Matrix [1 0 0 1 12 0] /Resources << /ExtGState << /H << /ca 0.5 >> >> >>",
                              "0 g 0 0 12 12 re f /H gs 4 14 m 20 14 l 12 22 l h f 15 2 7 9 re f")));
  f.push_back(MaskPage("luminosity mask of stamped cells", "Luminosity", "/Pattern << /P 7 0 R >>",
                       "q 30.5 30.5 140 90 re W n /Pattern cs /P scn 0 0 200 150 re f Q",
                       StreamObject("/PatternType 1 /PaintType 1 /TilingType 3 /BBox [0 0 24 24] /XStep 24 "
                                    "/YStep 24",
                                    "1 g 2 2 20 20 re f 0.4 g 12 12 m 24 12 l 12 24 l h f")));
  return f;
}

struct Result {
  bool agrees = false;
  std::string detail;
};

Result Compare(const std::string& path, const std::vector<uint8_t>& bytes, int dpi,
               bool interiors) {
  Result r;
  const std::optional<RgbImage> ours = kltest::RenderWithKelvo(bytes, 0, dpi);
  if (!ours) {
    r.detail = "not rendered";
    return r;
  }
  // KELVO_RENDER_DUMP names a directory that receives our and the peers' images, to look at.
  const char* dump = std::getenv("KELVO_RENDER_DUMP");
  const std::string tag =
      dump ? std::string(dump) + "/" + path.substr(path.rfind('/') + 1) + "-" + std::to_string(dpi)
           : "";
  if (dump) kltest::WritePpm(tag + "-ours.ppm", *ours);
  for (Peer peer : {Peer::kPdftoppm, Peer::kMutool}) {
    const std::optional<RgbImage> theirs = kltest::RenderWithPeer(peer, path, 1, dpi);
    if (!theirs) continue;
    if (dump) kltest::WritePpm(tag + "-" + kltest::PeerName(peer) + ".ppm", *theirs);
    const PixelAgreement a = kltest::ComparePixels(*ours, *theirs);
    r.detail += std::string(" ") + kltest::PeerName(peer) + ": " + a.Describe() + ";";
    if (interiors ? a.AgreesWithInteriors() : a.Agrees()) r.agrees = true;
  }
  return r;
}

void ExpectAgreement(const std::vector<Fixture>& fixtures) {
  const std::string dir = kltest::TempDir();
  for (const Fixture& fixture : fixtures) {
    const std::string path = dir + "/" + fixture.name + ".pdf";
    ASSERT_TRUE(kltest::WriteFile(path, fixture.pdf));
    const std::vector<uint8_t> bytes(fixture.pdf.begin(), fixture.pdf.end());
    for (int dpi : {72, 150}) {
      const Result r = Compare(path, bytes, dpi, true);
      EXPECT_TRUE(r.agrees) << fixture.name << " at " << dpi << " dpi:" << r.detail;
      if (std::getenv("KELVO_RENDER_REPORT"))
        std::printf("%s at %d dpi:%s\n", fixture.name.c_str(), dpi, r.detail.c_str());
    }
  }
}

bool HavePeers() { return kltest::HaveTool("pdftoppm") && kltest::HaveTool("mutool"); }

TEST(ShadingConformance, ShadingsAgreeWithAPeer) {
  if (!HavePeers()) GTEST_SKIP() << "pdftoppm or mutool missing";
  ExpectAgreement(ShadingFixtures());
}

TEST(ShadingConformance, TilingPatternsAgreeWithAPeer) {
  if (!HavePeers()) GTEST_SKIP() << "pdftoppm or mutool missing";
  ExpectAgreement(TilingFixtures());
}

TEST(ShadingConformance, SoftMasksOfShadingsAndPatternsAgreeWithAPeer) {
  if (!HavePeers()) GTEST_SKIP() << "pdftoppm or mutool missing";
  ExpectAgreement(SoftMaskFixtures());
}

}  // namespace

// The corpus's files with shadings, page 1 at 72 dpi, held to the page rule. Left out: S2 and
// issue13372 (their pictures are images), issue9243 (large text in a shading pattern).
TEST(ShadingConformance, CorpusShadingFilesAgreeWithAPeer) {
  if (!HavePeers() || kltest::CorpusDir().empty()) GTEST_SKIP() << "no corpus or peers";
  for (const char* name :
       {"function_based_shading", "function_based_shading_cmyk", "issue7847_radial",
        "mesh_shading_empty", "personwithdog", "bug1703683_page2_reduced", "issue17848",
        "issue9017_reduced", "issue8111", "issue6298", "issue19360", "issue11144_reduced",
        "bug1019475_1", "issue8565", "radial_gradients"}) {
    const std::string path = kltest::CorpusDir() + "/pdfjs/" + name + ".pdf";
    const auto bytes = kltest::ReadFile(path);
    ASSERT_TRUE(bytes) << path;
    const Result r = Compare(path, *bytes, 72, false);
    if (std::getenv("KELVO_RENDER_REPORT")) std::printf("%s:%s\n", name, r.detail.c_str());
    EXPECT_TRUE(r.agrees) << name << ":" << r.detail;
  }
}
