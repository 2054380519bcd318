/*
 * Turns the raw bytes of a glyph substitution table into flat indexes once, at load, and then
 * answers each substitution query by walking those bytes. Loading fills the lookups, subtables and
 * features first and the tag index from them last. A query by tag takes its lookup list from
 * LookupsOf, goes through each lookup's subtables in order, and finds the glyph through
 * CoverageIndex or ClassOf, which both end in FindRecord. The const queries still write work_,
 * queries_ and orders_, so threads sharing one table need a lock around it.
 */
#include "fonts/gsub.h"

#include <algorithm>

#include "core/limits.h"
#include "core/stream.h"

namespace {

constexpr uint16_t kSingle = 1;
constexpr uint16_t kMultiple = 2;
constexpr uint16_t kLigature = 4;
constexpr uint16_t kChained = 6;
constexpr uint16_t kExtension = 7;

// kExtension is absent because IndexLookups puts the wrapped type in its place before asking. A
// type refused here is stored as 0, which no query branch accepts.
bool Supported(uint16_t type) {
  return type == kSingle || type == kMultiple || type == kLigature || type == kChained;
}

// Steps one query may take: far more than any real font needs for one glyph.
constexpr int64_t kWorkPerQuery = int64_t{1} << 20;

// Arrays this short are walked: their order is not worth working out.
constexpr int32_t kWalked = 8;

}  // namespace

// Sets the budget for the outermost public call.
class CKLGsubWork {
 public:
  explicit CKLGsubWork(const CKLGsub* gsub) : gsub_(gsub) {
    // Public methods call one another, as SubstituteByLookups calls SubstituteSingle, which
    // reaches CoverageIndex. Only the call that finds queries_ at 0 fills the budget; if the inner
    // ones did too, it would never run out.
    if (gsub_->queries_++ == 0) gsub_->work_ = kWorkPerQuery;
  }
  ~CKLGsubWork() { --gsub_->queries_; }
  CKLGsubWork(const CKLGsubWork&) = delete;
  CKLGsubWork& operator=(const CKLGsubWork&) = delete;

 private:
  const CKLGsub* gsub_;
};

uint16_t CKLGsub::U16(uint64_t at) const {
  // The 64-bit position keeps at + 2 from wrapping when a caller passes a 32-bit offset close to
  // its maximum.
  if (at + 2 > static_cast<uint64_t>(data_.Count())) return 0;  // beyond the table: zeros
  // High byte first: the bytes 0x01 0x02 give 0x0102.
  return static_cast<uint16_t>(data_[at] << 8 | data_[at + 1]);
}

uint32_t CKLGsub::U32(uint64_t at) const {
  return static_cast<uint32_t>(U16(at)) << 16 | U16(at + 2);
}

// The records are taken to start right after the 2-byte count. In a table of 20 bytes, a count of
// 5 at position 10 with 6-byte records leaves room for 8 bytes, so the result is 1. A position at
// or past the end gives 0.
int32_t CKLGsub::Count(uint64_t at, uint32_t recordSize) const {
  const int64_t count = U16(at);
  const int64_t room = data_.Count() - static_cast<int64_t>(at) - 2;
  if (room <= 0) return 0;
  const int64_t fits = room / recordSize;
  return static_cast<int32_t>(count < fits ? count : fits);
}

