// New form XObjects: an in-memory stream object of the store with the form's dictionary and the
// content, held plain until a save compresses it, written as any object is and read back through
// the store and by qpdf.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/obj_writer.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/filters/filter_test_util.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/peer_cache.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;
const std::string kContent = "q 0 0 1 rg 10 10 80 30 re f BT /F1 12 Tf 12 20 Td (Hi) Tj ET Q\n";
const CKLRect kBox{0, 0, 100 * kOne, 50 * kOne};

CPDFRef NewForm(CPDFParser& store, const std::string& content, const CPDFRef& resources) {
  CPDFRef out{-1, -1};
  const CPDFRef& returned = store.NewFormXObject(
      out, kBox, reinterpret_cast<const uint8_t*>(content.data()), static_cast<int32_t>(content.size()),
      resources);
  EXPECT_EQ(&returned, &out);
  return out;
}

// The value written in PDF syntax.
std::string Written(CPDFObj& value) {
  CKLStreamMem out;
  EXPECT_TRUE(value.Write(&out, nullptr));
  return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
}

// Plain while the document is drawn; the same dictionary with FlateDecode once a save compresses
// it; the same content either way.
TEST(FormXObject, WrittenWithItsDictionaryAndDecodedAsGiven) {
  struct Case {
    CPDFRef resources;
    const char* keys;  // the dictionary before its Length value ends
    const char* compressedKeys;
  };
  const Case cases[] = {
      {{7, 0},
       "<</BBox[0 0 100 50]/Length %d/Resources 7 0 R/Subtype/Form/Type/XObject>>",
       "<</BBox[0 0 100 50]/Filter/FlateDecode/Length %d/Resources 7 0 R"
       "/Subtype/Form/Type/XObject>>"},
      {{0, 0},
       "<</BBox[0 0 100 50]/Length %d/Subtype/Form/Type/XObject>>",
       "<</BBox[0 0 100 50]/Filter/FlateDecode/Length %d/Subtype/Form/Type/XObject>>"},
  };
  CPDFParser store;
  ASSERT_TRUE(store.SetXRefSize(12));
  int32_t expected = 12;
  std::vector<CPDFRef> made;
  auto check = [&](const CPDFRef& ref, const char* keys) {
    CPDFObj form;
    store.FetchObject(form, ref);
    ASSERT_EQ(form.tag, PDFOBJ_STREAM);
    EXPECT_EQ(form.stream->objNum, ref.num);
    EXPECT_EQ(form.stream->plainData, 1);
    char head[160];
    std::snprintf(head, sizeof head, keys, form.stream->rawLength);
    const std::string text = Written(form);
    EXPECT_EQ(text.substr(0, text.find("\nstream\n")), head);
    EXPECT_EQ(text.size(), std::string(head).size() + 8 + form.stream->rawLength + 10);
    const kltest::Bytes decoded = kltest::Drain(store.OpenStream(form.stream));
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), kContent);
  };
  for (const Case& c : cases) {
    const CPDFRef ref = NewForm(store, kContent, c.resources);
    EXPECT_EQ(ref.num, expected++);
    EXPECT_EQ(ref.gen, 0);
    check(ref, c.keys);
    made.push_back(ref);
  }
  store.DeflateHeldStreams();
  for (size_t i = 0; i < made.size(); ++i) check(made[i], cases[i].compressedKeys);
}

TEST(FormXObject, NothingIsMadeWhenItCannotBe) {
  CPDFParser store;
  ASSERT_TRUE(store.SetXRefSize(5));
  // No content takes no number.
  for (const uint8_t* content :
       {static_cast<const uint8_t*>(nullptr), reinterpret_cast<const uint8_t*>("q")}) {
    CPDFRef out{9, 9};
    store.NewFormXObject(out, kBox, content, content ? 0 : 3, CPDFRef{4, 0});
    EXPECT_EQ(out.num, 0);
    EXPECT_EQ(out.gen, 0);
  }
  EXPECT_EQ(store.NewObjNum(), 5u);
  // With every number taken, the one past the object limit gets no slot: the reference names
  // nothing, no object is stored, and a save would say why.
  store.nextObjNum = static_cast<int32_t>(kl_limits::kMaxObjectNumber) + 1;
  store.lowFree = kl_limits::kMaxObjectNumber + 1;
  EXPECT_EQ(NewForm(store, kContent, CPDFRef{4, 0}).num, 0);
  EXPECT_EQ(store.newObjs.Count(), 0);
  EXPECT_TRUE(store.numbersExhausted);
}

// A one-page file whose page draws the new form: qpdf finds no syntax or stream encoding error in
// it and decodes the form's data to the content.
TEST(FormXObject, PeerReadsTheSavedForm) {
  if (!kltest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  CPDFParser store;
  ASSERT_TRUE(store.SetXRefSize(5));
  const CPDFRef ref = NewForm(store, kContent, CPDFRef{6, 0});
  ASSERT_EQ(ref.num, 5);
  store.DeflateHeldStreams();
  CPDFObj form;
  store.FetchObject(form, ref);
  const std::string pdf = kltest::MakePdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
      " /Resources << /XObject << /Fm0 5 0 R >> >> >>",
      kltest::StreamObject("", "q 1 0 0 1 50 50 cm /Fm0 Do Q"),
      Written(form),
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
  });
  const std::string path = kltest::TempDir() + "/new_form.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, pdf));
  const kltest::ToolResult check = kltest::RunPeer({"qpdf", "--check", path});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.errTail;
  const kltest::ToolResult data =
      kltest::RunPeer({"qpdf", "--show-object=5", "--filtered-stream-data", path});
  EXPECT_EQ(data.exitCode, 0) << data.errTail;
  EXPECT_EQ(data.out, kContent);
}

}  // namespace
