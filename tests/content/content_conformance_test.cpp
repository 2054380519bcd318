// Content interpretation against the peers. mutool trace lists every fill, stroke and clip with
// its CTM, points and colour: for vector fixtures and for corpus pages, text and images aside,
// the recording target must give the same sequence. pdfimages -list gives the inline images of
// every page: their count, widths and heights must be ours. Each document runs in a child process
// with a time limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "content/page.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "security/sec_hand_std.h"
#include "tests/content/recording_target.h"
#include "tests/support/corpus_oracles.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/opened_doc.h"
#include "tests/support/test_support.h"
#include "tests/support/peer_cache.h"
#include "tests/support/regex_match.h"

namespace {

// The limit covers the whole child run: opening the document, loading the catalog and rendering
// all the pages asked for. A file that exceeds it makes RunOurs return false.
constexpr int kContentSecondsPerFile = 60;
// A peer that takes longer on a file is no oracle for it (a few corpus files hang the peers).
constexpr int kPeerSeconds = 10;
// Both sides get this limit, mutool as the range 1-3 and RunOurs as its page count, so the
// compared pages are the same ones.
constexpr int kPagesPerFile = 3;
// 8 << 20 is 8388608 bytes. Larger files are passed over by the path test; the inline image test
// does not apply this limit.
constexpr int64_t kMaxCorpusFile = 8 << 20;

// The common form in which both sides are compared. Ours are rebuilt by Deserialize from the
// child's report, the peer's are filled by RunMutool, which leaves the image and text fields at
// their defaults.
struct Event {
  std::string kind;  // fill, stroke, clip, image
  bool nonzero = true;
  double ctm[6] = {1, 0, 0, 1, 0, 0};
  std::vector<std::pair<double, double>> points;
  int space = 0;  // 1 gray, 3 RGB, 5 CMYK; 0 for any other
  // Ours arrive as whole numbers; the peer's are fractions multiplied by 255, so 0.25 becomes
  // 63.75. Differ therefore allows a difference of 1.5.
  std::vector<double> color;  // 0 to 255
  double alpha = 255;
  double lineWidth = 0;
  std::vector<double> dash;
  int width = 0, height = 0;
  bool inlineImage = false;
  bool fromText = false;
  // ComparePage leaves such events out for its second attempt at matching a page.
  bool fromType3 = false;
};

using PageEvents = std::map<int, std::vector<Event>>;
// Pages that mutool draws otherwise, and why: "annotated" (mutool makes appearances of its own
// for annotations that have none) or "userunit" (mutool scales the page by its UserUnit, which
// this engine does not apply).
using SkippedPages = std::map<int, std::string>;

// ---- Ours: every page of a document through the recording target ----

// The device family mutool names a colour space by: 1 gray, 3 RGB, 5 CMYK (calibrated and ICC
// spaces by their component count); 0 for the others and for patterns, whose values are not
// compared.
int Family(const kltest::TraceEvent& e) {
  // The results must be the numbers RunMutool gives to DeviceGray, DeviceRGB and DeviceCMYK, since
  // Differ compares them directly. An ICC space with four components gives 5, and one with two
  // gives 0, which turns the colour check off.
  switch (e.space) {
    case CPDFCSBase::kDeviceGray:
    case CPDFCSBase::kCalGray: return 1;
    case CPDFCSBase::kDeviceRGB:
    case CPDFCSBase::kCalRGB: return 3;
    case CPDFCSBase::kDeviceCMYK: return 5;
    case CPDFCSBase::kICCBased: return e.color.size() == 1 ? 1 : e.color.size() == 3 ? 3 : e.color.size() == 4 ? 5 : 0;
    // A pattern keeps its own constant instead of 0, because FillsWithPatterns looks for that
    // value to leave the page out of the comparison.
    case CPDFCSBase::kPattern: return CPDFCSBase::kPattern;
    default: return 0;
  }
}

// Writes an event as one line of fields separated by blanks, in exactly the order Deserialize
// reads them; a change here needs the same change there. Each list is preceded by a letter and its
// length. An opaque red fill with one point reads: fill 1 3 255 0 0 0 0 0 0, then the six matrix
// numbers, then P 1 5 5 C 3 255 0 0 D 0.
std::string Serialize(const kltest::TraceEvent& e) {
  std::ostringstream o;
  // The stream's default of six significant digits would turn 1234.567 into 1234.57, and the loss
  // grows with the coordinate; ten digits keep it far below the tolerance of Near.
  o.precision(10);
  o << e.kind << ' ' << e.nonzero << ' ' << Family(e) << ' ' << e.alpha << ' ' << e.lineWidth << ' ' << e.width << ' '
    << e.height << ' ' << (e.text == "inline") << ' ' << e.fromText << ' ' << e.fromType3;
  for (double v : e.ctm) o << ' ' << v;
  o << " P " << e.points.size();
  for (const auto& p : e.points) o << ' ' << p.x << ' ' << p.y;
  o << " C " << e.color.size();
  for (int c : e.color) o << ' ' << c;
  o << " D " << e.dash.size();
  for (double d : e.dash) o << ' ' << d;
  return o.str();
}

// Reads back by position what Serialize wrote. The input is trusted to be such a line: no field is
// checked.
Event Deserialize(const std::string& line) {
  std::istringstream in(line);
  Event e;
  int inlineFlag = 0;
  // Takes the letters P, C and D just to step past them; the lists are told apart by their order.
  std::string tag;
  size_t n = 0;
  in >> e.kind >> e.nonzero >> e.space >> e.alpha >> e.lineWidth >> e.width >> e.height >> inlineFlag >> e.fromText >> e.fromType3;
  e.inlineImage = inlineFlag != 0;
  for (double& v : e.ctm) in >> v;
  in >> tag >> n;
  // The vector gets its final length first, because the loop below reads one pair for each element
  // already in it.
  e.points.resize(n);
  for (auto& p : e.points) in >> p.first >> p.second;
  in >> tag >> n;
  e.color.resize(n);
  for (double& c : e.color) in >> c;
  in >> tag >> n;
  e.dash.resize(n);
  for (double& d : e.dash) in >> d;
  return e;
}

// The events of the first `pages` pages; false when the child crashed or ran out of time.
bool RunOurs(const std::string& path, int pages, PageEvents* out, SkippedPages* skipped = nullptr) {
  // The child has its own memory, so nothing it stores would reach out or skipped. It reports in
  // text lines instead, each a page number followed by a marker or a serialized event, with a
  // closing line of end, and the parent parses them afterwards.
  const kltest::ChildResult child = kltest::RunInChild(
      [&](FILE* report) {
        kltest::OpenedDoc opened(path);
        // Returning here or after a failed catalog writes no end line, so a document that cannot
        // be opened counts as a failure, just like a crash.
        if (!opened.IsOpen()) return;
        CPDFDoc& doc = opened.doc;
        if (doc.LoadCatalog(nullptr) != CPDFDoc::KLERR_OK) return;
        const int32_t n = std::min(doc.GetPageCount(), pages);
        // Pages are counted from 0 here but reported as i + 1, the numbering that mutool and
        // pdfimages use.
        for (int32_t i = 0; i < n; ++i) {
          CPDFPage* page = doc.GetPage(i);
          if (!page) continue;
          int32_t cancel = 0;
          // The content stays locked while the page is rendered and its annotations and dictionary
          // are looked at. It is unlocked before the page is released; the recorded events live in
          // target and are written out after that.
          page->LockContent(&cancel);
          CKLFixed width, height;
          page->GetSize(width, height);
          kltest::RecordingTarget target;
          // The matrix turns the page upside down, from PDF's origin at the bottom left to the
          // peer's at the top left: y becomes height - y. On a page 300 high, y = 20 lands at 280.
          // Without it the matrices of the two traces would not agree.
          page->Render(&target, CKLMatrix{CKLFixed::kOne, 0, 0, -CKLFixed::kOne, 0, height}, 1, &cancel);
          if (page->annots.Count() > 0) std::fprintf(report, "%d annotated\n", i + 1);
          CPDFObj holder;
          const CPDFDict* dict = page->FetchDict(holder);
          // The mere presence of the key marks the page, whatever its value. If the page has
          // annotations too, this later marker replaces the first one in skipped, which does no
          // harm because callers test just for an entry.
          if (dict && dict->Find("UserUnit")) std::fprintf(report, "%d userunit\n", i + 1);
          page->UnlockContent();
          doc.ReleasePage(page);
          for (const kltest::TraceEvent& e : target.events) {
            // Other kinds of recorded events have no counterpart in the comparisons and are not
            // sent to the parent.
            if (e.kind == "fill" || e.kind == "stroke" || e.kind == "clip" || e.kind == "image")
              std::fprintf(report, "%d %s\n", i + 1, Serialize(e).c_str());
          }
        }
        // Written last, as proof that the pages before it are complete.
        std::fprintf(report, "end\n");
      },
      kContentSecondsPerFile);
  // A child that ended normally but never wrote end is refused too, so a partial list of events is
  // not taken for the whole.
  if (!child.finished || child.out.find("end\n") == std::string::npos) return false;
  std::istringstream in(child.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "end") break;
    const size_t space = line.find(' ');
    const int page = std::stoi(line.substr(0, space));
    const std::string rest = line.substr(space + 1);
    if (rest == "annotated" || rest == "userunit") {
      // Callers that pass no map have no use for the markers; they are still consumed here, so
      // that Deserialize never sees one.
      if (skipped) (*skipped)[page] = rest;
      continue;
    }
    (*out)[page].push_back(Deserialize(line.substr(space + 1)));
  }
  return true;
}

