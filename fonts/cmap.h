// Predefined and embedded character maps: CID CMaps (codes to CIDs) and Unicode maps (codes or
// CIDs to UTF-16). Both are reference-counted; a map that names a parent holds one reference to
// it. The readers of map data come with the font code.
#pragma once

#include <cstdint>

struct CPDFCodespaceRange {
  uint32_t low;
  uint32_t high;
  uint32_t bytes;
};

struct CPDFCMapRange {
  uint32_t low;
  uint32_t high;
  uint32_t cid;  // CID of low
};

struct CPDFCMapSingle {
  uint32_t code;
  uint32_t cid;
};

class CPDFCMap {
 public:
  char name[64] = {};
  char parentName[64] = {};
  CPDFCodespaceRange* codespaces = nullptr;
  int32_t codespaceCount = 0;
  CPDFCMapRange* ranges = nullptr;
  int32_t rangeCount = 0;
  int32_t rangeCapacity = 0;
  CPDFCMapSingle* singles = nullptr;
  int32_t singleCount = 0;
  int32_t singleCapacity = 0;
  CPDFCMap* parent = nullptr;
  int32_t wmode = 0;
  int32_t refCount = 1;

  ~CPDFCMap() { Clear(); }
  // Frees the arrays.
  void Clear();
};

struct CPDFUMapRange {
  uint32_t low;
  uint32_t high;
  uint32_t first;  // low 16 bits: the UTF-16 unit of low
};

struct CPDFUMapSingle {
  uint32_t code;
  uint16_t units[4];
};

class CPDFUMap {
 public:
  CPDFCodespaceRange* codespaces = nullptr;
  int32_t codespaceCount = 0;
  char name[64] = {};
  char parentName[64] = {};
  CPDFUMapRange* ranges = nullptr;
  int32_t rangeCount = 0;
  int32_t rangeCapacity = 0;
  CPDFUMapSingle* singles = nullptr;
  int32_t singleCount = 0;
  int32_t singleCapacity = 0;
  CPDFUMap* parent = nullptr;
  int32_t refCount = 1;

  ~CPDFUMap() { Clear(); }
  void Clear();
};
