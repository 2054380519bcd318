#include "fonts/font_type0.h"

#include <algorithm>
#include <cstring>

#include "core/char_class.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "fonts/cmap.h"
#include "fonts/font_face.h"
#include "fonts/font_maps.h"
#include "fonts/glyph_outline.h"
#include "fonts/std_fonts.h"

namespace {

// Thai letters of the CIDs of JasmineUPC fonts, whose Unicode maps give private-use values.
struct ThaiRun {
  uint32_t first;
  uint32_t last;
  uint16_t unicode;  // of `first`
};
constexpr ThaiRun kThaiRuns[] = {{110, 114, 0x0E48}, {132, 189, 0x0E01}, {192, 200, 0x0E3F}, {206, 220, 0x0E4D}};

uint16_t ThaiOfCID(uint32_t cid) {
  for (const ThaiRun& r : kThaiRuns)
    if (r.first <= cid && cid <= r.last) return static_cast<uint16_t>(r.unicode + (cid - r.first));
  return 0;
}

// The first unit of an "EU-" font served by the default face, from the string's first two bytes.
uint16_t EuUnit(uint32_t pair, uint16_t unit) {
  if (pair == 0xD2A1) return 0x3000;
  if (pair == 0xD2C1) return 0x00D7;
  if (pair == 0xDDF0) return 0x0027;
  if (pair >= 0xD4A1 && pair <= 0xD4FA) return static_cast<uint16_t>(pair + 0x2B80);
  if (unit == 0x9104) return 0x005F;
  if (unit == 0x90FE) return 0x002E;
  return unit;
}

}  // namespace

CPDFFontType0::CPDFFontType0() {
  kind = kType0;
  DecodeCharProc = &DecodeChar;
  GlyphOutlineProc = &GlyphOutline;
  flags |= kFlagClass80;  // the embedded font program is up to date
}

CPDFFontType0::~CPDFFontType0() {
  // The maps, then the shaping font, then (in the CID destructor) the width lists.
  ReleaseMaps();
  shapeFont.Close();
  KLFree(codeTable);
  codeTable = nullptr;
}

void CPDFFontType0::ReleaseMaps() {
  CPDFCMap::Release(encoding);
  encoding = nullptr;
  encodingIsUtf16 = false;
  CPDFUMap::Release(unicodeMap);
  unicodeMap = nullptr;
  unicodeByCode = false;
  unicodeIsCode = false;
}

void CPDFFontType0::Reload() {
  ReleaseMaps();
  ClearDescendant();
  CPDFObj value;
  if (objNum != 0 && owner) {
    owner->FetchObject(value, objRef);
  } else {
    // A direct font has no object to fetch again: it reloads from the dictionary it holds.
    value = static_cast<CPDFObj&&>(dict);
  }
  Destroy();
  descriptor = CPDFFontDescriptor{};
  face = nullptr;
  stdFont = nullptr;
  // What loading sets is cleared, so that a stopped load leaves no part of the old font.
  flags &= static_cast<uint16_t>(~(kFlagBold | kFlagItalic | kFlagLoaded | kFlagBoldEquals | kFlagEuDefault |
                                   kFlagVertical | kFlagClass40));
  dict = static_cast<CPDFObj&&>(value);
  Load();
}

void CPDFFontType0::Load() {
  // Without a BaseFont the font stays unloaded; it is known before the descendant's program is read.
  CPDFObj name;
  if (!Dict() || !Resolve("BaseFont", name) || (name.tag != PDFOBJ_NAME && name.tag != PDFOBJ_STRING)) return;
  if (!LoadDescendant() || !NormalizeBaseFont()) return;
  ReadEncoding();
  ReadToUnicode();
  if (std::strstr(baseFont, "JasmineUPC")) {
    flags |= kFlagClass40;
  } else {
    flags &= static_cast<uint16_t>(~kFlagClass40);
  }
  flags |= kFlagLoaded;
}

void CPDFFontType0::ReadEncoding() {
  CPDFCMap::Release(encoding);
  encoding = nullptr;
  encodingIsUtf16 = false;
  CPDFObj v;
  if (!Resolve("Encoding", v)) return;
  if (v.tag == PDFOBJ_NAME) {
    if (std::strcmp(v.name, "Identity-H") == 0) return;
    if (std::strcmp(v.name, "Identity-V") == 0) {
      flags |= kFlagVertical;
      return;
    }
    encoding = owner ? owner->GetCMap(v.name) : nullptr;
    encodingIsUtf16 = encoding != nullptr && std::strstr(v.name, "-UTF16-") != nullptr;
  } else if (v.tag == PDFOBJ_STREAM) {
    encoding = KLParseCMapStream(owner, &v);
  }
  if (!encoding) return;
  if (encoding->wmode) {
    flags |= kFlagVertical;
  } else {
    flags &= static_cast<uint16_t>(~kFlagVertical);
  }
}

