/*
 * Reads form XObjects, keeps their parsed content and resources while they are in use, and changes
 * them. Load works once: it takes the operators from the document's shared parse when the stream
 * is an object of its own, and locks the resources through the document's cache; Unload gives both
 * back so that a later Load can read them again. A change first fetches the stored stream again,
 * then takes resources no other form shares, and only then edits and stores. Forms made in memory
 * skip loading and own their bytes, until StoreCopy writes a copy of them into the document.
 */
#include "content/xobject.h"

#include <cstring>
#include <new>

#include "content/color_space.h"
#include "content/content_run.h"
#include "content/ext_gstate.h"
#include "content/form_content_cache.h"
#include "content/op_list.h"
#include "content/resources.h"
#include "content/resources_cache.h"
#include "core/buf_reader.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "filters/pdf_stream.h"

CPDFForm::CPDFForm() : CPDFXObject(kKindForm) { bbox.SetEmpty(); }

// The resources are given back with keep at its default, so the document's cache can hand them to
// the next form. The memory source is deleted before the bytes it reads.
CPDFForm::~CPDFForm() {
  KLUnlockResources(resources);
  DropContent();
  delete groupSpace;
  delete memSource_;
  KLFree(memData_);
}

// Copy and source are both made before the old ones are freed, so a failure leaves the form's
// content as it was. The form owns both; the stream only points at them.
bool CPDFForm::KeepInMemory(const uint8_t* data, int32_t length) {
  uint8_t* copy = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(length)));
  if (!copy) return false;
  std::memcpy(copy, data, static_cast<size_t>(length));
  CKLStreamMemFix* source = new (std::nothrow) CKLStreamMemFix(copy, length);
  if (!source) {
    KLFree(copy);
    return false;
  }
  delete memSource_;
  KLFree(memData_);
  memData_ = copy;
  memSource_ = source;
  CPDFStreamObj& stream = *value.stream;
  // The new bytes are plain, so entries that describe the encoding of the old ones must go.
  for (const char* stale : {"Filter", "DecodeParms", "DL"}) stream.dict.SetValue(stale, nullptr);
  stream.dict.SetInt("Length", length);
  stream.source = source;
  stream.dataOffset = 0;
  stream.rawLength = length;
  stream.plainData = 1;
  return true;
}

// Operators from the shared parse belong to the cache's entry and are released, not deleted; a
// form's own list is deleted. Clearing both pointers makes a second call harmless.
void CPDFForm::DropContent(bool keep) {
  if (shared_) {
    KLReleaseFormContent(shared_, keep);
    shared_ = nullptr;
  } else {
    delete ops;
  }
  ops = nullptr;
}

void CPDFForm::Load() {
  // Once only, also when there is no content to parse: a second read would make its resources
  // and group space again over the first ones.
  if (loaded || value.tag != PDFOBJ_STREAM) return;
  loaded = 1;
  const CPDFStreamObj* stream = value.stream;
  const CPDFDict& dict = stream->dict;

  if (store && stream->objNum > 0) {
    const CPDFRef ref{stream->objNum, stream->gen};
    // The visibility is read either way; the content only when no parse is kept.
    const bool kept = store->formContentCache && store->formContentCache->Find(ref, stream);
    CPDFStream* stage = nullptr;
    if (kept) {
      ReadVisibility();
    } else {
      stage = OpenVisibleContent();
    }
    // A hidden form gets no operators, but its box, matrix, resources and group are still read
    // below. The stage is null here when a parse is already kept.
    if (visible) {
      shared_ = KLAcquireFormContent(store, ref, stream, stage);
      ops = shared_ ? shared_->ops : nullptr;
    }
    delete stage;
  } else if (CPDFStream* stage = OpenVisibleContent()) {
    // A stream with no object number has no reference to share a parse under, so the form parses
    // its own list, which DropContent deletes.
    ops = new (std::nothrow) CPDFOpList;
    if (ops) CPDFOpList::Parse(&stage, 1, ops, nullptr);
    delete stage;
  }
  CPDFParser::GetRect(store, bbox, dict.Find("BBox"));
  CPDFParser::GetMatrix(store, matrix, dict.Find("Matrix"));
  // Shared per document: a form drawn again, or named from other resources, reads them once.
  if (const CPDFObj* res = dict.Find("Resources")) resources = KLLockResources(store, res, stream->objNum);
  if (const CPDFObj* g = dict.Find("Group")) {
    CPDFObj group;
    CPDFParser::CopyResolved(store, group, g);
    if (group.tag == PDFOBJ_DICT) {
      hasGroup = 1;
      if (const CPDFObj* cs = group.dict->Find("CS")) groupSpace = CPDFCSBase::Create(cs, store);
      isolated = CPDFParser::GetBool(store, group.dict->Find("I"), 0) ? 1 : 0;
      knockout = CPDFParser::GetBool(store, group.dict->Find("K"), 0) ? 1 : 0;
    }
  }
}

