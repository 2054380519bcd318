#include "fonts/cmap.h"

#include <cstdio>
#include <cstring>

#include "core/limits.h"
#include "core/stream.h"
#include "fonts/cmap_store.h"

namespace {

constexpr int kMaxChain = kl_limits::kMaxCMapChain;

// Index of the range holding `code`, or -1; ranges sorted by low and not overlapping.
template <class Range>
int64_t FindRange(const CKLArray<Range>& ranges, uint32_t code) {
  int64_t low = 0;
  int64_t high = ranges.Count() - 1;
  while (low <= high) {
    const int64_t mid = (low + high) >> 1;
    const Range& r = ranges[mid];
    if (code < r.low) {
      high = mid - 1;
    } else if (code > r.high) {
      low = mid + 1;
    } else {
      return mid;
    }
  }
  return -1;
}

// Index of the single of `code`, or (found false) where it would be inserted.
template <class Single>
int64_t FindSingle(const CKLArray<Single>& singles, uint32_t code, bool* found) {
  int64_t low = 0;
  int64_t high = singles.Count() - 1;
  while (low <= high) {
    const int64_t mid = (low + high) >> 1;
    if (singles[mid].code == code) {
      *found = true;
      return mid;
    }
    if (code < singles[mid].code) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  *found = false;
  return low;
}

// First range whose high is at or above `code` (Count() when none).
template <class Range>
int64_t FirstEndingAtOrAfter(const CKLArray<Range>& ranges, uint32_t code) {
  int64_t low = 0;
  int64_t high = ranges.Count();
  while (low < high) {
    const int64_t mid = (low + high) >> 1;
    if (ranges[mid].high < code) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Byte count of the first of the map's own codespace ranges holding `value`, or -1.
template <class Map>
int32_t OwnCodespaceBytes(const Map* map, uint32_t value) {
  for (const CPDFCodespaceRange& r : map->codespaces) {
    if (r.low <= value && value <= r.high) return static_cast<int32_t>(r.bytes);
  }
  return -1;
}

template <class Map>
int32_t ChainCodespaceBytes(const Map* map, uint32_t code) {
  for (int depth = 0; map && depth < kMaxChain; ++depth, map = map->parent) {
    const int32_t n = OwnCodespaceBytes(map, code);
    if (n >= 0) return n;
  }
  return 0;
}

// Splits one code off `bytes` through the codespace ranges. Returns the map of the chain from
// which the lookup starts, or null (length 0) when no range accepts the bytes. A map whose own
// ranges do not complete the code hands the whole attempt to its parent.
template <class Map>
const Map* SplitCode(const Map* map, const uint8_t* bytes, int64_t remaining, uint32_t* code,
                     int32_t* length) {
  for (int depth = 0; map && depth < kMaxChain; ++depth, map = map->parent) {
    uint32_t value = 0;
    for (int32_t n = 1; n <= 4 && n <= remaining; ++n) {
      value = value << 8 | bytes[n - 1];
      int32_t want = OwnCodespaceBytes(map, value);
      if (want < 0) want = ChainCodespaceBytes(map->parent, value);
      if (want == n) {
        *code = value;
        *length = n;
        return map;
      }
    }
  }
  *length = 0;
  return nullptr;
}

template <class Map>
void ReleaseChain(Map* map) {
  while (map) {
    if (--map->refCount > 0) return;
    Map* parent = map->parent;
    if (map->store) map->store->ForgetMap(map);
    delete map;
    map = parent;
  }
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The 64-byte header of a record: four 16-bit words, then the parent name within 56 bytes.
struct RecordHeader {
  uint16_t words[4];
  char parent[56];
};

// Reads `size` bytes at `offset` when they lie inside the file.
bool ReadAt(CKLFile& file, int64_t offset, void* out, int64_t size) {
  if (!file.file || offset < 0 || size < 0 || offset > file.GetSize() - size) return false;
  if (size == 0) return true;
  if (std::fseek(file.file, static_cast<long>(offset), SEEK_SET) != 0) return false;
  return std::fread(out, 1, static_cast<size_t>(size), file.file) == static_cast<size_t>(size);
}

bool ReadHeader(CKLFile& file, int64_t offset, RecordHeader* h) {
  uint8_t raw[64];
  if (!ReadAt(file, offset, raw, sizeof(raw))) return false;
  for (int i = 0; i < 4; ++i) h->words[i] = Le16(raw + 2 * i);
  std::memcpy(h->parent, raw + 8, sizeof(h->parent));
  // The name ends within its field.
  return std::memchr(h->parent, 0, sizeof(h->parent)) != nullptr;
}

// Reads `count` records of `recordSize` bytes into a scratch block.
bool ReadBlock(CKLFile& file, int64_t offset, int64_t count, int64_t recordSize,
               CKLArray<uint8_t>& block) {
  if (!block.Resize(count * recordSize)) return false;
  return ReadAt(file, offset, block.Data(), count * recordSize);
}

bool ReadCodespaces(CKLFile& file, int64_t offset, int64_t count,
                    CKLArray<CPDFCodespaceRange>& out) {
  CKLArray<uint8_t> raw;
  if (!ReadBlock(file, offset, count, 12, raw) || !out.Reserve(count)) return false;
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* p = raw.Data() + 12 * i;
    const CPDFCodespaceRange r{Le32(p), Le32(p + 4), Le32(p + 8)};
    if (r.low > r.high || r.bytes < 1 || r.bytes > 4) return false;
    out.Append(r);
  }
  return true;
}

template <class Range>
bool RangesInOrder(const CKLArray<Range>& ranges) {
  for (int64_t i = 0; i < ranges.Count(); ++i) {
    if (ranges[i].low > ranges[i].high) return false;
    if (i > 0 && ranges[i].low <= ranges[i - 1].high) return false;
  }
  return true;
}

template <class Single>
bool SinglesInOrder(const CKLArray<Single>& singles) {
  for (int64_t i = 1; i < singles.Count(); ++i) {
    if (singles[i].code <= singles[i - 1].code) return false;
  }
  return true;
}

void CopyName(char* out, const char* in) {
  std::strncpy(out, in, CPDFCMap::kNameSize - 1);
  out[CPDFCMap::kNameSize - 1] = 0;
}

// Record capacities are their counts rounded up to a multiple of 4, so a few inserts need no
// new block.
int64_t RoundedCapacity(int64_t count) { return (count + 3) & ~int64_t{3}; }

}  // namespace

// ---- CID CMap

void CPDFCMap::Release(CPDFCMap* map) { ReleaseChain(map); }

void CPDFCMap::Clear() {
  codespaces.Clear();
  ranges.Clear();
  singles.Clear();
  name[0] = 0;
  parentName[0] = 0;
}

void CPDFCMap::AddCIDRange(uint32_t low, uint32_t high, uint32_t cid) {
  if (low > high) return;
  // Fill the gaps between the ranges already there, so the first definition of every code wins
  // and the ranges never overlap.
  int64_t i = FirstEndingAtOrAfter(ranges, low);
  uint32_t cur = low;
  for (;;) {
    if (i < ranges.Count() && ranges[i].low <= high) {
      const CPDFCMapRange r = ranges[i];
      if (r.low > cur) {
        if (ranges.Count() >= kl_limits::kMaxCMapEntries) return;
        if (!ranges.Insert(i, CPDFCMapRange{cur, r.low - 1, cid + (cur - low)})) return;
        ++i;
      }
      if (r.high >= high) return;
      cur = r.high + 1;
      ++i;
      continue;
    }
    if (ranges.Count() < kl_limits::kMaxCMapEntries) {
      ranges.Insert(i, CPDFCMapRange{cur, high, cid + (cur - low)});
    }
    return;
  }
}

void CPDFCMap::AddCIDChar(uint32_t code, uint32_t cid) {
  bool found = false;
  const int64_t at = FindSingle(singles, code, &found);
  if (found || singles.Count() >= kl_limits::kMaxCMapEntries) return;
  singles.Insert(at, CPDFCMapSingle{code, cid});
}

int32_t CPDFCMap::CodespaceBytes(uint32_t code) const { return ChainCodespaceBytes(this, code); }

uint32_t CPDFCMap::LookupCID(uint32_t code) const {
  const CPDFCMap* map = this;
  for (int depth = 0; map && depth < kMaxChain; ++depth, map = map->parent) {
    const int64_t r = FindRange(map->ranges, code);
    if (r >= 0) return map->ranges[r].cid + (code - map->ranges[r].low);
    bool found = false;
    const int64_t s = FindSingle(map->singles, code, &found);
    if (found) return map->singles[s].cid;
  }
  return 0;
}

uint32_t CPDFCMap::DecodeCID(const uint8_t* bytes, int64_t remaining, int32_t* length) const {
  uint32_t code = 0;
  const CPDFCMap* from = SplitCode(this, bytes, remaining, &code, length);
  return from ? from->LookupCID(code) : 0;
}

bool CPDFCMap::LoadBinary(CKLFile& file, int64_t offset) {
  Clear();
  RecordHeader h;
  if (!ReadHeader(file, offset, &h)) return false;
  const int64_t c = h.words[1], s = h.words[2], r = h.words[3];
  CKLArray<uint8_t> raw;
  bool ok = ReadCodespaces(file, offset + 64, c, codespaces) &&
            ReadBlock(file, offset + 64 + 12 * c, s, 8, raw) && singles.Reserve(RoundedCapacity(s));
  for (int64_t i = 0; ok && i < s; ++i) {
    const uint8_t* p = raw.Data() + 8 * i;
    singles.Append(CPDFCMapSingle{Le32(p), Le32(p + 4)});
  }
  ok = ok && ReadBlock(file, offset + 64 + 12 * c + 8 * s, r, 12, raw) &&
       ranges.Reserve(RoundedCapacity(r));
  for (int64_t i = 0; ok && i < r; ++i) {
    const uint8_t* p = raw.Data() + 12 * i;
    ranges.Append(CPDFCMapRange{Le32(p), Le32(p + 4), Le32(p + 8)});
  }
  if (!ok || !SinglesInOrder(singles) || !RangesInOrder(ranges)) {
    Clear();
    return false;
  }
  wmode = h.words[0];
  CopyName(parentName, h.parent);
  return true;
}

// ---- Unicode map

void CPDFUMap::Release(CPDFUMap* map) { ReleaseChain(map); }

void CPDFUMap::Clear() {
  codespaces.Clear();
  ranges.Clear();
  singles.Clear();
  name[0] = 0;
  parentName[0] = 0;
}

void CPDFUMap::AddChar(uint32_t code, const uint16_t* units, int32_t count) {
  bool found = false;
  const int64_t at = FindSingle(singles, code, &found);
  if (found || singles.Count() >= kl_limits::kMaxCMapEntries) return;
  CPDFUMapSingle s{code, {0, 0, 0, 0}};
  for (int32_t i = 0; i < count && i < kMaxUnits; ++i) {
    s.units[i] = units[i];
    if (units[i] == 0 && i > 0) break;
  }
  singles.Insert(at, s);
}

void CPDFUMap::AddRange(uint32_t low, uint32_t high, uint32_t first, const uint16_t* lead,
                        int32_t leadCount) {
  if (low > high) return;
  CPDFUMapRange added{low, high, first, {0, 0, 0}, 0};
  for (int32_t i = 0; i < leadCount && i < 3; ++i) added.lead[added.leadCount++] = lead[i];
  // Cut what earlier ranges said about [low, high] out of them.
  int64_t i = FirstEndingAtOrAfter(ranges, low);
  while (i < ranges.Count() && ranges[i].low <= high) {
    CPDFUMapRange& r = ranges[i];
    if (r.low < low) {
      if (r.high > high) {
        CPDFUMapRange right = r;
        right.low = high + 1;
        right.first = r.first + (high + 1 - r.low);
        r.high = low - 1;
        if (ranges.Count() >= kl_limits::kMaxCMapEntries || !ranges.Insert(i + 1, right)) return;
        ++i;
        break;
      }
      r.high = low - 1;
      ++i;
    } else if (r.high > high) {
      r.first += high + 1 - r.low;
      r.low = high + 1;
      break;
    } else {
      ranges.RemoveAt(i);
    }
  }
  if (ranges.Count() < kl_limits::kMaxCMapEntries) ranges.Insert(i, added);
}

int32_t CPDFUMap::CodespaceBytes(uint32_t code) const { return ChainCodespaceBytes(this, code); }

int32_t CPDFUMap::Lookup(uint32_t code, uint16_t units[kMaxUnits], int32_t* count) const {
  const CPDFUMap* map = this;
  for (int depth = 0; map && depth < kMaxChain; ++depth, map = map->parent) {
    const int64_t r = FindRange(map->ranges, code);
    if (r >= 0) {
      const CPDFUMapRange& range = map->ranges[r];
      int32_t n = 0;
      for (; n < range.leadCount; ++n) units[n] = range.lead[n];
      units[n++] = static_cast<uint16_t>(range.first + (code - range.low));
      *count = n;
      return 1;
    }
    bool found = false;
    const int64_t s = FindSingle(map->singles, code, &found);
    if (found) {
      const CPDFUMapSingle& single = map->singles[s];
      int32_t n = 1;
      units[0] = single.units[0];
      while (n < kMaxUnits && single.units[n] != 0) {
        units[n] = single.units[n];
        ++n;
      }
      *count = n;
      return 1;
    }
  }
  units[0] = static_cast<uint16_t>(code);
  *count = 1;
  return 0;
}

int32_t CPDFUMap::DecodeUnicode(const uint8_t* bytes, int64_t remaining, int32_t* length,
                                uint16_t units[kMaxUnits], int32_t* count) const {
  uint32_t code = 0;
  const CPDFUMap* from = SplitCode(this, bytes, remaining, &code, length);
  return from ? from->Lookup(code, units, count) : 0;
}

bool CPDFUMap::LoadBinary(CKLFile& file, int64_t offset) {
  Clear();
  RecordHeader h;
  if (!ReadHeader(file, offset, &h)) return false;
  const int64_t c = h.words[0], s = h.words[1], r = h.words[2];
  CKLArray<uint8_t> raw;
  bool ok = ReadCodespaces(file, offset + 64, c, codespaces) &&
            ReadBlock(file, offset + 64 + 12 * c, s, 8, raw) && singles.Reserve(RoundedCapacity(s));
  for (int64_t i = 0; ok && i < s; ++i) {
    const uint8_t* p = raw.Data() + 8 * i;
    singles.Append(CPDFUMapSingle{Le32(p), {Le16(p + 4), 0, 0, 0}});
  }
  ok = ok && ReadBlock(file, offset + 64 + 12 * c + 8 * s, r, 12, raw) &&
       ranges.Reserve(RoundedCapacity(r));
  for (int64_t i = 0; ok && i < r; ++i) {
    const uint8_t* p = raw.Data() + 12 * i;
    ranges.Append(CPDFUMapRange{Le32(p), Le32(p + 4), Le32(p + 8), {0, 0, 0}, 0});
  }
  if (!ok || !SinglesInOrder(singles) || !RangesInOrder(ranges)) {
    Clear();
    return false;
  }
  CopyName(parentName, h.parent);
  return true;
}
