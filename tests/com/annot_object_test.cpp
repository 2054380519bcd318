// KelvoAnnot and KelvoPage: the accessors of an annotation object on a document opened by a
// KelvoDoc, what a save of that document then holds, the rights of an encrypted document, page
// references, and objects used after their document was closed. The annotation object is made
// only inside the module (by the viewer), so these tests make it from the classes themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "annots/annot.h"
#include "com/error_object.h"
#include "com/kelvo_annot.h"
#include "com/kelvo_doc.h"
#include "com/kelvo_page.h"
#include "com/page_index.h"
#include "com/shared_doc.h"
#include "content/page.h"
#include "core/page_node.h"
#include "core/pdf_doc.h"
#include "tests/com/doc_test_support.h"
#include "tests/support/engine_render.h"
#include "tests/support/json_lite.h"

namespace kltest {
namespace {

// Objects 4 to 10: the annotations of the one page.
std::string AnnotatedPdf() {
  return MakePdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R] >>",
      "<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /F 2 /C [1 0 0] /BS << /W 1 /S /D /D [3 2 1] >> >>",
      "<< /Type /Annot /Subtype /Text /Rect [60 60 80 80] /F 128 /C [0 1 0] /Contents (note) >>",
      "<< /Type /Annot /Subtype /Highlight /Rect [0 0 9 9] /F 4 /C [1 1 0] >>",
      "<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 9 9] /C [0 0 1] >>",
      "<< /Type /Annot /Subtype /Circle /Rect [100 100 200 200] /T (Ann) >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] >>",
      "<< /Type /Annot /Subtype /Square /Rect [300 300 340 340] /F 1 /C [0 0 1] >>",
  });
}

enum { kSquare, kText, kHighlight, kFileAttachment, kCircle, kLink, kInvisible };

// A KelvoDoc made from the classes, and KelvoAnnot objects for the annotations of its page 0.
class AnnotObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    path_ = TempDir() + "/annot-object-" + std::to_string(++serial) + ".pdf";
    ASSERT_TRUE(WriteFile(path_, AnnotatedPdf()));
    CComObject<CKelvoDoc>* doc = nullptr;
    ASSERT_EQ(CComObject<CKelvoDoc>::CreateInstance(&doc), S_OK);
    doc_ = doc;
    doc_->AddRef();
  }
  void TearDown() override {
    if (doc_) doc_->Release();
  }

  int Open(const std::string& path, const char* password = nullptr) {
    Bstr p(path);
    Bstr pw = password ? Bstr(std::string(password)) : Bstr();
    KELVO_ERROR code = KLERR_RENDER_CANCEL;
    EXPECT_EQ(doc_->OpenPath(p, pw, &code), S_OK);
    return code;
  }

  CPDFDoc* Engine() const { return doc_->SharedDoc() ? doc_->SharedDoc()->doc : nullptr; }

  // A KelvoAnnot for annotation `i` of page 0, made as the viewer makes one: while it holds
  // the page loaded itself.
  IKelvoAnnot* Annot(int i) {
    CKLSharedDoc* shared = doc_->SharedDoc();
    if (!shared) return nullptr;
    CPDFPage* page = shared->doc->GetPage(0);
    int32_t cancel = 0;
    if (!page || !shared->doc->LoadPageContent(page, &cancel)) return nullptr;
    IKelvoAnnot* out = nullptr;
    if (i < page->annots.Count()) {
      EXPECT_EQ(CKelvoAnnot::Create(shared, 0, page->annots[i], &out), S_OK);
    }
    shared->doc->UnloadPageContent(page);
    shared->doc->ReleasePage(page);
    return out;
  }

  // The dictionary of object `num` as a save would write it.
  CPDFObj Stored(int num) {
    CPDFObj out;
    Engine()->store.FetchObject(out, CPDFRef{num, 0});
    return out;
  }

  // `plain` encrypted by qpdf into `locked` with the right to annotate alone, opened with the user
  // password.
  void OpenAnnotateOnly(const std::string& plain, const std::string& locked) {
    ASSERT_EQ(
        RunTool({"qpdf", "--encrypt", "user", "owner", "256", "--modify=annotate", "--", plain, locked}).exitCode, 0);
    ASSERT_EQ(Open(locked, "user"), KLERR_OK);
  }

  // Annotation 0 given the stroke colour `argb`, which it reads back, and the document saved.
  void ExpectStrokeEditSaved(ULONG argb);

  // Page object `num` turned a quarter: a change made outside any annotation edit.
  CPDFObj TurnedPage(int num) {
    CPDFObj page = Stored(num);
    if (page.tag == PDFOBJ_DICT) page.dict->SetInt("Rotate", 90);
    return page;
  }

  // Under the annotate right alone, a save after page `num` is turned is refused with its reason;
  // the document is closed, and `file` stays as it was.
  void ExpectPageChangeRefused(const std::string& file, int num) {
    const std::vector<uint8_t> before = ReadFile(file).value();
    const CPDFObj page = TurnedPage(num);
    ASSERT_EQ(page.tag, PDFOBJ_DICT);
    Engine()->store.SetObj(num, 0, page);
    VARIANT_BOOL saved = VARIANT_TRUE;
    EXPECT_EQ(doc_->Save(&saved), S_OK);
    EXPECT_EQ(saved, VARIANT_FALSE);
    EXPECT_EQ(TakeErrorDescription(),
              u"the document's permissions allow only changes to annotations and form fields without the owner password");
    doc_->Close();
    EXPECT_EQ(ReadFile(file), before);
  }

  std::string path_;
  CComObject<CKelvoDoc>* doc_ = nullptr;
};

