// Actions: the factory that reads an action dictionary (or a bare destination) into its class,
// the Next chain, and the keys each class keeps.
#include "core/action.h"

#include <cstring>
#include <iterator>
#include <new>

#include "core/int_set.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "filters/pdf_stream.h"

// What the actions of one chain share while it is read. Every object reached through a reference
// is read once per chain, so neither a cycle nor a Next array that names one action many times
// (at every level of a deep chain) repeats work; direct dictionaries nest only as deep as the
// depth bound. Each action counts what it holds once its own keys are read, before its Next, so
// values that many actions share stop being copied at the chain's byte bound.
struct CPDFActionLoad {
  explicit CPDFActionLoad(CPDFParser* parser) : store(parser) {}

  // The value itself, or what a reference met for the first time names (fetched into holder);
  // null for a reference met before.
  const CPDFObj* Follow(const CPDFObj* value, CPDFObj& holder);
  CPDFAction* Create(const CPDFObj* value);
  CPDFAction* Build(const CPDFObj& value);
  // Appends the actions of the dictionary's Next entry to the action's chain.
  void LoadNext(CPDFAction* action, const CPDFDict* dict);

  CPDFParser* store;
  CKLIntSet seen;       // object numbers reached through references
  int32_t depth = 0;    // actions being loaded inside one another
  int32_t actions = 0;  // actions made for this chain
  int64_t held = 0;     // bytes the chain's actions hold
};

namespace {

template <class T>
CPDFAction* Make() {
  return new (std::nothrow) T;
}

struct KLActionType {
  const char* name;
  CPDFAction* (*make)();
};

constexpr KLActionType kActionTypes[] = {
    {"GoTo", Make<CPDFActionGoto>},
    {"GoToR", Make<CPDFActionGotoR>},
    {"GoToE", Make<CPDFActionGotoE>},
    {"Launch", Make<CPDFActionLaunch>},
    {"Thread", Make<CPDFActionThread>},
    {"URI", Make<CPDFActionURI>},
    {"Sound", Make<CPDFActionSound>},
    {"Movie", Make<CPDFActionMovie>},
    {"Hide", Make<CPDFActionHide>},
    {"Named", Make<CPDFActionNamed>},
    {"SubmitForm", Make<CPDFActionSubmitForm>},
    {"ResetForm", Make<CPDFActionResetForm>},
    {"ImportData", Make<CPDFActionImportData>},
    {"JavaScript", Make<CPDFActionJAVAScript>},
    {"SetOCGState", Make<CPDFActionSetOCG>},
    {"Rendition", Make<CPDFActionRendition>},
    {"Trans", Make<CPDFActionTrans>},
    {"GoTo3DView", Make<CPDFAction3DView>},
};

// The class of an action dictionary's S: GoTo when S is absent or null; null when S is no name
// or names no type.
CPDFAction* MakeForType(CPDFParser* store, const CPDFDict* dict) {
  CPDFObj s;
  CPDFParser::CopyResolved(store, s, dict->Find("S"));
  if (s.IsNull()) return Make<CPDFActionGoto>();
  if (s.tag != PDFOBJ_NAME) return nullptr;
  for (const KLActionType& type : kActionTypes) {
    if (std::strcmp(s.name, type.name) == 0) return type.make();
  }
  return nullptr;
}

// Scripts are held whole up to this size; a longer one is cut.
constexpr int64_t kMaxScriptBytes = 0x1400000;  // 20 MiB

void LoadScript(CPDFParser* store, const CPDFObj* value, CKLBytes& script) {
  CPDFObj js;
  CPDFParser::CopyResolved(store, js, value);
  if (js.tag != PDFOBJ_STREAM) {
    CPDFParser::GetBytes(store, script, &js);
    return;
  }
  CPDFStream* stage = store ? store->OpenStream(js.stream) : nullptr;
  if (!stage) return;
  int64_t length = 0;
  uint8_t* data = CPDFStream::ReadAll(stage, kMaxScriptBytes, &length);
  delete stage;
  if (data) script.Set(data, static_cast<int32_t>(length));
  KLFree(data);
}

// Fields of SubmitForm and ResetForm: a copy of a non-empty array, references kept.
void LoadFields(CPDFParser* store, const CPDFObj* value, CPDFArray& fields) {
  CPDFObj array;
  CPDFParser::CopyResolved(store, array, value);
  if (array.tag == PDFOBJ_ARRAY && array.array->count > 0) fields.CopyFrom(array.array);
}

constexpr int64_t kSlot = sizeof(CPDFObj);

int64_t HeldBy(const CPDFObj& value);

int64_t Held(const CPDFArray& array) {
  int64_t bytes = array.capacity * kSlot;
  for (int32_t i = 0; i < array.count; ++i) bytes += HeldBy(array.items[i]);
  return bytes;
}

// What a copied value holds, nested values included (the parser bounds their depth).
int64_t HeldBy(const CPDFObj& value) {
  switch (value.tag) {
    case PDFOBJ_STRING:
      return value.str.length;
    case PDFOBJ_NAME:
      return static_cast<int64_t>(std::strlen(value.name));
    case PDFOBJ_ARRAY:
      return Held(*value.array);
    case PDFOBJ_DICT:
    case PDFOBJ_STREAM: {
      const CPDFDict& dict = value.tag == PDFOBJ_DICT ? *value.dict : value.stream->dict;
      int64_t bytes = 0;
      for (int32_t i = 0; i < dict.count; ++i) {
        bytes += 2 * kSlot + static_cast<int64_t>(std::strlen(dict.KeyAt(i)));
        bytes += HeldBy(*dict.ValueAt(i));
      }
      return bytes;
    }
    default:
      return 0;
  }
}

int64_t Held(const CKLBytes& bytes) { return bytes.length > 0 ? bytes.length : 0; }

int64_t Held(const CPDFFileSpec& file) {
  return Held(file.fileName) + Held(file.dosName) + Held(file.macName) + Held(file.unixName) +
         Held(file.description) + HeldBy(file.embeddedFile);
}

int64_t Held(const CPDFActionTarget& first) {
  int64_t bytes = 0;
  for (const CPDFActionTarget* t = &first; t; t = t->next) {
    bytes += static_cast<int64_t>(sizeof(CPDFActionTarget)) + Held(t->embeddedName) +
             Held(t->pageDestName) + Held(t->annotName);
  }
  return bytes;
}

}  // namespace

