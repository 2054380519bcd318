// Object numbers far beyond what a file's size would number densely: a file of a few hundred
// bytes whose page content is object 150001, or a number near the largest one, is read, drawn,
// saved and copied whole, through a classic table, a cross-reference stream or the repair scan.
#include <gtest/gtest.h>

#include <cstdint>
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
// classic table, a stream (object 4) or none at all, for the repair scan to find.
std::string SparsePdf(int64_t number, XRefKind kind) {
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
  const std::string size = std::to_string(number + 1);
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

}  // namespace