// ---- mutool trace ----

std::map<std::string, std::string> Attributes(const std::string& line) {
  // Collects the name="value" pairs of a line; a name that occurs twice keeps its last value.
  // Looking up an absent name with [] gives an empty string, which std::stod would throw on, so
  // optional numbers are tested with count first.
  std::map<std::string, std::string> out;
  for (const kltest::RegexGroups& m : kltest::RegexFindAll(line, R"re((\w+)="([^"]*)")re")) out[m[1]] = m[2];
  return out;
}

// Stops at the first token that is not a number. An absent attribute arrives as an empty string
// and gives an empty list.
std::vector<double> Numbers(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  double d;
  while (in >> d) v.push_back(d);
  return v;
}

// RunMutool makes an entry in both flag maps for each page element of the trace, even if the page
// draws no paths. The corpus test therefore uses hasShadingOrTile as its list of pages.
struct MutoolPages {
  PageEvents events;
  std::map<int, bool> hasTextOrImage;
  std::map<int, bool> hasShadingOrTile;  // these come with their own issues
};

// Path events of the trace, outside soft masks; which pages show text, images, shadings or tiles.
bool RunMutool(const std::string& path, int pages, MutoolPages* out) {
  const kltest::ToolResult t = kltest::RunPeer({"mutool", "trace", path, "1-" + std::to_string(pages)}, kPeerSeconds);
  // The caller decides what a failed peer means: the corpus test counts the file as having no
  // oracle, the fixture test fails.
  if (t.exitCode != 0) return false;
  std::istringstream in(t.out);
  std::string line;
  int page = 0;
  // A depth and not a flag, because masks can be nested; paths are taken only while it is 0.
  int skip = 0;
  std::vector<bool> clips;  // open clips, true for an image mask's
  // The path that following point elements belong to. It points into a vector that may move when
  // it grows, so it is set anew after each push_back and cleared at the next closing tag.
  Event* current = nullptr;
  while (std::getline(in, line)) {
    const std::optional<kltest::RegexGroups> m = kltest::RegexSearch(line, R"re(<(/?)(\w+))re");
    if (!m) continue;
    const bool closing = (*m)[1] == "/";
    const std::string tag = (*m)[2];
    // Setting both flags to false creates the page's entries. Clips left open on the page before
    // must not affect this one, hence the clear.
    if (tag == "page" && !closing) {
      page = std::stoi(Attributes(line)["number"]);
      out->hasTextOrImage[page] = false;
      out->hasShadingOrTile[page] = false;
      clips.clear();
      continue;
    }
    // The content of soft masks.
    if ((tag == "clip_mask" && !closing) || tag == "begin_softmask") ++skip;
    if ((tag == "clip_mask" && closing) || tag == "end_softmask") --skip;
    // Inside the clip of an image's mask the peer clips the image to its bounds: that clip is
    // part of drawing the image, not of the content.
    if (tag.rfind("clip_", 0) == 0 && tag != "clip_mask" && !closing) clips.push_back(tag == "clip_image_mask");
    // Keeps clips in step with the peer's own clip stack: each pop_clip removes the innermost
    // entry, whether or not its clip was recorded as an event.
    if (tag == "pop_clip" && !clips.empty()) {
      clips.pop_back();
      continue;
    }
    if (tag.find("shade") != std::string::npos || tag == "tile") {
      out->hasShadingOrTile[page] = true;
      continue;
    }
    // This must come after the push onto clips above. A clip_image_mask also contains the word
    // image and would leave the loop body here before being remembered as an open clip.
    if (tag.find("text") != std::string::npos || tag.find("image") != std::string::npos) {
      out->hasTextOrImage[page] = true;
      continue;
    }
    if (closing) {
      current = nullptr;
      continue;
    }
    if (tag == "fill_path" || tag == "stroke_path" || tag == "clip_path") {
      // A clip_path has just put itself on clips, so for that tag the range ends one entry earlier
      // and covers the enclosing clips alone. The same push guarantees that the list is not empty
      // when the end is moved back.
      if (skip > 0 || std::count(clips.begin(), clips.end() - (tag == "clip_path"), true) > 0) continue;
      auto a = Attributes(line);
      Event e;
      e.kind = tag == "fill_path" ? "fill" : tag == "stroke_path" ? "stroke" : "clip";
      // Both names are accepted for the even-odd rule. A stroke, or a path without the attribute,
      // stays nonzero.
      e.nonzero = a["winding"] != "eofill" && a["winding"] != "evenodd";
      const std::vector<double> ctm = Numbers(a["transform"]);
      // With fewer than six numbers the remaining entries keep the identity matrix's values.
      for (size_t i = 0; i < 6 && i < ctm.size(); ++i) e.ctm[i] = ctm[i];
      const std::string cs = a["colorspace"];
      e.space = cs == "DeviceGray" ? 1 : cs == "DeviceRGB" ? 3 : cs == "DeviceCMYK" ? 5 : 0;
      for (double c : Numbers(a["color"])) e.color.push_back(c * 255);
      e.alpha = a.count("alpha") ? std::stod(a["alpha"]) * 255 : 255;
      if (a.count("linewidth")) e.lineWidth = std::stod(a["linewidth"]);
      e.dash = Numbers(a["dash"]);
      out->events[page].push_back(e);
      // An element closed on its own line has no points to follow, so no path is left open for the
      // coming lines.
      current = line.find("/>") == std::string::npos ? &out->events[page].back() : nullptr;
      continue;
    }
    if (!current) continue;
    auto a = Attributes(line);
    if (tag == "moveto" || tag == "lineto") {
      current->points.emplace_back(std::stod(a["x"]), std::stod(a["y"]));
    } else if (tag == "curveto") {
      // A curve adds its two control points and its end point, three in all, where a move or a
      // line adds one.
      for (int k = 1; k <= 3; ++k)
        current->points.emplace_back(std::stod(a["x" + std::to_string(k)]), std::stod(a["y" + std::to_string(k)]));
    }
  }
  return true;
}

// ---- Comparison ----

bool Near(double a, double b) { return std::fabs(a - b) <= 0.02 + 1e-4 * std::fabs(b); }

// Makes the comparison independent of where a path starts and of repeated points. A closed square
// (0,0) (10,0) (10,10) (0,10) (0,0) becomes (0,0) (0,10) (10,0) (10,10), as does the same square
// started at another corner or left without its closing point. The order in which the points are
// joined is lost with this.
std::vector<std::pair<double, double>> DistinctSorted(std::vector<std::pair<double, double>> points) {
  std::sort(points.begin(), points.end());
  std::vector<std::pair<double, double>> out;
  for (const auto& p : points) {
    if (out.empty() || !Near(out.back().first, p.first) || !Near(out.back().second, p.second)) out.push_back(p);
  }
  return out;
}

// Four corners of an axis-aligned rectangle, which both fill rules paint alike.
bool IsRectangle(const std::vector<std::pair<double, double>>& points) {
  // Sorting by x and then y puts the corners in a fixed order: left bottom, left top, right
  // bottom, right top in unflipped coordinates. The rectangle 10 10 50 50 re gives (10,10) (10,60)
  // (60,10) (60,60): the first two share x, the last two share x, and corners 0 and 2 as well as 1
  // and 3 share y.
  const auto corners = DistinctSorted(points);
  return corners.size() == 4 && Near(corners[0].first, corners[1].first) && Near(corners[2].first, corners[3].first) &&
         Near(corners[0].second, corners[2].second) && Near(corners[1].second, corners[3].second);
}

// Empty when the events agree, else what differs.
std::string Differ(const Event& ours, const Event& peer) {
  // The checks stop at the first difference, so the message names the earliest one and says
  // nothing of the rest.
  if (ours.kind != peer.kind) return "kind " + ours.kind + " vs " + peer.kind;
  // A stroke has no fill rule.
  if (ours.kind != "stroke" && ours.nonzero != peer.nonzero && !IsRectangle(peer.points)) return "winding";
  // Near allows 0.02 plus a ten-thousandth of the peer's value, so a translation of 300 may be off
  // by 0.05.
  for (int i = 0; i < 6; ++i)
    if (!Near(ours.ctm[i], peer.ctm[i])) return "ctm[" + std::to_string(i) + "] " + std::to_string(ours.ctm[i]) + " vs " + std::to_string(peer.ctm[i]);
  const auto a = DistinctSorted(ours.points), b = DistinctSorted(peer.points);
  if (a.size() != b.size()) return "points " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (!Near(a[i].first, b[i].first) || !Near(a[i].second, b[i].second)) return "point " + std::to_string(i);
  // A clip paints nothing, so its colour and alpha have no meaning.
  if (ours.kind == "clip") return "";
  // A space of 0 on either side means that its values cannot be compared, for instance the peer's
  // name is not one of the three device spaces.
  if (ours.space && peer.space) {
    if (ours.space != peer.space) return "colour space";
    for (size_t i = 0; i < ours.color.size() && i < peer.color.size(); ++i)
      if (std::fabs(ours.color[i] - peer.color[i]) > 1.5) return "colour";
  }
  // An alpha of 0.7 is 178.5 on the peer's scale, so both 178 and 179 pass.
  if (std::fabs(ours.alpha - peer.alpha) > 1.5) return "alpha " + std::to_string(ours.alpha) + " vs " + std::to_string(peer.alpha);
  if (ours.kind == "stroke") {
    if (!Near(ours.lineWidth, peer.lineWidth)) return "line width";
    // The number of dash entries is compared, not their lengths.
    if (ours.dash.size() != peer.dash.size()) return "dash";
  }
  return "";
}

// Path events of a page agree in order; empty when they do.
std::string CompareEvents(const std::vector<Event>& ours, const std::vector<Event>& peer) {
  // Events are paired by position. One extra event in the middle shows up as a difference at that
  // place; the counts are reported only if the shorter list agrees throughout.
  for (size_t i = 0; i < ours.size() && i < peer.size(); ++i) {
    const std::string d = Differ(ours[i], peer[i]);
    if (!d.empty()) return "event " + std::to_string(i) + " (" + ours[i].kind + "): " + d;
  }
  if (ours.size() != peer.size()) return std::to_string(ours.size()) + " events vs " + std::to_string(peer.size());
  return "";
}

// The peer shows glyph outlines and the text clip as text, never as paths: those of ours are left
// out. It runs the procedures of coloured Type3 glyphs (d0) in place but shows uncoloured ones
// (d1) as text: the page agrees with the events of our Type3 procedures or without them.
std::string ComparePage(const std::vector<Event>& all, const std::vector<Event>& peer) {
  // Two readings of our page: with the Type3 procedures and without them. Images are dropped from
  // both, because RunMutool makes no events for images.
  std::vector<Event> ours, withoutType3;
  for (const Event& e : all) {
    if (e.kind == "image" || e.fromText) continue;
    ours.push_back(e);
    if (!e.fromType3) withoutType3.push_back(e);
  }
  const std::string d = CompareEvents(ours, peer);
  // If no event came from a Type3 glyph, the two lists are the same and a second comparison could
  // not change the answer.
  if (d.empty() || withoutType3.size() == ours.size()) return d;
  // When neither list agrees, the difference reported is that of the list with the Type3 events.
  return CompareEvents(withoutType3, peer).empty() ? "" : d;
}

// ---- Vector fixtures ----

std::string StreamObject(const std::string& dict, const std::string& data) {
  // Length counts the data alone; the line break before endstream is not part of it.
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string PageDoc(const std::string& pageEntries, const std::string& content, const std::vector<std::string>& more = {},
                    const std::string& catalogEntries = "") {
  // The order fixes the object numbers that the references rely on: 1 is the catalog, 2 the page
  // tree, 3 the page and 4 its content.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R " + catalogEntries + " >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + pageEntries + " >>",
                                      StreamObject("", content)};
  // The first extra object becomes number 5, the next 6, and so on; the fixtures refer to their
  // forms and groups by these numbers.
  objects.insert(objects.end(), more.begin(), more.end());
  return kltest::MakePdf(objects);
}

struct Fixture {
  const char* name;
  std::string pdf;
};

// Small pages, each aimed at one part of the graphics state. In the second, the form's matrix
// under the first cm draws its content at twice the size from (15, 15). In the third, the group
// that is off hides a marked sequence and the form H, which leaves two fills: 10 10 20 20 and 60
// 60 5 5.
std::vector<Fixture> VectorFixtures() {
  return {
      {"paths, colours, nesting and clips",
       PageDoc("/MediaBox [0 0 300 300]",
               "q 1 0 0 1 10 20 cm 0 0 1 rg 10 10 50 50 re f 0.25 g 0 0 m 30 0 l 15 25 l h f*\n"
               "q 2 0 0 2 0 0 cm 1 0 0 RG 3 w [4 2] 1 d 0 0 m 20 30 40 30 60 0 c S Q\n"
               "0 0 1 0 k 0 1 0 0 K 5 5 m 10 10 15 15 v 20 20 25 25 y b*\n"
               "Q q 20 20 100 100 re W n 0.5 0.5 0.5 rg 0 0 300 300 re f Q\n"
               "q 50 50 m 150 50 l 100 150 l h W* n 0 0 300 300 re B Q\n"
               "q 0 0 10 10 re W f 5 5 m 100 100 l S Q 1 0 0 -1 0 300 cm 1 1 m 2 2 l s")},
      {"forms with Matrix and BBox, nested, with their own ExtGState",
       PageDoc("/MediaBox [0 0 200 200] /Resources << /XObject << /Fm1 5 0 R >> >>",
               "q 1 0 0 1 10 10 cm /Fm1 Do Q /Fm1 Do",
               {StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Matrix [2 0 0 2 5 5] "
                       "/Resources << /XObject << /Fm2 6 0 R >> /ExtGState << /G << /LW 7 /CA 0.6 >> >> >>",
                       "0 1 0 rg 0 0 5 5 re f /G gs 0 0 m 10 10 l S /Fm2 Do"),
                StreamObject("/Type /XObject /Subtype /Form /BBox [-5 -5 5 5] /Matrix [0 1 -1 0 20 20]", "1 0 0 rg -2 -2 4 4 re f")})},
      {"optional content hides a sequence and a form",
       PageDoc("/MediaBox [0 0 200 200] /Resources << /Properties << /Off 5 0 R /On 6 0 R >> /XObject << /H 7 0 R >> >>",
               "/OC /Off BDC 0 0 50 50 re f EMC /OC /On BDC 10 10 20 20 re f EMC /H Do 60 60 5 5 re f",
               {"<< /Type /OCG /Name (Off) >>", "<< /Type /OCG /Name (On) >>",
                StreamObject("/Subtype /Form /BBox [0 0 100 100] /OC 5 0 R", "0 0 100 100 re f")},
               "/OCProperties << /OCGs [5 0 R 6 0 R] /D << /OFF [5 0 R] >> >>")},
      {"ExtGState line width, alphas and blend mode",
       PageDoc("/MediaBox [0 0 200 200] /Resources << /ExtGState << /A << /LW 5 /CA 0.4 /ca 0.7 /BM /Multiply >> >> >>",
               "/A gs 1 0 0 rg 0 1 0 RG 10 10 100 100 re B 20 20 m 180 180 l S")},
      {"a rotated page with an offset crop box",
       PageDoc("/MediaBox [0 0 400 400] /CropBox [10 20 210 320] /Rotate 90",
               "0.2 0.4 0.6 rg 30 40 50 60 re f 0 0 m 300 300 l S")},
  };
}

// The index is the only thing that keeps the file names apart, so the inline image test starts its
// own at 100.
std::string WriteFixture(const Fixture& f, int i) {
  const std::string path = kltest::TempDir() + "/fixture" + std::to_string(i) + ".pdf";
  kltest::WriteFile(path, f.pdf);
  return path;
}

TEST(ContentConformance, VectorFixturesTraceAsMutoolTracesThem) {
  if (!kltest::HaveTool("mutool")) GTEST_SKIP() << "no mutool";
  const std::vector<Fixture> fixtures = VectorFixtures();
  for (size_t i = 0; i < fixtures.size(); ++i) {
    SCOPED_TRACE(fixtures[i].name);
    const std::string path = WriteFixture(fixtures[i], static_cast<int>(i));
    PageEvents ours;
    MutoolPages peer;
    ASSERT_TRUE(RunOurs(path, 1, &ours));
    ASSERT_TRUE(RunMutool(path, 1, &peer));
    // Two empty lists would agree, so the peer must have traced something for the comparison to
    // mean anything.
    ASSERT_FALSE(peer.events[1].empty());
    EXPECT_EQ(ComparePage(ours[1], peer.events[1]), "");
    std::printf("%s: %zu events\n", fixtures[i].name, peer.events[1].size());
  }
}

// ---- Corpus ----

// Pattern fills: mutool draws them as clips and tiles, which come with the patterns.
bool FillsWithPatterns(const std::vector<Event>& events) {
  // Meant for our events: Family gives kPattern its own value, while RunMutool never stores it.
  for (const Event& e : events)
    if ((e.kind == "fill" || e.kind == "stroke") && e.space == CPDFCSBase::kPattern) return true;
  return false;
}

// Documents whose path events differ from the peer's for a reason that is not ours.
const std::map<std::string, std::string> kPathDifferences = {
    {"pdfjs/issue269_2.pdf", "the peer draws the groups the default configuration turns off (11 0 R is in OFF)"},
    {"pdfjs/issue6342.pdf", "garbled numbers glued to operators: the peer keeps fragments of them as path points"},
    {"pdfjs/issue6413.pdf", "a W left pending at the end of a form's content: the peer applies it to the page's next fill"},
    {"pdfjs/issue8702.pdf", "a form that is a dictionary, not a stream: the peer clips to its box, we skip it"},
    {"pdfjs/issue9940.pdf", "empty forms marked Subtype2 PS: the peer skips them, we run them (they draw nothing)"},
    {"qpdf/bad24.pdf", "a content stream with a wrong Length: the peer reads past its end and fills the garbage"},
    {"qpdf/issue-117.pdf", "a damaged content stream: the peer makes a clip of the garbage tokens"},
    {"qpdf/form-xobjects-some-resources2-out.pdf",
     "a nested form without the font it sets: we take it from the form that draws it, as pdftoppm does; the peer drops the text"},
};

// Pages must trace as mutool traces them, but for the listed documents. Pages with shadings,
// pattern fills or annotations, and pages scaled by UserUnit, are left out.
TEST(ContentConformance, CorpusPagesTraceAsMutoolTracesThem) {
  const std::vector<std::string> files = kltest::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  if (!kltest::HaveTool("mutool")) GTEST_SKIP() << "no mutool";
  int vectorPages = 0, vectorAgreeing = 0, otherPages = 0, otherAgreeing = 0, noOracle = 0;
  std::vector<std::string> unexpected, known;
  for (const std::string& path : files) {
    const auto data = kltest::ReadFile(path);
    // The file is read just to learn that it exists and how large it is; both engines open it by
    // its path.
    if (!data || static_cast<int64_t>(data->size()) > kMaxCorpusFile) continue;
    const std::string name = kltest::CorpusName(path);
    MutoolPages peer;
    if (!RunMutool(path, kPagesPerFile, &peer)) {
      ++noOracle;
      continue;
    }
    bool anyPage = false;
    // Our engine is run only if some page can be compared. Looking up events with [] may add empty
    // entries there, which does not disturb this loop because it walks the other map.
    for (const auto& [page, shaded] : peer.hasShadingOrTile) anyPage |= !shaded && !peer.events[page].empty();
    if (!anyPage) continue;
    PageEvents ours;
    SkippedPages skipped;
    // A crash or a timeout is unexpected even for a document listed in kPathDifferences; that list
    // excuses differing paths alone.
    if (!RunOurs(path, kPagesPerFile, &ours, &skipped)) {
      unexpected.push_back(name + ": crashed or ran out of time");
      continue;
    }
    for (const auto& [page, shaded] : peer.hasShadingOrTile) {
      // The peer's pages are the measure. If our side produced nothing for one of them, ours[page]
      // is an empty list and the page is reported as differing.
      if (shaded || peer.events[page].empty() || skipped.count(page) || FillsWithPatterns(ours[page])) continue;
      const std::string d = ComparePage(ours[page], peer.events[page]);
      const std::string key = name + " page " + std::to_string(page);
      const bool text = peer.hasTextOrImage[page];
      (text ? otherPages : vectorPages)++;
      if (d.empty()) {
        (text ? otherAgreeing : vectorAgreeing)++;
      } else if (kPathDifferences.count(name)) {
        // A listed document is excused for each of its differing pages, and the difference is
        // still printed.
        known.push_back(key + ": " + d + " (" + kPathDifferences.at(name) + ")");
      } else {
        unexpected.push_back(key + ": " + d);
      }
    }
  }
  std::printf("%d of %d pages without text or images trace as mutool traces them; the paths of %d of %d pages "
              "with text or images agree; %d files without an oracle\n",
              vectorAgreeing, vectorPages, otherAgreeing, otherPages, noOracle);
  for (const std::string& d : known) std::printf("  known difference: %s\n", d.c_str());
  std::string all;
  // All differences are gathered first, so one run shows every page that needs attention.
  for (const std::string& u : unexpected) all += "  " + u + "\n";
  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " pages differ:\n" << all;
}

// ---- Inline images against pdfimages ----

// (width, height) of the inline images of each page, in order of drawing.
using InlineImages = std::map<int, std::vector<std::pair<int, int>>>;

bool RunPdfimages(const std::string& path, InlineImages* out) {
  const kltest::ToolResult t = kltest::RunPeer({"pdfimages", "-list", path}, kPeerSeconds);
  if (t.exitCode != 0) return false;
  std::istringstream in(t.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    int page = 0, num = 0, width = 0, height = 0;
    std::string type;
    // The heading and the ruled line below it do not start with a number, so they fail to parse
    // and are passed over.
    if (!(row >> page >> num >> type >> width >> height)) continue;
    if (line.find("[inline]") != std::string::npos) (*out)[page].emplace_back(width, height);
  }
  return true;
}

// Compares in both directions: first the pages the peer lists, then pages that only we have. A
// page without inline images has no entry in either map.
std::string CompareInline(const PageEvents& ours, const InlineImages& peer) {
  InlineImages mine;
  for (const auto& [page, events] : ours)
    for (const Event& e : events)
      if (e.kind == "image" && e.inlineImage) mine[page].emplace_back(e.width, e.height);
  for (const auto& [page, images] : peer) {
    const auto it = mine.find(page);
    const size_t n = it == mine.end() ? 0 : it->second.size();
    if (n != images.size()) return "page " + std::to_string(page) + ": " + std::to_string(n) + " vs " + std::to_string(images.size());
    // Here it is a valid iterator: a page absent from mine counts as 0, and the peer's lists are
    // never empty, so the line above has already returned.
    if (it->second != images) return "page " + std::to_string(page) + ": sizes";
  }
  for (const auto& [page, images] : mine)
    if (!peer.count(page)) return "page " + std::to_string(page) + ": " + std::to_string(images.size()) + " vs 0";
  return "";
}

// Documents whose inline images we read otherwise than pdfimages, for a reason we keep.
const std::map<std::string, std::string> kInlineDifferences = {
    {"pdfjs/issue14256.pdf", "dictionaries with both W and Width: the abbreviated key is taken"},
    {"pdfjs/issue8823.pdf", "an EI followed by NUL separators is taken for data, so one image holds the next"},
    {"qpdf/content-stream-errors.pdf", "image data that run to the end of the content without EI are no image"},
};

// pdfimages over every corpus file, a few at a time: the (path, images) of those that hold
// inline images.
std::vector<std::pair<std::string, InlineImages>> CorpusInlineImages() {
  const std::vector<std::string> files = kltest::CorpusFiles();
  // One slot for each file, made before the threads start. Each worker writes only to the slots
  // whose indices it drew, so no lock is needed and the order of the files is kept.
  std::vector<InlineImages> found(files.size());
  // The increment is atomic, so no index is handed out twice; a worker stops when it draws one
  // past the last file.
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < files.size(); i = next++) RunPdfimages(files[i], &found[i]);
    });
  }
  // The slots may be read only after all workers have finished.
  for (std::thread& t : workers) t.join();
  std::vector<std::pair<std::string, InlineImages>> out;
  for (size_t i = 0; i < files.size(); ++i)
    if (!found[i].empty()) out.emplace_back(files[i], found[i]);
  return out;
}

