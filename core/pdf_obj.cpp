/*
 * Builds, copies, compares, hashes and frees trees of PDF values. Heap-backed payloads have a
 * single owner, so a copy recurses through Assign and the containers' CopyFrom, while a move takes
 * the two payload words and leaves null behind. Arrays hold their values inline in a block that
 * may move as it grows, so item pointers go stale; dictionaries hold a table of pointers to
 * separate entry blocks, whose addresses survive insertions. The keyed setters reach their entry
 * through Slot, which depends on the table being sorted. Failed allocations show up as null
 * values, missing keys or emptied containers.
 */
#include "core/pdf_obj.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "core/limits.h"

namespace {

// The copy comes from malloc because FreePayload releases names with free. Null when there is no
// memory.
char* DupText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Compares instead of subtracting, since a 64-bit difference could overflow or lose its sign when
// cut to 32 bits.
int32_t Sign(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

// ---- CPDFObj ----

CPDFObj::CPDFObj(CPDFObj&& other) noexcept : tag(other.tag), w{other.w[0], other.w[1]} {
  // The source must become null here, or both destructors would free the same payload.
  other.tag = PDFOBJ_NULL;
  other.w[0] = other.w[1] = 0;
}

CPDFObj& CPDFObj::operator=(CPDFObj&& other) noexcept {
  if (this != &other) {
    // The old payload goes before the words of `other` are read, so `other` must not lie inside
    // it. Assign keeps to this by moving from a local value.
    Clear();
    tag = other.tag;
    w[0] = other.w[0];
    w[1] = other.w[1];
    other.tag = PDFOBJ_NULL;
    other.w[0] = other.w[1] = 0;
  }
  return *this;
}

// Leaves the tag and words stale; Clear resets them right after. The release must match the
// allocation: free for names, delete for the containers.
void CPDFObj::FreePayload() {
  switch (tag) {
    // A union does not destroy its members, so the string's destructor is called by hand.
    case PDFOBJ_STRING: str.~CKLBytes(); break;
    case PDFOBJ_NAME: std::free(name); break;
    case PDFOBJ_ARRAY: delete array; break;
    case PDFOBJ_DICT: delete dict; break;
    case PDFOBJ_STREAM: delete stream; break;
    default: break;
  }
}

void CPDFObj::Assign(const CPDFObj* other) {
  if (other == this) return;
  if (!other) {
    Clear();
    return;
  }
  // The copy is built aside first, so `other` may be a part of this value.
  CPDFObj copy;
  switch (other->tag) {
    case PDFOBJ_STRING:
      // The union starts out as raw words, so the string has to be constructed before Copy may use
      // it.
      new (&copy.str) CKLBytes();
      copy.str.Copy(&other->str);
      break;
    case PDFOBJ_NAME:
      copy.name = other->name ? DupText(other->name) : nullptr;
      // The test on `made` below reads the whole 64-bit word, so all of it is cleared here. A name
      // without text thus copies to a null value.
      if (!copy.name) copy.w[0] = 0;
      break;
    case PDFOBJ_ARRAY:
      copy.array = new (std::nothrow) CPDFArray;
      if (copy.array) copy.array->CopyFrom(other->array);
      break;
    case PDFOBJ_DICT:
      copy.dict = new (std::nothrow) CPDFDict;
      if (copy.dict) copy.dict->CopyFrom(other->dict);
      break;
    case PDFOBJ_STREAM:
      copy.stream = new (std::nothrow) CPDFStreamObj;
      if (copy.stream && other->stream) copy.stream->CopyFrom(other->stream);
      break;
    default:
      // One word covers booleans, integers, keywords and both halves of a reference. It also
      // carries the -1 that marks an unrecognised token, so a copy of that marker is still one.
      copy.w[0] = other->w[0];
      // A real keeps the digits it was read from.
      if (other->tag == PDFOBJ_REAL) copy.w[1] = other->w[1];
      break;
  }
  // A kind whose payload could not be allocated stays null.
  const bool made = copy.w[0] != 0 || (other->tag != PDFOBJ_NAME && other->tag != PDFOBJ_ARRAY &&
                                       other->tag != PDFOBJ_DICT && other->tag != PDFOBJ_STREAM);
  // The tag is set last. Without it the copy counts as null, and the move below then leaves this
  // value null as well.
  if (made) copy.tag = other->tag;
  *this = std::move(copy);
}

// Clear frees the old name before `text` is read, so `text` must not be this value's own name.
// Null text or a failed allocation leaves a null value.
void CPDFObj::SetName(const char* text) {
  Clear();
  if (!text) return;
  name = DupText(text);
  if (name) tag = PDFOBJ_NAME;
}

// `bytes` must not point into this value's own payload, which Clear releases first.
void CPDFObj::SetString(const void* bytes, int32_t length) {
  Clear();
  new (&str) CKLBytes();
  str.Set(bytes, length);
  tag = PDFOBJ_STRING;
}

// `source` must not be the dictionary held here or one below it, since Clear frees that tree
// before the copy. A null source gives an empty dictionary, not a null value.
void CPDFObj::SetDict(const CPDFDict* source) {
  Clear();
  dict = new (std::nothrow) CPDFDict;
  if (!dict) return;
  dict->CopyFrom(source);
  tag = PDFOBJ_DICT;
}

// As with SetDict, `source` must lie outside this value, and a null source gives an empty array.
void CPDFObj::SetArray(const CPDFArray* source) {
  Clear();
  array = new (std::nothrow) CPDFArray;
  if (!array) return;
  array->CopyFrom(source);
  tag = PDFOBJ_ARRAY;
}

// A null record gives a stream with an empty dictionary, no source and zero offsets.
void CPDFObj::SetStream(const CPDFStreamObj* record) {
  Clear();
  stream = new (std::nothrow) CPDFStreamObj;
  if (!stream) return;
  if (record) stream->CopyFrom(record);
  tag = PDFOBJ_STREAM;
}

bool CPDFObj::IsName(const char* text) const {
  return tag == PDFOBJ_NAME && name && std::strcmp(name, text) == 0;
}

int32_t CPDFObj::Compare(const CPDFObj* other) const { return CompareAt(other, KLCOMPARE_LOOSE, 0); }

// Zero means equal; a nonzero result is no ordering to sort by, because values of different kinds
// give 1 whichever side they are on. `depth` counts the containers entered so far and bounds the
// recursion.
int32_t CPDFObj::CompareAt(const CPDFObj* b, KLCompareMode mode, int depth) const {
  if (!b) return 1;
  switch (tag) {
    case PDFOBJ_BOOL:
      if (b->tag != PDFOBJ_BOOL) return 1;
      // Compared by truth, so stored words 1 and 2 are both true and equal.
      return (w[0] != 0) == (b->w[0] != 0) ? 0 : 1;
    case PDFOBJ_INT:
      // Identical looks at all 64 bits, the other modes at the low 32. So 5 and 4294967301 differ
      // here, yet the subtraction below gives 0 for them.
      if (b->tag == PDFOBJ_INT && mode == KLCOMPARE_IDENTICAL) return w[0] == b->w[0] ? 0 : 1;
      // Unsigned subtraction wraps without undefined behaviour, but the sign can wrap with it:
      // -2147483648 against 1 gives 2147483647. Rely on zero or nonzero alone.
      if (b->tag == PDFOBJ_INT)
        return static_cast<int32_t>(static_cast<uint32_t>(w[0]) - static_cast<uint32_t>(b->w[0]));
      // The integer is scaled to fixed-point units in 64-bit arithmetic, so integer 2 equals real
      // 2.0.
      if (b->tag == PDFOBJ_REAL && mode != KLCOMPARE_IDENTICAL) return Sign(int64_t{Int32()} * CKLFixed::kOne, b->real);
      return 1;
    case PDFOBJ_REAL:
      // The digits kept in the second word play no part, so 1.5 and 1.50 are equal.
      if (b->tag == PDFOBJ_REAL) return Sign(real, b->real);
      if (b->tag == PDFOBJ_INT && mode != KLCOMPARE_IDENTICAL) return Sign(real, int64_t{b->Int32()} * CKLFixed::kOne);
      return 1;
    case PDFOBJ_STRING: {
      if (b->tag != PDFOBJ_STRING) return 1;
      const int32_t n = str.length < b->str.length ? str.length : b->str.length;
      // With an empty string on either side memcmp is skipped, as its data pointer may be null.
      if (n > 0) {
        const int c = std::memcmp(str.data, b->str.data, static_cast<size_t>(n));
        if (c) return c < 0 ? -1 : 1;
      }
      // The common part is equal, so length decides: "abc" against "abcde" gives -2.
      return str.length - b->str.length;
    }
    case PDFOBJ_NAME: {
      if (b->tag != PDFOBJ_NAME) return 1;
      // Needs text on both sides. SetName and Assign set the name tag only once the text exists.
      const int c = std::strcmp(name, b->name);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case PDFOBJ_ARRAY: {
      if (b->tag != PDFOBJ_ARRAY || !array || !b->array) return 1;
      // Different counts settle it before the loop, which can then use one index for both arrays.
      if (array->count != b->array->count) return array->count - b->array->count;
      // At the depth limit arrays count as different without a look inside.
      if (depth >= kl_limits::kMaxParseDepth) return 1;
      for (int32_t i = 0; i < array->count; ++i) {
        const int32_t c = array->items[i].CompareAt(&b->array->items[i], mode, depth + 1);
        if (c) return c;
      }
      return 0;
    }
    case PDFOBJ_DICT:
      if (b->tag != PDFOBJ_DICT || !dict || !b->dict) return 1;
      // Passes `depth` unchanged, because the dictionary's CompareAt adds the level itself when it
      // goes into its values.
      return dict->CompareAt(b->dict, mode, depth);
    case PDFOBJ_REF:
      if (b->tag != PDFOBJ_REF) return 1;
      // In a loose comparison 5 0 R equals 9 0 R.
      if (mode == KLCOMPARE_LOOSE) return 0;
      return ref.num == b->ref.num && ref.gen == b->ref.gen ? 0 : 1;
    case PDFOBJ_STREAM:
      if (b->tag != PDFOBJ_STREAM || !stream || !b->stream) return 1;
      // The stream's bytes are not read, so equality here covers the dictionaries alone.
      return stream->dict.CompareAt(&b->stream->dict, mode, depth);
    case PDFOBJ_NULL:  // equal to null only in an exact comparison, where it stands for itself
      // The payload word is not looked at, so the unrecognised-token marker equals a plain null
      // here.
      return mode != KLCOMPARE_LOOSE && b->tag == PDFOBJ_NULL ? 0 : 1;
    default:  // keywords never compare equal
      return 1;
  }
}

namespace {

constexpr uint64_t kHashBasis = 14695981039346656037ull;

// The xor comes before the multiplication, which makes the result depend on the order of the
// words. Unsigned overflow simply wraps.
uint64_t MixHash(uint64_t h, uint64_t word) { return (h ^ word) * 1099511628211ull; }

uint64_t MixBytes(uint64_t h, const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < n; ++i) h = MixHash(h, p[i]);
  return h;
}

}  // namespace

// Must stay in step with CompareAt in identical mode: whatever that treats as equal has to be
// mixed in the same way here.
uint64_t CPDFObj::HashAt(int depth) const {
  // With the tag mixed in, integer 2 and real 2.0 start from different states. That suits
  // Identical but not SameAs, which takes the two as equal.
  uint64_t h = MixHash(kHashBasis, static_cast<uint64_t>(tag));
  // From the depth limit on the tag alone counts, which may add collisions but never separates
  // identical values.
  if (depth >= kl_limits::kMaxParseDepth) return h;
  switch (tag) {
    case PDFOBJ_BOOL:
      return MixHash(h, w[0] != 0);
    case PDFOBJ_INT:
    case PDFOBJ_REAL:
      // Takes the full 64-bit word, as the identical comparison does, and leaves out a real's
      // stored digits.
      return MixHash(h, static_cast<uint64_t>(w[0]));
    case PDFOBJ_STRING:
      return str.length > 0 ? MixBytes(h, str.data, static_cast<size_t>(str.length)) : h;
    case PDFOBJ_NAME:
      return name ? MixBytes(h, name, std::strlen(name)) : h;
    case PDFOBJ_ARRAY:
      if (!array) return h;
      for (int32_t i = 0; i < array->count; ++i) h = MixHash(h, array->items[i].HashAt(depth + 1));
      return h;
    case PDFOBJ_DICT:
    case PDFOBJ_STREAM: {
      const CPDFDict* d = tag == PDFOBJ_DICT ? dict : (stream ? &stream->dict : nullptr);
      if (!d) return h;
      for (int32_t i = 0; i < d->count; ++i) {
        const char* key = d->KeyAt(i);
        // Entries are mixed in table order, so equal dictionaries share a hash because both tables
        // are sorted by key.
        h = MixHash(MixBytes(h, key, std::strlen(key)), d->ValueAt(i)->HashAt(depth + 1));
      }
      return h;
    }
    case PDFOBJ_REF:
      return MixHash(MixHash(h, static_cast<uint32_t>(ref.num)), static_cast<uint32_t>(ref.gen));
    default:
      return h;
  }
}

// An integer passes with all 64 bits, unlike Int32. `*out` is left untouched when the result is
// false.
bool KLIntOrRounded(const CPDFObj* value, int64_t* out) {
  if (!value) return false;
  if (value->tag == PDFOBJ_INT) {
    *out = value->w[0];
    return true;
  }
  if (value->tag == PDFOBJ_REAL) {
    *out = KLRoundFixed(value->real);
    return true;
  }
  return false;
}

// ---- CPDFArray ----

void CPDFArray::Clear() {
  // Slots past the count are null values that own nothing, so they need no destructor call.
  for (int32_t i = 0; i < count; ++i) items[i].~CPDFObj();
  std::free(items);
  items = nullptr;
  count = capacity = 0;
}

bool CPDFArray::GrowTo(int32_t newCapacity) {
  if (newCapacity <= capacity) return true;
  // Values hold no pointers into themselves, so a block of them may be moved by realloc.
  void* block = std::realloc(static_cast<void*>(items), sizeof(CPDFObj) * static_cast<size_t>(newCapacity));
  // A failed realloc leaves the old block, its items and the capacity as they were.
  if (!block) return false;
  items = static_cast<CPDFObj*>(block);
  // Constructs the new slots as null values, so a setter may call Clear on them. The count is left
  // to the caller.
  for (int32_t i = capacity; i < newCapacity; ++i) new (&items[i]) CPDFObj;
  capacity = newCapacity;
  return true;
}

void CPDFArray::Trim() {
  // A few spare slots are not worth a reallocation.
  if ((capacity - count) * static_cast<int64_t>(sizeof(CPDFObj)) < 128) return;
  // Handled apart because realloc to size zero does not behave the same everywhere.
  if (count == 0) {
    std::free(items);
    items = nullptr;
    capacity = 0;
    return;
  }
  // A smaller block: the items stay where they are when it cannot be had.
  void* block = std::realloc(static_cast<void*>(items), sizeof(CPDFObj) * static_cast<size_t>(count));
  if (!block) return;
  items = static_cast<CPDFObj*>(block);
  capacity = count;
}

CPDFObj* CPDFArray::AppendSlot() {
  // Capacity runs 0, 4, 8, 16 and so on; the INT32_MAX / 2 test keeps the doubling from
  // overflowing.
  if (count == capacity && (capacity > INT32_MAX / 2 || !GrowTo(capacity < 4 ? 4 : capacity * 2))) {
    Clear();
    return nullptr;
  }
  return &items[count++];
}

// `other` must not be nested in one of this array's items, since Clear frees those first. If an
// item's payload cannot be allocated, a null value keeps its place, so later positions do not
// shift.
void CPDFArray::CopyFrom(const CPDFArray* other) {
  if (other == this) return;
  Clear();
  if (!other || other->count <= 0) return;
  if (!GrowTo(other->count)) return;
  for (int32_t i = 0; i < other->count; ++i) items[i].Assign(&other->items[i]);
  count = other->count;
}

void CPDFArray::Append(const CPDFObj* value) {
  // Copied before the block may move: `value` may be an item of this array.
  CPDFObj copy;
  copy.Assign(value);
  if (CPDFObj* slot = AppendSlot()) *slot = std::move(copy);
}

void CPDFArray::AppendReal(const CKLFixed& value) {
  if (CPDFObj* slot = AppendSlot()) slot->SetReal(value);
}

void CPDFArray::AppendInt(int32_t value) {
  if (CPDFObj* slot = AppendSlot()) slot->SetInt(value);
}

// Null text, or a name that cannot be copied, still takes up a position as a null item.
void CPDFArray::AppendName(const char* text) {
  if (CPDFObj* slot = AppendSlot()) slot->SetName(text);
}

void CPDFArray::AppendString(const void* bytes, int32_t length) {
  if (CPDFObj* slot = AppendSlot()) slot->SetString(bytes, length);
}

void CPDFArray::AppendRef(const CPDFRef& r) {
  if (CPDFObj* slot = AppendSlot()) slot->SetRef(r.num, r.gen);
}

void CPDFArray::AppendArray(const CPDFArray* other) {
  // The copy is finished before a slot is made, so an array can be appended to itself and the new
  // item holds its former contents.
  CPDFObj copy;
  copy.SetArray(other);
  if (CPDFObj* slot = AppendSlot()) *slot = std::move(copy);
}

// ---- CPDFDict ----

namespace {

// One heap block: a null value followed by the key's bytes.
CPDFObj* NewEntry(const char* key) {
  const size_t keyBytes = std::strlen(key) + 1;
  void* block = std::malloc(sizeof(CPDFObj) + keyBytes);
  if (!block) return nullptr;
  // Built in malloc memory with the key right behind it, so an entry must go through DeleteEntry
  // and never through delete.
  CPDFObj* entry = new (block) CPDFObj;
  std::memcpy(reinterpret_cast<char*>(entry + 1), key, keyBytes);
  return entry;
}

void DeleteEntry(CPDFObj* entry) {
  entry->~CPDFObj();
  std::free(entry);
}

}  // namespace


void CPDFDict::Clear() {
  for (int32_t i = 0; i < count; ++i) DeleteEntry(entries[i]);
  std::free(entries);
  entries = nullptr;
  count = capacity = 0;
  byteRangeOffset = contentsOffset = -1;
}

// Only the table pointer changes hands: nothing is allocated, and entry addresses stay valid under
// the new owner.
void CPDFDict::TakeFrom(CPDFDict* other) {
  if (other == this) return;
  Clear();
  entries = other->entries;
  count = other->count;
  capacity = other->capacity;
  byteRangeOffset = other->byteRangeOffset;
  contentsOffset = other->contentsOffset;
  other->entries = nullptr;
  other->count = other->capacity = 0;
  other->byteRangeOffset = other->contentsOffset = -1;
}

// Works only on a sorted table. With keys A, C, E a search for D tries C, then E, and ends with
// low at 2, the place where D belongs. An empty table gives 0.
bool CPDFDict::Search(const char* key, int32_t* index) const {
  int32_t low = 0, high = count - 1;
  while (low <= high) {
    const int32_t mid = (low + high) >> 1;
    const int c = std::strcmp(key, KeyOf(entries[mid]));
    if (c == 0) {
      *index = mid;
      return true;
    }
    if (c < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  *index = low;
  return false;
}

// The result stays owned by the dictionary. Inserting other keys does not move it; removing this
// key or clearing the dictionary ends it.
CPDFObj* CPDFDict::Find(const char* key) const {
  int32_t index;
  return key && Search(key, &index) ? entries[index] : nullptr;
}

bool CPDFDict::Reserve() {
  if (count < capacity) return true;
  if (capacity > INT32_MAX / 2) return false;
  const int32_t grown = capacity < 8 ? 8 : capacity * 2;
  void* block = std::realloc(static_cast<void*>(entries), sizeof(CPDFObj*) * static_cast<size_t>(grown));
  if (!block) return false;
  entries = static_cast<CPDFObj**>(block);
  for (int32_t i = capacity; i < grown; ++i) entries[i] = nullptr;
  capacity = grown;
  return true;
}

CPDFObj* CPDFDict::InsertKey(const char* key, int32_t index) {
  // Only the range of `index` is checked, not the order or a duplicate key, so it should come from
  // a failed Search for the same key.
  if (!key || index < 0 || index > count || !Reserve()) return nullptr;
  CPDFObj* entry = NewEntry(key);
  if (!entry) return nullptr;
  // Both steps that can fail are done by now, so a failure leaves the entries unchanged.
  std::memmove(&entries[index + 1], &entries[index], sizeof(CPDFObj*) * static_cast<size_t>(count - index));
  entries[index] = entry;
  ++count;
  return entry;
}

void CPDFDict::Trim() {
  // A few spare pointers are not worth a reallocation.
  if (capacity - count < 8) return;
  if (count == 0) {
    std::free(entries);
    entries = nullptr;
    capacity = 0;
    return;
  }
  void* block = std::realloc(static_cast<void*>(entries), sizeof(CPDFObj*) * static_cast<size_t>(count));
  if (!block) return;
  entries = static_cast<CPDFObj**>(block);
  capacity = count;
}

// Duplicates are accepted too, and Search may miss keys until SortFrom has run.
CPDFObj* CPDFDict::AppendKey(const char* key) {
  if (!key || !Reserve()) return nullptr;
  CPDFObj* entry = NewEntry(key);
  if (entry) entries[count++] = entry;
  return entry;
}

void CPDFDict::SortFrom(int32_t first) {
  if (first < 0) first = 0;
  bool ordered = true;
  for (int32_t i = first > 0 ? first : 1; i < count && ordered; ++i) {
    // The strict test also sends equal neighbours on to the sort, where duplicates are dropped.
    ordered = std::strcmp(KeyAt(i - 1), KeyAt(i)) < 0;
  }
  if (ordered) return;
  // Stable, so that of equal keys the one appended last is also last: an insertion sort for the
  // few keys of most dictionaries (no allocation), a merge sort for many.
  const auto less = [](const CPDFObj* a, const CPDFObj* b) { return std::strcmp(KeyOf(a), KeyOf(b)) < 0; };
  if (count <= 32) {
    for (int32_t i = 1; i < count; ++i) {
      CPDFObj* entry = entries[i];
      int32_t j = i;
      // Stops at an equal key, which keeps equal keys in the order they were appended.
      for (; j > 0 && less(entry, entries[j - 1]); --j) entries[j] = entries[j - 1];
      entries[j] = entry;
    }
  } else {
    std::stable_sort(entries, entries + count, less);
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    // An entry goes when its successor has the same key, so of three equal keys the first two are
    // deleted and the third stays.
    if (i + 1 < count && std::strcmp(KeyAt(i), KeyAt(i + 1)) == 0) {
      DeleteEntry(entries[i]);
      continue;
    }
    entries[kept++] = entries[i];
  }
  for (int32_t i = kept; i < count; ++i) entries[i] = nullptr;
  count = kept;
}

void CPDFDict::RemoveAt(int32_t index) {
  if (index < 0 || index >= count) return;
  DeleteEntry(entries[index]);
  std::memmove(&entries[index], &entries[index + 1], sizeof(CPDFObj*) * static_cast<size_t>(count - index - 1));
  entries[--count] = nullptr;
}

void CPDFDict::CopyFrom(const CPDFDict* other) {
  if (other == this) return;
  Clear();
  if (!other) return;
  if (other->count > 0) {
    // Sized to the exact count, with no spare slots. The keys arrive in the source's order, so a
    // sorted source needs no sorting here.
    entries = static_cast<CPDFObj**>(std::calloc(static_cast<size_t>(other->count), sizeof(CPDFObj*)));
    if (!entries) return;
    capacity = other->count;
    for (int32_t i = 0; i < other->count; ++i) {
      CPDFObj* entry = NewEntry(other->KeyAt(i));
      if (!entry) {
        // A key that cannot be allocated empties the whole copy, whereas a value that cannot be
        // copied stays null under its key.
        Clear();
        return;
      }
      entries[count++] = entry;
      entry->Assign(other->entries[i]);
    }
  }
  byteRangeOffset = other->byteRangeOffset;
  contentsOffset = other->contentsOffset;
}

// An existing entry comes back with its old value, which the caller's setter then clears or
// replaces.
CPDFObj* CPDFDict::Slot(const char* key) {
  if (!key) return nullptr;
  int32_t index;
  if (Search(key, &index)) return entries[index];
  return InsertKey(key, index);
}

void CPDFDict::SetValue(const char* key, const CPDFObj* value) {
  if (!key) return;
  if (!value) {
    int32_t index;
    if (Search(key, &index)) RemoveAt(index);
    return;
  }
  // `value` may belong to this dictionary: Slot moves pointers, not entries, and Assign copies
  // before it frees. A value that is itself null keeps the key with a null entry; only a null
  // pointer removes it.
  if (CPDFObj* slot = Slot(key)) slot->Assign(value);
}

void CPDFDict::SetBool(const char* key, int32_t value) {
  if (CPDFObj* slot = Slot(key)) slot->SetBool(value);
}

void CPDFDict::SetInt(const char* key, int32_t value) {
  if (CPDFObj* slot = Slot(key)) slot->SetInt(value);
}

void CPDFDict::SetInt64(const char* key, int64_t value) {
  if (CPDFObj* slot = Slot(key)) slot->SetInt64(value);
}

void CPDFDict::SetReal(const char* key, const CKLFixed& value) {
  if (CPDFObj* slot = Slot(key)) slot->SetReal(value);
}

void CPDFDict::SetRef(const char* key, const CPDFRef& r) {
  if (CPDFObj* slot = Slot(key)) slot->SetRef(r.num, r.gen);
}

void CPDFDict::SetName(const char* key, const char* text) {
  if (!text) return SetValue(key, nullptr);
  if (CPDFObj* slot = Slot(key)) slot->SetName(text);
}

void CPDFDict::SetString(const char* key, const void* bytes, int32_t length) {
  if (!bytes) return SetValue(key, nullptr);
  if (CPDFObj* slot = Slot(key)) slot->SetString(bytes, length);
}

void CPDFDict::SetArray(const char* key, const CPDFArray* array) {
  if (!array) return SetValue(key, nullptr);
  // Copied first, so `array` may be the one already stored under this key.
  CPDFObj copy;
  copy.SetArray(array);
  if (CPDFObj* slot = Slot(key)) *slot = std::move(copy);
}

void CPDFDict::SetRect(const char* key, const CKLRect* rect) {
  if (!rect) return SetValue(key, nullptr);
  CPDFArray box;
  // The corners go in as given; nothing here swaps them into order.
  box.AppendReal(rect->x0);
  box.AppendReal(rect->y0);
  box.AppendReal(rect->x1);
  box.AppendReal(rect->y1);
  SetArray(key, &box);
}

void CPDFDict::SetDict(const char* key, const CPDFDict* dict) {
  if (!dict) return SetValue(key, nullptr);
  // The copy is made before the entry changes, so `dict` may be this dictionary or one nested in
  // it.
  CPDFObj copy;
  copy.SetDict(dict);
  if (CPDFObj* slot = Slot(key)) *slot = std::move(copy);
}

void CPDFDict::SetPairs(const CPDFObj* items, int32_t n) {
  if (!items || n <= 0 || (n & 1)) return;
  for (int32_t i = 0; i + 1 < n; i += 2) {
    const CPDFObj& k = items[i];
    const char* key;
    if (k.tag == PDFOBJ_NAME)
      key = k.name;
    else if (k.tag == PDFOBJ_STRING)
      key = k.str.data ? k.str.AsText() : "";
    else
      continue;
    // A repeated key overwrites, so the pairs /A 1 /A 2 leave A at 2. A pair whose key is neither
    // a name nor a string is skipped together with its value.
    if (CPDFObj* slot = Slot(key)) slot->Assign(&items[i + 1]);
  }
}

int32_t CPDFDict::Compare(const CPDFDict* other) const { return CompareAt(other, KLCOMPARE_LOOSE, 0); }

// Walks both tables by index, which pairs up equal keys because both are sorted. The first
// differing key or value decides.
int32_t CPDFDict::CompareAt(const CPDFDict* b, KLCompareMode mode, int depth) const {
  if (!b) return 1;
  if (count != b->count) return count - b->count;
  if (depth >= kl_limits::kMaxParseDepth) return 1;
  for (int32_t i = 0; i < count; ++i) {
    const int k = std::strcmp(KeyAt(i), b->KeyAt(i));
    if (k) return k < 0 ? -1 : 1;
    const int32_t c = entries[i]->CompareAt(b->entries[i], mode, depth + 1);
    if (c) return c;
  }
  return 0;
}

// ---- CPDFStreamObj ----

void CPDFStreamObj::CopyFrom(const CPDFStreamObj* other) {
  if (other == this) return;
  dict.CopyFrom(&other->dict);
  dataOffset = other->dataOffset;
  rawLength = other->rawLength;
  objNum = other->objNum;
  gen = other->gen;
  decodedLength = other->decodedLength;
  plainData = other->plainData;
  // The pointer is shared, not owned, so the source has to outlive both records for as long as
  // their data is needed.
  source = other->source;
}

CPDFStreamObj* KLFindEqualStream(CPDFStreamObj* const* list, int32_t n, const CPDFStreamObj* record) {
  if (!list || !record) return nullptr;
  for (int32_t i = n - 1; i >= 0; --i) {
    CPDFStreamObj* candidate = list[i];
    if (!candidate) continue;
    // The number is tested first and spares the walk through the dictionaries. In the exact mode
    // references must agree, so dictionaries that differ only in Length 7 0 R against 9 0 R do not
    // match.
    if (candidate->objNum == record->objNum || candidate->dict.CompareAt(&record->dict, KLCOMPARE_EXACT, 0) == 0)
      return candidate;
  }
  return nullptr;
}
