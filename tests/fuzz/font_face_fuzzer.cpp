// Arbitrary bytes as a font program through the face loader: the file's directory and name
// strings as the installed-font scan reads them, then a FreeType face with its charmap walk,
// vertical forms from its GSUB table and synthetic-style outlines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/stream.h"
#include "fonts/font_directory.h"
#include "fonts/font_face.h"
#include "fonts/gsub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  {
    CKLStreamMemFix stream(const_cast<uint8_t*>(data), static_cast<int32_t>(size));
    CKLFontDirectory directory;
    directory.Read(&stream);
    for (int32_t f = 0; f < static_cast<int32_t>(directory.faceCount) && f < 8; ++f) {
      CKLFontDirectory::NameTable table;
      directory.ReadNameTable(f, &table);
      std::string text;
      for (int32_t r = 0; r < table.records.Count() && r < 64; ++r) directory.ReadName(r, f, table, &text);
    }
    // The bytes as a GSUB table too.
    CKLGsub gsub;
    gsub.LoadBytes(data, static_cast<int64_t>(size));
    uint16_t glyphs[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int32_t consumed = 0;
    for (int32_t l = 0; l < gsub.lookups.Count() && l < 32; ++l) {
      gsub.SubstituteSingle(l, glyphs[l & 7]);
      gsub.ApplyLookup(l, glyphs, 8, &consumed);
    }
    gsub.SubstituteByFeature(3, CKLGsub::Tag('v', 'e', 'r', 't'));
    gsub.SubstituteChained(glyphs + 3, 3, 4, CKLGsub::Tag('c', 'a', 'l', 't'));
  }
  static FT_LibraryRec_* library = CKLFontFace::NewLibrary();
  CKLFontFace* face = CKLFontFace::OpenMemory(data, static_cast<int32_t>(size), library);
  if (!face) return 0;
  face->SetStyle(0, 0, 1);
  uint32_t code = face->NextChar(0);
  for (int i = 0; i < 64 && code != 0; ++i) {
    const uint16_t glyph = face->CharToGlyph(code);
    face->GetGlyphOutline(glyph);
    code = face->NextChar(code);
  }
  face->SetStyle(1, 1, 1);
  for (uint32_t g = 0; g < 16; ++g) face->GetGlyphOutline(g);
  face->GlyphByName("A");
  face->SelectMsSymbol();
  face->CharToGlyph(0xF041);
  CKLFontFace::Destroy(face);
  return 0;
}
