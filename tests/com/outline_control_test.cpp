// The outline control: in-process in a headless container (tree, events, document life), and
// through kelvo-host outline as a host program sees it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ax_host.h"
#include "platform/commctrl.h"
#include "platform/user.h"
#include "tests/com/doc_test_support.h"

namespace kltest {
namespace {

// A PDF text string in UTF-16BE with its byte order mark, as a hex string.
std::string Utf16Title(const std::u16string& text) {
  std::string hex = "<FEFF";
  // Four digits and the terminating NUL that snprintf writes.
  char unit[5];
  for (char16_t c : text) {
    std::snprintf(unit, sizeof unit, "%04X", unsigned(c));
    hex += unit;
  }
  return hex + ">";
}

// Five Letter pages and three top-level items: the first (UTF-16BE title, to page 5 at its top,
// open) with a GoToR child and a child whose title holds a line break and a NUL, the second a
// URI with a long-titled child (closed), the third a Launch action (its title in
// PDFDocEncoding, with a bullet).
std::string OutlinePdf() {
  // Objects are numbered from 1 by their place in this list, and the references between them rely
  // on it: 3 to 7 are the pages, 8 the outline root, 9 to 11 the top-level items, 12 and 13 the
  // children of 9, and 14 the child of 10. An object put in the middle shifts every number after
  // it.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Outlines 8 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 >>"};
  for (int i = 0; i < 5; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  }
  objects.push_back("<< /Type /Outlines /First 9 0 R /Last 11 0 R /Count 3 >>");
  // Object 7 is the fifth page, which the control reports as page 4 counted from 0. The y of 792
  // is the top of its MediaBox, so picking this item fires "1 i4:4 r4:792.000000".
  objects.push_back("<< /Title " + Utf16Title(u"Chapitre \u00e9t\u00e9") +
                    " /Parent 8 0 R /Next 10 0 R /First 12 0 R /Last 13 0 R /Count 2"
                    " /Dest [7 0 R /XYZ 0 792 0] >>");
  // The negative Count keeps the item closed, so its child is in the tree but the Down key steps
  // over it.
  objects.push_back(
      "<< /Title (Site) /Parent 8 0 R /Prev 9 0 R /Next 11 0 R /First 14 0 R /Last 14 0 R"
      " /Count -1 /A << /S /URI /URI (https://example.org/kelvo) >> >>");
  // The doubled backslash leaves \200 in the PDF, an octal escape for byte 0x80, which
  // PDFDocEncoding reads as the bullet U+2022.
  objects.push_back(
      "<< /Title (Notes \\200) /Parent 8 0 R /Prev 10 0 R /A << /S /Launch /F (notes.pdf) >> >>");
  objects.push_back(
      "<< /Title (Other file) /Parent 9 0 R /Next 13 0 R"
      " /A << /S /GoToR /F (other.pdf) /D [0 /Fit] >> >>");
  // The length is given because a plain literal would end at the NUL: 4 + 1 + 5 + 1 + 3 = 14
  // units. The tree is expected to show "Line break", with the newline turned into a space and
  // nothing from the NUL on.
  objects.push_back("<< /Title " + Utf16Title(std::u16string(u"Line\nbreak\0end", 14)) +
                    " /Parent 9 0 R /Prev 12 0 R /Dest [3 0 R /Fit] >>");
  objects.push_back("<< /Title (" + std::string(3000, 'L') +
                    ") /Parent 10 0 R /Dest [4 0 R /XYZ 0 500 0] >>");
  return MakePdf(objects);
}

// A one-page document with one top-level item.
std::string OneItemPdf(const std::string& title) {
  // The title goes into a literal string unescaped, so it must hold no backslash and no unbalanced
  // parenthesis.
  return MakePdf({"<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                  "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>",
                  "<< /Title (" + title + ") /Parent 4 0 R /Dest [3 0 R /Fit] >>"});
}

// Returns null when there is no such item, which is what ends the walk in ReadItems. The item may
// be left out for TVGN_ROOT, which needs none.
HTREEITEM Next(HWND tree, UINT code, HTREEITEM item = nullptr) {
  return reinterpret_cast<HTREEITEM>(
      SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

// The tree as "depth title [+]" lines, + for an expanded item.
void ReadItems(HWND tree, HTREEITEM item, int depth, std::vector<std::string>* out) {
  // Siblings are taken by the loop and children by recursion, so lines come out parent first, in
  // tree order. Children of closed items are listed too: the walk follows the tree's links, not
  // the rows on show.
  for (; item; item = Next(tree, TVGN_NEXT, item)) {
    char16_t text[4096] = {};
    TVITEMW fields = {};
    fields.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_STATE;
    fields.hItem = item;
    fields.stateMask = TVIS_EXPANDED;
    fields.pszText = text;
    fields.cchTextMax = 4096;
    EXPECT_TRUE(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&fields)));
    std::string line = std::to_string(depth) + " " + KLUtf16ToUtf8(text);
    // The cut counts UTF-8 bytes and includes the depth: "1 " and 38 letters make the 40 that are
    // kept of the long title. The + is added afterwards, so a shortened line still tells whether
    // its item is open.
    if (line.size() > 40) line = line.substr(0, 40) + "...";
    if (fields.state & TVIS_EXPANDED) line += " +";
    out->push_back(line);
    ReadItems(tree, Next(tree, TVGN_CHILD, item), depth + 1, out);
  }
}

// Puts the control in an in-process container and records what it fires as text. SetUp only opens
// outline.pdf in doc_; each test calls Site and Open itself, because some of them need another
// order.
class OutlineControlTest : public DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so the failure has to be
    // looked for here before doc_ is used.
    if (HasFatalFailure()) return;
    // Clears the keyboard focus, so each test starts without it and gives it to the tree itself
    // before sending keys.
    SetFocus(nullptr);
    ASSERT_EQ(OpenPath(Write("outline.pdf", OutlinePdf())), KLERR_OK);
  }
  void TearDown() override {
    // The fixture's own reference goes first, then the container lets go of the control, and the
    // pump handles messages still queued before the base class tears down. The pointer is null
    // when a test never got through Site.
    if (outline_) outline_->Release();
    host_.TearDown();
    KLPumpMessages();
    DocTest::TearDown();
  }