// A property read through its accessor, which must answer S_OK; 7 shows an untouched result.
template <class T>
T Get(IKelvoAnnot* a, HRESULT (STDMETHODCALLTYPE IKelvoAnnot::*get)(T*)) {
  T v = static_cast<T>(7);
  EXPECT_EQ((a->*get)(&v), S_OK);
  return v;
}
VARIANT_BOOL Hidden(IKelvoAnnot* a) { return Get(a, &IKelvoAnnot::get_Hidden); }
VARIANT_BOOL Locked(IKelvoAnnot* a) { return Get(a, &IKelvoAnnot::get_Locked); }
ULONG Stroke(IKelvoAnnot* a) { return Get(a, &IKelvoAnnot::get_StrokeColor); }
ULONG Fill(IKelvoAnnot* a) { return Get(a, &IKelvoAnnot::get_FillColor); }
float Width(IKelvoAnnot* a) { return Get(a, &IKelvoAnnot::get_StrokeWidth); }
LONG Type(IKelvoAnnot* a) { return Get(a, &IKelvoAnnot::get_Type); }
VARIANT_BOOL SetDash(IKelvoAnnot* a, std::vector<float> values, LONG count) {
  VARIANT_BOOL v = 7;
  EXPECT_EQ(a->SetStrokeDash(values.data(), count, &v), S_OK);
  return v;
}
std::optional<std::u16string> Text(IKelvoAnnot* a, HRESULT (STDMETHODCALLTYPE IKelvoAnnot::*get)(BSTR*)) {
  BSTR out = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ((a->*get)(&out), S_OK);
  return Take(out);
}
int64_t StoredInt(const CPDFObj& dict, const char* key) {
  const CPDFObj* v = dict.tag == PDFOBJ_DICT ? dict.dict->Find(key) : nullptr;
  return v && v->tag == PDFOBJ_INT ? v->Int32() : -1;
}

void AnnotObjectTest::ExpectStrokeEditSaved(ULONG argb) {
  IKelvoAnnot* annot = Annot(0);
  ASSERT_TRUE(annot);
  EXPECT_EQ(annot->put_StrokeColor(argb), S_OK);
  EXPECT_EQ(Stroke(annot), argb);
  annot->Release();
  VARIANT_BOOL saved = VARIANT_FALSE;
  EXPECT_EQ(doc_->Save(&saved), S_OK);
  EXPECT_EQ(saved, VARIANT_TRUE);
  EXPECT_EQ(TakeErrorDescription(), u"");
}

TEST_F(AnnotObjectTest, FlagsAndTypes) {
  ASSERT_EQ(Open(path_), KLERR_OK);
  IKelvoAnnot* square = Annot(kSquare);
  IKelvoAnnot* text = Annot(kText);
  IKelvoAnnot* highlight = Annot(kHighlight);
  ASSERT_TRUE(square && text && highlight);
  EXPECT_EQ(Type(square), 5);
  EXPECT_EQ(Type(text), 1);

  // F = 2 reads hidden; true sets both bits, false clears them and writes F again.
  EXPECT_EQ(Hidden(square), VARIANT_TRUE);
  EXPECT_EQ(square->put_Hidden(VARIANT_TRUE), S_OK);
  EXPECT_EQ(StoredInt(Stored(4), "F") & 3, 3);
  EXPECT_EQ(Hidden(square), VARIANT_TRUE);
  EXPECT_EQ(square->put_Hidden(VARIANT_FALSE), S_OK);
  EXPECT_EQ(StoredInt(Stored(4), "F"), 0);
  EXPECT_EQ(Hidden(square), VARIANT_FALSE);

  EXPECT_EQ(Locked(text), VARIANT_TRUE);       // F = 0x80
  EXPECT_EQ(Locked(highlight), VARIANT_FALSE);  // F = 0x04
  EXPECT_EQ(square->put_Locked(VARIANT_TRUE), S_OK);
  EXPECT_EQ(Locked(square), VARIANT_TRUE);
  EXPECT_EQ(square->put_ReadOnly(VARIANT_TRUE), S_OK);
  VARIANT_BOOL readOnly = 0;
  EXPECT_EQ(square->get_ReadOnly(&readOnly), S_OK);
  EXPECT_EQ(readOnly, VARIANT_TRUE);
  EXPECT_EQ(StoredInt(Stored(4), "F"), 0xC0);

  // F = 1 (invisible) reads hidden too; false clears it, and true sets both bits.
  IKelvoAnnot* invisible = Annot(kInvisible);
  ASSERT_TRUE(invisible);
  EXPECT_EQ(Hidden(invisible), VARIANT_TRUE);
  EXPECT_EQ(invisible->put_Hidden(VARIANT_FALSE), S_OK);
  EXPECT_EQ(StoredInt(Stored(10), "F") & 3, 0);
  EXPECT_EQ(Hidden(invisible), VARIANT_FALSE);
  EXPECT_EQ(invisible->put_Hidden(VARIANT_TRUE), S_OK);
  EXPECT_EQ(StoredInt(Stored(10), "F") & 3, 3);

  EXPECT_EQ(square->get_Hidden(nullptr), E_POINTER);
  for (IKelvoAnnot* a : {square, text, highlight, invisible}) a->Release();
}

