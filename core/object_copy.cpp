// Resolved copies: dictionaries and arrays with every reference replaced by the value it names,
// and the self-contained dictionary of an annotation for export. A reference back to an object
// still being copied on the current path is left out, and so is anything beyond the copy's depth
// or value budget: objects shared many times over would otherwise expand without bound.
#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "filters/pdf_stream.h"

namespace {

// Decoded rich text taken into an exported annotation.
constexpr int64_t kRichTextLimit = 0x1000000;

class ResolvedCopy {
 public:
  explicit ResolvedCopy(CPDFParser* store) : store_(store) {}

  // Puts a number on the path, as the object the copy starts from.
  void Enter(int32_t number) { path_.Append(number); }

  void Dict(CPDFDict* target, const CPDFDict* source, int depth) {
    for (int32_t i = 0; i < source->count; ++i) {
      CPDFObj fetched;
      const int32_t number = Resolve(source->ValueAt(i), fetched);
      const CPDFObj* v = fetched.IsNull() ? source->ValueAt(i) : &fetched;
      if (number >= 0) Put(target, source->KeyAt(i), v, depth);
      if (number > 0) path_.RemoveLast();
    }
  }

  void Array(CPDFArray* target, const CPDFArray* source, int depth) {
    for (int32_t i = 0; i < source->count; ++i) {
      CPDFObj fetched;
      const int32_t number = Resolve(source->At(i), fetched);
      const CPDFObj* v = fetched.IsNull() ? source->At(i) : &fetched;
      if (number >= 0) Append(target, v, depth);
      if (number > 0) path_.RemoveLast();
    }
  }

 private:
  // For a reference: fetches what it names into `fetched` and puts its number on the path
  // (returned); -1 when it is left out (no store, a cycle, nothing fetched). 0 for a direct value.
  int32_t Resolve(const CPDFObj* v, CPDFObj& fetched) {
    if (v->tag != PDFOBJ_REF) return 0;
    if (!store_ || v->ref.num <= 0) return -1;
    for (int32_t number : path_) {
      if (number == v->ref.num) return -1;
    }
    store_->FetchObject(fetched, v->ref);
    if (fetched.IsNull() || !path_.Append(v->ref.num)) {
      fetched.Clear();
      return -1;
    }
    return v->ref.num;
  }

  // Counts one value against the budget; false once it is spent.
  bool Spend() {
    if (budget_ <= 0) return false;
    --budget_;
    return true;
  }

  void Put(CPDFDict* target, const char* key, const CPDFObj* v, int depth) {
    if (!Spend()) return;
    switch (v->tag) {
      case PDFOBJ_BOOL:
      case PDFOBJ_INT:
      case PDFOBJ_REAL:
      case PDFOBJ_STRING:
      case PDFOBJ_NAME: target->SetValue(key, v); return;
      case PDFOBJ_ARRAY:
      case PDFOBJ_DICT: {
        if (depth >= kl_limits::kMaxParseDepth) return;
        CPDFObj* slot = Slot(target, key);
        if (!slot) return;
        Nest(slot, v, depth);
        return;
      }
      default: return;  // null, stream, keyword, unresolved reference
    }
  }

  void Append(CPDFArray* target, const CPDFObj* v, int depth) {
    if (!Spend()) return;
    switch (v->tag) {
      case PDFOBJ_BOOL:
      case PDFOBJ_INT:
      case PDFOBJ_REAL:
      case PDFOBJ_STRING:
      case PDFOBJ_NAME: target->Append(v); return;
      case PDFOBJ_ARRAY:
      case PDFOBJ_DICT: {
        if (depth >= kl_limits::kMaxParseDepth) return;
        CPDFObj empty;
        const int32_t before = target->count;
        target->Append(&empty);
        if (target->count != before + 1) return;
        Nest(target->At(before), v, depth);
        return;
      }
      default: return;
    }
  }

  // Fills slot (null) with the resolved copy of a container; the child's block stays where it is
  // while the parent grows, so it is filled in place.
  void Nest(CPDFObj* slot, const CPDFObj* v, int depth) {
    if (v->tag == PDFOBJ_ARRAY) {
      slot->SetArray(nullptr);
      if (slot->tag == PDFOBJ_ARRAY) Array(slot->array, v->array, depth + 1);
    } else {
      slot->SetDict(nullptr);
      if (slot->tag == PDFOBJ_DICT) Dict(slot->dict, v->dict, depth + 1);
    }
  }

  static CPDFObj* Slot(CPDFDict* target, const char* key) {
    int32_t index = 0;
    if (target->Search(key, &index)) return target->ValueAt(index);
    return target->InsertKey(key, index);
  }

  CPDFParser* store_;
  CKLArray<int32_t> path_;  // numbers being copied, outermost first
  int64_t budget_ = kl_limits::kMaxCopiedValues;
};

}  // namespace

void CPDFParser::CopyDictResolved(CPDFParser* store, CPDFDict* target, const CPDFDict* source) {
  if (!target || !source) return;
  ResolvedCopy(store).Dict(target, source, 0);
}

void CPDFParser::CopyArrayResolved(CPDFParser* store, CPDFArray* target, const CPDFArray* source) {
  if (!target || !source) return;
  ResolvedCopy(store).Array(target, source, 0);
}

int32_t CPDFParser::ExportAnnotDict(CPDFDict* target, const CPDFRef& ref) {
  CPDFObj annot;
  FetchObject(annot, ref);
  if (annot.tag != PDFOBJ_DICT || !target) return 0;
  CPDFDict* dict = annot.dict;
  // What ties the annotation to this document: its page, appearances, structure and relations.
  for (const char* key : {"P", "AP", "AS", "StructParent", "OC", "Popup", "IRT", "R"}) {
    dict->SetValue(key, nullptr);
  }
  CPDFObj richText;
  CopyResolved(this, richText, dict->Find("RC"));
  if (richText.tag == PDFOBJ_STREAM) {
    if (CPDFStream* stage = OpenStream(richText.stream)) {
      int64_t length = 0;
      uint8_t* data = CPDFStream::ReadAll(stage, kRichTextLimit, &length);
      delete stage;
      if (data) dict->SetString("RC", data, static_cast<int32_t>(length));
      KLFree(data);
    }
  }
  ResolvedCopy copy(this);
  copy.Enter(ref.num);
  copy.Dict(target, dict, 0);
  return 1;
}
