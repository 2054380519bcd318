#include "com/kelvo_annot.h"

#include <cstring>
#include <optional>

#include "annots/annot.h"
#include "annots/annot_widget.h"
#include "com/error_object.h"
#include "com/shared_doc.h"
#include "com/str_bstr.h"
#include "content/page.h"
#include "core/memory.h"
#include "core/pdf_doc.h"
#include "security/sec_hand_std.h"

namespace {

// Where the annotation shows on its page, in page space, noted as changed: its rectangle after
// the page matrix and, for one that does not turn with the page, the box its corner carries.
void NoteAnnotBoxes(CKLSharedDoc* doc, int32_t pageIndex, const CPDFPage* page, const CPDFAnnot* annot) {
  CKLRect r;
  annot->GetRect(&r);
  CKLRect box = r;
  page->matrix.TransformRect(box);
  doc->NoteChange(pageIndex, box);
  if (!(annot->flags & CPDFAnnot::kNoRotate)) return;
  CKLPoint corner{r.x0, r.y1};
  page->matrix.TransformPoint(corner);
  const CKLRect moved{corner.x, CKLFixed(KLWrapSub(corner.y, KLWrapSub(r.y1, r.y0))),
                     CKLFixed(KLWrapAdd(corner.x, KLWrapSub(r.x1, r.x0))), corner.y};
  doc->NoteChange(pageIndex, moved);
}

}  // namespace

// The annotation for one accessor, with the document lock held for the accessor's length: null
// for an object that refers to nothing or whose document was closed, and for a change also when
// the document does not allow annotating. A change notes where the annotation showed before and
// after it, so that the views of the document draw both places again.
class CKelvoAnnot::Access {
 public:
  enum Kind { kRead, kChange };
  Access(const CKelvoAnnot* object, Kind kind) : object_(object) {
    if (!object->m_annot || object->m_doc->IsClosed()) return;
    doc_ = object->m_doc->doc;
    EnterCriticalSection(&doc_->lock);
    if (kind == kRead || object->m_doc->Permits(KLPERM_ANNOTATE)) annot_ = object->m_annot;
    if (kind == kChange && annot_) {
      NoteBoxes();
      annotating_.emplace(&doc_->store);
    }
  }
  ~Access() {
    if (!doc_) return;
    if (noted_) NoteBoxes();
    annotating_.reset();
    LeaveCriticalSection(&doc_->lock);
  }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

  CPDFAnnot* annot() const { return annot_; }
  CPDFDoc* doc() const { return doc_; }

 private:
  void NoteBoxes() {
    NoteAnnotBoxes(object_->m_doc, object_->m_pageIndex, object_->m_page, annot_);
    noted_ = true;
  }

  const CKelvoAnnot* object_;
  CPDFDoc* doc_ = nullptr;
  CPDFAnnot* annot_ = nullptr;
  bool noted_ = false;
  // What the change stores is an annotation edit, which the annotate right allows.
  std::optional<CPDFAnnotateScope> annotating_;
};

namespace {

VARIANT_BOOL Bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// Whether `annot` is one of the page's annotations; the caller holds the document lock and the
// page's content, so the list stands still. The pointer is only compared.
bool IsAnnotOf(const CPDFPage* page, const CPDFAnnot* annot) {
  for (const CPDFAnnot* a : page->annots) {
    if (a == annot) return true;
  }
  return false;
}

// Fixed-point to the host's float.
float HostFloat(CKLFixed value) { return static_cast<float>(static_cast<double>(int64_t{value}) / 67108864.0); }

constexpr const char16_t* kOwnColours =
    u"a list box, button or signature field keeps the colours its own appearance shows: only text fields and combo "
    u"boxes are drawn anew";

// A colour change not taken tells why when the annotation can say: a widget whose look the
// engine does not draw anew keeps the colours of its own appearance. Else the error object is
// cleared.
void ReportColorChange(const CPDFAnnot* annot, bool taken) {
  const bool ownLook = !taken && annot && annot->type == CPDFAnnot::kWidget &&
                       !static_cast<const CPDFAnnotWidget*>(annot)->DrawsLookAnew();
  KLReportError(IID_IKelvoAnnot, u"KelvoAnnot", ownLook ? kOwnColours : nullptr);
}

}  // namespace

