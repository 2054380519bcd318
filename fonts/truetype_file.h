// CKLTrueTypeFile: the engine's own reader of a TrueType font file (a plain .ttf or one face of
// a .ttc collection), used only for fonts the engine embeds for new text. It reads what a PDF font
// descriptor needs (name, flags, box, ascent, descent, cap height, x-height, widths) and keeps the
// character maps, the metrics and the glyph locations, so that callers can turn Unicode values
// into glyphs, measure them and mark the glyphs they use for the subset written later.
//
// The file is untrusted: every count, offset and length is checked against the stream's size
// and the table that holds it; what lies beyond the file reads as zeros or fails the read, and
// no lookup reads outside the arrays it was given. All values of the file are big-endian.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/big_endian.h"
#include "fonts/font_directory.h"

class CKLRangeSet;
class CKLStream;
class CKLStreamMem;
class CKLFontFace;
struct FT_Outline_;

struct CKLTrueTypeHead {
  uint8_t version[4];
  uint32_t fontRevision;
  uint32_t checkSumAdjustment;
  uint32_t magicNumber;
  uint16_t flags;
  uint16_t unitsPerEm;
  uint8_t created[8];
  uint8_t modified[8];
  int16_t xMin, yMin, xMax, yMax;
  uint16_t macStyle;
  uint16_t lowestRecPPEM;
  int16_t fontDirectionHint;
  int16_t indexToLocFormat;
  int16_t glyphDataFormat;
};

struct CKLTrueTypeMetric {
  uint16_t advance;
  int16_t bearing;
};

// The format 4 subtable of (3, 1), or a (1, 0) format 0 one held as format 0 with a 256-entry
// glyph array.
struct CKLTrueTypeCmap {
  uint16_t format, length, language, segCountX2, searchRange, entrySelector, rangeShift, reservedPad;
  CKLArray<uint16_t> endCode, startCode, idDelta, idRangeOffset, glyphIdArray;
  int32_t glyphIdCount;
  bool present;
};

struct CKLTrueTypeGroup {
  uint32_t startCharCode, endCharCode, startGlyphID;
};

struct CKLTrueTypeCmap12 {
  uint16_t format, reserved;
  uint32_t length, language, nGroups;
  CKLArray<CKLTrueTypeGroup> groups;  // nGroups entries; empty when there is no subtable
};

// The table set: one zero-filled heap block owned by the file object.
struct CKLTrueTypeTables {
  char nameBuffer[128];
  uint8_t namePrefix[21];  // 7 ASCII characters, then the same as UTF-16BE; set by the writers
  CKLTrueTypeHead head;
  uint32_t glyf;        // file offset of the glyf table, 0 without one
  uint32_t glyfLength;  // its length: glyph data beyond it is not read
  CKLArray<uint32_t> loca;  // numGlyphs + 1 values as stored (halves in the short format)
  CKLArray<uint8_t> used;   // numGlyphs flags; entry 0 is 1 after loading
  uint16_t numGlyphs;
  uint16_t nameFormat, nameCount, nameStringOffset;
  CKLArray<CKLFontDirectory::NameRecord> nameRecords;
  CKLArray<CKLTrueTypeMetric> hmtx;  // numGlyphs entries
  uint16_t numberOfHMetrics;
  CKLArray<CKLTrueTypeMetric> vmtx;  // numGlyphs entries, or empty
  uint16_t numOfLongVerMetrics;
  CKLFontDirectory::OffsetTable offsetTable;
  CKLArray<CKLFontDirectory::TableRecord> directory;  // without the tables never embedded
  CKLTrueTypeCmap cmap;
  CKLTrueTypeCmap12 cmap12;
  uint8_t os2[12];
  int32_t writtenSize;
  CKLStream* source;
  int64_t sourceSize;
};

class CKLTrueTypeFile {
 public:
  // Return codes of the reader.
  enum : int32_t { kOk = 0, kReadFailed = 1, kUnsupported = 4191, kMissingTable = 4192 };
  static constexpr int32_t kMaxTables = 625;
  static constexpr int32_t kMaxComponentDepth = 32;

  CKLTrueTypeFile();
  ~CKLTrueTypeFile() { Free(); }
  CKLTrueTypeFile(const CKLTrueTypeFile&) = delete;
  CKLTrueTypeFile& operator=(const CKLTrueTypeFile&) = delete;

