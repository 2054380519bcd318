// The text operations of Type0 fonts for new text: measuring, character codes and writing, all
// through the font's shaping font (the installed file that serves the font).
#include <cstring>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/char_class.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "core/string_util.h"
#include "fonts/cmap.h"
#include "fonts/font_face.h"
#include "fonts/font_type0.h"
#include "fonts/freetype_library.h"

namespace {

constexpr int32_t kTableSize = 65536;

CKLFixed FromThousandths(int64_t w) { return CKLFixed(w * CKLFixed::kOne / 1000); }

// The predefined Unicode map of the encoding of a CJK collection, by the ordering's first four
// bytes; null for other orderings.
const char* CjkMapName(const char* ordering) {
  if (std::memcmp(ordering, "GB1", 4) == 0) return "GBK-EUC-UCS2";
  if (std::memcmp(ordering, "CNS1", 4) == 0) return "B5pc-UCS2";
  if (std::memcmp(ordering, "Kore", 4) == 0) return "KSCms-UHC-UCS2";
  if (std::memcmp(ordering, "Japa", 4) == 0) return "90ms-RKSJ-UCS2";
  return nullptr;
}

}  // namespace

CKLFixed CPDFFontType0::GetTextWidth(const char16_t* text, int32_t length) {
  flags &= static_cast<uint16_t>(~kFlagClass80);
  if (!OpenShapeFont() || !text || length <= 0) return 0;
  CKLTrueTypeFile& file = shapeFont.fontFile;
  int64_t w = 0;
  if (length == 1) {
    const uint32_t u = text[0];
    shapeFont.usedCodes.Add(u);
    const uint16_t glyph = KLNominalGlyph(file, u);
    file.MarkUsed(glyph);
    w = file.GlyphWidth(glyph, shapeFont.styleFlags);
  } else {
    CKLGlyphRun* run = ShapeText(&shapeFont, text, length, 1, nullptr);
    // The first run of the first line: a run ends at white space or a change of direction.
    if (run && run->lineCount > 0 && run->lines[0] && run->lines[0]->runCount > 0 && run->lines[0]->runs[0])
      w = run->lines[0]->runs[0]->advance;
    CKLGlyphRun::Free(run);
  }
  return FromThousandths(w);
}

CKLFixed CPDFFontType0::GetCharHeight() {
  OpenShapeFont();
  return CKLFixed(CKLFixed::kOne);
}

CKLFixed CPDFFontType0::GetCharWidth(uint32_t character) {
  if (!OpenShapeFont()) return CKLFixed(CKLFixed::kOne);
  const CKLTrueTypeFile& file = shapeFont.fontFile;
  return FromThousandths(file.GlyphWidth(file.GlyphFromCode(character), shapeFont.styleFlags));
}

void CPDFFontType0::BuildCodeTable() {
  const char* mapName = CjkMapName(ordering);
  CPDFUMap* map = mapName && owner ? owner->GetUMap(mapName) : nullptr;
  if (!map) return;
  codeTable = static_cast<uint16_t*>(KLAlloc(kTableSize * sizeof(uint16_t)));
  if (codeTable) {
    std::memset(codeTable, 0, kTableSize * sizeof(uint16_t));
    for (uint32_t c = 1; c <= 65534; ++c) {
      uint16_t units[CPDFUMap::kMaxUnits] = {};
      int32_t count = 0;
      if (map->Lookup(c, units, &count)) {
        codeTable[units[0]] = static_cast<uint16_t>(c);
      } else {
        codeTable[c] = 0;
      }
    }
  }
  CPDFUMap::Release(map);
}

uint32_t CPDFFontType0::UnicodeToCode(uint32_t character) {
  flags &= static_cast<uint16_t>(~kFlagClass80);
  EnsureLoaded();
  // Built once per font: rebuilding its 65534 entries for every character made a long text
  // quadratic.
  if (!codeTableTried) {
    codeTableTried = true;
    BuildCodeTable();
  }
  if (codeTable) return character < kTableSize ? codeTable[character] : 0;
  if (!OpenShapeFont()) return 0;
  const uint16_t glyph = KLNominalGlyph(shapeFont.fontFile, character);
  if (glyph != 0) shapeFont.fontFile.MarkUsed(glyph);
  return glyph;
}