TEST_F(AnnotObjectTest, ColoursWidthAndDashByType) {
  ASSERT_EQ(Open(path_), KLERR_OK);
  IKelvoAnnot* square = Annot(kSquare);
  IKelvoAnnot* text = Annot(kText);
  IKelvoAnnot* highlight = Annot(kHighlight);
  IKelvoAnnot* attachment = Annot(kFileAttachment);
  ASSERT_TRUE(square && text && highlight && attachment);

  // A Text annotation has no stroke: 0, and a put does nothing; its fill is its C.
  EXPECT_EQ(Stroke(text), 0u);
  EXPECT_EQ(text->put_StrokeColor(0xFF123456), S_OK);
  EXPECT_EQ(Stroke(text), 0u);
  EXPECT_EQ(Fill(text), 0xFF00FF00u);
  // A FileAttachment shows its fill but does not take one.
  EXPECT_EQ(Fill(attachment), 0xFF0000FFu);
  EXPECT_EQ(attachment->put_FillColor(0xFFFF0000), S_OK);
  EXPECT_EQ(Fill(attachment), 0xFF0000FFu);

  // A colour change taken leaves no error object behind; one not taken gives no reason here.
  KLReportError(IID_IKelvoAnnot, u"test", u"stale");
  EXPECT_EQ(square->put_StrokeColor(0xFF00FF00), S_OK);
  EXPECT_EQ(Stroke(square), 0xFF00FF00u);
  IErrorInfo* info = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
  KLReportError(IID_IKelvoAnnot, u"test", u"stale");
  EXPECT_EQ(attachment->put_FillColor(0xFFFF0000), S_OK);
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);

  EXPECT_EQ(square->put_StrokeWidth(1.5f), S_OK);
  EXPECT_EQ(Width(square), 1.5f);
  float dash[3] = {-1, -1, -1};
  LONG n = 0;
  EXPECT_EQ(square->GetStrokeDash(dash, 2, &n), S_OK);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(dash[0], 3.0f);
  EXPECT_EQ(dash[1], 2.0f);
  EXPECT_EQ(dash[2], -1.0f);
  // Nothing copied for a count of 0 or less.
  dash[0] = -1;
  EXPECT_EQ(square->GetStrokeDash(dash, 0, &n), S_OK);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(dash[0], -1.0f);
  EXPECT_EQ(square->GetStrokeDash(dash, 2, nullptr), E_POINTER);

  EXPECT_EQ(SetDash(highlight, {1.0f}, 1), VARIANT_FALSE);
  EXPECT_EQ(Width(highlight), 0.0f);
  EXPECT_EQ(SetDash(square, {4.0f, 1.0f}, 2), VARIANT_TRUE);
  EXPECT_EQ(square->GetStrokeDash(dash, 3, &n), S_OK);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(dash[0], 4.0f);
  for (IKelvoAnnot* a : {square, text, highlight, attachment}) a->Release();
}

TEST_F(AnnotObjectTest, HostFloatsOutsideTheRangeAreRefused) {
  ASSERT_EQ(Open(path_), KLERR_OK);
  IKelvoAnnot* square = Annot(kSquare);
  ASSERT_NE(square, nullptr);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float width : {nan, inf, -inf, 1e30f, -2.0f}) {
    EXPECT_EQ(square->put_StrokeWidth(width), S_OK);
    EXPECT_EQ(Width(square), 1.0f) << width;
  }
  EXPECT_EQ(SetDash(square, {1.0f, nan}, 2), VARIANT_FALSE);
  EXPECT_EQ(SetDash(square, {1e30f}, 1), VARIANT_FALSE);
  EXPECT_EQ(SetDash(square, {1.0f}, -1), VARIANT_FALSE);
  VARIANT_BOOL set = 7;
  EXPECT_EQ(square->SetStrokeDash(nullptr, 2, &set), S_OK);
  EXPECT_EQ(set, VARIANT_FALSE);
  LONG n = 0;
  EXPECT_EQ(square->GetStrokeDash(nullptr, 0, &n), S_OK);
  EXPECT_EQ(n, 3);
  // Nothing was written: BS is still the file's.
  const CPDFObj stored = Stored(4);
  EXPECT_EQ(StoredInt(*stored.dict->Find("BS"), "W"), 1);
  // Count 0 makes the border solid.
  EXPECT_EQ(SetDash(square, {}, 0), VARIANT_TRUE);
  EXPECT_EQ(square->GetStrokeDash(nullptr, 0, &n), S_OK);
  EXPECT_EQ(n, 0);
  square->Release();
}

