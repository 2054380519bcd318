// Resources, ExtGState records and form XObjects over objects of a store held in memory: maps
// built on the first lock and freed on the last unlock, lookups by unsigned name order, what each
// entry holds, the writer-side entries, the ExtGState keys and the reading of forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "content/color_space.h"
#include "content/ext_gstate.h"
#include "content/image.h"
#include "content/op_list.h"
#include "content/resources.h"
#include "content/resources_cache.h"
#include "content/xobject.h"
#include "core/page_node.h"
#include "fonts/font_type3.h"
#include "shading/pattern.h"
#include "tests/content/loaded_form.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/test_support.h"

namespace {

using kltest::LoadedForm;

using kltest::kOne;

// Generation 0, as for the objects that the tests refer to by "n 0 R".
CPDFObj Ref(int32_t num) {
  CPDFObj v;
  v.SetRef(num, 0);
  return v;
}

// Gives a direct value, one with no object number of its own, as if it had been written inside
// another object.
CPDFObj ParsedValue(const std::string& text) {
  CPDFObj v;
  kltest::ParseValue(v, text);
  return v;
}

// Follows one lock count through 1, 2, 1, 0, 0 and 1, and checks at each stage whether the maps
// are there.
TEST(ResourcesTest, MapsAreBuiltOnTheFirstLockAndFreedOnTheLastUnlock) {
  kltest::MemStore mem;
  // One name for each outcome: an image, a form, a PostScript XObject and a plain integer where a
  // stream belongs.
  mem.Add(1, "<< /XObject << /Im 2 0 R /Fm 3 0 R /Ps 4 0 R /Bad 9 >> /ExtGState << /G0 << /LW 2 >> >> >>");
  mem.AddStream(2, "/Subtype /Image /Width 1 /Height 1", "x");
  mem.AddStream(3, "/Subtype /Form /BBox [0 0 1 1]", "0 0 m");
  mem.AddStream(4, "/Subtype /PS", "%!");
  CPDFParser& store = mem.Open();
  CPDFResources res;
  CPDFObj ref = Ref(1);
  res.Load(&store, &ref);
  EXPECT_EQ(res.selfRef.num, 1);
  EXPECT_EQ(res.xobjects.Count(), 0);  // nothing before the lock

  res.Lock(&store);
  // All four names are listed, although only two of them lead to an object. Content that names Ps
  // can thus be told from content that names something undefined: the first finds an entry with a
  // null object, the second finds no entry.
  ASSERT_EQ(res.xobjects.Count(), 4);
  const CPDFResEntry<CPDFXObject>* image = res.FindXObject("Im");
  const CPDFResEntry<CPDFXObject>* form = res.FindXObject("Fm");
  ASSERT_NE(image, nullptr);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(image->object->kind, CPDFXObject::kKindImage);
  EXPECT_EQ(form->object->kind, CPDFXObject::kKindForm);
  // A PostScript XObject and a value that is no stream keep their names with no object.
  EXPECT_EQ(res.FindXObject("Ps")->object, nullptr);
  EXPECT_EQ(res.FindXObject("Bad")->object, nullptr);
  EXPECT_EQ(res.FindXObject("Nope"), nullptr);
  EXPECT_EQ(res.FindXObject(nullptr), nullptr);
  ASSERT_NE(res.FindExtGState("G0"), nullptr);
  EXPECT_EQ(res.FindExtGState("G0")->object->lineWidth, 2 * kOne);

  const CPDFXObject* before = image->object;
  // The count goes to 2. The same object pointer afterwards shows that the maps were not built a
  // second time, which would leave callers with dangling pointers.
  res.Lock(&store);  // counts only
  EXPECT_EQ(res.FindXObject("Im")->object, before);
  // From 2 to 1: one holder remains, so the maps stay.
  res.Unlock();
  EXPECT_EQ(res.xobjects.Count(), 4);
  // From 1 to 0: the maps are emptied, and image, form and before must not be used from here on.
  res.Unlock();
  EXPECT_EQ(res.xobjects.Count(), 0);
  EXPECT_EQ(res.extGStates.Count(), 0);
  res.Unlock();  // at 0 nothing changes
  // The count stops at 0. Were it to reach -1, the next Lock would only bring it back to 0 and the
  // holder would not be counted.
  EXPECT_EQ(res.lockCount, 0);
  res.Lock(&store);
  EXPECT_EQ(res.xobjects.Count(), 4);  // the category values were kept
}

// Locking lists the names only: an ExtGState, colour space, pattern or shading is read when the
// content first names it (text extraction names none of them), once, and callers that look at
// every ExtGState or colour space get them all made.
TEST(ResourcesTest, EntriesAreMadeWhenFirstLookedUp) {
  kltest::MemStore mem;
  // G0 is an indirect object, G1 is written in place and Bad is no dictionary at all, so the list
  // holds entries of differing quality before one of them is read.
  mem.Add(1, "<< /ExtGState << /G0 5 0 R /G1 << /BM /Multiply >> /Bad 7 >> /ColorSpace << /CS0 [/CalGray << "
             "/WhitePoint [1 1 1] >>] /CS1 /DeviceRGB >> /Pattern << /P0 6 0 R >> /Shading << /Sh0 << /ShadingType 2 "
             "/ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> >> >>");
  mem.Add(5, "<< /LW 3 >>");
  mem.Add(6, "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Function << "
             "/FunctionType 2 /Domain [0 1] /N 1 >> >> >>");
  CPDFParser& store = mem.Open();
  CPDFResources res;
  CPDFObj ref = Ref(1);
  res.Load(&store, &ref);
  res.Lock(&store);
  // An entry counts as unmade only if it has no object and was not tried either. The made flag is
  // needed because an entry that was tried and gave nothing also has a null object.
  auto unmade = [](const auto& map) {
    int n = 0;
    for (const auto& e : map) n += !e.made && !e.object;
    return n;
  };
  EXPECT_EQ(res.extGStates.Count(), 3);
  // Even Bad is still unmade: listing names does not look at the values.
  EXPECT_EQ(unmade(res.extGStates), 3);
  EXPECT_EQ(unmade(res.colorSpaces), 2);
  EXPECT_EQ(unmade(res.patterns), 1);
  EXPECT_EQ(unmade(res.shadings), 1);

  const CPDFResEntry<CPDFExtGState>* g0 = res.FindExtGState("G0");
  ASSERT_NE(g0, nullptr);
  ASSERT_NE(g0->object, nullptr);
  EXPECT_EQ(g0->object->lineWidth, 3 * kOne);
  // The second lookup returns the very same entry, so pointers to it stay good while the resources
  // are locked.
  EXPECT_EQ(res.FindExtGState("G0"), g0);
  // Only G0 was made: 3 less 1. Looking up one name leaves its neighbours unread.
  EXPECT_EQ(unmade(res.extGStates), 2);
  EXPECT_EQ(res.FindExtGState("Nope"), nullptr);
  ASSERT_NE(res.FindColorSpace("CS1"), nullptr);
  EXPECT_TRUE(res.FindColorSpace("CS1")->object->IsRGB());
  EXPECT_EQ(unmade(res.colorSpaces), 1);
  ASSERT_NE(res.FindPattern("P0"), nullptr);
  EXPECT_NE(res.FindPattern("P0")->object, nullptr);
  ASSERT_NE(res.FindShading("Sh0"), nullptr);
  EXPECT_NE(res.FindShading("Sh0")->object, nullptr);

  bool multiply = false;
  // G1 has not been looked up by name, so its blend mode can be seen only if AllExtGStates makes
  // the remaining entries first. Multiply has code 2, above the 1 of Normal. The test of e.object
  // is there for entries that may come out without one, such as Bad.
  for (const CPDFResEntry<CPDFExtGState>& e : res.AllExtGStates())
    multiply = multiply || (e.object && e.object->blendMode > 1);
  EXPECT_TRUE(multiply);
  // Bad counts as made too, so it is not tried again on the next walk.
  EXPECT_EQ(unmade(res.extGStates), 0);
  EXPECT_EQ(unmade(res.AllColorSpaces()), 0);
}

TEST(ResourcesTest, NamesSortAsUnsignedBytesAndUseCountsReset) {
  kltest::MemStore mem;
  // The first name spells the same two bytes both ways, as #C3#A9 escapes and raw, and has to end
  // up as five plain bytes.
  mem.Add(1, "<< /Properties << /#C3#A9t\xC3\xA9 << >> /Z << >> /A << >> >> >>");
  CPDFParser& store = mem.Open();
  CPDFResources res;
  CPDFObj ref = Ref(1);
  res.Load(&store, &ref);
  res.Lock(&store);
  ASSERT_EQ(res.properties.Count(), 3);
  EXPECT_STREQ(res.properties[0].name, "A");
  EXPECT_STREQ(res.properties[1].name, "Z");
  // Byte 0xC3 is 195 unsigned and sorts after "Z" (90). Compared as signed char it would be -61
  // and come first.
  EXPECT_STREQ(res.properties[2].name, "\xC3\xA9t\xC3\xA9");
  // The lookup has to order bytes just as the sort did; if the two disagreed, the name with high
  // bytes would be listed but not found.
  for (const char* name : {"A", "Z", "\xC3\xA9t\xC3\xA9"}) ASSERT_NE(res.FindProperty(name), nullptr) << name;
  // The entry that is returned is the stored one, not a copy, so the count set here is what
  // ResetUseCounts clears.
  res.FindProperty("Z")->uses = 5;
  res.ResetUseCounts();
  EXPECT_EQ(res.FindProperty("Z")->uses, 0);
}

TEST(ResourcesTest, PropertiesTakeVisibilityOnlyFromIndirectGroups) {
  kltest::MemStore mem;
  // Three groups: one that gets switched off, one written in place and one that stays on.
  mem.Add(1, "<< /Properties << /Hidden 5 0 R /Direct << /Type /OCG /Name (D) >> /Shown 6 0 R >> >>");
  mem.Add(5, "<< /Type /OCG /Name (Layer 1) >>");
  mem.Add(6, "<< /Type /OCG /Name (Layer 2) >>");
  CPDFParser& store = mem.Open();
  // Both groups are known to the document, but only object 5 is in the OFF list.
  CPDFObj oc = ParsedValue("<< /OCGs [5 0 R 6 0 R] /D << /OFF [5 0 R] >> >>");
  store.LoadOCProperties(oc.dict);
  CPDFResources res;
  CPDFObj ref = Ref(1);
  res.Load(&store, &ref);
  res.Lock(&store);
  const CPDFProperty* hidden = res.FindProperty("Hidden")->object;
  // The property refers to object 5, which the OFF list names.
  EXPECT_EQ(hidden->visible, 0);
  EXPECT_STREQ(hidden->name, "Layer 1");
  EXPECT_EQ(hidden->nameLength, 7);
  EXPECT_EQ(res.FindProperty("Shown")->object->visible, 1);
  // A group written in place has no object number that an OFF list could name, so it counts as
  // visible.
  EXPECT_EQ(res.FindProperty("Direct")->object->visible, 1);
}

TEST(ResourcesTest, WriterSideEntriesChangeOnlyIndirectDictionaries) {
  kltest::MemStore mem;
  mem.Add(1, "<< /Font 2 0 R /ProcSet [/PDF] >>");  // indirect resources, indirect Font
  mem.Add(2, "<< /F1 10 0 R >>");
  mem.Add(3, "<< /ExtGState << /A 11 0 R >> >>");  // indirect resources, direct categories
  mem.Add(11, "<< /CA 0.5 >>");
  mem.Add(12, "<< /ca 0.25 >>");
  CPDFParser& store = mem.Open(20);
  // The objects and references in this test go up to 13, so starting at 20 keeps new objects clear
  // of them.
  store.nextObjNum = 20;

  // A direct resource dictionary with an indirect Font dictionary: the Font object changes.
  CPDFResources page;
  CPDFObj direct = ParsedValue("<< /Font 2 0 R >>");
  page.Load(&store, &direct);
  // The answer 1 means that the entry was written. Object 13 does not exist in the store, and the
  // call goes through all the same: what it writes is the reference.
  EXPECT_EQ(page.AddFontRef("F2", CPDFRef{13, 0}), 1);
  CPDFObj fontDict;
  // Fetched from the store again, so the check sees object 2 as changed and not a copy held by
  // page. F1 must have survived the addition.
  store.FetchObject(fontDict, CPDFRef{2, 0});
  ASSERT_EQ(fontDict.tag, PDFOBJ_DICT);
  EXPECT_NE(fontDict.dict->Find("F2"), nullptr);
  EXPECT_NE(fontDict.dict->Find("F1"), nullptr);

  // A direct resource dictionary with a direct Font dictionary is not changed.
  CPDFResources inlineOnly;
  CPDFObj allDirect = ParsedValue("<< /Font << /F1 10 0 R >> >>");
  inlineOnly.Load(&store, &allDirect);
  // 0 because neither the resources nor their Font dictionary is an object of its own, so there is
  // nothing in the store that could take the entry.
  EXPECT_EQ(inlineOnly.AddFontRef("F2", CPDFRef{13, 0}), 0);

  // An indirect resource dictionary takes the entry inside it; when locked the map gains the
  // record at once, and ProcSet gains Text.
  CPDFResources form;
  CPDFObj ref3 = Ref(3);
  form.Load(&store, &ref3);
  // Locked before the additions, so that the maps exist and must be brought up to date along with
  // the dictionary.
  form.Lock(&store);
  EXPECT_TRUE(form.AddExtGState("B", CPDFRef{12, 0}));
  ASSERT_NE(form.FindExtGState("B"), nullptr);
  // The expected value goes through the same parser, so both sides have the same fixed-point
  // rounding.
  EXPECT_EQ(form.FindExtGState("B")->object->fillAlpha, ParsedValue("0.25").real);
  EXPECT_EQ(form.extGStates.Count(), 2);
  // Object 3 has neither Font nor ProcSet at this point; both are created by this call.
  EXPECT_EQ(form.AddFontRef("F9", CPDFRef{13, 0}), 1);
  CPDFObj written;
  store.FetchObject(written, CPDFRef{3, 0});
  ASSERT_EQ(written.tag, PDFOBJ_DICT);
  const CPDFObj* gs = written.dict->Find("ExtGState");
  ASSERT_TRUE(gs && gs->tag == PDFOBJ_DICT);
  // The ExtGState dictionary is direct, so it changes as part of object 3, keeping A next to the
  // new B.
  EXPECT_NE(gs->dict->Find("A"), nullptr);
  EXPECT_NE(gs->dict->Find("B"), nullptr);
  const CPDFObj* procSet = written.dict->Find("ProcSet");
  ASSERT_TRUE(procSet && procSet->tag == PDFOBJ_ARRAY);
  EXPECT_TRUE(procSet->array->At(0)->IsName("Text"));
  // The record is in the map although object 13 is not defined: the name alone is enough for an
  // entry to be found.
  EXPECT_NE(form.FindFont("F9"), nullptr);

  // Returns the number of a new resources object holding just this font, so the result has to be
  // fetched before it can be looked into.
  const int32_t number = PDFBuildFontResources(&store, "Helv", CPDFRef{13, 0});
  ASSERT_GT(number, 0);
  CPDFObj built;
  store.FetchObject(built, CPDFRef{number, 0});
  ASSERT_EQ(built.tag, PDFOBJ_DICT);
  EXPECT_NE(built.dict->Find("Font")->dict->Find("Helv"), nullptr);
  EXPECT_EQ(built.dict->Find("ProcSet")->array->count, 2);
}

TEST(ExtGStateTest, KeysAreReadAsSetOrLeftUnset) {
  kltest::MemStore mem;
  // The transparency group that the SMask case below refers to by number.
  mem.AddStream(12, "/Subtype /Form /BBox [0 0 1 1] /Group << /S /Transparency /CS /DeviceGray >>", "1 g");
  CPDFParser& store = mem.Open();

  CPDFExtGState empty;
  CPDFObj none = ParsedValue("<< >>");
  empty.Load(&store, &none);
  // Each unset field has a mark that no key can be confused with, because whoever applies the
  // record must leave the current value alone for a missing key yet obey an explicit 0.
  EXPECT_EQ(empty.lineWidth, CPDFExtGState::kUnsetWidth);
  EXPECT_EQ(empty.miterLimit, CPDFExtGState::kUnsetWidth);
  EXPECT_EQ(empty.lineCap, 255);
  EXPECT_EQ(empty.strokeAlpha, CPDFExtGState::kUnsetAlpha);
  EXPECT_EQ(empty.blendMode, 0);
  EXPECT_EQ(empty.hasDash, 0);
  EXPECT_EQ(empty.alphaIsShape, 255);

  // The checks capture nothing and so convert to plain function pointers. An ASSERT that fails
  // inside one leaves only that check; the loop goes on with the next dictionary.
  struct Case {
    const char* dict;
    void (*check)(const CPDFExtGState&);
  };
  // The blend mode rows give the codes: an array yields its first known name, so /Foo is passed
  // over and Multiply gives 2; Compatible counts as Normal, 1; an unknown name alone leaves 0, the
  // same as no key.
  const Case cases[] = {
      {"<< /LW 0 /CA 0 /ML 4 /LC 1 /LJ 2 /AIS true >>",
       [](const CPDFExtGState& g) {
         // Zero width and zero alpha are real settings and must not read as unset.
         EXPECT_EQ(g.lineWidth, 0);
         EXPECT_EQ(g.strokeAlpha, 0);
         EXPECT_EQ(g.miterLimit, 4 * kOne);
         EXPECT_EQ(g.lineCap, 1);
         EXPECT_EQ(g.lineJoin, 2);
         EXPECT_EQ(g.alphaIsShape, 1);
         // CA sets the stroke alpha only; the fill alpha has its own key, ca.
         EXPECT_EQ(g.fillAlpha, CPDFExtGState::kUnsetAlpha);
       }},
      {"<< /BM [/Foo /Multiply /Screen] >>", [](const CPDFExtGState& g) { EXPECT_EQ(g.blendMode, 2); }},
      {"<< /BM /Compatible >>", [](const CPDFExtGState& g) { EXPECT_EQ(g.blendMode, 1); }},
      {"<< /BM /Luminosity >>", [](const CPDFExtGState& g) { EXPECT_EQ(g.blendMode, 16); }},
      {"<< /BM /Foo >>", [](const CPDFExtGState& g) { EXPECT_EQ(g.blendMode, 0); }},
      {"<< /OP true >>",
       [](const CPDFExtGState& g) {
         // OP without OPM 1 turns on neither kind of overprint.
         EXPECT_EQ(g.strokeOverprint, 0);
         EXPECT_EQ(g.fillOverprint, 0);
       }},
      {"<< /OP true /OPM 1 >>",
       [](const CPDFExtGState& g) {
         // With no op key, OP speaks for fills as well; the next case shows that an explicit op
         // false wins over it.
         EXPECT_EQ(g.strokeOverprint, 1);
         EXPECT_EQ(g.fillOverprint, 1);
       }},
      {"<< /OP true /op false /OPM 1 >>", [](const CPDFExtGState& g) { EXPECT_EQ(g.fillOverprint, 0); }},
      {"<< /D [[3 2] 1] >>",
       [](const CPDFExtGState& g) {
         EXPECT_EQ(g.hasDash, 1);
         // ASSERT, because dash[0] means something only if the count is right.
         ASSERT_EQ(g.dashCount, 2);
         EXPECT_EQ(g.dash[0], 3 * kOne);
         EXPECT_EQ(g.dashPhase, kOne);
       }},
      {"<< /D [[] 0] >>",
       [](const CPDFExtGState& g) {
         // An empty array is a setting too: it asks for a solid line and so has hasDash 1 with a
         // count of 0. The [3 2] case, which is not an array followed by a phase, leaves hasDash
         // at 0.
         EXPECT_EQ(g.hasDash, 1);
         EXPECT_EQ(g.dashCount, 0);
       }},
      {"<< /D [3 2] >>", [](const CPDFExtGState& g) { EXPECT_EQ(g.hasDash, 0); }},
      {"<< /SMask /None >>",
       [](const CPDFExtGState& g) {
         // Taking the mask away is not the same as not mentioning it. In both cases the group is
         // null, so softMaskNone has to tell them apart.
         EXPECT_EQ(g.softMaskNone, 1);
         EXPECT_EQ(g.softMaskGroup, nullptr);
       }},
      {"<< /SMask << /S /Alpha /G 12 0 R /BC [0.5] >> >>",
       [](const CPDFExtGState& g) {
         EXPECT_EQ(g.softMaskLuminosity, 0);
         ASSERT_NE(g.softMaskGroup, nullptr);
         // The stream has been fetched, but its content, box and resources are still unread.
         EXPECT_EQ(g.softMaskGroup->value.tag, PDFOBJ_STREAM);
         EXPECT_EQ(g.softMaskGroup->value.stream->objNum, 12);
         EXPECT_FALSE(g.softMaskGroup->IsValid());  // loaded by the target that builds the mask
         ASSERT_EQ(g.backdropCount, 1);
         EXPECT_EQ(g.backdrop[0], ParsedValue("0.5").real);
       }},
      {"<< /SMask << /S /Luminosity >> >>",
       [](const CPDFExtGState& g) {
         EXPECT_EQ(g.softMaskLuminosity, 1);
         // With no /G there is still a group record, only with a null value. A non-null
         // softMaskGroup therefore does not prove that there is something to draw; value has to be
         // checked.
         ASSERT_NE(g.softMaskGroup, nullptr);
         EXPECT_TRUE(g.softMaskGroup->value.IsNull());
       }},
      {"<< /Font [5 0 R 12] >>", [](const CPDFExtGState& g) { EXPECT_EQ(g.fontSize, 12 * kOne); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    // A fresh record each time, so that a value expected to be unset cannot be left over from the
    // case before.
    CPDFExtGState g;
    CPDFObj v = ParsedValue(c.dict);
    g.Load(&store, &v);
    c.check(g);
  }
  EXPECT_EQ(PDFBlendModeFromName("Normal"), 1);
  // Names are matched with their case. An unknown name and null both give 0, the code for no blend
  // mode set.
  EXPECT_EQ(PDFBlendModeFromName("normal"), 0);
  EXPECT_EQ(PDFBlendModeFromName(nullptr), 0);
}

// A form needs its store and its value set before Load, so each block below does these two steps
// first.
TEST(FormTest, LoadReadsContentBoxMatrixResourcesAndGroup) {
  kltest::MemStore mem;
  // The first four matrix numbers are all zero, which would flatten everything drawn to a single
  // point.
  mem.AddStream(1, "/Subtype /Form /BBox [0 0 10 20] /Matrix [0 0 0 0 5 7] "
                   "/Resources << /ExtGState << /G << /CA 1 >> >> >> "
                   "/Group << /S /Transparency /I true >>",
                "0 0 m 10 10 l S");
  mem.AddStream(2, "/Subtype /Form /BBox [1 2 3 4] /Matrix [2 0 0 2 1] /OC 5 0 R", "0 0 m");
  mem.AddStream(3, "/Subtype /Form /Group 7", "0 0 m");
  // Hidden like form 2, but with resources and a group colour space, so that a repeated load has
  // something to build twice.
  mem.AddStream(4, "/Subtype /Form /OC 5 0 R /Resources << /ExtGState << /G << /CA 1 >> >> >> "
                   "/Group << /S /Transparency /CS /DeviceRGB >>", "0 0 m");
  mem.Add(5, "<< /Type /OCG /Name (Off) >>");
  CPDFParser& store = mem.Open();
  CPDFObj oc = ParsedValue("<< /OCGs [5 0 R] /D << /OFF [5 0 R] >> >>");
  store.LoadOCProperties(oc.dict);

  CPDFForm form;
  form.store = &store;
  store.FetchObject(form.value, CPDFRef{1, 0});
  EXPECT_TRUE(form.GetGroupFlags());  // from the dictionary before loading
  form.Load();
  ASSERT_TRUE(form.IsValid());
  // Three operators, m, l and S; operands do not count.
  EXPECT_EQ(form.ops->OpCount(), 3);
  EXPECT_EQ(form.bbox.x1, 10 * kOne);
  EXPECT_EQ(form.bbox.y1, 20 * kOne);
  // The all-zero part is replaced by the identity while the offsets 5 and 7 are kept.
  EXPECT_EQ(form.matrix.a, kOne);
  EXPECT_EQ(form.matrix.d, kOne);
  EXPECT_EQ(form.matrix.e, 5 * kOne);
  EXPECT_EQ(form.matrix.f, 7 * kOne);
  ASSERT_NE(form.resources, nullptr);
  // The form itself holds this lock, so names can be looked up without another Lock.
  EXPECT_EQ(form.resources->lockCount, 1);
  EXPECT_NE(form.resources->FindExtGState("G"), nullptr);
  EXPECT_EQ(form.hasGroup, 1);
  EXPECT_EQ(form.visible, 1);
  EXPECT_EQ(form.isolated, 1);
  EXPECT_EQ(form.knockout, 0);

  // Hidden by optional content: no content, but the box and matrix are read; a matrix of five
  // numbers is the identity.
  CPDFForm hidden;
  hidden.store = &store;
  store.FetchObject(hidden.value, CPDFRef{2, 0});
  hidden.Load();
  // Not valid here means that there are no operators to run; the other fields may still be read.
  EXPECT_FALSE(hidden.IsValid());
  EXPECT_EQ(hidden.visible, 0);
  EXPECT_EQ(hidden.bbox.x0, kOne);
  EXPECT_EQ(hidden.matrix.a, kOne);
  EXPECT_EQ(hidden.matrix.e, 0);
  // Form 2 has no Resources key, and none are made up for it.
  EXPECT_EQ(hidden.resources, nullptr);
  EXPECT_EQ(hidden.CheckConformance(), 0);

  // A form without content is read once: loading it again keeps what the first load made.
  CPDFForm hiddenWithResources;
  hiddenWithResources.store = &store;
  store.FetchObject(hiddenWithResources.value, CPDFRef{4, 0});
  hiddenWithResources.Load();
  const CPDFResources* first = hiddenWithResources.resources;
  const CPDFCSBase* firstSpace = hiddenWithResources.groupSpace;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(firstSpace, nullptr);
  // Kept because an extra lock would do lasting harm: if the second load raised the count,
  // unloading the form once would no longer bring it down to 0.
  const int32_t locks = first->lockCount;
  hiddenWithResources.Load();
  EXPECT_EQ(hiddenWithResources.resources, first);
  EXPECT_EQ(hiddenWithResources.groupSpace, firstSpace);
  EXPECT_EQ(first->lockCount, locks);

  // A Group that is no dictionary makes no group once the form is loaded.
  CPDFForm badGroup;
  badGroup.store = &store;
  store.FetchObject(badGroup.value, CPDFRef{3, 0});
  // Before loading, the mere presence of the key answers, so /Group 7 counts as a group. After
  // loading the parsed result answers, and 7 is no dictionary. Callers may get a different reply
  // before and after.
  EXPECT_TRUE(badGroup.GetGroupFlags());
  badGroup.Load();
  EXPECT_FALSE(badGroup.GetGroupFlags());

  // Neither store nor value is set: both the check and the load have to cope with a form that has
  // nothing to read.
  CPDFForm notAStream;
  EXPECT_EQ(notAStream.CheckConformance(), CPDFForm::kNotAStream);
  notAStream.Load();
  EXPECT_FALSE(notAStream.IsValid());
}

// Forms of one stream, and forms naming one Resources dictionary, share one resources object
// per document: drawn again, or named from other resources, they find it built. Its maps go with
// the last holder; the object goes with the document.
TEST(FormTest, FormsShareTheirResourcesPerDocument) {
  kltest::MemStore mem;
  mem.AddStream(1, "/Subtype /Form /Resources << /ExtGState << /G << /CA 1 >> >> >>", "");
  mem.AddStream(2, "/Subtype /Form /Resources 4 0 R", "");
  mem.AddStream(3, "/Subtype /Form /Resources 4 0 R", "");
  mem.Add(4, "<< /ExtGState << /H << /CA 1 >> >> >>");
  CPDFParser& store = mem.Open();
  auto loaded = [&store](int32_t number) { return LoadedForm(store, number); };
  // Two forms from stream 1, whose resources are written in place, and one each from streams 2 and
  // 3, which both refer to object 4.
  std::unique_ptr<CPDFForm> a1 = loaded(1), a2 = loaded(1), b = loaded(2), c = loaded(3);
  ASSERT_NE(a1->resources, nullptr);
  EXPECT_EQ(a1->resources, a2->resources);
  EXPECT_EQ(b->resources, c->resources);
  EXPECT_NE(a1->resources, b->resources);
  // One lock per form, not one per resources object.
  EXPECT_EQ(a1->resources->lockCount, 2);
  EXPECT_NE(a1->resources->FindExtGState("G"), nullptr);
  EXPECT_NE(b->resources->FindExtGState("H"), nullptr);
  // A plain pointer outlives both forms here because the document, not the forms, owns the object.
  CPDFResources* shared = b->resources;
  // One of two locks goes, so the maps must still be there for c.
  b.reset();
  EXPECT_NE(shared->FindExtGState("H"), nullptr);
  c.reset();
  // The last holder is gone: the object can still be read, but it is empty and unlocked.
  EXPECT_EQ(shared->lockCount, 0);
  EXPECT_EQ(shared->extGStates.Count(), 0);
  // Locked again by a new holder, the same object builds its maps again.
  std::unique_ptr<CPDFForm> again = loaded(3);
  EXPECT_EQ(again->resources, shared);
  EXPECT_NE(shared->FindExtGState("H"), nullptr);
}

// Resources that a form gives back with its reading stay built while another form locks them
// and leave the document with the last. Read again after that, they stay built for the forms
// that follow, within a bound.
TEST(FormTest, ResourcesGivenBackByUnloadGoWithTheirLastHolder) {
  kltest::MemStore mem;
  // Forms 1 and 2 write equal resources in separate streams, so they come to share one object.
  // With the one that form 3 refers to, the cache holds 2 for three forms.
  for (int32_t number : {1, 2})
    mem.AddStream(number, "/Subtype /Form /Resources << /ExtGState << /G << /CA 1 >> >> >>", "");
  mem.AddStream(3, "/Subtype /Form /Resources 4 0 R", "");
  mem.Add(4, "<< /ExtGState << /H << /CA 1 >> >> >>");
  CPDFParser& store = mem.Open();
  std::unique_ptr<CPDFForm> a = LoadedForm(store, 1), b = LoadedForm(store, 2), c = LoadedForm(store, 3);
  ASSERT_TRUE(a->resources && c->resources);
  EXPECT_EQ(a->resources, b->resources);
  EXPECT_EQ(store.resourceCache->Count(), 2);
  // Lowers the count from 2 to 1 and clears only a's own pointer; b goes on with the same object.
  a->Unload();
  EXPECT_EQ(a->resources, nullptr);
  EXPECT_EQ(b->resources->lockCount, 1);
  EXPECT_NE(b->resources->FindExtGState("G"), nullptr);
  EXPECT_EQ(store.resourceCache->Count(), 2);
  // Form b is the last holder of the first object and c the only holder of the second, so both
  // leave the cache, unlike after the mere destruction of a form in the test above.
  for (CPDFForm* form : {b.get(), c.get()}) form->Unload();
  EXPECT_EQ(store.resourceCache->Count(), 0);
  // Second reading of the same two resources. This time the cache adds a lock of its own, so that
  // Unload does not tear them down again.
  for (CPDFForm* form : {a.get(), c.get()}) {
    form->Load();
    ASSERT_NE(form->resources, nullptr);
    EXPECT_NE(form->resources->FindExtGState(form == a.get() ? "G" : "H"), nullptr);
    // Unload clears form->resources, so the pointer is saved first; the cache's lock keeps it
    // valid.
    CPDFResources* read = form->resources;
    form->Unload();
    EXPECT_EQ(read->lockCount, 1);  // the cache's
    EXPECT_EQ(read->extGStates.Count(), 1);
  }
  EXPECT_EQ(store.resourceCache->Count(), 2);

  // Of more resources read again, the cache keeps the latest built; the oldest go.
  constexpr int32_t kMore = static_cast<int32_t>(CPDFResourceCache::kMaxKeptBuilt) + 1;
  kltest::MemStore many;
  // Each form names its ExtGState differently (G1, G2 and so on); equal dictionaries would share
  // one object and never fill the cache.
  for (int32_t i = 1; i <= kMore; ++i)
    many.AddStream(i, "/Subtype /Form /Resources << /ExtGState << /G" + std::to_string(i) + " << /CA 1 >> >> >>", "");
  CPDFParser& manyStore = many.Open();
  // The first round reads and drops each one. Only in the second round have they been read before,
  // which is what makes the cache keep them.
  for (int round = 0; round < 2; ++round) {
    for (int32_t i = 1; i <= kMore; ++i) LoadedForm(manyStore, i)->Unload();
  }
  EXPECT_EQ(manyStore.resourceCache->Count(), CPDFResourceCache::kMaxKeptBuilt);
}

// Forms of different streams whose Resources, written in each stream, name the same objects and
// write the same values share one resources object; any difference a reader could see keeps them
// apart.
TEST(FormTest, FormsWritingTheSameResourcesShareThem) {
  // The reference dictionary has a direct category (ExtGState), one given by reference (Font) and
  // a direct one holding a reference (XObject), so the cases can vary each kind.
  const std::string same = "/ExtGState << /G << /CA 1 /BM /Multiply >> >> /Font 9 0 R /XObject << /X 8 0 R >>";
  struct Case {
    const char* what;
    std::string resources;
    bool shared;
  } cases[] = {
      {"the same", same, true},
      {"keys in another order, a key no category uses",
       "/Foo 1 /XObject << /X 8 0 R >> /Font 9 0 R /ExtGState << /G << /BM /Multiply /CA 1 >> >>", true},
      {"a real for an integer", "/ExtGState << /G << /CA 1.0 /BM /Multiply >> >> /Font 9 0 R /XObject << /X 8 0 R >>",
       false},
      {"another object", "/ExtGState << /G << /CA 1 /BM /Multiply >> >> /Font 10 0 R /XObject << /X 8 0 R >>", false},
      {"a category written where the other names it",
       "/ExtGState << /G << /CA 1 /BM /Multiply >> >> /Font << /F 7 0 R >> /XObject << /X 8 0 R >>", false},
      {"one more category", same + " /ColorSpace << /C /DeviceGray >>", false},
  };
  kltest::MemStore mem;
  mem.AddStream(1, "/Subtype /Form /Resources << " + same + " >>", "");
  // The forms of the cases are numbered from 20 in table order, clear of the objects 1 to 10. The
  // loop below starts at 20 again to pair each case with its form.
  int32_t number = 20;
  for (const Case& c : cases) mem.AddStream(number++, "/Subtype /Form /Resources << " + c.resources + " >>", "");
  mem.Add(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  mem.Add(9, "<< /F 7 0 R >>");
  // Object 10 has the same content as 9 but another number. The case that uses it must not share:
  // references are compared by number, without looking at what they lead to.
  mem.Add(10, "<< /F 7 0 R >>");
  mem.AddStream(8, "/Subtype /Form", "");
  CPDFParser& store = mem.Open();
  auto loaded = [&store](int32_t n) { return LoadedForm(store, n); };
  // Stays loaded through the whole loop, so its resources are there for each case to be matched
  // against.
  std::unique_ptr<CPDFForm> first = loaded(1);
  ASSERT_NE(first->resources, nullptr);
  number = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives for one pass only. Its lock goes at the end of the pass, which is why the count below
    // starts from 1 again for each case.
    std::unique_ptr<CPDFForm> other = loaded(number++);
    ASSERT_NE(other->resources, nullptr);
    EXPECT_EQ(other->resources == first->resources, c.shared);
    // Two holders if the object is shared; otherwise the other form locks an object of its own and
    // leaves this count at 1.
    EXPECT_EQ(first->resources->lockCount, c.shared ? 2 : 1);
    const CPDFResEntry<CPDFExtGState>* g = other->resources->FindExtGState("G");
    ASSERT_TRUE(g && g->object);
    // Shared or not, G must read the same: sharing may save work but not change a result.
    EXPECT_EQ(g->object->blendMode, first->resources->FindExtGState("G")->object->blendMode);
  }
  EXPECT_NE(first->resources->FindFont("F"), nullptr);
}

// Type3 font A's resources hold font B, B's hold a pattern, and the pattern's hold A: the ring
// holds itself alive after its last outside holder lets go, and ends with the document.
TEST(ResourcesTest, RingsOfHoldersEndWithTheDocument) {
  kltest::MemStore mem;
  const std::string type3 = "/Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1 1] ";
  // The chain starts at the page: its font A is object 2, whose resources name B (3), whose
  // resources name the pattern P (4), whose resources name object 2 again.
  mem.Add(1, "<< /Font << /A 2 0 R >> >>");
  mem.Add(2, "<< " + type3 + "/Resources << /Font << /B 3 0 R >> >> >>");
  mem.Add(3, "<< " + type3 + "/Resources << /Pattern << /P 4 0 R >> >> >>");
  mem.AddStream(4, "/PatternType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /Resources << /Font << /A 2 0 R >> >>", "q Q");
  CPDFParser& store = mem.Open();
  {
    CPDFResources page;
    CPDFObj ref = Ref(1);
    page.Load(&store, &ref);
    page.Lock(&store);
    auto* a = static_cast<CPDFFontType3*>(page.FindFont("A")->object);
    ASSERT_NE(a, nullptr);
    // Each link has to be loaded before the next can be followed, since a font or pattern gets its
    // resources only by loading. Skipping one would leave the ring open and the test would prove
    // nothing.
    a->Load();
    auto* b = static_cast<CPDFFontType3*>(a->resources->FindFont("B")->object);
    ASSERT_NE(b, nullptr);
    b->Load();
    CPDFPattern* p = b->resources->FindPattern("P")->object;
    ASSERT_NE(p, nullptr);
    p->Load();
    CPDFResources* cell = static_cast<CPDFPatTiling*>(p)->resources;
    ASSERT_TRUE(cell && cell->FindFont("A"));
    // The same object as the page's font A and not a second copy: this is the link that closes the
    // ring.
    EXPECT_EQ(cell->FindFont("A")->object, a);
  }
  EXPECT_EQ(store.fontCache.Count(), 2);  // held by the ring alone
  // Deleting the cache frees the resources objects whatever their lock counts, which breaks the
  // ring and lets both fonts go. The store's pointer is cleared next because what it names is
  // gone.
  KLDeleteResourceCache(store.resourceCache);
  store.resourceCache = nullptr;
  EXPECT_EQ(store.fontCache.Count(), 0);
}

TEST(FormTest, ConformanceRefusesPostScriptAndPassesItOnThroughResources) {
  kltest::MemStore mem;
  // The PS entry points to an object that is not in the store: having the key is enough to be
  // refused.
  mem.AddStream(1, "/Subtype /Form /PS 3 0 R", "");
  mem.AddStream(2, "/Subtype /Form /Resources << /XObject << /X 1 0 R >> >>", "/X Do");
  CPDFParser& store = mem.Open();
  CPDFForm outer;
  outer.store = &store;
  store.FetchObject(outer.value, CPDFRef{2, 0});
  // The outer form has no PS entry itself; the problem is found in X, through its resources, and
  // reported as its own.
  EXPECT_EQ(outer.CheckConformance(), CPDFForm::kProblemEntries);
  EXPECT_TRUE(outer.IsValid());  // the check loads the form
}

}  // namespace

// XObjects are made on their first lookup; the conformance check reaches those never drawn.
TEST(ResourcesTest, XObjectsNeverLookedUpStillCountForConformance) {
  kltest::MemStore mem;
  // Only B has the problem, and neither name has been looked up when the check runs.
  mem.Add(1, "<< /XObject << /A 2 0 R /B 3 0 R >> >>");
  mem.AddStream(2, "/Subtype /Form /BBox [0 0 1 1]", "0 0 m");
  mem.AddStream(3, "/Subtype /Form /BBox [0 0 1 1] /PS 4 0 R", "0 0 m");
  CPDFParser& store = mem.Open();
  CPDFResources res;
  CPDFObj ref = Ref(1);
  res.Load(&store, &ref);
  res.Lock(&store);
  // A check that went only over XObjects already made would find none here and wrongly pass the
  // resources.
  EXPECT_EQ(res.CheckConformance(), CPDFForm::kProblemEntries);
  // A lookup after the check still leads to the right stream, object 3.
  const CPDFResEntry<CPDFXObject>* b = res.FindXObject("B");
  ASSERT_TRUE(b && b->object);
  EXPECT_EQ(b->object->value.stream->objNum, 3);
  res.Unlock();
}