  // Frees the table set; the scalar fields keep their values.
  void Free();
  // Frees the table set and starts again as constructed, with a fresh empty one.
  void Reset();
  // Reads the face whose offset table starts at `offset` of `stream`, which the caller keeps
  // open while the object is used. A failure leaves partial tables (free them).
  int32_t Load(CKLStream* stream, int64_t offset);
  // 1 when face n of a collection was loaded; 0 otherwise, with the table set freed.
  int32_t OpenFace(CKLStream* stream, int32_t n);
  // Becomes a copy of `other` as loaded, reading glyph data from `stream` (the same file, which
  // the caller keeps open; null for a copy that only keeps the tables). False, with the table set
  // freed, when memory runs out or `other` holds no tables.
  bool CopyFrom(const CKLTrueTypeFile& other, CKLStream* stream);

  // Glyph of a 16-bit code through the format 0 or 4 subtable; 0 when unmapped.
  uint16_t GlyphFromCode(uint32_t code) const;
  // Glyph of a code through the format 12 groups; 0 when no group holds it.
  uint16_t GlyphFromCode32(uint32_t code) const;
  // Marks the components of a composite glyph used, and theirs at every depth down to
  // kMaxComponentDepth; 0, or 1 when a read fails.
  int32_t MarkComponents(uint32_t glyph);
  // Marks a glyph below numGlyphs used and, when it was not yet, its components.
  void MarkUsed(uint32_t glyph);
  // Advance in thousandths of an em (missing width beyond numGlyphs); +40 for style flag 1
  // without 0x10.
  uint32_t GlyphWidth(uint32_t glyph, uint32_t styleFlags) const;
  // The glyph's box in thousandths of an em: 1, or 0 with zeros.
  int32_t GlyphBox(uint32_t glyph, float box[4]) const;

  // Writes the font with only the used glyphs, numbered anew in their order (SubsetGlyphNumbers),
  // composites naming their components' new numbers, a format 4 character map of the used codes
  // (16-bit codes only), the identifying names (prefixed), post without glyph names, and only the
  // tables a PDF font uses. 0 or a failure.
  int32_t WriteSubset(CKLStream* out, const CKLRangeSet* usedCodes);

  // Writes the font like WriteSubset, but with each used glyph's data made anew from the outline
  // of `face` in its current bold and italic style, curves replaced by line segments, in a long
  // loca. 0 or a failure.
  int32_t WriteRebuilt(CKLStream* out, CKLFontFace* face, const CKLRangeSet* usedCodes);
  // The simple glyph of straight contours that replaces an outline in font units; false when it
  // cannot be made (no contours, too many points, no memory).
  static bool EncodeOutline(const FT_Outline_* outline, uint16_t unitsPerEm, CKLArray<uint8_t>* glyph);

  // The number each glyph has in a written program: glyph 0 and the used glyphs, numbered densely
  // in their order, so that a program's size follows the glyphs it holds; 0 for the others.
  // numGlyphs entries; false when the array cannot be made.
  bool SubsetGlyphNumbers(CKLArray<uint16_t>* numbers) const;

  struct CmapSegment {
    uint16_t start, end, delta;
  };
  // The segments of the used codes on the glyph numbers `numbers` gives (SubsetGlyphNumbers):
  // runs of codes whose glyph follows the code by one delta. Codes above 0xFFFF are left out.
  // False when the list cannot grow.
  bool BuildCmapSegments(const CKLRangeSet* usedCodes, const CKLArray<uint16_t>& numbers,
                         CKLArray<CmapSegment>* segments) const;

  // Calls visit(offset of the component's glyph number) for each component of the composite glyph
  // held in `data`; nothing for a simple glyph. False when the data ends inside the records.
  template <class Visit>
  static bool ForEachComponent(const uint8_t* data, int64_t length, Visit visit);

  uint16_t NumGlyphs() const { return tables ? tables->numGlyphs : 0; }
  bool IsUsed(uint32_t glyph) const {
    return tables && glyph < static_cast<uint64_t>(tables->used.Count()) && tables->used[glyph] != 0;
  }

