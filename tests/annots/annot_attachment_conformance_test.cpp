// File attachments against the peers: the exported hexadecimal data is the stream's compressed
// bytes as qpdf shows them, decrypted in an encrypted document; the icons made for attachments
// without an appearance survive a save and draw as pdftoppm draws them; and the real pages that
// hold sounds, screens, rich media, carets and attachments load and draw as the peers draw them.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "annots/annot_attachment.h"
#include "annots/annot_passive.h"
#include "content/page.h"
#include "core/action.h"
#include "core/stream.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"
#include "tests/writer/saving_doc.h"

namespace kltest {
namespace {

// The export writes upper-case digits, so the bytes being compared are brought to the same form.
// The cast to unsigned char is needed because toupper is undefined for negative values.
std::string UpperHex(const std::string& bytes) {
  std::string out = Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A page of 200 x 200 points with the given annotation objects (numbered from 4) and more.
std::string AnnotPage(const std::string& annots, const std::vector<std::string>& more) {
  // Position decides the object number: catalog 1, page tree 2, page 3, so the first entry of
  // `more` becomes object 4. Adding an object in front would break the references written here and
  // in the callers.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [" + annots + "] >>"};
  objects.insert(objects.end(), more.begin(), more.end());
  return MakePdf(objects);
}

// The first annotation of page 1 exported, and the number of its embedded file stream.
struct Exported {
  std::string element;
  // Stays 0 when nothing was exported. No real object has that number, so the caller can test for
  // it.
  int32_t streamNum = 0;
};

// Any failed step gives back an empty result instead of a test failure; the caller then fails on
// streamNum, where it can name the variant at hand.
Exported ExportFirstAnnot(const std::string& path) {
  Exported out;
  OpenedDoc opened(path);
  if (!opened.IsOpen() || opened.doc.LoadCatalog(nullptr) != CPDFDoc::KLERR_OK) return out;
  CPDFPage* page = opened.doc.GetPage(0);
  if (!page) return out;
  int32_t cancel = 0;
  if (page->LockContent(&cancel) == 1 && page->annots.Count() > 0) {
    // The cast gives null for an annotation of another class, and the export is then passed over.
    auto* a = dynamic_cast<CPDFAnnotFileAtt*>(page->annots[0]);
    CKLStreamMem stream;
    if (a && a->ExportXFDF(0, &stream) == 1) {
      // Copied by length, because the stream is local to this block and its bytes are gone once
      // the block ends.
      out.element.assign(reinterpret_cast<const char*>(stream.data), static_cast<size_t>(stream.size));
      out.streamNum = a->file.embeddedFile.stream->objNum;
    }
    page->UnlockContent();
  }
  opened.doc.ReleasePage(page);
  return out;
}

// Cuts out the digits between the opening data tag and the line break before the closing one: from
// `filter="FlateDecode">`, a break, `789C0300`, a break and `</data>` it returns `789C0300`. If
// either mark is absent the result is empty, which cannot equal the digits of a real stream.
std::string DataLine(const std::string& element) {
  const std::string start = "filter=\"FlateDecode\">\n";
  const size_t from = element.find(start);
  const size_t to = element.find("\n</data>");
  if (from == std::string::npos || to == std::string::npos) return "";
  // The start mark is 22 characters long with its line break. Found at 10, with the end mark at
  // 40, it leaves 40 - 10 - 22 = 8 digits.
  return element.substr(from + start.size(), to - from - start.size());
}

// One plain file is written and then encrypted by qpdf in three ways. Each variant must export the
// same digits, so an export that copied the still encrypted bytes would fail on the last three.
TEST(AnnotAttachmentConformance, ExportedDataIsTheStreamAsQpdfShowsItAlsoWhenEncrypted) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " of the attached file\n";
  // Kept apart from the PDF because it is the expected value for every variant.
  const std::string compressed = DeflateText(text);
  // Objects 4, 5 and 6 are the annotation, its file specification and the embedded stream. The
  // name, title and contents hold <, & and quotes, so the XML checks at the end have something to
  // escape.
  const std::string pdf = AnnotPage(
      "4 0 R", {"<< /Type /Annot /Subtype /FileAttachment /Rect [10 10 30 30] /FS 5 0 R /Name /Tag "
                "/T (<Ann> & co) /Contents (a \\(note\\) <here>) >>",
                "<< /Type /Filespec /F (notes & \"more\".txt) /EF << /F 6 0 R >> >>",
                StreamObject("/Type /EmbeddedFile /Filter /FlateDecode", compressed)});
  const std::string plain = TempDir() + "/attachment-plain.pdf";
  ASSERT_TRUE(WriteFile(plain, pdf));
  struct Variant {
    const char* name;
    std::vector<std::string> encrypt;
  };
  // An empty option list means the plain file is used as it is. With a key length of 128,
  // --use-aes chooses between RC4 and AES, and the closing -- ends qpdf's encryption options.
  const Variant variants[] = {
      {"plain", {}},
      {"rc4", {"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--"}},
      {"aes128", {"--encrypt", "", "owner", "128", "--use-aes=y", "--"}},
      {"aes256", {"--encrypt", "", "owner", "256", "--"}},
  };
  std::string elements;
  for (const Variant& v : variants) {
    std::string path = plain;
    if (!v.encrypt.empty()) {
      path = TempDir() + "/attachment-" + v.name + ".pdf";
      // qpdf takes the options first, then the input and the output. The plain file is the input
      // each time, so no variant is built on another.
      std::vector<std::string> argv = {"qpdf"};
      argv.insert(argv.end(), v.encrypt.begin(), v.encrypt.end());
      argv.push_back(plain);
      argv.push_back(path);
      ASSERT_EQ(RunTool(argv).exitCode, 0) << v.name;
    }
    const Exported e = ExportFirstAnnot(path);
    // Stops here on 0, as the number is used next to ask qpdf for the object.
    ASSERT_NE(e.streamNum, 0) << v.name << ": nothing exported";
    // qpdf may renumber objects when it writes a file, so the number comes from the same file that
    // is queried. With --raw-stream-data the Flate filter is not undone, which leaves the
    // compressed bytes.
    const ToolResult raw = RunTool({"qpdf", "--show-object=" + std::to_string(e.streamNum), "--raw-stream-data", path});
    ASSERT_EQ(raw.exitCode, 0) << v.name << raw.errTail;
    const std::string line = DataLine(e.element);
    // The first check compares with qpdf, the second with the bytes put in at the start. The
    // second also relies on qpdf keeping an already Flate-compressed stream as it is, which is its
    // default.
    EXPECT_EQ(line, UpperHex(raw.out)) << v.name;
    EXPECT_EQ(line, UpperHex(compressed)) << v.name;
    elements += e.element;
  }
  // A plain return keeps the checks made so far as a pass; GTEST_SKIP would report the whole test
  // as skipped.
  if (!HaveTool("xmllint")) return;
  const std::string xfdf = TempDir() + "/attachments.xfdf";
  // The exported elements are fragments, and XML allows one root only, so they are wrapped before
  // xmllint parses them together.
  ASSERT_TRUE(WriteFile(xfdf, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xfdf xml:space=\"preserve\"><annots>\n" +
                                  elements + "</annots></xfdf>\n"));
  const ToolResult lint = RunTool({"xmllint", "--noout", xfdf});
  EXPECT_EQ(lint.exitCode, 0) << lint.errTail;
  // Well-formed XML could still carry wrong text, so the escaped values are compared as well,
  // along with the order file, icon, title. No subject stands between them because the annotation
  // has no /Subj.
  EXPECT_NE(elements.find(" file=\"notes &amp; &quot;more&quot;.txt\" icon=\"Tag\" title=\"&lt;Ann&gt; &amp; co\" "),
            std::string::npos)
      << elements;
}

// Four attachments without appearances, one per icon, made when the page loads and saved into
// the file: qpdf finds the file sound, pdftoppm draws the icons in the attachments' colours.
TEST(AnnotAttachmentConformance, IconsSurviveASaveAndDrawAsPdftoppmDrawsThem) {
  if (!HaveTool("pdftoppm") || !HaveTool("qpdf")) GTEST_SKIP() << "pdftoppm or qpdf missing";
  const std::string pdf = AnnotPage(
      "4 0 R 5 0 R 6 0 R 7 0 R",
      {"<< /Type /Annot /Subtype /FileAttachment /FS (a.txt) /Rect [20 120 48 160] /C [1 0 0] /F 4 >>",
       "<< /Type /Annot /Subtype /FileAttachment /FS (a.txt) /Rect [80 120 120 160] /C [0 0.8 0] /Name /Graph >>",
       "<< /Type /Annot /Subtype /FileAttachment /FS (a.txt) /Rect [140 120 168 188] /C [0 0 1] /Name /Paperclip >>",
       "<< /Type /Annot /Subtype /FileAttachment /FS (a.txt) /Rect [20 40 60 74] /C [1 1 0] /Name /Tag >>"});
  const std::string path = TempDir() + "/attachment-icons.pdf";
  ASSERT_TRUE(WriteFile(path, pdf));
  ChangeAnnotsAndSave(path, 0, 4, [](CKLArray<CPDFAnnot*>& annots) {
    for (CPDFAnnot* a : annots) {
      // None of the four dictionaries has an /AP, so an appearance found here was made on loading.
      EXPECT_NE(a->appearance, nullptr);
      EXPECT_TRUE(a->SetSubject("s", 1));  // a change stores the drawing
    }
  });
  const ToolResult check = RunTool({"qpdf", "--check", path});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.errTail;
  // Read after the save, so that both renderers get the stored icons and not the input written
  // above.
  const std::optional<std::vector<uint8_t>> saved = ReadFile(path);
  ASSERT_TRUE(saved);

  // The peer counts pages from 1 and the engine from 0. At 72 dpi a point is one pixel, which lets
  // the probes below be given in page points.
  const std::optional<RgbImage> peer = RenderWithPeer(Peer::kPdftoppm, path, 1, 72);
  const std::optional<RgbImage> ours = RenderWithKelvo(*saved, 0, 72, nullptr, true);
  ASSERT_TRUE(peer && ours);
  // Image rows run downwards while page points run upwards, hence 200 - y: a point at height 156
  // is in row 44. The green of 0.8 becomes 0.8 * 255 = 204.
  struct Probe {
    int x, y;
    uint8_t r, g, b;
  };
  // The pin's head, the Graph's tallest bar, the tag's body below its hole; the page elsewhere.
  const Probe probes[] = {{34, 200 - 156, 255, 0, 0}, {112, 200 - 139, 0, 204, 0}, {48, 200 - 65, 255, 255, 0},
                          {100, 100, 255, 255, 255}};
  for (const Probe& p : probes) {
    // Pointers avoid copying the images, and their identity tells the messages below which
    // renderer was wrong.
    for (const RgbImage* image : {&*peer, &*ours}) {
      const uint8_t* px = image->At(p.x, p.y);
      EXPECT_NEAR(px[0], p.r, 8) << (image == &*ours ? "ours" : "pdftoppm") << " at " << p.x << "," << p.y;
      EXPECT_NEAR(px[1], p.g, 8) << (image == &*ours ? "ours" : "pdftoppm") << " at " << p.x << "," << p.y;
      EXPECT_NEAR(px[2], p.b, 8) << (image == &*ours ? "ours" : "pdftoppm") << " at " << p.x << "," << p.y;
    }
  }
  // The probes come first because two blank pages would also agree with each other. This
  // comparison covers the entire page, including the paperclip, which has no probe.
  const PeerComparison r = CompareWithPeers(path, *saved, 144, {Peer::kPdftoppm}, false, true);
  EXPECT_TRUE(r.agrees) << r.detail;
}

TEST(AnnotAttachmentConformance, CorpusMediaPagesLoadAndDrawAsThePeersDrawThem) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  const char* files[] = {"pdfjs/multimedia_annotations.pdf", "pdfjs/issue13447.pdf", "qpdf/annotations.pdf"};
  // Counts the annotations that reached a check. Without it the loop would pass even if no
  // annotation were recognised.
  int media = 0;
  for (const char* name : files) {
    const std::string path = CorpusDir() + "/" + name;
    {
      // The inner block closes the document before the file is read again for the comparison.
      OpenedDoc opened(path);
      ASSERT_TRUE(opened.IsOpen()) << name;
      ASSERT_EQ(opened.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK) << name;
      CPDFPage* page = opened.doc.GetPage(0);
      ASSERT_NE(page, nullptr) << name;
      int32_t cancel = 0;
      ASSERT_EQ(page->LockContent(&cancel), 1) << name;
      for (CPDFAnnot* a : page->annots) {
        if (!a) continue;
        if (auto* s = dynamic_cast<CPDFAnnotSound*>(a)) {
          EXPECT_EQ(s->rate, 22050) << name;
          EXPECT_EQ(s->bitsPerSample, 16) << name;
          EXPECT_EQ(s->encoding, CPDFAnnotSound::kSigned) << name;
          ++media;
        } else if (a->type == CPDFAnnot::kScreen) {
          // An assertion and not an expectation, since the action is dereferenced on the next
          // line.
          ASSERT_NE(a->action, nullptr) << name;
          EXPECT_EQ(a->action->type, CPDFAction::kRendition) << name;
          ++media;
        } else if (auto* r = dynamic_cast<CPDFAnnotRichmedia*>(a)) {
          EXPECT_EQ(r->instances.Count(), 1) << name;
          EXPECT_EQ(r->assets.entries.Count(), 1) << name;
          ++media;
        } else if (a->type == CPDFAnnot::kCaret || a->type == CPDFAnnot::kFileAttachment) {
          // The type field and the C++ class are set apart from each other, so an annotation
          // marked with one of these types must also be an object of one of the two classes.
          EXPECT_TRUE(dynamic_cast<CPDFAnnotCaret*>(a) || dynamic_cast<CPDFAnnotFileAtt*>(a)) << name;
          ++media;
        }
      }
      page->UnlockContent();
      opened.doc.ReleasePage(page);
    }
    // Sanitizer builds leave out only the drawing comparison; the annotations above have already
    // been checked and counted.
    if (SanitizerBuild()) continue;
    const std::optional<std::vector<uint8_t>> bytes = ReadFile(path);
    ASSERT_TRUE(bytes) << name;
    const PeerComparison r = CompareWithPeers(path, *bytes, 72, {Peer::kPdftoppm, Peer::kMutool}, false, true);
    EXPECT_TRUE(r.agrees) << name << ": " << r.detail;
  }
  // The minimum is for the three files together, not for each.
  EXPECT_GE(media, 7);
}

}  // namespace
}  // namespace kltest
