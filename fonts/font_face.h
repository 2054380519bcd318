// CKLFontFace: one FreeType face of an installed font file or of an embedded font program, scaled
// to 256 pixels per em so that outline coordinates come out in 1/16384 em. On top of FreeType it
// adds Unicode charmap selection, synthetic bold, italic and vertical styles, vertical glyph forms
// from the font's GSUB table, a cache of glyph outlines per glyph and style, and a cache of their
// coverage masks per device scale and subpixel offset.
//
// Faces are reference-counted: a face opened by the installed-font table is shared by the
// table's users, and its last Release frees it and empties its row; a face opened privately (an
// embedded program) is destroyed by its owner.
#pragma once

#include <cstdint>
#include <string>

#include "core/array.h"
#include "fonts/gsub.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;
struct FT_Outline_;
class CKLSysFontTable;

struct CKLOutlinePoint {
  int32_t x;
  int32_t y;
};

// The outline of one glyph in 1/16384 em, y upwards, in the layout of a FreeType outline. Tags:
// bits 0-1 are 1 for an on-curve point, 0 for a quadratic control point, 2 or 3 for a cubic one.
struct CKLGlyphOutline {
  uint16_t contourCount;
  uint16_t pointCount;
  CKLOutlinePoint* points;
  uint8_t* tags;
  uint16_t* contourEnds;  // index of the last point of each contour
  int32_t flags;
  int32_t bearingY;  // vertical bearing as loaded (26.6 at 256 pixels per em), 0 when not loaded
  int32_t advance;   // horizontal advance unhinted, 1/16384 em; 0 when not loaded
  // Bounds of the points, control points included; all 0 without points.
  int32_t xMin;
  int32_t yMin;
  int32_t xMax;
  int32_t yMax;
  // The glyph and style it was loaded for (its key in the outline cache): the masks made from it
  // are kept by this, so that they outlive the outline.
  uint32_t key;
};

// What a coverage mask of a glyph was made for: the cached outline (a mask is found by the
// outline's key, for any outline loaded for the same glyph and style), its lift (1/16384 em), the
// device scale (pixels per em, CKLFixed) along each axis and the quarter-pixel offset of the
// glyph origin within its pixel.
struct CKLGlyphMaskKey {
  const CKLGlyphOutline* outline;
  int64_t lift;
  int64_t scaleX;
  int64_t scaleY;
  int32_t subX;  // 0 to 3
  int32_t subY;
};

// A glyph's coverage: `width` x `height` bytes row after row; its top-left pixel lies `left`
// pixels right of and `top` pixels below the pixel that holds the glyph origin.
struct CKLGlyphMask {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  const uint8_t* bytes;
};

class CKLFontFace {
 public:
  // Synthetic italic slant (0.1875 in 16.16).
  static constexpr int32_t kSlant = 0x3000;
  // Synthetic bold strength in 1/64 pixel at 256 pixels per em.
  static constexpr int32_t kEmbolden = 400;

  // A new face over the font program in memory (which must outlive the face), face index 0, or
  // one from a font file; null only when memory runs out. A font FreeType cannot open still gives
  // a face, one without a FreeType face, on which every operation yields nothing.
  static CKLFontFace* OpenMemory(const uint8_t* data, int32_t size, FT_LibraryRec_* library);
  static CKLFontFace* OpenFile(const char* path, int32_t faceIndex, FT_LibraryRec_* library);
  // Frees the face and what it holds, whatever its reference count.
  static void Destroy(CKLFontFace* face);
  // Drops one reference; at zero the face leaves the installed-font row that holds it and is
  // destroyed.
  static void Release(CKLFontFace* face);

  // Synthetic styles. Vertical stays on only while the face has a GSUB table; the italic slant
  // leans along the requested writing direction.
  void SetStyle(int32_t bold, int32_t italic, int32_t vertical);
  // Reads the face's GSUB table on the first call; 1 when it has a usable one.
  int32_t LoadGsub();

  // Glyph of a character code through the selected charmap (0 for none, or one beyond the glyph
  // count); with vertical on, its vertical form when the font has one.
  uint16_t CharToGlyph(uint32_t code);
  // Glyph of a glyph name; 0 for a face without glyph names. A caller that has read the name's
  // character (GlyphNameToUnicode) passes it as `listed`, sparing a second reading.
  uint32_t GlyphByName(const char* name);
  uint32_t GlyphByName(const char* name, uint32_t listed);
  // The name of a glyph (at most 255 bytes) into `name` (256 bytes); false for glyph 0, a glyph
  // beyond the count, a face without glyph names or an empty name.
  bool GlyphName(uint32_t glyph, char name[256]);
  // For 0 the first code the selected charmap maps (0 itself when 0 is mapped), otherwise the
  // next mapped code after `code`; 0 when there is none.
  uint32_t NextChar(uint32_t code);
  // The glyph of each CID (0 where none) of a CID-keyed CFF program in an OpenType wrapper, whose
  // glyph indices are not CIDs; false, and `out` empty, for any other program.
  bool CidGlyphMap(CKLArray<uint16_t>* out);
  // Whether the face is a CFF program, bare or in an OpenType wrapper, whose glyphs are known by
  // their names rather than by CIDs.
  bool IsNameKeyedCff() const;

  // Selects the face's first charmap of a FreeType encoding; 1 when there is one (else the
  // selection stays).
  int32_t SelectCharmap(uint32_t encoding);
  // Selects the Unicode charmap of a face that has one when another charmap is selected: a
  // shared face keeps what its last user chose.
  void SelectUnicode();
  int32_t SelectAppleRoman();
  int32_t SelectAdobeStandard();
  int32_t SelectAdobeExpert();
  int32_t SelectMsSymbol();

