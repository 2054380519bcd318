#include "com/kelvo_doc.h"

void* CKelvoDoc::KLFindInterface(REFIID riid) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, IID_IKelvoDoc)) {
    return static_cast<IKelvoDoc*>(this);
  }
  return nullptr;
}

// The members below are not built yet.
HRESULT CKelvoDoc::OpenPath(BSTR, BSTR, KELVO_ERROR*) { return E_NOTIMPL; }
HRESULT CKelvoDoc::OpenStream(IStream*, BSTR, KELVO_ERROR*) { return E_NOTIMPL; }
HRESULT CKelvoDoc::SaveAs(BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CKelvoDoc::Close() { return E_NOTIMPL; }
HRESULT CKelvoDoc::GetPageWidth(LONG, FLOAT*) { return E_NOTIMPL; }
HRESULT CKelvoDoc::GetPageHeight(LONG, FLOAT*) { return E_NOTIMPL; }
HRESULT CKelvoDoc::get_PageCount(LONG*) { return E_NOTIMPL; }
HRESULT CKelvoDoc::get_Writeable(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CKelvoDoc::RenderPage(LONG, BSTR, FLOAT, VARIANT_BOOL*) { return E_NOTIMPL; }

HRESULT CKelvoDoc::GetMeta(BSTR, BSTR* ret) {
  if (ret) *ret = nullptr;
  return E_NOTIMPL;
}

HRESULT CKelvoDoc::GetPage(LONG, IKelvoPage** page) {
  if (page) *page = nullptr;
  return E_NOTIMPL;
}

HRESULT CKelvoDoc::Save(VARIANT_BOOL*) { return E_NOTIMPL; }