  // The control sited and advised; its events go to events_.
  void Site(IUnknown* made = nullptr) {
    // A control made by the caller is attached as it is, which lets a test open a document before
    // siting; otherwise the container creates one.
    if (made) {
      ASSERT_EQ(host_.Attach(made, 300, 400), S_OK);
    } else {
      ASSERT_EQ(host_.Create(CLSID_KelvoOutline, 300, 400), S_OK);
    }
    ASSERT_EQ(
        host_.Control()->QueryInterface(IID_IKelvoOutline, reinterpret_cast<void**>(&outline_)),
        S_OK);
    ASSERT_EQ(host_.AdviseEvents(DIID__IKelvoOutlineEvents,
                                 [this](DISPID id, const std::vector<VARIANT>& args) {
                                   events_.push_back(Describe(id, args));
                                 }),
              S_OK);
  }
  // Writes an event as its DISPID followed by its arguments, each tagged with its type, so
  // comparing strings checks the types as well. A long 0 and a float 792 for event 1 give "1 i4:0
  // r4:792.000000", with the six decimals of std::to_string. An argument of another type leaves no
  // trace.
  static std::string Describe(DISPID id, const std::vector<VARIANT>& args) {
    std::string out = std::to_string(id);
    for (const VARIANT& v : args) {
      if (v.vt == VT_I4) out += " i4:" + std::to_string(v.lVal);
      if (v.vt == VT_R4) out += " r4:" + std::to_string(v.fltVal);
      if (v.vt == VT_BSTR) out += " bstr:" + KLUtf16ToUtf8(v.bstrVal);
    }
    return out;
  }
  HWND Tree() {
    HWND control = host_.ControlWindow();
    // ChildWindowFromPoint answers with the parent itself when no child covers the point, hence
    // the check below. The window is looked up on each call, since deactivation destroys it and a
    // later activation makes a new one.
    HWND tree = ChildWindowFromPoint(control, POINT{1, 1});
    EXPECT_NE(tree, control);
    return tree;
  }
  std::vector<std::string> Items() {
    std::vector<std::string> out;
    HWND tree = Tree();
    ReadItems(tree, Next(tree, TVGN_ROOT), 0, &out);
    return out;
  }
  VARIANT_BOOL Open(IKelvoDoc* doc) {
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a call that leaves the result
    // unwritten is caught by the callers' comparisons.
    VARIANT_BOOL ret = 7;
    EXPECT_EQ(outline_->PDFOpen(doc, &ret), S_OK);
    host_.PumpMessages();
    return ret;
  }
  // Presses and releases the key, pumping after each so that the events it causes are in events_
  // on return. The tree must have the focus first.
  void Key(UINT key) {
    KLInjectKey(key, true);
    host_.PumpMessages();
    KLInjectKey(key, false);
    host_.PumpMessages();
  }

