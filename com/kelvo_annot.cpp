#include "com/kelvo_annot.h"

void* CKelvoAnnot::KLFindInterface(REFIID riid) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, IID_IKelvoAnnot)) {
    return static_cast<IKelvoAnnot*>(this);
  }
  return nullptr;
}

namespace {

HRESULT NoText(BSTR* out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

}  // namespace

// The members below are not built yet.
HRESULT CKelvoAnnot::get_Hidden(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CKelvoAnnot::put_Hidden(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CKelvoAnnot::get_Locked(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CKelvoAnnot::put_Locked(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CKelvoAnnot::get_Type(LONG*) { return E_NOTIMPL; }
HRESULT CKelvoAnnot::get_ReadOnly(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CKelvoAnnot::put_ReadOnly(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CKelvoAnnot::get_StrokeColor(ULONG*) { return E_NOTIMPL; }
HRESULT CKelvoAnnot::put_StrokeColor(ULONG) { return E_NOTIMPL; }
HRESULT CKelvoAnnot::get_FillColor(ULONG*) { return E_NOTIMPL; }
HRESULT CKelvoAnnot::put_FillColor(ULONG) { return E_NOTIMPL; }
HRESULT CKelvoAnnot::get_StrokeWidth(FLOAT*) { return E_NOTIMPL; }
HRESULT CKelvoAnnot::put_StrokeWidth(FLOAT) { return E_NOTIMPL; }
HRESULT CKelvoAnnot::GetStrokeDash(FLOAT*, LONG, LONG*) { return E_NOTIMPL; }
HRESULT CKelvoAnnot::SetStrokeDash(FLOAT*, LONG, VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CKelvoAnnot::get_PopupText(BSTR* pVal) { return NoText(pVal); }
HRESULT CKelvoAnnot::put_PopupText(BSTR) { return E_NOTIMPL; }
HRESULT CKelvoAnnot::get_PopupLabel(BSTR* pVal) { return NoText(pVal); }
HRESULT CKelvoAnnot::put_PopupLabel(BSTR) { return E_NOTIMPL; }
HRESULT CKelvoAnnot::get_PopupSubj(BSTR* pVal) { return NoText(pVal); }
HRESULT CKelvoAnnot::put_PopupSubj(BSTR) { return E_NOTIMPL; }
