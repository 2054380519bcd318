// Optional content: the groups and the default configuration of the catalog's OCProperties, and
// the visibility of an OC value under them. Usage policies other than View, visibility
// expressions and alternate configurations are not evaluated.
#include <cstdlib>

#include "core/limits.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"

namespace {

// The references of an array's items; an item that is not a reference matches no object.
CPDFRef* CollectRefs(const CPDFArray& items, int32_t* count) {
  *count = 0;
  if (items.count <= 0) return nullptr;
  auto* refs =
      static_cast<CPDFRef*>(std::malloc(sizeof(CPDFRef) * static_cast<size_t>(items.count)));
  if (!refs) return nullptr;
  for (int32_t i = 0; i < items.count; ++i) {
    const CPDFObj& item = items.items[i];
    refs[i] = item.tag == PDFOBJ_REF ? item.ref : CPDFRef{-1, 0};
  }
  *count = items.count;
  return refs;
}

// Lists are matched by object number only.
bool Listed(const CPDFRef* refs, int32_t count, int32_t number) {
  if (number < 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (refs[i].num == number) return true;
  }
  return false;
}

// A group's own view usage: hidden only when Usage/View/ViewState is something other than ON.
int32_t ViewUsage(CPDFParser* store, const CPDFDict& group) {
  CPDFObj usage;
  CPDFParser::CopyResolved(store, usage, group.Find("Usage"));
  if (usage.tag != PDFOBJ_DICT) return 1;
  CPDFObj view;
  CPDFParser::CopyResolved(store, view, usage.dict->Find("View"));
  if (view.tag != PDFOBJ_DICT) return 1;
  const CPDFObj* stateEntry = view.dict->Find("ViewState");
  if (!stateEntry) return 1;
  CPDFObj state;
  CPDFParser::CopyResolved(store, state, stateEntry);
  return state.IsName("ON") ? 1 : 0;
}

}  // namespace

void CPDFParser::LoadOCProperties(const CPDFDict* properties) {
  std::free(ocGroups);
  ocGroups = nullptr;
  ocGroupCount = 0;
  std::free(ocExceptions);
  ocExceptions = nullptr;
  ocExceptionCount = 0;
  ocBaseStateOff = 0;
  if (!properties) return;

  CPDFObj groups;
  CopyResolved(this, groups, properties->Find("OCGs"));
  if (groups.tag == PDFOBJ_ARRAY) ocGroups = CollectRefs(*groups.array, &ocGroupCount);

  CPDFObj config;
  CopyResolved(this, config, properties->Find("D"));
  if (config.tag != PDFOBJ_DICT) return;
  CPDFObj baseState;
  CopyResolved(this, baseState, config.dict->Find("BaseState"));
  ocBaseStateOff = baseState.IsName("OFF") ? 1 : 0;
  CPDFObj exceptions;
  CopyResolved(this, exceptions, config.dict->Find(ocBaseStateOff ? "ON" : "OFF"));
  if (exceptions.tag == PDFOBJ_ARRAY) {
    ocExceptions = CollectRefs(*exceptions.array, &ocExceptionCount);
  }
}

namespace {

// The answer of the lists for an object number: 1 or 0, or -1 when neither list names it.
int32_t ListAnswer(const CPDFParser& store, int32_t number) {
  if (Listed(store.ocExceptions, store.ocExceptionCount, number)) return store.ocBaseStateOff;
  if (Listed(store.ocGroups, store.ocGroupCount, number)) return 1 - store.ocBaseStateOff;
  return -1;
}

// A membership dictionary may name itself through its OCGs, so the walk is bounded.
int32_t IsVisibleAt(CPDFParser* store, const CPDFObj* value, int depth) {
  if (!value || value->IsNull() || depth > kl_limits::kMaxTreeDepth) return 1;
  if (value->tag == PDFOBJ_REF) {
    const int32_t listed = ListAnswer(*store, value->ref.num);
    if (listed >= 0) return listed;
  }
  CPDFObj resolved;
  CPDFParser::CopyResolved(store, resolved, value);
  if (resolved.tag != PDFOBJ_DICT) return 1;
  const CPDFDict& dict = *resolved.dict;
  CPDFObj type;
  CPDFParser::CopyResolved(store, type, dict.Find("Type"));
  if (type.tag != PDFOBJ_NAME) return 1;
  if (type.IsName("OCG")) return ViewUsage(store, dict);
  if (!type.IsName("OCMD")) return 1;

  const CPDFObj* entry = dict.Find("OCGs");
  CPDFObj groups;
  CPDFParser::CopyResolved(store, groups, entry);
  // One group, alone or in a one-item array: the lists answer when they name it, else its usage.
  if (groups.tag == PDFOBJ_DICT) return IsVisibleAt(store, entry, depth + 1);
  if (groups.tag == PDFOBJ_ARRAY && groups.array->count == 1) {
    return IsVisibleAt(store, &groups.array->items[0], depth + 1);
  }
  return 1;
}

}  // namespace

int32_t CPDFParser::IsOCVisible(const CPDFObj* value) {
  return IsVisibleAt(this, value, 0);
}