  CKLAxHost host_;
  // Owned by the fixture: the reference comes from QueryInterface in Site and is released in
  // TearDown. PDFClose does not touch it.
  IKelvoOutline* outline_ = nullptr;
  // Grows over the whole test; a test that checks in stages clears it in between.
  std::vector<std::string> events_;
};

// What Items gives for OutlinePdf. Only the first item has a +, as the only one with a positive
// Count, and the child of the closed "Site" is listed all the same.
const std::vector<std::string> kTree = {
    "0 Chapitre \u00e9t\u00e9 +",        "1 Other file",  "1 Line break", "0 Site",
    "1 " + std::string(38, 'L') + "...", "0 Notes \u2022"};

TEST_F(OutlineControlTest, ShowsTheOutlineWithItsOpenItemsExpanded) {
  Site();
  EXPECT_EQ(Items(), std::vector<std::string>{});
  // A null document is not an error: Open still expects S_OK, and the refusal shows only in the
  // returned value.
  EXPECT_EQ(Open(nullptr), VARIANT_FALSE);
  EXPECT_EQ(Open(doc_), VARIANT_TRUE);
  EXPECT_EQ(Items(), kTree);
  // The long title is there whole.
  HWND tree = Tree();
  // From the root to its next sibling "Site", then to that item's first child.
  HTREEITEM longItem = Next(tree, TVGN_CHILD, Next(tree, TVGN_NEXT, Next(tree, TVGN_ROOT)));
  char16_t text[4000] = {};
  TVITEMW fields = {TVIF_HANDLE | TVIF_TEXT, longItem, 0, 0, text, 4000, 0, 0, 0, 0};
  ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&fields)));
  EXPECT_EQ(std::u16string(text), std::u16string(3000, u'L'));
  outline_->PDFClose();
  EXPECT_EQ(Items(), std::vector<std::string>{});
}

// An item shows its children when its Count is positive; a negative Count, 0 or none leaves it
// closed, whatever its place in the tree.
TEST_F(OutlineControlTest, ItemsOpenAsTheirCountSays) {
  // Objects 5 to 7 are the top level, 8 to 10 their children and 11 to 13 the grandchildren. Only
  // the sign of Count matters: "c" has Count 3 with one child and opens, "b" has 0 and stays
  // closed under an open parent, and "a" is open although its parent is closed. "c1" has Count 4
  // but no children, so it gets no +.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
      "<< /Type /Outlines /First 5 0 R /Last 7 0 R >>",
      "<< /Title (none) /Parent 4 0 R /Next 6 0 R /First 8 0 R /Last 8 0 R >>",
      "<< /Title (one) /Parent 4 0 R /Prev 5 0 R /Next 7 0 R /First 9 0 R /Last 9 0 R /Count 1 >>",
      "<< /Title (minus) /Parent 4 0 R /Prev 6 0 R /First 10 0 R /Last 10 0 R /Count -1 >>",
      "<< /Title (a) /Parent 5 0 R /First 11 0 R /Last 11 0 R /Count 1 >>",
      "<< /Title (b) /Parent 6 0 R /First 12 0 R /Last 12 0 R /Count 0 >>",
      "<< /Title (c) /Parent 7 0 R /First 13 0 R /Last 13 0 R /Count 3 >>",
      "<< /Title (a1) /Parent 8 0 R >>",
      "<< /Title (b1) /Parent 9 0 R >>",
      "<< /Title (c1) /Parent 10 0 R /Count 4 >>"};
  // Opens into doc_ in place of the outline.pdf that SetUp put there.
  ASSERT_EQ(OpenPath(Write("counts.pdf", MakePdf(objects))), KLERR_OK);
  Site();
  Open(doc_);
  const std::vector<std::string> expected = {"0 none", "1 a +", "2 a1",  "0 one +", "1 b",
                                             "2 b1",   "0 minus", "1 c +", "2 c1"};
  EXPECT_EQ(Items(), expected);
}

