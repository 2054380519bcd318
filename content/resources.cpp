/*
 * Loads one resource dictionary, turns its categories into name maps and frees the objects those
 * maps own. Load or ReplaceDictionary goes through ReadCategories, which keeps resolved category
 * values, references and the store; the first Lock then builds sorted maps from them. Fonts and
 * properties are made during that build, while the other five categories get empty entries that
 * MakeEntry fills on the first lookup or on a walk over the whole map. The writer operations
 * change the kept values and the document's objects together, and update the maps only while a
 * lock is held. Teardown goes through FreeMap, which must tolerate being reached again from the
 * objects it deletes.
 */
#include "content/resources.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "content/color_space.h"
#include "content/ext_gstate.h"
#include "content/image.h"
#include "content/xobject.h"
#include "core/page_node.h"
#include "core/pdf_parser.h"
#include "fonts/font.h"
#include "shading/pattern.h"
#include "shading/shading.h"

namespace {

// The copy belongs to the map entry and is released with std::free in FreeMap, hence malloc and
// not new. Null when memory runs out.
char* CopyName(const char* name) {
  const size_t n = std::strlen(name);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy) std::memcpy(copy, name, n + 1);
  return copy;
}

// Object deletion per map.
void DeleteObject(CPDFFont* font) { ReleaseFontRef(font); }
void DeleteObject(CPDFExtGState* record) { delete record; }
void DeleteObject(CPDFXObject* xobject) { delete xobject; }
void DeleteObject(CPDFCSBase* space) { delete space; }
void DeleteObject(CPDFShading* shading) { delete shading; }
void DeleteObject(CPDFPattern* pattern) { delete pattern; }
void DeleteObject(CPDFProperty* property) { delete property; }

template <class T>
void FreeMap(CPDFResMap<T>& map) {
  // Taken out first: an object deleted here may unlock these resources again.
  CPDFResMap<T> doomed = std::move(map);
  for (CPDFResEntry<T>& e : doomed) {
    DeleteObject(e.object);
    std::free(e.name);
  }
}

// Appends {name, 0, object}; false when it could not. A map that cannot grow is emptied, the
// objects it held and the new one released, and building goes on with the next entry.
template <class T>
bool AppendEntry(CPDFResMap<T>& map, const char* name, T* object) {
  // Ownership of the object passes in with the call: each failure path below releases it, so
  // callers never clean up after a false result.
  char* copy = CopyName(name);
  if (!copy) {
    DeleteObject(object);
    return false;
  }
  // A failed growth costs the entries gathered so far as well, so a caller may use map.Last() only
  // after a true result.
  if (!map.Append(CPDFResEntry<T>{copy, 0, object})) {
    std::free(copy);
    DeleteObject(object);
    FreeMap(map);
    return false;
  }
  return true;
}

// Adds {name, object} to a sorted map, or puts the object in place of the one a name holds
// (which is released). The map takes the object over.
template <class T>
void InsertEntry(CPDFResMap<T>& map, const char* name, T* object) {
  // The object is released even here, because the caller has already given it up.
  if (!name) {
    DeleteObject(object);
    return;
  }
  if (CPDFResEntry<T>* e = CPDFResources::Find(map, name)) {
    T* old = e->object;
    // The entry gets its new object before the old one is deleted, so code reached from that
    // deletion finds a valid pointer. The use count and the name stay as they were.
    e->object = object;
    // Without this, an entry not looked up yet would be made from the dictionary on its next
    // lookup, overwriting and losing the object just put in.
    e->made = true;
    DeleteObject(old);
    return;
  }
  AppendEntry(map, name, object);
  // Appending puts the new name last, whatever its bytes; Find bisects, so the order is restored
  // before anyone looks up again.
  CPDFResources::SortMap(map);
}

// The dictionary of a category value, or null.
const CPDFDict* DictOf(const CPDFObj& v) { return v.tag == PDFOBJ_DICT ? v.dict : nullptr; }

