// Walks of the object graph: the usage marks of a save (an object and everything it refers to,
// with the bit that lets it into an object stream) and the set of objects reachable from a
// reference, which a complete rewrite copies (an object whose entry leads to none left out, and the
// references to it dropped from the copy). A walk keeps its own list of references still to
// visit, so long chains of objects need no deep recursion; direct containers nest no deeper than
// the object parser makes them. Every walk marks an object before walking it, so cycles end.
#include <algorithm>
#include <cstring>
#include <utility>

#include "core/limits.h"
#include "core/obj_num_set.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "core/usage_map.h"

namespace {

class GraphWalk {
 public:
  explicit GraphWalk(CPDFParser* store) : store_(store) {}

  void Value(const CPDFObj* v) {
    if (v->tag == PDFOBJ_REF) {
      pending_.Append(v->ref);
    } else if (v->tag == PDFOBJ_ARRAY) {
      Array(v->array);
    } else if (v->tag == PDFOBJ_DICT) {
      Dict(v->dict);
    } else if (v->tag == PDFOBJ_STREAM) {
      Dict(&v->stream->dict);
    }
  }
  void Array(const CPDFArray* a) {
    for (int32_t i = 0; i < a->count; ++i) Value(a->At(i));
  }
  void Dict(const CPDFDict* d) {
    for (int32_t i = 0; i < d->count; ++i) Value(d->ValueAt(i));
  }
  void Push(const CPDFRef& ref) { pending_.Append(ref); }

  // Visits the references found until none is left.
  void Drain() {
    while (!pending_.Empty()) {
      const CPDFRef ref = pending_.Last();
      pending_.RemoveLast();
      if (!Enter(ref)) continue;
      CPDFObj value;
      store_->FetchObject(value, ref);
      Fetched(value);
      Value(&value);
    }
  }

 protected:
  ~GraphWalk() = default;
  // Marks the object; false when it is not to be walked (marked already, or out of reach).
  virtual bool Enter(const CPDFRef& ref) = 0;
  virtual void Fetched(const CPDFObj& value) = 0;

  CPDFParser* store_;

 private:
  CKLArray<CPDFRef> pending_;
};

class UsageWalk final : public GraphWalk {
 public:
  UsageWalk(CPDFParser* store, CPDFUsageMap* map) : GraphWalk(store), map_(map) {}

 private:
  bool Enter(const CPDFRef& ref) override {
    flags_ = ref.num > 0 && ref.num < store_->entryCount ? map_->At(ref.num) : nullptr;
    if (!flags_ || (*flags_ & CPDFUsageMap::kVisited)) return false;
    if (std::find(map_->excluded.begin(), map_->excluded.end(), ref.num) != map_->excluded.end()) {
      return false;
    }
    *flags_ |= CPDFUsageMap::kVisited;
    return true;
  }
  void Fetched(const CPDFObj& value) override {
    if (value.tag != PDFOBJ_STREAM && !map_->noObjectStreams) *flags_ |= CPDFUsageMap::kObjectStream;
  }

  CPDFUsageMap* map_;
  uint8_t* flags_ = nullptr;  // of the object just entered
};

class ReachWalk final : public GraphWalk {
 public:
  ReachWalk(CPDFParser* store, CPDFObjNumSet* set) : GraphWalk(store), set_(set) {}

  int64_t beyond = 0;  // the first number past the limit a reference named

 private:
  bool Enter(const CPDFRef& ref) override {
    if (ref.num > kl_limits::kMaxObjectNumber && beyond == 0) beyond = ref.num;
    if (ref.num < 0 || set_->Contains(ref.num)) return false;
    const CPDFXRefEntry* entry = store_->GetXRefEntry(static_cast<uint32_t>(ref.num));
    if (!entry || entry->type == kXRefUnset) return false;
    // A compressed object needs the object stream that holds it.
    if (entry->type == kXRefCompressed) Push(CPDFRef{static_cast<int32_t>(entry->offset), 0});
    entered_ = ref.num;
    return set_->Add(ref.num);
  }
  // An object whose entry leads to no object of its number is none: it leaves the set again.
  void Fetched(const CPDFObj& value) override {
    if (value.IsNull() && Absent(entered_)) set_->Remove(entered_);
  }
  // True when the entry of number gives no object: none, a position beyond the source or without
  // a header of that number, or a place in an object stream that is itself absent.
  bool Absent(int32_t number, bool inObjectStream = false) {
    const CPDFXRefEntry* entry = store_->GetXRefEntry(static_cast<uint32_t>(number));
    if (!entry || entry->type == kXRefUnset) return true;
    if (entry->IsInMemory()) return false;
    if (entry->type == kXRefCompressed) {
      if (inObjectStream) return false;
      return entry->offset < 0 || entry->offset > kl_limits::kMaxObjectNumber ||
             Absent(static_cast<int32_t>(entry->offset), true);
    }
    CKLStream* source = store_->source;
    return store_->missingHeaders.Contains(number) || !source || entry->offset >= source->GetSize(source);
  }

  CPDFObjNumSet* set_;
  int32_t entered_ = 0;
};

// The objects made since the open that a walk from the objects in memory reaches, through such
// objects only: the file's own objects cannot refer to a number it never defined.
class AddedWalk final : public GraphWalk {
 public:
  AddedWalk(CPDFParser* store, CPDFObjNumSet* set) : GraphWalk(store), set_(set) {}

