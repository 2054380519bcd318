// Changing form XObjects in place: resources moved into an object of their own, ExtGState and font
// entries added with the resources locked at once, fonts bound by name, new content compressed
// and parsed, and the blend-mode question render targets ask. Every change must reach the store.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "content/ext_gstate.h"
#include "content/op_list.h"
#include "content/resources.h"
#include "content/xobject.h"
#include "core/pdf_parser.h"
#include "fonts/font.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;
const char kHelvetica[] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

CPDFObj Value(const std::string& text) {
  CPDFObj v;
  kltest::ParseValue(v, text);
  return v;
}

std::unique_ptr<CPDFForm> FormOf(CPDFParser& store, int32_t number, bool load = true) {
  auto form = std::make_unique<CPDFForm>();
  form->store = &store;
  store.FetchObject(form->value, CPDFRef{number, 0});
  if (load) form->Load();
  return form;
}

// The stream dictionary as the store now holds it.
CPDFObj Stored(CPDFParser& store, int32_t number) {
  CPDFObj v;
  store.FetchObject(v, CPDFRef{number, 0});
  return v;
}

// The category dictionary `key` of a form's Resources as stored (references followed).
CPDFObj StoredCategory(CPDFParser& store, int32_t form, const char* key) {
  CPDFObj stream = Stored(store, form);
  CPDFObj res, category;
  if (stream.tag != PDFOBJ_STREAM) return category;
  CPDFParser::CopyResolved(&store, res, stream.stream->dict.Find("Resources"));
  if (res.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&store, category, res.dict->Find(key));
  return category;
}

int32_t RefNumberOf(const CPDFObj& dict, const char* name) {
  const CPDFObj* v = dict.tag == PDFOBJ_DICT ? dict.dict->Find(name) : nullptr;
  return v && v->tag == PDFOBJ_REF ? v->ref.num : 0;
}

int32_t CacheUses(CPDFParser& store, int32_t number) {
  for (const CPDFFontRef& e : store.fontCache)
    if (e.number == number) return e.uses;
  return 0;
}

TEST(FormChangeTest, ResourcesMoveIntoOneNewObjectOnce) {
  kltest::MemStore mem;
  mem.AddStream(1, "/Subtype /Form /Resources << /ExtGState << /G 11 0 R >> >>", "");
  mem.AddStream(2, "/Subtype /Form", "");
  mem.Add(11, "<< /CA 0.5 >>");
  CPDFParser& store = mem.Open(20);
  store.nextObjNum = 20;

  std::unique_ptr<CPDFForm> form = FormOf(store, 1);
  CPDFResources* res = form->MakeResourcesIndirect();
  ASSERT_EQ(res, form->resources);
  EXPECT_EQ(res->selfRef.num, 20);
  const CPDFObj stream = Stored(store, 1);
  ASSERT_EQ(stream.tag, PDFOBJ_STREAM);
  const CPDFObj* entry = stream.stream->dict.Find("Resources");
  ASSERT_TRUE(entry && entry->tag == PDFOBJ_REF);
  EXPECT_EQ(entry->ref.num, 20);
  EXPECT_EQ(RefNumberOf(StoredCategory(store, 1, "ExtGState"), "G"), 11);
  // Indirect now: a second call takes no number and stores nothing.
  const int64_t stored = store.newObjs.Count();
  EXPECT_EQ(form->MakeResourcesIndirect(), res);
  EXPECT_EQ(store.newObjs.Count(), stored);
  EXPECT_EQ(store.NewObjNum(), 21u);
  // Later entries go into that object through the resources' own writers.
  EXPECT_EQ(form->AddFont(&store, "F1", CPDFRef{12, 0}), 1);
  CPDFObj moved = Stored(store, 20);
  ASSERT_EQ(moved.tag, PDFOBJ_DICT);
  EXPECT_EQ(RefNumberOf(*moved.dict->Find("Font"), "F1"), 12);

  // No resources, or no stream: nothing.
  EXPECT_EQ(FormOf(store, 2)->MakeResourcesIndirect(), nullptr);
  CPDFForm empty;
  EXPECT_EQ(empty.MakeResourcesIndirect(), nullptr);
  EXPECT_EQ(empty.AddFont(&store, "F1", CPDFRef{12, 0}), 0);
  EXPECT_EQ(store.newObjs.Count(), stored);
}