bool CKLGsub::Load(CKLStream* stream, int64_t offset, int64_t length) {
  // Freeing first means that every failure below leaves an empty table, not the previous one.
  Free();
  if (!stream || offset < 0 || length < 10) return false;
  const int64_t size = stream->GetSize(stream);
  if (offset >= size) return false;
  // Comparing with size - offset avoids the sum offset + length, which could overflow for a huge
  // length.
  if (length > size - offset) length = size - offset;
  if (length > kl_limits::kMaxFileAllocation || !data_.Resize(length)) return false;
  stream->Seek(stream, CKLStream::kSeekSet, offset);
  int64_t got = 0;
  while (got < length) {
    // Read takes a 32-bit size and may return less than asked for, so the loop goes on in pieces
    // of at most 1 GiB until a read gives 0.
    const uint32_t want = static_cast<uint32_t>(length - got > (1 << 30) ? (1 << 30) : length - got);
    const uint32_t n = stream->Read(stream, data_.Data() + got, want);
    if (n == 0) break;
    got += n;
  }
  // A short read leaves zeros.
  for (int64_t i = got; i < length; ++i) data_[i] = 0;
  version = U32(0);
  scriptList = U16(4);
  featureList = U16(6);
  lookupList = U16(8);
  IndexLookups();
  IndexFeatures();
  // IndexTags needs both arrays complete: it reads the features and drops the lookup indices that
  // lie beyond lookups.
  if (Empty() || !IndexTags()) {
    Free();
    return false;
  }
  return true;
}

bool CKLGsub::LoadBytes(const uint8_t* bytes, int64_t length) {
  // Load copies the bytes into data_, so the caller's buffer is needed only during this call.
  if (!bytes || length < 0 || length > kl_limits::kMaxFileAllocation) return false;
  CKLStreamMemFix stream(const_cast<uint8_t*>(bytes), static_cast<int32_t>(length));
  return Load(&stream, 0, length);
}

void CKLGsub::Free() {
  data_.Clear();
  // The order notes are keyed by position in data_, so they have to go with the bytes; a note kept
  // across a reload would describe a different array.
  orders_.Clear();
  tagIndex_.Clear();
  tagLookups_.Clear();
  lookups.Clear();
  subtables.Clear();
  features.Clear();
  version = 0;
  scriptList = featureList = lookupList = 0;
}

void CKLGsub::IndexLookups() {
  const uint32_t list = lookupList;
  if (list == 0) return;
  const int32_t count = Count(list, 2);
  // A failed reservation leaves lookups empty, which makes Load fail through Empty().
  if (!lookups.Reserve(count)) return;
  // Lookups may share their subtable arrays; all of them together index no more subtables than
  // the table could hold offsets for.
  const int64_t maxSubtables = data_.Count() / 2;
  for (int32_t i = 0; i < count; ++i) {
    // A lookup holds its type at +0, its flag at +2, the subtable count at +4 and the subtable
    // offsets from +6, each relative to the lookup itself.
    const uint32_t at = list + U16(list + 2 + 2 * i);
    Lookup lookup{U16(at), U16(at + 2), static_cast<int32_t>(subtables.Count()), 0};
    const int32_t n = Count(at + 4, 2);
    for (int32_t k = 0; k < n && subtables.Count() < maxSubtables; ++k) {
      uint32_t sub = at + U16(at + 6 + 2 * k);
      uint16_t type = lookup.type;
      if (type == kExtension) {
        // One level of extension: the wrapped subtable is read as its own type.
        type = U16(sub + 2);
        // The 32-bit offset counts from the extension subtable's own start. The wrapped type has
        // to be read before this line moves sub.
        sub += U32(sub + 4);
        if (type == kExtension) type = 0;
      }
      // An unusable subtable is kept with type 0 and not dropped, so the lookup's other subtables
      // are still reached in their order.
      if (!Supported(type) || sub >= static_cast<uint64_t>(data_.Count())) type = 0;
      if (!subtables.Append(Subtable{type, U16(sub), sub})) break;
      // Counted only after a successful append, so firstSubtable + k stays inside subtables for
      // every k below subtableCount.
      ++lookup.subtableCount;
    }
    // A lookup without subtables is appended too: features and substitution records name lookups
    // by their position in the list, and skipping one would shift all the later ones.
    lookups.Append(lookup);
  }
}

void CKLGsub::IndexFeatures() {
  const uint32_t list = featureList;
  if (list == 0) return;
  const int32_t count = Count(list, 6);
  if (!features.Reserve(count)) return;
  for (int32_t i = 0; i < count; ++i) {
    // Each 6-byte record is a 4-byte tag and a 2-byte offset from the feature list. In the feature
    // itself the index count is at +2 and the lookup indices start at +4.
    const uint32_t record = list + 2 + 6 * i;
    const uint32_t at = list + U16(record + 4);
    features.Append(Feature{U32(record), at + 4, Count(at + 2, 2)});
  }
}

