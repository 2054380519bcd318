/*
 * Wraps one page of an open document as a COM object: Create ties the page, its index and a
 * document reference together, and FinalRelease hands the page back to that document.
 */
#include "com/kelvo_page.h"

#include "com/shared_doc.h"
#include "core/pdf_doc.h"

// On success the object takes over `page`; on failure it stays with the caller.
HRESULT CKelvoPage::Create(CKLSharedDoc* doc, CPDFPage* page, int32_t index, IKelvoPage** out) {
  *out = nullptr;
  if (!doc || !page) return E_INVALIDARG;
  CComObject<CKelvoPage>* object = nullptr;
  HRESULT hr = CComObject<CKelvoPage>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  doc->AddRef();
  object->m_doc = doc;
  object->m_page = page;
  object->m_index = index;
  object->AddRef();
  *out = object;
  return S_OK;
}

void* CKelvoPage::KLFindInterface(REFIID riid) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, IID_IKelvoPage)) {
    return static_cast<IKelvoPage*>(this);
  }
  if (IsEqualIID(riid, IID_IKLPageIndex)) return static_cast<IKLPageIndex*>(this);
  return nullptr;
}

HRESULT CKelvoPage::GetPageIndex(LONG* index) {
  if (!index) return E_POINTER;
  *index = m_index;
  return m_doc ? S_OK : E_FAIL;
}

void CKelvoPage::FinalRelease() {
  if (!m_doc) return;
  // The page goes back first, since dropping the reference may destroy the document.
  m_doc->doc->ReleasePage(m_page);
  m_doc->Release();
  m_doc = nullptr;
  m_page = nullptr;
}
