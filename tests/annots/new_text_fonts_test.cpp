// Characters that the font of generated text lacks: set in the new-text font or in an installed
// face that has them, each such font added to the form's resources and chosen around its
// characters; measured in the font that draws them; the installed faces searched in script
// order; a field value drawn in its DA font where that font has the character; and the subset
// made for a field holding every character the field can show.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "annots/appearance_text.h"
#include "content/xobject.h"
#include "core/pdf_parser.h"
#include "core/str_buf.h"
#include "fonts/font.h"
#include "fonts/res_env.h"
#include "tests/annots/widget_test_util.h"
#include "tests/support/decoded_stream.h"
#include "tests/fonts/font_store.h"
#include "tests/support/pdf_text_utf8.h"
#include "tests/support/regex_match.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kDejaVu;
const char kZenHei[] = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
const char kNanum[] = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";
const char kIpaP[] = "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf";

bool HaveFaces() {
  for (const char* f : {kDejaVu, kZenHei, kNanum, kIpaP})
    if (!kltest::ReadFile(f)) return false;
  return true;
}

std::string BaseFontOf(const CPDFFont* font) {
  const CPDFObj* v = font && font->dict.tag == PDFOBJ_DICT ? font->dict.dict->Find("BaseFont") : nullptr;
  return v && v->tag == PDFOBJ_NAME ? v->name : "";
}

// A new form over the store whose resources bind nothing yet.
std::unique_ptr<CPDFForm> NewForm(CPDFParser& store) {
  CPDFDict empty;
  const CPDFRef resources{static_cast<int32_t>(store.NewObjNum()), 0};
  store.SetDictObj(resources.num, 0, &empty);
  CPDFRef ref{0, 0};
  static const uint8_t kBlank[] = {'\r', '\n'};
  store.NewFormXObject(ref, CKLRect{0, 0, 200 * CKLFixed::kOne, 50 * CKLFixed::kOne}, kBlank, 2, resources);
  auto form = std::make_unique<CPDFForm>();
  form->store = &store;
  store.FetchObject(form->value, ref);
  form->Load();
  return form;
}

class NewTextFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFaces()) GTEST_SKIP() << "the faces of tools/setup.sh are not installed";
    s.Add(1, "<< >>");
    form = NewForm(s.Store());
    ASSERT_NE(KLNewTextFontEntry(&s.Store(), form.get()), nullptr);
  }
  // The text written at the new-text font, size 12, in a box 100 em wide.
  std::string Write(const std::u16string& text, bool wrap = true) {
    CKLStrBuf buf;
    buf.SetFont(form->resources->FindFont(kKLNewTextFontName), 12.0f);
    buf.textForm = form.get();
    const CKLFixed box(100 * CKLFixed::kOne);
    if (wrap) {
      EXPECT_EQ(buf.WriteText(CKLStrBuf::kAlignLeft, text.c_str(), &box, 1), 2);
    } else {
      buf.ShowText(text.c_str());
    }
    return buf.Text();
  }
  CPDFFont* Bound(const char* name) {
    CPDFResEntry<CPDFFont>* e = form->resources ? form->resources->FindFont(name) : nullptr;
    return e ? e->object : nullptr;
  }

  kltest::FontStore s;
  std::unique_ptr<CPDFForm> form;
};

