// The objects of a Type0 font written for new text, made again from its shaping font before a
// save: the Type0 dictionary, its CIDFontType2 descendant, the descriptor, the subset program
// (FontFile2) with the CIDToGIDMap into it, the CIDSet and the ToUnicode CMap. The codes of such
// fonts are glyph numbers of the installed file.
#include <cstring>
#include <string>

#include "core/big_endian.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "fonts/cmap.h"
#include "fonts/font_face.h"
#include "fonts/font_type0.h"
#include "fonts/res_env.h"
#include "fonts/sys_font_table.h"
#include "fonts/to_unicode_cmap.h"

namespace {

constexpr int32_t kCIDSetBytes = 8192;
// Most codes of the existing width groups carried into a subset: a hostile W array may span
// four billion codes, while a font file has at most 65536 glyphs.
constexpr int64_t kMaxKeptCodes = 0x110000;

CPDFRef RefOrNew(CPDFParser* store, const CPDFObj* value) {
  if (value && value->tag == PDFOBJ_REF && value->ref.num > 0) return value->ref;
  return CPDFRef{static_cast<int32_t>(store->NewObjNum()), 0};
}

CPDFRef RefOrNew(CPDFParser* store, const CPDFRef& ref) {
  return ref.num > 0 ? ref : CPDFRef{static_cast<int32_t>(store->NewObjNum()), 0};
}

// A stream of the font's objects, compressed only when a save writes it.
bool WriteHeldStream(CPDFParser* store, const CPDFRef& ref, const uint8_t* bytes, int32_t length) {
  CPDFDict dict;
  return store->SetStreamObjToDeflate(ref, &dict, bytes, length);
}

}  // namespace

void KLFillNewTextDescriptor(CPDFDict* descriptor, const CKLTrueTypeFile& file, const char* fontName) {
  descriptor->SetName("Type", "FontDescriptor");
  if (fontName) descriptor->SetName("FontName", fontName);
  descriptor->SetInt("Flags", 4);
  descriptor->SetInt("CapHeight", 1000);
  descriptor->SetInt("StemV", static_cast<uint16_t>(file.stemWidth));
  CPDFArray box;
  for (float v : file.fontBox) box.AppendInt(static_cast<int32_t>(v));
  descriptor->SetArray("FontBBox", &box);
  descriptor->SetInt("ItalicAngle", file.spareWidth);
  descriptor->SetInt("Ascent", file.ascent);
  descriptor->SetInt("Descent", file.descent);
}

void KLSetIdentitySystemInfo(CPDFDict* cidFont) {
  CPDFDict systemInfo;
  systemInfo.SetString("Registry", "Adobe", 5);
  systemInfo.SetString("Ordering", "Identity", 8);
  systemInfo.SetInt("Supplement", 0);
  cidFont->SetDict("CIDSystemInfo", &systemInfo);
}

int32_t CPDFFontType0::BuildEmbeddedFont() {
  if (flags & kFlagClass80) return 1;
  // Set first: a failed build is not tried again until the text changes.
  flags |= kFlagClass80;
  EnsureLoaded();
  std::string path;
  int32_t faceIndex = -1;
  if (!shapeFont.open || !owner || !GetSystemFontPath(&path, &faceIndex)) return 0;
  CKLFontFace* styled = nullptr;
  const uint32_t style = shapeFont.styleFlags;
  CKLSysFontTable* table = owner->resEnv ? owner->resEnv->fontTable : nullptr;
  if ((style & CKLShapeFont::kInstalled) && (style & (CKLShapeFont::kBold | CKLShapeFont::kItalic)) && table)
    styled = CKLFontFace::OpenFile(path.c_str(), faceIndex, table->Library());
  const int32_t result = WriteEmbedded(styled, (flags & kFlagVertical) != 0);
  CKLFontFace::Destroy(styled);
  return result;
}

int32_t CPDFFontType0::WriteEmbeddedFont(CKLFontFace* styled) { return WriteEmbedded(styled, false); }

int32_t CPDFFontType0::WriteEmbeddedFontV(CKLFontFace* styled) { return WriteEmbedded(styled, true); }