// The unnamed last parameter is never read: its type picks the overload for the map's object type,
// and callers pass a typed null pointer. For XObjects the value must resolve to a stream whose
// Subtype is Image or Form; anything else gives null, which the entry then keeps. The stream value
// is moved into the new object, and the rest of its loading is left to that object.
CPDFXObject* MakeObject(CPDFParser* store, const CPDFObj* value, CPDFXObject*) {
  CPDFObj stream;
  CPDFParser::CopyResolved(store, stream, value);
  if (stream.tag != PDFOBJ_STREAM) return nullptr;
  CPDFObj subtype;
  CPDFParser::CopyResolved(store, subtype, stream.stream->dict.Find("Subtype"));
  if (subtype.IsName("Image")) {
    CPDFImage* image = new (std::nothrow) CPDFImage;
    if (!image) return nullptr;
    image->store = store;
    image->value = std::move(stream);
    return image;
  }
  if (subtype.IsName("Form")) {
    CPDFForm* form = new (std::nothrow) CPDFForm;
    if (!form) return nullptr;
    form->store = store;
    form->value = std::move(stream);
    return form;
  }
  return nullptr;
}

CPDFExtGState* MakeObject(CPDFParser* store, const CPDFObj* value, CPDFExtGState*) {
  CPDFExtGState* record = new (std::nothrow) CPDFExtGState;
  if (record) record->Load(store, value);
  return record;
}

CPDFCSBase* MakeObject(CPDFParser* store, const CPDFObj* value, CPDFCSBase*) {
  return CPDFCSBase::Create(value, store);
}

CPDFPattern* MakeObject(CPDFParser* store, const CPDFObj* value, CPDFPattern*) {
  return CPDFPattern::Create(store, value);
}

CPDFShading* MakeObject(CPDFParser* store, const CPDFObj* value, CPDFShading*) {
  return CPDFShading::Create(store, value);
}

// An entry for each key of `category`, none made yet.
template <class T>
void AddUnmade(CPDFResMap<T>& map, const CPDFObj& category) {
  // A category that is missing or resolved to something other than a dictionary leaves the map
  // empty.
  const CPDFDict* d = DictOf(category);
  if (!d) return;
  for (int32_t i = 0; i < d->count; ++i) {
    if (AppendEntry(map, d->KeyAt(i), static_cast<T*>(nullptr))) map.Last().made = false;
  }
}

// Makes the object of an entry from its value in `category`. Marked made first: making it may
// reach these resources again.
template <class T>
void MakeEntry(CPDFResEntry<T>& e, CPDFParser* store, const CPDFObj& category) {
  // The flag stays set when making fails, so a bad entry is tried once and then keeps its null
  // object. Lookups still return such an entry; callers must test its object.
  if (e.made) return;
  e.made = true;
  const CPDFDict* d = DictOf(category);
  e.object = d ? MakeObject(store, d->Find(e.name), static_cast<T*>(nullptr)) : nullptr;
}

// Null means the name is not in the map; a found entry has been through MakeEntry but may still
// hold a null object.
template <class T>
CPDFResEntry<T>* FindMade(CPDFResMap<T>& map, CPDFParser* store, const CPDFObj& category, const char* name) {
  CPDFResEntry<T>* e = CPDFResources::Find(map, name);
  if (e) MakeEntry(*e, store, category);
  return e;
}

template <class T>
CPDFResMap<T>& MakeAll(CPDFResMap<T>& map, CPDFParser* store, const CPDFObj& category) {
  for (CPDFResEntry<T>& e : map) MakeEntry(e, store, category);
  return map;
}

// The categories a resource dictionary holds: each one's key, resolved value and identity (the
// reference it was read from; {0, 0} for a value written in the dictionary).
struct CPDFCategory {
  const char* key;
  CPDFObj CPDFResources::*value;
  CPDFRef CPDFResources::*ref;
};

