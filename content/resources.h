// CPDFResources: one resource dictionary (of a page, form, pattern, Type3 font or the form
// defaults) in memory. Loading keeps the category dictionaries; the first lock turns seven of
// them into name maps sorted by unsigned bytes, whose entries hold ready objects, so that the
// content operators find a name by bisection; the last unlock frees every object. The writer-side
// operations add ExtGState and font entries to the dictionary itself and store the changed
// dictionaries in the document.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/array.h"
#include "core/pdf_obj.h"

class CPDFCSBase;
class CPDFExtGState;
class CPDFFont;
class CPDFParser;
class CPDFPattern;
class CPDFShading;
class CPDFXObject;

// A Properties entry: the Name text of a marked-content property list and whether an optional
// content group it names is visible.
struct CPDFProperty {
  CPDFProperty() = default;
  ~CPDFProperty();
  CPDFProperty(const CPDFProperty&) = delete;
  CPDFProperty& operator=(const CPDFProperty&) = delete;

  // An indirect entry takes its visibility from the document's optional-content configuration; a
  // direct one stays visible.
  void Load(CPDFParser* store, const CPDFObj* value);

  int32_t nameLength = 0;
  char* name = nullptr;  // owned, NUL-terminated; null without a Name string
  int32_t visible = 1;
};

template <class T>
struct CPDFResEntry {
  char* name;  // owned
  uint16_t uses;
  T* object;  // owned by the map; null when the object could not be made
  // Clear for an object not made yet: made on its first lookup.
  bool made = true;
};

template <class T>
using CPDFResMap = CKLArray<CPDFResEntry<T>>;

class CPDFResources {
 public:
  CPDFResources() = default;
  // Unlocks whatever the lock count, then drops the category values.
  virtual ~CPDFResources();
  CPDFResources(const CPDFResources&) = delete;
  CPDFResources& operator=(const CPDFResources&) = delete;

  // Reads a resource dictionary given directly or by reference; anything else leaves the
  // resources empty.
  virtual void Load(CPDFParser* store, const CPDFObj* value);
  // Unlocks and drops the category values but ProcSet.
  virtual void Clear();
  // Keeps the category values of a resource dictionary and the store.
  void ReadCategories(CPDFParser* store, const CPDFDict* dict);
  // True when `dict` names the categories these resources were read from: the same objects, and
  // values written in it alike, so that reading it gives resources that behave as these do.
  bool ReadFromSame(const CPDFDict* dict) const;
  // A hash of what ReadFromSame compares: dictionaries that it finds the same share it.
  static uint64_t CategoriesHash(const CPDFDict* dict);
  // Writes each category read (its resolved value) into `out`.
  void WriteCategories(CPDFDict* out) const;
  // Takes `dict`, written directly in its holder, in place of the dictionary read before: its
  // categories are read and the maps built again at once, every holder keeping its lock.
  void ReplaceDictionary(CPDFParser* store, const CPDFDict* dict);

  // The first lock builds the maps; later locks only count.
  void Lock(CPDFParser* store);
  // The lock that brings the count to 0 (or finds it 0) frees the maps and their objects.
  void Unlock();
  // Frees the maps and their objects whatever the lock count, which becomes 0.
  void ReleaseMaps();
  // Zeroes every entry's use count, and those of the forms' own resources.
  void ResetUseCounts();

  // Lookups by name (null finds nothing). XObjects, ExtGStates, colour spaces, patterns and
  // shadings are made on their first lookup: resources that list many (forms sharing one long
  // list, each form naming every other) make only those the content uses, and text extraction
  // makes none it does not ask for.
  CPDFResEntry<CPDFFont>* FindFont(const char* name) { return Find(fonts, name); }
  CPDFResEntry<CPDFExtGState>* FindExtGState(const char* name);
  CPDFResEntry<CPDFXObject>* FindXObject(const char* name);
  CPDFResEntry<CPDFCSBase>* FindColorSpace(const char* name);
  CPDFResEntry<CPDFShading>* FindShading(const char* name);
  CPDFResEntry<CPDFPattern>* FindPattern(const char* name);
  CPDFResEntry<CPDFProperty>* FindProperty(const char* name) { return Find(properties, name); }
  // Every entry made, for callers that look at them all.
  CPDFResMap<CPDFExtGState>& AllExtGStates();
  CPDFResMap<CPDFCSBase>& AllColorSpaces();

  // Problem code of the first font, XObject or colour space that archival conformance refuses.
  int32_t CheckConformance();

