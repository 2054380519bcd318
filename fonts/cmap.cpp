#include "fonts/cmap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/limits.h"
#include "core/stream.h"
#include "fonts/cmap_store.h"

namespace {

constexpr int kMaxChain = kl_limits::kMaxCMapChain;

template <class Entry>
uint64_t LowKey(const Entry& r) {
  return KLCodeKey(r.bytes, r.low);
}
template <class Entry>
uint64_t HighKey(const Entry& r) {
  return KLCodeKey(r.bytes, r.high);
}

// Index of the range holding `key`, or -1; ranges sorted by key and not overlapping.
template <class Range>
int64_t FindRange(const CKLArray<Range>& ranges, uint64_t key) {
  int64_t low = 0;
  int64_t high = ranges.Count() - 1;
  while (low <= high) {
    const int64_t mid = (low + high) >> 1;
    const Range& r = ranges[mid];
    if (key < LowKey(r)) {
      high = mid - 1;
    } else if (key > HighKey(r)) {
      low = mid + 1;
    } else {
      return mid;
    }
  }
  return -1;
}

// Index of the single of `key`, or (found false) where it would be inserted.
template <class Single>
int64_t FindSingle(const CKLArray<Single>& singles, uint64_t key, bool* found) {
  int64_t low = 0;
  int64_t high = singles.Count() - 1;
  while (low <= high) {
    const int64_t mid = (low + high) >> 1;
    const uint64_t at = KLCodeKey(singles[mid].bytes, singles[mid].code);
    if (at == key) {
      *found = true;
      return mid;
    }
    if (key < at) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  *found = false;
  return low;
}

// First range whose high key is at or above `key` (Count() when none).
template <class Range>
int64_t FirstEndingAtOrAfter(const CKLArray<Range>& ranges, uint64_t key) {
  int64_t low = 0;
  int64_t high = ranges.Count();
  while (low < high) {
    const int64_t mid = (low + high) >> 1;
    if (HighKey(ranges[mid]) < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Whether a codespace range of `n` bytes holds `value`, in the map or one of its parents. A
// code is its bytes: a range of another length says nothing of it.
template <class Map>
bool CodespaceHolds(const Map* map, uint32_t value, int32_t n) {
  for (int depth = 0; map && depth < kMaxChain; ++depth, map = map->parent) {
    for (const CPDFCodespaceRange& r : map->codespaces) {
      if (r.bytes == static_cast<uint32_t>(n) && r.low <= value && value <= r.high) return true;
    }
  }
  return false;
}

// Splits one code off `bytes`: the shortest run of them that a codespace range of that length
// holds. False (length 0) when none does.
template <class Map>
bool SplitCode(const Map* map, const uint8_t* bytes, int64_t remaining, uint32_t* code, int32_t* length) {
  uint32_t value = 0;
  for (int32_t n = 1; n <= 4 && n <= remaining; ++n) {
    value = value << 8 | bytes[n - 1];
    if (CodespaceHolds(map, value, n)) {
      *code = value;
      *length = n;
      return true;
    }
  }
  *length = 0;
  return false;
}

// The entry of the chain that maps a code of `bytes` bytes: the map holding it and the index of
// its range or (range -1) its single. Entries of the code's own length and those of no recorded
// length come first, through the whole chain; then those of any other length, so that a map
// written with other digits than the codes still speaks.
template <class Map>
struct ChainEntry {
  const Map* map = nullptr;
  int64_t range = -1;
  int64_t single = -1;
};

template <class Map>
ChainEntry<Map> FindInChain(const Map* first, uint32_t code, uint32_t bytes) {
  for (const bool ownLength : {true, false}) {
    const Map* map = first;
    for (int depth = 0; map && depth < kMaxChain; ++depth, map = map->parent) {
      for (uint32_t b = 0; b <= 4; ++b) {
        if ((b == 0 || b == bytes) != ownLength) continue;
        const uint64_t key = KLCodeKey(b, code);
        const int64_t range = FindRange(map->ranges, key);
        if (range >= 0) return ChainEntry<Map>{map, range, -1};
        bool found = false;
        const int64_t single = FindSingle(map->singles, key, &found);
        if (found) return ChainEntry<Map>{map, -1, single};
      }
    }
  }
  return ChainEntry<Map>{};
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

uint32_t CPDFCMap::LookupCID(uint32_t code, uint32_t bytes) const {
  const ChainEntry<CPDFCMap> e = FindInChain(this, code, bytes);
  if (!e.map) return 0;
  if (e.range >= 0) return e.map->ranges[e.range].cid + (code - e.map->ranges[e.range].low);
  return e.map->singles[e.single].cid;
}

uint32_t CPDFCMap::DecodeCID(const uint8_t* bytes, int64_t remaining, int32_t* length) const {
  uint32_t code = 0;
  return SplitCode(this, bytes, remaining, &code, length) ? LookupCID(code, static_cast<uint32_t>(*length)) : 0;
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
    singles.Append(CPDFCMapSingle{Le32(p), Le32(p + 4), 0});
  }
  ok = ok && ReadBlock(file, offset + 64 + 12 * c + 8 * s, r, 12, raw) &&
       ranges.Reserve(RoundedCapacity(r));
  for (int64_t i = 0; ok && i < r; ++i) {
    const uint8_t* p = raw.Data() + 12 * i;
    ranges.Append(CPDFCMapRange{Le32(p), Le32(p + 4), Le32(p + 8), 0});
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

void CPDFUMap::AddRange(uint32_t low, uint32_t high, uint32_t first, const uint16_t* lead,
                        int32_t leadCount, uint32_t bytes) {
  if (low > high) return;
  CPDFUMapRange added{low, high, first, {0, 0, 0}, 0, bytes};
  for (int32_t i = 0; i < leadCount && i < 3; ++i) added.lead[added.leadCount++] = lead[i];
  // Cut what earlier ranges said about [low, high] out of them; those have codes of its length.
  int64_t i = FirstEndingAtOrAfter(ranges, LowKey(added));
  while (i < ranges.Count() && LowKey(ranges[i]) <= HighKey(added)) {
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

int32_t CPDFUMap::Lookup(uint32_t code, uint16_t units[kMaxUnits], int32_t* count, uint32_t bytes) const {
  const ChainEntry<CPDFUMap> e = FindInChain(this, code, bytes);
  if (!e.map) {
    units[0] = static_cast<uint16_t>(code);
    *count = 1;
    return 0;
  }
  int32_t n = 0;
  if (e.range >= 0) {
    const CPDFUMapRange& range = e.map->ranges[e.range];
    for (; n < range.leadCount; ++n) units[n] = range.lead[n];
    units[n++] = static_cast<uint16_t>(range.first + (code - range.low));
  } else {
    const CPDFUMapSingle& single = e.map->singles[e.single];
    units[n++] = single.units[0];
    while (n < kMaxUnits && single.units[n] != 0) {
      units[n] = single.units[n];
      ++n;
    }
  }
  *count = n;
  return 1;
}

int32_t CPDFUMap::DecodeUnicode(const uint8_t* bytes, int64_t remaining, int32_t* length,
                                uint16_t units[kMaxUnits], int32_t* count) const {
  uint32_t code = 0;
  if (!SplitCode(this, bytes, remaining, &code, length)) return 0;
  return Lookup(code, units, count, static_cast<uint32_t>(*length));
}

bool CPDFUMap::LoadBinary(CKLFile& file, int64_t offset) {
  Clear();
  RecordHeader h;
  if (!ReadHeader(file, offset, &h)) return false;
  const int64_t c = h.words[0], s = h.words[1], r = h.words[2], l = h.words[3];
  CKLArray<uint8_t> raw;
  bool ok = ReadCodespaces(file, offset + 64, c, codespaces) &&
            ReadBlock(file, offset + 64 + 12 * c, s, 8, raw) && singles.Reserve(RoundedCapacity(s + l));
  for (int64_t i = 0; ok && i < s; ++i) {
    const uint8_t* p = raw.Data() + 8 * i;
    singles.Append(CPDFUMapSingle{Le32(p), {Le16(p + 4), 0, 0, 0}, 0});
  }
  ok = ok && ReadBlock(file, offset + 64 + 12 * c + 8 * s, r, 12, raw) &&
       ranges.Reserve(RoundedCapacity(r));
  for (int64_t i = 0; ok && i < r; ++i) {
    const uint8_t* p = raw.Data() + 12 * i;
    ranges.Append(CPDFUMapRange{Le32(p), Le32(p + 4), Le32(p + 8), {0, 0, 0}, 0, 0});
  }
  // Destinations of several units follow the ranges, in code order of their own.
  ok = ok && SinglesInOrder(singles) && ReadBlock(file, offset + 64 + 12 * c + 8 * s + 12 * r, l, 12, raw);
  for (int64_t i = 0; ok && i < l; ++i) {
    const uint8_t* p = raw.Data() + 12 * i;
    singles.Append(CPDFUMapSingle{Le32(p), {Le16(p + 4), Le16(p + 6), Le16(p + 8), Le16(p + 10)}, 0});
  }
  const auto byCode = [](const CPDFUMapSingle& a, const CPDFUMapSingle& b) { return a.code < b.code; };
  ok = ok && std::is_sorted(singles.begin() + s, singles.end(), byCode);
  if (ok) std::inplace_merge(singles.begin(), singles.begin() + s, singles.end(), byCode);
  if (!ok || !SinglesInOrder(singles) || !RangesInOrder(ranges)) {
    Clear();
    return false;
  }
  CopyName(parentName, h.parent);
  return true;
}