// Features are grouped by sorting their positions, and each group becomes one run in tagLookups_.
// With the features liga {3, 5}, vert {1} and liga {5, 2}, tagLookups_ becomes 3, 5, 2, 1, and the
// entries are liga (first 0, count 3) and vert (first 3, count 1).
bool CKLGsub::IndexTags() {
  CKLArray<int32_t> order;  // feature positions by tag, in list order within a tag
  CKLArray<uint8_t> seen;
  if (!order.Resize(features.Count()) || !seen.Resize(lookups.Count())) return false;
  for (int32_t i = 0; i < features.Count(); ++i) order[i] = i;
  // The sort has to be stable: the order within a tag decides which lookup is tried first.
  std::stable_sort(order.begin(), order.end(),
                   [this](int32_t a, int32_t b) { return features[a].tag < features[b].tag; });
  for (int64_t i = 0; i < lookups.Count(); ++i) seen[i] = 0;
  for (int64_t k = 0; k < order.Count();) {
    const uint32_t tag = features[order[k]].tag;
    TagLookups entry{tag, static_cast<int32_t>(tagLookups_.Count()), 0};
    for (; k < order.Count() && features[order[k]].tag == tag; ++k) {
      const Feature& f = features[order[k]];
      for (int32_t i = 0; i < f.indexCount; ++i) {
        const int32_t lookup = FeatureLookup(f, i);
        // Dropping indices past the lookup list here lets SubstituteChainedBy use the stored ones
        // without a check.
        if (lookup >= lookups.Count() || seen[lookup]) continue;
        if (!tagLookups_.Append(lookup)) return false;
        seen[lookup] = 1;
        ++entry.count;
      }
    }
    // Only the flags this tag raised are lowered, so the cost follows the size of the entry and
    // not the number of lookups. Another tag may then list the same lookup.
    for (int32_t i = 0; i < entry.count; ++i) seen[tagLookups_[entry.first + i]] = 0;
    if (!tagIndex_.Append(entry)) return false;
  }
  return true;
}

// The bisection relies on IndexTags having appended the entries by rising tag. The pointer leads
// into tagLookups_ and lasts until the next Load or Free; an unknown tag, or one without usable
// lookups, gives null and a count of 0.
const int32_t* CKLGsub::LookupsOf(uint32_t tag, int32_t* count) const {
  const auto before = [](const TagLookups& e, uint32_t key) { return e.tag < key; };
  const TagLookups* e = std::lower_bound(tagIndex_.begin(), tagIndex_.end(), tag, before);
  *count = e != tagIndex_.end() && e->tag == tag ? e->count : 0;
  return *count > 0 ? tagLookups_.Data() + e->first : nullptr;
}

int32_t CKLGsub::CoverageIndex(uint32_t offset, uint16_t glyph) const {
  CKLGsubWork work(this);
  const uint16_t format = U16(offset);
  if (format == 1) return FindRecord(offset + 4, Count(offset + 2, 2), 2, glyph);
  if (format == 2) {
    const int32_t i = FindRecord(offset + 4, Count(offset + 2, 6), 6, glyph);
    if (i < 0) return -1;
    const uint32_t r = offset + 4 + 6 * static_cast<uint32_t>(i);
    // A range holds its first glyph, its last glyph and the coverage index of the first. For the
    // range {10, 20, 5}, glyph 13 gives 5 + 3 = 8.
    return U16(r + 4) + (glyph - U16(r));
  }
  return -1;
}

