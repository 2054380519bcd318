#include "core/name_tree.h"

#include <cstring>

#include "core/pdf_parser.h"
#include "core/text_convert.h"
#include "core/tree_walk.h"

namespace {

// A key read as text up to its first NUL, decoded into `units` (reused from call to call);
// false when the memory cannot be had.
bool DecodeKey(const CKLBytes& key, CKLArray<WCHAR>& units, int64_t* length) {
  const int32_t total = PDFTextLength(&key);
  if (!units.Resize(int64_t{total} + 1)) return false;
  const int32_t written = PDFTextToUTF16(&key, units.Data(), total + 1);
  int64_t n = 0;
  while (n < written && units[n] != 0) ++n;
  *length = n;
  return true;
}

// FNV-1a of the text; never 0, which marks a key whose text could not be read.
uint32_t HashText(const WCHAR* units, int64_t length) {
  uint32_t h = 2166136261u;
  for (int64_t i = 0; i < length; ++i) {
    h = (h ^ (units[i] & 0xFF)) * 16777619u;
    h = (h ^ (units[i] >> 8)) * 16777619u;
  }
  return h != 0 ? h : 1;
}

// A key is a string, or a reference to one (as some producers write every key); anything else
// is an empty key.
void ReadKey(CPDFParser* store, const CPDFObj& item, CKLBytes& key) {
  if (item.tag == PDFOBJ_STRING) {
    key.Copy(&item.str);
    return;
  }
  if (item.tag != PDFOBJ_REF) return;
  CPDFObj resolved;
  CPDFParser::CopyResolved(store, resolved, &item);
  if (resolved.tag == PDFOBJ_STRING) key.Copy(&resolved.str);
}

// The first slot to probe for a text hash: its product with 2^64 / phi, whose high bits are
// spread even where keys differ only in their last characters.
uint64_t FirstSlot(uint32_t hash, uint64_t mask) {
  return (hash * 0x9E3779B97F4A7C15ull >> 32) & mask;
}

bool SameBytes(const CKLBytes& a, const CKLBytes& b) {
  const int32_t n = a.length > 0 ? a.length : 0;
  if (n != (b.length > 0 ? b.length : 0)) return false;
  return n == 0 || (a.data && b.data && std::memcmp(a.data, b.data, static_cast<size_t>(n)) == 0);
}

}  // namespace

// The key looked for, read as text once per Find, and room to read the entries' keys into.
struct CPDFNameTree::TextKey {
  CKLArray<WCHAR> units;
  int64_t length = 0;
  uint32_t hash = 0;
  bool readable = false;
  mutable CKLArray<WCHAR> scratch;

  bool SameText(const CPDFNameTreeEntry& entry) const {
    if (!readable || (entry.textHash != 0 && entry.textHash != hash)) return false;
    int64_t n = 0;
    if (!DecodeKey(entry.key, scratch, &n) || n != length) return false;
    return n == 0 ||
           std::memcmp(scratch.Data(), units.Data(), static_cast<size_t>(n) * sizeof(WCHAR)) == 0;
  }
};

CPDFNameTree::CPDFNameTree(CPDFNameTree&& other) noexcept {
  *this = static_cast<CPDFNameTree&&>(other);
}

CPDFNameTree& CPDFNameTree::operator=(CPDFNameTree&& other) noexcept {
  if (this == &other) return *this;
  kids = static_cast<CKLArray<CPDFNameTree>&&>(other.kids);
  entries = static_cast<decltype(entries)&&>(other.entries);
  store = other.store;
  ref = other.ref;
  index_ = static_cast<CKLArray<const CPDFNameTreeEntry*>&&>(other.index_);
  indexTried_ = other.indexTried_;
  other.store = nullptr;
  other.ref = {0, 0};
  other.indexTried_ = false;
  return *this;
}

void CPDFNameTree::Clear() {
  CPDFTreeWalk<CPDFNameTree>::ClearKids(this);
  kids.Clear();
  entries.Clear();
  index_.Clear();
  indexTried_ = false;
  store = nullptr;
  ref = {0, 0};
}

void CPDFNameTree::Load(CPDFParser* store, const CPDFObj* value) {
  Clear();
  CPDFTreeWalk<CPDFNameTree>::Load(this, store, value);
}

void CPDFNameTree::LoadDict(CPDFParser* store, const CPDFDict* dict) {
  Clear();
  CPDFTreeWalk<CPDFNameTree>::LoadDict(this, store, dict);
}

