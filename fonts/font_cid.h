// CPDFFontCID: what a composite font takes from its one descendant CIDFont dictionary: the
// descendant's BaseFont, the character collection (whose Unicode map name it builds), the font
// descriptor and the face, DW and W widths, DW2 and W2 vertical metrics and the CIDToGIDMap.
// The factory also makes one for a bare CIDFontType0 or CIDFontType2 dictionary; such a font
// loads only when it carries DescendantFonts, and decodes nothing.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "fonts/font.h"


// A group of W or W2: the CIDs first to last, with one value each from `index` on in the value
// list (list form), or the one value at `index` for all of them (range form).
struct CPDFCIDGroup {
  uint32_t first;
  uint32_t last;
  int64_t index;
  bool perCID;
};

// The groups of W (Value CKLFixed) or W2 (Value CPDFGlyphWidth) and their values.
template <class Value>
struct CPDFCIDMetrics {
  CKLArray<CPDFCIDGroup> groups;  // in the order of the array
  CKLArray<Value> values;
  bool ordered = false;  // groups sorted by first CID and disjoint: found by bisection

  // The value of the CID: the first group in stored order that covers it; null when none does.
  const Value* Find(uint32_t cid) const;
  // Appends a group of `count` values (1 for the range form), value k being valueAt(k); false,
  // and both lists emptied, when they cannot grow.
  template <class ValueAt>
  bool AddGroup(uint32_t first, uint32_t last, int64_t count, bool perCID, ValueAt valueAt) {
    const int64_t index = values.Count();
    bool grown = groups.Append(CPDFCIDGroup{first, last, index, perCID});
    for (int64_t k = 0; grown && k < count; ++k) grown = values.Append(valueAt(k));
    // A list that cannot grow is dropped whole: the default serves every CID.
    if (!grown) Clear();
    return grown;
  }
  // Decides whether lookups may bisect.
  void Finish();
  void Clear();
};

class CPDFFontCID : public CPDFFont {
 public:
  static constexpr int32_t kUMapNameSize = 128;

  CPDFFontCID();
  ~CPDFFontCID() override = default;

  void Load() override;

  // Decode procedure of a bare CIDFont: consumes nothing and gives no text.
  static uint32_t DecodeChar(CPDFFont* font, const uint8_t* bytes, int64_t remaining, int32_t* consumed,
                             uint32_t* character, char16_t units[4], int32_t* unitCount);
  // Horizontal: w0 from W, else DW. Vertical: w1 and the position vector from W2, else from DW2
  // with vx half the CID's horizontal width; w0 is then 0.
  static int32_t CharWidth(CPDFFont* font, uint32_t cid, CPDFGlyphWidth* width);

  CKLFixed defaultWidth = CKLFixed::kOne;
  CPDFCIDMetrics<CKLFixed> widths;
  static constexpr CKLFixed kDefaultVy = CKLFixed((int64_t{880} << 26) / 1000);
  CKLFixed verticalW1 = -CKLFixed::kOne;  // DW2 [vy w1]
  CKLFixed verticalVy = kDefaultVy;
  CPDFCIDMetrics<CPDFGlyphWidth> verticals;
  CKLArray<uint16_t> cidToGlyph;  // from a CIDToGIDMap stream; empty for Identity or none
  // The embedded program of a CIDFontType0 is a name-keyed CFF: the name of a CID's glyph may
  // give the text that no map gives.
  bool namedGlyphs = false;
  char umapName[kUMapNameSize] = {};  // e.g. "Adobe-Japan1-UCS2"

 protected:
  // Reads the descendant of the font dictionary and chooses the face; false when a required
  // part (DescendantFonts, the descendant, CIDSystemInfo) is missing.
  bool LoadDescendant();
  // Back to what the constructor left: no widths, vertical metrics, map or collection name.
  void ClearDescendant();

 private:
  void ReadSystemInfo(const CPDFDict* info);
  void ReadVerticalDefault(const CPDFObj* dw2);
  void ReadCIDToGlyph(const CPDFObj* value);
};
