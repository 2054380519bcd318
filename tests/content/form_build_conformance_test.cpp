// A form XObject of a page given new content in place, as appearance builders do: a font for new
// text and a translucent graphics state bound in its resources, the file saved, then read by the
// peers: qpdf finds it sound, pdftotext finds the text, and our rendering agrees with theirs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/resources.h"
#include "content/xobject.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "fonts/font.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/writer/saving_doc.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

// Replaces the content of a page's form XObject, saves the file and has outside tools judge the
// result. The font and graphics state must be bound in the form before the content is built,
// because the text is encoded by the font found through the form's resources and the operators use
// the bound names. The saved bytes are then checked for structure, extracted text and rendering.
std::string Written(CPDFFont* font, const std::u16string& text) {
  CKLStreamMem out;
  font->WriteText(text.c_str(), 1, &out);
  return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
}

TEST(FormBuildConformance, NewFormContentSurvivesTheSaveAndThePeers) {
  for (const char* tool : {"qpdf", "pdftotext", "pdftoppm"}) {
    if (!kltest::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  }
  const std::string path = kltest::TempDir() + "/form_build.pdf";
  ASSERT_TRUE(kltest::WriteFile(
      path, kltest::MakePdf({
                "<< /Type /Catalog /Pages 2 0 R >>",
                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 160] /Contents 4 0 R"
                " /Resources << /XObject << /Fm0 5 0 R >> >> >>",
                kltest::StreamObject("", "1 0 0 rg 0 0 150 160 re f q 1 0 0 1 40 40 cm /Fm0 Do Q"),
                kltest::StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Matrix [3 0 0 3 0 0]", "0 0 1 1 re f"),
                "<< /Type /ExtGState /ca 0.5 >>",
            })));
  {
    // The scope closes the document before the tools and our own renderer read the saved file at
    // the same path.
    kltest::SavingDoc doc(path, "");
    ASSERT_TRUE(doc.IsOpen());
    CPDFParser& store = doc.doc.store;
    CPDFFont* added = store.AddFontFromFile("DejaVuSans");
    if (!added) GTEST_SKIP() << "DejaVu Sans is not installed";
    const CPDFRef fontRef = added->objRef;
    CPDFForm form;
    form.store = &store;
    store.FetchObject(form.value, CPDFRef{5, 0});
    ASSERT_EQ(form.AddFont(&store, "KLF001", fontRef), 1);
    ASSERT_EQ(form.AddExtGState(&store, "GS0", CPDFRef{6, 0}), 1);
    // The form's resources hold a reference of their own.
    ReleaseFontRef(added);
    ASSERT_NE(form.resources, nullptr);
    const CPDFResEntry<CPDFFont>* bound = form.resources->FindFont("KLF001");
    ASSERT_TRUE(bound && bound->object);
    EXPECT_EQ(bound->object->objRef.num, fontRef.num);
    // The graphics state applies only between q and Q, so the rectangle is half transparent and
    // the text opaque. The form sits at 40, 40 and is 220 wide, so its blue blends with red up to
    // x 150 and with white beyond.
    const std::string content = "q /GS0 gs 0 0 1 rg 0 0 220 80 re f Q BT 0 g /KLF001 28 Tf 12 30 Td " +
                                Written(bound->object, u"Kelvo form") + "ET\n";
    // The box matches the rectangle drawn. The old one-unit box would clip nearly everything, and
    // the old matrix would scale it by three.
    form.SetContent(CKLRect{0, 0, 220 * kOne, 80 * kOne}, reinterpret_cast<const uint8_t*>(content.data()),
                    static_cast<int32_t>(content.size()));
    ASSERT_TRUE(form.IsValid());
    ASSERT_TRUE(doc.Save());
  }
  const std::vector<uint8_t> saved = *kltest::ReadFile(path);

  const kltest::ToolResult check = kltest::RunTool({"qpdf", "--check", path});
  // qpdf exits with 0 only when it reports neither errors nor warnings.
  EXPECT_EQ(check.exitCode, 0) << check.out << check.errTail;
  const kltest::ToolResult text = kltest::RunTool({"pdftotext", path, "-"});
  ASSERT_EQ(text.exitCode, 0);
  // Finding the words needs character codes that the saved font maps back to Unicode, not just
  // glyphs that look right.
  EXPECT_NE(text.out.find("Kelvo form"), std::string::npos) << text.out;

  const kltest::PeerComparison r =
      kltest::CompareWithPeers(path, saved, 72, {kltest::Peer::kPdftoppm, kltest::Peer::kMutool}, true);
  EXPECT_TRUE(r.agrees) << r.detail;
}

}  // namespace
