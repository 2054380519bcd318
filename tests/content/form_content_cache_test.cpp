// The document's one parse of each form stream: shared by every form drawing the stream, kept
// for later pages within a bound once no form holds it, never served for bytes stored anew, and
// safe for inline images whose colour space comes from the resources of the drawing page.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "content/form_content_cache.h"
#include "content/op_list.h"
#include "content/page.h"
#include "content/xobject.h"
#include "core/memory.h"
#include "core/pdf_doc.h"
#include "core/pdf_parser.h"
#include "tests/content/loaded_form.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"

namespace {

using kltest::LoadedForm;

// Stores `content` as the new data of stream `number`, as any writer of the document does.
void StoreContent(CPDFParser& store, int32_t number, const std::string& content) {
  uint8_t* data = static_cast<uint8_t*>(KLAlloc(content.size()));
  ASSERT_NE(data, nullptr);
  std::memcpy(data, content.data(), content.size());
  CPDFDict dict;
  dict.SetName("Subtype", "Form");
  ASSERT_TRUE(store.SetOwnStreamObj(CPDFRef{number, 0}, &dict, data, static_cast<int32_t>(content.size())));
}

TEST(FormContentCache, FormsOfOneStreamShareOneParseKeptAfterTheLastGoes) {
  kltest::MemStore mem;
  mem.AddStream(1, "/Subtype /Form /BBox [0 0 10 10]", "0 0 m 5 5 l S");
  mem.AddStream(2, "/Subtype /Form /BBox [0 0 10 10]", "1 g");
  CPDFParser& store = mem.Open();
  std::unique_ptr<CPDFForm> first = LoadedForm(store, 1);
  std::unique_ptr<CPDFForm> second = LoadedForm(store, 1);
  ASSERT_NE(first->ops, nullptr);
  EXPECT_EQ(first->ops->OpCount(), 3);
  EXPECT_EQ(second->ops, first->ops);
  EXPECT_NE(LoadedForm(store, 2)->ops, first->ops);
  const CPDFOpList* parse = first->ops;
  first.reset();
  second.reset();
  // The next page drawing the form finds the parse.
  EXPECT_EQ(LoadedForm(store, 1)->ops, parse);
}

// A form that gives its reading back leaves no parse behind, but one that another form holds
// stays with it; read again, the form parses its content anew, and that parse, of a stream read
// before, stays kept once given back.
TEST(FormContentCache, ParsesGivenBackByUnloadGoWithTheirLastHolder) {
  kltest::MemStore mem;
  mem.AddStream(1, "/Subtype /Form /BBox [0 0 10 10]", "0 0 m 5 5 l S");
  CPDFParser& store = mem.Open();
  std::unique_ptr<CPDFForm> first = LoadedForm(store, 1);
  std::unique_ptr<CPDFForm> second = LoadedForm(store, 1);
  first->Unload();
  EXPECT_EQ(first->ops, nullptr);
  ASSERT_NE(second->ops, nullptr);
  EXPECT_EQ(second->ops->OpCount(), 3);
  second->Unload();
  EXPECT_EQ(store.formContentCache->UnusedCount(), 0);
  CPDFObj stream;
  store.FetchObject(stream, CPDFRef{1, 0});
  EXPECT_EQ(store.formContentCache->Find(CPDFRef{1, 0}, stream.stream), nullptr);
  first->Load();
  ASSERT_NE(first->ops, nullptr);
  EXPECT_EQ(first->ops->OpCount(), 3);
  const CPDFOpList* parse = first->ops;
  first->Unload();
  EXPECT_EQ(store.formContentCache->UnusedCount(), 1);
  EXPECT_EQ(LoadedForm(store, 1)->ops, parse);
}

// The streams whose parses went are remembered within the bound of kept parses: past it they are
// all forgotten, and the next parse of each goes too.
TEST(FormContentCache, StreamsLetGoAreRememberedWithinTheBound) {
  const int32_t forms = static_cast<int32_t>(CPDFFormContentCache::kMaxUnusedForms) + 1;
  kltest::MemStore mem;
  for (int32_t i = 1; i <= forms; ++i) mem.AddStream(i, "/Subtype /Form /BBox [0 0 10 10]", "0 0 m");
  CPDFParser& store = mem.Open();
  for (int32_t i = 1; i <= forms; ++i) LoadedForm(store, i)->Unload();
  EXPECT_EQ(store.formContentCache->UnusedCount(), 0);
  LoadedForm(store, 1)->Unload();
  EXPECT_EQ(store.formContentCache->UnusedCount(), 0);
  LoadedForm(store, forms)->Unload();
  EXPECT_EQ(store.formContentCache->UnusedCount(), 1);
}

TEST(FormContentCache, ContentStoredAnewIsParsedAgain) {
  kltest::MemStore mem;
  mem.AddStream(1, "/Subtype /Form /BBox [0 0 10 10]", "0 0 m");
  CPDFParser& store = mem.Open(10);
  std::unique_ptr<CPDFForm> held = LoadedForm(store, 1);
  LoadedForm(store, 1);  // kept without holders too

  StoreContent(store, 1, "0 0 m 1 1 l 2 2 l S");
  std::unique_ptr<CPDFForm> changed = LoadedForm(store, 1);
  ASSERT_NE(changed->ops, nullptr);
  EXPECT_EQ(changed->ops->OpCount(), 4);
  EXPECT_EQ(held->ops->OpCount(), 1);  // its holder keeps the old parse

  // The same through a form that replaces its content, with a form reading the stream after.
  const std::string next = "0 0 m S";
  const CKLRect box{0, 0, 10 * CKLFixed::kOne, 10 * CKLFixed::kOne};
  changed->SetContent(box, reinterpret_cast<const uint8_t*>(next.data()), static_cast<int32_t>(next.size()));
  EXPECT_EQ(changed->ops->OpCount(), 2);
  EXPECT_EQ(LoadedForm(store, 1)->ops->OpCount(), 2);
  EXPECT_EQ(held->ops->OpCount(), 1);
}

TEST(FormContentCache, UnheldParsesStayWithinTheBound) {
  struct Case {
    const char* what;
    int32_t forms;
    std::string content;
  };
  const std::string bigString = "(" + std::string(1 << 20, 'x') + ") Tj";
  const Case cases[] = {
      {"many small forms", static_cast<int32_t>(CPDFFormContentCache::kMaxUnusedForms) + 10, "0 0 m"},
      {"forms of 1 MB strings", 18, bigString},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kltest::MemStore mem;
    for (int32_t i = 1; i <= c.forms; ++i) mem.AddStream(i, "/Subtype /Form /BBox [0 0 10 10]", c.content);
    CPDFParser& store = mem.Open();
    for (int32_t i = 1; i <= c.forms; ++i) LoadedForm(store, i);
    const CPDFFormContentCache* cache = store.formContentCache;
    ASSERT_NE(cache, nullptr);
    EXPECT_LE(cache->UnusedCount(), CPDFFormContentCache::kMaxUnusedForms);
    EXPECT_LE(cache->UnusedBytes(), CPDFFormContentCache::kMaxUnusedFormBytes);
    EXPECT_GT(cache->UnusedCount(), 1);
    // The least recently used went first.
    CPDFObj oldest, newest;
    store.FetchObject(oldest, CPDFRef{1, 0});
    store.FetchObject(newest, CPDFRef{c.forms, 0});
    EXPECT_EQ(store.formContentCache->Find(CPDFRef{1, 0}, oldest.stream), nullptr);
    EXPECT_NE(store.formContentCache->Find(CPDFRef{c.forms, 0}, newest.stream), nullptr);
  }
}

// Two pages draw one form without resources of its own; its inline image names a colour space
// that each page's resources define differently.
std::vector<uint8_t> TwoPalettesPdf() {
  const std::string form = "BI /W 2 /H 1 /CS /C0 /BPC 8 /F /AHx ID 0001> EI";
  const std::string page = "q 20 0 0 10 0 0 cm /F Do Q";
  const std::string pdf = kltest::MakePdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 10] /Contents 5 0 R /Resources 7 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 10] /Contents 5 0 R /Resources 8 0 R >>",
      kltest::StreamObject("", page),
      kltest::StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", form),
      "<< /ColorSpace << /C0 [/Indexed /DeviceRGB 1 <FF000000FF00>] >> /XObject << /F 6 0 R >> >>",
      "<< /ColorSpace << /C0 [/Indexed /DeviceRGB 1 <0000FFFFFF00>] >> /XObject << /F 6 0 R >> >>",
  });
  return std::vector<uint8_t>(pdf.begin(), pdf.end());
}