// AddFont and AddExtGState over each way a form holds its resources: the stored Resources gain
// the entry, and the form's locked resources find it at once.
TEST(FormChangeTest, EntriesAreStoredAndUsableAtOnce) {
  kltest::MemStore mem;
  mem.AddStream(1, "/Subtype /Form", "");                                         // none
  mem.AddStream(2, "/Subtype /Form /Resources << /ExtGState << /G 11 0 R >> /ProcSet [/PDF] >>", "");  // direct
  mem.AddStream(3, "/Subtype /Form /Resources 5 0 R", "");                        // indirect
  mem.AddStream(4, "/Subtype /Form /Resources << /ExtGState 6 0 R >>", "");     // indirect category
  mem.Add(5, "<< /ExtGState << /G 11 0 R >> >>");
  mem.Add(6, "<< /G 11 0 R >>");
  mem.Add(11, "<< /CA 0.5 >>");
  mem.Add(12, "<< /ca 0.25 /BM /Multiply >>");
  mem.Add(13, kHelvetica);
  CPDFParser& store = mem.Open(20);
  store.nextObjNum = 20;

  for (int32_t number : {1, 2, 3, 4}) {
    SCOPED_TRACE(number);
    std::unique_ptr<CPDFForm> form = FormOf(store, number);
    EXPECT_EQ(form->AddFont(&store, "KLF001", CPDFRef{13, 0}), 1);
    // A name that exists already takes the new reference, in the store and in the map.
    EXPECT_EQ(form->AddExtGState(&store, "G", CPDFRef{12, 0}), 1);
    ASSERT_NE(form->resources, nullptr);
    EXPECT_GE(form->resources->lockCount, 1);
    const CPDFResEntry<CPDFFont>* font = form->resources->FindFont("KLF001");
    ASSERT_TRUE(font && font->object);
    EXPECT_EQ(font->object->objRef.num, 13);
    const CPDFResEntry<CPDFExtGState>* gs = form->resources->FindExtGState("G");
    ASSERT_TRUE(gs && gs->object);
    EXPECT_EQ(gs->object->fillAlpha, Value("0.25").real);
    EXPECT_EQ(form->resources->extGStates.Count(), 1);
    EXPECT_EQ(RefNumberOf(StoredCategory(store, number, "Font"), "KLF001"), 13);
    EXPECT_EQ(RefNumberOf(StoredCategory(store, number, "ExtGState"), "G"), 12);
  }
  // What the direct dictionary held besides stays.
  CPDFObj stream = Stored(store, 2);
  const CPDFObj* procSet = stream.stream->dict.Find("Resources")->dict->Find("ProcSet");
  ASSERT_TRUE(procSet && procSet->tag == PDFOBJ_ARRAY);
  EXPECT_TRUE(procSet->array->At(0)->IsName("PDF"));
  // Without resources the dictionary holds only the category.
  stream = Stored(store, 1);
  const CPDFObj* res = stream.stream->dict.Find("Resources");
  ASSERT_TRUE(res && res->tag == PDFOBJ_DICT);
  EXPECT_EQ(res->dict->count, 2);
}

// Two forms of one stream share its resources: an entry added through one is in the maps at once,
// and the other still holds its lock.
TEST(FormChangeTest, SharedResourcesAreBuiltAgainForEveryHolder) {
  kltest::MemStore mem;
  mem.AddStream(1, "/Subtype /Form /Resources << /ExtGState << /G 11 0 R >> >>", "");
  mem.Add(11, "<< /CA 0.5 >>");
  mem.Add(12, "<< /BM /Multiply >>");
  CPDFParser& store = mem.Open(20);
  std::unique_ptr<CPDFForm> first = FormOf(store, 1), second = FormOf(store, 1);
  ASSERT_EQ(first->resources, second->resources);
  EXPECT_TRUE(first->IsNormalBlendOnly());
  EXPECT_EQ(first->AddExtGState(&store, "M", CPDFRef{12, 0}), 1);
  CPDFResources* shared = first->resources;
  EXPECT_EQ(shared->lockCount, 2);
  EXPECT_NE(shared->FindExtGState("M"), nullptr);
  EXPECT_NE(shared->FindExtGState("G"), nullptr);
  EXPECT_FALSE(first->IsNormalBlendOnly());
  first.reset();
  EXPECT_NE(shared->FindExtGState("M"), nullptr);
}