TEST_F(AnnotObjectTest, PopupTexts) {
  ASSERT_EQ(Open(path_), KLERR_OK);
  IKelvoAnnot* text = Annot(kText);
  IKelvoAnnot* circle = Annot(kCircle);
  IKelvoAnnot* link = Annot(kLink);
  ASSERT_TRUE(text && circle && link);
  EXPECT_EQ(Text(text, &IKelvoAnnot::get_PopupText), u"note");
  EXPECT_EQ(Text(circle, &IKelvoAnnot::get_PopupLabel), u"Ann");
  // Absent: an empty text, not none.
  EXPECT_EQ(Text(text, &IKelvoAnnot::get_PopupSubj), u"");
  // A Link has no texts of its own.
  EXPECT_EQ(Text(link, &IKelvoAnnot::get_PopupText), std::nullopt);

  EXPECT_EQ(text->put_PopupText(Bstr(std::u16string(u"Hi"))), S_OK);
  const CPDFObj stored = Stored(5);
  const CPDFObj* contents = stored.dict->Find("Contents");
  ASSERT_TRUE(contents && contents->tag == PDFOBJ_STRING);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(contents->str.data), contents->str.length),
            std::string("\xFE\xFF\0H\0i", 6));
  EXPECT_EQ(Text(text, &IKelvoAnnot::get_PopupText), u"Hi");
  // Beyond the BMP, and a null text (the mark alone).
  EXPECT_EQ(circle->put_PopupSubj(Bstr(std::u16string(u"\u00e9\U0001F600"))), S_OK);
  EXPECT_EQ(Text(circle, &IKelvoAnnot::get_PopupSubj), u"\u00e9\U0001F600");
  EXPECT_EQ(circle->put_PopupLabel(nullptr), S_OK);
  EXPECT_EQ(Stored(8).dict->Find("T")->str.length, 2);
  EXPECT_EQ(Text(circle, &IKelvoAnnot::get_PopupLabel), u"");
  EXPECT_EQ(text->get_PopupText(nullptr), E_POINTER);
  for (IKelvoAnnot* a : {text, circle, link}) a->Release();
}

