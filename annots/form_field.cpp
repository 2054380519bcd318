/*
 * Builds a tree of field records from field dictionaries, answers questions about them and writes
 * a few changes back. Load fetches the root dictionary, LoadDict fills one record and LoadKids
 * recurses; a kid is given its parent's type and flags before its own dictionary is read, which
 * may override them. Most queries use the loaded records and climb the parent links where an
 * ancestor decides, while FormatsValue reads the dictionaries again. The setters fetch a
 * dictionary, change one entry and store the dictionary under the same object number.
 */
#include "annots/form_field.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "annots/signature.h"
#include "core/memory.h"
#include "core/pdf_parser.h"

namespace {

// The node that carries ReadOnly: a radio climbs to its radio group, a check box to its topmost
// check-box ancestor; other fields own their flag.
template <class Field>
Field* OwnerOf(Field* node) {
  // Each step needs a button below and either two radios or two plain check boxes. A check box
  // under a node of another type, or a radio under a node without the radio flag, stops the climb
  // and owns its own flag.
  while (node->type == CPDFField::kButton && node->parent) {
    Field* up = node->parent;
    const bool radios = (node->flags & CPDFField::kRadio) && (up->flags & CPDFField::kRadio);
    constexpr uint32_t kRadioOrPush = CPDFField::kRadio | CPDFField::kPushbutton;
    const bool checkBoxes = !(node->flags & kRadioOrPush) && !(up->flags & kRadioOrPush) &&
                            up->type == CPDFField::kButton;
    if (!radios && !checkBoxes) break;
    node = up;
  }
  return node;
}

// An FT that is missing, no name or an unknown name gives kNone, which LoadDict takes as "keep the
// inherited type".
uint8_t TypeOfName(const CPDFObj* ft) {
  if (!ft || ft->tag != PDFOBJ_NAME) return CPDFField::kNone;
  if (ft->IsName("Btn")) return CPDFField::kButton;
  if (ft->IsName("Tx")) return CPDFField::kText;
  if (ft->IsName("Ch")) return CPDFField::kChoice;
  if (ft->IsName("Sig")) return CPDFField::kSignature;
  return CPDFField::kNone;
}

bool StoreFieldDict(CPDFParser* store, const CPDFRef& ref, const CPDFDict* dict) {
  CPDFNewObj* slot = store->GetNewObj(ref.num, ref.gen);
  if (!slot) return false;
  slot->value.SetDict(dict);
  slot->number = ref.num;
  slot->generation = ref.gen;
  // The tag is tested after SetDict, so the answer tells whether the slot really ended up holding
  // a dictionary; SetReadOnly relies on it.
  return slot->value.tag == PDFOBJ_DICT;
}

}  // namespace

// Defined here because the header only declares CPDFSignature, and deleting it needs the complete
// type.
CPDFFieldExtras::~CPDFFieldExtras() { delete signature; }

CPDFField::~CPDFField() {
  // Deleting a child deletes its subtree in turn; null entries do no harm. The store and the
  // widget are not owned and stay.
  for (CPDFField* child : children) delete child;
  delete extras;
  KLFree(xfaText);
}

CPDFFieldExtras* CPDFField::Extras() {
  if (!extras) extras = new (std::nothrow) CPDFFieldExtras;
  return extras;
}

bool CPDFField::Load(CPDFField* parentField, CPDFParser* parser, const CPDFRef& fieldRef) {
  store = parser;
  if (!parser) return false;
  parser->LoadPendingSections();
  CPDFObj held;
  parser->FetchObject(held, fieldRef);
  if (held.tag != PDFOBJ_DICT) return false;
  // Every field is an object: the entries the store holds, dense or sparse, bound them.
  int64_t budget = parser->EntryBound();
  // The budget is passed by pointer, so all branches of the tree draw on the same count.
  LoadDict(parentField, fieldRef, held.dict, 0, &budget);
  return true;
}