// Forms of different streams that write the same Resources share them until one is changed: the
// change reaches that stream's forms alone, drawn before or after it, and never the others.
TEST(FormChangeTest, AChangeToResourcesSharedByOtherStreamsStaysWithItsStream) {
  const std::string resources = "/Subtype /Form /Resources << /ExtGState << /G 11 0 R >> >>";
  kltest::MemStore mem;
  for (int32_t number : {1, 2, 3}) mem.AddStream(number, resources, "");
  mem.Add(11, "<< /CA 0.5 >>");
  mem.Add(12, "<< /BM /Multiply >>");
  CPDFParser& store = mem.Open(20);
  store.nextObjNum = 20;
  std::unique_ptr<CPDFForm> a = FormOf(store, 1), aAgain = FormOf(store, 1), b = FormOf(store, 2), c = FormOf(store, 3);
  CPDFResources* shared = b->resources;
  ASSERT_EQ(a->resources, shared);
  ASSERT_EQ(c->resources, shared);

  EXPECT_EQ(a->AddExtGState(&store, "M", CPDFRef{12, 0}), 1);
  ASSERT_NE(a->resources, shared);
  EXPECT_NE(a->resources->FindExtGState("M"), nullptr);
  EXPECT_NE(a->resources->FindExtGState("G"), nullptr);
  EXPECT_EQ(shared->FindExtGState("M"), nullptr);
  EXPECT_EQ(shared->lockCount, 3);  // b, c and aAgain, which has not read the change yet
  // aAgain reads the stored stream and takes its stream's resources; a new form of stream 1
  // finds them too, and a new form of the unchanged content the shared ones.
  aAgain->Refresh();
  EXPECT_EQ(aAgain->resources, a->resources);
  EXPECT_EQ(FormOf(store, 1)->resources, a->resources);
  EXPECT_EQ(FormOf(store, 3)->resources, shared);
  EXPECT_EQ(shared->lockCount, 2);
  EXPECT_EQ(StoredCategory(store, 2, "ExtGState").dict->count, 1);

  // Moved into an object of its own, b's resources name it; c's stay written in its stream.
  CPDFResources* moved = b->MakeResourcesIndirect();
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, shared);
  EXPECT_EQ(moved->selfRef.num, 20);
  EXPECT_EQ(shared->selfRef.num, 0);
  EXPECT_EQ(c->resources, shared);
  // The last stream writing the shared dictionary changes it in place: nothing else reads it.
  c->Refresh();
  EXPECT_EQ(c->resources, shared);
  EXPECT_EQ(c->AddExtGState(&store, "N", CPDFRef{12, 0}), 1);
  EXPECT_EQ(c->resources, shared);
  EXPECT_NE(shared->FindExtGState("N"), nullptr);
  EXPECT_EQ(b->resources->FindExtGState("N"), nullptr);
  EXPECT_EQ(a->resources->FindExtGState("N"), nullptr);
}

// A form changed before its first draw keeps what its Resources held.
TEST(FormChangeTest, UnreadFormKeepsItsResources) {
  kltest::MemStore mem;
  mem.AddStream(1, "/Subtype /Form /Resources << /ExtGState << /G 11 0 R >> >>", "0 0 m");
  mem.Add(11, "<< /CA 0.5 >>");
  mem.Add(13, kHelvetica);
  CPDFParser& store = mem.Open(20);
  std::unique_ptr<CPDFForm> form = FormOf(store, 1, false);
  EXPECT_EQ(form->AddFont(&store, "F", CPDFRef{13, 0}), 1);
  ASSERT_NE(form->resources, nullptr);
  EXPECT_NE(form->resources->FindExtGState("G"), nullptr);
  EXPECT_EQ(RefNumberOf(StoredCategory(store, 1, "ExtGState"), "G"), 11);
  EXPECT_EQ(form->resources->lockCount, 1);
}