TEST_F(AnnotObjectTest, ObjectsFromTheFactoryReferToNothing) {
  CComObject<CKelvoAnnot>* annot = nullptr;
  ASSERT_EQ(CComObject<CKelvoAnnot>::CreateInstance(&annot), S_OK);
  annot->AddRef();
  EXPECT_EQ(Hidden(annot), 0);
  EXPECT_EQ(Locked(annot), 0);
  EXPECT_EQ(Type(annot), 0);
  EXPECT_EQ(Stroke(annot), 0u);
  EXPECT_EQ(Fill(annot), 0u);
  EXPECT_EQ(Width(annot), 0.0f);
  float dash[1] = {-1};
  LONG n = 7;
  EXPECT_EQ(annot->GetStrokeDash(dash, 1, &n), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(dash[0], -1.0f);
  EXPECT_EQ(SetDash(annot, {1.0f}, 1), VARIANT_FALSE);
  EXPECT_EQ(annot->put_Hidden(VARIANT_TRUE), S_OK);
  EXPECT_EQ(annot->put_StrokeWidth(2.0f), S_OK);
  EXPECT_EQ(annot->put_PopupText(Bstr(std::string("x"))), S_OK);
  EXPECT_EQ(Text(annot, &IKelvoAnnot::get_PopupText), std::nullopt);
  EXPECT_EQ(Text(annot, &IKelvoAnnot::get_PopupSubj), std::nullopt);
  annot->Release();

  CComObject<CKelvoPage>* page = nullptr;
  ASSERT_EQ(CComObject<CKelvoPage>::CreateInstance(&page), S_OK);
  page->AddRef();
  page->Release();

  // An annotation that is not one of the page's is refused.
  ASSERT_EQ(Open(path_), KLERR_OK);
  CPDFAnnot stranger(CPDFAnnot::kSquare);
  IKelvoAnnot* out = reinterpret_cast<IKelvoAnnot*>(0x1);
  EXPECT_EQ(CKelvoAnnot::Create(doc_->SharedDoc(), 0, &stranger, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CKelvoAnnot::Create(doc_->SharedDoc(), 1, &stranger, &out), E_FAIL);
}

TEST_F(AnnotObjectTest, PagesGiveTheirReferenceBack) {
  ASSERT_EQ(Open(path_), KLERR_OK);
  CPDFPage* engine = Engine()->GetPage(0);
  ASSERT_NE(engine, nullptr);
  const int16_t before = KLPageRefCount(engine);
  IKelvoPage* a = nullptr;
  IKelvoPage* b = nullptr;
  ASSERT_EQ(doc_->GetPage(0, &a), S_OK);
  ASSERT_EQ(doc_->GetPage(0, &b), S_OK);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(KLPageRefCount(engine), before + 2);
  // Our own interface tells the index, and leads back to the same object.
  IKLPageIndex* index = nullptr;
  ASSERT_EQ(a->QueryInterface(IID_IKLPageIndex, reinterpret_cast<void**>(&index)), S_OK);
  LONG pageIndex = -1;
  EXPECT_EQ(index->GetPageIndex(&pageIndex), S_OK);
  EXPECT_EQ(pageIndex, 0);
  IKelvoPage* back = nullptr;
  ASSERT_EQ(index->QueryInterface(IID_IKelvoPage, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back, a);
  back->Release();
  index->Release();
  a->AddRef();
  a->Release();
  EXPECT_EQ(KLPageRefCount(engine), before + 2);
  a->Release();
  b->Release();
  EXPECT_EQ(KLPageRefCount(engine), before);
  Engine()->ReleasePage(engine);

  for (LONG index : {-1, 1, 1000}) {
    IKelvoPage* none = reinterpret_cast<IKelvoPage*>(0x1);
    EXPECT_EQ(doc_->GetPage(index, &none), S_OK);
    EXPECT_EQ(none, nullptr) << index;
  }
  EXPECT_EQ(doc_->GetPage(0, nullptr), E_POINTER);
  doc_->Close();
  IKelvoPage* none = reinterpret_cast<IKelvoPage*>(0x1);
  EXPECT_EQ(doc_->GetPage(0, &none), S_OK);
  EXPECT_EQ(none, nullptr);
}

TEST_F(AnnotObjectTest, ObjectsOutliveTheirDocumentsClose) {
  ASSERT_EQ(Open(path_), KLERR_OK);
  IKelvoAnnot* square = Annot(kSquare);
  IKelvoAnnot* text = Annot(kText);
  IKelvoPage* page = nullptr;
  ASSERT_EQ(doc_->GetPage(0, &page), S_OK);
  ASSERT_TRUE(square && text && page);
  EXPECT_EQ(Stroke(square), 0xFFFF0000u);
  doc_->Close();

  // Every accessor answers as for no annotation, and no change is made.
  EXPECT_EQ(Hidden(square), 0);
  EXPECT_EQ(Type(square), 0);
  EXPECT_EQ(Stroke(square), 0u);
  EXPECT_EQ(Width(square), 0.0f);
  LONG n = 7;
  EXPECT_EQ(square->GetStrokeDash(nullptr, 0, &n), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(SetDash(square, {1.0f}, 1), VARIANT_FALSE);
  EXPECT_EQ(square->put_StrokeColor(0xFF00FF00), S_OK);
  EXPECT_EQ(square->put_Hidden(VARIANT_TRUE), S_OK);
  EXPECT_EQ(text->put_PopupText(Bstr(std::string("late"))), S_OK);
  EXPECT_EQ(Text(text, &IKelvoAnnot::get_PopupText), std::nullopt);

  // The last holders free the document; the file is closed once they let go.
  page->Release();
  square->Release();
  text->Release();
  ASSERT_EQ(Open(path_), KLERR_OK);
  IKelvoAnnot* again = Annot(kSquare);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Hidden(again), VARIANT_TRUE);
  EXPECT_EQ(Stroke(again), 0xFFFF0000u);
  // Opening another document closes this one for the objects made on it.
  ASSERT_EQ(Open(path_), KLERR_OK);
  EXPECT_EQ(Type(again), 0);
  again->Release();
}

// Object `num 0 R`'s value in qpdf's JSON.
const JsonValue* QpdfObject(const JsonValue& root, int num) {
  const JsonValue* objects = QpdfJsonObjects(root);
  const JsonValue* obj = objects ? objects->Find("obj:" + std::to_string(num) + " 0 R") : nullptr;
  return obj ? obj->Find("value") : nullptr;
}

double Number(const JsonValue* v) {
  return v && v->kind == JsonValue::kNumber ? std::strtod(v->text.c_str(), nullptr) : -1;
}

// The saved annotation entries, as qpdf reads them.
void ExpectSavedChanges(const std::string& file) {
  const ToolResult json = RunTool({"qpdf", "--json", "--json-key=qpdf", file});
  ASSERT_EQ(json.exitCode, 0) << json.errTail;
  JsonValue root;
  ASSERT_TRUE(JsonReader(json.out).Parse(root));
  const JsonValue* square = QpdfObject(root, 4);
  const JsonValue* text = QpdfObject(root, 5);
  ASSERT_TRUE(square && text) << file;
  const JsonValue* c = square->Find("/C");
  ASSERT_TRUE(c && c->items.size() == 3);
  EXPECT_EQ(Number(&c->items[0]), 0);
  EXPECT_EQ(Number(&c->items[1]), 0);
  EXPECT_EQ(Number(&c->items[2]), 1);
  EXPECT_NEAR(Number(square->Find("/CA")), 0.5, 0.01);
  EXPECT_EQ(Number(square->Find("/F")), 0);
  const JsonValue* ic = square->Find("/IC");
  ASSERT_TRUE(ic && ic->items.size() == 3);
  EXPECT_EQ(Number(&ic->items[0]), 1);
  EXPECT_EQ(Number(&ic->items[2]), 0);
  const JsonValue* bs = square->Find("/BS");
  ASSERT_NE(bs, nullptr);
  EXPECT_EQ(Number(bs->Find("/W")), 1.5);
  ASSERT_NE(bs->Find("/S"), nullptr);
  EXPECT_EQ(bs->Find("/S")->text, "/D");
  const JsonValue* d = bs->Find("/D");
  ASSERT_TRUE(d && d->items.size() == 2);
  EXPECT_EQ(Number(&d->items[0]), 4);
  ASSERT_NE(text->Find("/Contents"), nullptr);
  EXPECT_EQ(text->Find("/Contents")->text, "u:Hi");
  EXPECT_EQ(Number(text->Find("/F")), 131);
}

TEST_F(AnnotObjectTest, SavesKeepTheChanges) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  ASSERT_EQ(Open(path_), KLERR_OK);
  IKelvoAnnot* square = Annot(kSquare);
  IKelvoAnnot* text = Annot(kText);
  ASSERT_TRUE(square && text);
  EXPECT_EQ(square->put_Hidden(VARIANT_FALSE), S_OK);
  EXPECT_EQ(square->put_StrokeColor(0x800000FF), S_OK);
  EXPECT_EQ(square->put_FillColor(0xFFFF0000), S_OK);
  EXPECT_EQ(square->put_StrokeWidth(1.5f), S_OK);
  EXPECT_EQ(SetDash(square, {4.0f, 2.0f}, 2), VARIANT_TRUE);
  EXPECT_EQ(text->put_PopupText(Bstr(std::u16string(u"Hi"))), S_OK);
  EXPECT_EQ(text->put_Hidden(VARIANT_TRUE), S_OK);  // 0x80 | 0x03
  EXPECT_EQ(Fill(square), 0xFFFF0000u);  // the interior keeps the alpha it was given

  const std::string copy = path_ + ".copy.pdf";
  VARIANT_BOOL saved = VARIANT_FALSE;
  EXPECT_EQ(doc_->SaveAs(Bstr(copy), &saved), S_OK);
  EXPECT_EQ(saved, VARIANT_TRUE);
  ExpectSavedChanges(copy);
  saved = VARIANT_FALSE;
  EXPECT_EQ(doc_->Save(&saved), S_OK);
  EXPECT_EQ(saved, VARIANT_TRUE);
  square->Release();
  text->Release();
  doc_->Close();
  ExpectSavedChanges(path_);
  EXPECT_EQ(RunTool({"qpdf", "--check", path_}).exitCode, 0);
}

TEST_F(AnnotObjectTest, WithoutTheRightToAnnotateNothingChanges) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string locked = path_ + ".locked.pdf";
  ASSERT_EQ(RunTool({"qpdf", "--encrypt", "user", "owner", "256", "--annotate=n", "--", path_, locked}).exitCode, 0);
  for (const char* password : {"user", "owner"}) {
    SCOPED_TRACE(password);
    const bool may = std::string(password) == "owner";
    ASSERT_EQ(Open(locked, password), KLERR_OK);
    IKelvoAnnot* square = Annot(kSquare);
    IKelvoAnnot* text = Annot(kText);
    ASSERT_TRUE(square && text);
    EXPECT_EQ(square->put_StrokeColor(0xFF0000FF), S_OK);
    EXPECT_EQ(square->put_FillColor(0xFF0000FF), S_OK);
    EXPECT_EQ(square->put_StrokeWidth(3.0f), S_OK);
    EXPECT_EQ(SetDash(square, {1.0f}, 1), may ? VARIANT_TRUE : VARIANT_FALSE);
    EXPECT_EQ(square->put_Hidden(VARIANT_FALSE), S_OK);
    EXPECT_EQ(square->put_Locked(VARIANT_TRUE), S_OK);
    EXPECT_EQ(square->put_ReadOnly(VARIANT_TRUE), S_OK);
    EXPECT_EQ(text->put_PopupText(Bstr(std::string("changed"))), S_OK);
    // Read access stays.
    EXPECT_EQ(Hidden(square), may ? VARIANT_FALSE : VARIANT_TRUE);
    EXPECT_EQ(Locked(square), may ? VARIANT_TRUE : VARIANT_FALSE);
    EXPECT_EQ(Stroke(square), may ? 0xFF0000FFu : 0xFFFF0000u);
    EXPECT_EQ(Fill(square), may ? 0xFF0000FFu : 0u);
    EXPECT_EQ(Width(square), may ? 3.0f : 1.0f);
    EXPECT_EQ(Text(text, &IKelvoAnnot::get_PopupText), may ? u"changed" : u"note");
    square->Release();
    text->Release();
    doc_->Close();
  }
}

// The right to annotate without the right to change (P bit 6 set, bit 4 clear): an update of
// annotation edits is saved (it used to be refused and the edits lost), one that holds another
// change is refused with its reason, and the file stays as it was.
TEST_F(AnnotObjectTest, TheAnnotateRightSavesAnnotationEditsOnly) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string locked = path_ + ".annotate.pdf";
  ASSERT_EQ(
      RunTool({"qpdf", "--encrypt", "user", "owner", "256", "--modify=annotate", "--", path_, locked}).exitCode, 0);
  const std::string rights = RunTool({"qpdf", "--show-encryption", "--password=user", locked}).out;
  ASSERT_NE(rights.find("modify annotations: allowed"), std::string::npos) << rights;
  ASSERT_NE(rights.find("modify other: not allowed"), std::string::npos) << rights;

  ASSERT_EQ(Open(locked, "user"), KLERR_OK);
  VARIANT_BOOL writeable = VARIANT_FALSE;
  EXPECT_EQ(doc_->get_Writeable(&writeable), S_OK);
  EXPECT_EQ(writeable, VARIANT_TRUE) << "a save of annotation edits can succeed";
  IKelvoAnnot* square = Annot(kSquare);
  IKelvoAnnot* text = Annot(kText);
  ASSERT_TRUE(square && text);
  EXPECT_EQ(square->put_StrokeColor(0xFF0000FF), S_OK);
  EXPECT_EQ(square->put_StrokeWidth(3.0f), S_OK);
  EXPECT_EQ(text->put_PopupText(Bstr(std::string("changed"))), S_OK);
  VARIANT_BOOL saved = VARIANT_FALSE;
  EXPECT_EQ(doc_->Save(&saved), S_OK);
  EXPECT_EQ(saved, VARIANT_TRUE);
  EXPECT_EQ(TakeErrorDescription(), u"");
  square->Release();
  text->Release();

  // A change to the page itself, made by the engine outside an annotation edit.
  ExpectPageChangeRefused(locked, 3);

  // qpdf reads the update, and a new open sees the edits.
  EXPECT_EQ(RunTool({"qpdf", "--check", "--password=user", locked}).exitCode, 0);
  ASSERT_EQ(Open(locked, "user"), KLERR_OK);
  square = Annot(kSquare);
  text = Annot(kText);
  ASSERT_TRUE(square && text);
  EXPECT_EQ(Stroke(square), 0xFF0000FFu);
  EXPECT_EQ(Width(square), 3.0f);
  EXPECT_EQ(Text(text, &IKelvoAnnot::get_PopupText), u"changed");
  square->Release();
  text->Release();
  doc_->Close();

  // With the owner password every change is saved.
  ASSERT_EQ(Open(locked, "owner"), KLERR_OK);
  Engine()->store.SetObj(3, 0, TurnedPage(3));
  saved = VARIANT_FALSE;
  EXPECT_EQ(doc_->Save(&saved), S_OK);
  EXPECT_EQ(saved, VARIANT_TRUE);
  doc_->Close();
}