  bool whole = true;  // false when the set could not hold a number

 private:
  bool Enter(const CPDFRef& ref) override {
    if (set_->Contains(ref.num)) return false;
    const CPDFXRefEntry* entry = store_->FindEntry(ref.num);
    if (!entry || !entry->IsInMemory() || !store_->newObjs[entry->offset]->added) return false;
    if (set_->Add(ref.num)) return true;
    whole = false;
    return false;
  }
  void Fetched(const CPDFObj&) override {}

  CPDFObjNumSet* set_;
};

// Drops the references to numbers outside `kept`: such an item of an array becomes null, such an
// entry of a dictionary goes.
void DropReferences(CPDFObj& value, const CPDFObjNumSet& kept, int depth);

// A page's Contents array holds streams only: an item that names nothing goes, where a null
// would stand for a stream that is not there.
void DropStreamItems(CPDFArray& array, const CPDFObjNumSet& kept) {
  int32_t n = 0;
  for (int32_t i = 0; i < array.count; ++i) {
    CPDFObj& item = array.items[i];
    if (item.tag == PDFOBJ_NULL || (item.tag == PDFOBJ_REF && !kept.Contains(item.ref.num))) {
      item.Clear();
    } else if (n++ != i) {
      array.items[n - 1] = std::move(item);
    }
  }
  array.count = n;
}

void DropReferencesIn(CPDFDict& dict, const CPDFObjNumSet& kept, int depth) {
  for (int32_t i = dict.count - 1; i >= 0; --i) {
    CPDFObj* v = dict.ValueAt(i);
    if (v->tag == PDFOBJ_REF && !kept.Contains(v->ref.num)) {
      dict.RemoveAt(i);
    } else if (v->tag == PDFOBJ_ARRAY && std::strcmp(dict.KeyAt(i), "Contents") == 0) {
      DropStreamItems(*v->array, kept);
    } else {
      DropReferences(*v, kept, depth + 1);
    }
  }
}

void DropReferences(CPDFObj& value, const CPDFObjNumSet& kept, int depth) {
  if (depth > kl_limits::kMaxParseDepth) return;
  if (value.tag == PDFOBJ_REF) {
    if (!kept.Contains(value.ref.num)) value.Clear();
  } else if (value.tag == PDFOBJ_ARRAY) {
    for (int32_t i = 0; i < value.array->count; ++i) DropReferences(value.array->items[i], kept, depth + 1);
  } else if (value.tag == PDFOBJ_DICT) {
    DropReferencesIn(*value.dict, kept, depth);
  } else if (value.tag == PDFOBJ_STREAM) {
    DropReferencesIn(value.stream->dict, kept, depth);
  }
}

}  // namespace

void CPDFParser::MarkObject(CPDFUsageMap* map, const CPDFRef& ref) {
  UsageWalk walk(this, map);
  walk.Push(ref);
  walk.Drain();
}

void CPDFParser::MarkDict(CPDFUsageMap* map, const CPDFDict* dict) {
  if (!dict) return;
  UsageWalk walk(this, map);
  walk.Dict(dict);
  walk.Drain();
}

void CPDFParser::MarkArray(CPDFUsageMap* map, const CPDFArray* array) {
  if (!array) return;
  UsageWalk walk(this, map);
  walk.Array(array);
  walk.Drain();
}

int64_t CPDFParser::MarkReachable(CPDFObjNumSet* set, const CPDFRef& ref) {
  ReachWalk walk(this, set);
  walk.Push(ref);
  walk.Drain();
  return walk.beyond;
}

int64_t CPDFParser::MarkReachableDict(CPDFObjNumSet* set, const CPDFDict* dict) {
  if (!dict) return 0;
  ReachWalk walk(this, set);
  walk.Dict(dict);
  walk.Drain();
  return walk.beyond;
}

bool CPDFParser::MarkAddedInUse(CPDFObjNumSet* set) {
  AddedWalk walk(this, set);
  for (const CPDFObj* value : {&root, &info, &encrypt}) walk.Value(value);
  for (const CPDFNewObj* slot : newObjs) {
    if (!slot->added) walk.Value(&slot->value);
  }
  walk.Drain();
  return walk.whole;
}

bool CPDFParser::OnlyAnnotateChanges() {
  bool any = false;
  for (const CPDFNewObj* slot : newObjs) any = any || (slot->unsaved && slot->otherChange);
  if (!any) return true;
  CPDFObjNumSet inUse;
  const bool whole = MarkAddedInUse(&inUse);
  for (const CPDFNewObj* slot : newObjs) {
    if (!slot->unsaved || !slot->otherChange) continue;
    if (!slot->added || !whole || inUse.Contains(slot->number)) return false;
  }
  return true;
}

void CPDFParser::DropReferencesOutside(CPDFObj& value, const CPDFObjNumSet& kept) {
  DropReferences(value, kept, 0);
}

void CPDFParser::MarkReachableArray(CPDFObjNumSet* set, const CPDFArray* array) {
  if (!array) return;
  ReachWalk walk(this, set);
  walk.Array(array);
  walk.Drain();
}
