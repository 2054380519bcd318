// What the writer asks of a Type0 font besides marking: the archival checks and the two repairs
// it can make, and the copy of the font into another document.
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/memory.h"
#include "core/pdf_parser.h"
#include "fonts/font_copy.h"
#include "fonts/font_type0.h"

namespace {

// Tests a composite font's dictionaries for archival output, fills two kinds of gap, and rebuilds
// the font in another document. The check returns the first problem it meets, or 0; the repair
// takes such a code, changes the descendant font and stores it back in the owning document. The
// copy works from the inside out, descriptor, descendant, then font, because each outer dictionary
// holds the reference of the inner one. All three work on the first entry of DescendantFonts.
constexpr int32_t kCIDSetBytes = 8192;

bool NameIn(const CPDFObj& v, std::initializer_list<const char*> names) {
  if (v.tag != PDFOBJ_NAME) return false;
  for (const char* n : names) {
    if (std::strcmp(v.name, n) == 0) return true;
  }
  return false;
}

bool IsIdentityEncoding(const CPDFObj& v) { return NameIn(v, {"Identity-H", "Identity-V"}); }

// The text of a string or name value; empty for anything else.
std::string TextOf(const CPDFObj& v) {
  if (v.tag == PDFOBJ_NAME) return v.name;
  if (v.tag == PDFOBJ_STRING) return v.str.data ? std::string(v.str.AsText(), static_cast<size_t>(v.str.length)) : std::string();
  return std::string();
}

// The character collection is one whose text the reader can always extract.
bool KnownCollection(CPDFParser* store, const CPDFDict* descendant) {
  CPDFObj info;
  if (!descendant || !ResolveIn(store, descendant, "CIDSystemInfo", info) || info.tag != PDFOBJ_DICT) return false;
  CPDFObj registry, ordering;
  ResolveIn(store, info.dict, "Registry", registry);
  ResolveIn(store, info.dict, "Ordering", ordering);
  // "Adobe" and "Japan1" join to "Adobe-Japan1", which is in the list. The Supplement is not
  // looked at.
  const std::string collection = TextOf(registry) + "-" + TextOf(ordering);
  for (const char* known : {"Adobe-GB1", "Adobe-CNS1", "Adobe-Japan1", "Adobe-Korea1"}) {
    if (collection == known) return true;
  }
  return false;
}

CPDFRef NewRef(CPDFParser* store) { return CPDFRef{static_cast<int32_t>(store->NewObjNum()), 0}; }

// A stream value copied as a new compressed stream of the target (its reference), any other
// value as it is.
void CopyStreamOrValue(CPDFFont* font, const CPDFObj& value, CPDFParser* target, CPDFDict* out, const char* key) {
  if (value.tag != PDFOBJ_STREAM) {
    out->SetValue(key, &value);
    return;
  }
  const CPDFRef ref = CopyStreamCompressed(font, value.stream, target);
  // A zero number counts as a failed copy: the key is left out rather than pointing at no object.
  if (ref.num != 0) out->SetRef(key, ref);
}

// Every entry of `source` into `out`, references resolved at every level (in the target their
// numbers would name other objects) and streams left out, unless `special` takes the key (returns
// true), given the value resolved at the top level.
template <class Special>
void CopyEntries(CPDFFont* font, const CPDFDict* source, CPDFDict* out, Special special) {
  CPDFDict resolved;
  CopyDictResolved(font, source, &resolved);
  for (int32_t i = 0; i < source->count; ++i) {
    const char* key = source->KeyAt(i);
    CPDFObj value;
    // `resolved` holds no streams, so the value is resolved again from the source for `special`,
    // which may have a stream to copy.
    CPDFParser::CopyResolved(font->owner, value, source->ValueAt(i));
    if (special(key, value)) continue;
    // A stream that `special` did not take is not found here, so its key is dropped.
    if (const CPDFObj* copy = resolved.Find(key)) out->SetValue(key, copy);
  }
}

}  // namespace

// Results 1, 2 and 3 mean no dictionary, no DescendantFonts array and no descendant dictionary. A
// font lacking both CIDSet and CIDToGIDMap gives kProblemCIDSet; the missing map shows up only in
// a check made after that repair.
int32_t CPDFFontType0::CheckConformance() {
  const CPDFDict* d = Dict();
  if (!d) return 1;
  CPDFObj fonts;
  if (!Resolve("DescendantFonts", fonts) || fonts.tag != PDFOBJ_ARRAY) return 2;
  CPDFObj descendant;
  CPDFParser::CopyResolved(owner, descendant, fonts.array->At(0));
  if (descendant.tag != PDFOBJ_DICT) return 3;
  CPDFObj fd;
  if (ResolveIn(owner, descendant.dict, "FontDescriptor", fd) && fd.tag == PDFOBJ_DICT) {
    if (!fd.dict->Find("CIDSet")) return kProblemCIDSet;
    const bool program = fd.dict->Find("FontFile") || fd.dict->Find("FontFile2") || fd.dict->Find("FontFile3");
    if (program && !descendant.dict->Find("CIDToGIDMap")) return kProblemCIDToGIDMap;
  }
  if (!d->Find("ToUnicode")) {
    CPDFObj encoding;
    Resolve("Encoding", encoding);
    // A named encoding is judged by its name alone, so "GBK-EUC-H" fails even with the collection
    // Adobe-GB1. The collection counts only when the encoding is not a name.
    if (encoding.tag == PDFOBJ_NAME) {
      if (!NameIn(encoding, {"MacRomanEncoding", "MacExpertEncoding", "WinAnsiEncoding", "Identity-H", "Identity-V"}))
        return kProblemTextNotExtractable;
    } else if (!KnownCollection(owner, descendant.dict)) {
      return kProblemTextNotExtractable;
    }
  }
  // The tests above read the dictionaries alone; the descriptor fields below need the font loaded.
  EnsureLoaded();
  return descriptor.embeddedFace && descriptor.programRef.num != 0 ? 0 : kProblemNotEmbedded;
}