// A form that leaves its fields' appearances to the reader (NeedAppearances, in a direct AcroForm
// with a direct DR): field 3 has a value and no appearance, field 4 an appearance (object 7, with
// direct resources) that does not show its value, radio button 5 the same drawing (8) for both
// states. Numbered in the order qpdf numbers them, so that its encrypted copy keeps the numbers.
std::string FormToFillPdf() {
  return MakePdf({
      "<< /Type /Catalog /Pages 6 0 R /AcroForm << /Fields [3 0 R 4 0 R 5 0 R] /NeedAppearances true "
      "/DR << /Font << /Helv 2 0 R >> >> >> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /V (Alpha) /Rect [10 150 110 170] /DA (/Helv 10 Tf 0 g) "
      "/MK << /BC [1 0 0] >> >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (b) /V (Beta) /Rect [10 120 110 140] /DA (/Helv 10 Tf 0 g) "
      "/AP << /N 7 0 R >> >>",
      "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 49152 /T (r) /Rect [10 90 30 110] /AS /Off "
      "/AP << /N << /On 8 0 R /Off 8 0 R >> >> >>",
      "<< /Type /Pages /Kids [9 0 R] /Count 1 >>",
      StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /Helv 2 0 R >> >>",
                   "0 0 100 20 re S"),
      StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 0 20 20 re S"),
      "<< /Type /Page /Parent 6 0 R /MediaBox [0 0 200 200] /Annots [3 0 R 4 0 R 5 0 R] >>",
  });
}

