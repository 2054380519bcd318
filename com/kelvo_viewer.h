// KelvoViewer: the control that shows an open document. Apartment-threaded, creatable and
// aggregatable; its events go out through _IKelvoViewerEvents.
#pragma once

#include "com/kelvo_idl.h"
#include "platform/atl_object.h"

class CKelvoViewer : public CComObjectRootEx<CComSingleThreadModel>,
                     public IDispatchImpl<IKelvoViewer, &IID_IKelvoViewer, &LIBID_KelvoLib, 1, 0> {
 public:
  void* KLFindInterface(REFIID riid);

  HRESULT STDMETHODCALLTYPE PDFOpen(IKelvoDoc* doc, KELVO_VIEWMODE vmode, LONG pageGap,
                                    VARIANT_BOOL* ret) override;
  HRESULT STDMETHODCALLTYPE PDFClose() override;
  HRESULT STDMETHODCALLTYPE get_PDFViewMode(KELVO_VIEWMODE* pVal) override;
  HRESULT STDMETHODCALLTYPE put_PDFViewMode(KELVO_VIEWMODE value) override;
  HRESULT STDMETHODCALLTYPE get_PDFScale(FLOAT* pVal) override;
  HRESULT STDMETHODCALLTYPE put_PDFScale(FLOAT value) override;
  HRESULT STDMETHODCALLTYPE get_PDFTool(KELVO_TOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE put_PDFTool(KELVO_TOOL value) override;
  HRESULT STDMETHODCALLTYPE PDFSearch(BSTR pat, VARIANT_BOOL match_case, VARIANT_BOOL whole_word,
                                      KELVO_SEARCHDIR dir, VARIANT_BOOL* ret) override;
  HRESULT STDMETHODCALLTYPE PDFJump(LONG pageno, FLOAT top, VARIANT_BOOL* ret) override;
  HRESULT STDMETHODCALLTYPE PDFCopyText(VARIANT_BOOL* ret) override;
  HRESULT STDMETHODCALLTYPE PDFChangeView(KELVO_VIEWOP ret) override;
};
