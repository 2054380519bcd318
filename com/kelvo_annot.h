// KelvoAnnot: one annotation on a page, as the viewer hands it to the host. Free-threaded
// (atomic reference count), creatable and aggregatable.
#pragma once

#include "com/kelvo_idl.h"
#include "platform/atl_object.h"

class CKelvoAnnot : public CComObjectRootEx<CComMultiThreadModel>,
                    public IDispatchImpl<IKelvoAnnot, &IID_IKelvoAnnot, &LIBID_KelvoLib, 1, 0> {
 public:
  void* KLFindInterface(REFIID riid);

  HRESULT STDMETHODCALLTYPE get_Hidden(VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE put_Hidden(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_Locked(VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE put_Locked(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_Type(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE get_ReadOnly(VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE put_ReadOnly(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_StrokeColor(ULONG* pVal) override;
  HRESULT STDMETHODCALLTYPE put_StrokeColor(ULONG value) override;
  HRESULT STDMETHODCALLTYPE get_FillColor(ULONG* pVal) override;
  HRESULT STDMETHODCALLTYPE put_FillColor(ULONG value) override;
  HRESULT STDMETHODCALLTYPE get_StrokeWidth(FLOAT* pVal) override;
  HRESULT STDMETHODCALLTYPE put_StrokeWidth(FLOAT value) override;
  HRESULT STDMETHODCALLTYPE GetStrokeDash(FLOAT* dash, LONG dash_cnt, LONG* len) override;
  HRESULT STDMETHODCALLTYPE SetStrokeDash(FLOAT* dash, LONG dash_cnt, VARIANT_BOOL* ret) override;
  HRESULT STDMETHODCALLTYPE get_PopupText(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_PopupText(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_PopupLabel(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_PopupLabel(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_PopupSubj(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_PopupSubj(BSTR value) override;
};
