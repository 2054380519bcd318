#include "core/name_tree.h"

#include <cstring>

#include "core/limits.h"
#include "core/obj_num_set.h"
#include "core/pdf_parser.h"
#include "core/text_convert.h"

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
    return n == 0 || std::memcmp(scratch.Data(), units.Data(), static_cast<size_t>(n) * sizeof(WCHAR)) == 0;
  }
};

CPDFNameTree::CPDFNameTree(CPDFNameTree&& other) noexcept { *this = static_cast<CPDFNameTree&&>(other); }

CPDFNameTree& CPDFNameTree::operator=(CPDFNameTree&& other) noexcept {
  if (this == &other) return *this;
  kids = static_cast<CKLArray<CPDFNameTree>&&>(other.kids);
  entries = static_cast<decltype(entries)&&>(other.entries);
  store = other.store;
  ref = other.ref;
  other.store = nullptr;
  other.ref = {0, 0};
  return *this;
}

void CPDFNameTree::Clear() {
  kids.Clear();
  entries.Clear();
  store = nullptr;
  ref = {0, 0};
}

void CPDFNameTree::Load(CPDFParser* store, const CPDFObj* value) {
  Clear();
  CPDFObjNumSet loaded;
  LoadAt(store, value, &loaded, 0);
}

void CPDFNameTree::LoadDict(CPDFParser* store, const CPDFDict* dict) {
  Clear();
  if (!dict) return;
  CPDFObjNumSet loaded;
  LoadDictAt(store, dict, &loaded, 0);
}

void CPDFNameTree::LoadAt(CPDFParser* store, const CPDFObj* value, CPDFObjNumSet* loaded, int depth) {
  if (!value) return;
  if (value->tag == PDFOBJ_REF) {
    // A node object met before in this tree (an ancestor, or a kid shared by two parents) loads
    // nothing more, so loops end and shared kids cannot multiply.
    if (loaded->Contains(value->ref.num) || !loaded->Add(value->ref.num)) return;
    ref = value->ref;
  }
  CPDFObj resolved;
  CPDFParser::CopyResolved(store, resolved, value);
  if (resolved.tag == PDFOBJ_DICT) LoadDictAt(store, resolved.dict, loaded, depth);
}

void CPDFNameTree::LoadDictAt(CPDFParser* store, const CPDFDict* dict, CPDFObjNumSet* loaded, int depth) {
  this->store = store;
  CPDFObj held;
  const CPDFArray* kidValues = CPDFParser::GetArray(store, dict->Find("Kids"), held);
  if (kidValues && depth + 1 < kl_limits::kMaxNameTreeDepth) {
    for (int32_t i = 0; i < kidValues->count; ++i) {
      const CPDFObj& item = kidValues->items[i];
      if (item.tag != PDFOBJ_DICT && item.tag != PDFOBJ_REF) continue;
      CPDFNameTree* kid = kids.AppendSlot();
      if (!kid) break;
      kid->LoadAt(store, &item, loaded, depth + 1);
      // Kids that are no dictionaries, or were loaded already, leave no node.
      if (kid->entries.Empty() && kid->kids.Empty()) kids.RemoveLast();
    }
    kids.Trim();
  }
  CPDFObj heldNames;
  if (const CPDFArray* names = CPDFParser::GetArray(store, dict->Find("Names"), heldNames)) LoadNames(*names);
}

void CPDFNameTree::LoadNames(const CPDFArray& names) {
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
  return FindAt(*key, text);
}

const CPDFObj* CPDFNameTree::FindAt(const CKLBytes& key, const TextKey& text) const {
  for (const CPDFNameTreeEntry& entry : entries) {
    if (SameBytes(entry.key, key) || text.SameText(entry)) return &entry.value;
  }
  for (const CPDFNameTree& kid : kids) {
    if (const CPDFObj* value = kid.FindAt(key, text)) return value;
  }
  return nullptr;
}