  char fontName[128];
  int16_t ascent;
  int16_t descent;
  int16_t winAscent;
  int16_t winDescent;
  int16_t lineGap;
  int16_t vertAscent;
  int16_t vertDescent;
  int16_t spareWidth;
  uint32_t flags;
  float fontBox[4];
  int16_t stemWidth;
  uint16_t missingWidth;
  uint16_t xHeight;
  uint16_t capHeight;
  CKLTrueTypeTables* tables;

 private:
  void Init();
  int32_t Scale(int32_t v) const;
  // Reads n bytes at `at`: zeros beyond the stream; true when all n were read.
  bool ReadAt(int64_t at, void* out, int64_t n) const;
  const CKLFontDirectory::TableRecord* Find(uint32_t tag) const;
  int32_t ReadCmap(const CKLFontDirectory::TableRecord& r);
  int32_t ReadFormat4(int64_t at);
  int32_t ReadFormat0(int64_t at);
  void ReadFormat12(int64_t at, int64_t tableEnd);
  int32_t ReadName(const CKLFontDirectory::TableRecord& r);
  int32_t ReadMetrics(const CKLFontDirectory::TableRecord& r, uint16_t longCount,
                      CKLArray<CKLTrueTypeMetric>* out);
  void ReadOs2();
  void ReadVertical();
  int32_t MarkComponentsAt(uint32_t glyph, int32_t depth);
  // The glyphs a written program keeps, by their numbers in the source, in their new order.
  using GlyphList = CKLArray<uint16_t>;
  // The table writers: each appends one body to `body`; 0 or a failure.
  int32_t WriteFont(CKLStream* out, const CKLRangeSet* usedCodes, CKLFontFace* face);
  int32_t WriteHead(CKLStreamMem* body, int64_t* adjustmentAt, bool longLoca) const;
  int32_t WriteCmap(CKLStreamMem* body, const CKLRangeSet* usedCodes, const CKLArray<uint16_t>& numbers) const;
  int32_t WriteName(CKLStreamMem* body) const;
  int32_t WriteGlyfSubset(CKLStreamMem* glyf, const GlyphList& kept, const CKLArray<uint16_t>& numbers,
                          CKLArray<uint32_t>* newLoca) const;
  int32_t WriteGlyfRebuilt(CKLStreamMem* glyf, CKLFontFace* face, const GlyphList& kept,
                           CKLArray<uint32_t>* newLoca) const;
  int32_t WriteLoca(CKLStreamMem* body, const CKLArray<uint32_t>& newLoca, bool longLoca) const;
  int32_t CopyTable(CKLStreamMem* body, const CKLFontDirectory::TableRecord& r) const;
  // The table copied with the 16-bit value at `at` (when the table holds it) replaced.
  int32_t CopyPatched(CKLStreamMem* body, const CKLFontDirectory::TableRecord& r, int64_t at,
                      uint32_t value) const;
  // Metrics of the kept glyphs: `longCount` pairs, then side bearings alone.
  int32_t WriteMetrics(CKLStreamMem* body, const CKLArray<CKLTrueTypeMetric>& metrics,
                       const GlyphList& kept, uint32_t longCount) const;
  // post as format 3: its header without glyph names.
  int32_t WritePost(CKLStreamMem* body, const CKLFontDirectory::TableRecord& r) const;
  // Whether a table of the directory goes into a written program.
  bool WritesTable(uint32_t tag) const;
  // The glyph's data [start, end) in the glyf table; false when it has none inside the table.
  bool GlyphData(uint32_t glyph, uint32_t* start, uint32_t* end) const;
};

template <class Visit>
bool CKLTrueTypeFile::ForEachComponent(const uint8_t* data, int64_t length, Visit visit) {
  if (length < 2 || static_cast<int16_t>(KLBigEndian16(data)) != -1) return true;
  // Every component lies inside the glyph's own data, so a composite that never clears
  // MORE_COMPONENTS ends at the glyph's end.
  for (int64_t at = 10;;) {
    if (at + 4 > length) return false;
    const uint16_t flags = KLBigEndian16(data + at);
    visit(at + 2);
    at += 4 + ((flags & 0x0001) ? 4 : 2);
    if (flags & 0x0008) {
      at += 2;
    } else if (flags & 0x0040) {
      at += 4;
    } else if (flags & 0x0080) {
      at += 8;
    }
    if (!(flags & 0x0020)) return true;
  }
}
