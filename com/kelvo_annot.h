// KelvoAnnot: one annotation on a page, as the viewer hands it to the host. Free-threaded
// (atomic reference count), creatable and aggregatable; one made by its class factory refers to
// nothing and answers 0, 0.0 or a null text.
//
// The object keeps what it stands for alive itself: a reference on the document, one on the
// page and one content lock of the page, whose annotations live as long as its content is
// locked. Once the document's owner closes it, every accessor answers as for no annotation. Each
// accessor runs under the document lock, as the viewer's render thread draws the annotations
// under it. Without the right to annotate (an encrypted document opened without its owner
// password), no setter changes anything.
#pragma once

#include <cstdint>

#include "com/kelvo_idl.h"
#include "platform/atl_object.h"

class CKLBytes;
class CKLSharedDoc;
class CPDFAnnot;
class CPDFPage;

class CKelvoAnnot : public CComObjectRootEx<CComMultiThreadModel>,
                    public IDispatchImpl<IKelvoAnnot, &IID_IKelvoAnnot, &LIBID_KelvoLib, 1, 0> {
 public:
  // A KelvoAnnot for `annot`, an annotation of page `pageIndex` of `doc` that the caller holds
  // loaded; `*out` carries one reference. E_INVALIDARG when the annotation is not one of that
  // page's, E_FAIL when the page cannot be had.
  static HRESULT Create(CKLSharedDoc* doc, int32_t pageIndex, const CPDFAnnot* annot, IKelvoAnnot** out);

  void* KLFindInterface(REFIID riid);
  // The last release gives back the content lock, the page and the document.
  void FinalRelease();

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

 private:
  class Access;
  HRESULT GetText(const CKLBytes* (CPDFAnnot::*getter)() const, BSTR* out);
  HRESULT PutText(bool (CPDFAnnot::*setter)(const void*, int32_t), BSTR value);

  CKLSharedDoc* m_doc = nullptr;
  CPDFPage* m_page = nullptr;
  CPDFAnnot* m_annot = nullptr;
  int32_t m_pageIndex = -1;
};