TEST(FormChangeTest, BlendModesOtherThanNormalAreFound) {
  struct Case {
    const char* resources;
    bool normalOnly;
  };
  const Case cases[] = {
      {"", true},
      {"/Resources << >>", true},
      {"/Resources << /ExtGState << /A << /BM /Normal >> /B << /BM /Compatible >> /C << /CA 1 >> "
       "/D << /BM /NoSuchMode >> >> >>",
       true},
      // Used by no content, still counted.
      {"/Resources << /ExtGState << /A << /BM /Normal >> /B << /BM /Multiply >> >> >>", false},
      {"/Resources << /ExtGState << /A << /BM [/Foo /Screen] >> >> >>", false},
  };
  for (const Case& c : cases) {
    kltest::MemStore mem;
    mem.AddStream(1, std::string("/Subtype /Form ") + c.resources, "");
    CPDFParser& store = mem.Open();
    EXPECT_EQ(FormOf(store, 1)->IsNormalBlendOnly(), c.normalOnly) << c.resources;
  }
}

// New content is stored plain, as drawing reads it, and parsed; a save compresses the latest.
TEST(FormChangeTest, NewContentIsStoredParsedAndCompressedForASave) {
  kltest::MemStore mem;
  mem.AddStream(1, "/Type /XObject /Subtype /Form /BBox [0 0 5 5] /Matrix [2 0 0 2 0 0] /DL 9 "
                   "/Filter /ASCIIHexDecode /DecodeParms << /Predictor 1 >> /Resources << /Font << /F 13 0 R >> >>",
                "302030206D>");
  mem.AddStream(2, "/Subtype /Form /OC 5 0 R", "0 0 m");
  mem.Add(5, "<< /Type /OCG /Name (Off) >>");
  mem.Add(13, kHelvetica);
  CPDFParser& store = mem.Open(20);
  CPDFObj oc = Value("<< /OCGs [5 0 R] /D << /OFF [5 0 R] >> >>");
  store.LoadOCProperties(oc.dict);

  std::unique_ptr<CPDFForm> form = FormOf(store, 1);
  ASSERT_TRUE(form->IsValid());
  EXPECT_EQ(form->ops->OpCount(), 1);
  EXPECT_EQ(form->matrix.a, 2 * kOne);
  const std::string content = "q 1 0 0 rg 0 0 10 10 re f Q BT /F 12 Tf (x) Tj ET";
  const CKLRect box{0, 0, 100 * kOne, 40 * kOne};
  // No data changes nothing.
  form->SetContent(box, nullptr, 5);
  form->SetContent(box, reinterpret_cast<const uint8_t*>(content.data()), 0);
  EXPECT_EQ(form->ops->OpCount(), 1);
  EXPECT_EQ(form->bbox.x1, 5 * kOne);

  form->SetContent(box, reinterpret_cast<const uint8_t*>(content.data()), static_cast<int32_t>(content.size()));
  EXPECT_EQ(form->ops->OpCount(), 9);
  EXPECT_EQ(form->matrix.a, kOne);
  EXPECT_EQ(form->bbox.x1, 100 * kOne);
  EXPECT_EQ(form->bbox.y1, 40 * kOne);
  EXPECT_NE(form->resources->FindFont("F"), nullptr);
  // The form's own value and the store's object alike.
  auto check = [&](const CPDFObj& stream, const std::string& expected, bool compressed) {
    ASSERT_EQ(stream.tag, PDFOBJ_STREAM);
    const CPDFDict& dict = stream.stream->dict;
    for (const char* gone : {"Matrix", "DecodeParms", "DL"})
      EXPECT_EQ(dict.Find(gone), nullptr) << gone;
    if (compressed) {
      EXPECT_TRUE(dict.Find("Filter")->IsName("FlateDecode"));
    } else {
      EXPECT_EQ(dict.Find("Filter"), nullptr);
      EXPECT_EQ(stream.stream->rawLength, static_cast<int64_t>(expected.size()));
    }
    EXPECT_TRUE(dict.Find("Type")->IsName("XObject"));
    EXPECT_EQ(dict.Find("Length")->Int32(), stream.stream->rawLength);
    EXPECT_NE(dict.Find("Resources"), nullptr);
    EXPECT_EQ(kltest::DecodedStream(store, stream), expected);
  };
  check(form->value, content, false);
  check(Stored(store, 1), content, false);
  // Given content again, the form keeps the latest, and a save compresses that one.
  const std::string next = "0 0 m 1 1 l S";
  form->SetContent(box, reinterpret_cast<const uint8_t*>(next.data()), static_cast<int32_t>(next.size()));
  EXPECT_EQ(form->ops->OpCount(), 3);
  check(Stored(store, 1), next, false);
  store.DeflateHeldStreams();
  check(Stored(store, 1), next, true);

  // A hidden form gets an empty list and its new data.
  std::unique_ptr<CPDFForm> hidden = FormOf(store, 2);
  EXPECT_FALSE(hidden->IsValid());
  hidden->SetContent(box, reinterpret_cast<const uint8_t*>(next.data()), static_cast<int32_t>(next.size()));
  ASSERT_NE(hidden->ops, nullptr);
  EXPECT_EQ(hidden->ops->OpCount(), 0);
  CPDFObj hiddenStored = Stored(store, 2);
  EXPECT_EQ(kltest::DecodedStream(store, hiddenStored), next);
}