void CPDFNameTree::LoadLeaves(CPDFParser* store, const CPDFRef& ref, const CPDFArray* leaves) {
  this->store = store;
  this->ref = ref;
  if (!leaves) return;
  const CPDFArray& names = *leaves;
  // The count is as wide as the array's, so a leaf of any size is read whole; an odd last item
  // is left out.
  const int64_t pairs = names.count / 2;
  if (!entries.Resize(pairs)) {
    entries.Clear();
    return;
  }
  CKLArray<WCHAR> units;
  for (int64_t i = 0; i < pairs; ++i) {
    CPDFNameTreeEntry& entry = entries[i];
    ReadKey(store, names.items[2 * i], entry.key);
    entry.value.Assign(&names.items[2 * i + 1]);
    int64_t length = 0;
    entry.textHash = DecodeKey(entry.key, units, &length) ? HashText(units.Data(), length) : 0;
  }
}

const CPDFObj* CPDFNameTree::Find(const CKLBytes* key) const {
  if (!key) return nullptr;
  TextKey text;
  text.readable = DecodeKey(*key, text.units, &text.length);
  text.hash = text.readable ? HashText(text.units.Data(), text.length) : 0;
  if (!indexTried_) {
    indexTried_ = true;
    if (!BuildIndex()) index_.Clear();
  }
  // A key that reads as text matches exactly the entries of the same text (same bytes read the
  // same), so the index answers; otherwise only the bytes can match.
  return text.readable && !index_.Empty() ? FindIndexed(*key, text) : FindAt(*key, text);
}

bool CPDFNameTree::BuildIndex() const {
  using Walk = CPDFTreeWalk<CPDFNameTree>;
  int64_t total = 0;
  const Walk::Outcome counted = Walk::EachNode(*this, [&total](const CPDFNameTree& node) {
    total += node.entries.Count();
    return false;
  });
  if (counted != Walk::kVisitedAll) return false;
  int64_t slots = 16;
  while (slots < 2 * total) slots *= 2;
  if (!index_.Resize(slots)) return false;
  CKLArray<WCHAR> a, b;
  // The walk stops at the first node whose keys cannot all be indexed.
  return Walk::EachNode(*this, [&](const CPDFNameTree& node) { return !IndexEntries(node, a, b); }) ==
         Walk::kVisitedAll;
}

bool CPDFNameTree::IndexEntries(const CPDFNameTree& node, CKLArray<WCHAR>& a,
                                CKLArray<WCHAR>& b) const {
  const uint64_t mask = static_cast<uint64_t>(index_.Count() - 1);
  for (const CPDFNameTreeEntry& entry : node.entries) {
    if (entry.textHash == 0) return false;
    for (uint64_t i = FirstSlot(entry.textHash, mask);; i = (i + 1) & mask) {
      const CPDFNameTreeEntry*& slot = index_[static_cast<int64_t>(i)];
      if (!slot) {
        slot = &entry;
        break;
      }
      if (slot->textHash != entry.textHash) continue;
      // A later entry of a text already held is never the first match.
      int64_t na = 0, nb = 0;
      if (!DecodeKey(slot->key, a, &na) || !DecodeKey(entry.key, b, &nb)) return false;
      if (na == nb && (na == 0 || std::memcmp(a.Data(), b.Data(),
                                              static_cast<size_t>(na) * sizeof(WCHAR)) == 0))
        break;
    }
  }
  return true;
}

const CPDFObj* CPDFNameTree::FindIndexed(const CKLBytes& key, const TextKey& text) const {
  const uint64_t mask = static_cast<uint64_t>(index_.Count() - 1);
  for (uint64_t i = FirstSlot(text.hash, mask);; i = (i + 1) & mask) {
    const CPDFNameTreeEntry* entry = index_[static_cast<int64_t>(i)];
    if (!entry) return nullptr;
    if (SameBytes(entry->key, key) || text.SameText(*entry)) return &entry->value;
  }
}

const CPDFObj* CPDFNameTree::FindAt(const CKLBytes& key, const TextKey& text) const {
  const CPDFObj* found = nullptr;
  CPDFTreeWalk<CPDFNameTree>::EachNode(*this, [&](const CPDFNameTree& node) {
    for (const CPDFNameTreeEntry& entry : node.entries) {
      if (SameBytes(entry.key, key) || text.SameText(entry)) {
        found = &entry.value;
        return true;
      }
    }
    return false;
  });
  return found;
}
