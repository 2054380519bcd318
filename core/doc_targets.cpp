// The outline of a document and where its links and outline items go: the page and height, the
// URI or the file a viewer hands to its host. Nothing here opens or runs what an action names.
#include <algorithm>
#include <new>

#include "annots/annot.h"
#include "content/page.h"
#include "core/action.h"
#include "core/array.h"
#include "core/outline.h"
#include "core/pdf_doc.h"
#include "core/text_convert.h"
#include "core/uri_reference.h"

namespace {

// A PDF text string decoded into `out`; false without memory.
bool Decoded(const CKLBytes& bytes, CKLArray<WCHAR>* out) {
  const int32_t n = PDFTextLength(&bytes);
  if (!out->Resize(int64_t{n} + 1)) return false;
  PDFTextToUTF16(&bytes, out->Data(), n + 1);
  return out->Resize(n);
}

// A relative `uri` resolved against the base URI of the document's catalog (URI << /Base >>)
// into `resolved`; false when there is nothing to resolve: no base, or a URI of its own scheme.
bool ResolveAgainstBase(CPDFDoc* doc, const CKLBytes& uri, CKLBytes* resolved) {
  CKLBytes base;
  EnterCriticalSection(&doc->lock);
  if (doc->catalog.tag == PDFOBJ_DICT) {
    CPDFObj held;
    const CPDFObj* entry = CPDFParser::Resolve(&doc->store, doc->catalog.dict->Find("URI"), held);
    if (entry && entry->tag == PDFOBJ_DICT) CPDFParser::GetBytes(&doc->store, base, entry->dict->Find("Base"));
  }
  LeaveCriticalSection(&doc->lock);
  CKLArray<WCHAR> baseText, reference, target;
  if (base.length <= 0 || !Decoded(base, &baseText) || !Decoded(uri, &reference) ||
      !target.Resize(baseText.Count() + reference.Count() + 1))
    return false;
  const int64_t length =
      KLResolveURIReference(baseText.Data(), baseText.Count(), reference.Data(), reference.Count(), target.Data());
  return length >= 0 && KLUTF16ToPDFText(target.Data(), length, resolved);
}

// The first URI action of a chain into `out`, resolved against the document's base URI.
int32_t DeliverURI(CPDFDoc* doc, const CPDFAction* action, CPDFStr* out) {
  for (; action; action = action->next) {
    if (action->type != CPDFAction::kURI) continue;
    const CKLBytes& uri = static_cast<const CPDFActionURI*>(action)->uri;
    CKLBytes resolved;
    out->SetPDFString(ResolveAgainstBase(doc, uri, &resolved) ? &resolved : &uri);
    return 1;
  }
  return 0;
}

const CPDFFileSpec* FileOf(const CPDFAction* action) {
  switch (action->type) {
    case CPDFAction::kGotoR:
      return &static_cast<const CPDFActionGotoR*>(action)->file;
    case CPDFAction::kGotoE:
      return &static_cast<const CPDFActionGotoE*>(action)->file;
    case CPDFAction::kLaunch:
      return &static_cast<const CPDFActionLaunch*>(action)->file;
    default:
      return nullptr;
  }
}

// Hundredths of a point to points, truncated towards zero.
CKLFixed FromHundredths(int32_t hundredths) {
  return static_cast<int64_t>(hundredths) * CKLFixed::kOne / 100;
}

// Whether a coordinate of a destination was given (one left null keeps the empty value).
bool Given(CKLFixed v) { return v != CKLFixed(CKLRect::kEmptyMin); }

// The part of its page a destination names, in the page's user space: a point (XYZ), a line
// (FitH, FitBH: a top; FitV, FitBV: a left), or the rectangle of FitR, its sides sorted. A
// coordinate that is not given keeps the empty value. False for the fits that name none.
bool NamedArea(const CPDFDestView& view, CKLRect* area) {
  const CKLRect& p = view.position;
  switch (view.fitMode) {
    case CPDFDest::kXYZ:
      *area = CKLRect{p.x0, p.y0, p.x0, p.y0};
      return true;
    case CPDFDest::kFitH:
    case CPDFDest::kFitBH:
      *area = CKLRect{CKLRect::kEmptyMin, p.y0, CKLRect::kEmptyMin, p.y0};
      return true;
    case CPDFDest::kFitV:
    case CPDFDest::kFitBV:
      *area = CKLRect{p.x0, CKLRect::kEmptyMin, p.x0, CKLRect::kEmptyMin};
      return true;
    case CPDFDest::kFitR:
      // Left, bottom, right, top, as written: unsorted.
      *area = CKLRect{std::min(p.x0, p.x1), std::min(p.y0, p.y1), std::max(p.x0, p.x1), std::max(p.y0, p.y1)};
      return true;
    default:
      return false;
  }
}

}  // namespace

