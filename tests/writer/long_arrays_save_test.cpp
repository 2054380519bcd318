// Arrays longer than a parsed array used to hold (130,592 items) come through a complete copy
// and an edit saved into the file whole: an Ink annotation's points (qpdf reads the saved files),
// a form's Fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "annots/annot.h"
#include "core/pdf_doc.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/peer_cache.h"
#include "tests/support/test_support.h"
#include "tests/writer/saving_doc.h"

namespace {

// The numbers of the first path of the InkList of object `number` as qpdf reads the file; -1
// when qpdf cannot show the object.
int64_t QpdfInkNumbers(const std::string& path, int64_t number) {
  const kltest::ToolResult shown = kltest::RunPeer({"qpdf", "--show-object=" + std::to_string(number), path});
  const size_t key = shown.out.find("/InkList");
  const size_t open = shown.out.find('[', shown.out.find('[', key) + 1);
  const size_t close = shown.out.find(']', open);
  if (shown.exitCode != 0 || key == std::string::npos || open == std::string::npos || close == std::string::npos) {
    return -1;
  }
  std::istringstream items(shown.out.substr(open + 1, close - open - 1));
  int64_t count = 0;
  for (std::string item; items >> item;) ++count;
  return count;
}

// The items of the copy's AcroForm Fields, as the engine's object store reads the copy.
int64_t FieldsOfCopy(const std::string& copy) {
  CKLStreamFile file;
  file.file = KLOpenRegularFile(kltest::Utf16(copy).c_str(), u"rb");
  if (!file.file) return -1;
  CPDFParser store;
  store.source = &file;
  store.fileSize = file.GetSize(&file);
  if (store.LoadXRefSection(store.FindStartXRef()) != 1) return -1;
  CPDFObj catalog, form, fields;
  CPDFParser::CopyResolved(&store, catalog, &store.root);
  if (catalog.tag != PDFOBJ_DICT) return -1;
  CPDFParser::CopyResolved(&store, form, catalog.dict->Find("AcroForm"));
  if (form.tag != PDFOBJ_DICT) return -1;
  CPDFParser::CopyResolved(&store, fields, form.dict->Find("Fields"));
  return fields.tag == PDFOBJ_ARRAY ? fields.array->count : -1;
}

// Writes the complete copy of the document at `path` into `copy`.
bool SaveCopy(kltest::SavingDoc& doc, const std::string& copy) {
  CKLStreamFile out;
  out.file = KLOpenRegularFile(kltest::Utf16(copy).c_str(), u"wb+");
  return out.file && doc.doc.SaveToStream(&out, nullptr) == 1;
}

TEST(LongArraysSave, InkOfSeventyThousandPointsKeepsThemThroughACopyAndAnEdit) {
  if (!kltest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  // One path of 70,000 points: 140,000 numbers, 560 KB.
  constexpr int64_t kNumbers = 140000;
  std::string ink = "[";
  for (int64_t i = 0; i < kNumbers / 2; ++i) ink += std::to_string(i % 500) + " " + std::to_string(i % 700) + " ";
  ink += "]";
  const std::string pdf = kltest::MakePdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
       "<< /Type /Annot /Subtype /Ink /Rect [0 0 500 700] /C [0 0 1] /InkList [" + ink + "] >>"});
  const std::string path = kltest::TempDir() + "/ink.pdf";
  const std::string copy = path + ".copy.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, pdf));
  {
    kltest::SavingDoc doc(path, "");
    ASSERT_TRUE(doc.IsOpen());
    ASSERT_TRUE(SaveCopy(doc, copy));
  }
  EXPECT_EQ(QpdfInkNumbers(copy, 4), kNumbers);

  kltest::ChangeAnnotsAndSave(path, 0, 1, [](CKLArray<CPDFAnnot*>& annots) { annots[0]->SetColor(0xFFFF0000); });
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(QpdfInkNumbers(path, 4), kNumbers);
}

TEST(LongArraysSave, FormOfMoreFieldsThanTheOldBoundSavesThemAll) {
  constexpr int32_t kFields = 131000;
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};
  std::string fields = "<< /Fields [";
  for (int32_t i = 0; i < kFields; ++i) fields += std::to_string(5 + i) + " 0 R ";
  objects.push_back(fields + "] >>");
  for (int32_t i = 0; i < kFields; ++i) objects.push_back("<< /FT /Tx /T (f" + std::to_string(i) + ") >>");
  const std::string path = kltest::TempDir() + "/fields.pdf";
  const std::string copy = path + ".copy.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, kltest::MakePdf(objects)));
  {
    kltest::SavingDoc doc(path, "");
    ASSERT_TRUE(doc.IsOpen());
    ASSERT_TRUE(SaveCopy(doc, copy));
  }
  EXPECT_EQ(FieldsOfCopy(copy), kFields);
}

}  // namespace