// Format 1 is an array of classes for consecutive glyphs from a start glyph: with start 40, glyph
// 41 takes the second value. Otherwise the classes come from ranges. A glyph that is not listed
// has class 0.
int32_t CKLGsub::ClassOf(uint32_t classDef, uint16_t glyph) const {
  if (U16(classDef) == 1) {
    const uint16_t start = U16(classDef + 2);
    const int32_t n = Count(classDef + 4, 2);
    if (glyph >= start && glyph - start < n) return U16(classDef + 6 + 2 * (glyph - start));
    return 0;
  }
  const int32_t i = FindRecord(classDef + 4, Count(classDef + 2, 6), 6, glyph);
  return i < 0 ? 0 : U16(classDef + 4 + 6 * static_cast<uint32_t>(i) + 4);
}

int32_t CKLGsub::FindRecord(uint32_t at, int32_t count, uint32_t recordSize, uint16_t glyph) const {
  const auto holds = [&](int32_t i) {
    const uint32_t r = at + recordSize * static_cast<uint32_t>(i);
    return recordSize == 2 ? U16(r) == glyph : U16(r) <= glyph && glyph <= U16(r + 2);
  };
  if (count > kWalked && Rising(at, count, recordSize)) {
    // After the loop the records below `low` start at or before the glyph, the others after it.
    int32_t low = 0, high = count;
    while (low < high) {
      if (!Spend()) return -1;
      const int32_t middle = low + (high - low) / 2;
      if (U16(at + recordSize * static_cast<uint32_t>(middle)) <= glyph) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    // Only the last record starting at or before the glyph can hold it. With ten records starting
    // at 2, 4, ... 20 and glyph 9, low ends at 4, so record 3, which starts at 8, is the one
    // tested.
    return low > 0 && holds(low - 1) ? low - 1 : -1;
  }
  // One step is spent per record. Where records overlap or are out of order, the first that holds
  // the glyph wins.
  for (int32_t i = 0; i < count && Spend(); ++i) {
    if (holds(i)) return i;
  }
  return -1;
}

// The count is not part of the note's key: callers read it from the two bytes just before the
// array, so the same position has the same count. The record size is, since one position may be
// read both as glyphs and as ranges.
bool CKLGsub::Rising(uint32_t at, int32_t count, uint32_t recordSize) const {
  const auto before = [](const Order& o, uint32_t key) { return o.at < key; };
  const int64_t i = std::lower_bound(orders_.begin(), orders_.end(), at, before) - orders_.begin();
  for (int64_t k = i; k < orders_.Count() && orders_[k].at == at; ++k) {
    if (orders_[k].recordSize == recordSize) return orders_[k].rising;
  }
  bool rising = true;
  for (int32_t k = 0; k < count && rising; ++k) {
    const uint32_t r = at + recordSize * static_cast<uint32_t>(k);
    const bool last = k + 1 == count;
    if (recordSize == 2) {
      rising = last || U16(r) < U16(r + 2);
    } else {
      // The next range's start is at r + 6, and it must lie above this range's end: {5, 9}
      // followed by {9, 12} does not rise. The test for the last record keeps the bytes after the
      // array out of the comparison.
      rising = U16(r) <= U16(r + 2) && (last || U16(r + 2) < U16(r + 6));
    }
  }
  // Without memory for the note the order is worked out again next time.
  orders_.Insert(i, Order{at, recordSize, rising});
  return rising;
}

// Returns 0 for "no substitute", so a substitute that is itself glyph 0 counts as none and the
// caller goes on to its next subtable.
uint16_t CKLGsub::SingleFromSubtable(const Subtable& s, uint16_t glyph) const {
  if (s.type == kSingle) {
    const int32_t i = CoverageIndex(s.offset + U16(s.offset + 2), glyph);
    if (i < 0) return 0;
    // The delta is added modulo 65536, which lets it be negative: glyph 100 with delta 0xFFFE
    // gives 98.
    if (s.format == 1) return static_cast<uint16_t>(glyph + U16(s.offset + 4));
    return i < Count(s.offset + 4, 2) ? U16(s.offset + 6 + 2 * i) : 0;
  }
  if (s.type == kMultiple) {
    const int32_t i = CoverageIndex(s.offset + U16(s.offset + 2), glyph);
    if (i < 0 || i >= Count(s.offset + 4, 2)) return 0;
    const uint32_t sequence = s.offset + U16(s.offset + 6 + 2 * i);
    return Count(sequence, 2) > 0 ? U16(sequence + 2) : 0;
  }
  return 0;
}

uint16_t CKLGsub::SubstituteSingle(int32_t lookup, uint16_t glyph) const {
  CKLGsubWork work(this);
  // The index may come straight from a substitution record in the table, so it is checked here.
  if (lookup < 0 || lookup >= lookups.Count()) return 0;
  const Lookup& l = lookups[lookup];
  for (int32_t k = 0; k < l.subtableCount && Spend(); ++k) {
    const uint16_t g = SingleFromSubtable(subtables[l.firstSubtable + k], glyph);
    if (g != 0) return g;
  }
  return 0;
}

uint16_t CKLGsub::SubstituteByFeature(uint16_t glyph, uint32_t tag) const {
  int32_t count = 0;
  const int32_t* tagLookups = LookupsOf(tag, &count);
  return SubstituteByLookups(glyph, tagLookups, count);
}

uint16_t CKLGsub::SubstituteByLookups(uint16_t glyph, const int32_t* tagLookups, int32_t count) const {
  CKLGsubWork work(this);
  // SubstituteSingle would look glyph 0 up like any other; here it is left alone.
  if (glyph == 0) return 0;
  for (int32_t i = 0; i < count && Spend(); ++i) {
    const uint16_t g = SubstituteSingle(tagLookups[i], glyph);
    if (g != 0) return g;
  }
  return 0;
}

uint16_t CKLGsub::LigatureFromSubtable(const Subtable& s, const uint16_t* glyphs, int32_t count,
                                       int32_t* consumed) const {
  // Reads glyphs[0] without a check, as ApplyLookup has already refused a null array and a count
  // below 1.
  const int32_t i = CoverageIndex(s.offset + U16(s.offset + 2), glyphs[0]);
  if (i < 0 || i >= Count(s.offset + 4, 2)) return 0;
  const uint32_t set = s.offset + U16(s.offset + 6 + 2 * i);
  const int32_t n = Count(set, 2);
  for (int32_t k = 0; k < n && Spend(); ++k) {
    const uint32_t lig = set + U16(set + 2 + 2 * k);
    const int32_t components = U16(lig + 2);
    // Ligatures are tried in stored order, so a longer one has to come before a shorter one with
    // the same start: if "ff" were stored ahead of "ffi", it would win for f, f, i.
    if (components < 1 || components > count) continue;
    bool same = true;
    for (int32_t c = 1; c < components && same && Spend(); ++c) {
      // The coverage has matched the first glyph, so the list at lig + 4 begins with the second: c
      // = 1 reads lig + 4.
      same = glyphs[c] != 0 && U16(lig + 4 + 2 * (c - 1)) == glyphs[c];
    }
    if (!same) continue;
    const uint16_t result = U16(lig);
    // A ligature of glyph 0 ends the search in its set.
    if (result != 0) *consumed = components;
    return result;
  }
  return 0;
}

uint16_t CKLGsub::ApplyLookup(int32_t lookup, const uint16_t* glyphs, int32_t count,
                              int32_t* consumed) const {
  CKLGsubWork work(this);
  *consumed = 0;
  if (lookup < 0 || lookup >= lookups.Count() || !glyphs || count < 1) return 0;
  const Lookup& l = lookups[lookup];
  // Type 2 subtables are passed over here, although SubstituteSingle uses them.
  for (int32_t k = 0; k < l.subtableCount && Spend(); ++k) {
    const Subtable& s = subtables[l.firstSubtable + k];
    uint16_t g = 0;
    if (s.type == kSingle) {
      g = SingleFromSubtable(s, glyphs[0]);
      if (g != 0) *consumed = 1;
    } else if (s.type == kLigature) {
      g = LigatureFromSubtable(s, glyphs, count, consumed);
    }
    if (g != 0) return g;
  }
  return 0;
}

int32_t CKLGsub::FeatureLookup(const Feature& feature, int32_t i) const {
  return i >= 0 && i < feature.indexCount ? U16(feature.indices + 2 * i) : -1;
}

CKLGsub::SubstRecord CKLGsub::Record(const ChainMatch& match, int32_t i) const {
  // Not checked against substCount, which the caller must respect.
  const uint32_t at = match.records + 4 * i;
  return SubstRecord{U16(at), U16(at + 2)};
}

// One chain rule of format 1 (glyphs) or 2 (classes, when inputDef is not 0): backtrack, input
// from the second glyph on, lookahead, then the substitution records.
bool CKLGsub::MatchRule(uint32_t rule, const uint16_t* g, int32_t before, int32_t after,
                        uint32_t backtrackDef, uint32_t inputDef, uint32_t lookaheadDef,
                        ChainMatch* match) const {
  // In format 1 inputDef is 0 and glyph ids are compared themselves; otherwise each glyph is first
  // turned into its class by the definition for its part of the context.
  auto value = [&](uint32_t def, uint16_t glyph) -> int32_t {
    return inputDef ? ClassOf(def, glyph) : glyph;
  };
  const int32_t backtrack = Count(rule, 2);
  uint32_t at = rule + 2;
  if (backtrack > before) return false;
  for (int32_t k = 0; k < backtrack; ++k) {
    // Backtrack values are stored nearest first, so k = 0 is compared with g[-1], k = 1 with
    // g[-2].
    if (!Spend() || U16(at + 2 * k) != value(backtrackDef, g[-1 - k])) return false;
  }
  at += 2 * backtrack;
  // The input count includes g[0], which MatchChainRule has matched already, so only input - 1
  // values follow.
  const int32_t input = U16(at);
  if (input < 1) return false;
  at += 2;
  const uint32_t lookaheadAt = at + 2 * (input - 1);
  const int32_t lookahead = Count(lookaheadAt, 2);
  // `after` does not count g[0]: an input of 2 and a lookahead of 1 read g[1] and g[2], which is 2
  // + 1 - 1 = 2 glyphs. This has to be settled before the loops below read them.
  if (input + lookahead - 1 > after || lookaheadAt > static_cast<uint64_t>(data_.Count())) {
    return false;
  }
  for (int32_t k = 0; k < input - 1; ++k) {
    if (!Spend() || U16(at + 2 * k) != value(inputDef, g[1 + k])) return false;
  }
  for (int32_t k = 0; k < lookahead; ++k) {
    if (!Spend() || U16(lookaheadAt + 2 + 2 * k) != value(lookaheadDef, g[input + k])) return false;
  }
  const uint32_t substAt = lookaheadAt + 2 + 2 * lookahead;
  *match = ChainMatch{input, Count(substAt, 4), substAt + 2};
  return true;
}

bool CKLGsub::MatchChainRule(const Subtable& s, const uint16_t* g, int32_t before, int32_t after,
                             ChainMatch* match) const {
  CKLGsubWork work(this);
  if (s.type != kChained || !g) return false;
  const uint32_t sub = s.offset;
  if (s.format == 1 || s.format == 2) {
    const int32_t covered = CoverageIndex(sub + U16(sub + 2), g[0]);
    if (covered < 0) return false;
    uint32_t backtrackDef = 0, inputDef = 0, lookaheadDef = 0, setsAt = sub + 4;
    int32_t set = covered;
    if (s.format == 2) {
      backtrackDef = sub + U16(sub + 4);
      inputDef = sub + U16(sub + 6);
      lookaheadDef = sub + U16(sub + 8);
      setsAt = sub + 10;
      // In format 2 the coverage only decides whether g[0] can start a rule; the rule set is
      // picked by its class, not its coverage index.
      set = ClassOf(inputDef, g[0]);
    }
    if (set >= Count(setsAt, 2)) return false;
    const uint16_t setOffset = U16(setsAt + 2 + 2 * set);
    // A zero offset marks a glyph or class with no rules. Followed, it would read the subtable's
    // own header as a rule set.
    if (setOffset == 0) return false;
    const uint32_t setAt = sub + setOffset;
    const int32_t rules = Count(setAt, 2);
    for (int32_t r = 0; r < rules && Spend(); ++r) {
      const uint32_t rule = setAt + U16(setAt + 2 + 2 * r);
      if (MatchRule(rule, g, before, after, backtrackDef, inputDef, lookaheadDef, match)) {
        return true;
      }
    }
    return false;
  }
  // Format 3: coverages for every position.
  const int32_t backtrack = Count(sub + 2, 2);
  // The arrays follow one another, each found from the counts before it. With 1 backtrack, 2 input
  // and 1 lookahead coverages, the input count is at sub + 6, the lookahead count at sub + 12 and
  // the record count at sub + 16.
  const uint32_t inputAt = sub + 4 + 2 * backtrack;
  const int32_t input = Count(inputAt, 2);
  const uint32_t lookaheadAt = inputAt + 2 + 2 * input;
  const int32_t lookahead = Count(lookaheadAt, 2);
  if (input < 1 || backtrack > before || input + lookahead - 1 > after) return false;
  for (int32_t k = 0; k < backtrack; ++k) {
    if (CoverageIndex(sub + U16(sub + 4 + 2 * k), g[-1 - k]) < 0) return false;
  }
  // Starts at g[0], unlike MatchRule, because this format has no separate coverage for the first
  // glyph.
  for (int32_t k = 0; k < input; ++k) {
    if (CoverageIndex(sub + U16(inputAt + 2 + 2 * k), g[k]) < 0) return false;
  }
  for (int32_t k = 0; k < lookahead; ++k) {
    if (CoverageIndex(sub + U16(lookaheadAt + 2 + 2 * k), g[input + k]) < 0) return false;
  }
  const uint32_t substAt = lookaheadAt + 2 + 2 * lookahead;
  *match = ChainMatch{input, Count(substAt, 4), substAt + 2};
  return true;
}

bool CKLGsub::SubstituteChained(uint16_t* g, int32_t before, int32_t after, uint32_t tag) const {
  int32_t count = 0;
  const int32_t* tagLookups = LookupsOf(tag, &count);
  return SubstituteChainedBy(g, before, after, tagLookups, count);
}

bool CKLGsub::SubstituteChainedBy(uint16_t* g, int32_t before, int32_t after, const int32_t* tagLookups,
                                  int32_t count) const {
  CKLGsubWork work(this);
  if (!g || g[0] == 0) return false;
  for (int32_t i = 0; i < count && Spend(); ++i) {
    const Lookup& l = lookups[tagLookups[i]];
    // A chained lookup's first subtable, or an extension lookup's first chained one.
    const Subtable* chained = nullptr;
    for (int32_t k = 0; k < l.subtableCount && !chained && Spend(); ++k) {
      const Subtable& s = subtables[l.firstSubtable + k];
      if (s.type == kChained && (l.type == kChained || l.type == kExtension)) chained = &s;
      if (l.type != kExtension) break;
    }
    ChainMatch match;
    if (!chained || !MatchChainRule(*chained, g, before, after, &match)) continue;
    // Records apply in order, each to the glyph the earlier ones left, so two records for one
    // position build on each other. Positions outside the input are skipped, which keeps the
    // backtrack and lookahead glyphs unchanged.
    for (int32_t r = 0; r < match.substCount; ++r) {
      const SubstRecord rec = Record(match, r);
      if (rec.lookupIndex >= lookups.Count() || rec.sequenceIndex >= match.inputCount) continue;
      const uint16_t sub = SubstituteSingle(rec.lookupIndex, g[rec.sequenceIndex]);
      if (sub != 0) g[rec.sequenceIndex] = sub;
    }
    // True even if no record changed a glyph: the first rule that matches ends the search.
    return true;
  }
  return false;
}
