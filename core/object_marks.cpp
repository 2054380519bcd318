// The usage marks of a save: an object and everything it refers to. The walk keeps its own list
// of references still to visit, so long chains of objects need no deep recursion; direct
// containers nest no deeper than the object parser makes them.
#include <algorithm>

#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/usage_map.h"

namespace {

class MarkWalk {
 public:
  MarkWalk(CPDFParser* store, CPDFUsageMap* map) : store_(store), map_(map) {}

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

  // Visits the references found until none is left.
  void Drain() {
    while (!pending_.Empty()) {
      const CPDFRef ref = pending_.Last();
      pending_.RemoveLast();
      Visit(ref);
    }
  }
  void Push(const CPDFRef& ref) { pending_.Append(ref); }

 private:
  void Visit(const CPDFRef& ref) {
    uint8_t* flags = ref.num > 0 && ref.num < store_->entryCount ? map_->At(ref.num) : nullptr;
    if (!flags || (*flags & CPDFUsageMap::kVisited)) return;
    if (std::find(map_->excluded.begin(), map_->excluded.end(), ref.num) != map_->excluded.end()) return;
    *flags |= CPDFUsageMap::kVisited;
    CPDFObj value;
    store_->FetchObject(value, ref);
    if (value.tag != PDFOBJ_STREAM && !map_->noObjectStreams) *flags |= CPDFUsageMap::kObjectStream;
    Value(&value);
  }

  CPDFParser* store_;
  CPDFUsageMap* map_;
  CKLArray<CPDFRef> pending_;
};

}  // namespace

void CPDFParser::MarkObject(CPDFUsageMap* map, const CPDFRef& ref) {
  MarkWalk walk(this, map);
  walk.Push(ref);
  walk.Drain();
}

void CPDFParser::MarkDict(CPDFUsageMap* map, const CPDFDict* dict) {
  if (!dict) return;
  MarkWalk walk(this, map);
  walk.Dict(dict);
  walk.Drain();
}

void CPDFParser::MarkArray(CPDFUsageMap* map, const CPDFArray* array) {
  if (!array) return;
  MarkWalk walk(this, map);
  walk.Array(array);
  walk.Drain();
}