void CPDFFontType0::KeepCharacters(const char16_t* text, int64_t length) {
  // Only a program written from an installed file is cut to what text used.
  if (!text || !(shapeFont.styleFlags & CKLShapeFont::kInstalled) || !OpenShapeFont()) return;
  flags &= static_cast<uint16_t>(~kFlagClass80);
  CKLTrueTypeFile& file = shapeFont.fontFile;
  for (int64_t i = 0, units = 1; i < length; i += units) {
    const uint32_t c = KLCodePointAt(text, i, length, &units);
    const uint16_t glyph = KLNominalGlyph(file, c);
    if (c < 0x20 || !glyph) continue;
    shapeFont.usedCodes.Add(c);
    file.MarkUsed(glyph);
    shapeFont.glyphTexts.Add(glyph, &c, 1);
  }
}

void CPDFFontType0::WriteText(const char16_t* text, int32_t singleLine, CKLStream* out) {
  if (!text) return;
  flags &= static_cast<uint16_t>(~kFlagClass80);
  EnsureLoaded();
  if (!OpenShapeFont()) return;
  // A font whose embedded program is a document object writes glyph indices: its codes are not
  // those of the installed file's characters. So does a font outside the four CJK collections,
  // whose UnicodeToCode is the nominal glyph of a glyph's first character: the glyph itself keeps
  // the ligatures and joining forms that shaping chose.
  const bool documentProgram = descriptor.embeddedFace && descriptor.programRef.num != 0;
  const bool cjkCodes = CjkMapName(ordering) != nullptr;
  CKLGlyphRun* run = ShapeText(&shapeFont, text, KLWcsLen(text), singleLine,
                               documentProgram || !cjkCodes ? nullptr : this);
  if (!run) return;
  run->WriteCID(out, singleLine);
  CKLGlyphRun::Free(run);
}

namespace {

// Appends a run of text[from, to) followed by `kerning`; false when the array cannot grow.
bool AppendKerningRun(CPDFKerningRun** runs, int32_t* count, const char16_t* text, size_t from, size_t to,
                      int32_t kerning) {
  constexpr int32_t kStep = 16;
  if (*count % kStep == 0) {
    void* grown = KLRealloc(*runs, (static_cast<size_t>(*count) + kStep) * sizeof(CPDFKerningRun));
    if (!grown) return false;
    *runs = static_cast<CPDFKerningRun*>(grown);
  }
  const size_t n = to - from;
  char16_t* piece = static_cast<char16_t*>(KLAlloc((n + 1) * sizeof(char16_t)));
  if (!piece) return false;
  std::memcpy(piece, text + from, n * sizeof(char16_t));
  piece[n] = 0;
  (*runs)[(*count)++] = CPDFKerningRun{piece, kerning};
  return true;
}

// The family of the chosen face, else the BaseFont without a subset prefix.
std::string KerningFaceName(const CKLFontFace* face, const char* baseFont) {
  const char* family = face && face->ftFace ? face->ftFace->family_name : nullptr;
  if (family && *family) return family;
  if (!baseFont) return std::string();
  if (std::strlen(baseFont) > 7 && baseFont[6] == '+') return baseFont + 7;
  return baseFont;
}

}  // namespace

CPDFKerningRun* CPDFFontType0::GetKerningRuns(const char16_t* text, int32_t* count) {
  EnsureLoaded();
  // Without a chosen face there is no family to find kerning under.
  if (!face || !owner || !count) return nullptr;
  CPDFObj name;
  const char* baseName = Resolve("BaseFont", name) && name.tag == PDFOBJ_NAME ? name.name : nullptr;
  CKLFontFace* kerned = owner->GetFontFace(KerningFaceName(face, baseName).c_str());
  FT_Face ft = kerned ? kerned->ftFace : nullptr;
  if (!ft || !FT_HAS_KERNING(ft) || ft->units_per_EM == 0) return nullptr;
  *count = 0;
  if (!text || !text[0]) return nullptr;
  CPDFKerningRun* runs = nullptr;
  const size_t n = static_cast<size_t>(KLWcsLen(text));
  size_t runStart = 0;
  uint32_t previous = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t glyph = kerned->CharToGlyph(text[i]);
    FT_Vector delta = {0, 0};
    // Unscaled, then taken to 26.6 units at 256 pixels per em: the faces carry no size.
    if (KLFreeType().FT_Get_Kerning(ft, previous, glyph, FT_KERNING_UNSCALED, &delta) == 0 && delta.x != 0) {
      const int64_t k = int64_t{delta.x} * 16384 / ft->units_per_EM;
      const int32_t kerning = static_cast<int32_t>((k * 4096 * 1000 + 0x2000000) >> 26);
      if (i > runStart && !AppendKerningRun(&runs, count, text, runStart, i, kerning)) break;
      runStart = i;
    }
    previous = glyph;
  }
  if (runStart < n) AppendKerningRun(&runs, count, text, runStart, n, 0);
  return runs;
}