void CPDFField::LoadDict(CPDFField* parentField, const CPDFRef& fieldRef, const CPDFDict* dict, int32_t depth,
                         int64_t* budget) {
  // The parent link must be set before the kids are loaded: OnAncestorPath climbs it to detect
  // loops.
  parent = parentField;
  ref = fieldRef;
  CPDFObj ftHeld;
  const uint8_t ownType = TypeOfName(CPDFParser::Resolve(store, dict->Find("FT"), ftHeld));
  // The type is settled first because MaxLen and the signature entries are read according to it,
  // whether it is the field's own or inherited.
  if (ownType != kNone) type = ownType;
  // An Ff entry replaces the inherited flags as a whole; the two are not merged, so an Ff of 0
  // clears them.
  if (const CPDFObj* ff = dict->Find("Ff")) flags = static_cast<uint32_t>(CPDFParser::GetInt(store, ff, 0));
  if (type == kText) {
    const int32_t maxLen = CPDFParser::GetInt(store, dict->Find("MaxLen"), 0);
    // Clamped to the 16 bits of the member: -5 becomes 0 and 70000 becomes 65535, where a bare
    // cast would give 4464.
    maxLength = static_cast<uint16_t>(maxLen < 0 ? 0 : maxLen > 0xFFFF ? 0xFFFF : maxLen);
  }
  if (type == kSignature) LoadSignature(dict);
  // Values before kids: a kid without V or DV takes its parent's.
  LoadValues(dict);
  // The root has depth 0, so a record at depth 100 is still filled but its kids are not read.
  if (depth < kMaxDepth) LoadKids(dict, depth, budget);
  LoadOptions(dict);
  LoadSelected(dict);
}

bool CPDFField::OnAncestorPath(int32_t number) const {
  for (const CPDFField* node = this; node; node = node->parent)
    if (node->ref.num == number) return true;
  return false;
}

void CPDFField::LoadKids(const CPDFDict* dict, int32_t depth, int64_t* budget) {
  CPDFObj held;
  const CPDFArray* kids = CPDFParser::GetArray(store, dict->Find("Kids"), held);
  if (!kids) return;
  // The counts are 16-bit; kids past that are not read.
  const int32_t n = kids->count < 0xFFFF ? kids->count : 0xFFFF;
  for (int32_t i = 0; i < n; ++i) {
    const CPDFObj* item = kids->At(i);
    if (item->tag != PDFOBJ_REF) continue;
    // A kid that refers to the field's own object is kept as a widget reference; loading it as a
    // child would repeat this field.
    if (item->ref.num == ref.num) {
      widgetRefs.Append(item->ref);
      continue;
    }
    CPDFObj kid;
    store->FetchObject(kid, item->ref);
    if (kid.tag != PDFOBJ_DICT) continue;
    const bool subtype = kid.dict->Find("Subtype") != nullptr;
    // A kid with a Subtype but no Parent is taken as a bare widget. One that has both, or has no
    // Subtype, goes on to become a child record.
    if (subtype && !kid.dict->Find("Parent")) {
      widgetRefs.Append(item->ref);
      continue;
    }
    // A kid already on the path up to the root would load the tree again, endlessly.
    if (OnAncestorPath(item->ref.num) || *budget <= 0) continue;
    // The path check stops loops only. A kid shared by several branches passes it each time, and
    // this count is what bounds the records made.
    --*budget;
    CPDFField* child = new (std::nothrow) CPDFField;
    if (!child) return;
    // The index matches the position the child gets below. If that append fails the child is
    // deleted, and the next kid takes the same index.
    child->index = static_cast<uint16_t>(children.Count());
    // A parent of no known type passes down neither its type nor its flags.
    if (type != kNone) {
      child->type = type;
      child->flags = flags;
    }
    child->store = store;
    child->LoadDict(this, item->ref, kid.dict, depth + 1, budget);
    if (!children.Append(child)) delete child;
  }
}

