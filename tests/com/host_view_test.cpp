// kelvo-host view: a viewer control driven by a script as a user drives it, checked for the exact
// lines it prints, the pictures it takes and its exit codes.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

#include "tests/com/doc_test_support.h"
#include "tests/support/json_lite.h"
#include "tests/support/pixel_compare.h"

namespace kltest {
namespace {

// Two pages of 300 x 210 points. In a 480 x 600 view at the default zoom (4/3 pixels a point)
// both fit without scrolling: the pages are 400 x 280 pixels at x 40, page 0 from y 2 to 282 and
// page 1 from y 286 to 566. Page 0 holds a link to page 1 (view box 80..213 x 109..149), a URI
// link (240..400 x 109..149) and a red Square (80..213 x 175..255), whose object is 10.
std::string ViewPdf() {
  const std::string resources = "/Resources << /Font << /F1 7 0 R >> >>";
  return MakePdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 210] /Contents 5 0 R " + resources +
          " /Annots [8 0 R 9 0 R 10 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 210] /Contents 6 0 R " + resources + " >>",
      StreamObject("", "BT /F1 24 Tf 30 150 Td (Hello Kelvo) Tj ET"),
      StreamObject("", "BT /F1 24 Tf 30 150 Td (Second page) Tj ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Annot /Subtype /Link /Rect [30 100 130 130] /Border [0 0 0] "
      "/Dest [4 0 R /XYZ 0 200 null] >>",
      "<< /Type /Annot /Subtype /Link /Rect [150 100 270 130] /Border [0 0 0] "
      "/A << /S /URI /URI (https://example.org/kelvo) >> >>",
      "<< /Type /Annot /Subtype /Square /Rect [30 20 130 80] /C [1 0 0] /F 4 /Border [0 0 2] >>",
  });
}

const char kOpened[] = "OnPDFZoomChanged 1\nOnPDFPageChanged 0\n";

// A PNG file's pixels as RGB; empty when it cannot be read.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
  // Pixels of the box whose channels are all below 100.
  int DarkIn(int x0, int y0, int x1, int y1) const {
    int dark = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) dark += At(x, y)[0] < 100 && At(x, y)[1] < 100 && At(x, y)[2] < 100;
    }
    return dark;
  }
};

Picture ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture picture;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgb = std::move(rgb);
  return picture;
}

class HostViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    dir_ = TempDir() + "/host-view-" + std::to_string(++serial);
    std::filesystem::create_directories(dir_ + "/registry");
    setenv("KELVO_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
    file_ = dir_ + "/view.pdf";
    ASSERT_TRUE(WriteFile(file_, ViewPdf()));
    ASSERT_EQ(RunTool({KELVO_HOST, "register", "--user"}).exitCode, 0);
  }

  // kelvo-host view FILE --size 480x600 followed by the script.
  ToolResult View(const std::vector<std::string>& script, const std::string& file = "") {
    std::vector<std::string> args = {KELVO_HOST, "view", file.empty() ? file_ : file, "--size", "480x600"};
    args.insert(args.end(), script.begin(), script.end());
    return RunTool(args, 120);
  }

  std::string dir_;
  std::string file_;
};

TEST_F(HostViewTest, ClicksOnLinksAndAnAnnotationFireTheirEvents) {
  ToolResult r = View({"click", "120", "130", "click", "300", "130", "click", "120", "220", "annot",
                       "Type", "annot", "StrokeColor", "annot", "Hidden"});
  EXPECT_EQ(r.exitCode, 0) << r.errTail;
  EXPECT_EQ(r.out, std::string(kOpened) +
                       "OnPDFGotoPage 1 200\n"
                       "OnPDFOpenUri https://example.org/kelvo\n"
                       "OnPDFAnnotClicked 0 5\n"
                       "annot Type 5\n"
                       "annot StrokeColor 0xFFFF0000\n"
                       "annot Hidden 0\n");
  // A press that moves 10 pixels is a drag, not a click; outside the annotations nothing fires.
  r = View({"press", "120", "130", "release", "130", "130", "click", "420", "500"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kOpened);
}

// A link to a relative URI opens it resolved against the base URI of the catalog.
TEST_F(HostViewTest, ARelativeLinkOpensAgainstTheDocumentsBase) {
  const std::string file = dir_ + "/base.pdf";
  ASSERT_TRUE(WriteFile(file, MakePdf({"<< /Type /Catalog /Pages 2 0 R /URI << /Base (http://example.com/) >> >>",
                                       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 210] /Annots [4 0 R] >>",
                                       "<< /Type /Annot /Subtype /Link /Rect [30 100 130 130] /Border [0 0 0] "
                                       "/A << /S /URI /URI (./relative_link.txt) >> >>"})));
  const ToolResult r = View({"click", "120", "130"}, file);
  EXPECT_EQ(r.exitCode, 0) << r.errTail;
  EXPECT_EQ(r.out, std::string(kOpened) + "OnPDFOpenUri http://example.com/relative_link.txt\n");
}

TEST_F(HostViewTest, AnnotationChangesAreSavedAndReadBack) {
  ToolResult r = View({"click", "120", "220", "annot", "StrokeColor", "0xFF0000FF", "annot",
                       "PopupText", "h\xC3\xA9llo", "save"});
  ASSERT_EQ(r.exitCode, 0) << r.errTail;
  EXPECT_EQ(r.out, std::string(kOpened) + "OnPDFAnnotClicked 0 5\n");
  r = View({"click", "120", "220", "annot", "StrokeColor", "annot", "PopupText"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string(kOpened) +
                       "OnPDFAnnotClicked 0 5\n"
                       "annot StrokeColor 0xFF0000FF\n"
                       "annot PopupText h\xC3\xA9llo\n");

  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const ToolResult json = RunTool({"qpdf", "--json", "--json-key=qpdf", file_});
  ASSERT_EQ(json.exitCode, 0) << json.errTail;
  JsonValue root;
  ASSERT_TRUE(JsonReader(json.out).Parse(root));
  const JsonValue* objects = QpdfJsonObjects(root);
  const JsonValue* square = objects ? objects->Find("obj:10 0 R") : nullptr;
  const JsonValue* c = square && square->Find("value") ? square->Find("value")->Find("/C") : nullptr;
  ASSERT_TRUE(c && c->items.size() == 3) << json.out;
  EXPECT_EQ(c->items[0].text, "0");
  EXPECT_EQ(c->items[1].text, "0");
  EXPECT_EQ(c->items[2].text, "1");
}

// A document whose rights allow annotations but no other change, opened with the user password:
// the square's new colour is saved (the save used to be refused and the edit lost), as qpdf reads
// the file; info says a Save can succeed. Without the right to annotate either, it says no.
TEST_F(HostViewTest, TheAnnotateRightLetsAnnotationEditsBeSaved) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string locked = dir_ + "/annotate.pdf";
  ASSERT_EQ(RunTool({"qpdf", "--encrypt", "user", "owner", "256", "--modify=annotate", "--", file_, locked}).exitCode,
            0);
  ToolResult r = RunTool({KELVO_HOST, "info", locked, "--password", "user"});
  EXPECT_NE(r.out.find("Writeable: yes\n"), std::string::npos) << r.out;
  r = View({"--password", "user", "click", "120", "220", "annot", "StrokeColor", "0xFF0000FF", "save"}, locked);
  ASSERT_EQ(r.exitCode, 0) << r.errTail;
  EXPECT_EQ(r.out, std::string(kOpened) + "OnPDFAnnotClicked 0 5\n");
  EXPECT_EQ(RunTool({"qpdf", "--check", "--password=user", locked}).exitCode, 0);
  const ToolResult json = RunTool({"qpdf", "--json", "--json-key=qpdf", "--password=user", locked});
  ASSERT_EQ(json.exitCode, 0) << json.errTail;
  JsonValue root;
  ASSERT_TRUE(JsonReader(json.out).Parse(root));
  const JsonValue* objects = QpdfJsonObjects(root);
  ASSERT_TRUE(objects);
  // qpdf numbered the objects anew: the square is the one Square.
  const JsonValue* c = nullptr;
  for (const JsonValue& object : objects->values) {
    const JsonValue* value = object.Find("value");
    const JsonValue* subtype = value ? value->Find("/Subtype") : nullptr;
    if (subtype && subtype->text == "/Square") c = value->Find("/C");
  }
  ASSERT_TRUE(c && c->items.size() == 3) << json.out;
  EXPECT_EQ(c->items[0].text, "0");
  EXPECT_EQ(c->items[2].text, "1");

  const std::string none = dir_ + "/none.pdf";
  ASSERT_EQ(RunTool({"qpdf", "--encrypt", "user", "owner", "256", "--modify=none", "--", file_, none}).exitCode, 0);
  r = RunTool({KELVO_HOST, "info", none, "--password", "user"});
  EXPECT_NE(r.out.find("Writeable: no\n"), std::string::npos) << r.out;
  r = View({"--password", "user", "save"}, none);
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_NE(r.errTail.find("the document's permissions do not allow changes without the owner password"),
            std::string::npos)
      << r.errTail;
}

