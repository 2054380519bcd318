// The field tree: kinds of Kids, inheritance, loops that end, Opt and I, the read-only owner, the
// writers, and the default resources of the AcroForm.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "annots/acroform.h"
#include "annots/form_field.h"
#include "content/resources.h"
#include "core/pdf_doc.h"
#include "core/pdf_parser.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"

namespace kltest {
namespace {

// A one-page document whose AcroForm is object 4 (`form`); further objects start at 5.
class FormDoc {
 public:
  // The bytes are built in the initialiser, before the body runs, and the catalog is loaded only
  // for a document that opened. Its result is not looked at here, so the tests must check the form
  // or field they get.
  FormDoc(const std::string& form, const std::vector<std::string>& more)
      : opened_(Bytes(form, more)) {
    if (opened_.IsOpen()) opened_.doc.LoadCatalog(nullptr);
  }
  CPDFAcroForm* form() { return opened_.doc.acroForm; }
  CPDFParser* store() { return &opened_.doc.store; }
  // Top-level field `i`, or null without a form or when `i` is past the end. A negative `i` is not
  // caught. Asking for Fields() is also what makes the form read its tree, so a test about the
  // unread state must not call this first.
  CPDFField* field(int32_t i) { return form() && i < form()->Fields().Count() ? form()->Fields()[i] : nullptr; }
  // The stored dictionary of object `number` (changed objects included).
  CPDFObj Fetch(int32_t number) {
    // Returned by value, so a pointer that Find gives into its dictionary must not outlive the
    // copy. FetchObject's own result is dropped; callers look at the tag instead.
    CPDFObj out;
    store()->FetchObject(out, CPDFRef{number, 0});
    return out;
  }

 private:
  // The position in the list decides the number: the fourth entry, `form`, is object 4 as the
  // catalog's reference expects, and more[0] is object 5. Another fixed object put in before
  // `form` would shift every reference written in the tests.
  static std::vector<uint8_t> Bytes(const std::string& form, const std::vector<std::string>& more) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>", form};
    objects.insert(objects.end(), more.begin(), more.end());
    const std::string pdf = MakePdf(objects);
    return std::vector<uint8_t>(pdf.begin(), pdf.end());
  }
  OpenedDoc opened_;
};

// Takes the stored length rather than stopping at a zero byte; null data gives an empty string.
std::string Text(const CKLBytes& b) { return b.data ? std::string(b.AsText(), b.length) : std::string(); }

// The marker keeps a value that is no string apart from a string that is empty.
std::string TextOf(const CPDFObj& v) { return v.tag == PDFOBJ_STRING ? Text(v.str) : std::string("<none>"); }

// Reads Ff from the stored dictionary, not from the field's `flags`, so it shows what a writer put
// there and nothing inherited. -1 means no dictionary, no Ff or an Ff that is no integer.
int32_t StoredFf(FormDoc& doc, int32_t number) {
  CPDFObj dict = doc.Fetch(number);
  const CPDFObj* ff = dict.tag == PDFOBJ_DICT ? dict.dict->Find("Ff") : nullptr;
  return ff && ff->tag == PDFOBJ_INT ? ff->Int32() : -1;
}

TEST(FormFieldTest, KidsBecomeWidgetReferencesOrChildFields) {
  // 5 lists itself, a widget with Parent, a widget without Parent and a plain kid.
  FormDoc doc("<< /Fields [5 0 R] >>",
              {"<< /FT /Btn /Ff 32768 /T (group) /Kids [5 0 R 6 0 R 7 0 R 8 0 R 99 0 R 3] >>",
               "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /Rect [0 0 10 10] >>",
               "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] >>",
               "<< /T (plain) /Ff 2 >>"});
  // Six kids, four kept: 5 and 7 become widget references, 6 and 8 child fields. Object 99 does
  // not exist and the bare integer 3 is no reference, so both are dropped.
  CPDFField* group = doc.field(0);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->type, CPDFField::kButton);
  EXPECT_EQ(Text(group->name), "group");
  ASSERT_EQ(group->widgetRefs.Count(), 2);
  EXPECT_EQ(group->widgetRefs[0].num, 5);
  EXPECT_EQ(group->widgetRefs[1].num, 7);
  ASSERT_EQ(group->children.Count(), 2);
  CPDFField* widgetKid = group->children[0];
  EXPECT_EQ(widgetKid->ref.num, 6);
  EXPECT_EQ(widgetKid->type, CPDFField::kButton);
  EXPECT_EQ(widgetKid->flags, CPDFField::kRadio);  // inherited
  EXPECT_EQ(widgetKid->parent, group);
  CPDFField* plain = group->children[1];
  EXPECT_EQ(plain->index, 1);
  EXPECT_EQ(plain->type, CPDFField::kButton);
  EXPECT_EQ(plain->flags, 2u);  // its own Ff wins
  // A widget reference has no record of its own, so looking up its number gives the field that
  // holds it.
  EXPECT_EQ(group->Find(7), group);
  EXPECT_EQ(group->Find(6), widgetKid);
  EXPECT_EQ(group->Find(8), plain);
  EXPECT_EQ(group->Find(42), nullptr);
}

