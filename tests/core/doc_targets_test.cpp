// Where links and outline items go: the page and height, the URI and the file a viewer hands to
// its host, through destinations, named destinations, Named actions and Next chains.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "annots/annot.h"
#include "core/outline.h"
#include "core/rect.h"
#include "core/text_convert.h"
#include "tests/core/nav_doc.h"

namespace {

using kltest::NavPdf;
using kltest::OpenNavDoc;

// Height stored before an annotation lookup, to show that a miss writes nothing. It is compared
// with EXPECT_EQ, so it has to survive the conversion to CKLFixed and back unchanged.
constexpr double kUntouched = -1.5;

// The int64_t cast yields the raw fixed-point value, so dividing by kOne gives points with the
// fraction kept.
double Points(CKLFixed v) { return static_cast<double>(static_cast<int64_t>(v)) / CKLFixed::kOne; }

// Keeps "nothing delivered" apart from "delivered, but empty": a zero result gives nullopt, while
// a nonzero one without text gives an empty string. The cases with an empty URI depend on that
// difference.
std::optional<std::u16string> Text(int32_t delivered, const CPDFStrUTF16& out) {
  if (!delivered) return std::nullopt;
  return out.text ? std::u16string(out.text) : std::u16string();
}

// One link or widget and the answers expected for it. Pages count from 0, and page -1 goes with a
// height of kUntouched, since a lookup that finds no page must leave the caller's height alone. A
// uri of nullopt means that none is delivered.
struct AnnotCase {
  const char* name;
  std::string annot;  // object 13
  std::vector<std::string> more;  // objects 14 on
  std::string catalog;
  // The page the viewer is on, from which NextPage and PrevPage count.
  int32_t current;
  int32_t page;
  double height;
  std::optional<std::u16string> uri;
};

// Asks for the page and the URI of one annotation separately, as an action chain may hold both: in
// the first case the URI comes from the first action and page 3 from its Next.
TEST(DocTargetsTest, AnnotationTargets) {
  // In the test document page i is object 3 + i and is 700 + 10 * i points high, with 9 as the
  // last page. So [7 0 R /Fit] is page 4 at its top, 740, and /FitBH 30 on object 5 is page 2 at
  // 30. A page number past the end is clamped, 12 to 9, but a reference to no page, such as 99 0
  // R, gives -1 even when an earlier GoTo in the chain was good.
  const AnnotCase cases[] = {
      {"URI, then GoTo",
       "<< /Subtype /Link /A << /S /URI /URI (http://a.example/) /Next << /S /GoTo /D [6 0 R /XYZ 0 300 0] >> >> >>",
       {}, "", 0, 3, 300, u"http://a.example/"},
      {"Dest array", "<< /Subtype /Link /Dest [5 0 R /XYZ 0 700 0] >>", {}, "", 0, 2, 700, std::nullopt},
      {"named destination in the Dests tree", "<< /Subtype /Link /Dest (ch1) >>",
       {"<< /Kids [15 0 R] >>", "<< /Names [(ch0) [3 0 R /Fit] (ch1) [7 0 R /Fit]] >>"},
       "/Names << /Dests 14 0 R >>", 0, 4, 740, std::nullopt},  // Fit: the page's top
      {"named destination in the catalog's Dests", "<< /Subtype /Link /Dest /old >>", {},
       "/Dests << /old [8 0 R /FitH 400] >>", 0, 5, 400, std::nullopt},
      {"named destination as a D dictionary", "<< /Subtype /Link /A << /S /GoTo /D (d) >> >>",
       {"<< /Names [(d) << /D [9 0 R /XYZ 0 50 0] >>] >>"}, "/Names << /Dests 14 0 R >>", 0, 6, 50,
       std::nullopt},
      {"named destination with a null top", "<< /Subtype /Link /Dest (n) >>",
       {"<< /Names [(n) [9 0 R /XYZ null null null]] >>"}, "/Names << /Dests 14 0 R >>", 0, 6, 760,
       std::nullopt},
      {"FitB", "<< /Subtype /Link /Dest [5 0 R /FitB] >>", {}, "", 0, 2, 720, std::nullopt},
      {"FitV", "<< /Subtype /Link /Dest [5 0 R /FitV 30] >>", {}, "", 0, 2, 720, std::nullopt},
      {"FitBH", "<< /Subtype /Link /Dest [5 0 R /FitBH 30] >>", {}, "", 0, 2, 30, std::nullopt},
      {"FitR: its top", "<< /Subtype /Link /Dest [5 0 R /FitR 10 20 30 40] >>", {}, "", 0, 2, 40,
       std::nullopt},
      {"unknown name", "<< /Subtype /Link /Dest (nowhere) >>", {}, "/Dests << /old [8 0 R /Fit] >>", 0, -1,
       kUntouched, std::nullopt},
      // Named actions show the page from its top; a page beyond the last is the last.
      {"NextPage", "<< /Subtype /Link /A << /S /Named /N /NextPage >> >>", {}, "", 4, 5, 750, std::nullopt},
      {"NextPage on the last page", "<< /Subtype /Link /A << /S /Named /N /NextPage >> >>", {}, "", 9, 9, 790,
       std::nullopt},
      {"PrevPage on the first page", "<< /Subtype /Link /A << /S /Named /N /PrevPage >> >>", {}, "", 0, -1,
       kUntouched, std::nullopt},
      {"LastPage", "<< /Subtype /Link /A << /S /Named /N /LastPage >> >>", {}, "", 2, 9, 790, std::nullopt},
      {"FirstPage", "<< /Subtype /Link /A << /S /Named /N /FirstPage >> >>", {}, "", 2, 0, 700, std::nullopt},
      {"the last GoTo decides, and it misses",
       "<< /Subtype /Link /A << /S /GoTo /D [6 0 R /Fit] /Next << /S /GoTo /D [99 0 R /Fit] >> >> >>", {}, "", 0,
       -1, kUntouched, std::nullopt},
      {"integer page beyond the document", "<< /Subtype /Link /Dest [12 /XYZ 0 10 0] >>", {}, "", 0, 9, 10,
       std::nullopt},
      {"integer page beyond the document, Fit", "<< /Subtype /Link /Dest [12 /Fit] >>", {}, "", 0, 9, 790,
       std::nullopt},
      {"GoTo whose Next loops back", "<< /Subtype /Link /A 14 0 R >>",
       {"<< /S /GoTo /D [4 0 R /XYZ 0 20 0] /Next 15 0 R >>", "<< /S /URI /URI () /Next 14 0 R >>"}, "", 0, 1,
       20, u""},
      {"Widget with a URI", "<< /Subtype /Widget /A << /S /URI /URI (mailto:x@example.com) >> >>", {}, "", 0, -1,
       kUntouched, u"mailto:x@example.com"},
      {"Widget's AA D", "<< /Subtype /Widget /AA << /D << /S /GoTo /D [10 0 R /Fit] >> >> >>", {}, "", 0, 7,
       770, std::nullopt},
      {"Text annotations hold no action", "<< /Subtype /Text /A << /S /URI /URI (http://t.example/) >> >>", {}, "",
       0, -1, kUntouched, std::nullopt},
      {"URI in UTF-16", "<< /Subtype /Link /A << /S /URI /URI <FEFF0068003A00E9> >> >>", {}, "", 0, -1, kUntouched,
       u"h:\u00E9"},
      // A relative URI is resolved against the base URI of the catalog.
      {"relative URI against the base", "<< /Subtype /Link /A << /S /URI /URI (./relative_link.txt) >> >>", {},
       "/URI << /Base (http://example.com/) >>", 0, -1, kUntouched, u"http://example.com/relative_link.txt"},
      {"base through a reference", "<< /Subtype /Link /A << /S /URI /URI (../up/x?q#f) >> >>",
       {"<< /Base (http://example.com/docs/a.pdf) >>"}, "/URI 14 0 R", 0, -1, kUntouched,
       u"http://example.com/up/x?q#f"},
      {"base and URI in other encodings", "<< /Subtype /Link /A << /S /URI /URI (caf\\351) >> >>", {},
       "/URI << /Base <FEFF0068003A002F002F0065002F> >>", 0, -1, kUntouched, u"h://e/caf\u00E9"},
      {"a URI of its own scheme", "<< /Subtype /Link /A << /S /URI /URI (mailto:x@example.com) >> >>", {},
       "/URI << /Base (http://example.com/) >>", 0, -1, kUntouched, u"mailto:x@example.com"},
      {"a base without a scheme", "<< /Subtype /Link /A << /S /URI /URI (x.txt) >> >>", {},
       "/URI << /Base (example.com/) >>", 0, -1, kUntouched, u"x.txt"},
      {"a URI dictionary without a base", "<< /Subtype /Link /A << /S /URI /URI (x.txt) >> >>", {},
       "/URI << /Base 3 >>", 0, -1, kUntouched, u"x.txt"},
  };
  for (const AnnotCase& c : cases) {
    // The order fixes the object numbers: the annotation becomes 13 and the extra objects follow
    // from 14, as the references inside the cases expect.
    std::vector<std::string> objects = {c.annot};
    objects.insert(objects.end(), c.more.begin(), c.more.end());
    auto opened = OpenNavDoc(NavPdf(c.catalog, objects));
    ASSERT_TRUE(opened) << c.name;
    CPDFDoc& doc = opened->doc;
    CPDFObj ref;
    // Must name the object number NavPdf gives to the first extra object.
    ref.SetRef(13, 0);
    std::unique_ptr<CPDFAnnot> annot(CPDFAnnot::Create(&doc.store, nullptr, &ref));
    ASSERT_TRUE(annot) << c.name;
    // The product is already a raw fixed-point value, so it goes in as int64_t, the reverse of
    // Points.
    CKLFixed height = static_cast<int64_t>(kUntouched * CKLFixed::kOne);
    EXPECT_EQ(doc.GetAnnotDest(c.current, annot.get(), &height), c.page) << c.name;
    EXPECT_EQ(Points(height), c.height) << c.name;
    CPDFStrUTF16 uri;
    // The lookup fills `uri` while the arguments are evaluated. Text takes the string by reference
    // and reads it only in its body, so it sees the filled string in whichever order the arguments
    // are evaluated.
    EXPECT_EQ(Text(doc.GetAnnotURI(annot.get(), &uri), uri), c.uri) << c.name;
  }
}

// With a null annotation or item, the page lookups give -1 and leave the height at 7, and the text
// lookups report 0 for nothing delivered.
TEST(DocTargetsTest, NoAnnotationOrItem) {
  auto opened = OpenNavDoc(NavPdf(""));
  ASSERT_TRUE(opened);
  CPDFDoc& doc = opened->doc;
  CKLFixed height = 7;
  CPDFStrUTF16 out;
  EXPECT_EQ(doc.GetAnnotDest(0, nullptr, &height), -1);
  EXPECT_EQ(doc.GetOutlineDest(nullptr, &height), -1);
  EXPECT_EQ(height, 7);
  EXPECT_EQ(doc.GetAnnotURI(nullptr, &out), 0);
  EXPECT_EQ(doc.GetOutlineURI(nullptr, &out), 0);
  EXPECT_EQ(doc.GetOutlineFile(nullptr, &out), 0);
}

// One outline item and its expected answers. Unlike AnnotCase it has no current page, and a miss
// is expected as page -1 with height 0. `file` is the name a Launch or remote action hands over.
struct OutlineCase {
  const char* name;
  std::string item;  // object 14, under the root 13
  std::vector<std::string> more;  // objects 15 on
  std::string catalog;
  int32_t page;
  double height;
  std::optional<std::u16string> uri;
  std::optional<std::u16string> file;
};

// Runs the same kinds of destination through outline items and adds the file lookup. The three
// lookups are independent: an item may give a URI and a page, or a file and no page.
TEST(DocTargetsTest, OutlineTargets) {
  // NextPage alone gives no page, as there is no current page to count from, while FirstPage and
  // LastPage still resolve to 0 and 9. A GoToR yields its file but page -1, because the page in
  // its D belongs to the other document. A GoToE without a file name does not end the search: the
  // Launch after it supplies D.EXE, its DOS name preferred to the Mac one.
  const OutlineCase cases[] = {
      {"Fit: the page's height", "<< /Dest [7 0 R /Fit] >>", {}, "", 4, 740, std::nullopt, std::nullopt},
      {"XYZ: its top", "<< /Dest [7 0 R /XYZ 0 500 0] >>", {}, "", 4, 500, std::nullopt, std::nullopt},
      {"FitR: its top", "<< /Dest [7 0 R /FitR 10 20 30 40] >>", {}, "", 4, 40, std::nullopt, std::nullopt},
      {"named, XYZ", "<< /Dest (n) >>", {"<< /Names [(n) [7 0 R /XYZ 0 500 0] (v) [7 0 R /FitV 10]] >>"},
       "/Names << /Dests 15 0 R >>", 4, 500, std::nullopt, std::nullopt},
      {"named, FitV", "<< /A << /S /GoTo /D /v >> >>", {"<< /Names [(n) [7 0 R /XYZ 0 500 0] (v) [7 0 R /FitV 10]] >>"},
       "/Names << /Dests 15 0 R >>", 4, 740, std::nullopt, std::nullopt},
      {"named, missing", "<< /Dest (gone) >>", {}, "/Dests << /here [4 0 R /Fit] >>", -1, 0, std::nullopt,
       std::nullopt},
      {"FirstPage", "<< /A << /S /Named /N /FirstPage >> >>", {}, "", 0, 700, std::nullopt, std::nullopt},
      {"NextPage alone", "<< /A << /S /Named /N /NextPage >> >>", {}, "", -1, 0, std::nullopt, std::nullopt},
      {"LastPage", "<< /A << /S /Named /N /LastPage >> >>", {}, "", 9, 790, std::nullopt, std::nullopt},
      {"XYZ with a null top: the page's height", "<< /Dest [7 0 R /XYZ null null null] >>", {}, "", 4, 740,
       std::nullopt, std::nullopt},
      {"FitB: the page's height", "<< /Dest [7 0 R /FitB] >>", {}, "", 4, 740, std::nullopt, std::nullopt},
      {"integer page beyond the document: the last page", "<< /Dest [12 /Fit] >>", {}, "", 9, 790, std::nullopt,
       std::nullopt},
      {"beyond the document, XYZ", "<< /Dest [12 /XYZ 0 30 0] >>", {}, "", 9, 30, std::nullopt, std::nullopt},
      {"Launch", "<< /A << /S /Launch /F (run.bat) >> >>", {}, "", -1, 0, std::nullopt, u"run.bat"},
      {"GoToR with a Unix name only", "<< /A << /S /GoToR /F << /Unix (u.pdf) >> /D [0 /Fit] >> >>", {}, "", -1,
       0, std::nullopt, u"u.pdf"},
      {"GoToE passed over without names, then a Launch",
       "<< /A << /S /GoToE /D [0 /Fit] /Next << /S /Launch /F << /DOS (D.EXE) /Mac (m) >> >> >> >>", {}, "", -1, 0,
       std::nullopt, u"D.EXE"},
      {"an empty URI still counts", "<< /A << /S /URI /URI () >> >>", {}, "", -1, 0, u"", std::nullopt},
      {"URI and GoTo", "<< /A << /S /URI /URI (http://o.example/) /Next << /S /GoTo /D [3 0 R /XYZ 0 5 0] >> >> >>",
       {}, "", 0, 5, u"http://o.example/", std::nullopt},
      {"relative URI against the base", "<< /A << /S /URI /URI (b.html#top) >> >>", {},
       "/URI << /Base (https://o.example/a/index.html) >>", -1, 0, u"https://o.example/a/b.html#top", std::nullopt},
  };
  for (const OutlineCase& c : cases) {
    // Object 13 is the outline root, and its First points at the item, object 14. Extra objects
    // therefore start at 15, one later than in the annotation cases.
    std::vector<std::string> objects = {"<< /First 14 0 R >>", c.item};
    objects.insert(objects.end(), c.more.begin(), c.more.end());
    auto opened = OpenNavDoc(NavPdf("/Outlines 13 0 R " + c.catalog, objects));
    ASSERT_TRUE(opened) << c.name;
    CPDFDoc& doc = opened->doc;
    const CPDFOutlineItem* item = doc.GetOutlineRoot();
    ASSERT_NE(item, nullptr) << c.name;
    // Starts nonzero so that the cases expecting 0 prove the lookup wrote it. An existing item
    // without a page clears the height, whereas a null item leaves it alone.
    CKLFixed height = 3;
    EXPECT_EQ(doc.GetOutlineDest(item, &height), c.page) << c.name;
    EXPECT_EQ(Points(height), c.height) << c.name;
    CPDFStrUTF16 uri, file;
    EXPECT_EQ(Text(doc.GetOutlineURI(item, &uri), uri), c.uri) << c.name;
    EXPECT_EQ(Text(doc.GetOutlineFile(item, &file), file), c.file) << c.name;
  }
}

// Where a destination's view begins on its page as shown (points above the bottom of the crop
// box turned by the rotation), for outline items and links alike; the figures are those of
// mutool's outline listing (its page height less its distance from the top), but for the two
// rotated cases it leaves unturned (FitV, FitR), which follow the page as it is turned.
TEST(DocTargetsTest, DestinationsLandWhereThePageShowsThem) {
  // Unrotated, the top is y less the box's bottom: 600 - 100 = 500. Turned by 90, the left edge is
  // shown on top and the 612-point width becomes the height, so x decides: 612 - 400 = 212, and
  // without an x the result is the full 612. At 270 the left edge is at the bottom: 400 - 50 =
  // 350. At 180, y counts down from the box's top: 700 - 300 = 400. Swapped FitR corners give the
  // same 400 as ordered ones.
  const struct {
    const char* page;  // the page's own entries
    const char* dest;  // after its page
    double top;
  } cases[] = {
      {"/MediaBox [0 100 500 700]", "/XYZ 0 600 0", 500},
      {"/MediaBox [0 100 500 700]", "/FitH 400", 300},
      {"/MediaBox [0 100 500 700]", "/FitR 50 200 300 500", 400},
      {"/MediaBox [0 100 500 700]", "/FitR 300 500 50 200", 400},
      {"/MediaBox [0 100 500 700]", "/Fit", 600},
      {"/MediaBox [0 0 612 792] /CropBox [0 50 612 742]", "/XYZ 0 600 0", 550},
      {"/MediaBox [0 0 612 792] /CropBox [0 50 612 742]", "/FitBH 400", 350},
      {"/MediaBox [0 0 612 792] /Rotate 90", "/XYZ 400 300 0", 212},
      {"/MediaBox [0 0 612 792] /Rotate 90", "/XYZ null 300 null", 612},  // the left decides
      {"/MediaBox [0 0 612 792] /Rotate 90", "/FitH 400", 612},
      {"/MediaBox [0 0 612 792] /Rotate 90", "/FitV 200", 412},
      {"/MediaBox [0 0 612 792] /Rotate 90", "/FitR 100 200 300 500", 512},
      {"/MediaBox [0 0 612 792] /CropBox [50 60 562 742] /Rotate 270", "/XYZ 400 300 0", 350},
      {"/MediaBox [0 100 500 700] /Rotate 180", "/XYZ 100 300 0", 400},
      {"/MediaBox [0 100 500 700] /Rotate -180", "/FitH 600", 100},
  };
  for (const auto& c : cases) {
    // The outline item and the link share one destination string, so any difference between their
    // results comes from the lookup paths.
    const std::string dest = std::string("[3 0 R ") + c.dest + "]";
    const std::string pdf = kltest::MakePdf({"<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
                                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                             std::string("<< /Type /Page /Parent 2 0 R ") + c.page + " >>",
                                             "<< /First 5 0 R >>", "<< /Title (t) /Dest " + dest + " >>",
                                             "<< /Subtype /Link /Rect [0 0 1 1] /Dest " + dest + " >>"});
    auto opened = OpenNavDoc(pdf);
    ASSERT_TRUE(opened) << c.page;
    CPDFDoc& doc = opened->doc;
    CKLFixed height = 0;
    EXPECT_EQ(doc.GetOutlineDest(doc.GetOutlineRoot(), &height), 0);
    EXPECT_NEAR(Points(height), c.top, 1e-6) << c.page << " " << c.dest;
    CPDFObj ref;
    // Object 6 is the link. The page lists no Annots, so the annotation is made straight from its
    // reference.
    ref.SetRef(6, 0);
    std::unique_ptr<CPDFAnnot> annot(CPDFAnnot::Create(&doc.store, nullptr, &ref));
    ASSERT_TRUE(annot);
    // Cleared so that the link's lookup cannot pass on the height left by the outline's.
    height = 0;
    EXPECT_EQ(doc.GetAnnotDest(0, annot.get(), &height), 0);
    EXPECT_NEAR(Points(height), c.top, 1e-6) << c.page << " " << c.dest << " (link)";
  }
}

}  // namespace