// An annotation changed through its object is drawn anew at once: the shot after the change is
// the picture a fresh open of the saved file gives. (A first session gives the square the
// appearance that the next one changes.)
TEST_F(HostViewTest, AnEditedAnnotationIsRedrawnAtOnce) {
  ToolResult r = View({"click", "120", "220", "annot", "StrokeColor", "0xFF0000FF", "annot", "StrokeWidth", "6", "save"});
  ASSERT_EQ(r.exitCode, 0) << r.errTail;
  const std::string before = dir_ + "/before.png";
  const std::string edited = dir_ + "/edited.png";
  const std::string fresh = dir_ + "/fresh.png";
  r = View({"shot", before, "click", "120", "220", "annot", "StrokeColor", "0xFF00FF00", "save", "shot", edited});
  ASSERT_EQ(r.exitCode, 0) << r.errTail;
  r = View({"shot", fresh});
  ASSERT_EQ(r.exitCode, 0) << r.errTail;
  const Picture old = ReadPng(before);
  const Picture shown = ReadPng(edited);
  const Picture expected = ReadPng(fresh);
  ASSERT_EQ(shown.width, 480);
  ASSERT_EQ(expected.width, 480);
  EXPECT_NE(old.rgb, expected.rgb) << "the change shows";
  EXPECT_TRUE(shown.rgb == expected.rgb) << "the edited view is the fresh one";
  // The square's left edge (x 80) is green now.
  const uint8_t* edge = shown.At(80, 215);
  EXPECT_LT(edge[0], 80);
  EXPECT_GT(edge[1], 180);
}

TEST_F(HostViewTest, SearchesSelectsAndCopies) {
  ToolResult r = View({"search", "Second", "search", "absent", "search", "hello", "case", "search",
                       "Hello", "case", "word", "tool", "select", "press", "70", "70", "drag",
                       "260", "70", "release", "260", "70", "copy"});
  EXPECT_EQ(r.exitCode, 0) << r.errTail;
  EXPECT_EQ(r.out, std::string(kOpened) +
                       "OnPDFFound -1\n"
                       "OnPDFFound 0\n"
                       "OnPDFFound 0\n"
                       "OnPDFFound -1\n"
                       "Hello Kelvo\n");
  // The session waits for the search's answer before it ends.
  r = View({"scale", "2", "search", "page"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string(kOpened) + "OnPDFZoomChanged 2\nOnPDFFound -1\n");
}

// After End the view shows page 1 whole, below the end of page 0: a search upwards starts at
// the end of page 1, and the next step goes on to page 0.
TEST_F(HostViewTest, ASearchUpwardsStartsAtTheEndOfThePageShown) {
  const ToolResult r = View({"scale", "2", "key", "End", "search", "Second", "back", "search", "Second", "back"});
  EXPECT_EQ(r.exitCode, 0) << r.errTail;
  EXPECT_EQ(r.out, std::string(kOpened) + "OnPDFZoomChanged 2\nOnPDFPageChanged 1\nOnPDFFound -1\nOnPDFFound 0\n");
}

// A whole word may stand before punctuation or a symbol: only a letter, digit or combining mark
// right before or after it keeps a hit from being one. Helvetica's standard encoding shows the
// quote as U+2019.
TEST_F(HostViewTest, WholeWordsEndAtPunctuation) {
  const std::string file = dir_ + "/words.pdf";
  ASSERT_TRUE(WriteFile(file, MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 210] /Contents 4 0 R "
                                       "/Resources << /Font << /F1 5 0 R >> >> >>",
                                       StreamObject("", "BT /F1 12 Tf 20 150 Td (See the page. crop=10 high-rate) Tj "
                                                        "0 -20 Td (Where's the rate? pages) Tj ET"),
                                       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"})));
  const ToolResult r = View({"search", "page", "word", "search", "crop", "word", "search", "high", "word", "search",
                             "Where", "word", "search", "rate", "word", "search", "rat", "word", "search", "ages",
                             "word"},
                            file);
  EXPECT_EQ(r.exitCode, 0) << r.errTail;
  EXPECT_EQ(r.out, std::string(kOpened) +
                       "OnPDFFound -1\n"
                       "OnPDFFound -1\n"
                       "OnPDFFound -1\n"
                       "OnPDFFound -1\n"
                       "OnPDFFound -1\n"
                       "OnPDFFound 0\n"
                       "OnPDFFound 0\n");
}

// A page whose font's map gives polytonic Greek, composed accents, mathematical letters,
// full-width brackets, Hangul syllables, voiced kana and a word hyphenated at a line's end: each
// is found as a user types it, in capitals, decomposed, in plain letters or whole, and a letter
// is no part of its voiced form.
TEST_F(HostViewTest, SearchFindsTheFormsOfTextThatUsersType) {
  const std::string map =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U def /CMapType 2 def "
      "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfrange <20> <7E> <0020> endbfrange "
      "16 beginbfchar <01> <1F04> <02> <03B3> <03> <03B5> <04> <03BB> <05> <03BF> <06> <03C2> <07> <00E9> "
      "<08> <00E8> <0B> <D835DF0B> <0C> <D835DC58> <0E> <D835DC5A> <0F> <FF08> <10> <FF09> <11> <D55C> "
      "<12> <AE00> <13> <304C> endbfchar endcmap end end";
  const std::string file = dir_ + "/forms.pdf";
  ASSERT_TRUE(WriteFile(file, ContentPagePdf(300, 210,
                                             "BT /F1 12 Tf 20 180 Td (\\001\\002\\002\\003\\004\\005\\006 D\\007c\\010s) Tj "
                                             "0 -20 Td (\\013 \\014\\016 \\017x\\020 \\021\\022 \\023) Tj "
                                             "0 -20 Td (ef-) Tj 0 -20 Td (ficiently) Tj ET",
                                             "/Font << /F1 5 0 R >>",
                                             {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
                                              StreamObject("", map)})));
  const ToolResult r =
      View({"search", "\u1F0C\u0393\u0393\u0395\u039B\u039F\u03A3", "search", "De\u0301ce\u0300s", "word", "search",
            "\u03C0", "search", "km", "word", "search", "(x)", "search", "\u1112\u1161\u11AB\u1100\u1173\u11AF",
            "search", "\u304B\u3099", "case", "search", "efficiently", "word", "search", "\u304B"},
           file);
  EXPECT_EQ(r.exitCode, 0) << r.errTail;
  EXPECT_EQ(r.out, std::string(kOpened) + "OnPDFFound -1\nOnPDFFound -1\nOnPDFFound -1\nOnPDFFound -1\n"
                                          "OnPDFFound -1\nOnPDFFound -1\nOnPDFFound -1\nOnPDFFound -1\nOnPDFFound 0\n");
}

TEST_F(HostViewTest, ScrollsAndZoomsAsAUserDoes) {
  // At scale 2 a page is 560 pixels high: a drag of 500 pixels, End and Home move the page at
  // the view's quarter point; the wheel with Ctrl zooms by 5/4.
  ToolResult r = View({"scale", "scale", "2", "press", "240", "550", "drag", "240", "50", "release",
                       "240", "50", "key", "Home", "key", "End", "view", "Home", "wheel", "120",
                       "ctrl", "scale", "mode", "dual"});
  EXPECT_EQ(r.exitCode, 0) << r.errTail;
  EXPECT_EQ(r.out, std::string(kOpened) +
                       "scale 1\n"
                       "OnPDFZoomChanged 2\n"
                       "OnPDFPageChanged 1\n"
                       "OnPDFPageChanged 0\n"
                       "OnPDFPageChanged 1\n"
                       "OnPDFPageChanged 0\n"
                       "OnPDFZoomChanged 2.5\n"
                       "scale 2.5\n"
                       "OnPDFZoomChanged 1\n");
}

// A command the control refuses ends the script with exit code 3, as a page the document does
// not have ends `render`: the commands before it have run, those after it do not.
TEST_F(HostViewTest, RefusedCommandEndsTheScript) {
  const struct {
    std::vector<std::string> command;
    const char* printed;
  } cases[] = {
      {{"jump", "2", "0"}, "jump refused\n"},  // past the last page
      {{"search", ""}, "search refused\n"},    // nothing to search for
      {{"copy"}, "copy refused\n"},            // nothing selected
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command[0]);
    std::vector<std::string> script = {"scale", "2"};
    script.insert(script.end(), c.command.begin(), c.command.end());
    script.insert(script.end(), {"scale", "1"});
    const ToolResult r = View(script);
    EXPECT_EQ(r.exitCode, 3) << r.errTail;
    EXPECT_EQ(r.out, std::string(kOpened) + "OnPDFZoomChanged 2\n" + c.printed);
  }
}

TEST_F(HostViewTest, ShotsShowTheRenderedTiles) {
  const std::string shot = dir_ + "/shot.png";
  ToolResult r = View({"shot", shot});
  EXPECT_EQ(r.exitCode, 0) << r.errTail;
  EXPECT_EQ(r.out, std::string(kOpened) + "Shot: 480 x 600 pixels written to " + shot + "\n");
  Picture picture = ReadPng(shot);
  ASSERT_EQ(picture.width, 480);
  ASSERT_EQ(picture.height, 600);
  // Background around the pages, white paper, and the text of both pages drawn: the shot waited
  // for the tiles.
  EXPECT_EQ(picture.At(10, 10)[0], 0xC0);
  EXPECT_EQ(picture.At(10, 590)[2], 0xC0);
  EXPECT_EQ(picture.At(420, 260)[1], 0xFF);
  EXPECT_GT(picture.DarkIn(80, 50, 280, 90), 300);
  EXPECT_GT(picture.DarkIn(80, 334, 280, 374), 300);
  EXPECT_EQ(picture.DarkIn(80, 380, 400, 560), 0);

  // Zoomed in twice: the new tiles are there too.
  r = View({"scale", "2", "shot", shot});
  EXPECT_EQ(r.exitCode, 0);
  picture = ReadPng(shot);
  ASSERT_EQ(picture.width, 480);
  EXPECT_GT(picture.DarkIn(0, 0, 480, 600), 1000);
}

// One page of 300 x 210 points as ViewPdf's first, holding `annot` (object 4) and the catalog
// entries given; the objects from 5 on follow.
std::string OneAnnotPdf(const std::string& catalogEntries, const std::string& annot,
                        const std::vector<std::string>& more) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R " + catalogEntries + " >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 210] /Annots [4 0 R] >>", annot};
  objects.insert(objects.end(), more.begin(), more.end());
  return MakePdf(objects);
}