CPDFOutlineItem* CPDFDoc::GetOutlineRoot() {
  EnterCriticalSection(&lock);
  if (!outlines && catalog.tag == PDFOBJ_DICT) {
    if (const CPDFObj* value = catalog.dict->Find("Outlines")) {
      CPDFOutlines* root = new (std::nothrow) CPDFOutlines;
      if (root) {
        root->Load(&store, value);
        outlines = root;
      }
    }
  }
  CPDFOutlineItem* first = outlines ? outlines->first : nullptr;
  LeaveCriticalSection(&lock);
  return first;
}

CPDFAnnot* CPDFDoc::GetAnnotAtPoint(const CPDFPage* page, const CKLFixed* x, const CKLFixed* y) {
  if (!page || !x || !y) return nullptr;
  EnterCriticalSection(&lock);
  CPDFAnnot* hit = page->HitTestAnnot(*x, *y);
  LeaveCriticalSection(&lock);
  return hit;
}

int32_t CPDFDoc::GetAnnotURI(const CPDFAnnot* annot, CPDFStr* out) {
  return annot ? DeliverURI(this, annot->action, out) : 0;
}

int32_t CPDFDoc::GetOutlineURI(const CPDFOutlineItem* item, CPDFStr* out) {
  return item ? DeliverURI(this, item->action, out) : 0;
}

int32_t CPDFDoc::GetOutlineFile(const CPDFOutlineItem* item, CPDFStr* out) {
  if (!item) return 0;
  for (const CPDFAction* action = item->action; action; action = action->next) {
    const CPDFFileSpec* file = FileOf(action);
    if (!file) continue;
    for (const CKLBytes* name :
         {&file->fileName, &file->dosName, &file->macName, &file->unixName}) {
      if (name->length <= 0) continue;
      out->SetPDFString(name);
      return 1;
    }
  }
  return 0;
}

CPDFAction* CPDFDoc::CreateNamedGoto(const CKLBytes* name) {
  EnterCriticalSection(&lock);
  const CPDFObj* value = FindDestValue(name);
  CPDFAction* action = value ? CPDFAction::Create(&store, value) : nullptr;
  LeaveCriticalSection(&lock);
  if (action && action->type != CPDFAction::kGoto) {
    delete action;
    return nullptr;
  }
  return action;
}

int32_t CPDFDoc::IndexOfDest(const CPDFDest& dest) {
  return dest.pageIndex >= 0 ? dest.pageIndex : GetPageIndexByRef(KLPackRef(dest.pageRef));
}