HRESULT CKelvoAnnot::Create(CKLSharedDoc* doc, int32_t pageIndex, const CPDFAnnot* annot, IKelvoAnnot** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!doc || !annot) return E_INVALIDARG;
  CPDFDoc* engine = doc->doc;
  // Every content lock comes with a page reference, and the reference count refuses to wrap,
  // so the content lock count cannot wrap either.
  CPDFPage* page = engine->GetPage(pageIndex);
  if (!page) return E_FAIL;
  int32_t cancel = 0;
  if (!engine->LoadPageContent(page, &cancel)) {
    engine->ReleasePage(page);
    return E_FAIL;
  }
  bool found = false;
  {
    CKLCriticalSectionLock held(&engine->lock);
    found = IsAnnotOf(page, annot);
  }
  CComObject<CKelvoAnnot>* object = nullptr;
  const HRESULT hr = found ? CComObject<CKelvoAnnot>::CreateInstance(&object) : E_INVALIDARG;
  if (FAILED(hr)) {
    engine->UnloadPageContent(page);
    engine->ReleasePage(page);
    return hr;
  }
  doc->AddRef();
  object->m_doc = doc;
  object->m_page = page;
  object->m_annot = const_cast<CPDFAnnot*>(annot);
  object->m_pageIndex = pageIndex;
  object->AddRef();
  *out = object;
  return S_OK;
}

void* CKelvoAnnot::KLFindInterface(REFIID riid) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, IID_IKelvoAnnot)) {
    return static_cast<IKelvoAnnot*>(this);
  }
  return nullptr;
}

void CKelvoAnnot::FinalRelease() {
  if (!m_doc) return;
  m_annot = nullptr;
  m_doc->doc->UnloadPageContent(m_page);
  m_doc->doc->ReleasePage(m_page);
  m_doc->Release();
  m_doc = nullptr;
  m_page = nullptr;
}

HRESULT CKelvoAnnot::get_Hidden(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  Access a(this, Access::kRead);
  *pVal = Bool(a.annot() && (a.annot()->flags & (CPDFAnnot::kInvisible | CPDFAnnot::kHidden)));
  return S_OK;
}

HRESULT CKelvoAnnot::put_Hidden(VARIANT_BOOL value) {
  Access a(this, Access::kChange);
  if (a.annot()) a.annot()->SetHidden(value != 0);
  return S_OK;
}

HRESULT CKelvoAnnot::get_Locked(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  Access a(this, Access::kRead);
  *pVal = Bool(a.annot() && (a.annot()->flags & CPDFAnnot::kLocked));
  return S_OK;
}

HRESULT CKelvoAnnot::put_Locked(VARIANT_BOOL value) {
  Access a(this, Access::kChange);
  if (a.annot()) a.annot()->SetLocked(value != 0);
  return S_OK;
}

HRESULT CKelvoAnnot::get_Type(LONG* pVal) {
  if (!pVal) return E_POINTER;
  Access a(this, Access::kRead);
  *pVal = a.annot() ? a.annot()->type : 0;
  return S_OK;
}

HRESULT CKelvoAnnot::get_ReadOnly(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  Access a(this, Access::kRead);
  *pVal = Bool(a.annot() && a.annot()->IsReadOnly());
  return S_OK;
}

HRESULT CKelvoAnnot::put_ReadOnly(VARIANT_BOOL value) {
  Access a(this, Access::kChange);
  if (a.annot()) a.annot()->SetReadOnly(value != 0);
  return S_OK;
}

HRESULT CKelvoAnnot::get_StrokeColor(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  Access a(this, Access::kRead);
  *pVal = CPDFDoc::GetAnnotStrokeColor(a.annot());
  return S_OK;
}

HRESULT CKelvoAnnot::put_StrokeColor(ULONG value) {
  Access a(this, Access::kChange);
  const bool taken = a.annot() && a.doc()->SetAnnotStrokeColor(a.annot(), static_cast<uint32_t>(value));
  ReportColorChange(a.annot(), taken);
  return S_OK;
}

HRESULT CKelvoAnnot::get_FillColor(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  Access a(this, Access::kRead);
  *pVal = CPDFDoc::GetAnnotFillColor(a.annot());
  return S_OK;
}