void CPDFFontType0::KeepUsedCodes(bool vertical) {
  CKLTrueTypeFile& file = shapeFont.fontFile;
  auto keep = [&](uint32_t c) {
    uint32_t code = c;
    uint16_t glyph = 0;
    if (unicodeMap) {
      uint16_t units[CPDFUMap::kMaxUnits] = {};
      int32_t count = 0;
      if (unicodeMap->Lookup(c, units, &count) && count > 0) code = units[0];
      glyph = file.GlyphFromCode(code);
    } else {
      glyph = KLNominalGlyph(file, c);
    }
    file.MarkUsed(glyph);
    shapeFont.usedCodes.Add(code);
  };
  const CKLArray<CPDFCIDGroup>& groups = vertical ? verticals.groups : widths.groups;
  int64_t budget = kMaxKeptCodes;
  for (const CPDFCIDGroup& g : groups) {
    for (int64_t c = g.first; c <= g.last && budget > 0; ++c, --budget) keep(static_cast<uint32_t>(c));
  }
}

bool CPDFFontType0::WriteProgram(CKLFontFace* styled, const CPDFRef& ref) {
  CKLTrueTypeFile& file = shapeFont.fontFile;
  CKLStreamMem program;
  const uint32_t style = shapeFont.styleFlags;
  // A failed write embeds what was written so far; the font still renders what it holds.
  if (styled) {
    styled->SetStyle(style & CKLShapeFont::kBold, (style & CKLShapeFont::kItalic) >> 1,
                     (flags & kFlagVertical) ? 1 : 0);
    file.WriteRebuilt(&program, styled, &shapeFont.usedCodes);
  } else {
    file.WriteSubset(&program, &shapeFont.usedCodes);
  }
  CPDFDict dict;
  dict.SetInt("Length1", program.size);
  return owner->SetStreamObjToDeflate(ref, &dict, program.data, program.size);
}

bool CPDFFontType0::WriteCIDToGIDMap(const CPDFRef& ref) {
  CKLArray<uint16_t> numbers;
  if (!shapeFont.fontFile.SubsetGlyphNumbers(&numbers)) return false;
  int64_t cids = numbers.Count();
  while (cids > 1 && numbers[cids - 1] == 0) --cids;
  CKLArray<uint8_t> map;
  if (!map.Resize(2 * cids)) return false;
  for (int64_t cid = 0; cid < cids; ++cid) KLPutBigEndian(map.Data() + 2 * cid, numbers[cid], 2);
  return WriteHeldStream(owner, ref, map.Data(), static_cast<int32_t>(map.Count()));
}

bool CPDFFontType0::WriteCIDSet(const CPDFRef& ref) {
  const CKLTrueTypeFile& file = shapeFont.fontFile;
  uint8_t bits[kCIDSetBytes] = {};
  const uint32_t n = file.NumGlyphs();
  for (uint32_t g = 0; g < n; ++g) {
    if (file.IsUsed(g)) bits[g / 8] |= static_cast<uint8_t>(0x80 >> (g % 8));
  }
  return WriteHeldStream(owner, ref, bits, kCIDSetBytes);
}

void CPDFFontType0::WriteWidths(CPDFDict* cidFont, bool vertical) const {
  const CKLTrueTypeFile& file = shapeFont.fontFile;
  const uint32_t style = shapeFont.styleFlags;
  const uint32_t bold = (style & CKLShapeFont::kBold) ? 40 : 0;
  const CKLTrueTypeTables* t = file.tables;
  const uint16_t upem = t ? t->head.unitsPerEm : 0;
  CPDFArray all;
  CPDFArray group;
  int64_t next = -1;
  auto flush = [&](int64_t first) {
    if (group.count == 0) return;
    all.AppendInt(static_cast<int32_t>(first));
    all.AppendArray(&group);
    group.Clear();
  };
  int64_t first = 0;
  for (const CKLGlyphTextMap::Entry& e : shapeFont.glyphTexts.entries) {
    if (e.glyph != next) {
      flush(first);
      first = e.glyph;
    }
    next = int64_t{e.glyph} + 1;
    const int32_t w = static_cast<int32_t>(file.GlyphWidth(e.glyph, style));
    if (!vertical) {
      group.AppendInt(w);
      continue;
    }
    int32_t h = 1000;
    if (e.glyph >= file.NumGlyphs()) {
      h += static_cast<int32_t>(bold);
    } else if (t && e.glyph < t->vmtx.Count() && upem) {
      h = static_cast<int32_t>(int64_t{t->vmtx[e.glyph].advance} * 1000 / upem + bold);
    }
    group.AppendInt(-h);
    group.AppendInt(w / 2);
    group.AppendInt(file.ascent);
  }
  flush(first);
  if (!vertical) {
    cidFont->SetArray("W", &all);
    cidFont->SetInt("DW", 1000);
    return;
  }
  cidFont->SetArray("W2", &all);
  CPDFArray dw2;
  dw2.AppendInt(880);
  dw2.AppendInt(-1000);
  cidFont->SetArray("DW2", &dw2);
}