int32_t CPDFDoc::GetAnnotDest(int32_t current, const CPDFAnnot* annot, CKLFixed* height) {
  if (!annot) return -1;
  EnterCriticalSection(&lock);
  LoadNames();
  LeaveCriticalSection(&lock);
  int32_t result = -1;
  // A Named action, like a destination without a top, shows the page from its top.
  CPDFDestView view;
  for (const CPDFAction* action = annot->action; action; action = action->next) {
    if (action->type == CPDFAction::kNamed) {
      switch (static_cast<const CPDFActionNamed*>(action)->namedCode) {
        case CPDFActionNamed::kNextPage:
          result = current + 1;
          break;
        case CPDFActionNamed::kPrevPage:
          result = current - 1;
          break;
        case CPDFActionNamed::kFirstPage:
          result = 0;
          break;
        case CPDFActionNamed::kLastPage:
          result = pageTree.CountPages(&lock) - 1;
          break;
        default:
          continue;
      }
      view = CPDFDestView();
      continue;
    }
    if (action->type != CPDFAction::kGoto) continue;
    const CPDFDest& dest = static_cast<const CPDFActionGoto*>(action)->dest;
    result = IndexOfDest(dest);
    view = CPDFDestView(dest);
    if (result >= 0) continue;
    // A named destination gives the page and the view of the destination it names.
    if (CPDFAction* named = CreateNamedGoto(&dest.name)) {
      const CPDFDest& target = static_cast<CPDFActionGoto*>(named)->dest;
      result = IndexOfDest(target);
      view = CPDFDestView(target);
      delete named;
    }
    if (result < 0) {
      result = FindNamedDest(&dest.name);
      view = CPDFDestView();
    }
  }
  if (result < 0) return result;
  result = ClampToLastPage(result);
  *height = ShownTop(view, result);
  return result;
}

int32_t CPDFDoc::ClampToLastPage(int32_t index) {
  const int32_t count = GetPageCount();
  return index >= count && count > 0 ? count - 1 : index;
}

CKLFixed CPDFDoc::ShownTop(const CPDFDestView& view, int32_t index) {
  const CKLFixed pageTop = FromHundredths(GetPageHeight(index));
  CKLRect area;
  if (!NamedArea(view, &area)) return pageTop;
  EnterCriticalSection(&lock);
  const CPDFPage* page = PeekPageLocked(index);
  const CKLMatrix matrix = page ? page->matrix : CKLMatrix{};
  LeaveCriticalSection(&lock);
  if (!page) return pageTop;
  // The page as shown is the crop box turned by the rotation: its height comes from the y of
  // user space, or from the x on a page turned by 90 or 270 degrees. A destination that leaves
  // that coordinate out shows the page from its top.
  if ((matrix.d != 0 && !Given(area.y0)) || (matrix.b != 0 && !Given(area.x0))) return pageTop;
  if (!Given(area.x0)) area.x0 = area.x1 = 0;
  if (!Given(area.y0)) area.y0 = area.y1 = 0;
  matrix.TransformRect(area);
  return area.y1;
}

int32_t CPDFDoc::GetOutlineDest(const CPDFOutlineItem* item, CKLFixed* height) {
  if (!item) return -1;
  *height = 0;
  EnterCriticalSection(&lock);
  LoadNames();
  LeaveCriticalSection(&lock);
  int32_t result = -1;
  CPDFDestView view;
  for (const CPDFAction* action = item->action; action; action = action->next) {
    if (action->type == CPDFAction::kNamed) {
      const int32_t code = static_cast<const CPDFActionNamed*>(action)->namedCode;
      if (code == CPDFActionNamed::kFirstPage) result = 0;
      if (code == CPDFActionNamed::kLastPage) result = pageTree.CountPages(&lock) - 1;
      if (result >= 0) *height = FromHundredths(GetPageHeight(result));
      return result;
    }
    if (action->type != CPDFAction::kGoto) continue;
    const CPDFDest& dest = static_cast<const CPDFActionGoto*>(action)->dest;
    const int32_t index = IndexOfDest(dest);
    if (index >= 0) {
      result = index;
      view = CPDFDestView(dest);
      continue;
    }
    if (CPDFAction* named = CreateNamedGoto(&dest.name)) {
      const CPDFDest& target = static_cast<CPDFActionGoto*>(named)->dest;
      const int32_t namedIndex = IndexOfDest(target);
      if (namedIndex >= 0) {
        result = namedIndex;
        view = CPDFDestView(target);
        delete named;
        continue;
      }
      delete named;
    }
    // Only the page is known: it shows from its top.
    result = FindNamedDest(&dest.name);
    view = CPDFDestView();
  }
  if (result < 0) return result;
  result = ClampToLastPage(result);
  *height = ShownTop(view, result);
  return result;
}
