// CKLGsub: an OpenType glyph substitution table ("GSUB") held in memory. It serves vertical forms
// ("vert") for the font faces and single, ligature and chained substitutions for the shaping of
// new text. Supported lookups: single (type 1), multiple (type 2, used as a single substitution
// by its first glyph), ligature (type 4), chained contexts in all three formats (type 6), and one
// level of extension (type 7) around these. Other lookups substitute nothing. Features are found
// by tag alone, across all scripts; lookup flags are not applied.
//
// The table's bytes are kept as read and walked on each query; every offset and count is checked
// against them, and a value read beyond the table's end reads as 0. Coverage and class arrays
// found in rising order (as fonts store them) are searched by bisection, others from the start. Tables whose records point
// into each other could make one query walk the same bytes without end, so each query has a
// budget of steps and gives up (substitutes nothing) when it is spent.
#pragma once

#include <cstdint>

#include "core/array.h"

class CKLStream;

class CKLGsub {
 public:
  // A subtable reached through its lookup (and at most one extension): the type and format it is
  // read as, and its position in the table. Type 0 marks one that substitutes nothing.
  struct Subtable {
    uint16_t type;
    uint16_t format;
    uint32_t offset;
  };
  struct Lookup {
    uint16_t type;  // as declared: 7 for an extension lookup
    uint16_t flag;
    int32_t firstSubtable;
    int32_t subtableCount;
  };
  struct Feature {
    uint32_t tag;  // the four characters as a big-endian number: "liga" is 0x6C696761
    uint32_t indices;  // position of its lookup index array
    int32_t indexCount;
  };
  struct SubstRecord {
    uint16_t sequenceIndex;
    uint16_t lookupIndex;
  };
  // The result of a matched chain rule.
  struct ChainMatch {
    int32_t inputCount;
    int32_t substCount;
    uint32_t records;  // position of the substitution records
  };

  static constexpr uint32_t Tag(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8 | static_cast<uint8_t>(d);
  }

  CKLGsub() = default;
  CKLGsub(const CKLGsub&) = delete;
  CKLGsub& operator=(const CKLGsub&) = delete;

  // Reads the table of `length` bytes at `offset` of the stream (cut at the stream's end) and
  // indexes its lookups and features. False when there is no usable table; it is then empty.
  bool Load(CKLStream* stream, int64_t offset, int64_t length);
  // The same over bytes in memory.
  bool LoadBytes(const uint8_t* bytes, int64_t length);
  void Free();

  bool Empty() const { return features.Empty() || lookups.Empty(); }

  // Substitute of one glyph through one lookup (types 1, 2 and their extensions), or 0.
  uint16_t SubstituteSingle(int32_t lookup, uint16_t glyph) const;
  // Substitute of one glyph through the lookups of every feature with the tag, or 0.
  uint16_t SubstituteByFeature(uint16_t glyph, uint32_t tag) const;
  // The same through the `count` lookups given (a tag's, from LookupsOf).
  uint16_t SubstituteByLookups(uint16_t glyph, const int32_t* tagLookups, int32_t count) const;
  // Single or ligature substitution at the start of `glyphs` (count of them): the new glyph, or
  // 0, and in *consumed the number of input glyphs it replaces.
  uint16_t ApplyLookup(int32_t lookup, const uint16_t* glyphs, int32_t count,
                       int32_t* consumed) const;
  // The first rule of a chained subtable that matches at glyphs[0], with `before` glyphs readable
  // in front (glyphs[-1] ...) and `after` behind (glyphs[1] ...). False when none matches.
  bool MatchChainRule(const Subtable& subtable, const uint16_t* glyphs, int32_t before,
                      int32_t after, ChainMatch* match) const;
  // Applies the first chained rule of the tag's lookups that matches at glyphs[0], in place;
  // true when one matched.
  bool SubstituteChained(uint16_t* glyphs, int32_t before, int32_t after, uint32_t tag) const;
  // The same through the `count` lookups given (a tag's, from LookupsOf).
  bool SubstituteChainedBy(uint16_t* glyphs, int32_t before, int32_t after, const int32_t* tagLookups,
                           int32_t count) const;

  SubstRecord Record(const ChainMatch& match, int32_t i) const;
  // Lookup index i of a feature (0 <= i < indexCount).
  int32_t FeatureLookup(const Feature& feature, int32_t i) const;
  // The lookups of every feature with the tag, in feature-list order and each once (a lookup met
  // again gives what it gave the first time; fonts list the same ones under every script),
  // without the indices beyond the lookup list; *count of them.
  const int32_t* LookupsOf(uint32_t tag, int32_t* count) const;
  // Coverage index of the glyph in the coverage table at `offset`, or -1.
  int32_t CoverageIndex(uint32_t offset, uint16_t glyph) const;

  uint32_t version = 0;
  uint16_t scriptList = 0;
  uint16_t featureList = 0;
  uint16_t lookupList = 0;
  CKLArray<Lookup> lookups;
  CKLArray<Subtable> subtables;
  CKLArray<Feature> features;

 private:
  struct TagLookups {
    uint32_t tag;
    int32_t first;  // in tagLookups_
    int32_t count;
  };

  uint16_t U16(uint64_t at) const;
  uint32_t U32(uint64_t at) const;
  // The count at `at`, cut to the records of `recordSize` bytes that follow it in the table.
  int32_t Count(uint64_t at, uint32_t recordSize) const;
  int32_t ClassOf(uint32_t classDef, uint16_t glyph) const;
  // The first of the `count` records at `at` that holds the glyph, or -1: records of 2 bytes are
  // glyphs, of 6 bytes ranges {start, end, value}.
  int32_t FindRecord(uint32_t at, int32_t count, uint32_t recordSize, uint16_t glyph) const;
  // Whether those records rise strictly (ranges neither reversed nor overlapping), so that the
  // one a bisection finds is the first; worked out once per array.
  bool Rising(uint32_t at, int32_t count, uint32_t recordSize) const;
  uint16_t SingleFromSubtable(const Subtable& s, uint16_t glyph) const;
  uint16_t LigatureFromSubtable(const Subtable& s, const uint16_t* glyphs, int32_t count,
                                int32_t* consumed) const;
  bool MatchRule(uint32_t rule, const uint16_t* glyphs, int32_t before, int32_t after,
                 uint32_t backtrackDef, uint32_t inputDef, uint32_t lookaheadDef,
                 ChainMatch* match) const;
  void IndexLookups();
  void IndexFeatures();
  // Fills tagIndex_ and tagLookups_; false when memory runs out.
  bool IndexTags();

  friend class CKLGsubWork;
  bool Spend() const { return --work_ >= 0; }

  struct Order {
    uint32_t at;
    uint32_t recordSize;
    bool rising;
  };

  CKLArray<uint8_t> data_;
  mutable CKLArray<Order> orders_;  // by position: the arrays whose order is known
  CKLArray<TagLookups> tagIndex_;  // by tag
  CKLArray<int32_t> tagLookups_;
  mutable int64_t work_ = 0;   // steps left to the query under way
  mutable int32_t queries_ = 0;  // nesting of public calls, so only the outermost sets the budget
};
