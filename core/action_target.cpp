// Target dictionaries: the chain of steps from a document to an embedded one, read through T.
#include "core/action_target.h"

#include <new>
#include <utility>

#include "core/int_set.h"
#include "core/limits.h"
#include "core/pdf_parser.h"

namespace {

// False when `value` refers to a dictionary already on the path (or the path cannot grow).
bool EnterPath(CKLIntSet& path, CPDFParser* store, const CPDFObj* value) {
  if (!store || value->tag != PDFOBJ_REF) return true;
  return path.Insert(value->ref.num) == 1;
}

void LoadEntries(CPDFActionTarget& target, CPDFParser* store, const CPDFDict& dict) {
  CPDFObj value;
  CPDFParser::CopyResolved(store, value, dict.Find("R"));
  target.relation = value.IsName("P") ? 1 : 0;
  CPDFParser::GetBytes(store, target.embeddedName, dict.Find("N"));
  CPDFParser::CopyResolved(store, value, dict.Find("P"));
  if (value.tag == PDFOBJ_STRING) target.pageDestName.Copy(&value.str);
  if (value.tag == PDFOBJ_INT) target.pageIndex = value.Int32();
  CPDFParser::CopyResolved(store, value, dict.Find("A"));
  if (value.tag == PDFOBJ_STRING) target.annotName.Copy(&value.str);
  if (value.tag == PDFOBJ_INT) target.annotIndex = value.Int32();
}

}  // namespace

void CPDFActionTarget::Clear() {
  embeddedName.Clear();
  pageDestName.Clear();
  annotName.Clear();
  // One record at a time, so that a long chain is not destroyed one call level per record.
  CPDFActionTarget* rest = next;
  next = nullptr;
  while (rest) {
    CPDFActionTarget* after = rest->next;
    rest->next = nullptr;
    delete rest;
    rest = after;
  }
}

void CPDFActionTarget::Load(CPDFParser* store, const CPDFObj* value) {
  // The chain is read in a loop, in place; the dictionaries met on it end a T that leads back.
  CKLIntSet path;
  if (!value || !EnterPath(path, store, value)) return;
  CPDFObj holder;
  const CPDFObj* current = CPDFParser::Resolve(store, value, holder);
  CPDFActionTarget* target = this;
  for (int depth = 1; current->tag == PDFOBJ_DICT; ++depth) {
    LoadEntries(*target, store, *current->dict);
    const CPDFObj* t = current->dict->Find("T");
    if (!t || depth >= kl_limits::kMaxActionNesting || !EnterPath(path, store, t)) return;
    target->next = new (std::nothrow) CPDFActionTarget;
    if (!target->next) return;
    target = target->next;
    CPDFObj fetched;
    current = CPDFParser::Resolve(store, t, fetched);
    if (current == &fetched) {
      // t lies in what holder keeps: replaced only now that it is read.
      holder = std::move(fetched);
      current = &holder;
    }
  }
}
