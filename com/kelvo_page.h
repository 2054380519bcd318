// KelvoPage: one page of an open document, held referenced for as long as the host keeps the
// object. Free-threaded (atomic reference count), creatable and aggregatable; one made by its
// class factory refers to nothing.
#pragma once

#include <cstdint>

#include "com/kelvo_idl.h"
#include "com/page_index.h"
#include "platform/atl_object.h"

class CKLSharedDoc;
class CPDFPage;

class CKelvoPage : public CComObjectRootEx<CComMultiThreadModel>,
                   public IDispatchImpl<IKelvoPage, &IID_IKelvoPage, &LIBID_KelvoLib, 1, 0>,
                   public IKLPageIndex {
 public:
  // A page object for `page`, page `index` of the document, taking over one page reference of it, with one reference on
  // `doc`; it keeps the document alive after its owner closes it, so the page reference can
  // always be given back. `*out` carries one reference. On failure the page reference stays the
  // caller's.
  static HRESULT Create(CKLSharedDoc* doc, CPDFPage* page, int32_t index, IKelvoPage** out);

  void* KLFindInterface(REFIID riid);
  // The last release gives the page reference back, then the document reference.
  void FinalRelease();

  HRESULT STDMETHODCALLTYPE GetPageIndex(LONG* index) override;

 private:
  CKLSharedDoc* m_doc = nullptr;
  CPDFPage* m_page = nullptr;
  int32_t m_index = -1;
};