TEST(ContentConformance, InlineImagesAreThoseOfPdfimages) {
  if (!kltest::HaveTool("pdfimages")) GTEST_SKIP() << "no pdfimages";
  // The bytes hold an EI between blanks, where a reader that stops at the first such EI would cut
  // the image short.
  const std::string binary = "\x80 EI \x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f\x90";
  // The data lengths follow from the entries: 4 by 2 pixels of 8-bit gray are the eight bytes
  // 01234567, a mask of 16 by 1 is two bytes, and 2 by 3 gray pixels are the six bytes abcdef.
  const std::vector<Fixture> fixtures = {
      {"sizes, abbreviations and a declared length",
       PageDoc("/MediaBox [0 0 100 100]",
               "q 10 0 0 10 0 0 cm BI /W 4 /H 2 /CS /G /BPC 8 ID 01234567 EI Q\n"
               "q BI /Width 3 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /L 9 ID EI EI EI  Q\n"
               "q BI /W 16 /H 1 /IM true ID \x01\x02 EI Q")},
      {"binary data holding EI",
       PageDoc("/MediaBox [0 0 100 100]", "q BI /W 18 /H 1 /CS /G /BPC 8 ID " + binary + " EI Q")},
      {"inline images in a form drawn twice",
       PageDoc("/MediaBox [0 0 100 100] /Resources << /XObject << /F 5 0 R >> >>", "/F Do q 1 0 0 1 5 5 cm /F Do Q",
               {StreamObject("/Subtype /Form /BBox [0 0 10 10]", "BI /W 2 /H 3 /CS /G /BPC 8 ID abcdef EI")})},
  };
  int compared = 0;
  std::vector<std::string> unexpected;
  // Used for fixtures and corpus alike. A crash is reported even for a document in
  // kInlineDifferences, whose entries excuse only a different list of images.
  auto check = [&](const std::string& path, const std::string& name, const InlineImages& peer) {
    PageEvents ours;
    // pdfimages lists the whole document, so the page limit is set to 1048576, and RunOurs takes
    // the smaller of that and the real page count.
    if (!RunOurs(path, 1 << 20, &ours)) {
      unexpected.push_back(name + ": crashed or ran out of time");
      return;
    }
    ++compared;
    const std::string d = CompareInline(ours, peer);
    if (!d.empty() && !kInlineDifferences.count(name)) unexpected.push_back(name + ": " + d);
  };
  for (size_t i = 0; i < fixtures.size(); ++i) {
    const std::string path = WriteFixture(fixtures[i], 100 + static_cast<int>(i));
    InlineImages peer;
    // If the peer fails on a fixture, that fixture is left out and the test does not fail for it.
    if (RunPdfimages(path, &peer)) check(path, fixtures[i].name, peer);
  }
  for (const auto& [path, peer] : CorpusInlineImages()) check(path, kltest::CorpusName(path), peer);
  std::printf("%d documents list the inline images of pdfimages\n", compared);
  std::string all;
  for (const std::string& u : unexpected) all += "  " + u + "\n";
  EXPECT_TRUE(unexpected.empty()) << all;
}