void CPDFForm::Unload() {
  // A form in memory has no stored object to be read from again, so it keeps everything.
  if (!loaded || inMemory) return;
  // With keep false, resources no other holder locks leave the document's cache as well.
  KLUnlockResources(resources, false);
  resources = nullptr;
  DropContent(false);
  delete groupSpace;
  groupSpace = nullptr;
  // The rest a new Load reads again as it was.
  loaded = 0;
  unloadedIn = KLWorkId();
}

void CPDFForm::ReadVisibility() {
  const CPDFObj* oc = value.stream->dict.Find("OC");
  // A form with no OC entry, or with no store to ask, is visible.
  visible = !oc || !store || store->IsOCVisible(oc) ? 1 : 0;
}

CPDFStream* CPDFForm::OpenVisibleContent() {
  ReadVisibility();
  // Null can mean hidden, no store or a stream that did not open; callers test the visible flag to
  // tell the first from the others.
  return visible && store ? store->OpenStream(value.stream) : nullptr;
}

bool CPDFForm::GetGroupFlags() const {
  // Before Load the presence of a Group entry is the answer, which saves parsing the content just
  // for this.
  if (loaded || value.tag != PDFOBJ_STREAM) return hasGroup != 0;
  return value.stream->dict.Find("Group") != nullptr;
}

int32_t CPDFForm::CheckConformance() {
  if (value.tag != PDFOBJ_STREAM) return kNotAStream;
  const CPDFDict& dict = value.stream->dict;
  // Tested before Load, so a form refused for these entries is not parsed.
  if (dict.Find("OPI") || dict.Find("SubType2") || dict.Find("PS")) return kProblemEntries;
  Load();
  if (GetGroupFlags() && groupSpace) {
    // Each device family needs its own bit among the output intents. Without a store no bit is
    // set, so a gray, RGB or CMYK group space is reported.
    const int32_t families = store ? store->outputIntentColors : 0;
    if ((groupSpace->IsGray() && !(families & CPDFParser::kIntentGray)) ||
        (groupSpace->IsRGB() && !(families & CPDFParser::kIntentRGB)) ||
        (groupSpace->IsCMYK() && !(families & CPDFParser::kIntentCMYK)))
      return kProblemGroupSpace;
  }
  return resources ? resources->CheckConformance() : 0;
}

// ---- Changing the form ----

bool CPDFForm::RefreshValue() {
  if (!store || value.tag != PDFOBJ_STREAM || value.stream->objNum <= 0) return false;
  // Another form on the same stream (two annotations sharing an appearance) may have stored
  // newer data since this one was read: a change starts from what the store holds, so that it
  // neither writes back the older data nor a copy that reads released memory.
  CPDFObj current;
  store->FetchObject(current, CPDFRef{value.stream->objNum, value.stream->gen});
  if (current.tag != PDFOBJ_STREAM) return false;
  // Replaced only once the fetched object is known to be a stream; on false the old value stays.
  value = std::move(current);
  return true;
}

// Brings the resources up to date with the stored stream. The operators are not parsed again, and
// a form whose stream has no Resources entry keeps the resources it holds.
void CPDFForm::Refresh() {
  Load();
  if (!RefreshValue()) return;
  const CPDFObj* entry = value.stream->dict.Find("Resources");
  if (!entry) return;
  if (!resources) {
    resources = KLLockResources(store, entry, value.stream->objNum);
    return;
  }
  CPDFObj held;
  const CPDFObj* dict = CPDFParser::Resolve(store, entry, held);
  if (!dict || dict->tag != PDFOBJ_DICT) return;
  // Forms that write equal dictionaries can share one set of resources. Taking this form's own
  // first keeps the replacement from reaching the others; the lock moves with it.
  resources = KLOwnResources(store, entry, value.stream->objNum, resources);
  resources->ReplaceDictionary(store, dict->dict);
}

