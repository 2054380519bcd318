#include "com/kelvo_outline.h"

void* CKelvoOutline::KLFindInterface(REFIID riid) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, IID_IKelvoOutline)) {
    return static_cast<IKelvoOutline*>(this);
  }
  return nullptr;
}

// The members below are not built yet.
HRESULT CKelvoOutline::PDFOpen(IKelvoDoc*, VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CKelvoOutline::PDFClose() { return E_NOTIMPL; }