void CPDFFontType0::ReadToUnicode() {
  CPDFUMap::Release(unicodeMap);
  unicodeMap = nullptr;
  unicodeByCode = false;
  unicodeIsCode = false;
  CPDFObj v;
  bool imageCoded = false;
  if (Resolve("ToUnicode", v)) {
    // An identity map by name: the codes are the text. The collection's map still guides drawing.
    unicodeIsCode = KLIsIdentityToUnicode(&v);
    if (!unicodeIsCode) unicodeMap = KLParseToUnicode(owner, &v, &imageCoded);
    unicodeByCode = unicodeMap != nullptr;
  }
  // Image-coded text maps leave the font without text; unusable ones fall back to the collection.
  if (!unicodeMap && !imageCoded && owner) unicodeMap = owner->GetUMap(umapName);
}

uint32_t CPDFFontType0::DecodeChar(CPDFFont* font, const uint8_t* bytes, int64_t remaining, int32_t* consumed,
                                   uint32_t* character, char16_t units[4], int32_t* unitCount) {
  auto* self = static_cast<CPDFFontType0*>(font);
  *unitCount = 0;
  *character = 0;
  if (remaining <= 0) {
    *consumed = 0;
    return 0;
  }
  uint32_t code = 0;
  uint32_t cid = 0;
  int32_t length = 0;
  if (self->encoding) {
    cid = self->encoding->DecodeCID(bytes, remaining, &length);
    if (length == 0) {
      // No codespace range takes the bytes: one byte, no text.
      *consumed = 1;
      return bytes[0];
    }
    for (int32_t i = 0; i < length; ++i) code = code << 8 | bytes[i];
  } else {
    // Two bytes; a last odd byte is read as if a 0 followed it.
    length = remaining >= 2 ? 2 : 1;
    code = cid = static_cast<uint32_t>(bytes[0]) << 8 | (length == 2 ? bytes[1] : 0);
  }
  *consumed = length;
  uint16_t u[CPDFUMap::kMaxUnits] = {static_cast<uint16_t>(cid)};
  int32_t n = 1;
  bool mapped = false;
  if (self->unicodeMap) {
    // A ToUnicode map knows the code by its bytes; a collection's map is keyed by CID.
    mapped = self->unicodeByCode ? self->unicodeMap->Lookup(code, u, &n, static_cast<uint32_t>(length)) != 0
                                 : self->unicodeMap->Lookup(cid, u, &n) != 0;
    if (self->flags & kFlagEuDefault) {
      const uint32_t pair = static_cast<uint32_t>(bytes[0]) << 8 | (remaining >= 2 ? bytes[1] : 0);
      const uint16_t eu = EuUnit(pair, u[0]);
      mapped = mapped || eu != u[0];
      u[0] = eu;
    }
  }
  // A character beyond the BMP: the collection's map has no text for it, but the code of a UTF-16
  // CMap is the character itself.
  if (self->encodingIsUtf16 && !self->unicodeByCode && length == 4 && KLJoinSurrogates(code >> 16, code & 0xFFFF)) {
    u[0] = static_cast<uint16_t>(code >> 16);
    u[1] = static_cast<uint16_t>(code);
    n = 2;
    mapped = true;
  }
  // Where no map gives the text, a name-keyed program may spell it in the glyph's name.
  if (!mapped && !self->unicodeIsCode) {
    if (const int32_t count = self->GlyphNameText(cid, u)) {
      n = count;
      mapped = true;
    }
  }
  // The character value still picks the glyph of an unmapped CID from the face; as text, a CID
  // that no map gives is unknown, not the character of the same number. A surrogate pair is one
  // character.
  const uint32_t joined = n >= 2 ? KLJoinSurrogates(u[0], u[1]) : 0;
  *character = joined ? joined : u[0];
  if (self->unicodeIsCode) {
    u[0] = static_cast<uint16_t>(code);
    n = 1;
  } else if (!mapped) {
    // CID 0 is the font's missing glyph, which has no text at all.
    u[0] = cid != 0 ? kUnknownCharacter : 0;
    n = 1;
  }
  if ((self->flags & kFlagClass40) && u[0] >= 0xE000 && u[0] <= 0xF8FF) u[0] = ThaiOfCID(cid);
  for (int32_t i = 0; i < n; ++i) units[i] = u[i];
  *unitCount = n;
  return cid;
}