// What qpdf shows of object `number` of `file`.
std::string QpdfObject(const std::string& file, int number) {
  return RunTool({"qpdf", "--show-object=" + std::to_string(number), file}).out;
}

// A change the annotation does not take (a check box, a list box, a push button or a signature
// field keeps the colours its appearance shows, and a document whose permissions forbid
// annotating takes no change at all) ends the script with exit code 3 and the value that stays,
// with the reason where the annotation gives one; the commands before it have run.
TEST_F(HostViewTest, AChangeThatDoesNotTakeIsReported) {
  const auto widgetFile = [&](const std::string& name, const std::string& entries) {
    const std::string file = dir_ + "/" + name + ".pdf";
    EXPECT_TRUE(WriteFile(file, OneAnnotPdf("/AcroForm << /Fields [4 0 R] >>",
                                            "<< /Type /Annot /Subtype /Widget /T (w) /Rect [30 20 130 80] "
                                            "/MK << /BC [1 0 0] /BG [0 0 1] >> " +
                                                entries + " >>",
                                            {StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 60]",
                                                          "0 0 100 60 re S")})));
    return file;
  };
  const std::string checkBox = widgetFile("checkbox", "/FT /Btn /AS /Off /AP << /N << /Yes 5 0 R /Off 5 0 R >> >>");
  const std::string listBox = widgetFile("listbox", "/FT /Ch /Opt [(one) (two)] /V (one) /AP << /N 5 0 R >>");
  const std::string pushButton = widgetFile("button", "/FT /Btn /Ff 65536 /AP << /N 5 0 R >>");
  const std::string signature = widgetFile("signature", "/FT /Sig /AP << /N 5 0 R >>");
  std::string locked = file_;
  if (HaveTool("qpdf")) {
    locked = dir_ + "/locked.pdf";
    ASSERT_EQ(RunTool({"qpdf", "--encrypt", "", "o-pw", "256", "--modify=none", "--", file_, locked}).exitCode, 0);
  }
  const struct {
    std::string file;
    const char* property;
    const char* value;
    const char* kept;
    bool ownLook;  // refused as a widget that keeps the colours of its own appearance
  } cases[] = {
      {checkBox, "StrokeColor", "0xFF00FF00", "0xFFFF0000", true},
      {checkBox, "FillColor", "0xFF00FF00", "0xFF0000FF", true},
      {listBox, "StrokeColor", "0xFF00FF00", "0xFFFF0000", true},
      {listBox, "FillColor", "0xFF00FF00", "0xFF0000FF", true},
      {pushButton, "StrokeColor", "0xFF00FF00", "0xFFFF0000", true},
      {signature, "FillColor", "0xFF00FF00", "0xFF0000FF", true},
      {locked, "StrokeColor", "0xFF0000FF", "0xFFFF0000", false},
      {locked, "FillColor", "0xFF00FF00", "0x00000000", false},
      {locked, "PopupText", "changed", "", false},
      {locked, "Hidden", "1", "0", false},
  };
  for (const auto& c : cases) {
    if (c.file == file_) continue;  // no qpdf to lock the file with
    SCOPED_TRACE(c.file + " " + c.property);
    const ToolResult r = View({"click", "120", "220", "annot", "Hidden", "annot", c.property, c.value, "annot", "Type"},
                              c.file);
    EXPECT_EQ(r.exitCode, 3) << r.errTail;
    EXPECT_NE(r.out.find("annot Hidden 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("annot Type"), std::string::npos) << r.out;
    EXPECT_NE(r.errTail.find(std::string(c.property) + " did not change to"), std::string::npos) << r.errTail;
    const std::string reason =
        c.ownLook ? ": a list box, button or signature field keeps the colours its own appearance shows: only text "
                    "fields and combo boxes are drawn anew.\n"
                  : ".\n";
    EXPECT_NE(r.errTail.find(std::string("; it is ") + c.kept + reason), std::string::npos) << r.errTail;
  }
}

// A click looks the annotation's target up in the name trees; a save after it, with no edit,
// leaves the catalog (with its Names dictionary in it) where the file has it.
TEST_F(HostViewTest, ClickingAnAttachmentAndSavingLeavesTheCatalogAlone) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string file = dir_ + "/attachment.pdf";
  const std::string pdf = OneAnnotPdf(
      "/Names << /EmbeddedFiles << /Names [(a.txt) 5 0 R] >> /Dests << /Names [(top) [3 0 R /Fit]] >> >>",
      "<< /Type /Annot /Subtype /FileAttachment /Rect [30 20 130 80] /FS 5 0 R /Contents (a.txt) >>",
      {"<< /Type /Filespec /F (a.txt) /EF << /F 6 0 R >> >>",
       StreamObject("/Type /EmbeddedFile", "attached")});
  ASSERT_TRUE(WriteFile(file, pdf));
  const ToolResult r = View({"click", "120", "220", "save"}, file);
  ASSERT_EQ(r.exitCode, 0) << r.errTail;
  EXPECT_NE(r.out.find("OnPDFAnnotClicked 0 17\n"), std::string::npos) << r.out;
  EXPECT_EQ(RunTool({"qpdf", "--check", file}).exitCode, 0);
  // Object 1 is still where the file had it, before the update.
  const std::string xref = "\n" + RunTool({"qpdf", "--show-xref", file}).out;
  const size_t row = xref.find("\n1/0: uncompressed; offset = ");
  ASSERT_NE(row, std::string::npos) << xref;
  EXPECT_LT(std::stoll(xref.substr(row + 29)), static_cast<long long>(pdf.size())) << xref;
  EXPECT_NE(QpdfObject(file, 1).find("/Names << /Dests"), std::string::npos) << QpdfObject(file, 1);
}

