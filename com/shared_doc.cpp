/*
 * Keeps the document, stream and handler alive under one atomic count and lets views catch up on
 * changed boxes. NoteChange writes into a ring under the lock and advances the serial; a view
 * passes the serial it last got to ChangesSince and keeps the returned one for its next call.
 */
#include "com/shared_doc.h"

#include <new>

#include "core/pdf_doc.h"
#include "core/stream.h"
#include "security/sec_hand_std.h"

CKLSharedDoc* CKLSharedDoc::Create(CPDFDoc* doc, CKLStream* stream, CPDFSecHandStd* secHand) {
  return new (std::nothrow) CKLSharedDoc(doc, stream, secHand);
}

void CKLSharedDoc::Release() {
  // fetch_sub returns the count before the subtraction, so 1 marks the last holder;
  // acquire-release ordering makes the other holders' earlier writes visible to the delete.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

CKLSharedDoc::CKLSharedDoc(CPDFDoc* d, CKLStream* s, CPDFSecHandStd* h) : doc(d), stream(s), secHand(h) {
  InitializeCriticalSection(&changesLock_);
}

// The document reads through the stream and the handler until it is gone.
CKLSharedDoc::~CKLSharedDoc() {
  delete doc;
  delete stream;
  delete secHand;
  DeleteCriticalSection(&changesLock_);
}

void CKLSharedDoc::NoteChange(int32_t page, const CKLRect& box) {
  CKLCriticalSectionLock held(&changesLock_);
  // The 65th change, serial 64, lands in slot 0 again and replaces the oldest.
  changes_[changeSerial_ % kKeptChanges] = Change{page, box};
  ++changeSerial_;
}

uint64_t CKLSharedDoc::ChangesSince(uint64_t seen, CKLArray<Change>* out) const {
  CKLCriticalSectionLock held(&changesLock_);
  if (seen >= changeSerial_) return changeSerial_;
  // With 74 changes noted, a view at 10 still gets all 64; at 9 it has lost one and gets the page
  // -1 entry.
  if (changeSerial_ - seen > kKeptChanges) {
    CKLRect all;
    all.SetEmpty();
    out->Append(Change{-1, all});
    return changeSerial_;
  }
  for (uint64_t n = seen; n < changeSerial_; ++n) out->Append(changes_[n % kKeptChanges]);
  return changeSerial_;
}

uint64_t CKLSharedDoc::ChangeSerial() const {
  CKLCriticalSectionLock held(&changesLock_);
  return changeSerial_;
}

bool CKLSharedDoc::Permits(int32_t bits) const {
  if (!doc->store.IsEncrypted() || !doc->store.secHand) return true;
  return secHand->Permits(bits);
}

bool CKLSharedDoc::PermitsAll() const {
  if (!doc->store.IsEncrypted() || !doc->store.secHand) return true;
  return secHand->PermitsAll();
}
