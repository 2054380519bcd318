#include "com/shared_doc.h"

#include <new>

#include "core/pdf_doc.h"
#include "core/stream.h"
#include "security/sec_hand_std.h"

CKLSharedDoc* CKLSharedDoc::Create(CPDFDoc* doc, CKLStream* stream, CPDFSecHandStd* secHand) {
  return new (std::nothrow) CKLSharedDoc(doc, stream, secHand);
}

void CKLSharedDoc::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// The document reads through the stream and the handler until it is gone.
CKLSharedDoc::~CKLSharedDoc() {
  delete doc;
  delete stream;
  delete secHand;
}

bool CKLSharedDoc::Permits(int32_t bits) const {
  if (!doc->store.IsEncrypted() || !doc->store.secHand) return true;
  return secHand->Permits(bits);
}
