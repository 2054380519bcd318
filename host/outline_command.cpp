/*
 * Loads a document's outline into the control, prints its tree, then replays the picks in order
 * and prints the events they fire. OutlineCommand owns the document and passes it to ShowOutline,
 * which sites the control, subscribes PrintEvent before opening and finds the tree window inside
 * it. PrintItems and Find both walk that window through Next, while Pick drives it with injected
 * keys and pumps messages after each one. The control has to close the document before
 * OutlineCommand does.
 */
#include "host/outline_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host_doc.h"
#include "platform/ax_host.h"
#include "platform/com_activation.h"
#include "platform/commctrl.h"
#include "platform/oleauto.h"
#include "platform/user.h"

namespace {

// The control's client area: the tree fills it, so every pick can be shown.
constexpr int kWidth = 400;
constexpr int kHeight = 600;
constexpr DISPID kDispPageJump = 1;
constexpr DISPID kDispUrlOpen = 2;
constexpr DISPID kDispFileOpen = 3;

HTREEITEM Next(HWND tree, UINT code, HTREEITEM item) {
  return reinterpret_cast<HTREEITEM>(
      SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

// The item's label, read whole however long it is, and whether it is expanded.
std::string Label(HWND tree, HTREEITEM item, bool* expanded) {
  std::u16string text(256, u'\0');
  for (;;) {
    TVITEMW fields = {};
    fields.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_STATE;
    fields.hItem = item;
    fields.stateMask = TVIS_EXPANDED;
    fields.pszText = text.data();
    fields.cchTextMax = static_cast<int>(text.size());
    text[0] = 0;
    if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&fields))) return {};
    *expanded = (fields.state & TVIS_EXPANDED) != 0;
    size_t n = 0;
    while (n < text.size() && text[n] != 0) ++n;
    // A text that fills all but the last slot may have been cut, so it is read again into twice
    // the room: 254 units fit in 256, while 255 lead to a second read with 512. At 2^28 units the
    // growth stops and what was read is returned.
    if (n + 1 < text.size() || text.size() >= (size_t{1} << 28)) return OneLineUtf8(text.data(), n);
    text.assign(text.size() * 2, u'\0');
  }
}

// Every item from the first top-level one, depth first; without recursion, as an outline may
// nest thousands of levels.
void PrintItems(HWND tree) {
  HTREEITEM item = Next(tree, TVGN_ROOT, nullptr);
  int depth = 0;
  while (item) {
    bool expanded = false;
    const std::string title = Label(tree, item, &expanded);
    std::printf("%*s%s%s\n", 2 * depth, "", title.c_str(), expanded ? " (open)" : "");
    if (HTREEITEM child = Next(tree, TVGN_CHILD, item)) {
      item = child;
      ++depth;
      continue;
    }
    // An item without children or a next sibling hands over to its nearest ancestor that has one.
    // After the last item the climb passes the top level, `item` becomes null and the outer loop
    // ends.
    while (item && !Next(tree, TVGN_NEXT, item)) {
      item = Next(tree, TVGN_PARENT, item);
      --depth;
    }
    if (item) item = Next(tree, TVGN_NEXT, item);
  }
}

void PrintEvent(DISPID id, const std::vector<VARIANT>& args) {
  if (id == kDispPageJump && args.size() == 2 && args[0].vt == VT_I4 && args[1].vt == VT_R4) {
    std::printf("OnPageJump %d %g\n", static_cast<int>(args[0].lVal),
                static_cast<double>(args[1].fltVal));
  } else if ((id == kDispUrlOpen || id == kDispFileOpen) && args.size() == 1 &&
             args[0].vt == VT_BSTR) {
    const BSTR text = args[0].bstrVal;
    std::printf("%s %s\n", id == kDispUrlOpen ? "OnUrlOpen" : "OnFileOpen",
                OneLineUtf8(text, text ? SysStringLen(text) : 0).c_str());
  } else {
    std::printf("event %d\n", static_cast<int>(id));
  }
}