// One table drives reading, comparing, hashing and writing, so a category added here takes part in
// all four. Its map, its line in Clear and its sorting are separate and need their own additions.
constexpr CPDFCategory kCategories[] = {
    {"Font", &CPDFResources::fontValue, &CPDFResources::fontRef},
    {"ExtGState", &CPDFResources::extGStateValue, &CPDFResources::extGStateRef},
    {"ColorSpace", &CPDFResources::colorSpaceValue, &CPDFResources::colorSpaceRef},
    {"Shading", &CPDFResources::shadingValue, &CPDFResources::shadingRef},
    {"Pattern", &CPDFResources::patternValue, &CPDFResources::patternRef},
    {"XObject", &CPDFResources::xobjectValue, &CPDFResources::xobjectRef},
    {"ProcSet", &CPDFResources::procSetValue, &CPDFResources::procSetRef},
    {"Properties", &CPDFResources::propertiesValue, &CPDFResources::propertiesRef},
};

}  // namespace

// ---- Properties ----

CPDFProperty::~CPDFProperty() { std::free(name); }

void CPDFProperty::Load(CPDFParser* store, const CPDFObj* value) {
  if (!value) return;
  // Visibility is asked with the reference itself, before it is resolved, since the resolved
  // dictionary no longer tells which object it was.
  if (value->tag == PDFOBJ_REF && store) visible = store->IsOCVisible(value);
  CPDFObj dict;
  CPDFParser::CopyResolved(store, dict, value);
  if (dict.tag != PDFOBJ_DICT) return;
  CPDFObj text;
  CPDFParser::CopyResolved(store, text, dict.dict->Find("Name"));
  if (text.tag != PDFOBJ_STRING) return;
  const int32_t n = text.str.length;
  // One byte more than the string for the closing zero. The length is kept apart because a PDF
  // string may hold zero bytes itself, and it is set only once the copy exists.
  name = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (!name) return;
  if (n) std::memcpy(name, text.str.data, static_cast<size_t>(n));
  name[n] = 0;
  nameLength = n;
}

// ---- Maps ----

CPDFResources::~CPDFResources() {
  // Reduces any number of holders to one, so that the Unlock below reaches zero and frees the
  // maps. Clear calls Unlock again, which then finds count 0 and empty maps.
  if (lockCount > 1) lockCount = 1;
  Unlock();
  Clear();
  procSetValue.Clear();
}

void CPDFResources::Load(CPDFParser* parser, const CPDFObj* value) {
  // Only the categories are copied: the dictionary itself is read where it lies.
  CPDFObj fetched;
  // The fetched object must outlive the reading below, as the resolved pointer may point into it.
  // A value that is no dictionary returns before the store is set, so the store stays null until a
  // Lock supplies one.
  const CPDFObj* dict = CPDFParser::Resolve(parser, value, fetched);
  if (!dict || dict->tag != PDFOBJ_DICT) return;
  if (value->tag == PDFOBJ_REF) selfRef = value->ref;
  ReadCategories(parser, dict->dict);
}

void CPDFResources::ReadCategories(CPDFParser* parser, const CPDFDict* dict) {
  for (const CPDFCategory& c : kCategories) {
    const CPDFObj* v = dict->Find(c.key);
    if (!v) continue;
    // Only a reference writes the identity; a direct value leaves the field untouched. Reading
    // over an earlier dictionary therefore needs the identities zeroed first, as ReplaceDictionary
    // does.
    if (v->tag == PDFOBJ_REF) this->*c.ref = v->ref;
    CPDFParser::CopyResolved(parser, this->*c.value, v);
  }
  store = parser;
}

// Compares category by category, stopping at the first difference. A missing key requires no
// identity and a null value, a reference requires the same object and generation number, and a
// direct value requires no identity and identical content. So a Font read from object 12 does not
// match the same dictionary written out directly.
bool CPDFResources::ReadFromSame(const CPDFDict* dict) const {
  for (const CPDFCategory& c : kCategories) {
    const CPDFObj* v = dict->Find(c.key);
    const CPDFRef& ref = this->*c.ref;
    const CPDFObj& value = this->*c.value;
    if (!v) {
      if (ref.num != 0 || ref.gen != 0 || !value.IsNull()) return false;
    } else if (v->tag == PDFOBJ_REF) {
      // A reference to no object reads as null, whatever these were read from.
      if (ref.num != v->ref.num || ref.gen != v->ref.gen || (v->ref.num <= 0 && !value.IsNull())) return false;
    } else if (ref.num != 0 || ref.gen != 0 || !value.Identical(v)) {
      return false;
    }
  }
  return true;
}