TEST_F(NewTextFonts, CharactersTheFontLacksComeFromInstalledFaces) {
  // Latin and Armenian in DejaVu Sans; a Han character in WenQuanYi Zen Hei; Hangul in the Korean
  // face; each switch ends back at the new-text font.
  const std::string text = Write(u"A\x4E2D\x0532\xD55C");
  EXPECT_TRUE(kltest::RegexSearch(text, "^/KLF001 12\\.000000 Tf\r\n0\\.000000 0\\.000000 Td\r\n"
                                        "<[0-9A-F]{4}> Tj\r\n/KLF002 12\\.000000 Tf\r\n<[0-9A-F]{4}> Tj\r\n"
                                        "/KLF001 12\\.000000 Tf\r\n<[0-9A-F]{4}> Tj\r\n/KLF003 12\\.000000 Tf\r\n"
                                        "<[0-9A-F]{4}> Tj\r\n/KLF001 12\\.000000 Tf\r\nT\\*\r\n$"))
      << text;
  EXPECT_EQ(BaseFontOf(Bound("KLF001")), "KLFONT+DejaVuSans");
  EXPECT_EQ(BaseFontOf(Bound("KLF002")), "KLFONT+WenQuanYiZenHei");
  EXPECT_EQ(BaseFontOf(Bound("KLF003")), "KLFONT+NanumGothic");
  // The same faces again take no new names; lines of ShowText keep their breaks.
  const std::string shown = Write(u"\x4E2D\n\n\x3042", false);
  EXPECT_TRUE(kltest::RegexSearch(shown, "^/KLF001 12\\.000000 Tf\r\n/KLF002 12\\.000000 Tf\r\n<[0-9A-F]{4}> Tj\r\n/KLF001 12\\.000000 Tf\r\n"
                                         "T\\*\r\n/KLF004 12\\.000000 Tf\r\n<[0-9A-F]{4}> Tj\r\n"
                                         "/KLF001 12\\.000000 Tf\r\n$"))
      << shown;
  EXPECT_EQ(BaseFontOf(Bound("KLF004")), "KLFONT+IPAPGothic");
  EXPECT_EQ(Bound("KLF005"), nullptr);
  // A character no face has stays in the new-text font, as its empty box.
  EXPECT_EQ(Write(u"A\x0378").find("KLF00", 10), std::string::npos);
}

TEST_F(NewTextFonts, MeasuredInTheFontThatDrawsEachCharacter) {
  CPDFResEntry<CPDFFont>* entry = form->resources->FindFont(kKLNewTextFontName);
  CKLPoint extent{};
  KLMeasureTextWrapped(&extent, entry, u"A\x4E2D\x4E2D", 10.0f, 10.0f, 0, 0);
  CPDFFont* zenHei = s.Store().AddFontFromFile((std::string(kZenHei) + ",0").c_str());
  ASSERT_NE(zenHei, nullptr);
  const double expected = 10 * (kltest::Em(entry->object->GetTextWidth(u"A", 1)) +
                                kltest::Em(zenHei->GetTextWidth(u"\x4E2D\x4E2D", 2)));
  EXPECT_NEAR(kltest::Em(extent.x), expected, 1e-3);
  EXPECT_NEAR(kltest::Em(zenHei->GetTextWidth(u"\x4E2D", 1)), 1.0, 0.01);  // not DejaVu's empty box
  ReleaseFontRef(zenHei);
}

// The installed faces for characters DejaVu Sans lacks, searched in the order of the script.
TEST(FallbackFaces, SearchedByScript) {
  if (!HaveFaces()) GTEST_SKIP() << "the faces of tools/setup.sh are not installed";
  std::unique_ptr<CPDFResEnv> env(CPDFResEnv::CopyOf(kltest::ProcessResEnv()));
  ASSERT_NE(env, nullptr);
  ASSERT_NE(env->NewTextFontPath(), nullptr);
  const struct {
    uint32_t c;
    const char* face;  // the file's name, null for none
  } cases[] = {
      {0x4E2D, "wqy-zenhei.ttc,0"},  // Han: the simplified Chinese face
      {0x3042, "ipagp.ttf,0"},       // hiragana: the Japanese one, though Zen Hei has it too
      {0xD55C, "NanumGothic.ttf,0"},  // Hangul: the Korean one
      {0x3105, "uming.ttc,"},        // Bopomofo: the traditional Chinese one
      {0x0378, nullptr},             // unassigned: none
      {0x4E2D, "wqy-zenhei.ttc,0"},  // asked again: the same answer
  };
  for (const auto& c : cases) {
    const char* found = env->FallbackFaceFor(c.c);
    if (!c.face) {
      EXPECT_EQ(found, nullptr) << std::hex << c.c;
      continue;
    }
    ASSERT_NE(found, nullptr) << std::hex << c.c;
    EXPECT_NE(std::string(found).find(c.face), std::string::npos) << found;
  }
  // Without a new-text font nothing falls back.
  std::unique_ptr<CPDFResEnv> bare(CPDFResEnv::CopyOf(nullptr));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->FallbackFaceFor(0x4E2D), nullptr);
}