// A border colour changes the border and the appearance; the field keeps its value (none: it
// shows its default) and its DA.
TEST_F(HostViewTest, ABorderColourLeavesTheFieldsValueAndDefaultAppearance) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string file = dir_ + "/field.pdf";
  ASSERT_TRUE(WriteFile(file, OneAnnotPdf("/AcroForm << /Fields [4 0 R] /DR << /Font << /Helv 5 0 R >> >> >>",
                                          "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /DV (Default) "
                                          "/Rect [30 20 130 80] /DA (/Helv 10 Tf 0 g) /MK << /BC [1 0 0] >> >>",
                                          {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"})));
  const ToolResult r = View({"click", "120", "220", "annot", "StrokeColor", "0xFF00FF00", "save"}, file);
  ASSERT_EQ(r.exitCode, 0) << r.errTail;
  EXPECT_EQ(RunTool({"qpdf", "--check", file}).exitCode, 0);
  const std::string field = QpdfObject(file, 4);
  EXPECT_EQ(field.find("/V "), std::string::npos) << field;
  EXPECT_NE(field.find("/DA (/Helv 10 Tf 0 g)"), std::string::npos) << field;
  EXPECT_NE(field.find("/BC [ 0 1 0 ]"), std::string::npos) << field;
  EXPECT_NE(field.find("/AP"), std::string::npos) << field;
}

// Border and background colours go into MK, where other readers look for them: into a direct MK,
// an indirect one (object 6) or a new one, and nowhere else (a copy beside MK goes). The
// appearance is rebuilt, the value and DA stay, and the colours read back.
TEST_F(HostViewTest, WidgetColoursGoIntoMK) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const struct {
    const char* name;
    std::string entries;  // of the widget
    bool mkIndirect;
  } cases[] = {
      {"direct MK", "/MK << /R 0 >>", false},
      {"indirect MK", "/MK 6 0 R", true},
      {"no MK", "", false},
      {"a copy beside MK", "/BC [1 0 0] /BG [1 1 0] /MK << /BC [1 0 0] /BG [1 1 0] /R 0 >>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_ + "/colours.pdf";
    ASSERT_TRUE(WriteFile(file, OneAnnotPdf("/AcroForm << /Fields [4 0 R] /DR << /Font << /Helv 5 0 R >> >> >>",
                                            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Jane) "
                                            "/Rect [30 20 130 80] /DA (/Helv 10 Tf 0 g) " + c.entries + " >>",
                                            {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "<< /R 0 >>"})));
    ToolResult r = View({"click", "120", "220", "annot", "StrokeColor", "0xFF00FF00", "annot", "FillColor", "0xFF0000FF",
                         "save"},
                        file);
    ASSERT_EQ(r.exitCode, 0) << r.errTail;
    r = View({"click", "120", "220", "annot", "StrokeColor", "annot", "FillColor"}, file);
    EXPECT_NE(r.out.find("annot StrokeColor 0xFF00FF00\nannot FillColor 0xFF0000FF\n"), std::string::npos) << r.out;
    EXPECT_EQ(RunTool({"qpdf", "--check", file}).exitCode, 0);
    const std::string widget = QpdfObject(file, 4);
    const std::string mk = c.mkIndirect ? QpdfObject(file, 6) : widget;
    EXPECT_NE(mk.find(c.mkIndirect ? "<< /BC [ 0 1 0 ] /BG [ 0 0 1 ] /R 0 >>" : "/MK << /BC [ 0 1 0 ] /BG [ 0 0 1 ]"),
              std::string::npos)
        << mk;
    // The widget's own entries, MK's cut out.
    std::string own = widget;
    const size_t mkAt = own.find("/MK << ");
    if (mkAt != std::string::npos) own.erase(mkAt, own.find(">>", mkAt) + 2 - mkAt);
    EXPECT_EQ(own.find("/BC"), std::string::npos) << widget;
    EXPECT_EQ(own.find("/BG"), std::string::npos) << widget;
    EXPECT_NE(widget.find("/V (Jane)"), std::string::npos) << widget;
    EXPECT_NE(widget.find("/DA (/Helv 10 Tf 0 g)"), std::string::npos) << widget;
    EXPECT_NE(widget.find("/AP << /N "), std::string::npos) << widget;
  }
}

// Under the annotate right alone a border colour edit is saved together with the appearances the
// viewer made for the form's other values (NeedAppearances), which is form filling; the catalog,
// with its direct AcroForm and DR, stays where the file has it. Numbered in the order qpdf numbers
// them, so that its encrypted copy keeps the numbers.
TEST_F(HostViewTest, TheAnnotateRightSavesAFieldEditBesideTheFormsOwnAppearances) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string plain = dir_ + "/form.pdf", locked = dir_ + "/form-annotate.pdf";
  const std::string field = "/Type /Annot /Subtype /Widget /FT /Tx /DA (/Helv 10 Tf 0 g) ";
  ASSERT_TRUE(WriteFile(
      plain, MakePdf({"<< /Type /Catalog /Pages 5 0 R /AcroForm << /Fields [3 0 R 4 0 R] /NeedAppearances true "
                      "/DR << /Font << /Helv 2 0 R >> >> >> >>",
                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                      "<< " + field + "/T (a) /V (Jane) /Rect [30 20 130 80] /MK << /BC [1 0 0] >> >>",
                      "<< " + field + "/T (b) /V (Other) /Rect [150 20 250 80] >>",
                      "<< /Type /Pages /Kids [6 0 R] /Count 1 >>",
                      "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 300 210] /Annots [3 0 R 4 0 R] >>"})));
  ASSERT_EQ(
      RunTool({"qpdf", "--encrypt", "user", "owner", "256", "--modify=annotate", "--", plain, locked}).exitCode, 0);
  const auto size = std::filesystem::file_size(locked);
  ToolResult r = View({"--password", "user", "click", "120", "220", "annot", "StrokeColor", "0xFF00FF00", "save"},
                      locked);
  ASSERT_EQ(r.exitCode, 0) << r.errTail;
  EXPECT_EQ(RunTool({"qpdf", "--check", "--password=user", locked}).exitCode, 0);
  const std::string xref = "\n" + RunTool({"qpdf", "--show-xref", "--password=user", locked}).out;
  const size_t row = xref.find("\n1/0: uncompressed; offset = ");
  ASSERT_NE(row, std::string::npos) << xref;
  EXPECT_LT(std::stoull(xref.substr(row + 29)), size) << xref;
  const auto object = [&](int number) {
    return RunTool({"qpdf", "--password=user", "--show-object=" + std::to_string(number), locked}).out;
  };
  EXPECT_NE(object(1).find("/AcroForm << /DR << /Font << /Helv 2 0 R >> >>"), std::string::npos) << object(1);
  EXPECT_NE(object(3).find("/MK << /BC [ 0 1 0 ] >>"), std::string::npos) << object(3);
  EXPECT_NE(object(4).find("/AP << /N "), std::string::npos) << object(4);
  r = View({"--password", "user", "click", "120", "220", "annot", "StrokeColor"}, locked);
  EXPECT_NE(r.out.find("annot StrokeColor 0xFF00FF00\n"), std::string::npos) << r.out;
}

// The decoded appearance stream that AP N of widget 4 of `file` names, as qpdf shows it.
std::string WidgetAppearance(const std::string& file) {
  const std::string widget = QpdfObject(file, 4);
  const size_t n = widget.find("/AP << /N ");
  if (n == std::string::npos) return "";
  return RunTool({"qpdf", "--show-object=" + std::to_string(std::stoi(widget.substr(n + 10))), "--filtered-stream-data",
                  file})
      .out;
}

// What pdftotext reads inside the rectangle [30 20 230 60] of a page 210 points high.
std::string TextInField(const std::string& file) {
  return RunTool({"pdftotext", "-x", "30", "-y", "150", "-W", "200", "-H", "40", file, "-"}).out;
}

// Pixels with every channel below 100 that `peer` draws inside that rectangle at 72 dpi, its
// edges left out; -1 when the peer could not draw the page.
int DarkInField(Peer peer, const std::string& file) {
  const std::optional<RgbImage> image = RenderWithPeer(peer, file, 1, 72);
  if (!image || image->width < 230 || image->height < 190) return -1;
  int dark = 0;
  for (int y = 154; y < 186; ++y) {
    for (int x = 34; x < 226; ++x) dark += image->At(x, y)[0] < 100 && image->At(x, y)[1] < 100 && image->At(x, y)[2] < 100;
  }
  return dark;
}

// A field whose DA names a Type 1 font that DR embeds as a compact font program no installed
// face serves (the glyphs of "The Free Software Foundation", tests/fixtures/name_keyed_cff.otf)
// keeps showing its value through a border edit: in that font where it has the characters, the
// digits in the new-text font. A text field and a combo box showing its choice, as pdftotext
// reads them inside the field and as both peers draw them.
TEST_F(HostViewTest, AnEditKeepsTheValueInTheEmbeddedFontDANames) {
  if (!HaveTool("qpdf") || !HaveTool("pdftotext")) GTEST_SKIP() << "no qpdf or pdftotext";
  const std::optional<std::vector<uint8_t>> otf = ReadFile(FixturePath("name_keyed_cff.otf"));
  ASSERT_TRUE(otf.has_value());
  std::string widths;
  for (int code = 32; code <= 255; ++code) widths += " 500";
  const std::vector<std::string> objects = {
      "<< /Type /Font /Subtype /Type1 /BaseFont /KelvoForm-Regular /Encoding /WinAnsiEncoding /FirstChar 32 "
      "/LastChar 255 /Widths [" + widths + "] /FontDescriptor 6 0 R >>",
      "<< /Type /FontDescriptor /FontName /KelvoForm-Regular /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
      "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 8 0 R >>",
      StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 200 40] /Resources << /Font << /Kelvo 5 0 R >> >>",
                   "/Tx BMC q BT /Kelvo 14 Tf 0 g 2 14 Td (Free Software 42) Tj ET Q EMC"),
      StreamObject("/Subtype /OpenType", std::string(otf->begin(), otf->end()))};
  const struct {
    const char* name;
    const char* entries;
    const char* property;
    const char* value;
  } cases[] = {
      {"text field", "/FT /Tx", "StrokeColor", "0xFFFF0000"},
      {"combo box", "/FT /Ch /Ff 131072 /Opt [(Free Software 42) (Other)]", "StrokeWidth", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_ + "/embedded-da-font.pdf";
    ASSERT_TRUE(WriteFile(file, OneAnnotPdf("/AcroForm << /Fields [4 0 R] /DR << /Font << /Kelvo 5 0 R >> >> >>",
                                            std::string("<< /Type /Annot /Subtype /Widget ") + c.entries +
                                                " /T (name) /V (Free Software 42) /Rect [30 20 230 60] "
                                                "/DA (/Kelvo 14 Tf 0 g) /MK << /BC [0 0 1] >> /AP << /N 7 0 R >> >>",
                                            objects)));
    const ToolResult r = View({"click", "120", "230", "annot", c.property, c.value, "save"}, file);
    ASSERT_EQ(r.exitCode, 0) << r.errTail;
    EXPECT_EQ(RunTool({"qpdf", "--check", file}).exitCode, 0);
    EXPECT_NE(TextInField(file).find("Free Software 42"), std::string::npos) << TextInField(file);
    // "Free" and "Software" in the codes of DA's font, the digits in the new-text font.
    const std::string appearance = WidgetAppearance(file);
    EXPECT_NE(appearance.find("/Kelvo 14.000000 Tf\r\n14.000000 TL\r\n0.000000 0.000000 Td\r\n<46726565> Tj\r\n"),
              std::string::npos)
        << appearance;
    EXPECT_NE(appearance.find("/KLF001 14.000000 Tf"), std::string::npos) << appearance;
    for (const Peer peer : {Peer::kPdftoppm, Peer::kMutool}) {
      if (HaveTool(peer == Peer::kPdftoppm ? "pdftoppm" : "mutool")) {
        EXPECT_GT(DarkInField(peer, file), 150) << PeerName(peer);
      }
    }
  }
}

