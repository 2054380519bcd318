// Arbitrary bytes as an installed font file written into a document: the TrueType reader (a plain
// face, or the first face of a collection), codes and glyphs marked used (components included),
// then the subset and, when FreeType opens the same bytes, the rebuild from its outlines in the
// plain and the bold style, each into memory. Seeds: the crafted fonts of
// tests/fonts/truetype_write_test.cpp (KELVO_FUZZ_SEEDS, see README-developer.md), and small
// subsets of installed faces cut short or with bytes changed.
#include <cstddef>
#include <cstdint>

#include "core/range_set.h"
#include "core/stream.h"
#include "fonts/font_directory.h"
#include "fonts/font_face.h"
#include "fonts/truetype_file.h"

namespace {

void MarkCodes(CKLTrueTypeFile* font, CKLRangeSet* used) {
  static const uint32_t kCodes[] = {0,      ' ',    'A',    'f',    'i',    0xC5,
                                    0x3001, 0x4E00, 0xFB01, 0xFFFF, 0x1F600};
  for (uint32_t code : kCodes) {
    used->Add(code);
    font->MarkUsed(code > 0xFFFF ? font->GlyphFromCode32(code) : font->GlyphFromCode(code));
  }
  // A run of codes, so that the map's segments merge, and the last glyphs, which no code may reach.
  for (uint32_t code = 'a'; code <= 'z'; ++code) {
    used->Add(code);
    font->MarkUsed(font->GlyphFromCode(code));
  }
  const uint32_t n = font->NumGlyphs();
  for (uint32_t g = n > 8 ? n - 8 : 0; g < n; ++g) font->MarkUsed(g);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  CKLStreamMemFix stream(const_cast<uint8_t*>(data), static_cast<int32_t>(size));
  CKLFontDirectory directory;
  directory.Read(&stream);
  CKLTrueTypeFile font;
  if (directory.collection) {
    font.OpenFace(&stream, 0);
  } else if (font.Load(&stream, 0) != CKLTrueTypeFile::kOk) {
    font.Free();
  }
  if (!font.tables) return 0;
  CKLRangeSet used;
  MarkCodes(&font, &used);
  CKLStreamMem subset;
  font.WriteSubset(&subset, &used);

  static FT_LibraryRec_* library = CKLFontFace::NewLibrary();
  CKLFontFace* face = CKLFontFace::OpenMemory(data, static_cast<int32_t>(size), library);
  if (!face) return 0;
  for (int32_t bold = 0; bold < 2; ++bold) {
    face->SetStyle(bold, 0, 0);
    CKLStreamMem rebuilt;
    font.WriteRebuilt(&rebuilt, face, &used);
  }
  CKLFontFace::Destroy(face);
  return 0;
}