TEST_F(OutlineControlTest, TheKeyboardFiresEventsAndTheProgramDoesNot) {
  Site();
  Open(doc_);
  HWND tree = Tree();
  HTREEITEM first = Next(tree, TVGN_ROOT);
  HTREEITEM site = Next(tree, TVGN_NEXT, first);
  // Selected by program: nothing fires.
  ASSERT_TRUE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(first)));
  ASSERT_TRUE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(site)));
  host_.PumpMessages();
  EXPECT_EQ(events_, std::vector<std::string>{});
  // Puts the selection back on the first row, so the first Down lands on its first child.
  ASSERT_TRUE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(first)));
  SetFocus(tree);
  // Down through every row shown: GoToR, page 1 (Fit: the page's top), URI, Launch.
  for (int i = 0; i < 4; ++i) Key(VK_DOWN);
  // Event 1 carries the page counted from 0 and the y to go to, event 2 a URL and event 3 a file
  // name. The Fit destination has no y of its own, so the top of the page, 792, is given. Four
  // presses reach the last row because the closed item's child is skipped.
  const std::vector<std::string> expected = {"3 bstr:other.pdf", "1 i4:0 r4:792.000000",
                                             "2 bstr:https://example.org/kelvo",
                                             "3 bstr:notes.pdf"};
  EXPECT_EQ(events_, expected);
  events_.clear();
  // Home goes back to the first row, which fires this time because the keyboard moved the
  // selection.
  Key(VK_HOME);
  EXPECT_EQ(events_, std::vector<std::string>{"1 i4:4 r4:792.000000"});
}

TEST_F(OutlineControlTest, OpeningAgainReplacesTheTreeAndLetsTheFirstDocumentGo) {
  Site();
  Open(doc_);
  IKelvoDoc* second = NewDoc();
  ASSERT_EQ(OpenPath(Write("one.pdf", OneItemPdf("Only")), nullptr, second), KLERR_OK);
  EXPECT_EQ(Open(second), VARIANT_TRUE);
  EXPECT_EQ(Items(), std::vector<std::string>{"0 Only"});
  // The control holds the second document once, and no longer the first.
  second->AddRef();
  // Release returns the count that is left, so the AddRef and Release pair reads it without
  // changing it: one for this test and one for the control.
  EXPECT_EQ(second->Release(), 2u);
  doc_->AddRef();
  // Only the fixture's reference is left.
  EXPECT_EQ(doc_->Release(), 1u);
  // Closed and opened again: rebuilt.
  outline_->PDFClose();
  EXPECT_EQ(Open(doc_), VARIANT_TRUE);
  EXPECT_EQ(Items(), kTree);
  second->Release();
}

TEST_F(OutlineControlTest, ItemsOutliveTheDocumentObjectClosingUnderThem) {
  Site();
  Open(doc_);
  HWND tree = Tree();
  // Selecting by program fires nothing and sets the start for the Down keys.
  ASSERT_TRUE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET,
                           reinterpret_cast<LPARAM>(Next(tree, TVGN_ROOT))));
  SetFocus(tree);
  // The host closes the document, then opens another in the same object, before the control
  // lets go: the items still read, and picking one fires nothing for a document gone.
  ASSERT_EQ(doc_->Close(), S_OK);
  ASSERT_EQ(OpenPath(Write("one.pdf", OneItemPdf("Other"))), KLERR_OK);
  // The two presses reach the GoToR item and then the page item. Neither fires, even though the
  // first needs only a file name and doc_ has a document open again.
  Key(VK_DOWN);
  Key(VK_DOWN);
  EXPECT_EQ(events_, std::vector<std::string>{});
  // The tree keeps its own items: it is neither emptied nor refilled when the document object
  // changes under it.
  EXPECT_EQ(Items(), kTree);
  // Opened again, it shows what the object holds now.
  Open(doc_);
  EXPECT_EQ(Items(), std::vector<std::string>{"0 Other"});
}