const CPDFObj* CPDFActionLoad::Follow(const CPDFObj* value, CPDFObj& holder) {
  if (value && store && value->tag == PDFOBJ_REF && seen.Insert(value->ref.num) != 1)
    return nullptr;
  return CPDFParser::Resolve(store, value, holder);
}

CPDFAction* CPDFActionLoad::Create(const CPDFObj* value) {
  CPDFObj holder;
  const CPDFObj* resolved = Follow(value, holder);
  return resolved ? Build(*resolved) : nullptr;
}

CPDFAction* CPDFActionLoad::Build(const CPDFObj& value) {
  if (value.IsNull() || depth >= kl_limits::kMaxActionNesting ||
      actions >= kl_limits::kMaxChainActions || held >= kl_limits::kMaxActionChainBytes) {
    return nullptr;
  }
  if (value.tag != PDFOBJ_DICT) {
    // A bare destination stands for a GoTo without a Next.
    CPDFActionGoto* go = new (std::nothrow) CPDFActionGoto;
    if (!go) return nullptr;
    ++actions;
    go->dest.Load(store, &value);
    CPDFAction* action = go;
    held += action->HeldBytes();
    return action;
  }
  CPDFAction* action = MakeForType(store, value.dict);
  if (!action) return nullptr;
  ++actions;
  ++depth;
  action->Load(*this, value.dict);
  --depth;
  return action;
}

void CPDFActionLoad::LoadNext(CPDFAction* action, const CPDFDict* dict) {
  CPDFObj holder;
  const CPDFObj* next = Follow(dict->Find("Next"), holder);
  if (!next) return;
  CPDFAction** tail = &action->next;
  if (next->tag != PDFOBJ_ARRAY) {
    while (*tail) tail = &(*tail)->next;
    *tail = Build(*next);
    return;
  }
  // Each item's action joins after the whole chain of the one before.
  for (int32_t i = 0; i < next->array->count; ++i) {
    while (*tail) tail = &(*tail)->next;
    *tail = Create(&next->array->items[i]);
  }
}

CPDFAction* CPDFAction::Create(CPDFParser* store, const CPDFObj* value) {
  int64_t heldBytes = 0;
  return Create(store, value, heldBytes);
}