// The tree item at `path`, or null.
HTREEITEM Find(HWND tree, const std::vector<int>& path) {
  // Path 2.1 goes one step along the top level, then to the first child with no sideways step, as
  // the numbers count from 1. Running out of siblings or children leaves null, which stops both
  // loops.
  HTREEITEM item = Next(tree, TVGN_ROOT, nullptr);
  for (size_t level = 0; item && level < path.size(); ++level) {
    if (level > 0) item = Next(tree, TVGN_CHILD, item);
    for (int i = 1; item && i < path[level]; ++i) item = Next(tree, TVGN_NEXT, item);
  }
  return item;
}

// Selects the item as a user does, with Down from the row above it; the rows are prepared by
// program, which fires nothing.
void Pick(CKLAxHost& host, HWND tree, HTREEITEM item) {
  SetFocus(tree);
  // This also expands collapsed parents, so the item is a visible row and TVGN_PREVIOUSVISIBLE can
  // find the row above it.
  SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
  if (HTREEITEM above = Next(tree, TVGN_PREVIOUSVISIBLE, item)) {
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(above));
  } else {
    // The first row: with no selection Down takes the top row shown.
    SendMessageW(tree, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(item));
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, 0);
  }
  host.PumpMessages();
  KLInjectKey(VK_DOWN, true);
  host.PumpMessages();
  KLInjectKey(VK_DOWN, false);
  host.PumpMessages();
}

int ShowOutline(IKelvoDoc* doc, const char* file, const std::vector<const char*>& picks) {
  CKLAxHost host;
  HRESULT hr = host.Create(CLSID_KelvoOutline, kWidth, kHeight);
  IKelvoOutline* outline = nullptr;
  if (SUCCEEDED(hr)) {
    hr = host.Control()->QueryInterface(IID_IKelvoOutline, reinterpret_cast<void**>(&outline));
  }
  if (SUCCEEDED(hr)) hr = host.AdviseEvents(DIID__IKelvoOutlineEvents, &PrintEvent);
  if (FAILED(hr) || !outline) {
    if (outline) outline->Release();
    std::fprintf(stderr, "kelvo-host: the outline control cannot be created (error 0x%08X).\n",
                 static_cast<unsigned>(hr));
    return kExitNoServer;
  }
  VARIANT_BOOL opened = VARIANT_FALSE;
  outline->PDFOpen(doc, &opened);
  host.PumpMessages();
  const POINT corner = {0, 0};
  HWND control = host.ControlWindow();
  HWND tree = control ? ChildWindowFromPoint(control, corner) : nullptr;
  // ChildWindowFromPoint returns the parent itself when no child covers the point, and that is not
  // the tree.
  if (tree == control) tree = nullptr;
  // The listing comes before the picks because a pick can expand parents, which would change the
  // (open) marks.
  PrintItems(tree);
  int rc = 0;
  for (const char* text : picks) {
    std::vector<int> path;
    ParseItemPath(text, &path);
    HTREEITEM item = Find(tree, path);
    if (!item) {
      std::fprintf(stderr, "kelvo-host: the outline of %s has no item %s.\n", file, text);
      rc = kExitPageRange;
      // Leaving the loop rather than the function keeps the closing steps below; later picks are
      // dropped.
      break;
    }
    std::printf("Pick %s\n", text);
    Pick(host, tree, item);
  }
  // The items point into the document: the control lets go of them before it is closed.
  outline->PDFClose();
  outline->Release();
  host.TearDown();
  return rc;
}

}  // namespace

bool ParseItemPath(const char* text, std::vector<int>* path) {
  path->clear();
  const char* at = text;
  for (;;) {
    // strtol would accept leading blanks and a sign, so each number has to begin with a digit;
    // this also refuses an empty text, `1.` and `1..2`.
    if (*at < '0' || *at > '9') return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(at, &end, 10);
    if (errno != 0 || value < 1 || value > 1000000000) return false;
    path->push_back(static_cast<int>(value));
    if (*end == 0) return true;
    if (*end != '.') return false;
    at = end + 1;
  }
}

int OutlineCommand(const char* file, const char* password, const std::vector<const char*>& picks) {
  int rc = 0;
  IKelvoDoc* doc = CreateDoc(&rc);
  if (!doc) return rc;
  rc = OpenDocument(doc, file, password);
  if (rc == 0) {
    rc = ShowOutline(doc, file, picks);
    // Only an opened document is closed, whereas the reference is released either way.
    doc->Close();
  }
  doc->Release();
  return rc;
}
