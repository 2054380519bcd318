// The common-controls library, headless: initialisation records which control classes the
// process asked for and registers their window classes; the tree-view control and image lists.
//
// Headless differences: the tree view draws no text (each character of a label is a small block)
// and no lines between items; rows have a fixed height and it shows no scroll bars (the keyboard,
// TVM_ENSUREVISIBLE and the mouse wheel scroll it). Labels given as LPSTR_TEXTCALLBACKW read back
// empty. Icons and image-list images are 32-bit with a mask; monochrome and palette bitmaps are
// not taken by ImageList_Add.
#pragma once

#include "platform/user.h"
#include "platform/win_types.h"

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;  // sizeof(INITCOMMONCONTROLSEX)
  DWORD dwICC;   // ICC_* classes to initialise
};
typedef INITCOMMONCONTROLSEX* LPINITCOMMONCONTROLSEX;

#define ICC_TREEVIEW_CLASSES 0x00000002u

// FALSE for a null argument or one whose dwSize is not the structure's size; otherwise the
// classes are recorded (added to those of earlier calls), their window classes are registered
// (ICC_TREEVIEW_CLASSES: WC_TREEVIEWW) and TRUE is returned. As with a library that registers
// its classes only when asked, a tree view cannot be created before this call.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// True when every class in `icc` has been initialised in this process.
bool KLCommonControlsInitialised(DWORD icc);

// Notifications (WM_NOTIFY: wParam the control id, lParam the NMHDR-headed structure).
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
typedef NMHDR* LPNMHDR;

// Image lists.
struct KLImageList;
typedef KLImageList* HIMAGELIST;

#define ILC_MASK 0x00000001u
#define ILC_COLOR 0x00000000u
#define ILC_COLOR4 0x00000004u
#define ILC_COLOR8 0x00000008u
#define ILC_COLOR16 0x00000010u
#define ILC_COLOR24 0x00000018u
#define ILC_COLOR32 0x00000020u
#define ILD_NORMAL 0x00000000u
#define ILD_TRANSPARENT 0x00000001u

// An image list of cx x cy images; `initial` and `grow` only size its storage. Null for a size
// that is not positive or above 256, or no memory. Handles are checked: a destroyed list is
// refused by every call.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// Appends the images of a 32-bit DIB section (width / cx of them, side by side); where the
// optional mask bitmap is not black the pixel is transparent. The first new index, or -1.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
// Replaces image `index` with the icon scaled to the list's size, or appends it when `index` is
// -1. The index, or -1 for a bad list, index or icon.
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
#define ImageList_AddIcon(list, icon) ImageList_ReplaceIcon(list, -1, icon)
// Removes image `index`, or all images for -1.
BOOL ImageList_Remove(HIMAGELIST list, int index);
// Draws image `index` at (x, y) of the DC's surface: masked pixels are left as they are.
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);

// The tree-view control.
#define WC_TREEVIEWW u"SysTreeView32"

struct KLTreeItemTag;
typedef KLTreeItemTag* HTREEITEM;  // opaque: a handle of a deleted item is refused

#define TVI_ROOT ((HTREEITEM)(ULONG_PTR) - 0x10000)
#define TVI_FIRST ((HTREEITEM)(ULONG_PTR) - 0x0FFFF)
#define TVI_LAST ((HTREEITEM)(ULONG_PTR) - 0x0FFFE)
#define TVI_SORT ((HTREEITEM)(ULONG_PTR) - 0x0FFFD)

#define LPSTR_TEXTCALLBACKW ((LPWSTR)(LONG_PTR) - 1)
#define I_CHILDRENCALLBACK (-1)

// Styles.
#define TVS_HASBUTTONS 0x0001u
#define TVS_HASLINES 0x0002u
#define TVS_LINESATROOT 0x0004u
#define TVS_EDITLABELS 0x0008u
#define TVS_DISABLEDRAGDROP 0x0010u
#define TVS_SHOWSELALWAYS 0x0020u
#define TVS_RTLREADING 0x0040u
#define TVS_NOTOOLTIPS 0x0080u
#define TVS_CHECKBOXES 0x0100u
#define TVS_TRACKSELECT 0x0200u
#define TVS_SINGLEEXPAND 0x0400u
#define TVS_INFOTIP 0x0800u
#define TVS_FULLROWSELECT 0x1000u

// Item masks and states.
#define TVIF_TEXT 0x0001u
#define TVIF_IMAGE 0x0002u
#define TVIF_PARAM 0x0004u
#define TVIF_STATE 0x0008u
#define TVIF_HANDLE 0x0010u
#define TVIF_SELECTEDIMAGE 0x0020u
#define TVIF_CHILDREN 0x0040u
#define TVIF_INTEGRAL 0x0080u
#define TVIS_SELECTED 0x0002u
#define TVIS_CUT 0x0004u
#define TVIS_DROPHILITED 0x0008u
#define TVIS_BOLD 0x0010u
#define TVIS_EXPANDED 0x0020u
#define TVIS_EXPANDEDONCE 0x0040u
#define TVIS_EXPANDPARTIAL 0x0080u
#define TVIS_OVERLAYMASK 0x0F00u
#define TVIS_STATEIMAGEMASK 0xF000u
#define TVIS_USERMASK 0xF000u

