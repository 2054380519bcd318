// KelvoOutline: the control that shows a document's outline as a tree. Apartment-threaded,
// creatable and aggregatable; its events go out through _IKelvoOutlineEvents.
#pragma once

#include "com/kelvo_idl.h"
#include "platform/atl_object.h"

class CKelvoOutline
    : public CComObjectRootEx<CComSingleThreadModel>,
      public IDispatchImpl<IKelvoOutline, &IID_IKelvoOutline, &LIBID_KelvoLib, 1, 0> {
 public:
  void* KLFindInterface(REFIID riid);

  HRESULT STDMETHODCALLTYPE PDFOpen(IKelvoDoc* doc, VARIANT_BOOL* ret) override;
  HRESULT STDMETHODCALLTYPE PDFClose() override;
};