// pdf.js's issue12007: two photos in forms whose membership dictionaries each name one group
// that the default configuration turns off; mutool draws neither.
TEST(ContentConformance, CorpusLayersTurnedOffDrawNoImages) {
  const std::string path = kltest::CorpusDir() + "/pdfjs/issue12007_reduced.pdf";
  if (kltest::CorpusDir().empty() || !kltest::ReadFile(path)) GTEST_SKIP() << "no corpus";
  if (!kltest::HaveTool("mutool")) GTEST_SKIP() << "no mutool";
  // The trace is read directly, since RunMutool notes that a page has images but does not count
  // them.
  const kltest::ToolResult t = kltest::RunPeer({"mutool", "trace", path, "1"}, kPeerSeconds);
  ASSERT_EQ(t.exitCode, 0);
  // The word boundary keeps fill_image from matching the start of fill_image_mask, which its own
  // alternative then takes, so each opening element counts once. Closing tags have a slash after
  // the bracket and do not match. The cast gives the signed type that std::count_if returns.
  const auto theirs = static_cast<std::ptrdiff_t>(
      kltest::RegexFindAll(t.out, R"(<(fill_image|fill_image_mask|clip_image_mask)\b)").size());
  PageEvents ours;
  ASSERT_TRUE(RunOurs(path, 1, &ours));
  const auto drawn = std::count_if(ours[1].begin(), ours[1].end(), [](const Event& e) { return e.kind == "image"; });
  EXPECT_EQ(drawn, theirs);
}

}  // namespace