  // --- Writer side: changes go into the document's in-memory objects ---
  // name -> reference under ExtGState; true when written. When locked, the map gains the record.
  bool AddExtGState(const char* name, const CPDFRef& ref);
  // name -> reference under Font; 1 when written. ProcSet then holds Text. When locked, the map
  // gains the font of the reference.
  int32_t AddFontRef(const char* name, const CPDFRef& ref);
  // Binds `name` to `font`, an object of the document: written as AddFontRef writes, and when
  // locked the map's entry holds a counted reference to it. True when written; the same binding
  // again changes nothing.
  bool SetFont(CPDFParser* parser, const char* name, CPDFFont* font);
  // 1 when the ProcSet array holds Text afterwards.
  int32_t AddProcSetText();
  // Adds a record to the ExtGState map, sorted; the map owns it. A record of that name is
  // replaced.
  void InsertExtGState(const char* name, CPDFExtGState* record);
  // The same for the Font map, which holds one reference of the font; a font of that name is
  // released.
  void InsertFont(const char* name, CPDFFont* font);
  // Asks every font of the Font map to write its embedded program.
  void BuildEmbeddedFonts();

  // Bisection over a map; names compare as unsigned bytes (as strcmp does).
  template <class T>
  static CPDFResEntry<T>* Find(CPDFResMap<T>& map, const char* name) {
    if (!name) return nullptr;
    int64_t low = 0;
    int64_t high = map.Count() - 1;
    while (low <= high) {
      const int64_t mid = (low + high) >> 1;
      const int c = std::strcmp(map[mid].name, name);
      if (c == 0) return &map[mid];
      if (c < 0) {
        low = mid + 1;
      } else {
        high = mid - 1;
      }
    }
    return nullptr;
  }
  template <class T>
  static void SortMap(CPDFResMap<T>& map) {
    std::sort(map.begin(), map.end(),
              [](const CPDFResEntry<T>& a, const CPDFResEntry<T>& b) { return std::strcmp(a.name, b.name) < 0; });
  }

  int32_t lockCount = 0;
  // Bytes of decoded images kept during a run; 0 after every run that completes.
  int64_t decodedBytes = 0;
  // Kept by the document (resources_cache.h) rather than by one holder, and what the document
  // knows them by: the number of their object, the hash of a dictionary written in holders, or 0.
  bool cached = false;
  uint64_t cacheId = 0;
  // The last use-count reset that reached these resources.
  uint64_t resetMark = 0;
  CPDFResMap<CPDFFont> fonts;
  CPDFResMap<CPDFExtGState> extGStates;
  CPDFResMap<CPDFXObject> xobjects;
  CPDFResMap<CPDFCSBase> colorSpaces;
  CPDFResMap<CPDFShading> shadings;
  CPDFResMap<CPDFPattern> patterns;
  CPDFResMap<CPDFProperty> properties;
  // Object identities ({0, 0} for a direct dictionary).
  CPDFRef selfRef = {};
  CPDFRef colorSpaceRef = {};
  CPDFRef extGStateRef = {};
  CPDFRef fontRef = {};
  CPDFRef xobjectRef = {};
  CPDFRef procSetRef = {};
  CPDFRef patternRef = {};
  CPDFRef shadingRef = {};
  CPDFRef propertiesRef = {};
  // The category values, resolved.
  CPDFObj extGStateValue;
  CPDFObj fontValue;
  CPDFObj colorSpaceValue;
  CPDFObj patternValue;
  CPDFObj shadingValue;
  CPDFObj xobjectValue;
  CPDFObj procSetValue;
  CPDFObj propertiesValue;
  CPDFParser* store = nullptr;

 private:
  void BuildMaps();
  void FreeMaps();
  // Writes name -> ref into the category dictionary `key` (indirect: its own object; else inside
  // the indirect resource dictionary). False when neither is an object of its own.
  bool WriteEntry(const char* key, CPDFObj& category, const CPDFRef& categoryRef, const char* name,
                  const CPDFRef& ref);
};

// The resources of the content runs going on on this thread, innermost first (the runs keep the
// chain).
struct CPDFResourceScope {
  CPDFResources* resources;
  const CPDFResourceScope* outer;
};
const CPDFResourceScope* KLResourceScope();

// The entry of `name` in `res`, else in the resources of the content that draws the running
// content, outward: a form or glyph procedure whose own resources lack a name finds it where it
// is shown, and its own entry always wins.
template <class T>
CPDFResEntry<T>* KLFindInScope(CPDFResources* res, CPDFResEntry<T>* (CPDFResources::*find)(const char*),
                               const char* name) {
  if (res) {
    if (CPDFResEntry<T>* entry = (res->*find)(name)) return entry;
  }
  for (const CPDFResourceScope* s = KLResourceScope(); s; s = s->outer) {
    if (!s->resources || s->resources == res) continue;
    if (CPDFResEntry<T>* entry = (s->resources->*find)(name)) return entry;
  }
  return nullptr;
}

// A new in-memory object holding << /Font << /name ref >> /ProcSet [/Text /PDF] >>, the resources
// of a generated appearance; its object number, or 0.
int32_t PDFBuildFontResources(CPDFParser* store, const char* fontName, const CPDFRef& fontRef);
