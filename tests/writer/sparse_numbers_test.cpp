// Object numbers far beyond what a file's size would number densely: a file of a few hundred
// bytes whose page content is object 150001, or a number near the largest one, is read, drawn,
// saved and copied whole, through a classic table, a cross-reference stream or the repair scan.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/limits.h"
#include "core/pdf_doc.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/peer_cache.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"
#include "tests/writer/saving_doc.h"

namespace {

using kltest::RgbImage;

enum class XRefKind { kTable, kStream, kNone };

// Big-endian field of `width` bytes.
std::string Field(uint64_t v, int width) {
  std::string out(static_cast<size_t>(width), '\0');
  for (int i = width - 1; i >= 0; --i, v >>= 8) out[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
  return out;
}

// A page of 200 x 200 points filled red by content stream `number`; its cross-reference data a
// classic table, a stream (object 4) or none at all, for the repair scan to find, declaring `size`
// (0: number + 1).
std::string SparsePdf(int64_t number, XRefKind kind, int64_t declared = 0) {
  std::string text = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::pair<int64_t, size_t>> at;
  const auto obj = [&](int64_t n, const std::string& body) {
    at.emplace_back(n, text.size());
    text += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  obj(1, "<</Type/Catalog/Pages 2 0 R>>");
  obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
  obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents " + std::to_string(number) + " 0 R>>");
  obj(number, kltest::StreamObject("", "1 0 0 rg 20 20 160 160 re f"));
  const size_t xref = text.size();
  const std::string size = std::to_string(declared ? declared : number + 1);
  if (kind == XRefKind::kTable) {
    char row[24];
    text += "xref\n0 4\n0000000000 65535 f \n";
    for (size_t i = 0; i < 3; ++i) {
      std::snprintf(row, sizeof row, "%010zu 00000 n \n", at[i].second);
      text += row;
    }
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", at[3].second);
    text += std::to_string(number) + " 1\n" + row + "trailer\n<</Size " + size + "/Root 1 0 R>>\n";
  } else if (kind == XRefKind::kStream) {
    std::string rows = Field(0, 1) + Field(0, 4);
    for (size_t i = 0; i < 3; ++i) rows += Field(1, 1) + Field(at[i].second, 4);
    rows += Field(1, 1) + Field(xref, 4) + Field(1, 1) + Field(at[3].second, 4);
    text += "4 0 obj\n" +
            kltest::StreamObject("/Type/XRef/Size " + size + "/Index[0 5 " + std::to_string(number) +
                                     " 1]/W[1 4 0]/Root 1 0 R",
                                 rows) +
            "\nendobj\n";
  } else {
    text += "trailer\n<</Size " + size + "/Root 1 0 R>>\n%%EOF\n";
    return text;
  }
  return text + "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// True when the middle of page 1 is red.
bool RedMiddle(const std::optional<RgbImage>& page) {
  if (!page || page->width == 0) return false;
  const uint8_t* p = page->At(page->width / 2, page->height / 2);
  return p[0] > 200 && p[1] < 60 && p[2] < 60;
}

bool DrawnRed(const std::string& path) {
  return RedMiddle(kltest::RenderWithKelvo(kltest::ReadFile(path).value_or(std::vector<uint8_t>{}), 0, 36));
}

// The peers' view of a file: qpdf finds nothing wrong and pdftoppm draws the page red (asked only
// with `draw`: it takes seconds over a table of 8 million entries).
void ExpectPeersReadWhole(const std::string& path, bool draw) {
  if (kltest::HaveTool("qpdf")) {
    const kltest::ToolResult check = kltest::RunPeer({"qpdf", "--check", path});
    EXPECT_EQ(check.exitCode, 0) << path << "\n" << check.out << check.errTail;
  }
  if (draw && kltest::HaveTool("pdftoppm")) {
    const std::string image = path + ".ppm";
    ASSERT_EQ(kltest::RunTool({"pdftoppm", "-r", "36", "-singlefile", path, path}).exitCode, 0) << path;
    EXPECT_TRUE(RedMiddle(kltest::ReadPnm(image))) << path;
  }
}

TEST(SparseObjectNumbers, AreDrawnSavedAndCopiedWhole) {
  struct Case {
    int64_t number;
    XRefKind kind;
  };
  const Case cases[] = {
      {150001, XRefKind::kTable},
      {150001, XRefKind::kStream},
      {150001, XRefKind::kNone},
      {kl_limits::kMaxObjectNumber - 1, XRefKind::kTable},
      // The largest number: the copy's own cross-reference stream takes a free number below it.
      {kl_limits::kMaxObjectNumber, XRefKind::kStream},
  };
  const std::string dir = kltest::TempDir();
  int i = 0;
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.number) + " xref " + std::to_string(static_cast<int>(c.kind));
    const std::string path = dir + "/sparse" + std::to_string(i++) + ".pdf";
    const std::string pdf = SparsePdf(c.number, c.kind);
    kltest::SaveFuzzSeed("document", "sparse-" + std::to_string(i), pdf);
    ASSERT_TRUE(kltest::WriteFile(path, pdf));
    EXPECT_TRUE(DrawnRed(path)) << name;

    const std::string copy = path + ".copy.pdf";
    {
      kltest::SavingDoc doc(path, "");
      ASSERT_TRUE(doc.IsOpen()) << name;
      // The number costs an entry of its own, not a table reaching up to it.
      EXPECT_LE(doc.doc.store.entryCount, kl_limits::kMinXRefEntries) << name;
      CKLStreamFile out;
      out.file = KLOpenRegularFile(kltest::Utf16(copy).c_str(), u"wb+");
      ASSERT_NE(out.file, nullptr);
      ASSERT_EQ(doc.doc.SaveToStream(&out, nullptr), 1) << name;
      // An update of the file itself (a new Info with its ModDate) keeps the object reachable.
      ASSERT_TRUE(doc.Save()) << name;
    }
    EXPECT_TRUE(DrawnRed(copy)) << name;
    EXPECT_TRUE(DrawnRed(path)) << name << " after Save";
    ExpectPeersReadWhole(copy, c.number < 1000000);
    ExpectPeersReadWhole(path, c.number < 1000000);
  }
}

// The Size of the last trailer or cross-reference stream of the file; -1 when none is found.
int64_t LastSize(const std::string& bytes) {
  const size_t at = bytes.rfind("/Size");
  return at == std::string::npos ? -1 : std::strtoll(bytes.c_str() + at + 5, nullptr, 10);
}

// The page content is object 8,388,608, one past the largest number the store holds: the
// update's section would have to list what the store cannot know (its Size fell to the numbers
// known, and readers took every object above for absent), so the save is refused with the
// number, and the file stays as it was.
TEST(SparseObjectNumbers, UpdateOfAFileDefiningNumbersPastTheLimitIsRefused) {
  constexpr int64_t kPast = kl_limits::kMaxObjectNumber + 1;
  const struct {
    const char* label;
    std::string pdf;
    int64_t number;
  } cases[] = {
      {"classic table", SparsePdf(kPast, XRefKind::kTable), kPast},
      {"found by the repair scan", SparsePdf(kPast, XRefKind::kNone), kPast},
  };
  const std::string dir = kltest::TempDir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir + "/past" + std::to_string(&c - cases) + ".pdf";
    ASSERT_TRUE(kltest::WriteFile(path, c.pdf));
    kltest::SavingDoc doc(path, "");
    ASSERT_TRUE(doc.IsOpen());
    EXPECT_FALSE(doc.Save());
    EXPECT_EQ(doc.doc.store.saveProblem, CPDFParser::kSaveBeyondLimit);
    EXPECT_EQ(doc.doc.store.saveProblemObject, c.number);
    EXPECT_EQ(kltest::ReadFile(path), std::vector<uint8_t>(c.pdf.begin(), c.pdf.end()));
  }
}

// A Size past the largest number names no object: the update goes through, its new objects (the
// Info that takes the ModDate, a cross-reference stream) numbered above the highest object the
// file holds, and its Size one more than the highest number it holds then.
TEST(SparseObjectNumbers, ASizePastTheLimitThatNoObjectReachesRefusesNoUpdate) {
  const struct {
    const char* label;
    XRefKind kind;
    int64_t declared;
  } cases[] = {
      {"a table's Size", XRefKind::kTable, 9000000},
      {"one past the limit", XRefKind::kTable, kl_limits::kMaxObjectNumber + 2},
      {"a stream's Size", XRefKind::kStream, 9000000},
  };
  constexpr int64_t kHighest = 150001;
  const std::string dir = kltest::TempDir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string pdf = SparsePdf(kHighest, c.kind, c.declared);
    const std::string path = dir + "/overstated" + std::to_string(&c - cases) + ".pdf";
    ASSERT_TRUE(kltest::WriteFile(path, pdf));
    {
      kltest::SavingDoc doc(path, "");
      ASSERT_TRUE(doc.IsOpen());
      ASSERT_TRUE(doc.Save());
      EXPECT_EQ(doc.doc.store.saveProblem, CPDFParser::kSaveFine);
      ASSERT_EQ(doc.doc.store.info.tag, PDFOBJ_REF);
      EXPECT_EQ(doc.doc.store.info.ref.num, kHighest + 1);
    }
    const std::vector<uint8_t> bytes = kltest::ReadFile(path).value_or(std::vector<uint8_t>{});
    const std::string saved(bytes.begin(), bytes.end());
    EXPECT_EQ(saved.compare(0, pdf.size(), pdf), 0);
    EXPECT_GT(saved.size(), pdf.size());
    const int64_t lastSize = LastSize(saved);
    EXPECT_GE(lastSize, kHighest + 2);
    EXPECT_LE(lastSize, kHighest + 3);
    EXPECT_TRUE(DrawnRed(path));
    ExpectPeersReadWhole(path, true);
  }
}