// One item whose actions both jump and open a URI; the host closes everything on the first event.
TEST_F(OutlineControlTest, ASinkClosingTheDocumentMidSelectionGetsTheRestOfTheEvents) {
  IKelvoDoc* both = NewDoc();
  ASSERT_EQ(
      OpenPath(Write("both.pdf",
                     MakePdf({"<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                              "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>",
                              "<< /Title (Both) /Parent 4 0 R /A << /S /GoTo /D [3 0 R /FitH 700]"
                              " /Next << /S /URI /URI (https://example.org/next) >> >> >>"})),
               nullptr, both),
      KLERR_OK);
  Site();
  Open(both);
  // This sink is added beside the one from Site, which goes on recording into events_.
  ASSERT_EQ(host_.AdviseEvents(DIID__IKelvoOutlineEvents,
                               [this, both](DISPID id, const std::vector<VARIANT>&) {
                                 // Acts on the page jump only, so the document is already closed
                                 // when the URL event is due.
                                 if (id != 1) return;
                                 both->Close();
                                 outline_->PDFClose();  // the last reference
                               }),
            S_OK);
  // From here the pointer is good only as long as the control keeps its reference, so nothing may
  // use it after the sink's PDFClose.
  both->Release();  // the control holds it until the sink closes it
  SetFocus(Tree());
  Key(VK_DOWN);
  // Both events arrive in the order of the action chain, the second after the document has gone.
  // FitH 700 gives the y of 700.
  EXPECT_EQ(events_,
            (std::vector<std::string>{"1 i4:0 r4:700.000000", "2 bstr:https://example.org/next"}));
  EXPECT_EQ(Items(), std::vector<std::string>{});
}

TEST_F(OutlineControlTest, ATreeMadeAgainAfterDeactivationShowsTheDocument) {
  Site();
  Open(doc_);
  IOleInPlaceObject* inPlace = nullptr;
  ASSERT_EQ(
      host_.Control()->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)),
      S_OK);
  IOleObject* object = nullptr;
  ASSERT_EQ(host_.Control()->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)),
            S_OK);
  // Deactivating destroys the control's window and the tree with it, but the control keeps its
  // document.
  EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);
  EXPECT_EQ(host_.ControlWindow(), nullptr);
  IOleClientSite* site = nullptr;
  ASSERT_EQ(object->GetClientSite(&site), S_OK);
  // Showing the object again needs its client site, which the container set when it sited the
  // control. No second PDFOpen follows, so the items below come from the document the control
  // kept.
  EXPECT_EQ(object->DoVerb(OLEIVERB_SHOW, nullptr, site, 0, nullptr, nullptr), S_OK);
  host_.PumpMessages();
  EXPECT_EQ(Items(), kTree);
  site->Release();
  object->Release();
  inPlace->Release();
}

TEST_F(OutlineControlTest, FillsOnFirstSizeWhenOpenedBeforeSiting) {
  IUnknown* made = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_KelvoOutline, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&made)),
            S_OK);
  IKelvoOutline* outline = nullptr;
  ASSERT_EQ(made->QueryInterface(IID_IKelvoOutline, reinterpret_cast<void**>(&outline)), S_OK);
  VARIANT_BOOL ret = 0;
  // There is no window yet to hold a tree, but the open already succeeds. The items are filled in
  // once the control is sited.
  EXPECT_EQ(outline->PDFOpen(doc_, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_TRUE);
  outline->Release();
  Site(made);
  // Released only after Site, when the container has a reference of its own.
  made->Release();
  EXPECT_EQ(Items(), kTree);
}