// The appearances the engine makes for a form's values as it draws and loads the page are form
// filling: under the annotate right alone they are saved with a widget edit, and the form stays
// where it was (they used to make the save fail and the AcroForm and DR objects of their own).
// A change to the page itself is still refused after them.
TEST_F(AnnotObjectTest, TheAnnotateRightSavesTheFormsOwnAppearances) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string plain = path_ + ".form.pdf", locked = path_ + ".form-annotate.pdf";
  ASSERT_TRUE(WriteFile(plain, FormToFillPdf()));
  OpenAnnotateOnly(plain, locked);
  ASSERT_TRUE(RenderPage(*Engine(), 0, 72, true));
  ExpectStrokeEditSaved(0xFF00FF00);
  const CPDFObj catalog = Stored(1);
  ASSERT_EQ(catalog.tag, PDFOBJ_DICT);
  const CPDFObj* form = catalog.dict->Find("AcroForm");
  ASSERT_TRUE(form && form->tag == PDFOBJ_DICT);
  const CPDFObj* dr = form->dict->Find("DR");
  EXPECT_TRUE(dr && dr->tag == PDFOBJ_DICT);
  // The old appearance of field 4 is left as it was: a new one took its place.
  const CPDFObj old = Stored(7);
  ASSERT_EQ(old.tag, PDFOBJ_STREAM);
  const CPDFObj* resources = old.stream->dict.Find("Resources");
  EXPECT_TRUE(resources && resources->tag == PDFOBJ_DICT);

  ExpectPageChangeRefused(locked, 9);

  // Every field got the appearance drawn for it, in the file qpdf reads.
  EXPECT_EQ(RunTool({"qpdf", "--check", "--password=user", locked}).exitCode, 0);
  const auto object = [&](int number) {
    return RunTool({"qpdf", "--password=user", "--show-object=" + std::to_string(number), locked}).out;
  };
  for (int number : {3, 4}) {
    const std::string widget = object(number);
    EXPECT_NE(widget.find("/AP << /N "), std::string::npos) << widget;
    EXPECT_EQ(widget.find("/AP << /N 7 0 R"), std::string::npos) << widget;
  }
  EXPECT_EQ(object(5).find("/On 8 0 R"), std::string::npos) << object(5);
}