// Fonts bound by name: one entry and one reference however often the same binding is made; a new
// font in its place releases the old one; AddFontRef over a bound name rebinds the map too.
TEST(FormChangeTest, FontsBoundByNameHoldOneReference) {
  kltest::MemStore mem;
  mem.Add(1, "<< /Font << /F0 13 0 R >> >>");
  mem.Add(13, kHelvetica);
  mem.Add(14, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  CPDFParser& store = mem.Open(20);
  CPDFObj ref = Value("1 0 R");
  CPDFResources res;
  res.Load(&store, &ref);
  res.Lock(&store);
  CPDFObj courierRef = Value("14 0 R");
  CPDFFont* courier = CPDFFont::Create(&store, &courierRef);  // the caller's reference
  ASSERT_NE(courier, nullptr);
  CPDFFont* helvetica = res.FindFont("F0")->object;
  ASSERT_EQ(CacheUses(store, 13), 1);

  for (int i = 0; i < 2; ++i) EXPECT_TRUE(res.SetFont(&store, "F1", courier));
  EXPECT_EQ(res.fonts.Count(), 2);
  EXPECT_EQ(res.FindFont("F1")->object, courier);
  EXPECT_EQ(CacheUses(store, 14), 2);
  CPDFObj stored = Stored(store, 1);
  EXPECT_EQ(RefNumberOf(*stored.dict->Find("Font"), "F1"), 14);

  // Rebinding F0 lets go of Helvetica's only reference.
  EXPECT_TRUE(res.SetFont(&store, "F0", courier));
  EXPECT_EQ(CacheUses(store, 13), 0);
  EXPECT_EQ(CacheUses(store, 14), 3);
  EXPECT_EQ(res.FindFont("F0")->object, courier);

  // Bound again by reference, the map follows the dictionary.
  EXPECT_EQ(res.AddFontRef("F1", CPDFRef{13, 0}), 1);
  helvetica = res.FindFont("F1")->object;
  ASSERT_NE(helvetica, nullptr);
  EXPECT_EQ(helvetica->objRef.num, 13);
  EXPECT_EQ(CacheUses(store, 14), 2);
  stored = Stored(store, 1);
  EXPECT_EQ(RefNumberOf(*stored.dict->Find("Font"), "F1"), 13);

  // A direct resource dictionary is not written, and its map stays as it was.
  CPDFResources direct;
  CPDFObj inlineDict = Value("<< /Font << /F0 13 0 R >> >>");
  direct.Load(&store, &inlineDict);
  direct.Lock(&store);
  EXPECT_FALSE(direct.SetFont(&store, "F9", courier));
  EXPECT_EQ(direct.FindFont("F9"), nullptr);
  ReleaseFontRef(courier);
  res.Unlock();
  direct.Unlock();
  for (const CPDFFontRef& e : store.fontCache) EXPECT_EQ(e.uses, 0) << e.number;
}

}  // namespace
