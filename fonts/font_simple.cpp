/*
 * Turns the Encoding, Widths and ToUnicode values of a one-byte font into 256-entry tables, finds
 * the codes for new text and copies such a font into another document. The readers resolve a value
 * through the parser and write only what it gives, so a caller fills in its defaults first.
 * Measuring loads the font, turns each character into a code with the font's UnicodeToCode, which
 * can rest on the reverse search here, and asks the font's width procedure about that code.
 */
#include "fonts/font_simple.h"

#include <cstdlib>
#include <cstring>

#include "core/pdf_parser.h"
#include "fonts/cmap.h"
#include "fonts/font.h"
#include "fonts/font_copy.h"
#include "fonts/font_maps.h"
#include "fonts/std_fonts.h"

void KLGlyphNames::Clear() {
  // Each slot is nulled after the free, so the destructor may run after an explicit Clear and the
  // table can be filled again.
  for (char*& n : names) {
    std::free(n);
    n = nullptr;
  }
}

void KLGlyphNames::Set(int32_t code, const char* name) {
  if (code < 0 || code > 255) return;
  // The old name goes before the new one is copied, so `name` must not be the pointer this slot
  // already holds.
  std::free(names[code]);
  names[code] = name ? strdup(name) : nullptr;
}

void KLReadEncoding(CPDFParser* store, const CPDFObj* value, KLEncodingEntry* out) {
  if (!value) return;
  if (value->tag == PDFOBJ_NAME) {
    // Set even when the name selects no table: a loader can then tell an unknown name (isName with
    // a null base) from a missing Encoding.
    out->isName = true;
    out->base = KLEncodingByName(value->name);
    return;
  }
  CPDFObj resolved;
  CPDFParser::CopyResolved(store, resolved, value);
  if (resolved.tag == PDFOBJ_NAME) {
    // An indirect name: only the table it selects is kept.
    out->isName = true;
    out->base = KLEncodingByName(resolved.name);
    return;
  }
  if (resolved.tag != PDFOBJ_DICT) return;
  out->isDict = true;
  if (const CPDFObj* b = resolved.dict->Find("BaseEncoding")) {
    CPDFObj base;
    CPDFParser::CopyResolved(store, base, b);
    if (base.tag == PDFOBJ_NAME) out->base = KLEncodingByName(base.name);
  }
  CPDFObj diffs;
  if (const CPDFObj* d = resolved.dict->Find("Differences")) CPDFParser::CopyResolved(store, diffs, d);
  if (diffs.tag != PDFOBJ_ARRAY) return;
  // A number sets the code and each name after it takes the next one: [39 /quotesingle 96 /grave
  // /a] names 39, 96 and 97. Names before any number start at 0, and a later name for the same
  // code replaces the earlier. Items of other kinds are skipped without a step.
  int64_t code = 0;
  for (int32_t i = 0; i < diffs.array->count; ++i) {
    const CPDFObj* item = diffs.array->At(i);
    if (item->tag == PDFOBJ_INT) {
      code = item->w[0];
    } else if (item->tag == PDFOBJ_NAME && code >= 0 && code <= 255) {
      // Only codes of the one-byte range name glyphs and step on: the names after a code outside
      // it name nothing (and the largest integer has no next code).
      out->differences.Set(static_cast<int32_t>(code), item->name);
      ++code;
    }
  }
}

bool KLReadWidths(CPDFParser* store, const CPDFObj* value, CKLFixed widths[256]) {
  if (!value) return false;
  CPDFObj array;
  CPDFParser::CopyResolved(store, array, value);
  if (array.tag != PDFOBJ_ARRAY) return false;
  // Items beyond the 256 codes have no entry.
  const int32_t n = array.array->count < 256 ? array.array->count : 256;
  for (int32_t i = n - 1; i >= 0; --i) {
    CKLFixed w = 0;
    CPDFParser::GetNumber(store, w, array.array->At(i));
    // Both operands carry 26 fraction bits, so a width of 500 becomes 0.5 em, stored as 1 << 25.
    // Entries past the end of the array keep the caller's values.
    widths[i] = CKLFixed::Div(w, KLWrapShl(1000, 26));
  }
  return true;
}

bool KLReadToUnicode(CPDFParser* store, const CPDFObj* value, uint16_t text[256][4]) {
  if (KLIsIdentityToUnicode(value)) {
    // An identity map by name: each code is its own character.
    for (uint16_t code = 0; code < 256; ++code) {
      for (int32_t i = 0; i < 4; ++i) text[code][i] = 0;
      text[code][0] = code;
    }
    return true;
  }
  bool imageCoded = false;
  CPDFUMap* map = KLParseToUnicode(store, value, &imageCoded);
  // Nothing has been written to `text` yet, so the caller's spelling survives a map that cannot be
  // read.
  if (!map) return false;
  for (uint32_t code = 0; code < 256; ++code) {
    uint16_t units[CPDFUMap::kMaxUnits] = {};
    int32_t count = 0;
    // Maps often list only some codes: the others keep what the encoding says. The codes are
    // single bytes, though maps often write them with four digits.
    if (!map->Lookup(code, units, &count, 1)) continue;
    // Unused units are zeroed so that no tail of a longer earlier text remains; units past the
    // fourth are dropped.
    for (int32_t i = 0; i < 4; ++i) text[code][i] = i < count ? units[i] : 0;
  }
  CPDFUMap::Release(map);
  return true;
}