// A FreeText without an appearance draws its first one as its page loads, in the new-text font it
// embeds: annotating, so under the annotate right alone an edit of it is saved with them (it used
// to be refused). A change to the page after it is still refused, and the file stays as it was.
TEST_F(AnnotObjectTest, TheAnnotateRightSavesAFreeTextsFirstAppearanceAndNoOtherChange) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string plain = path_ + ".freetext.pdf", locked = path_ + ".freetext-annotate.pdf";
  ASSERT_TRUE(WriteFile(plain, MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 210] /Annots [4 0 R] >>",
                                        "<< /Type /Annot /Subtype /FreeText /Rect [30 20 129 50] /DA (/Helv 10 Tf 0 g) "
                                        "/Contents <FEFF005A0061014201050063007A006E0069006B> >>"})));
  OpenAnnotateOnly(plain, locked);
  ExpectStrokeEditSaved(0xFFFF0000);
  ExpectPageChangeRefused(locked, 3);
  EXPECT_EQ(RunTool({"qpdf", "--check", "--password=user", locked}).exitCode, 0);
}

// GetPage through the registered module, as a host calls it.
class PageThroughComTest : public DocTest {};

TEST_F(PageThroughComTest, GetPageAndReleaseAfterCloseAndFactoryObjects) {
  ASSERT_EQ(OpenPath(FixturePath("sample.pdf")), KLERR_OK);
  IKelvoPage* first = nullptr;
  IKelvoPage* second = nullptr;
  ASSERT_EQ(doc_->GetPage(0, &first), S_OK);
  ASSERT_EQ(doc_->GetPage(1, &second), S_OK);
  ASSERT_TRUE(first && second);
  IKelvoPage* none = reinterpret_cast<IKelvoPage*>(0x1);
  EXPECT_EQ(doc_->GetPage(2, &none), S_OK);
  EXPECT_EQ(none, nullptr);
  IDispatch* dispatch = nullptr;
  EXPECT_EQ(first->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  ASSERT_NE(dispatch, nullptr);
  dispatch->Release();
  first->Release();
  // A page released after the document was closed, and after its KelvoDoc went.
  EXPECT_EQ(doc_->Close(), S_OK);
  EXPECT_EQ(PageCount(), 0);
  doc_->Release();
  doc_ = nullptr;
  second->Release();

  // Made by the module's factories, they refer to nothing.
  IKelvoAnnot* annot = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_KelvoAnnot, nullptr, CLSCTX_INPROC_SERVER, IID_IKelvoAnnot,
                             reinterpret_cast<void**>(&annot)),
            S_OK);
  EXPECT_EQ(Type(annot), 0);
  EXPECT_EQ(SetDash(annot, {1.0f}, 1), VARIANT_FALSE);
  EXPECT_EQ(Text(annot, &IKelvoAnnot::get_PopupLabel), std::nullopt);
  annot->Release();
  IKelvoPage* page = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_KelvoPage, nullptr, CLSCTX_INPROC_SERVER, IID_IKelvoPage,
                             reinterpret_cast<void**>(&page)),
            S_OK);
  page->Release();
}

}  // namespace
}  // namespace kltest