// Without NeedAppearances an edit writes the annotation it is about and nothing else. A text field
// whose appearance draws its value in a font its resources lack is shown from its value, and a
// colour edit of the square beside it saves the square alone; the field's own edit then saves its
// new appearance, with every line of its value.
TEST_F(HostViewTest, AnEditLeavesTheFieldsItIsNotAboutAsTheFileHasThem) {
  if (!HaveTool("qpdf") || !HaveTool("pdftotext")) GTEST_SKIP() << "no qpdf or pdftotext";
  const std::string file = dir_ + "/other-field.pdf";
  const std::string pdf = MakePdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 210] /Annots [4 0 R 5 0 R] >>",
      "<< /Type /Annot /Subtype /Square /Rect [30 20 130 80] /C [1 0 0] /F 4 /Border [0 0 2] >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /Ff 4096 /T (jobs) /V (Several\n\nOther) /Rect [150 20 290 80] "
      "/DA (/Helvetica 12 Tf 0 g) /MK << /BC [0 0 0] >> /F 4 /AP << /N 6 0 R >> >>",
      StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 140 60] /Resources << >>",
                   "/Tx BMC BT /Helvetica 12 Tf 0 g 2 46 Td (Several) Tj 0 -14 Td () Tj 0 -14 Td (Other) Tj ET EMC"),
  });
  ASSERT_TRUE(WriteFile(file, pdf));
  const std::string field = QpdfObject(file, 5);
  ToolResult r = View({"click", "120", "220", "annot", "StrokeColor", "0xFF0000FF", "save"}, file);
  ASSERT_EQ(r.exitCode, 0) << r.errTail;
  EXPECT_EQ(RunTool({"qpdf", "--check", file}).exitCode, 0);
  const auto updated = [&](int number) {
    const std::string xref = "\n" + RunTool({"qpdf", "--show-xref", file}).out;
    const size_t row = xref.find("\n" + std::to_string(number) + "/0: uncompressed; offset = ");
    return row != std::string::npos && std::stoull(xref.substr(xref.find("= ", row) + 2)) >= pdf.size();
  };
  EXPECT_TRUE(updated(4));
  EXPECT_FALSE(updated(5));
  EXPECT_FALSE(updated(6));
  EXPECT_EQ(QpdfObject(file, 5), field);

  r = View({"click", "370", "220", "annot", "StrokeColor", "0xFF00FF00", "save"}, file);
  ASSERT_EQ(r.exitCode, 0) << r.errTail;
  EXPECT_EQ(RunTool({"qpdf", "--check", file}).exitCode, 0);
  EXPECT_TRUE(updated(5));
  const std::string widget = QpdfObject(file, 5);
  EXPECT_EQ(widget.find("/AP << /N 6 0 R"), std::string::npos) << widget;
  EXPECT_NE(widget.find("/AP << /N "), std::string::npos) << widget;
  // "Other" two lines of 12 points below "Several", the blank line between them kept.
  const std::string boxes = RunTool({"pdftotext", "-bbox", file, "-"}).out;
  const auto top = [&](const std::string& word) {
    const size_t at = boxes.find("\">" + word + "</word>");
    const size_t y = at == std::string::npos ? at : boxes.rfind("yMin=\"", at);
    return y == std::string::npos ? -1.0 : std::stod(boxes.substr(y + 6));
  };
  EXPECT_NEAR(top("Other") - top("Several"), 24, 0.5) << boxes;
}