HRESULT CKelvoAnnot::put_FillColor(ULONG value) {
  Access a(this, Access::kChange);
  const bool taken = a.annot() && a.doc()->SetAnnotFillColor(a.annot(), static_cast<uint32_t>(value));
  ReportColorChange(a.annot(), taken);
  return S_OK;
}

HRESULT CKelvoAnnot::get_StrokeWidth(FLOAT* pVal) {
  if (!pVal) return E_POINTER;
  Access a(this, Access::kRead);
  *pVal = HostFloat(CPDFDoc::GetAnnotStrokeWidth(a.annot()));
  return S_OK;
}

HRESULT CKelvoAnnot::put_StrokeWidth(FLOAT value) {
  Access a(this, Access::kChange);
  if (a.annot()) a.doc()->SetAnnotStrokeWidth(a.annot(), value);
  return S_OK;
}

HRESULT CKelvoAnnot::GetStrokeDash(FLOAT* dash, LONG dash_cnt, LONG* len) {
  if (!len) return E_POINTER;
  Access a(this, Access::kRead);
  int32_t count = 0;
  const CKLFixed* values = CPDFDoc::GetAnnotStrokeDash(a.annot(), &count);
  *len = count;
  if (!dash || dash_cnt <= 0) return S_OK;
  for (int32_t i = 0; i < count && i < dash_cnt; ++i) dash[i] = HostFloat(values[i]);
  return S_OK;
}

HRESULT CKelvoAnnot::SetStrokeDash(FLOAT* dash, LONG dash_cnt, VARIANT_BOOL* ret) {
  if (!ret) return E_POINTER;
  Access a(this, Access::kChange);
  // A negative count is refused by the annotation.
  const bool set = a.annot() && a.doc()->SetAnnotStrokeDash(a.annot(), dash, dash_cnt);
  *ret = Bool(set);
  return S_OK;
}

HRESULT CKelvoAnnot::GetText(const CKLBytes* (CPDFAnnot::*getter)() const, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Access a(this, Access::kRead);
  const CKLBytes* bytes = a.annot() ? (a.annot()->*getter)() : nullptr;
  if (!bytes) return S_OK;
  CPDFStrBSTR text;
  text.SetPDFString(bytes);
  *out = text.Take();
  // An absent or empty entry is an empty text, not none.
  if (!*out) *out = SysAllocString(u"");
  return S_OK;
}

HRESULT CKelvoAnnot::PutText(bool (CPDFAnnot::*setter)(const void*, int32_t), BSTR value) {
  Access a(this, Access::kChange);
  if (!a.annot()) return S_OK;
  // A PDF text string in UTF-16BE: FE FF, then every unit of the text, high byte first.
  const UINT units = SysStringLen(value);
  if (units > (INT32_MAX - 2) / 2) return S_OK;
  const int32_t length = static_cast<int32_t>(2 * units + 2);
  uint8_t* bytes = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(length)));
  if (!bytes) return S_OK;
  bytes[0] = 0xFE;
  bytes[1] = 0xFF;
  for (UINT i = 0; i < units; ++i) {
    bytes[2 + 2 * i] = static_cast<uint8_t>(value[i] >> 8);
    bytes[3 + 2 * i] = static_cast<uint8_t>(value[i]);
  }
  (a.annot()->*setter)(bytes, length);
  KLFree(bytes);
  return S_OK;
}

HRESULT CKelvoAnnot::get_PopupText(BSTR* pVal) { return GetText(&CPDFAnnot::GetContents, pVal); }
HRESULT CKelvoAnnot::put_PopupText(BSTR value) { return PutText(&CPDFAnnot::SetContents, value); }
HRESULT CKelvoAnnot::get_PopupLabel(BSTR* pVal) { return GetText(&CPDFAnnot::GetTitle, pVal); }
HRESULT CKelvoAnnot::put_PopupLabel(BSTR value) { return PutText(&CPDFAnnot::SetTitle, value); }
HRESULT CKelvoAnnot::get_PopupSubj(BSTR* pVal) { return GetText(&CPDFAnnot::GetSubject, pVal); }
HRESULT CKelvoAnnot::put_PopupSubj(BSTR value) { return PutText(&CPDFAnnot::SetSubject, value); }