// A referenced descendant is rewritten under its own object number, so the font's array still
// leads to it. A direct one has no number, so a new one-item array goes into the font's
// dictionary, which is stored last to take it in.
void CPDFFontType0::StoreDescendant(const CPDFObj* descendantValue, const CPDFDict* changed) {
  if (descendantValue && descendantValue->tag == PDFOBJ_REF) {
    owner->SetDictObj(descendantValue->ref.num, descendantValue->ref.gen, changed);
  } else {
    CPDFArray fonts;
    CPDFObj item;
    item.SetDict(changed);
    fonts.Append(&item);
    dict.dict->SetArray("DescendantFonts", &fonts);
  }
  owner->SetDictObj(objRef.num, objRef.gen, dict.dict);
}

int32_t CPDFFontType0::FixConformance(int32_t code) {
  // Code 0 takes the CIDSet path too. Other problems have no repair here and return 0.
  if (code != 0 && code != kProblemCIDSet && code != kProblemCIDToGIDMap) return 0;
  if (!Dict() || !owner || objNum == 0) return 0;
  CPDFObj fonts;
  if (!Resolve("DescendantFonts", fonts) || fonts.tag != PDFOBJ_ARRAY) return 0;
  const CPDFObj* descendantValue = fonts.array->At(0);
  CPDFObj descendant;
  CPDFParser::CopyResolved(owner, descendant, descendantValue);
  if (descendant.tag != PDFOBJ_DICT) return 0;
  if (code == kProblemCIDToGIDMap) {
    CPDFObj encoding;
    // With Identity-H the code is the CID, and an Identity map makes the CID the glyph index: code
    // 0x0041 draws glyph 65.
    if (!Resolve("Encoding", encoding) || !IsIdentityEncoding(encoding)) return 0;
    descendant.dict->SetName("CIDToGIDMap", "Identity");
    StoreDescendant(descendantValue, descendant.dict);
    return 1;
  }
  // A CIDSet needs a descriptor to hold it.
  CPDFObj fd;
  if (!ResolveIn(owner, descendant.dict, "FontDescriptor", fd) || fd.tag != PDFOBJ_DICT) return 0;
  // One bit for each CID: 8192 * 8 = 65536 bits, all set, cover CIDs 0 to 65535.
  uint8_t all[kCIDSetBytes];
  std::memset(all, 0xFF, sizeof all);
  const CPDFRef cidSetRef = descriptor.cidSetRef.num > 0 ? descriptor.cidSetRef : NewRef(owner);
  // Written before the dictionaries are changed, so a failed write adds no reference to a stream
  // that is not there.
  if (!WriteCompressedStream(owner, cidSetRef, all, kCIDSetBytes)) return 0;
  fd.dict->SetRef("CIDSet", cidSetRef);
  // The descriptor goes in as a direct value, even where the descendant held a reference to it.
  descendant.dict->SetDict("FontDescriptor", fd.dict);
  StoreDescendant(descendantValue, descendant.dict);
  return 1;
}

CPDFFont* CPDFFontType0::CopyToDocument(CPDFParser* target) {
  if (!target || !Dict()) return nullptr;
  CPDFObj fonts;
  if (!Resolve("DescendantFonts", fonts) || fonts.tag != PDFOBJ_ARRAY) return nullptr;
  CPDFObj descendant;
  CPDFParser::CopyResolved(owner, descendant, fonts.array->At(0));
  if (descendant.tag != PDFOBJ_DICT) return nullptr;

  CPDFDict newDescendant;
  CopyEntries(this, descendant.dict, &newDescendant, [&](const char* key, const CPDFObj& value) {
    if (std::strcmp(key, "FontDescriptor") == 0) {
      CPDFDict fd;
      CopyFontDescriptor(this, descendant.dict, target, &fd);
      const CPDFRef fdRef = NewRef(target);
      target->SetDictObj(fdRef.num, fdRef.gen, &fd);
      newDescendant.SetRef(key, fdRef);
      return true;
    }
    if (std::strcmp(key, "CIDToGIDMap") != 0) return false;
    CopyStreamOrValue(this, value, target, &newDescendant, key);
    return true;
  });
  const CPDFRef descendantRef = NewRef(target);
  target->SetDictObj(descendantRef.num, descendantRef.gen, &newDescendant);

  CPDFDict type0;
  CopyEntries(this, Dict(), &type0, [&](const char* key, const CPDFObj& value) {
    if (std::strcmp(key, "DescendantFonts") == 0) {
      // Only the first descendant was copied, so the new array has just its reference.
      CPDFArray list;
      list.AppendRef(descendantRef);
      type0.SetArray(key, &list);
      return true;
    }
    // Either entry can be a stream, which CopyEntries alone would drop; an encoding name such as
    // Identity-H passes through unchanged.
    if (std::strcmp(key, "Encoding") != 0 && std::strcmp(key, "ToUnicode") != 0) return false;
    CopyStreamOrValue(this, value, target, &type0, key);
    return true;
  });
  const CPDFRef fontRef = NewRef(target);
  target->SetDictObj(fontRef.num, fontRef.gen, &type0);
  CPDFObj ref;
  ref.SetRef(fontRef.num, fontRef.gen);
  return CPDFFont::Create(target, &ref);
}