// TVM_GETNEXTITEM and TVM_SELECTITEM.
#define TVGN_ROOT 0x0000u
#define TVGN_NEXT 0x0001u
#define TVGN_PREVIOUS 0x0002u
#define TVGN_PARENT 0x0003u
#define TVGN_CHILD 0x0004u
#define TVGN_FIRSTVISIBLE 0x0005u
#define TVGN_NEXTVISIBLE 0x0006u
#define TVGN_PREVIOUSVISIBLE 0x0007u
#define TVGN_DROPHILITE 0x0008u
#define TVGN_CARET 0x0009u
#define TVGN_LASTVISIBLE 0x000Au

// TVM_EXPAND actions.
#define TVE_COLLAPSE 0x0001u
#define TVE_EXPAND 0x0002u
#define TVE_TOGGLE 0x0003u
#define TVE_ACTIONMASK 0x0003u

// How a selection changed (NMTREEVIEWW::action of TVN_SELCHANGING/TVN_SELCHANGED).
#define TVC_UNKNOWN 0x0000u
#define TVC_BYMOUSE 0x0001u
#define TVC_BYKEYBOARD 0x0002u

#define TVSIL_NORMAL 0
#define TVSIL_STATE 2

// TVM_HITTEST flags.
#define TVHT_NOWHERE 0x0001u
#define TVHT_ONITEMICON 0x0002u
#define TVHT_ONITEMLABEL 0x0004u
#define TVHT_ONITEMINDENT 0x0008u
#define TVHT_ONITEMBUTTON 0x0010u
#define TVHT_ONITEMRIGHT 0x0020u
#define TVHT_ONITEMSTATEICON 0x0040u
#define TVHT_ONITEM (TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON)
#define TVHT_ABOVE 0x0100u
#define TVHT_BELOW 0x0200u
#define TVHT_TORIGHT 0x0400u
#define TVHT_TOLEFT 0x0800u

// Messages.
#define TV_FIRST 0x1100u
#define TVM_DELETEITEM (TV_FIRST + 1)
#define TVM_EXPAND (TV_FIRST + 2)
#define TVM_GETITEMRECT (TV_FIRST + 4)
#define TVM_GETCOUNT (TV_FIRST + 5)
#define TVM_GETINDENT (TV_FIRST + 6)
#define TVM_GETIMAGELIST (TV_FIRST + 8)
#define TVM_SETIMAGELIST (TV_FIRST + 9)
#define TVM_GETNEXTITEM (TV_FIRST + 10)
#define TVM_SELECTITEM (TV_FIRST + 11)
#define TVM_GETVISIBLECOUNT (TV_FIRST + 16)
#define TVM_HITTEST (TV_FIRST + 17)
#define TVM_ENSUREVISIBLE (TV_FIRST + 20)
#define TVM_GETITEMHEIGHT (TV_FIRST + 28)
#define TVM_INSERTITEMW (TV_FIRST + 50)
#define TVM_GETITEMW (TV_FIRST + 62)
#define TVM_SETITEMW (TV_FIRST + 63)

// Notifications.
#define TVN_FIRST (0u - 400u)
#define TVN_SELCHANGINGW (TVN_FIRST - 50)
#define TVN_SELCHANGEDW (TVN_FIRST - 51)
#define TVN_ITEMEXPANDINGW (TVN_FIRST - 54)
#define TVN_ITEMEXPANDEDW (TVN_FIRST - 55)
#define TVN_DELETEITEMW (TVN_FIRST - 58)

struct TVITEMW {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
};
typedef TVITEMW* LPTVITEMW;

struct TVITEMEXW {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
  int iIntegral;
  UINT uStateEx;
  HWND hwnd;
  int iExpandedImage;
  int iReserved;
};

struct TVINSERTSTRUCTW {
  HTREEITEM hParent;
  HTREEITEM hInsertAfter;
  union {
    TVITEMEXW itemex;
    TVITEMW item;
  };
};
typedef TVINSERTSTRUCTW* LPTVINSERTSTRUCTW;

struct NMTREEVIEWW {
  NMHDR hdr;
  UINT action;
  TVITEMW itemOld;
  TVITEMW itemNew;
  POINT ptDrag;
};
typedef NMTREEVIEWW* LPNMTREEVIEWW;

struct TVHITTESTINFO {
  POINT pt;
  UINT flags;
  HTREEITEM hItem;
};

static_assert(sizeof(NMHDR) == 24);
static_assert(sizeof(TVITEMW) == 56);
static_assert(sizeof(TVITEMEXW) == 80);
static_assert(sizeof(TVINSERTSTRUCTW) == 96);
static_assert(sizeof(NMTREEVIEWW) == 152);
static_assert(sizeof(TVHITTESTINFO) == 24);