CPDFResources* CPDFForm::MakeResourcesIndirect() {
  if (value.tag != PDFOBJ_STREAM) return nullptr;
  // Read first: a form changed before its first draw keeps the resources it has.
  Load();
  if (!resources) return nullptr;
  RefreshValue();
  CPDFStreamObj* stream = value.stream;
  const CPDFObj* entry = stream->dict.Find("Resources");
  // A selfRef means the dictionary is an object already. Without a stored stream there is nothing
  // to rewrite, so the resources are returned as they are.
  if (resources->selfRef.num != 0 || !entry || !store || stream->objNum <= 0) return resources;
  CPDFObj dict;
  CPDFParser::CopyResolved(store, dict, entry);
  if (dict.tag != PDFOBJ_DICT) return resources;
  const int32_t number = static_cast<int32_t>(store->NewObjNum());
  // Nothing refers to an object that could not be made.
  if (!store->GetNewObj(number, 0)) return resources;
  resources = KLOwnResources(store, entry, stream->objNum, resources);
  // The dictionary is stored under its number before the stream refers to it, and the stream is
  // stored after its entry has changed. The copy in dict was taken earlier, since SetRef replaces
  // the entry it came from.
  store->SetObj(number, 0, dict);
  stream->dict.SetRef("Resources", CPDFRef{number, 0});
  store->SetObj(stream->objNum, stream->gen, value);
  resources->selfRef = CPDFRef{number, 0};
  return resources;
}

bool CPDFForm::IsNormalBlendOnly() const {
  if (!resources) return true;
  for (const CPDFResEntry<CPDFExtGState>& e : resources->AllExtGStates()) {
    // Blend modes 0 and 1 pass, and any higher one makes the answer false. Entries with no object
    // are passed over.
    if (e.object && e.object->blendMode >= 2) return false;
  }
  return true;
}

int32_t CPDFForm::AddExtGState(CPDFParser* parser, const char* name, const CPDFRef& ref) {
  CPDFObj entry;
  entry.SetRef(ref.num, ref.gen);
  return AddResource(parser, "ExtGState", name, entry);
}

int32_t CPDFForm::AddFont(CPDFParser* parser, const char* name, const CPDFRef& ref) {
  CPDFObj entry;
  entry.SetRef(ref.num, ref.gen);
  return AddResource(parser, "Font", name, entry);
}

int32_t CPDFForm::AddXObject(CPDFParser* parser, const char* name, const CPDFRef& ref) {
  CPDFObj entry;
  entry.SetRef(ref.num, ref.gen);
  return AddResource(parser, "XObject", name, entry);
}

int32_t CPDFForm::RemoveXObject(CPDFParser* parser, const char* name) {
  // A null entry takes the name out.
  return AddResource(parser, "XObject", name, CPDFObj());
}

int32_t CPDFForm::AddExtGStateValue(const char* name, const CPDFObj& state) {
  // Limited to forms in memory. The null parser leaves the form's store unchanged.
  return inMemory ? AddResource(nullptr, "ExtGState", name, state) : 0;
}

CPDFForm* CPDFForm::NewInMemory(CPDFParser* store, const CKLRect& box) {
  CPDFForm* form = new (std::nothrow) CPDFForm;
  if (!form) return nullptr;
  form->value.SetStream(nullptr);
  if (form->value.tag != PDFOBJ_STREAM) {
    delete form;
    return nullptr;
  }
  CPDFStreamObj& stream = *form->value.stream;
  stream.dict.SetName("Type", "XObject");
  stream.dict.SetName("Subtype", "Form");
  stream.dict.SetRect("BBox", &box);
  // Stands until KeepInMemory writes the real length with the first content.
  stream.rawLength = -1;
  form->store = store;
  form->bbox = box;
  // Read already: there is nothing to read.
  form->loaded = 1;
  form->inMemory = 1;
  return form;
}

// The form itself stays in memory and unchanged; the document gets a copy of its dictionary and
// bytes under a new number. A form with no content yet is stored with the 8 bytes of a comment.
// The reference 0 0 means that nothing was stored.
CPDFRef CPDFForm::StoreCopy() {
  static constexpr char kEmpty[] = "%empty\r\n";
  if (!inMemory || !store || value.tag != PDFOBJ_STREAM) return CPDFRef{0, 0};
  const uint8_t* data = memData_ ? memData_ : reinterpret_cast<const uint8_t*>(kEmpty);
  const int32_t length =
      memData_ ? static_cast<int32_t>(value.stream->rawLength) : sizeof kEmpty - 1;
  CPDFDict dict;
  dict.CopyFrom(&value.stream->dict);
  const CPDFRef ref{static_cast<int32_t>(store->NewObjNum()), 0};
  if (!store->SetStreamObjToDeflate(ref, &dict, data, length)) return CPDFRef{0, 0};
  return ref;
}