// The channel that dominates the left half of the page: 'r', 'g' or 'b' (managed colour is near
// the palette's, not equal to it).
char LeftColour(CPDFDoc& doc, int page) {
  const std::optional<kltest::RgbImage> image = kltest::RenderPage(doc, page, 72, false);
  if (!image) return '?';
  const uint8_t* p = image->At(5, 5);
  if (p[0] > 200 && p[1] < 60 && p[2] < 60) return 'r';
  if (p[2] > 200 && p[0] < 60 && p[1] < 60) return 'b';
  return '?';
}

TEST(FormContentCache, InlineImagesTakeTheColourSpaceOfTheDrawingPage) {
  kltest::OpenedDoc opened(TwoPalettesPdf());
  ASSERT_TRUE(opened.IsOpen());
  CPDFDoc& doc = opened.doc;
  ASSERT_EQ(doc.LoadCatalog(kltest::ProcessResEnv()), CPDFDoc::KLERR_OK);
  // One page stays loaded while the other draws the same parse, goes and comes back.
  for (int held : {1, 0}) {
    SCOPED_TRACE(held);
    const char own = held == 0 ? 'r' : 'b', other = held == 0 ? 'b' : 'r';
    CPDFPage* page = doc.GetPage(held);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->LockContent(nullptr));
    EXPECT_EQ(LeftColour(doc, held), own);
    EXPECT_EQ(LeftColour(doc, 1 - held), other);
    EXPECT_EQ(LeftColour(doc, 1 - held), other);
    EXPECT_EQ(LeftColour(doc, held), own);
    page->UnlockContent();
    doc.ReleasePage(page);
  }
  EXPECT_EQ(LeftColour(doc, 1), 'b');
  EXPECT_EQ(LeftColour(doc, 0), 'r');
}

}  // namespace