TEST(FormFieldTest, ValuesInheritAndFallBackToTheDefault) {
  // Numbers in this document: 5 (name), 6 (kid), 7 (own), 8 (only dv), 9 (sig), 10 (deep), then
  // 11, the array for Lock, and 12, the string for V.
  FormDoc doc("<< /Fields [5 0 R 8 0 R 9 0 R 10 0 R] >>",
              {"<< /FT /Tx /T (name) /V (abc) /DV (def) /DA (/Helv 0 Tf) /Kids [6 0 R 7 0 R] >>",
               "<< /T (kid) /Parent 5 0 R >>",
               "<< /T (own) /Parent 5 0 R /V (xyz) /FT /Unknown >>",
               "<< /FT /Ch /T (only dv) /DV [(one)] >>",
               "<< /FT /Sig /T (sig) /Lock << /Type /SigFieldLock /Fields 11 0 R >> >>",
               "<< /FT /Tx /T (deep) /V 12 0 R >>",
               "[(a) (b)]",
               "(resolved)"});
  CPDFField* parent = doc.field(0);
  ASSERT_NE(parent, nullptr);
  ASSERT_EQ(parent->children.Count(), 2);
  const CPDFField* kid = parent->children[0];
  // The kid has neither V nor DV; it gets the parent's V, not the parent's DV "def".
  EXPECT_EQ(TextOf(kid->value), "abc");
  EXPECT_TRUE(kid->defaultAppearance.IsNull());  // DA is not inherited
  EXPECT_EQ(kid->type, CPDFField::kText);
  const CPDFField* own = parent->children[1];
  EXPECT_EQ(own->type, CPDFField::kText);  // an unknown FT keeps the inherited one
  EXPECT_EQ(TextOf(own->value), "xyz");
  const CPDFField* onlyDefault = doc.field(1);
  // Without V the DV stands in, and it keeps its kind: still an array with one entry, not the
  // string inside.
  ASSERT_EQ(onlyDefault->value.tag, PDFOBJ_ARRAY);
  EXPECT_EQ(onlyDefault->value.array->count, 1);
  const CPDFField* sig = doc.field(2);
  ASSERT_NE(sig->extras, nullptr);
  ASSERT_EQ(sig->extras->lock.tag, PDFOBJ_DICT);
  const CPDFObj* lockFields = sig->extras->lock.dict->Find("Fields");
  ASSERT_NE(lockFields, nullptr);
  EXPECT_EQ(lockFields->tag, PDFOBJ_ARRAY);  // the referenced array copied in
  // V was written as 12 0 R; the field holds the string it leads to, not the reference.
  EXPECT_EQ(TextOf(doc.field(3)->value), "resolved");
}