CPDFAction* CPDFAction::Create(CPDFParser* store, const CPDFObj* value, int64_t& heldBytes) {
  CPDFActionLoad load(store);
  load.held = heldBytes;
  CPDFAction* first = load.Create(value);
  heldBytes = load.held;
  return first;
}

CPDFAction::~CPDFAction() {
  // One action at a time, so that a long chain is not destroyed one call level per action.
  CPDFAction* rest = next;
  next = nullptr;
  while (rest) {
    CPDFAction* after = rest->next;
    rest->next = nullptr;
    delete rest;
    rest = after;
  }
}

void CPDFAction::Load(CPDFActionLoad& load, const CPDFDict* dict) {
  load.held += HeldBytes();
  load.LoadNext(this, dict);
}

void CPDFActionGoto::Load(CPDFActionLoad& load, const CPDFDict* dict) {
  dest.Load(load.store, dict->Find("D"));
  CPDFAction::Load(load, dict);
}

void CPDFActionGotoR::Load(CPDFActionLoad& load, const CPDFDict* dict) {
  dest.Load(load.store, dict->Find("D"));
  file.Load(load.store, dict->Find("F"));
  newWindow = CPDFParser::GetBool(load.store, dict->Find("NewWindow"), 0);
  CPDFAction::Load(load, dict);
}

void CPDFActionGotoE::Load(CPDFActionLoad& load, const CPDFDict* dict) {
  dest.Load(load.store, dict->Find("D"));
  file.Load(load.store, dict->Find("F"));
  newWindow = CPDFParser::GetBool(load.store, dict->Find("NewWindow"), 0);
  target.Load(load.store, dict->Find("T"));
  CPDFAction::Load(load, dict);
}

void CPDFLaunchWin::Clear() {
  fileName.Clear();
  directory.Clear();
  operation.Clear();
  parameters.Clear();
}

void CPDFLaunchWin::Load(CPDFParser* store, const CPDFObj* value) {
  CPDFObj win;
  CPDFParser::CopyResolved(store, win, value);
  if (win.tag != PDFOBJ_DICT) return;
  CPDFObj f;
  CPDFParser::CopyResolved(store, f, win.dict->Find("F"));
  if (f.tag == PDFOBJ_STRING) fileName.Copy(&f.str);
  CPDFParser::GetBytes(store, directory, win.dict->Find("D"));
  CPDFParser::GetBytes(store, operation, win.dict->Find("O"));
  CPDFParser::GetBytes(store, parameters, win.dict->Find("P"));
}

void CPDFActionLaunch::Load(CPDFActionLoad& load, const CPDFDict* dict) {
  file.Load(load.store, dict->Find("F"));
  newWindow = CPDFParser::GetBool(load.store, dict->Find("NewWindow"), 0);
  win.Load(load.store, dict->Find("Win"));
  CPDFAction::Load(load, dict);
}

void CPDFActionThread::Load(CPDFActionLoad& load, const CPDFDict* dict) {
  file.Load(load.store, dict->Find("F"));
  CPDFAction::Load(load, dict);
}

void CPDFActionURI::Load(CPDFActionLoad& load, const CPDFDict* dict) {
  CPDFParser::GetBytes(load.store, uri, dict->Find("URI"));
  isMap = CPDFParser::GetBool(load.store, dict->Find("IsMap"), 0);
  CPDFAction::Load(load, dict);
}

void CPDFActionHide::Load(CPDFActionLoad& load, const CPDFDict* dict) {
  target.Load(load.store, dict->Find("T"));
  hide = CPDFParser::GetBool(load.store, dict->Find("H"), 1);
  CPDFAction::Load(load, dict);
}

void CPDFActionNamed::Load(CPDFActionLoad& load, const CPDFDict* dict) {
  CPDFObj n;
  CPDFParser::CopyResolved(load.store, n, dict->Find("N"));
  // Without a name the action is left as it is, its Next unread.
  if (n.tag != PDFOBJ_NAME) return;
  static constexpr const char* kNames[] = {"NextPage", "PrevPage", "FirstPage", "LastPage"};
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kNames)); ++i) {
    if (std::strcmp(n.name, kNames[i]) == 0) {
      namedCode = i + 1;
      break;
    }
  }
  CPDFAction::Load(load, dict);
}

