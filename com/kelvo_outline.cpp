/*
 * Shows a document's outline in a tree-view child window and turns selections into events for the
 * host. PDFOpen keeps the host's document object; FillTree takes a reference to the shared
 * document behind it and inserts the items, each carrying a raw pointer to its outline item. The
 * tree window is made on WM_SIZE, so a document opened earlier waits until then. A selection
 * arrives as WM_NOTIFY, and OnSelectionChanged follows the stored pointer to a page, a URI or a
 * file. Items must go before the document reference does.
 */
#include "com/kelvo_outline.h"

#include "com/kelvo_doc.h"
#include "com/kelvo_module.h"
#include "com/kelvo_resource_ids.h"
#include "com/shared_doc.h"
#include "core/outline.h"
#include "core/pdf_doc.h"
#include "platform/icon.h"

namespace {

constexpr DWORD kTreeStyle = WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT |
                             TVS_SHOWSELALWAYS | TVS_TRACKSELECT | TVS_FULLROWSELECT;
constexpr UINT kItemMask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
constexpr int kItemImage = 0;
constexpr int kSelectedImage = 1;
constexpr int kTitleCapacity = 64;
constexpr DISPID kDispPageJump = 1;
constexpr DISPID kDispUrlOpen = 2;
constexpr DISPID kDispFileOpen = 3;
const WCHAR kNoText[] = u"";

// A line break, tab or NUL inside a title would cut it or break the row apart.
void BlankControls(CPDFStrUTF16* text) {
  if (!text->text) return;
  for (WCHAR* c = text->text; *c; ++c) {
    if (*c < 0x20 || *c == 0x7F) *c = u' ';
  }
}

}  // namespace

void* CKelvoOutline::KLFindInterface(REFIID riid) {
  // IUnknown is answered through the same base each time, because COM compares IUnknown pointers
  // to tell whether two interfaces belong to one object.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, IID_IKelvoOutline)) {
    return static_cast<IKelvoOutline*>(this);
  }
  if (void* found = KLFindControlInterface(riid)) return found;
  if (IsEqualIID(riid, IID_IConnectionPointContainer)) {
    return static_cast<IConnectionPointContainer*>(this);
  }
  return nullptr;
}

HRESULT CKelvoOutline::FinalConstruct() {
  CreateImageList();
  return S_OK;
}

void CKelvoOutline::CreateImageList() {
  m_imageList = ImageList_Create(16, 16, ILC_MASK, 2, 2);
  if (!m_imageList) return;
  const int side = GetSystemMetrics(SM_CXICON);
  // The order matters: the first icon added becomes kItemImage (0), the second kSelectedImage (1).
  // The list keeps its own copy, so each icon is destroyed after adding.
  for (int id : {IDI_OUTLINE_ITEM, IDI_OUTLINE_ITEM_SELECTED}) {
    HANDLE icon = LoadImageW(g_hInstance, MAKEINTRESOURCEW(id), IMAGE_ICON, side, side, 0);
    if (!icon) continue;
    ImageList_AddIcon(m_imageList, static_cast<HICON>(icon));
    DestroyIcon(static_cast<HICON>(icon));
  }
}

void CKelvoOutline::FinalRelease() {
  if (m_imageList) ImageList_Destroy(m_imageList);
  m_imageList = nullptr;
  PDFClose();
}

BOOL CKelvoOutline::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                         LRESULT& result, DWORD mapId) {
  if (mapId != 0) return FALSE;  // the tree's own messages go to its procedure
  result = 0;
  switch (message) {
    case WM_CREATE:
      return TRUE;
    case WM_SETFOCUS:
      ProcessControlMessage(window, message, wParam, lParam, result);
      // Focus moves on to the tree unless a child window already has it.
      if (m_bInPlaceActive && m_tree.m_hWnd && !IsChild(window, GetFocus())) {
        SetFocus(m_tree.m_hWnd);
      }
      return TRUE;
    case WM_SIZE:
      OnSize(window);
      return TRUE;
    case WM_NOTIFY:
      OnSelectionChanged(reinterpret_cast<const NMHDR*>(lParam));
      return TRUE;
    default:
      return FALSE;
  }
}