TEST(FormFieldTest, KidLoopsOfAnyLengthEnd) {
  struct Case {
    const char* what;
    std::vector<std::string> objects;
    int depth;  // of the first field's deepest chain
  };
  // Each depth counts the records from the first field down to the last. In the 3-cycle 5 leads to
  // 6 and 6 to 7; 7 lists 5 and 6, both already above it, so the chain ends at 3.
  const Case cases[] = {
      {"2-cycle", {"<< /T (a) /Kids [6 0 R] >>", "<< /T (b) /Kids [5 0 R] >>"}, 2},
      {"3-cycle",
       {"<< /T (a) /Kids [6 0 R] >>", "<< /T (b) /Kids [7 0 R] >>", "<< /T (c) /Kids [5 0 R 6 0 R] >>"},
       3},
      {"kid back to the grandparent",
       {"<< /T (a) /Kids [6 0 R] >>", "<< /T (b) /Kids [7 0 R] >>", "<< /T (c) /Kids [6 0 R] >>"},
       3},
  };
  for (const Case& c : cases) {
    FormDoc doc("<< /Fields [5 0 R] >>", c.objects);
    CPDFField* node = doc.field(0);
    ASSERT_NE(node, nullptr) << c.what;
    int depth = 1;
    while (!node->children.Empty()) {
      // A refused kid must leave no record behind, so every step down has exactly one child until
      // the list is empty.
      ASSERT_EQ(node->children.Count(), 1) << c.what;
      node = node->children[0];
      ++depth;
    }
    EXPECT_EQ(depth, c.depth) << c.what;
  }
}

TEST(FormFieldTest, DeepAndSharedKidsAreBounded) {
  // A chain of 150 nested fields stops at the nesting cap.
  std::vector<std::string> chain;
  // Object i + 5 lists object i + 6, so the chain runs from 5 to 154. The last one names 155,
  // which does not exist. The chain has to stay longer than the cap for the cap to be what ends
  // it.
  for (int i = 0; i < 150; ++i) chain.push_back("<< /T (n) /Kids [" + std::to_string(i + 6) + " 0 R] >>");
  FormDoc deep("<< /Fields [5 0 R] >>", chain);
  int depth = 0;
  for (CPDFField* node = deep.field(0); node; node = node->children.Empty() ? nullptr : node->children[0]) ++depth;
  // The top field is level 0, hence one record more than kMaxDepth.
  EXPECT_EQ(depth, CPDFField::kMaxDepth + 1);

  // 40 levels that each list the next level twice would make 2^40 records.
  std::vector<std::string> shared;
  // The kids here are no loop, since no object is above itself, so a check on ancestors alone
  // would let the records double at each level.
  for (int i = 0; i < 40; ++i) {
    const std::string next = std::to_string(i + 6) + " 0 R";
    shared.push_back("<< /T (s) /Kids [" + next + " " + next + "] >>");
  }
  FormDoc wide("<< /Fields [5 0 R] >>", shared);
  int64_t records = 0;
  // An explicit stack walks the tree, and a record reached through either of the two equal
  // references counts on its own.
  std::vector<const CPDFField*> todo = {wide.field(0)};
  while (!todo.empty()) {
    const CPDFField* f = todo.back();
    todo.pop_back();
    ++records;
    for (const CPDFField* child : f->children) todo.push_back(child);
  }
  // The number of records is held to what the store's entries allow, plus one, whatever the Kids
  // arrays repeat.
  EXPECT_LE(records, wide.store()->EntryBound() + 1);
}

