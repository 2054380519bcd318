#include "com/kelvo_viewer.h"

void* CKelvoViewer::KLFindInterface(REFIID riid) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, IID_IKelvoViewer)) {
    return static_cast<IKelvoViewer*>(this);
  }
  return nullptr;
}

// The members below are not built yet.
HRESULT CKelvoViewer::PDFOpen(IKelvoDoc*, KELVO_VIEWMODE, LONG, VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CKelvoViewer::PDFClose() { return E_NOTIMPL; }
HRESULT CKelvoViewer::get_PDFViewMode(KELVO_VIEWMODE*) { return E_NOTIMPL; }
HRESULT CKelvoViewer::put_PDFViewMode(KELVO_VIEWMODE) { return E_NOTIMPL; }
HRESULT CKelvoViewer::get_PDFScale(FLOAT*) { return E_NOTIMPL; }
HRESULT CKelvoViewer::put_PDFScale(FLOAT) { return E_NOTIMPL; }
HRESULT CKelvoViewer::get_PDFTool(KELVO_TOOL*) { return E_NOTIMPL; }
HRESULT CKelvoViewer::put_PDFTool(KELVO_TOOL) { return E_NOTIMPL; }
HRESULT CKelvoViewer::PDFSearch(BSTR, VARIANT_BOOL, VARIANT_BOOL, KELVO_SEARCHDIR, VARIANT_BOOL*) {
  return E_NOTIMPL;
}
HRESULT CKelvoViewer::PDFJump(LONG, FLOAT, VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CKelvoViewer::PDFCopyText(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CKelvoViewer::PDFChangeView(KELVO_VIEWOP) { return E_NOTIMPL; }