void CPDFField::LoadSignature(const CPDFDict* dict) {
  CPDFObj held;
  const CPDFObj* v = CPDFParser::Resolve(store, dict->Find("V"), held);
  const bool isSigned = v && v->tag == PDFOBJ_DICT;
  // Extras are made only when there is something to put in them, so an unsigned field without Lock
  // adds none here.
  if (!isSigned && !dict->Find("Lock")) return;
  if (!Extras()) return;
  if (isSigned) {
    extras->signature = new (std::nothrow) CPDFSignature;
    if (extras->signature) extras->signature->Load(store, v->dict);
  }
  CPDFObj& lock = extras->lock;
  CPDFParser::CopyResolved(store, lock, dict->Find("Lock"));
  if (lock.tag != PDFOBJ_DICT) return;
  // Only a Fields entry that is a reference needs replacing by the object it names; a direct array
  // is already in the copy.
  const CPDFObj* lockFields = lock.dict->Find("Fields");
  if (!lockFields || lockFields->tag != PDFOBJ_REF) return;
  CPDFObj fieldsValue;
  store->FetchObject(fieldsValue, lockFields->ref);
  lock.dict->SetValue("Fields", &fieldsValue);
}

void CPDFField::LoadOptions(const CPDFDict* dict) {
  CPDFObj held;
  const CPDFArray* opt = CPDFParser::GetArray(store, dict->Find("Opt"), held);
  if (!opt || !Extras()) return;
  CKLArray<CPDFFieldOption>& options = extras->options;
  const int32_t n = opt->count < 0xFFFF ? opt->count : 0xFFFF;
  if (!options.Reserve(n)) return;
  for (int32_t i = 0; i < n; ++i) {
    // An item of any other form still takes a slot, so that positions agree with Opt and with the
    // indices in I: in [(a) 5 (b)], (b) stays option 2.
    CPDFFieldOption* option = options.AppendSlot();
    CPDFObj itemHeld;
    const CPDFObj* item = CPDFParser::Resolve(store, opt->At(i), itemHeld);
    if (item && item->tag == PDFOBJ_STRING) {
      option->exportText.Copy(&item->str);
    } else if (item && item->tag == PDFOBJ_ARRAY && item->array->count >= 2) {
      CPDFParser::GetBytes(store, option->exportText, item->array->At(0));
      CPDFParser::GetBytes(store, option->displayText, item->array->At(1));
    }
  }
}

void CPDFField::LoadSelected(const CPDFDict* dict) {
  CPDFObj held;
  const CPDFArray* indices = CPDFParser::GetArray(store, dict->Find("I"), held);
  if (!indices || !Extras()) return;
  CKLArray<int32_t>& selected = extras->selected;
  const int32_t n = indices->count < 0xFFFF ? indices->count : 0xFFFF;
  if (!selected.Reserve(n)) return;
  // Indices are stored unchecked; IsSelected tests its argument against the option count before it
  // searches them.
  for (int32_t i = 0; i < n; ++i) selected.Append(CPDFParser::GetInt(store, indices->At(i), 0));
}

void CPDFField::LoadValues(const CPDFDict* dict) {
  CPDFParser::GetBytes(store, name, dict->Find("T"));
  CPDFParser::CopyResolved(store, value, dict->Find("V"));
  CPDFParser::CopyResolved(store, defaultAppearance, dict->Find("DA"));
  // The parent's value comes before the kid's own DV: under a parent whose value is (x), a kid
  // with DV (y) and no V gets (x).
  if (value.IsNull() && parent) value.Assign(&parent->value);
  if (value.IsNull()) CPDFParser::CopyResolved(store, value, dict->Find("DV"));
}

CPDFField* CPDFField::Find(int32_t number) {
  if (ref.num == number) return this;
  for (const CPDFRef& widgetRef : widgetRefs)
    if (widgetRef.num == number) return this;
  // Depth first, so a number that is not found costs a walk over the whole subtree.
  for (CPDFField* child : children)
    if (CPDFField* found = child ? child->Find(number) : nullptr) return found;
  return nullptr;
}

const CKLBytes* CPDFField::GetTextValue() const {
  // The climb ends at the first ancestor that is not a text field, even if one above it has a
  // string.
  for (const CPDFField* node = this; node && node->type == kText; node = node->parent)
    if (node->value.tag == PDFOBJ_STRING) return &node->value.str;
  return nullptr;
}