// Fields numbered far beyond the file's size live beside the dense entries: every one of them is
// read, more than the dense entries number.
TEST(FormFieldTest, FieldsFarBeyondTheSizeAreAllRead) {
  constexpr int kKids = 600;
  constexpr int kFirst = 200000;
  std::string pdf = "%PDF-1.7\n";
  std::vector<std::pair<int, size_t>> at;
  const auto obj = [&](int n, const std::string& body) {
    // The offset is taken before the object is appended, because the cross-reference row must
    // point at the start of "n 0 obj".
    at.emplace_back(n, pdf.size());
    pdf += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  std::string kids;
  for (int i = 0; i < kKids; ++i) kids += std::to_string(kFirst + i) + " 0 R ";
  obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>");
  obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  obj(4, "<< /T (all) /FT /Tx /Kids [" + kids + "] >>");
  for (int i = 0; i < kKids; ++i) obj(kFirst + i, "<< /T (f" + std::to_string(i) + ") /Parent 4 0 R >>");
  const size_t table = pdf.size();
  char row[24];
  // The first section covers 0 to 4: the free entry written here and the four objects 1 to 4 from
  // the loop below.
  pdf += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t i = 0; i < at.size(); ++i) {
    // at[0] to at[3] are objects 1 to 4, so at index 4 the kids begin and need a section header of
    // their own, starting at 200000.
    if (i == 4) pdf += std::to_string(kFirst) + " " + std::to_string(kKids) + "\n";
    // A row must be exactly 20 bytes: 10 digits, a space, 5 digits, a space, "n", a space and the
    // newline. `row` has room for that and the terminating zero.
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", at[i].second);
    pdf += row;
  }
  // Size is one more than the highest number: 200000 + 600 = 200600 for a last object 200599.
  pdf += "trailer\n<< /Size " + std::to_string(kFirst + kKids) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(table) + "\n%%EOF\n";
  OpenedDoc opened(std::vector<uint8_t>(pdf.begin(), pdf.end()));
  ASSERT_TRUE(opened.IsOpen());
  ASSERT_EQ(opened.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  ASSERT_NE(opened.doc.acroForm, nullptr);
  ASSERT_EQ(opened.doc.acroForm->Fields().Count(), 1);
  // Shows that the setup does its job: with fewer dense entries than kids, a limit taken from
  // entryCount would cut the list short.
  EXPECT_LT(opened.doc.store.entryCount, kKids);
  const CPDFField* all = opened.doc.acroForm->Fields()[0];
  ASSERT_EQ(all->children.Count(), kKids);
  EXPECT_EQ(all->children[kKids - 1]->ref.num, kFirst + kKids - 1);
}

TEST(FormFieldTest, OptionsAndSelectedIndices) {
  FormDoc doc("<< /Fields [5 0 R] >>",
              {"<< /FT /Ch /T (c) /Opt [(a) [(b) (c)] [(d)] 7 6 0 R [/n (m)]] /I [1 2.6 -0.5 /x 7 0 R] >>", "(e)"});
  const CPDFField* f = doc.field(0);
  ASSERT_NE(f, nullptr);
  // Export and display text by position. A lone string fills only the export text, a pair fills
  // both, and a name can serve as export text. The one-element array [(d)] and the number 7 give
  // empty options but keep their places, so later options do not shift. 6 0 R is followed to "e".
  const char* const expected[][2] = {{"a", ""}, {"b", "c"}, {"", ""}, {"", ""}, {"e", ""}, {"n", "m"}};
  ASSERT_NE(f->extras, nullptr);
  const CKLArray<CPDFFieldOption>& options = f->extras->options;
  ASSERT_EQ(options.Count(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Text(options[i].exportText), expected[i][0]) << i;
    EXPECT_EQ(Text(options[i].displayText), expected[i][1]) << i;
  }
  ASSERT_EQ(f->extras->selected.Count(), 5);
  // 2.6 rounds to 3 and -0.5 gives 0, not -1. The name /x and the reference to the absent object 7
  // count as 0 rather than being skipped, so five entries stay five.
  const int32_t indices[] = {1, 3, 0, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f->extras->selected[i], indices[i]) << i;
}

TEST(FormFieldTest, ReadOnlyBelongsToTheOwningNode) {
  FormDoc doc("<< /Fields [5 0 R 7 0 R 10 0 R 11 0 R] >>",
              {"<< /FT /Btn /Ff 49152 /T (radios) /Kids [6 0 R] >>",  // radio + no-toggle-off
               "<< /T (r1) /Parent 5 0 R >>",
               "<< /FT /Btn /T (checks) /Kids [8 0 R] >>",
               "<< /T (mid) /Parent 7 0 R /Kids [9 0 R] >>",
               "<< /T (box) /Parent 8 0 R >>",
               "<< /FT /Btn /Ff 65536 /T (push) >>",
               "<< /FT /Tx /T (text) >>"});
  CPDFField* radio = doc.field(0)->children[0];
  CPDFField* box = doc.field(1)->children[0]->children[0];
  CPDFField* push = doc.field(2);
  CPDFField* text = doc.field(3);
  // For the radio button and the check box the owner is the top node of their group, even two
  // levels up (9 to 8 to 7). The push button and the text field stand alone and own themselves.
  EXPECT_EQ(radio->Owner(), doc.field(0));
  EXPECT_EQ(box->Owner(), doc.field(1));
  EXPECT_EQ(push->Owner(), push);
  EXPECT_EQ(text->Owner(), text);

  radio->SetReadOnly(true);
  // 49152 + 1: the read-only bit joins the radio bits in the parent, and the kid that was asked
  // gets no Ff.
  EXPECT_EQ(StoredFf(doc, 5), 49153);
  EXPECT_EQ(StoredFf(doc, 6), -1);
  EXPECT_TRUE(radio->IsReadOnly());
  box->SetReadOnly(true);
  // Object 7 had no Ff at all, so the entry is created with just this bit.
  EXPECT_EQ(StoredFf(doc, 7), 1);
  EXPECT_TRUE(box->IsReadOnly());
  EXPECT_TRUE(doc.field(1)->children[0]->IsReadOnly());
  push->SetReadOnly(true);
  EXPECT_EQ(StoredFf(doc, 10), 65537);
  // Clearing takes away the one bit only: 65537 goes back to 65536 and the field stays a push
  // button.
  push->SetReadOnly(false);
  EXPECT_EQ(StoredFf(doc, 10), 65536);
  EXPECT_FALSE(push->IsReadOnly());
}

TEST(FormFieldTest, TextWritersAndTheInheritedTextValue) {
  FormDoc doc("<< /Fields [5 0 R 7 0 R] >>",
              {"<< /FT /Tx /T (p) /V (top) /Kids [6 0 R] >>", "<< /T (k) /Parent 5 0 R /V [1] >>",
               "<< /FT /Btn /T (b) /V /Off >>"});
  CPDFField* kid = doc.field(0)->children[0];
  ASSERT_NE(kid->GetTextValue(), nullptr);
  EXPECT_EQ(Text(*kid->GetTextValue()), "top");  // a non-string V defers to the parent
  // The button's V is the name /Off and it has no parent to ask, so there is no text value.
  EXPECT_EQ(doc.field(1)->GetTextValue(), nullptr);

  // The length is passed beside the text, so it must match: 3 here and 10 for the DA string below.
  kid->SetValue("new", 3);
  kid->SetDA("/Helv 9 Tf", 10);
  EXPECT_EQ(Text(*kid->GetTextValue()), "new");
  // The writers change the kid's own dictionary: its V, until now the array [1], is replaced, and
  // a DA is added.
  CPDFObj stored = doc.Fetch(6);
  ASSERT_EQ(stored.tag, PDFOBJ_DICT);
  EXPECT_EQ(TextOf(*stored.dict->Find("V")), "new");
  EXPECT_EQ(TextOf(*stored.dict->Find("DA")), "/Helv 9 Tf");

  doc.field(1)->SetValue("x", 1);  // a button keeps its value
  CPDFObj button = doc.Fetch(7);
  EXPECT_TRUE(button.dict->Find("V")->IsName("Off"));
}


// A format action (AA F) passes down the tree as the other field attributes do: a kid's own AA
// without F, empty or with other actions, does not hide its parent's.
TEST(FormFieldTest, FormatActionIsInherited) {
  FormDoc doc("<< /Fields [5 0 R 9 0 R] >>",
              {"<< /FT /Tx /T (total) /AA << /F 11 0 R >> /Kids [6 0 R 7 0 R] >>",
               "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /AA << >> /Rect [0 0 10 10] >>",
               "<< /T (deep) /Parent 5 0 R /AA << /K 11 0 R >> /Kids [8 0 R] >>",
               "<< /Type /Annot /Subtype /Widget /Parent 7 0 R /Rect [0 0 10 10] >>",
               "<< /FT /Tx /T (plain) /AA << /K 11 0 R >> /Kids [10 0 R] >>",
               "<< /Type /Annot /Subtype /Widget /Parent 9 0 R /AA << >> /Rect [0 0 10 10] >>",
               "<< /S /JavaScript /JS (format) >>"});
  CPDFField* total = doc.field(0);
  CPDFField* plain = doc.field(1);
  ASSERT_TRUE(total && plain);
  // 8 has no AA, passes 7, whose AA holds only K, and finds F at 5. 9 has only K, and 10 finds no
  // F on its way up.
  const struct {
    int32_t number;
    bool formats;
  } cases[] = {{5, true}, {6, true}, {7, true}, {8, true}, {9, false}, {10, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    // Numbers 5 to 8 lie under the first top-level field, 9 and 10 under the second.
    const CPDFField* node = c.number < 9 ? total->Find(c.number) : plain->Find(c.number);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->FormatsValue(), c.formats);
  }
}
TEST(FormFieldTest, DefaultResourcesBecomeIndirect) {
  // DR written directly in the AcroForm: the same resources, DR now an object of its own.
  FormDoc direct("<< /Fields [] /DR << /Font << /Helv 5 0 R >> >> >>",
                 {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  CPDFResources* before = direct.form()->DefaultResources();
  ASSERT_NE(before, nullptr);
  CPDFResources* dr = direct.form()->GetDefaultResources(direct.store());
  // The same resources object is kept, so pointers taken before the move to an indirect DR still
  // hold.
  EXPECT_EQ(dr, before);
  ASSERT_NE(dr->selfRef.num, 0);
  CPDFObj form = direct.Fetch(4);
  const CPDFObj* drEntry = form.dict->Find("DR");
  ASSERT_EQ(drEntry->tag, PDFOBJ_REF);
  EXPECT_EQ(drEntry->ref.num, dr->selfRef.num);
  EXPECT_NE(dr->FindFont("Helv"), nullptr);
  // Once DR is indirect, asking again makes no further object.
  EXPECT_EQ(direct.form()->GetDefaultResources(direct.store()), dr);

  // Without DR: a new one with an empty Font dictionary; a font added lands in it.
  FormDoc none("<< /Fields [] >>", {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  EXPECT_EQ(none.form()->DefaultResources(), nullptr);
  // Adding a font does not create a DR; without one it fails, and GetDefaultResources has to come
  // first.
  EXPECT_FALSE(none.form()->AddDefaultFont(none.store(), "Helv", CPDFRef{5, 0}));
  CPDFResources* made = none.form()->GetDefaultResources(none.store());
  ASSERT_NE(made, nullptr);
  // The number is copied out within this expression, while the temporary from the inner Fetch
  // still lives.
  CPDFObj newDr = none.Fetch(none.Fetch(4).dict->Find("DR")->ref.num);
  ASSERT_EQ(newDr.tag, PDFOBJ_DICT);
  ASSERT_EQ(newDr.dict->Find("Font")->tag, PDFOBJ_DICT);
  EXPECT_EQ(newDr.dict->Find("Font")->dict->count, 0);
  EXPECT_TRUE(none.form()->AddDefaultFont(none.store(), "Helv", CPDFRef{5, 0}));
  EXPECT_NE(none.form()->defaultResources->FindFont("Helv"), nullptr);
}

// Fonts added to DR go into DR of the AcroForm's own, a copy made at the first addition with its
// Font and ProcSet direct: a DR that a page may use as its resources (5), and a Font dictionary
// (6) or ProcSet (7) that others may hold, keep their bytes.
TEST(FormFieldTest, AddDefaultFontWritesIntoTheFormsOwnCopyOfDR) {
  const std::vector<std::string> objects = {"<< /Font << /F1 8 0 R >> /ProcSet [/PDF] >>", "<< /F1 8 0 R >>", "[/PDF]",
                                            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  // Two ways to share: the whole DR as object 5, or a direct DR whose Font and ProcSet are objects
  // 6 and 7.
  for (const char* dr : {"5 0 R", "<< /Font 6 0 R /ProcSet 7 0 R >>"}) {
    SCOPED_TRACE(dr);
    FormDoc doc(std::string("<< /Fields [] /DR ") + dr + " >>", objects);
    // Copies taken before the additions, to compare with the stored objects afterwards.
    const CPDFObj before[] = {doc.Fetch(5), doc.Fetch(6), doc.Fetch(7)};
    ASSERT_TRUE(doc.form()->AddDefaultFont(doc.store(), "Helv", CPDFRef{8, 0}));
    ASSERT_TRUE(doc.form()->AddDefaultFont(doc.store(), "KLF001", CPDFRef{8, 0}));
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(doc.Fetch(5 + i).Compare(&before[i]), 0) << 5 + i;
    const CPDFObj form = doc.Fetch(4);
    const CPDFObj* entry = form.dict->Find("DR");
    ASSERT_EQ(entry->tag, PDFOBJ_REF);
    // The document was built with objects up to 8, so a higher number means a newly made one.
    EXPECT_GT(entry->ref.num, 8);
    const CPDFObj own = doc.Fetch(entry->ref.num);
    ASSERT_EQ(own.tag, PDFOBJ_DICT);
    const CPDFObj* fonts = own.dict->Find("Font");
    ASSERT_EQ(fonts->tag, PDFOBJ_DICT);
    // F1 comes from the shared Font dictionary, and both additions land in the same copy.
    for (const char* name : {"F1", "Helv", "KLF001"}) EXPECT_NE(fonts->dict->Find(name), nullptr) << name;
    const CPDFObj* procSet = own.dict->Find("ProcSet");
    ASSERT_EQ(procSet->tag, PDFOBJ_ARRAY);
    // The array began with one entry and two fonts were added: the first addition brings the
    // second entry, the next must not repeat it.
    EXPECT_EQ(procSet->array->count, 2);
    EXPECT_NE(doc.form()->defaultResources->FindFont("KLF001"), nullptr);
  }
}

TEST(FormFieldTest, FormIsReadWhenFirstNeededAndAgainAfterClear) {
  FormDoc doc("<< /Fields [5 0 R] /DR << >> >>", {"<< /FT /Tx /T (t) >>"});
  CPDFAcroForm* form = doc.form();
  // `loaded` and `fieldsPresent` are separate stages: the form's own entries first, the field tree
  // only when asked for.
  EXPECT_FALSE(form->loaded || form->fieldsPresent);  // nothing read at open
  ASSERT_NE(form->DefaultResources(), nullptr);
  EXPECT_TRUE(form->loaded);
  EXPECT_FALSE(form->fieldsPresent);  // DR alone does not read the tree
  ASSERT_EQ(form->Fields().Count(), 1);
  EXPECT_TRUE(form->fieldsPresent);
  // The lookup gives the very record in the tree, not a copy.
  EXPECT_EQ(form->FindField(5), form->Fields()[0]);
  EXPECT_EQ(form->ref.num, 4);
  form->Clear();
  EXPECT_EQ(form->defaultResources, nullptr);
  EXPECT_FALSE(form->loaded || form->fieldsPresent);
  // After Clear the next request reads the tree from the document again.
  EXPECT_EQ(form->Fields().Count(), 1);
}

}  // namespace
}  // namespace kltest
