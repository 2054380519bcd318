// Character maps. A CID CMap (CPDFCMap) splits the bytes of a string into codes of 1 to 4 bytes by
// its codespace ranges and maps each code to a CID; a Unicode map (CPDFUMap) maps a code or a CID
// to 1 to 4 UTF-16 units. Maps come from the text of a CMap stream (Parse) or from a record of the
// resource files "cmaps.dat" and "umaps.dat" (LoadBinary). A map may name a parent ("usecmap");
// every lookup that finds nothing in a map goes on in its parent chain.
//
// Maps are reference-counted: a new map has one reference; a map that has a parent holds one
// reference to it. Release drops one and, at zero, releases the parent and frees the map.
#pragma once

#include <cstdint>

#include "core/array.h"

class CKLBufReader;
class CKLFile;
class CPDFCMapStore;

struct CPDFCodespaceRange {
  uint32_t low;
  uint32_t high;
  uint32_t bytes;  // code length, 1 to 4
};

// The sort key of a code: its byte count, then its value.
inline uint64_t KLCodeKey(uint32_t bytes, uint32_t value) { return uint64_t{bytes} << 32 | value; }

// A code is its bytes: <20> and <0020> are two codes. Single and range entries carry the byte
// count of their codes and are sorted by (bytes, code); 0 bytes marks entries whose length the
// source does not record (the records of the resource files), which codes of any length find.
struct CPDFCMapRange {
  uint32_t low;
  uint32_t high;
  uint32_t cid;    // CID of low
  uint32_t bytes;  // of low and high, 0 when not recorded
};

struct CPDFCMapSingle {
  uint32_t code;
  uint32_t cid;
  uint32_t bytes;
};

class CPDFCMap {
 public:
  static constexpr int32_t kNameSize = 64;

  CPDFCMap() = default;
  ~CPDFCMap() { Clear(); }
  CPDFCMap(const CPDFCMap&) = delete;
  CPDFCMap& operator=(const CPDFCMap&) = delete;

  // Drops one reference; at zero the parent is released, the map leaves the store slot that
  // holds it and is freed. Works on maps of any origin, also after their store is gone.
  static void Release(CPDFCMap* map);

  // Fills the map from the text of a CMap stream. The parent is not resolved: the caller looks
  // up parentName afterwards.
  void Parse(CKLBufReader& reader);
  // Reads one record of "cmaps.dat" at `offset`; false (and an empty map) when the record does
  // not lie whole inside the file or breaks the format's rules.
  bool LoadBinary(CKLFile& file, int64_t offset);

  // CID of a complete code of `bytes` bytes (0: length unknown) through the chain; 0 when none
  // maps it. Entries of the code's own length come first, then those of any length.
  uint32_t LookupCID(uint32_t code, uint32_t bytes = 0) const;
  // Reads one code from `bytes` (at most `remaining` of them) and returns its CID; *length is the
  // code's byte count, or 0 when no codespace range accepts the bytes (the CID is then 0).
  uint32_t DecodeCID(const uint8_t* bytes, int64_t remaining, int32_t* length) const;

  // Frees the arrays and empties both names; counts, parent and store stay.
  void Clear();

  char name[kNameSize] = {};
  char parentName[kNameSize] = {};
  CKLArray<CPDFCodespaceRange> codespaces;  // in the order read
  CKLArray<CPDFCMapRange> ranges;           // sorted by low, never overlapping
  CKLArray<CPDFCMapSingle> singles;         // sorted by code, codes unique
  CPDFCMap* parent = nullptr;               // one counted reference
  int32_t wmode = 0;                        // 0 horizontal, 1 vertical
  int32_t refCount = 1;
  CPDFCMapStore* store = nullptr;           // the store whose slot holds the map, or null
};

struct CPDFUMapRange {
  uint32_t low;
  uint32_t high;
  uint32_t first;     // low 16 bits: the last UTF-16 unit of low; it counts up with the code
  uint16_t lead[3];   // units in front of it, for destinations of several units
  uint16_t leadCount;
  uint32_t bytes;     // of low and high, 0 when not recorded
};

struct CPDFUMapSingle {
  uint32_t code;
  uint16_t units[4];  // unit 0 always counts; the others up to the first zero
  uint32_t bytes;
};

class CPDFUMap {
 public:
  static constexpr int32_t kNameSize = 64;
  static constexpr int32_t kMaxUnits = 4;

  CPDFUMap() = default;
  ~CPDFUMap() { Clear(); }
  CPDFUMap(const CPDFUMap&) = delete;
  CPDFUMap& operator=(const CPDFUMap&) = delete;

  static void Release(CPDFUMap* map);

  // Fills the map from the text of a ToUnicode or Unicode-map stream.
  void Parse(CKLBufReader& reader);
  // Reads one record of "umaps.dat" at `offset`; false (and an empty map) on a bad record.
  bool LoadBinary(CKLFile& file, int64_t offset);

  // Codes of [low, high] (of `bytes` bytes) map to the low 16 bits of first + code - low, after
  // `leadCount` (0 to 3) fixed units. A later range replaces what earlier ranges said about the
  // codes it covers.
  void AddRange(uint32_t low, uint32_t high, uint32_t first, const uint16_t* lead = nullptr,
                int32_t leadCount = 0, uint32_t bytes = 0);

  // 1 and 1 to 4 units when the chain maps the code of `bytes` bytes (0: length unknown, as for
  // a CID), its own length first; 0 and the single unit code & 0xFFFF when not.
  int32_t Lookup(uint32_t code, uint16_t units[kMaxUnits], int32_t* count, uint32_t bytes = 0) const;
  // Reads one code through the codespace ranges and returns its Lookup. When no range accepts
  // the bytes, *length is 0, the result 0 and the units are left alone.
  int32_t DecodeUnicode(const uint8_t* bytes, int64_t remaining, int32_t* length,
                        uint16_t units[kMaxUnits], int32_t* count) const;

  void Clear();

  CKLArray<CPDFCodespaceRange> codespaces;
  char name[kNameSize] = {};
  char parentName[kNameSize] = {};
  CKLArray<CPDFUMapRange> ranges;    // sorted by low, never overlapping
  CKLArray<CPDFUMapSingle> singles;  // sorted by code, codes unique
  CPDFUMap* parent = nullptr;
  int32_t refCount = 1;
  CPDFCMapStore* store = nullptr;
};