int32_t CPDFFontType0::WriteEmbedded(CKLFontFace* styled, bool vertical) {
  // A font coded through a predefined CJK encoding keeps the objects it has.
  if (codeTable || !shapeFont.open) return 1;
  // A direct font has no object to rewrite.
  if (!owner || objNum == 0 || !Dict()) return 0;
  KeepUsedCodes(vertical);
  const bool installed = (shapeFont.styleFlags & CKLShapeFont::kInstalled) != 0;
  CPDFObj name;
  const char* baseName = Resolve("BaseFont", name) && name.tag == PDFOBJ_NAME ? name.name : nullptr;

  CPDFObj fonts;
  Resolve("DescendantFonts", fonts);
  const CPDFObj* descendantValue = fonts.tag == PDFOBJ_ARRAY ? fonts.array->At(0) : nullptr;
  CPDFObj descendant;
  CPDFParser::CopyResolved(owner, descendant, descendantValue);
  CPDFDict cidFont;
  if (descendant.tag == PDFOBJ_DICT) cidFont.CopyFrom(descendant.dict);
  const CPDFRef cidFontRef = RefOrNew(owner, descendantValue);
  const CPDFRef descriptorRef = RefOrNew(owner, descendant.tag == PDFOBJ_DICT ? descendant.dict->Find("FontDescriptor") : nullptr);
  if (baseName) cidFont.SetName("BaseFont", baseName);
  KLSetIdentitySystemInfo(&cidFont);

  CPDFDict fd;
  KLFillNewTextDescriptor(&fd, shapeFont.fontFile, baseName);
  // The CIDs are the installed file's glyph numbers; the program numbers the glyphs it holds anew.
  bool mapped = false;
  if (installed) {
    // A font written before has its program number; a new one is made only for a first write.
    const CPDFRef programRef = RefOrNew(owner, descriptor.programRef);
    if (WriteProgram(styled, programRef)) {
      fd.SetRef("FontFile2", programRef);
      const CPDFRef mapRef = RefOrNew(owner, cidFont.Find("CIDToGIDMap"));
      mapped = WriteCIDToGIDMap(mapRef);
      if (mapped) cidFont.SetRef("CIDToGIDMap", mapRef);
    }
  }
  if (!vertical && shapeFont.fontFile.tables && shapeFont.fontFile.tables->used.Count() > 0) {
    const CPDFRef cidSetRef = RefOrNew(owner, descriptor.cidSetRef);
    if (WriteCIDSet(cidSetRef)) fd.SetRef("CIDSet", cidSetRef);
  }
  owner->SetDictObj(descriptorRef.num, descriptorRef.gen, &fd);
  cidFont.SetRef("FontDescriptor", descriptorRef);
  // Without a program written now the descriptor has none: a map into the one before is stale.
  const CPDFObj* map = cidFont.Find("CIDToGIDMap");
  if (!mapped && (installed || (map && map->tag != PDFOBJ_NAME))) cidFont.SetName("CIDToGIDMap", "Identity");
  WriteWidths(&cidFont, vertical);
  owner->SetDictObj(cidFontRef.num, cidFontRef.gen, &cidFont);

  CPDFDict type0;
  type0.SetName("Type", "Font");
  type0.SetName("Subtype", "Type0");
  if (baseName) type0.SetName("BaseFont", baseName);
  type0.SetName("Encoding", vertical ? "Identity-V" : "Identity-H");
  CPDFArray descendants;
  descendants.AppendRef(cidFontRef);
  type0.SetArray("DescendantFonts", &descendants);
  const CPDFRef toUnicodeRef = RefOrNew(owner, Dict()->Find("ToUnicode"));
  CKLStreamMem cmap;
  WriteToUnicodeCMap(shapeFont, &cmap);
  if (WriteHeldStream(owner, toUnicodeRef, cmap.data, cmap.size)) type0.SetRef("ToUnicode", toUnicodeRef);
  owner->SetDictObj(objRef.num, objRef.gen, &type0);
  Reload();
  return 1;
}