uint64_t CPDFResources::CategoriesHash(const CPDFDict* dict) {
  uint64_t h = 0;
  for (const CPDFCategory& c : kCategories) {
    const CPDFObj* v = dict->Find(c.key);
    // A missing category adds 0 but still multiplies, so the position of each value counts. With
    // Font hashing to 5 and ExtGState to 7, h is 5 and then 5 * 31 + 7 = 162; swapped, it would be
    // 7 * 31 + 5 = 222. Overflow wraps, as the type is unsigned.
    h = h * 31 + (v ? v->IdentityHash() : 0);
  }
  return h;
}

void CPDFResources::WriteCategories(CPDFDict* out) const {
  for (const CPDFCategory& c : kCategories) {
    const CPDFObj& value = this->*c.value;
    // The resolved value is written, not the reference, so `out` holds the categories directly
    // even where the source dictionary pointed to them.
    if (!value.IsNull()) out->SetValue(c.key, &value);
  }
}

void CPDFResources::ReplaceDictionary(CPDFParser* parser, const CPDFDict* dict) {
  // Shared resources may have other holders: their locks stay, the maps are built again now.
  const int32_t holders = lockCount;
  // Brings the count to 0 so that the Lock below is a first lock and rebuilds the maps; with the
  // old count it would only add one.
  ReleaseMaps();
  Clear();
  procSetValue.Clear();
  // A direct dictionary: no identity survives from the one read before.
  for (const CPDFCategory& c : kCategories) this->*c.ref = CPDFRef{0, 0};
  selfRef = CPDFRef{0, 0};
  ReadCategories(parser, dict);
  Lock(parser);
  // Three holders, for example: the count goes 3, 0, then 1 through Lock, and back to 3 here, so
  // that each holder's own Unlock still balances.
  if (holders > lockCount) lockCount = holders;
}

void CPDFResources::Clear() {
  // Drops one lock only: with several holders the maps stay although the values they were built
  // from go. ReplaceDictionary and the destructor bring the count down beforehand.
  Unlock();
  extGStateValue.Clear();
  fontValue.Clear();
  colorSpaceValue.Clear();
  patternValue.Clear();
  shadingValue.Clear();
  xobjectValue.Clear();
  propertiesValue.Clear();
}

void CPDFResources::Lock(CPDFParser* parser) {
  // Only the first lock sets the store; a later caller's parser is ignored, since the maps already
  // hold objects made with the earlier one.
  if (++lockCount > 1) return;
  if (parser) store = parser;
  BuildMaps();
}

void CPDFResources::Unlock() {
  if (lockCount < 0) return;
  // From 3 the count becomes 2 and the maps stay; from 1 it becomes 0 and they are freed. A count
  // already at 0 falls through and frees as well, which clears entries inserted without a lock.
  if (lockCount > 0 && --lockCount > 0) return;
  FreeMaps();
}

void CPDFResources::ReleaseMaps() {
  lockCount = 0;
  FreeMaps();
}