// A text field with a format action shows what the action made of its value: 1.00 for a V of 1.
// Border edits keep that text where it was, plain and in a field turned a quarter (its stream's
// Matrix turns it), as pdftotext reads it, and pdftoppm draws it in the saved file.
TEST_F(HostViewTest, ABorderEditKeepsTheTextAFormattedFieldShows) {
  if (!HaveTool("qpdf") || !HaveTool("pdftotext")) GTEST_SKIP() << "no qpdf or pdftotext";
  const std::string format = "/AA << /F << /S /JavaScript /JS (AFNumber_Format\\(2, 0, 0, 0, \"\", true\\);) >> >>";
  const struct {
    const char* name;
    std::string widget;  // entries
    std::string form;    // entries of the appearance stream beside its BBox and resources
  } cases[] = {
      {"plain", "/Rect [30 20 230 60] /Q 2", "/BBox [0 0 200 40]"},
      {"turned", "/Rect [30 20 70 220] /MK << /R 90 >>", "/BBox [0 0 200 40] /Matrix [0 1 -1 0 0 0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_ + "/formatted.pdf";
    ASSERT_TRUE(WriteFile(
        file, OneAnnotPdf("/AcroForm << /Fields [4 0 R] /DR << /Font << /Helv 5 0 R >> >> >>",
                          "<< /Type /Annot /Subtype /Widget /FT /Tx /T (amount) /V (1) /DA (/Helv 14 Tf 0 g) " +
                              c.widget + " " + format + " /AP << /N 6 0 R >> >>",
                          {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                           StreamObject("/Type /XObject /Subtype /Form " + c.form +
                                            " /Resources << /Font << /Helv 5 0 R >> >>",
                                        "0 0 1 RG 0 0 200 40 re S /Tx BMC q 1 1 198 38 re W n BT /Helv 14 Tf 0 g "
                                        "160 14 Td (1.00) Tj ET Q EMC")})));
    const auto words = [&] {
      const std::string boxes = RunTool({"pdftotext", "-bbox", file, "-"}).out;
      return boxes.substr(boxes.find("<page"));
    };
    const std::string before = words();
    ASSERT_NE(before.find(">1.00</word>"), std::string::npos) << before;
    const ToolResult r = View({"click", "100", "240", "annot", "StrokeColor", "0xFFFF0000", "annot", "StrokeWidth",
                               "3", "save"},
                              file);
    ASSERT_EQ(r.exitCode, 0) << r.errTail;
    EXPECT_EQ(RunTool({"qpdf", "--check", file}).exitCode, 0);
    EXPECT_EQ(words(), before);
    EXPECT_NE(QpdfObject(file, 4).find("/V (1)"), std::string::npos) << QpdfObject(file, 4);
    if (HaveTool("pdftoppm")) {
      const std::optional<RgbImage> image = RenderWithPeer(Peer::kPdftoppm, file, 1, 72);
      ASSERT_TRUE(image.has_value());
      // The red border of width 3 on the field's left edge (x 30), and the text inside.
      const uint8_t* edge = image->At(31, 180);
      EXPECT_GT(edge[0], 180);
      EXPECT_LT(edge[1], 80);
    }
  }
}

// A colour edit of a FreeText redraws its text in the font DA names, from the appearance's
// resources or the form's DR: the words and lines stay those of before (in the new-text font,
// which is wider, "Level:" would move to a line of its own). Text that font lacks is written in
// the new-text font; a document without a form gets none from it.
TEST_F(HostViewTest, AFreeTextKeepsItsFontAndWordsThroughAnEdit) {
  if (!HaveTool("qpdf") || !HaveTool("pdftotext")) GTEST_SKIP() << "no qpdf or pdftotext";
  const std::string helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  const std::string freeText = "<< /Type /Annot /Subtype /FreeText /Rect [30 20 129 50] /DA (/Helv 12 Tf 0 g) "
                               "/Contents (Education Level:) /AP << /N 6 0 R >> >>";
  const auto appearance = [](const std::string& name) {
    return StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 99 30] /Resources << /Font << /" + name +
                            " 5 0 R >> >>",
                        "BT /" + name + " 12 Tf 0 g 2 18 Td (Education Level:) Tj ET");
  };
  const struct {
    const char* name;
    std::string catalogEntries;
    std::string appearanceFont;  // the name the appearance's resources give Helvetica
  } cases[] = {
      {"own resources, no form", "", "Helv"},
      {"the form's DR", "/AcroForm << /Fields [] /DR << /Font << /Helv 5 0 R >> >> >>", "F1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_ + "/freetext.pdf";
    ASSERT_TRUE(WriteFile(file, OneAnnotPdf(c.catalogEntries, freeText, {helvetica, appearance(c.appearanceFont)})));
    const std::string before = RunTool({"pdftotext", file, "-"}).out;
    ASSERT_NE(before.find("Education Level:"), std::string::npos) << before;
    ToolResult r = View({"click", "120", "235", "annot", "StrokeColor", "0xFFFF0000", "save"}, file);
    ASSERT_EQ(r.exitCode, 0) << r.errTail;
    EXPECT_EQ(RunTool({"qpdf", "--check", file}).exitCode, 0);
    EXPECT_EQ(RunTool({"pdftotext", file, "-"}).out, before);
    const std::string annot = QpdfObject(file, 4);
    EXPECT_NE(annot.find("/DA (/Helv 12 Tf"), std::string::npos) << annot;

    // New text with a character Helvetica lacks: that one comes from the new-text font.
    r = View({"click", "120", "235", "annot", "PopupText", "\xCE\xA9 Level", "save"}, file);
    ASSERT_EQ(r.exitCode, 0) << r.errTail;
    EXPECT_EQ(RunTool({"qpdf", "--check", file}).exitCode, 0);
    EXPECT_NE(RunTool({"pdftotext", file, "-"}).out.find("\xCE\xA9 Level"), std::string::npos);
    const std::string catalog = QpdfObject(file, 1);
    EXPECT_EQ(catalog.find("/AcroForm") == std::string::npos, c.catalogEntries.empty()) << catalog;
  }
}

