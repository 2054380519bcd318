// Walks of the object graph: the usage marks of a save (an object and everything it refers to,
// with the bit that lets it into an object stream) and the set of objects reachable from a
// reference, which a complete rewrite copies. A walk keeps its own list of references still to
// visit, so long chains of objects need no deep recursion; direct containers nest no deeper than
// the object parser makes them. Every walk marks an object before walking it, so cycles end.
#include <algorithm>

#include "core/obj_num_set.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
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

 private:
  bool Enter(const CPDFRef& ref) override {
    if (ref.num < 0 || set_->Contains(ref.num)) return false;
    const CPDFXRefEntry* entry = store_->GetXRefEntry(static_cast<uint32_t>(ref.num));
    if (!entry || entry->type == kXRefUnset) return false;
    // A compressed object needs the object stream that holds it.
    if (entry->type == kXRefCompressed) Push(CPDFRef{static_cast<int32_t>(entry->offset), 0});
    return set_->Add(ref.num);
  }
  void Fetched(const CPDFObj&) override {}

  CPDFObjNumSet* set_;
};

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

void CPDFParser::MarkReachable(CPDFObjNumSet* set, const CPDFRef& ref) {
  ReachWalk walk(this, set);
  walk.Push(ref);
  walk.Drain();
}

void CPDFParser::MarkReachableDict(CPDFObjNumSet* set, const CPDFDict* dict) {
  if (!dict) return;
  ReachWalk walk(this, set);
  walk.Dict(dict);
  walk.Drain();
}

void CPDFParser::MarkReachableArray(CPDFObjNumSet* set, const CPDFArray* array) {
  if (!array) return;
  ReachWalk walk(this, set);
  walk.Array(array);
  walk.Drain();
}