void CPDFResources::BuildMaps() {
  // Fonts are shared through the document font cache; each entry holds one reference.
  if (const CPDFDict* d = DictOf(fontValue)) {
    // Create may give no font; the name still gets an entry, with a null object.
    for (int32_t i = 0; i < d->count; ++i) AppendEntry(fonts, d->KeyAt(i), CPDFFont::Create(store, d->ValueAt(i)));
  }
  AddUnmade(extGStates, extGStateValue);
  AddUnmade(colorSpaces, colorSpaceValue);
  AddUnmade(patterns, patternValue);
  AddUnmade(shadings, shadingValue);
  AddUnmade(xobjects, xobjectValue);
  if (const CPDFDict* d = DictOf(propertiesValue)) {
    for (int32_t i = 0; i < d->count; ++i) {
      CPDFProperty* property = new (std::nothrow) CPDFProperty;
      if (property) property->Load(store, d->ValueAt(i));
      AppendEntry(properties, d->KeyAt(i), property);
    }
  }
  // Dictionary order is not name order, and every lookup bisects, so all seven maps are sorted
  // before Lock returns.
  SortMap(fonts);
  SortMap(extGStates);
  SortMap(colorSpaces);
  SortMap(patterns);
  SortMap(shadings);
  SortMap(xobjects);
  SortMap(properties);
}

void CPDFResources::FreeMaps() {
  FreeMap(xobjects);
  FreeMap(shadings);
  FreeMap(patterns);
  FreeMap(colorSpaces);
  FreeMap(extGStates);
  FreeMap(fonts);
  FreeMap(properties);
}

namespace {

// Raised before use, so the first mark is 1 and differs from the 0 that new resources start with.
// Atomic, so resets on different threads never draw the same mark.
std::atomic<uint64_t> g_lastResetMark{0};

template <class T>
void ZeroUses(CPDFResMap<T>& map) {
  for (auto& e : map) e.uses = 0;
}

}  // namespace

void CPDFResources::ResetUseCounts() {
  // Forms share resources and may reach them again through one another: each resources object
  // is visited once, whatever the paths to it.
  const uint64_t mark = ++g_lastResetMark;
  // A work list in place of recursion, so a long chain of nested forms does not deepen the call
  // stack.
  CKLArray<CPDFResources*> pending;
  resetMark = mark;
  for (CPDFResources* res = this; res;) {
    ZeroUses(res->fonts);
    ZeroUses(res->extGStates);
    ZeroUses(res->colorSpaces);
    ZeroUses(res->shadings);
    ZeroUses(res->patterns);
    ZeroUses(res->properties);
    for (CPDFResEntry<CPDFXObject>& e : res->xobjects) {
      e.uses = 0;
      // Forms not made yet have a null object and are passed over; reading the map directly keeps
      // a reset from making them.
      if (!e.object || e.object->kind != CPDFXObject::kKindForm) continue;
      CPDFResources* inner = static_cast<CPDFForm*>(e.object)->resources;
      // Marked when queued, not when visited: if two forms share one resources object, the first
      // queues it and the second finds the mark and skips it. The mark is set only if Append
      // succeeded, so another path can still queue it after a failure.
      if (inner && inner->resetMark != mark && pending.Append(inner)) inner->resetMark = mark;
    }
    res = nullptr;
    if (!pending.Empty()) {
      res = pending.Last();
      pending.RemoveLast();
    }
  }
}

CPDFResEntry<CPDFExtGState>* CPDFResources::FindExtGState(const char* name) {
  return FindMade(extGStates, store, extGStateValue, name);
}

CPDFResEntry<CPDFXObject>* CPDFResources::FindXObject(const char* name) {
  return FindMade(xobjects, store, xobjectValue, name);
}

CPDFResEntry<CPDFCSBase>* CPDFResources::FindColorSpace(const char* name) {
  return FindMade(colorSpaces, store, colorSpaceValue, name);
}

CPDFResEntry<CPDFShading>* CPDFResources::FindShading(const char* name) {
  return FindMade(shadings, store, shadingValue, name);
}

CPDFResEntry<CPDFPattern>* CPDFResources::FindPattern(const char* name) {
  return FindMade(patterns, store, patternValue, name);
}

CPDFResMap<CPDFExtGState>& CPDFResources::AllExtGStates() { return MakeAll(extGStates, store, extGStateValue); }

CPDFResMap<CPDFCSBase>& CPDFResources::AllColorSpaces() { return MakeAll(colorSpaces, store, colorSpaceValue); }