// A FreeText whose appearance is the page's own content stream: the edit draws into a new
// stream of the annotation's, and the page keeps its text, also under the annotate right alone
// (where rewriting the page is no change the right allows).
TEST_F(HostViewTest, AnEditLeavesAnAppearanceTheDocumentSharesAlone) {
  if (!HaveTool("qpdf") || !HaveTool("pdftotext")) GTEST_SKIP() << "no qpdf or pdftotext";
  const std::string plain = dir_ + "/shared.pdf";
  ASSERT_TRUE(WriteFile(plain, MakePdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 210] /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >> "
      "/Annots [4 0 R] >>",
      "<< /Type /Annot /Subtype /FreeText /Rect [30 20 129 50] /DA (/Helv 12 Tf 0 g) /Contents (Note words) "
      "/AP << /N 5 0 R >> >>",
      StreamObject("", "BT /F1 24 Tf 30 150 Td (Page words) Tj ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  })));
  const std::string locked = dir_ + "/shared-annotate.pdf";
  ASSERT_EQ(RunTool({"qpdf", "--encrypt", "user", "owner", "256", "--modify=annotate", "--", plain, locked}).exitCode,
            0);
  for (const std::string& file : {plain, locked}) {
    SCOPED_TRACE(file);
    const std::string password = file == locked ? "user" : "";
    const auto pageStream = [&] {
      return RunTool({"qpdf", "--password=" + password, "--show-object=5", "--filtered-stream-data", file}).out;
    };
    const std::string before = pageStream();
    ASSERT_NE(before.find("(Page words)"), std::string::npos) << before;
    const ToolResult r = View({"--password", password, "click", "120", "235", "annot", "StrokeColor", "0xFFFF0000",
                               "save"},
                              file);
    ASSERT_EQ(r.exitCode, 0) << r.errTail;
    EXPECT_EQ(RunTool({"qpdf", "--check", "--password=" + password, file}).exitCode, 0);
    EXPECT_EQ(pageStream(), before);
    const std::string text = RunTool({"pdftotext", "-upw", password, file, "-"}).out;
    EXPECT_NE(text.find("Page words"), std::string::npos) << text;
    EXPECT_NE(text.find("Note words"), std::string::npos) << text;
    const std::string annot = RunTool({"qpdf", "--password=" + password, "--show-object=4", file}).out;
    EXPECT_EQ(annot.find("/N 5 0 R"), std::string::npos) << annot;
  }
}

// DR that is also the page's resources (object 2): new text in the new-text font, which DR must
// then name, goes into the appearance's own resources and into a copy of DR that the AcroForm
// takes for itself; the page's resources keep their bytes, also under the annotate right alone.
// Numbered in the order qpdf numbers them, so that its encrypted copy keeps the numbers.
TEST_F(HostViewTest, AnEditLeavesResourcesThePageSharesWithDRAlone) {
  if (!HaveTool("qpdf") || !HaveTool("pdftotext")) GTEST_SKIP() << "no qpdf or pdftotext";
  const std::string plain = dir_ + "/shared-dr.pdf", locked = dir_ + "/shared-dr-annotate.pdf";
  ASSERT_TRUE(WriteFile(plain, MakePdf({
      "<< /Type /Catalog /Pages 3 0 R /AcroForm << /Fields [] /DR 2 0 R >> >>",
      "<< /Font << /F1 4 0 R >> >>",
      "<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 300 210] /Annots [6 0 R] /Contents 7 0 R /Resources 2 0 R >>",
      "<< /Type /Annot /Subtype /FreeText /Rect [30 20 129 50] /DA () /AP << /N 8 0 R >> >>",
      StreamObject("", "BT /F1 24 Tf 30 150 Td (Page words) Tj ET"),
      StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 99 30] /Resources 2 0 R", "0 1 0 RG 0 0 99 30 re S"),
  })));
  ASSERT_EQ(RunTool({"qpdf", "--encrypt", "user", "owner", "256", "--modify=annotate", "--", plain, locked}).exitCode,
            0);
  for (const std::string& file : {plain, locked}) {
    SCOPED_TRACE(file);
    const std::string password = file == locked ? "user" : "";
    const auto object = [&](const std::string& number) {
      return RunTool({"qpdf", "--password=" + password, "--show-object=" + number, file}).out;
    };
    const std::string resources = object("2");
    const ToolResult r =
        View({"--password", password, "click", "120", "235", "annot", "PopupText", "Note words", "save"}, file);
    ASSERT_EQ(r.exitCode, 0) << r.errTail;
    EXPECT_EQ(RunTool({"qpdf", "--check", "--password=" + password, file}).exitCode, 0);
    EXPECT_EQ(object("2"), resources);
    const std::string text = RunTool({"pdftotext", "-upw", password, file, "-"}).out;
    EXPECT_NE(text.find("Page words"), std::string::npos) << text;
    EXPECT_NE(text.find("Note words"), std::string::npos) << text;
    const std::string catalog = object("1");
    const size_t form = catalog.find("/AcroForm ");
    ASSERT_NE(form, std::string::npos) << catalog;
    const std::string acroForm = object(std::to_string(std::stoi(catalog.substr(form + 10))));
    const size_t dr = acroForm.find("/DR ");
    ASSERT_NE(dr, std::string::npos) << acroForm;
    EXPECT_NE(acroForm.substr(dr, 9), "/DR 2 0 R") << acroForm;
    const std::string own = object(std::to_string(std::stoi(acroForm.substr(dr + 4))));
    EXPECT_NE(own.find("/F1 4 0 R /KLF001 "), std::string::npos) << own;
  }
}

// A FreeText without Contents shows words of its appearance alone: an edit keeps them (and
// writes them into Contents). When the appearance shows none that can be read, the edit does
// not take and the file stays as it was.
TEST_F(HostViewTest, AFreeTextKeepsTheWordsItsAppearanceShows) {
  if (!HaveTool("qpdf") || !HaveTool("pdftotext")) GTEST_SKIP() << "no qpdf or pdftotext";
  const struct {
    const char* name;
    std::string content;
    const char* words;  // null: the edit does not take
  } cases[] = {
      {"text", "BT /F1 10 Tf 2 10 Td (Hello World) Tj ET", "Hello World"},
      {"paths", "0 0 99 30 re f", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_ + "/words.pdf";
    const std::string pdf = OneAnnotPdf(
        "", "<< /Type /Annot /Subtype /FreeText /Rect [30 20 129 50] /DA (/Helv 10 Tf 0 g) /AP << /N 5 0 R >> >>",
        {StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 99 30] /Resources << /Font << /F1 6 0 R >> >>",
                      c.content),
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"});
    ASSERT_TRUE(WriteFile(file, pdf));
    const ToolResult r = View({"click", "120", "235", "annot", "StrokeColor", "0xFFFF0000", "save"}, file);
    if (!c.words) {
      EXPECT_EQ(r.exitCode, 3) << r.errTail;
      EXPECT_NE(r.errTail.find("StrokeColor did not change to"), std::string::npos) << r.errTail;
      EXPECT_EQ(ReadFile(file), std::vector<uint8_t>(pdf.begin(), pdf.end()));
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << r.errTail;
    EXPECT_EQ(RunTool({"qpdf", "--check", file}).exitCode, 0);
    EXPECT_NE(RunTool({"pdftotext", file, "-"}).out.find(c.words), std::string::npos);
    EXPECT_NE(QpdfObject(file, 4).find(std::string("/Contents (") + c.words + ")"), std::string::npos)
        << QpdfObject(file, 4);
  }
}

// A DA that names a standard font is written in it, declared in the appearance's resources, and
// DA keeps its name. Text keeps its size while it fits the box and shrinks when it does not; a
// line breaks between words, never inside one that fits a line alone: "FreeText content" stays
// one line of Helvetica in its 10-point box, "Załącznik" (in the new-text font, as Helvetica's
// encoding lacks ł) stays whole.
TEST_F(HostViewTest, AFreeTextKeepsItsStandardFontAndItsLines) {
  if (!HaveTool("qpdf") || !HaveTool("pdftotext") || !HaveTool("pdffonts")) GTEST_SKIP() << "no poppler or qpdf";
  const struct {
    const char* name;
    std::string annot;
    std::vector<std::string> more;
    const char* y;  // where to click
    const char* line;
    const char* font;     // the font pdffonts lists
    const char* absent;   // one it does not list
    const char* da;       // DA after the edit
  } cases[] = {
      {"Helvetica", "<< /Type /Annot /Subtype /FreeText /Rect [30 20 97.977 30.044] /DA ( /Helvetica 9 Tf) "
                    "/Contents (FreeText content) /AP << /N 5 0 R >> >>",
       {StreamObject("/Type /XObject /Subtype /Form /BBox [0 -10.044 67.977 0] "
                     "/Resources << /Font << /FXF0 6 0 R >> >>",
                     "q BT /FXF0 9 Tf 0 0 1 rg 0 -8.145 Td (FreeText content) Tj ET Q"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
       "248", "FreeText content\n", "Helvetica ", "DejaVu", "/DA ( /Helvetica 9 Tf"},
      {"new-text font", "<< /Type /Annot /Subtype /FreeText /Rect [30 20 78.65 39.96] /DA (/Helv 10 Tf 0 g) "
                        "/Contents <FEFF005A0061014201050063007A006E0069006B> >>",
       {}, "240", "Za\xC5\x82\xC4\x85" "cznik\n", "DejaVu", "Helvetica", "/DA (/KLF001 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_ + "/standard.pdf";
    ASSERT_TRUE(WriteFile(file, OneAnnotPdf("", c.annot, c.more)));
    const ToolResult r = View({"click", "120", c.y, "annot", "StrokeColor", "0xFFFF0000", "save"}, file);
    ASSERT_EQ(r.exitCode, 0) << r.errTail;
    EXPECT_EQ(RunTool({"qpdf", "--check", file}).exitCode, 0);
    const std::string text = RunTool({"pdftotext", file, "-"}).out;
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    const std::string fonts = RunTool({"pdffonts", file}).out;
    EXPECT_NE(fonts.find(c.font), std::string::npos) << fonts;
    EXPECT_EQ(fonts.find(c.absent), std::string::npos) << fonts;
    const std::string annot = QpdfObject(file, 4);
    EXPECT_NE(annot.find(c.da), std::string::npos) << annot;
  }
}

// A FreeText without an appearance draws its first one as the page loads, in the new-text font it
// embeds: under the annotate right alone an edit saves that appearance with its font (the save
// used to be refused as a change beyond annotations). Without the right to annotate too, a save
// is still refused and the file stays as it was.
TEST_F(HostViewTest, TheAnnotateRightSavesAFreeTextsFirstAppearance) {
  if (!HaveTool("qpdf") || !HaveTool("pdftotext")) GTEST_SKIP() << "no qpdf or pdftotext";
  const std::string plain = dir_ + "/first.pdf";
  ASSERT_TRUE(WriteFile(plain, OneAnnotPdf("",
                                           "<< /Type /Annot /Subtype /FreeText /Rect [30 20 129 50] "
                                           "/DA (/Helv 10 Tf 0 g) /Contents <FEFF005A0061014201050063007A006E0069006B> >>",
                                           {})));
  const std::string annotate = dir_ + "/first-annotate.pdf", none = dir_ + "/first-none.pdf";
  for (const auto& [locked, modify] : {std::pair{annotate, "annotate"}, std::pair{none, "none"}}) {
    ASSERT_EQ(RunTool({"qpdf", "--encrypt", "user", "owner", "256", std::string("--modify=") + modify, "--", plain,
                       locked})
                  .exitCode,
              0);
  }
  ToolResult r = View({"--password", "user", "click", "120", "235", "annot", "StrokeColor", "0xFFFF0000", "save"},
                      annotate);
  ASSERT_EQ(r.exitCode, 0) << r.errTail;
  EXPECT_EQ(RunTool({"qpdf", "--check", "--password=user", annotate}).exitCode, 0);
  EXPECT_NE(RunTool({"pdftotext", "-upw", "user", annotate, "-"}).out.find("Za\xC5\x82\xC4\x85" "cznik"),
            std::string::npos);
  const std::string annot = RunTool({"qpdf", "--password=user", "--show-object=4", annotate}).out;
  EXPECT_NE(annot.find("/AP << /N "), std::string::npos) << annot;
  r = View({"--password", "user", "click", "120", "235", "annot", "StrokeColor"}, annotate);
  EXPECT_NE(r.out.find("annot StrokeColor 0xFFFF0000\n"), std::string::npos) << r.out;

  const std::vector<uint8_t> before = ReadFile(none).value();
  r = View({"--password", "user", "save"}, none);
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_NE(r.errTail.find("the document's permissions do not allow changes without the owner password"),
            std::string::npos)
      << r.errTail;
  EXPECT_EQ(ReadFile(none), before);
}

// The objects a drawing made that the update does not hold (the appearances the viewer made
// for a form's value before the edit made new ones) are not counted in its Size, which is one
// more than the highest object number of the file: qpdf finds nothing to warn of. (The file has
// its Info, so that the update makes none, which would take the highest number.)
TEST_F(HostViewTest, AnUpdatesSizeIsOneAboveItsHighestObject) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string file = dir_ + "/size.pdf";
  ASSERT_TRUE(WriteFile(
      file, MakePdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /NeedAppearances true "
                     "/DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 g) >> >>",
                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 210] /Annots [4 0 R] >>",
                     "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (tx annotation) /Rect [30 20 130 80] "
                     "/DA (/Helv 12 Tf 0 g) /MK << >> >>",
                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "<< /Title (size) >>"},
                    "/Info 6 0 R")));
  const ToolResult r = View({"click", "120", "220", "annot", "StrokeWidth", "3", "save"}, file);
  ASSERT_EQ(r.exitCode, 0) << r.errTail;
  const ToolResult check = RunTool({"qpdf", "--check", file});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.errTail;
  int highest = 0;
  for (std::istringstream rows(RunTool({"qpdf", "--show-xref", file}).out); rows;) {
    std::string row;
    std::getline(rows, row);
    if (!row.empty() && std::isdigit(static_cast<unsigned char>(row[0]))) highest = std::max(highest, std::stoi(row));
  }
  const std::vector<uint8_t> saved = ReadFile(file).value();
  const std::string bytes(saved.begin(), saved.end());
  const size_t size = bytes.rfind("/Size ");
  ASSERT_NE(size, std::string::npos);
  EXPECT_EQ(std::stoi(bytes.substr(size + 6)), highest + 1);
}

// Numbers the file writes with 17 significant digits are saved with them after an edit, in a
// FreeText's own appearance as in one it draws anew; a value the edit sets is written as set.
TEST_F(HostViewTest, AnEditKeepsTheDigitsOfNumbersItLeaves) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string rect = "[30.000000000000004 20 129.70000000000005 49.999999999999993]";
  const struct {
    const char* name;
    std::string appearance;  // the AP entry
    std::vector<std::string> more;
  } cases[] = {
      {"its own appearance", "/AP << /N 5 0 R >>",
       {StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 99.70000000000005 29.999999999999993]",
                     "BT /F1 10 Tf 2 10 Td (Note) Tj ET")}},
      {"an appearance drawn anew", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_ + "/digits.pdf";
    ASSERT_TRUE(WriteFile(file, OneAnnotPdf("",
                                            "<< /Type /Annot /Subtype /FreeText /Rect " + rect +
                                                " /DA (/Helv 10 Tf 0 g) /Contents (Note) " + c.appearance + " >>",
                                            c.more)));
    const ToolResult r = View({"click", "120", "235", "annot", "StrokeWidth", "1.5", "save"}, file);
    ASSERT_EQ(r.exitCode, 0) << r.errTail;
    EXPECT_EQ(RunTool({"qpdf", "--check", file}).exitCode, 0);
    const std::string annot = QpdfObject(file, 4);
    EXPECT_NE(annot.find("/Rect [ 30.000000000000004 20 129.70000000000005 49.999999999999993 ]"), std::string::npos)
        << annot;
    EXPECT_NE(annot.find("/W 1.5 "), std::string::npos) << annot;
  }
}

