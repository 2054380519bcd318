// The simple fonts of real pages copied into a new document: every Type1 and TrueType font of
// page 1 of a few corpus files (embedded Type 1, compact Type 1 and TrueType programs, ToUnicode
// maps, standard fonts without a program) is copied into a one-page document, which is saved
// whole and read again; each font read back measures, decodes and draws every code as the
// original does.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "content/page.h"
#include "core/pdf_doc.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "fonts/font.h"
#include "fonts/glyph_path.h"
#include "tests/fonts/font_store.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Decode;
using kltest::WidthOf;

const char* const kFiles[] = {
    "pdfjs/bug1873345.pdf",      // compact Type 1 programs, a TrueType program with ToUnicode
    "pdfjs/issue11045.pdf",      // Type 1 programs with their built-in encodings
    "pdfjs/issue7769.pdf",       // Type 1 programs with Differences
    "pdfjs/two_paragraphs.pdf",  // a TrueType program beside a composite font
    "pdfjs/ZapfDingbats.pdf",    // standard fonts without a program
};

// The Font dictionary of page 1's resources (inherited ones too), resolved; null value when none.
void PageFonts(CPDFDoc& doc, CPDFObj& fonts) {
  fonts.Clear();
  CPDFPage* page = doc.GetPage(0);
  if (!page) return;
  CPDFObj node;
  node.SetRef(page->objNum, page->gen);
  doc.ReleasePage(page);
  for (int depth = 0; depth < 16; ++depth) {
    CPDFObj dict;
    CPDFParser::CopyResolved(&doc.store, dict, &node);
    if (dict.tag != PDFOBJ_DICT) return;
    if (const CPDFObj* resources = dict.dict->Find("Resources")) {
      CPDFObj r;
      CPDFParser::CopyResolved(&doc.store, r, resources);
      if (r.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&doc.store, fonts, r.dict->Find("Font"));
      return;
    }
    const CPDFObj* parent = dict.dict->Find("Parent");
    if (!parent) return;
    node.Assign(parent);
  }
}

// What differs between two fonts over the 256 codes; empty when nothing does.
std::string Differences(CPDFFont* a, CPDFFont* b) {
  std::string out;
  for (uint32_t code = 0; code < 256 && out.size() < 200; ++code) {
    const std::string byte(1, static_cast<char>(code));
    const kltest::Decoded da = Decode(a, byte), db = Decode(b, byte);
    if (da.units != db.units || da.character != db.character)
      out += " text-" + std::to_string(code);
    if (WidthOf(a, code).w0 != WidthOf(b, code).w0) out += " width-" + std::to_string(code);
    if (kltest::Outline(a, code, da.character) != kltest::Outline(b, code, db.character))
      out += " outline-" + std::to_string(code);
  }
  return out;
}

TEST(SimpleFontCopyConformance, CopiedFontsDrawAsTheOriginals) {
  if (kltest::CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  int compared = 0;
  int files = 0;
  for (const char* name : kFiles) {
    kltest::OpenedDoc source(kltest::CorpusDir() + "/" + name);
    if (!source.IsOpen() || source.doc.LoadCatalog(kltest::ProcessResEnv()) != CPDFDoc::KLERR_OK)
      continue;
    ++files;
    const std::string blank = kltest::OnePagePdf();
    kltest::OpenedDoc target(std::vector<uint8_t>(blank.begin(), blank.end()));
    ASSERT_TRUE(target.IsOpen());
    ASSERT_EQ(target.doc.LoadCatalog(kltest::ProcessResEnv()), CPDFDoc::KLERR_OK);

    // Each simple font copied, under its resource name, into the target page's resources.
    CPDFObj fonts;
    PageFonts(source.doc, fonts);
    ASSERT_EQ(fonts.tag, PDFOBJ_DICT) << name;
    std::vector<std::pair<std::string, CPDFFont*>> originals;
    CPDFDict copiedFonts;
    for (int32_t i = 0; i < fonts.dict->count; ++i) {
      CPDFFont* font = CPDFFont::Create(&source.doc.store, fonts.dict->ValueAt(i));
      if (!font) continue;
      if (font->kind != CPDFFont::kType1 && font->kind != CPDFFont::kTrueType) {
        ReleaseFontRef(font);
        continue;
      }
      font->EnsureLoaded();
      CPDFFont* copy = font->CopyToDocument(&target.doc.store);
      ASSERT_NE(copy, nullptr) << name << " " << fonts.dict->KeyAt(i);
      copiedFonts.SetRef(fonts.dict->KeyAt(i), copy->objRef);
      ReleaseFontRef(copy);
      originals.emplace_back(fonts.dict->KeyAt(i), font);
    }
    CPDFObj page;
    target.doc.store.FetchObject(page, CPDFRef{3, 0});
    ASSERT_EQ(page.tag, PDFOBJ_DICT);
    CPDFDict resources;
    resources.SetDict("Font", &copiedFonts);
    page.dict->SetDict("Resources", &resources);
    target.doc.store.SetDictObj(3, 0, page.dict);
    CKLStreamMem saved;
    ASSERT_EQ(target.doc.SaveToStream(&saved, nullptr), 1) << name;

    kltest::OpenedDoc reread(std::vector<uint8_t>(saved.data, saved.data + saved.size));
    ASSERT_TRUE(reread.IsOpen()) << name;
    ASSERT_EQ(reread.doc.LoadCatalog(kltest::ProcessResEnv()), CPDFDoc::KLERR_OK);
    CPDFObj rereadFonts;
    PageFonts(reread.doc, rereadFonts);
    ASSERT_EQ(rereadFonts.tag, PDFOBJ_DICT) << name;
    for (auto& [key, original] : originals) {
      CPDFFont* copy = CPDFFont::Create(&reread.doc.store, rereadFonts.dict->Find(key.c_str()));
      ASSERT_NE(copy, nullptr) << name << " " << key;
      copy->EnsureLoaded();
      EXPECT_EQ(copy->kind, original->kind) << name << " " << key;
      EXPECT_EQ(copy->descriptor.embeddedFace != nullptr,
                original->descriptor.embeddedFace != nullptr)
          << name << " " << key;
      EXPECT_EQ(Differences(original, copy), "") << name << " " << key;
      ++compared;
      ReleaseFontRef(copy);
      ReleaseFontRef(original);
    }
  }
  if (files == static_cast<int>(std::size(kFiles))) {
    EXPECT_GE(compared, 20);
  }
  std::printf("%d simple fonts of %d files copied and compared\n", compared, files);
}

}  // namespace