void CKelvoOutline::OnSize(HWND window) {
  RECT client = {0, 0, 0, 0};
  GetClientRect(window, &client);
  if (m_tree.m_hWnd) {
    MoveWindow(m_tree.m_hWnd, client.left, client.top, client.right - client.left,
               client.bottom - client.top, TRUE);
    return;
  }
  m_tree.Create(window, client, nullptr, kTreeStyle);
  if (m_tree.m_hWnd) {
    SendMessageW(m_tree.m_hWnd, TVM_SETIMAGELIST, TVSIL_NORMAL,
                 reinterpret_cast<LPARAM>(m_imageList));
  }
  // A new tree after the control was deactivated is filled again: the old items went with the
  // old window.
  FillTree();
}

void CKelvoOutline::OnSelectionChanged(const NMHDR* header) {
  if (!header || header->code != TVN_SELCHANGEDW || !IsWindow(header->hwndFrom)) return;
  if (!m_docObj || !m_shown || m_shown->IsClosed() || !m_tree.m_hWnd) return;
  // TVC_UNKNOWN marks a change made by neither mouse nor keyboard; the host hears just of the
  // user's own selections.
  if (reinterpret_cast<const NMTREEVIEWW*>(header)->action == TVC_UNKNOWN) return;
  TVITEMW item = {};
  item.mask = TVIF_HANDLE | TVIF_PARAM;
  item.hItem =
      reinterpret_cast<HTREEITEM>(SendMessageW(m_tree.m_hWnd, TVM_GETNEXTITEM, TVGN_CARET, 0));
  if (!item.hItem ||
      !SendMessageW(m_tree.m_hWnd, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) {
    return;
  }
  const auto* outlineItem = reinterpret_cast<const CPDFOutlineItem*>(item.lParam);
  // A sink may close or replace the tree while it handles an event: the item stays readable.
  CKLSharedDoc* shared = m_shown;
  shared->AddRef();
  CPDFDoc* doc = shared->doc;
  CKLFixed y = 0;
  const int32_t page = doc->GetOutlineDest(outlineItem, &y);
  if (page >= 0) {
    // The arguments stand last first, the order IDispatch::Invoke takes: y in args[0], the page in
    // args[1].
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_R4;
    // The divisor is 2 to the 26th, so a raw y of 134217728 goes out as 2.0.
    args[0].fltVal = static_cast<float>(static_cast<double>(y) / 67108864.0);
    args[1].vt = VT_I4;
    args[1].lVal = page;
    m_events.Fire(kDispPageJump, args, 2);
  }
  // Tested apart from the page, so an item can fire a page jump and then one of these; the file is
  // asked for just when there is no URI.
  if (doc->GetOutlineURI(outlineItem, &m_eventText)) {
    FireText(kDispUrlOpen);
  } else if (doc->GetOutlineFile(outlineItem, &m_eventText)) {
    FireText(kDispFileOpen);
  }
  m_eventText.Clear();
  shared->Release();
}

// The string is a BSTR copy freed after the event, so a sink that wants to keep it must copy it.
// Missing text goes out as an empty string; if the allocation fails, no event is fired.
void CKelvoOutline::FireText(DISPID id) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(m_eventText.text ? m_eventText.text : kNoText);
  if (!arg.bstrVal) return;
  m_events.Fire(id, &arg, 1);
  VariantClear(&arg);
}

