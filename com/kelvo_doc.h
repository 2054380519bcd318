// KelvoDoc: the document object through which a host reaches the engine. Apartment-threaded,
// plain reference count, creatable and aggregatable.
#pragma once

#include "com/kelvo_idl.h"
#include "platform/atl_object.h"

class CKelvoDoc : public CComObjectRootEx<CComSingleThreadModel>,
                  public IDispatchImpl<IKelvoDoc, &IID_IKelvoDoc, &LIBID_KelvoLib, 1, 0> {
 public:
  void* KLFindInterface(REFIID riid);

  HRESULT STDMETHODCALLTYPE OpenPath(BSTR path, BSTR password, KELVO_ERROR* ret) override;
  HRESULT STDMETHODCALLTYPE OpenStream(IStream* stream, BSTR password, KELVO_ERROR* ret) override;
  HRESULT STDMETHODCALLTYPE SaveAs(BSTR path, VARIANT_BOOL* ret) override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE GetPageWidth(LONG pageno, FLOAT* ret) override;
  HRESULT STDMETHODCALLTYPE GetPageHeight(LONG pageno, FLOAT* ret) override;
  HRESULT STDMETHODCALLTYPE get_PageCount(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE get_Writeable(VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE RenderPage(LONG pageno, BSTR bmp_file, FLOAT scale,
                                       VARIANT_BOOL* ret) override;
  HRESULT STDMETHODCALLTYPE GetMeta(BSTR tag, BSTR* ret) override;
  HRESULT STDMETHODCALLTYPE GetPage(LONG pageno, IKelvoPage** page) override;
  HRESULT STDMETHODCALLTYPE Save(VARIANT_BOOL* ret) override;
};