// Searches backwards from character to code. Code 0 is left out of the loop because 0 is the
// answer for "no code", and table entries of 0 never match. Later matches overwrite earlier ones,
// so the highest code wins within the plain and the variant glyphs.
uint32_t KLCodeOfUnicode(const uint32_t codeToUnicode[256], uint32_t character, const bool* variants) {
  constexpr uint32_t kSpace = 0x20, kNoBreakSpace = 0xA0;
  // Word spacing applies to code 32 alone; the encodings' other spaces are no-break spaces.
  if (character == kSpace && codeToUnicode[kSpace] == kSpace) return kSpace;
  uint32_t found = 0;
  uint32_t variant = 0;
  uint32_t otherSpace = 0;
  for (uint32_t code = 1; code < 256; ++code) {
    if (codeToUnicode[code] == kSpace && code != kSpace) otherSpace = code;
    if (codeToUnicode[code] == 0 || codeToUnicode[code] != character) continue;
    if (variants && variants[code])
      variant = code;
    else
      found = code;
  }
  if (found || variant) return found ? found : variant;
  // WinAnsi and MacRoman hold the no-break space (0xA0, 0xCA) under the glyph name "space".
  return character == kNoBreakSpace ? otherSpace : 0;
}

// Each slot packs character and code into one word, so a relaxed load sees a matching pair or
// another character's, never a mix. 'A' (65) uses slot 1 and is held as 66 << 8 | 65 = 0x4241;
// 0x81 shares that slot and replaces it. Adding 1 keeps character 0 apart from an empty slot. The
// key names neither table nor variants, so one memo must serve one pair of them.
uint32_t CKLCodeMemo::CodeOf(const uint32_t codeToUnicode[256], uint32_t character,
                             const bool* variants) {
  std::atomic<uint64_t>& slot = slots_[character % kSlots];
  const uint64_t key = (uint64_t{character} + 1) << 8;
  const uint64_t held = slot.load(std::memory_order_relaxed);
  if ((held & ~uint64_t{0xFF}) == key) return static_cast<uint32_t>(held & 0xFF);
  const uint32_t code = KLCodeOfUnicode(codeToUnicode, character, variants);
  slot.store(key | code, std::memory_order_relaxed);
  return code;
}

// Loading comes first because it fills the tables that both the code search and the width
// procedure read.
CKLFixed KLSimpleCharWidth(CPDFFont* font, uint32_t character) {
  font->EnsureLoaded();
  if (!font->CharWidthProc) return 0;
  CPDFGlyphWidth width{};
  font->CharWidthProc(font, font->UnicodeToCode(character), &width);
  return width.w0;
}

// Goes unit by unit, so a surrogate pair is looked up as two characters. Null text measures 0.
CKLFixed KLSimpleTextWidth(CPDFFont* font, const char16_t* text, int32_t length) {
  int64_t sum = 0;
  for (int32_t i = 0; text && i < length; ++i) sum = KLWrapAdd(sum, KLSimpleCharWidth(font, text[i]));
  return CKLFixed(sum);
}

bool KLHasExtractableText(CPDFParser* store, const CPDFDict* fontDict) {
  if (!fontDict) return false;
  // The entry's presence is enough; the map is not opened here.
  if (fontDict->Find("ToUnicode")) return true;
  auto listed = [](const CPDFObj& name) {
    static const char* const kNames[] = {"MacRomanEncoding", "MacExpertEncoding", "WinAnsiEncoding",
                                         "Identity-H", "Identity-V"};
    if (name.tag != PDFOBJ_NAME) return false;
    for (const char* n : kNames)
      if (std::strcmp(name.name, n) == 0) return true;
    return false;
  };
  CPDFObj encoding;
  CPDFParser::CopyResolved(store, encoding, fontDict->Find("Encoding"));
  if (listed(encoding)) return true;
  if (encoding.tag != PDFOBJ_DICT) return false;
  CPDFObj base;
  CPDFParser::CopyResolved(store, base, encoding.dict->Find("BaseEncoding"));
  return listed(base);
}

CPDFFont* KLCopySimpleFont(CPDFFont* font, const CPDFDict* fontDict, CPDFParser* target) {
  if (!font || !fontDict || !target) return nullptr;
  CPDFDict copy;
  CopyDictResolved(font, fontDict, &copy);
  // A descriptor that is no dictionary is left out rather than copied empty.
  copy.SetValue("FontDescriptor", nullptr);
  CPDFObj value;
  CPDFParser::CopyResolved(font->owner, value, fontDict->Find("FontDescriptor"));
  if (value.tag == PDFOBJ_DICT) {
    CPDFDict descriptor;
    CopyFontDescriptor(font, fontDict, target, &descriptor);
    copy.SetDict("FontDescriptor", &descriptor);
  }
  CPDFParser::CopyResolved(font->owner, value, fontDict->Find("ToUnicode"));
  if (value.tag == PDFOBJ_STREAM) {
    const CPDFRef map = CopyStreamCompressed(font, value.stream, target);
    if (map.num != 0) copy.SetRef("ToUnicode", map);
  }
  // `value` now becomes a reference to the new object in `target`. The dictionary must be stored
  // under that number before Create, which is handed only the reference.
  value.SetRef(static_cast<int32_t>(target->NewObjNum()), 0);
  target->SetDictObj(value.ref.num, value.ref.gen, &copy);
  return CPDFFont::Create(target, &value);
}