HRESULT CKelvoOutline::PDFOpen(IKelvoDoc* doc, VARIANT_BOOL* ret) {
  if (!doc) {
    if (ret) *ret = VARIANT_FALSE;
    return S_OK;
  }
  // The new reference is taken before the old one is dropped, so opening the document already held
  // cannot destroy it in between.
  doc->AddRef();
  if (m_docObj) m_docObj->Release();
  m_docObj = doc;
  FillTree();
  if (ret) *ret = VARIANT_TRUE;
  return S_OK;
}

HRESULT CKelvoOutline::PDFClose() {
  // m_docObj is cleared first, so a selection change raised while the items are deleted returns
  // early in OnSelectionChanged.
  IKelvoDoc* held = m_docObj;
  m_docObj = nullptr;
  DeleteItems();
  if (held) held->Release();
  return S_OK;
}

void CKelvoOutline::DeleteItems() {
  if (m_tree.m_hWnd) {
    SendMessageW(m_tree.m_hWnd, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  }
  CKLSharedDoc* shown = m_shown;
  m_shown = nullptr;
  if (shown) shown->Release();
}

void CKelvoOutline::FillTree() {
  if (!m_tree.m_hWnd || !m_docObj) return;
  DeleteItems();
  // The old items are gone by now, so a host's own IKelvoDoc, or a document object with nothing
  // open, leaves an empty tree.
  const CKelvoDoc* owner = CKelvoDoc::FromInterface(m_docObj);
  CKLSharedDoc* shared = owner ? owner->SharedDoc() : nullptr;
  if (shared && !shared->IsClosed()) {
    shared->AddRef();
    m_shown = shared;
    InsertItems(TVI_ROOT, shared->doc->GetOutlineRoot());
  }
  if (m_hWnd) InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CKelvoOutline::InsertItems(HTREEITEM parent, const CPDFOutlineItem* item) {
  // Depth first without recursion, so an outline of any depth is shown whole: down to an item's
  // first child, else on to the next sibling of the item or of its nearest ancestor with one.
  while (item && m_tree.m_hWnd) {
    const HTREEITEM added = InsertItem(parent, item);
    // An item that could not be inserted has its children skipped, as there is no handle to put
    // them under; its next sibling is still tried.
    if (added && item->firstChild) {
      parent = added;
      item = item->firstChild;
      continue;
    }
    while (item && !item->nextSibling) {
      item = item->parent;
      // Keeps `parent` level with `item` on the way up. With A holding A1 and A2, and B after A:
      // after A2, `item` climbs to A and `parent` from A's handle to null, which the tree takes as
      // the root, so B lands at the top level.
      if (item) parent = reinterpret_cast<HTREEITEM>(SendMessageW(m_tree.m_hWnd, TVM_GETNEXTITEM, TVGN_PARENT,
                                                                  reinterpret_cast<LPARAM>(parent)));
    }
    if (item) item = item->nextSibling;
  }
}

HTREEITEM CKelvoOutline::InsertItem(HTREEITEM parent, const CPDFOutlineItem* item) {
  m_title.SetPDFString(&item->title);
  BlankControls(&m_title);
  TVINSERTSTRUCTW insert = {};
  insert.hParent = parent;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = kItemMask;
  // Items the document marks open (a positive Count) show their children.
  if ((item->flags & CPDFOutlineItem::kOpen) && item->firstChild) {
    insert.item.mask |= TVIF_STATE;
    insert.item.state = TVIS_EXPANDED;
    insert.item.stateMask = TVIS_EXPANDED;
  }
  insert.item.pszText = const_cast<LPWSTR>(m_title.text ? m_title.text : kNoText);
  insert.item.cchTextMax = kTitleCapacity;
  insert.item.iImage = kItemImage;
  insert.item.iSelectedImage = kSelectedImage;
  insert.item.lParam = reinterpret_cast<LPARAM>(item);
  const auto added = reinterpret_cast<HTREEITEM>(
      SendMessageW(m_tree.m_hWnd, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
  // The tree copied the text during the insert, so the shared title buffer can be emptied for the
  // next item.
  m_title.Clear();
  return added;
}
