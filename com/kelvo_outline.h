// KelvoOutline: the control that shows a document's outline as a tree. Apartment-threaded,
// creatable and aggregatable; its events go out through _IKelvoOutlineEvents. A tree-view child
// window fills it; each tree item carries the outline item it shows.
#pragma once

#include "com/kelvo_idl.h"
#include "core/text_convert.h"
#include "platform/atl_connection_point.h"
#include "platform/atl_control.h"
#include "platform/atl_object.h"
#include "platform/commctrl.h"

class CKLSharedDoc;
class CPDFOutlineItem;

class CKelvoOutline
    : public CComObjectRootEx<CComSingleThreadModel>,
      public IDispatchImpl<IKelvoOutline, &IID_IKelvoOutline, &LIBID_KelvoLib, 1, 0>,
      public CKLControl<CKelvoOutline, &CLSID_KelvoOutline>,
      public CKLConnectionPointContainer {
 public:
  void* KLFindInterface(REFIID riid);
  // Makes the image list; a control without one shows items without images.
  HRESULT FinalConstruct();
  void FinalRelease();

  BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                            LRESULT& result, DWORD mapId) override;

  HRESULT STDMETHODCALLTYPE PDFOpen(IKelvoDoc* doc, VARIANT_BOOL* ret) override;
  HRESULT STDMETHODCALLTYPE PDFClose() override;

 private:
  void CreateImageList();
  void OnSize(HWND window);
  void OnSelectionChanged(const NMHDR* header);
  // Deletes every item, then lets go of the document they pointed into.
  void DeleteItems();
  void FillTree();
  // Inserts `item`, the siblings after it and everything below them under `parent`.
  void InsertItems(HTREEITEM parent, const CPDFOutlineItem* item);
  // Inserts one item under `parent`, after its last child; its handle, or null.
  HTREEITEM InsertItem(HTREEITEM parent, const CPDFOutlineItem* item);
  // Fires `id` with the event text as its one string argument.
  void FireText(DISPID id);

  IKelvoDoc* m_docObj = nullptr;
  // The document the items point into, with a reference of the control's own: its outline lives
  // as long as the items do, whatever the host does with the document object meanwhile.
  CKLSharedDoc* m_shown = nullptr;
  HIMAGELIST m_imageList = nullptr;
  CKLContainedWindow m_tree{WC_TREEVIEWW, this, 1};
  CPDFStrUTF16 m_title;
  CPDFStrUTF16 m_eventText;
  CKLConnectionPoint m_events{this, DIID__IKelvoOutlineEvents};
};
