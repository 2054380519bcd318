// KelvoViewer: the control that shows an open document. Apartment-threaded, creatable and
// aggregatable; its events go out through _IKelvoViewerEvents. The control owns the window, the
// input state and the painting resources; page geometry, tiles and search live in its layout,
// which renders on a thread of its own and reports back with WM_KLV_NOTIFY. Every change repaints
// at once through the window's DC.
#pragma once

#include <cstdint>

#include "com/kelvo_idl.h"
#include "com/viewer_callback.h"
#include "com/viewer_layout.h"
#include "platform/atl_connection_point.h"
#include "platform/atl_control.h"
#include "platform/atl_object.h"
#include "platform/gdi.h"

class CKLSharedDoc;
class CPDFAnnot;
class CKLVSelection;

class CKelvoViewer
    : public CPDFViewerCallback,
      public CComObjectRootEx<CComSingleThreadModel>,
      public IDispatchImpl<IKelvoViewer, &IID_IKelvoViewer, &LIBID_KelvoLib, 1, 0>,
      public CKLControl<CKelvoViewer, &CLSID_KelvoViewer>,
      public CKLConnectionPointContainer {
 public:
  CKelvoViewer();
  ~CKelvoViewer();

  void* KLFindInterface(REFIID riid);
  HRESULT FinalConstruct();
  void FinalRelease();

  BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                            LRESULT& result, DWORD mapId) override;
  HRESULT OnDraw(HDC dc, const RECT& bounds);
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message) override;
  void OnSearchDone(int found) override;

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
  HRESULT STDMETHODCALLTYPE PDFChangeView(KELVO_VIEWOP op) override;

 private:
  void OnCreate(HWND window);
  void OnSize(LPARAM lParam);
  void OnSetCursor(LPARAM lParam);
  void OnNotify(WPARAM wParam, LPARAM lParam);
  void OnHScroll(int code) { OnScroll(SB_HORZ, code); }
  void OnVScroll(int code) { OnScroll(SB_VERT, code); }
  void OnScroll(int bar, int code);
  void OnLButtonDown(int x, int y);
  void OnMouseMove(int x, int y);
  void OnLButtonUp(int x, int y);
  void OnMouseWheel(WPARAM wParam, LPARAM lParam);
  // A click with the drag tool: fires the event of the annotation under (x, y); false when
  // there is none, and the press counts as a drag.
  bool ClickAnnotation(int x, int y);
  void FireAnnotClicked(int32_t pageIndex, const CPDFAnnot* annot);
  // Scrolls by the mouse's travel since the press.
  void DragScroll(int x, int y);
  // The selection's range from the press point to (x, y), both on the selection's page.
  void ExtendSelection(int x, int y);
  void DrawSelection(const CKLVDrawContext& context);
  // Relays out at `zoom` keeping the page point under view point (x, y) there.
  void ZoomAbout(int32_t x, int32_t y, CKLFixed zoom);
  // The search state's new pattern and flags when they changed, starting from the page shown in
  // the direction of the first step.
  void StartSearchIfChanged(const WCHAR* pattern, int32_t matchCase, int32_t wholeWord, int32_t direction);
  void UpdateScrollBars();
  // Renders again the tiles of the changes made to the shown document since the last paint.
  void RenderChanges();
  // Paints the view at once; with `box` only the pixels inside it change (none for an empty
  // box), as when one tile came.
  void Repaint(const RECT* box = nullptr);
  void DestroyLayout();
  // Kills the timer that queues the tiles near the view, when it runs.
  void StopRenderAheadTimer();
  // Lets go of the document and its layout without painting.
  void CloseDocument();
  // The scroll bars and the view of a viewer without a layout.
  void ShowEmpty();
  void FireZoomChanged();
  void FireFound(bool found);
  void FireInt(DISPID id, int32_t value);

  IKelvoDoc* m_docObj = nullptr;
  // The engine document the layout shows, with the control's own reference.
  CKLSharedDoc* m_shown = nullptr;
  uint64_t m_seenChanges = 0;  // the serial of the last change of m_shown drawn
  CKLVLayout* m_layout = nullptr;
  int32_t m_viewMode = 0;
  int32_t m_tool = 0;
  HBRUSH m_backgroundBrush = nullptr;
  HBRUSH m_whiteBrush = nullptr;
  int32_t m_pageGap = 4;
  int32_t m_lastPage = -1;
  bool m_renderAheadArmed = false;  // the render-ahead timer runs
  int32_t m_buttonDown = 0;
  int32_t m_pressX = 0, m_pressY = 0;
  int32_t m_scrollAtPressX = 0, m_scrollAtPressY = 0;
  uint32_t m_pressTime = 0;
  WCHAR m_lastPattern[CKLVSearchJob::kPatternUnits] = {};
  int32_t m_lastWholeWord = 0;
  int32_t m_lastMatchCase = 0;
  // Search steps posted to the render thread and answers received; answers up to
  // m_staleAnswers belong to steps of a search that was replaced since.
  uint32_t m_stepsPosted = 0;
  uint32_t m_answers = 0;
  uint32_t m_staleAnswers = 0;
  CKLVSelection* m_selection = nullptr;
  HDC m_grayDC = nullptr;
  HBITMAP m_grayBitmap = nullptr;
  HDC m_selectionDC = nullptr;
  HBITMAP m_selectionBitmap = nullptr;
  HCURSOR m_ibeam = nullptr;
  HCURSOR m_hand = nullptr;
  HCURSOR m_arrow = nullptr;
  CKLConnectionPoint m_events{this, DIID__IKelvoViewerEvents};
};