int32_t CPDFForm::AddResource(CPDFParser* parser, const char* key, const char* name, const CPDFObj& entry) {
  if (value.tag != PDFOBJ_STREAM) return 0;
  if (parser) store = parser;
  Load();
  const bool font = std::strcmp(key, "Font") == 0;
  const bool state = std::strcmp(key, "ExtGState") == 0;
  // References to fonts and graphics states are first offered to the resources, and a nonzero
  // answer ends the work here. XObjects, values written in place and removals go on to rebuild the
  // dictionary.
  if (resources && entry.tag == PDFOBJ_REF &&
      (font ? resources->AddFontRef(name, entry.ref) != 0 : state && resources->AddExtGState(name, entry.ref)))
    return 1;
  // Resources written in the stream: a new dictionary from the current one, with the entry.
  RefreshValue();
  CPDFStreamObj* stream = value.stream;
  CPDFObj current, category;
  CPDFParser::CopyResolved(store, current, stream->dict.Find("Resources"));
  CPDFDict dict;
  if (current.tag == PDFOBJ_DICT) {
    dict.CopyFrom(current.dict);
    CPDFParser::CopyResolved(store, category, current.dict->Find(key));
  }
  CPDFDict entries;
  // A category that is an object of its own is copied into the form's dictionary, so others that
  // refer to that object do not see the change.
  if (category.tag == PDFOBJ_DICT) entries.CopyFrom(category.dict);
  if (name) entries.SetValue(name, entry.tag == PDFOBJ_NULL ? nullptr : &entry);
  dict.SetDict(key, &entries);
  if (resources) {
    // Must come before the stream's entry is replaced below, since the form's own resources may be
    // read from that entry.
    resources = KLOwnResources(store, stream->dict.Find("Resources"), stream->objNum, resources);
  } else {
    resources = new (std::nothrow) CPDFResources;
  }
  if (resources) resources->ReplaceDictionary(store, &dict);
  stream->dict.SetDict("Resources", &dict);
  // Only a stream with an object number is written back; for others the change lives in this
  // form's value.
  if (store && stream->objNum > 0) store->SetObj(stream->objNum, stream->gen, value);
  return 1;
}

// Empty data changes nothing. A form in memory keeps a copy of the bytes and reads its operators
// straight from them; a stored one writes the data to the document, fetches the stream back and
// parses that.
void CPDFForm::SetContent(const CKLRect& box, const uint8_t* data, int32_t length, const CPDFObj* space) {
  if (!data || length <= 0 || value.tag != PDFOBJ_STREAM) return;
  CKLMatrix spaceMatrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};
  if (space) CPDFParser::GetMatrix(store, spaceMatrix, space);
  if (inMemory) {
    if (resources) resources->BuildEmbeddedFonts();
    // Done before the box, matrix and operators change, so when memory runs out the form keeps its
    // old content whole.
    if (!KeepInMemory(data, length)) return;
    value.stream->dict.SetRect("BBox", &box);
    value.stream->dict.SetValue("Matrix", space);
    matrix = spaceMatrix;
    bbox = box;
    DropContent();
    ops = new (std::nothrow) CPDFOpList;
    CKLBufReader reader;
    reader.InitMemory(data, length);
    int32_t cancel = 0;
    if (ops) CPDFOpList::Tokenize(&reader, ops, &cancel);
    return;
  }
  if (!store || value.stream->objNum <= 0) return;
  Load();
  RefreshValue();
  // Fonts of new text complete their objects before content that uses them is stored.
  if (resources) resources->BuildEmbeddedFonts();
  const CPDFRef ref{value.stream->objNum, value.stream->gen};
  CPDFDict dict;
  dict.CopyFrom(&value.stream->dict);
  dict.SetValue("Matrix", space);
  dict.SetRect("BBox", &box);
  dict.SetName("Type", "XObject");
  dict.SetName("Subtype", "Form");
  // The old data's parameters, decoded-length hint and external file no longer apply.
  for (const char* stale : {"DecodeParms", "DL", "F", "FFilter", "FDecodeParms"}) dict.SetValue(stale, nullptr);
  // On failure the form's own matrix, box and operators are still the old ones, as the edits so
  // far went into a copy of the dictionary.
  if (!store->SetStreamObjToDeflate(ref, &dict, data, length)) return;
  store->FetchObject(value, ref);
  if (value.tag != PDFOBJ_STREAM) return;
  matrix = spaceMatrix;
  bbox = box;
  // Forms read from now on parse the new content; those holding the old parse keep it.
  if (shared_ && shared_->cache) shared_->cache->Remove(shared_);
  // Comes after the removal from the cache, which needs the shared_ pointer that this clears. The
  // list made next is the form's own, and stays empty if the content is hidden.
  DropContent();
  ops = new (std::nothrow) CPDFOpList;
  if (CPDFStream* stage = OpenVisibleContent()) {
    if (ops) CPDFOpList::Parse(&stage, 1, ops, nullptr);
    delete stage;
  }
}