int32_t CPDFResources::CheckConformance() {
  // Unlike a lookup by name, this makes every XObject and colour space of the maps, used or not.
  // The first nonzero code ends the check.
  for (CPDFResEntry<CPDFXObject>& e : MakeAll(xobjects, store, xobjectValue)) {
    if (!e.object) continue;
    if (const int32_t code = e.object->CheckConformance()) return code;
  }
  // The colour families the document's output intent covers, as bits. With only kIntentRGB set, an
  // RGB space passes while a gray or CMYK one is refused; without a store all three are refused.
  const int32_t families = store ? store->outputIntentColors : 0;
  for (CPDFResEntry<CPDFCSBase>& e : AllColorSpaces()) {
    const CPDFCSBase* cs = e.object;
    if (!cs) continue;
    if ((cs->IsGray() && !(families & CPDFParser::kIntentGray)) ||
        (cs->IsRGB() && !(families & CPDFParser::kIntentRGB)) ||
        (cs->IsCMYK() && !(families & CPDFParser::kIntentCMYK)))
      return 0x60204040;
  }
  return 0;
}

// ---- Writer side ----

bool CPDFResources::WriteEntry(const char* key, CPDFObj& category, const CPDFRef& categoryRef, const char* name,
                               const CPDFRef& ref) {
  if (!store || !name) return false;
  // A category with an object of its own is changed and stored under that number, leaving the
  // resource dictionary alone. A category that is direct or absent lives inside the resource
  // dictionary, which must then be an indirect object to be stored again.
  if (categoryRef.num != 0) {
    if (category.tag != PDFOBJ_DICT) return false;
    category.dict->SetRef(name, ref);
    store->SetObj(categoryRef.num, categoryRef.gen, category);
    return true;
  }
  if (selfRef.num == 0) return false;  // a direct resource dictionary is not changed
  CPDFObj self;
  // Fetched and checked before the category is touched, so a failure here leaves the value in
  // memory as it was.
  store->FetchObject(self, selfRef);
  if (self.tag != PDFOBJ_DICT) return false;
  if (category.tag != PDFOBJ_DICT) {
    CPDFDict empty;
    // A missing category, or one of the wrong type, starts as an empty dictionary. The tag is
    // tested again because the lines below go through category.dict.
    category.SetDict(&empty);
    if (category.tag != PDFOBJ_DICT) return false;
  }
  category.dict->SetRef(name, ref);
  // The whole category goes back into the dictionary, so earlier additions kept in memory are
  // written along with the new name.
  self.dict->SetDict(key, category.dict);
  store->SetObj(selfRef.num, selfRef.gen, self);
  return true;
}

bool CPDFResources::AddExtGState(const char* name, const CPDFRef& ref) {
  if (!WriteEntry("ExtGState", extGStateValue, extGStateRef, name, ref)) return false;
  // Without a lock there is no map to keep in step: the next first lock builds it from the value
  // just changed. The result is true even if no record could be allocated, since it reports the
  // write to the dictionary.
  if (lockCount > 0) {
    CPDFExtGState* record = new (std::nothrow) CPDFExtGState;
    if (record) {
      CPDFObj value;
      value.SetRef(ref.num, ref.gen);
      record->Load(store, &value);
      InsertExtGState(name, record);
    }
  }
  return true;
}

void CPDFResources::InsertExtGState(const char* name, CPDFExtGState* record) { InsertEntry(extGStates, name, record); }

void CPDFResources::InsertFont(const char* name, CPDFFont* font) { InsertEntry(fonts, name, font); }

int32_t CPDFResources::AddFontRef(const char* name, const CPDFRef& ref) {
  if (!WriteEntry("Font", fontValue, fontRef, name, ref)) return 0;
  if (lockCount > 0) {
    // A name bound before now names the font of the new reference, as the dictionary does.
    CPDFObj value;
    value.SetRef(ref.num, ref.gen);
    InsertFont(name, CPDFFont::Create(store, &value));
  }
  AddProcSetText();
  return 1;
}

