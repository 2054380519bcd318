// KelvoPage: one page of an open document, held referenced for as long as the host keeps the
// object. Free-threaded (atomic reference count), creatable and aggregatable.
#pragma once

#include "com/kelvo_idl.h"
#include "platform/atl_object.h"

class CKelvoPage : public CComObjectRootEx<CComMultiThreadModel>,
                   public IDispatchImpl<IKelvoPage, &IID_IKelvoPage, &LIBID_KelvoLib, 1, 0> {
 public:
  void* KLFindInterface(REFIID riid);
};
