// The text operations of Type0 fonts for new text: measuring, character codes and writing, all
// through the font's shaping font (the installed file that serves the font).
#include <cstring>

#include "core/memory.h"
#include "core/pdf_parser.h"
#include "core/string_util.h"
#include "fonts/cmap.h"
#include "fonts/font_type0.h"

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
    uint16_t glyph = file.GlyphFromCode32(u);
    if (!glyph) glyph = file.GlyphFromCode(u);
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
  // A character beyond the 16-bit map is looked up in the format 12 groups (the 16-bit map would
  // give the glyph of its low 16 bits, another character).
  const uint16_t glyph = character > 0xFFFF ? shapeFont.fontFile.GlyphFromCode32(character)
                                            : shapeFont.fontFile.GlyphFromCode(character);
  if (glyph != 0) shapeFont.fontFile.MarkUsed(glyph);
  return glyph;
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