bool CPDFResources::SetFont(CPDFParser* parser, const char* name, CPDFFont* font) {
  // A font without an object number cannot be named by a reference in the dictionary.
  if (!font || font->objRef.num == 0) return false;
  if (parser) store = parser;
  if (lockCount > 0) {
    const CPDFResEntry<CPDFFont>* e = FindFont(name);
    // The binding is already in place, so neither the document nor the map's reference is touched.
    if (e && e->object == font) return true;
  }
  // The dictionary first: the map never names a font the saved file would not.
  if (!WriteEntry("Font", fontValue, fontRef, name, font->objRef)) return false;
  if (lockCount > 0) {
    // The map's entry holds a reference of its own; a font outside the cache is held as is.
    CPDFFont* counted = store->FindFont(font->objRef.num);
    InsertFont(name, counted ? counted : font);
  }
  return true;
}

int32_t CPDFResources::AddProcSetText() {
  if (!store) return 0;
  auto hasText = [](const CPDFArray* a) {
    for (int32_t i = 0; i < a->count; ++i)
      if (a->At(i)->IsName("Text")) return true;
    return false;
  };
  // The same two cases as in WriteEntry: an indirect ProcSet is stored as its own object, a direct
  // or missing one through the resource dictionary. An array that already names Text is left
  // unwritten, so repeated calls add nothing.
  if (procSetRef.num != 0) {
    if (procSetValue.tag != PDFOBJ_ARRAY) return 0;
    if (hasText(procSetValue.array)) return 1;
    procSetValue.array->AppendName("Text");
    store->SetObj(procSetRef.num, procSetRef.gen, procSetValue);
    return 1;
  }
  if (selfRef.num == 0) return 0;
  CPDFObj self;
  store->FetchObject(self, selfRef);
  if (self.tag != PDFOBJ_DICT) return 0;
  CPDFArray procSet;
  // Works on a copy, starting empty when there is no array yet: [/PDF] becomes [/PDF /Text], and a
  // missing ProcSet becomes [/Text]. The result goes both into the dictionary and into the kept
  // value, so the next call sees it.
  if (procSetValue.tag == PDFOBJ_ARRAY) procSet.CopyFrom(procSetValue.array);
  if (hasText(&procSet)) return 1;
  procSet.AppendName("Text");
  self.dict->SetArray("ProcSet", &procSet);
  procSetValue.SetArray(&procSet);
  store->SetObj(selfRef.num, selfRef.gen, self);
  return 1;
}

void CPDFResources::BuildEmbeddedFonts() {
  // Walks the map, not the dictionary, so it reaches fonts only while the maps are built.
  for (CPDFResEntry<CPDFFont>& e : fonts) {
    if (e.object) e.object->BuildEmbeddedFont();
  }
}

int32_t PDFBuildFontResources(CPDFParser* store, const char* fontName, const CPDFRef& fontRef) {
  if (!store || !fontName) return 0;
  CPDFDict fonts;
  fonts.SetRef(fontName, fontRef);
  CPDFArray procSet;
  procSet.AppendName("Text");
  procSet.AppendName("PDF");
  CPDFDict resources;
  resources.SetDict("Font", &fonts);
  resources.SetArray("ProcSet", &procSet);
  // The number is taken only after the dictionary is complete; 0 means none could be had, and is
  // passed on as the failure result.
  const uint32_t number = store->NewObjNum();
  if (number == 0) return 0;
  store->SetDictObj(static_cast<int32_t>(number), 0, &resources);
  return static_cast<int32_t>(number);
}

// Null only when allocation fails: a value that is no resource dictionary still gives an object,
// with empty categories. The caller owns it and ends it with KLDeleteResources.
CPDFResources* KLNewResources(CPDFParser* store, const CPDFObj* value) {
  CPDFResources* res = new (std::nothrow) CPDFResources;
  if (res) res->Load(store, value);
  return res;
}

void KLDeleteResources(CPDFResources* resources) { delete resources; }