// A file whose trailer declares more numbers than its objects use, past what the entries cover
// densely, and whose update lists only Info: the update's Size is never below the Size of the
// section it follows.
TEST(SparseObjectNumbers, UpdateSizeNeverFallsBelowTheFilesSize) {
  constexpr int64_t kDeclared = 5000000;
  std::string pdf = kltest::MakePdf({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                     "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R>>",
                                     kltest::StreamObject("", "1 0 0 rg 20 20 160 160 re f"), "<</Title (declared)>>"},
                                    "/Info 5 0 R");
  const size_t size = pdf.rfind("/Size 6");
  ASSERT_NE(size, std::string::npos);
  pdf.replace(size, 7, "/Size " + std::to_string(kDeclared));
  const std::string original = kltest::TempDir() + "/declared-original.pdf";
  const std::string path = kltest::TempDir() + "/declared.pdf";
  ASSERT_TRUE(kltest::WriteFile(original, pdf));
  ASSERT_TRUE(kltest::WriteFile(path, pdf));
  {
    kltest::SavingDoc doc(path, "");
    ASSERT_TRUE(doc.IsOpen());
    ASSERT_TRUE(doc.Save());
  }
  const std::vector<uint8_t> saved = kltest::ReadFile(path).value_or(std::vector<uint8_t>{});
  EXPECT_EQ(LastSize(std::string(saved.begin(), saved.end())), kDeclared);
  EXPECT_TRUE(DrawnRed(path));
  // qpdf warns of the Size that the objects do not use, in the original as in the update.
  if (kltest::HaveTool("qpdf")) {
    EXPECT_EQ(kltest::RunPeer({"qpdf", "--check", path}).exitCode,
              kltest::RunPeer({"qpdf", "--check", original}).exitCode);
  }
}

}  // namespace