// The texts a font's ToUnicode map gives its glyphs, each as the hexadecimal digits of its
// UTF-16 units.
std::set<std::string> ToUnicodeTexts(CPDFParser& store, CPDFFont* font) {
  std::set<std::string> out;
  const CPDFObj* ref = font && font->dict.tag == PDFOBJ_DICT ? font->dict.dict->Find("ToUnicode") : nullptr;
  CPDFObj map;
  CPDFParser::CopyResolved(&store, map, ref);
  const std::string text = kltest::DecodedStream(store, map);
  for (size_t at = text.find("><"); at != std::string::npos; at = text.find("><", at + 1)) {
    const size_t end = text.find('>', at + 2);
    if (end != std::string::npos) out.insert(text.substr(at + 2, end - at - 2));
  }
  return out;
}

// A list box whose DR has no font for it is set in the new-text font, whose subset then holds
// every character the field can show: the i of "five" has a glyph of its own although the text
// drawn takes f and i as one ligature, and the options not drawn are held too.
TEST(NewTextFontsInFields, SubsetHoldsEveryCharacterTheFieldCanShow) {
  if (!HaveFaces()) GTEST_SKIP() << "the faces of tools/setup.sh are not installed";
  kltest::WidgetDoc doc(kltest::WidgetPdf("/FT /Ch /T (list) /Rect [0 0 100 20] /DA (/F2 12 Tf 0 g) "
                                          "/Opt [(five) (fjord) <FEFF03A903BC>]",
                                          {}, "/Font << >>"));
  CPDFAnnotWidget* w = doc.widget();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->BuildListAppearance(), 1);
  ASSERT_NE(w->appearance, nullptr);
  ASSERT_NE(w->appearance->resources, nullptr);
  CPDFResEntry<CPDFFont>* entry = w->appearance->resources->FindFont(kKLNewTextFontName);
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->object->BuildEmbeddedFont(), 1);
  const std::set<std::string> texts = ToUnicodeTexts(doc.store(), entry->object);
  for (const char* unit : {"0066", "0069", "0076", "0065", "006A", "006F", "0072", "0064", "03A9", "03BC"})
    EXPECT_EQ(texts.count(unit), 1u) << unit;
}

// A field whose DA font is Helvetica, drawn: Latin in Helv, Greek in the new-text font, a Han
// character in the face that has it; Helv again at the end.
TEST(NewTextFontsInFields, ValueInTheDaFontWhereItHasTheCharacter) {
  if (!HaveFaces()) GTEST_SKIP() << "the faces of tools/setup.sh are not installed";
  kltest::WidgetDoc doc(kltest::WidgetPdf("/FT /Tx /T (name) /Rect [0 0 180 20] /DA (/Helv 12 Tf 0 g)"));
  CPDFAnnotWidget* w = doc.widget();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->BuildShownAppearance(kltest::Bytes(kltest::PdfTextFromUtf16(u"Ab \x03A9\x03BC \x4E2D"))), 1);
  const std::string ap = doc.Drawn();
  EXPECT_TRUE(kltest::RegexSearch(ap, "/Helv 12\\.000000 Tf\r\n12\\.000000 TL\r\n0\\.000000 0\\.000000 Td\r\n"
                                      "<4162> Tj\r\n(<[0-9A-F]{2}> Tj\r\n)?/KLF001 12\\.000000 Tf\r\n"
                                      "<[0-9A-F]{8}> Tj\r\n<[0-9A-F]{4}> Tj\r\n/KLF002 12\\.000000 Tf\r\n"
                                      "<[0-9A-F]{4}> Tj\r\n/Helv 12\\.000000 Tf\r\nET"))
      << ap;
  ASSERT_NE(w->appearance, nullptr);
  ASSERT_NE(w->appearance->resources, nullptr);
  for (const char* name : {"Helv", "KLF001", "KLF002"}) EXPECT_NE(w->appearance->resources->FindFont(name), nullptr) << name;
  // The field keeps its DA.
  EXPECT_NE(doc.Text(4, "DA").find("/Helv 12"), std::string::npos);
}

}  // namespace