TEST_F(HostViewTest, WrongScriptsAndFilesHaveTheirExitCodes) {
  const std::vector<std::vector<std::string>> badScripts = {
      {"zoom"},                       // no such command
      {"scale", "0"},                 // a scale above 0
      {"scale", "1,5"},               // not a number
      {"jump", "1"},                  // TOP missing
      {"jump", "-1", "0"},            // a page index from 0
      {"click", "10"},                // Y missing
      {"click", "10", "y"},           // not a number
      {"wheel", "ctrl"},              // DELTA missing
      {"key", "F1"},                  // not a key the viewer takes
      {"view", "Top"},                // not a view operation
      {"mode", "single"},             // only continuous and dual
      {"tool", "pen"},                // only drag and select
      {"search"},                     // TEXT missing
      {"annot", "Colour"},            // no such property
      {"annot", "Type", "3"},         // read only
      {"annot", "StrokeColor", "red"},  // not a colour
      {"annot", "Hidden", "yes"},     // -1, 0 or 1
      {"shot"},                       // OUT.png missing
      {"copy", "--size", "10x10"},    // options come before the script
  };
  for (const std::vector<std::string>& script : badScripts) {
    ToolResult r = View(script);
    EXPECT_EQ(r.exitCode, 64) << script[0] << " " << script.back();
    EXPECT_EQ(r.out, "") << script[0];
  }
  for (const char* size : {"0x10", "10x", "10", "10x10x", "9000x10", "-5x10"}) {
    EXPECT_EQ(RunTool({KELVO_HOST, "view", file_, "--size", size}).exitCode, 64) << size;
  }
  EXPECT_EQ(RunTool({KELVO_HOST, "view"}).exitCode, 64);

  // A document that does not open gives its code before anything is shown.
  EXPECT_EQ(View({"copy"}, dir_ + "/missing.pdf").exitCode, 1);
  ASSERT_TRUE(WriteFile(dir_ + "/nopages.pdf", MakePdf({"<< /Type /Catalog >>"})));
  ToolResult r = View({"copy"}, dir_ + "/nopages.pdf");
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.out, "");

  // Steps that cannot run end the session: an annotation property before any click, a shot
  // that cannot be written.
  r = View({"scale", "annot", "Type", "scale"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, std::string(kOpened) + "scale 1\n");
  r = View({"shot", dir_});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.out, kOpened);

  // A control that does not answer within the wait's limit ends the session with its own code
  // (a limit of 0 ms on a page of 20,000 strokes: its tile is still rendering when first asked).
  std::string strokes = "2 w\n";
  for (int i = 0; i < 20000; ++i) strokes += std::to_string(i % 300) + " 0 m 150 210 l S\n";
  ASSERT_TRUE(WriteFile(dir_ + "/slow.pdf",
                        MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 210] /Contents 4 0 R >>",
                                 StreamObject("", strokes)})));
  setenv("KELVO_VIEW_WAIT_MS", "0", 1);
  r = View({"scale"}, dir_ + "/slow.pdf");
  unsetenv("KELVO_VIEW_WAIT_MS");
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_NE(r.errTail.find("did not answer"), std::string::npos) << r.errTail;
}

}  // namespace
}  // namespace kltest