bool CPDFField::FormatsValue() const {
  // Inherited as the field's other attributes: a kid's AA without F leaves its parent's in force.
  for (const CPDFField* node = this; node && node->store; node = node->parent) {
    if (node->ref.num == 0) continue;
    // Declared inside the loop so that both start out null at each node; a node without AA cannot
    // be judged by the actions of the one below.
    CPDFObj dict, actions;
    store->FetchObject(dict, node->ref);
    if (dict.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(store, actions, dict.dict->Find("AA"));
    if (actions.tag == PDFOBJ_DICT && actions.dict->Find("F")) return true;
  }
  return false;
}

void CPDFField::SetValue(const void* data, int32_t length) { SetTextEntry(&value, "V", data, length); }

void CPDFField::SetDA(const void* data, int32_t length) { SetTextEntry(&defaultAppearance, "DA", data, length); }

void CPDFField::SetTextEntry(CPDFObj* cached, const char* key, const void* data, int32_t length) {
  if (type != kText || !store || length < 0) return;
  // `cached` is the record's own value or defaultAppearance, so the record and the dictionary
  // entry written below get the same string.
  cached->SetString(data, length);
  CPDFObj held;
  store->FetchObject(held, ref);
  if (held.tag != PDFOBJ_DICT) return;
  held.dict->SetValue(key, cached);
  StoreFieldDict(store, ref, held.dict);
}

namespace {

bool SameBytes(const CKLBytes& a, const CKLBytes& b) {
  // The length test keeps memcmp from being called with the pointers of empty strings; two empty
  // strings are equal.
  return a.length == b.length && (a.length == 0 || std::memcmp(a.data, b.data, a.length) == 0);
}

}  // namespace

bool CPDFField::IsSelected(int32_t index) const {
  if (!extras || index < 0 || index >= extras->options.Count()) return false;
  const CKLArray<int32_t>& selected = extras->selected;
  if (!selected.Empty()) return std::find(selected.begin(), selected.end(), index) != selected.end();
  const CKLBytes& option = extras->options[index].exportText;
  if (value.tag == PDFOBJ_STRING) return SameBytes(value.str, option);
  if (value.tag != PDFOBJ_ARRAY) return false;
  for (int32_t i = 0; i < value.array->count; ++i) {
    const CPDFObj* item = value.array->At(i);
    if (item->tag == PDFOBJ_STRING && SameBytes(item->str, option)) return true;
  }
  return false;
}

const CKLBytes* CPDFField::ChoiceText() const {
  // Of several chosen values the first is shown. An empty array leaves `chosen` at the array
  // itself, which is no string, and gives null.
  const CPDFObj* chosen = value.tag == PDFOBJ_ARRAY && value.array->count > 0 ? value.array->At(0) : &value;
  if (chosen->tag != PDFOBJ_STRING) return nullptr;
  for (int64_t i = 0; extras && i < extras->options.Count(); ++i) {
    const CPDFFieldOption& option = extras->options[i];
    // With Opt [[(us) (United States)]] and V (us) the answer is "United States". An option
    // without display text is passed over, and V itself is returned when none matches.
    if (option.displayText.length > 0 && SameBytes(option.exportText, chosen->str)) return &option.displayText;
  }
  return &chosen->str;
}

const CPDFField* CPDFField::Owner() const { return OwnerOf(this); }

bool CPDFField::IsReadOnly() const { return (Owner()->flags & kReadOnly) != 0; }

void CPDFField::SetReadOnly(bool on) {
  CPDFField* owner = OwnerOf(this);
  if (!store) return;
  CPDFObj held;
  store->FetchObject(held, owner->ref);
  if (held.tag != PDFOBJ_DICT) return;
  const uint32_t newFlags = on ? owner->flags | kReadOnly : owner->flags & ~uint32_t{kReadOnly};
  held.dict->SetInt("Ff", static_cast<int32_t>(newFlags));
  // The record changes only after the store has taken the dictionary, so a failed write leaves
  // both the old flags and what IsReadOnly answers.
  if (StoreFieldDict(store, owner->ref, held.dict)) owner->flags = newFlags;
}