// A document object the host made itself is held but not read.
TEST_F(OutlineControlTest, AHostsOwnDocumentObjectShowsNothing) {
  Site();
  // Implements the interface and nothing behind it: QueryInterface refuses every other interface
  // and the document methods return E_NOTIMPL. It lives on the stack, so Release only counts and
  // never deletes.
  struct ForeignDoc : IKelvoDoc {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE OpenPath(BSTR, BSTR, KELVO_ERROR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenStream(IStream*, BSTR, KELVO_ERROR*) override {
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SaveAs(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPageWidth(LONG, FLOAT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPageHeight(LONG, FLOAT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_PageCount(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Writeable(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RenderPage(LONG, BSTR, FLOAT, VARIANT_BOOL*) override {
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMeta(BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPage(LONG, IKelvoPage**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Save(VARIANT_BOOL*) override { return E_NOTIMPL; }
    ULONG refs = 1;
  } foreign;
  // Opening succeeds and takes one reference even though there is nothing to show.
  EXPECT_EQ(Open(&foreign), VARIANT_TRUE);
  EXPECT_EQ(foreign.refs, 2u);
  EXPECT_EQ(Items(), std::vector<std::string>{});
  // The control must let go here: the object ends with this test body, before TearDown releases
  // the control.
  outline_->PDFClose();
  EXPECT_EQ(foreign.refs, 1u);
}

// Runs kelvo-host as a separate process against a registry directory of its own, and checks its
// output and exit codes.
class OutlineCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Numbers the directories, so each test starts with an empty registry and leaves the others'
    // files alone.
    static int serial = 0;
    dir_ = TempDir() + "/kelvo-host-outline-" + std::to_string(++serial);
    std::filesystem::create_directories(dir_ + "/registry");
    // Set in this process's environment, which the host processes started later inherit. It must
    // come before the register call.
    setenv("KELVO_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
    ASSERT_EQ(Host({"register", "--user"}).exitCode, 0);
    file_ = dir_ + "/outline.pdf";
    ASSERT_TRUE(WriteFile(file_, OutlinePdf()));
  }
  static ToolResult Host(std::vector<std::string> args) {
    args.insert(args.begin(), KELVO_HOST);
    return RunTool(args, 60);
  }
  std::string dir_;
  std::string file_;
};

TEST_F(OutlineCommandTest, PrintsTheTreeAndTheEventsOfEachPick) {
  // A pick is a path of positions counted from 1, so 1.2 is the second child of the first item.
  // 2.1 lies under a closed item and can still be picked, and picking it twice in a row fires
  // twice, although it is already selected the second time.
  ToolResult r = Host({"outline", file_, "--pick", "1", "--pick", "2", "--pick", "3", "--pick",
                       "1.1", "--pick", "1.2", "--pick", "2.1", "--pick", "2.1"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "Chapitre \u00e9t\u00e9 (open)\n"
            "  Other file\n"
            "  Line break\n"
            "Site\n"
            "  " +
                std::string(3000, 'L') +
                "\n"
                "Notes \u2022\n"
                "Pick 1\nOnPageJump 4 792\n"
                "Pick 2\nOnUrlOpen https://example.org/kelvo\n"
                "Pick 3\nOnFileOpen notes.pdf\n"
                "Pick 1.1\nOnFileOpen other.pdf\n"
                "Pick 1.2\nOnPageJump 0 792\n"
                "Pick 2.1\nOnPageJump 1 500\n"
                "Pick 2.1\nOnPageJump 1 500\n");
}

TEST_F(OutlineCommandTest, FailuresHaveTheirExitCodes) {
  // An item the tree does not have: what came before is printed.
  ToolResult r = Host({"outline", file_, "--pick", "3", "--pick", "1.3"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.out.find("Pick 3\nOnFileOpen notes.pdf\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Pick 1.3"), std::string::npos) << r.out;
  EXPECT_EQ(Host({"outline", dir_ + "/missing.pdf"}).exitCode, 1);
  // Positions start at 1, and each part must be plain digits: zero, empty parts, signs and letters
  // are refused as bad usage.
  for (const char* path : {"0", "1.", ".1", "1..2", "a", "-1", "1.x", "+2"}) {
    EXPECT_EQ(Host({"outline", file_, "--pick", path}).exitCode, 64) << path;
  }
  // A missing file argument and a --pick without its value are usage errors too.
  EXPECT_EQ(Host({"outline"}).exitCode, 64);
  EXPECT_EQ(Host({"outline", file_, "--pick"}).exitCode, 64);
  // No outline: no lines.
  ASSERT_TRUE(WriteFile(dir_ + "/plain.pdf", OnePagePdf()));
  // A document without an outline counts as success.
  r = Host({"outline", dir_ + "/plain.pdf"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kltest