  // The outline of a glyph in the current style, cached; null without a FreeType face or when
  // memory runs out. A glyph FreeType cannot load has an empty outline. The pointer stays valid
  // until the cache is cleared.
  const CKLGlyphOutline* GetGlyphOutline(uint32_t glyph);
  // Adds a copy of an outline under `key`; also used for outlines made elsewhere.
  const CKLGlyphOutline* CacheOutline(uint32_t key, const FT_Outline_* outline, int64_t bearingY = 0,
                                      int64_t advance = 0);
  // Empties the outline cache, and the mask cache when its masks hold more than half the budget.
  void ClearGlyphCache();

  // Coverage masks of glyph outlines: kept while the face lives, so that a page drawing glyphs
  // another page drew finds their masks, until a clearing of the glyph cache finds them over half
  // the budget. The masks of one face hold at most kMaskBudget bytes; past that AddMask keeps
  // nothing.
  static constexpr int64_t kMaskBudget = int64_t{8} << 20;
  int64_t MaskBytes() const { return maskBytes_; }
  const CKLGlyphMask* FindMask(const CKLGlyphMaskKey& key) const;
  // Stores a copy of `height` rows of `width` bytes, `stride` bytes apart; null when the budget
  // or memory runs out.
  const CKLGlyphMask* AddMask(const CKLGlyphMaskKey& key, int32_t left, int32_t top, int32_t width, int32_t height,
                              const uint8_t* rows, int32_t stride);

  // True for the names of font families whose programs only draw right with their own hinting
  // instructions (a six-letter subset prefix "ABCDEF+" is skipped).
  static bool IsTrickyFamily(const char* baseFont);
  // Marks the face so FreeType runs the font's own hinting; true when the name asks for it.
  bool MarkTricky(const char* baseFont);

  // A FreeType library of its own (one per installed-font table) and the release of a reference
  // to it; the faces opened with a library hold a reference, so it lives as long as they do.
  static FT_LibraryRec_* NewLibrary();
  static void ReleaseLibrary(FT_LibraryRec_* library);

  int32_t refCount = 1;
  uint8_t italic = 0;
  uint8_t vertical = 0;
  uint8_t bold = 0;
  uint8_t hasUnicode = 0;
  uint8_t verticalRequested = 0;
  int32_t faceIndex = 0;
  FT_FaceRec_* ftFace = nullptr;
  // 0 before the first attempt to read the GSUB table, -1 when there is no usable one, else 1.
  int32_t gsubState = 0;
  CKLGsub gsub;
  std::string path;  // the font file of a face opened from a file
  const uint8_t* memory = nullptr;  // the program of a memory face (not owned)
  int32_t memorySize = 0;
  CKLSysFontTable* table = nullptr;  // the installed-font table whose row holds the face

 private:
  struct CachedGlyph;
  struct CachedMask;
  void ClearMasks();

  // An open-addressing index of the entries of a cache by a 32-bit hash; -1 marks an empty slot.
  struct SlotIndex {
    CKLArray<int32_t> slots;
    // The entry whose hash is `hash` and for which `same(entry)` holds; -1 when none.
    template <class Same>
    int32_t Find(uint32_t hash, Same same) const;
    // Enters entry `entry` (the last of `entry + 1`), doubling the slots when they would pass half
    // full; `hashOf(e)` gives the hash of entry e.
    template <class HashOf>
    bool Add(int32_t entry, HashOf hashOf);
    // Sizes an empty index for `entries` entries, so that adding them never moves one.
    bool Reserve(int64_t entries);
  };

  CKLFontFace() = default;
  ~CKLFontFace();
  void Open(FT_LibraryRec_* library, const char* utf8Path, int32_t index);
  // 1 for a CID-keyed CFF program, 0 for a name-keyed one, -1 for any other face.
  int32_t CffKeying() const;

  FT_LibraryRec_* library_ = nullptr;  // one reference held while there is a FreeType face
  CKLArray<CachedGlyph*> cache_;
  SlotIndex slots_;  // of cache_ by key
  CKLArray<CachedMask*> masks_;
  SlotIndex maskSlots_;  // of masks_ by key
  int64_t maskBytes_ = 0;

  // The glyph names of the face, each with its first glyph, made on the first GlyphByName that
  // the Unicode charmap does not answer: a lookup through FreeType compares the name with every
  // glyph's.
  struct NamedGlyph {
    int32_t offset;  // of the NUL-terminated name in nameBytes_
    uint32_t glyph;
    uint32_t hash;  // of the name: most names that share a slot chain differ in it
    bool shared;    // later glyphs bear the name too
  };
  // 1 once the index is made, -1 when names are looked up through FreeType instead.
  int32_t namesState_ = 0;
  CKLArray<char> nameBytes_;
  CKLArray<NamedGlyph> namedGlyphs_;
  SlotIndex nameSlots_;  // of namedGlyphs_ by name
  void IndexGlyphNames();
  // The entry of the name in the index; -1 when no glyph bears it.
  int32_t IndexedName(const char* name) const;
  // The glyph that the Unicode charmap gives the name's character, when that glyph bears the
  // name, else 0: most names are found so, without indexing every name of a large face. (A face
  // that gives one name to several glyphs may then answer with a later one of them.)
  uint32_t UnicodeGlyphNamed(const char* name, uint32_t listed);
};