void CPDFActionSubmitForm::Load(CPDFActionLoad& load, const CPDFDict* dict) {
  file.Load(load.store, dict->Find("F"));
  flags = CPDFParser::GetInt(load.store, dict->Find("Flags"), 0);
  LoadFields(load.store, dict->Find("Fields"), fields);
  CPDFAction::Load(load, dict);
}

void CPDFActionResetForm::Load(CPDFActionLoad& load, const CPDFDict* dict) {
  flags = CPDFParser::GetInt(load.store, dict->Find("Flags"), 0);
  LoadFields(load.store, dict->Find("Fields"), fields);
  CPDFAction::Load(load, dict);
}

void CPDFActionJAVAScript::Load(CPDFActionLoad& load, const CPDFDict* dict) {
  LoadScript(load.store, dict->Find("JS"), script);
  CPDFAction::Load(load, dict);
}

void CPDFActionRendition::Load(CPDFActionLoad& load, const CPDFDict* dict) {
  const CPDFObj* r = dict->Find("R");
  CKLIntSet path;
  if (!r || !load.store || r->tag != PDFOBJ_REF || path.Insert(r->ref.num) == 1) {
    CPDFObj holder;
    const CPDFObj* rendition = CPDFParser::Resolve(load.store, r, holder);
    if (rendition && rendition->tag == PDFOBJ_DICT)
      LoadRendition(load.store, rendition->dict, path, 1);
  }
  CPDFAction::Load(load, dict);
}

void CPDFActionRendition::LoadRendition(CPDFParser* store, const CPDFDict* rendition,
                                        CKLIntSet& path, int depth) {
  const CPDFObj* s = rendition->Find("S");
  if (!s || s->tag != PDFOBJ_NAME) return;
  if (s->IsName("MR")) {
    if (const CPDFObj* c = rendition->Find("C")) {
      CPDFObj clip;
      CPDFParser::CopyResolved(store, clip, c);
      if (clip.tag != PDFOBJ_DICT) return;
      const CPDFObj* clipType = clip.dict->Find("S");
      if (!clipType || clipType->tag != PDFOBJ_NAME) return;
      if (clipType->IsName("MCD")) file.Load(store, clip.dict->Find("D"));
    }
  } else if (s->IsName("SR")) {
    // Nested renditions are read in place, not copied level by level.
    CPDFObj listHolder;
    const CPDFObj* list = CPDFParser::Resolve(store, rendition->Find("R"), listHolder);
    if (!list || list->tag != PDFOBJ_ARRAY || list->array->count < 1) return;
    const CPDFObj* first = &list->array->items[0];
    CPDFObj itemHolder;
    const CPDFObj* nested = CPDFParser::Resolve(store, first, itemHolder);
    if (nested->tag != PDFOBJ_DICT) return;
    // A selector inside itself, or nested too deeply, is not read again; its own N still is.
    const bool enter = depth < kl_limits::kMaxActionNesting &&
                       (!store || first->tag != PDFOBJ_REF || path.Insert(first->ref.num) == 1);
    if (enter) LoadRendition(store, nested->dict, path, depth + 1);
  }
  CPDFParser::GetBytes(store, renditionName, rendition->Find("N"));
}

int64_t CPDFActionGoto::HeldBytes() const { return Held(dest.name); }
int64_t CPDFActionGotoR::HeldBytes() const { return Held(dest.name) + Held(file); }
int64_t CPDFActionGotoE::HeldBytes() const { return Held(dest.name) + Held(file) + Held(target); }
int64_t CPDFActionLaunch::HeldBytes() const {
  return Held(file) + Held(win.fileName) + Held(win.directory) + Held(win.operation) +
         Held(win.parameters);
}
int64_t CPDFActionThread::HeldBytes() const { return Held(file); }
int64_t CPDFActionURI::HeldBytes() const { return Held(uri); }
int64_t CPDFActionHide::HeldBytes() const { return Held(target); }
int64_t CPDFActionSubmitForm::HeldBytes() const { return Held(file) + Held(fields); }
int64_t CPDFActionResetForm::HeldBytes() const { return Held(fields); }
int64_t CPDFActionJAVAScript::HeldBytes() const { return Held(script); }
int64_t CPDFActionRendition::HeldBytes() const { return Held(file) + Held(renditionName); }