bool CPDFFontType0::EmbeddedGlyph(uint32_t cid, uint32_t* glyph) const {
  if (!face || !descriptor.embeddedFace || !descriptor.program || face != descriptor.embeddedFace) return false;
  if (cidToGlyph.Empty()) {
    *glyph = cid;
    return true;
  }
  if (cid >= cidToGlyph.Count()) return false;
  *glyph = cidToGlyph[cid];
  return true;
}

int32_t CPDFFontType0::GlyphNameText(uint32_t cid, uint16_t units[4]) const {
  uint32_t glyph = 0;
  char name[256];
  char16_t text[4];
  if (!namedGlyphs || !EmbeddedGlyph(cid, &glyph) || !face->GlyphName(glyph, name)) return 0;
  // An "a" and digits numbers a glyph of such a program, no code.
  const int32_t count = GlyphNameToText(name, text, false);
  std::copy(text, text + count, units);
  return count;
}

uint32_t CPDFFontType0::GlyphIndex(uint32_t cid, uint32_t unicode) {
  if (!face) return 0;
  uint32_t glyph = 0;
  // A CID beyond the map goes through the face's own charmap.
  if (EmbeddedGlyph(cid, &glyph)) return glyph;
  if (!face->hasUnicode) return cid;
  face->SelectUnicode();
  uint32_t u = unicode;
  if (descriptor.flags & CPDFFontDescriptor::kAllCap) {
    if (u >= 'a' && u <= 'z') u -= 32;
  } else if (descriptor.flags & CPDFFontDescriptor::kSmallCap) {
    if (u >= 'A' && u <= 'Z') u += 32;
  }
  // A CID whose text nothing gives is, under Identity, the glyph number of the absent font, which
  // an installed copy of it shares. Where the text is known, or a CIDToGIDMap says the CIDs are
  // not glyph numbers, the face draws the character.
  const bool cidIsGlyph = cid == u && !unicodeMap && !encoding && !unicodeIsCode && cidToGlyph.Empty();
  if (u == 0x22EF) {
    glyph = face->CharToGlyph(0x2026);
  } else if (cidIsGlyph) {
    glyph = cid;
  } else {
    glyph = face->CharToGlyph(u);
  }
  return glyph ? glyph : cid;
}

void CPDFFontType0::GlyphOutline(CPDFFont* font, uint32_t cid, uint32_t unicode, CKLGlyphPath* path) {
  auto* self = static_cast<CPDFFontType0*>(font);
  // The standard-font records carry no built-in glyphs.
  if (!self->face) return;
  PlaceGlyph(self->face, self->GlyphIndex(cid, unicode), false, path);
}

uint32_t CPDFFontType0::GetNextCode(uint32_t code) { return face ? face->NextChar(code) : 0; }

void CPDFFontType0::MarkForSave(CPDFUsageMap* map) {
  if (!MarkOwnObject(map)) return;
  CPDFDict* d = dict.dict;
  CPDFObj fonts;
  if (!Resolve("DescendantFonts", fonts) || fonts.tag != PDFOBJ_ARRAY) return;
  const CPDFObj* first = fonts.array->At(0);
  CPDFObj descendant;
  CPDFParser::CopyResolved(owner, descendant, first);
  if (descendant.tag != PDFOBJ_DICT) return;
  CPDFDict* cid = descendant.dict;
  const CPDFObj* entry = cid->Find("FontDescriptor");
  CPDFObj fd;
  CPDFParser::CopyResolved(owner, fd, entry);
  if (fd.tag == PDFOBJ_DICT && ShareFontProgram(fd.dict)) {
    if (entry->tag == PDFOBJ_REF) {
      owner->SetDictObj(entry->ref.num, entry->ref.gen, fd.dict);
    } else {
      cid->SetDict("FontDescriptor", fd.dict);
      CPDFObj* list = d->Find("DescendantFonts");
      if (first->tag == PDFOBJ_REF) {
        owner->SetDictObj(first->ref.num, first->ref.gen, cid);
      } else if (list->tag == PDFOBJ_ARRAY) {
        // A direct descendant is kept in the font dictionary, which is stored in its place.
        list->array->At(0)->SetDict(cid);
        owner->SetDictObj(objRef.num, objRef.gen, d);
      }
    }
  }
  owner->MarkDict(map, d);
}
