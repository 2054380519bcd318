#include "content/page.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "annots/annot.h"
#include "content/color_space.h"
#include "content/content_run.h"
#include "content/op_list.h"
#include "content/resources.h"
#include "core/pdf_parser.h"
#include "filters/jbig2_stage.h"
#include "filters/pdf_stream.h"
#include "render/render_target.h"
#include "render/text_target.h"

namespace {

// A4 in points, the size of a page that gives no usable box.
constexpr int64_t kA4Width = 0x94d1a3000;   // 595.2756
constexpr int64_t kA4Height = 0xd278f2000;  // 841.8898
constexpr int64_t kEmptyTest = int64_t{16777215} << 26;

bool IsValid(const CKLRect& r) { return r.x0 < r.x1 && r.y0 < r.y1; }

// The empty box: no box was given, or the value given was no array.
bool IsEmptyBox(const CKLRect& r) { return r.x0 >= kEmptyTest && r.x1 <= -kEmptyTest; }

// A box that encloses nothing: the empty box, or one with a side of length 0.
bool EnclosesNothing(const CKLRect& r) { return IsEmptyBox(r) || r.x0 == r.x1 || r.y0 == r.y1; }

// Hundredths of an extent in points, within 0 .. INT32_MAX.
int32_t Hundredths(int64_t extent) {
  const int64_t value = KLHundredths(extent);
  return value <= 0 ? 0 : value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

}  // namespace

CPDFPage::CPDFPage() : CPDFPageNode(kKindPage) {
  cropBox.SetEmpty();
  mediaBox.SetEmpty();
  matrix = CKLMatrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};
}

CPDFPage::~CPDFPage() {
  if (lockCount > 1) lockCount = 1;
  UnlockContent();
  delete groupSpace;
  delete direct;
}

void CPDFPage::Unload() {
  UnlockContent();
  delete groupSpace;
  groupSpace = nullptr;
}

int32_t CPDFPage::Load(CPDFParser* pageStore, CPDFAcroForm* pageForm, const CPDFObj* value) {
  store = pageStore;
  form = pageForm;
  refCount = 1;
  CPDFObj resolved;
  const CPDFDict* dict = nullptr;
  if (value && value->tag == PDFOBJ_REF) {
    objNum = value->ref.num;
    gen = value->ref.gen;
    store->FetchObject(resolved, value->ref);
    if (resolved.tag == PDFOBJ_DICT) dict = resolved.dict;
  } else if (value && value->tag == PDFOBJ_DICT) {
    // Without a number the dictionary cannot be fetched again for the content.
    if (objNum <= 0) {
      delete direct;
      direct = new (std::nothrow) CPDFDict;
      if (direct) direct->CopyFrom(value->dict);
    }
    dict = value->dict;
  }
  // No dictionary (a kid that is missing): an empty page of the boxes it inherits.
  const CPDFDict none;
  ReadDict(dict ? *dict : none);
  return 1;
}

void CPDFPage::ReadDict(const CPDFDict& dict) {
  // A box that encloses nothing counts as missing: a media box then gives way to A4 below, a
  // crop box to the media box, so that no page is 0 x 0.
  if (const CPDFObj* media = dict.Find("MediaBox")) CPDFParser::GetRect(store, mediaBox, media);
  if (EnclosesNothing(mediaBox)) mediaBox.SetEmpty();
  if (const CPDFObj* crop = dict.Find("CropBox")) {
    CPDFParser::GetRect(store, cropBox, crop);
  } else if (!IsValid(cropBox)) {
    cropBox = mediaBox;
  }
  if (IsValid(cropBox)) {
    if (cropBox.x0 < mediaBox.x0) cropBox.x0 = mediaBox.x0;
    if (cropBox.x1 > mediaBox.x1) cropBox.x1 = mediaBox.x1;
    if (cropBox.y0 < mediaBox.y0) cropBox.y0 = mediaBox.y0;
    if (cropBox.y1 > mediaBox.y1) cropBox.y1 = mediaBox.y1;
    // Clipped to nothing: the crop box lies off the media box (or there is none).
    if (!IsValid(cropBox)) cropBox = mediaBox;
  } else if (EnclosesNothing(cropBox)) {
    cropBox = mediaBox;
  }
  if (IsEmptyBox(cropBox)) {
    mediaBox = CKLRect{0, 0, kA4Width, kA4Height};
    cropBox = mediaBox;
  }

  if (const CPDFObj* rotate = dict.Find("Rotate")) rotation = CPDFParser::GetInt(store, rotate, 0);
  // An inherited rotation is normalised too, so that -90 on a node turns its pages by 270.
  rotation %= 360;
  if (rotation < 0) rotation += 360;
  UpdateMatrix();

  if (const CPDFObj* g = dict.Find("Group")) {
    CPDFObj group;
    CPDFParser::CopyResolved(store, group, g);
    if (group.tag == PDFOBJ_DICT) {
      if (const CPDFObj* cs = group.dict->Find("CS")) {
        delete groupSpace;
        groupSpace = CPDFCSBase::Create(cs, store);
      }
    }
  }
  if (const CPDFObj* sp = dict.Find("StructParents")) structParents = CPDFParser::GetInt(store, sp, -1);
  if (dict.Find("Resources")) flags |= kFlagOwnResources;
  if (dict.Find("AA")) flags |= kFlagPageActions;
}

const CPDFDict* CPDFPage::FetchDict(CPDFObj& holder) const {
  holder.Clear();
  if (direct) return direct;
  if (objNum <= 0 || !store) return nullptr;
  store->FetchObject(holder, CPDFRef{objNum, gen});
  return holder.tag == PDFOBJ_DICT ? holder.dict : nullptr;
}

int32_t CPDFPage::CheckConformance() { return (flags & kFlagPageActions) ? kProblemPageActions : 0; }

void CPDFPage::UpdateMatrix() {
  const CKLFixed minX = cropBox.x0 < cropBox.x1 ? cropBox.x0 : cropBox.x1;
  const CKLFixed maxX = cropBox.x0 < cropBox.x1 ? cropBox.x1 : cropBox.x0;
  const CKLFixed minY = cropBox.y0 < cropBox.y1 ? cropBox.y0 : cropBox.y1;
  const CKLFixed maxY = cropBox.y0 < cropBox.y1 ? cropBox.y1 : cropBox.y0;
  const int64_t one = CKLFixed::kOne;
  switch (rotation) {
    case 90:
      matrix = CKLMatrix{0, -one, one, 0, KLWrapNeg(minY), maxX};
      break;
    case 180:
      matrix = CKLMatrix{-one, 0, 0, -one, maxX, maxY};
      break;
    case 270:
      matrix = CKLMatrix{0, one, -one, 0, maxY, KLWrapNeg(minX)};
      break;
    default:
      matrix = CKLMatrix{one, 0, 0, one, KLWrapNeg(minX), KLWrapNeg(minY)};
      break;
  }
}

void CPDFPage::GetSize(CKLFixed& width, CKLFixed& height) const {
  CKLRect box = cropBox;
  matrix.TransformRect(box);
  width = KLWrapSub(box.x1, box.x0);
  height = KLWrapSub(box.y1, box.y0);
}

void CPDFPage::GetSize100(int32_t& width, int32_t& height) const {
  CKLRect box = cropBox;
  matrix.TransformRect(box);
  width = Hundredths(KLWrapSub(box.x1, box.x0));
  height = Hundredths(KLWrapSub(box.y1, box.y0));
}

// ---- Content ----

int32_t CPDFPage::LockContent(int32_t* cancel) {
  if (++lockCount > 1) return 1;
  CPDFObj holder;
  const CPDFDict* dict = FetchDict(holder);
  if (flags & kFlagOwnResources) {
    resources = new (std::nothrow) CPDFResources;
    if (resources) {
      resources->Load(store, dict ? dict->Find("Resources") : nullptr);
      resources->Lock(store);
    }
  } else if (resources) {
    resources->Lock(store);
  }
  if (KLCancelRequested(cancel)) {
    UnlockContent();
    return 0;
  }
  ParseContents(dict, cancel);
  if (KLCancelRequested(cancel)) {
    UnlockContent();
    return 0;
  }
  LoadAnnots(dict);
  LinkAnnots();
  if (KLCancelRequested(cancel)) {
    UnlockContent();
    return 0;
  }
  return 1;
}

void CPDFPage::ParseContents(const CPDFDict* dict, int32_t* cancel) {
  ops = new (std::nothrow) CPDFOpList;
  if (!ops || !dict) return;
  CPDFObj contents;
  CPDFParser::CopyResolved(store, contents, dict->Find("Contents"));
  if (contents.tag == PDFOBJ_STREAM) {
    flags &= ~kFlagContentsArray;
    CPDFStream* stage = store->OpenStream(contents.stream);
    if (stage) CPDFOpList::Parse(&stage, 1, ops, cancel);
    delete stage;
    return;
  }
  if (contents.tag != PDFOBJ_ARRAY) return;
  flags |= kFlagContentsArray;
  CKLArray<CPDFStream*> stages;
  for (int32_t i = 0; i < contents.array->count; ++i) {
    CPDFObj item;
    CPDFParser::CopyResolved(store, item, contents.array->At(i));
    CPDFStream* stage = item.tag == PDFOBJ_STREAM ? store->OpenStream(item.stream) : nullptr;
    if (!stages.Append(stage)) {
      delete stage;
      break;
    }
    if (KLCancelRequested(cancel)) break;
  }
  CPDFOpList::Parse(stages.Data(), static_cast<int32_t>(stages.Count()), ops, cancel);
  for (CPDFStream* stage : stages) delete stage;
}

void CPDFPage::LoadAnnots(const CPDFDict* dict) {
  const CPDFObj* entry = dict ? dict->Find("Annots") : nullptr;
  if (!entry) return;
  CPDFObj list;
  CPDFParser::CopyResolved(store, list, entry);
  if (list.tag != PDFOBJ_ARRAY || !annots.Reserve(list.array->count)) return;
  int64_t actionBytes = 0;
  for (int32_t i = 0; i < list.array->count; ++i) {
    const CPDFAnnotPlace place{CPDFRef{objNum > 0 ? objNum : 0, objNum > 0 ? gen : 0}, i};
    annots.Append(CPDFAnnot::Create(store, form, list.array->At(i), &actionBytes, &place));
  }
}

void CPDFPage::LinkAnnots() {
  for (CPDFAnnot* a : annots) {
    if (!a || a->relatedNum == 0) continue;
    for (CPDFAnnot* b : annots) {
      if (!b || b->ref.num != a->relatedNum) continue;
      if (a->type == CPDFAnnot::kPopup) b->popup = a;
      if (a->type == CPDFAnnot::kText) b->AddReply(a);
    }
  }
}

void CPDFPage::UnlockContent() {
  if (lockCount <= 0) return;
  if (--lockCount > 0) return;
  for (CPDFAnnot* a : annots) delete a;
  annots.Clear();
  delete ops;
  ops = nullptr;
  if (flags & kFlagOwnResources) {
    delete resources;
    resources = nullptr;
  }
  keptDecodings.Clear();
}

// ---- Rendering and hit test ----

namespace {

// Annotation types that carry no page text: a text-collecting target skips them (Text, and the
// types of the mask: Link, Line, Square, Circle, Polygon, PolyLine, the text markups, Ink,
// FileAttachment, Sound, Movie, 3D and RichMedia), and a signature field's widget before it is signed.
constexpr uint32_t kNoTextTypes = 0x60E9FF4;

bool SkippedByTextCollector(const CPDFAnnot* a) {
  return a->type == CPDFAnnot::kText || ((kNoTextTypes >> a->type) & 1) != 0 || a->unsignedSignature;
}

// A page is drawn as a screen shows it: Hidden and NoView annotations are left out whole, a
// field's highlight with them.
bool ShownOnScreen(const CPDFAnnot* a) { return (a->flags & (CPDFAnnot::kHidden | CPDFAnnot::kNoView)) == 0; }

// The rectangle's top-left corner moved to `corner`, its size kept.
CKLRect MovedTo(const CKLRect& r, const CKLPoint& corner) {
  return CKLRect{corner.x, KLWrapSub(corner.y, KLWrapSub(r.y1, r.y0)), KLWrapAdd(corner.x, KLWrapSub(r.x1, r.x0)),
                 corner.y};
}

}  // namespace

void CPDFPage::PageRectOf(const CPDFAnnot* annot, CKLRect* out) const {
  CKLRect r;
  annot->GetRect(&r);
  if (annot->flags & CPDFAnnot::kNoRotate) {
    CKLPoint corner{r.x0, r.y1};
    matrix.TransformPoint(corner);
    *out = MovedTo(r, corner);
    return;
  }
  matrix.TransformRect(r);
  *out = r;
}

int32_t CPDFPage::Render(CPDFGRender* target, const CKLMatrix& device, int32_t drawAnnots, int32_t* cancel) {
  // One work budget for the page and its annotations, one share for its JBIG2 images, and the
  // decodings its images let go kept for their next draw.
  CKLWorkScope work;
  CKLJBig2PageScope jbig2;
  CPDFKeepDecodingsScope keep(&keptDecodings);
  CPDFContentRun run;
  run.matrix = matrix;
  run.matrix.Concat(device);
  run.ops = ops;
  run.resources = resources;
  run.target = target;
  run.cancel = cancel;
  if (store && store->outputIntentColors == CPDFParser::kIntentCMYK) {
    target->flags |= CPDFGRender::kOverprintSim;
  } else {
    target->flags &= ~CPDFGRender::kOverprintSim;
  }
  target->flags |= CPDFGRender::kTopLevelRun;
  const int32_t result = KLCancelRequested(cancel) ? kContentRunCancelled : CPDFOpList::Run(&run);
  target->flags &= ~CPDFGRender::kTopLevelRun;

  if (drawAnnots) {
    const bool collector = target->IsTextCollector() != 0;
    for (CPDFAnnot* a : annots) {
      if (!a || (collector && SkippedByTextCollector(a)) || !ShownOnScreen(a)) continue;
      // The appearance fills the annotation rectangle, also where a Square or Circle reports
      // its inner rectangle.
      CPDFAnnotDrawRect rect;
      rect.rect = a->rect;
      if (a->flags & CPDFAnnot::kNoRotate) {
        // Upright at the rotated position of its corner: the moved rectangle is in page space,
        // so the caller's matrix alone places it.
        CKLPoint corner{rect.rect.x0, rect.rect.y1};
        matrix.TransformPoint(corner);
        rect.rect = MovedTo(rect.rect, corner);
        a->Draw(target, device, &rect);
      } else {
        a->Draw(target, run.matrix, &rect);
      }
    }
  }
  target->ResetStates(target);
  target->EndContent();
  target->flags &= ~CPDFGRender::kOverprintSim;
  if (cancel) {
    int32_t expected = 0;
    std::atomic_ref<int32_t>(*cancel).compare_exchange_strong(expected, 1);
  }
  return result;
}

int32_t CPDFPage::CollectText(CPDFGRenderText* target, int32_t* cancel) {
  CKLFixed width, height;
  GetSize(width, height);
  target->window = CKLRect{0, 0, width, height};
  // The run empties it too, but a cancelled one does not run.
  target->ResetPage();
  if (!LockContent(cancel)) return kContentRunCancelled;
  const int32_t result = Render(target, CKLMatrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0}, 1, cancel);
  UnlockContent();
  return result;
}

CPDFAnnot* CPDFPage::HitTestAnnot(CKLFixed x, CKLFixed y) const {
  auto inside = [x, y](const CKLRect& r) { return r.x0 < x && x < r.x1 && r.y0 < y && y < r.y1; };
  constexpr uint16_t kUnseen = CPDFAnnot::kInvisible | CPDFAnnot::kHidden | CPDFAnnot::kNoView;
  // First what a user means to click: not shapes, ink, popups or replies.
  for (int64_t i = annots.Count() - 1; i >= 0; --i) {
    const CPDFAnnot* a = annots[i];
    if (!a) continue;
    const bool invisibleLink = a->type == CPDFAnnot::kLink && (a->flags & kUnseen) == CPDFAnnot::kInvisible;
    if ((a->flags & kUnseen) && !invisibleLink) continue;
    if ((a->type >= CPDFAnnot::kLine && a->type <= CPDFAnnot::kPolyLine) || a->type == CPDFAnnot::kInk ||
        a->type == CPDFAnnot::kPopup || (a->type == CPDFAnnot::kText && a->relatedNum != 0))
      continue;
    CKLRect r;
    PageRectOf(a, &r);
    if (inside(r)) return (a->flags & (CPDFAnnot::kHidden | CPDFAnnot::kNoView)) ? nullptr : annots[i];
  }
  for (int64_t i = annots.Count() - 1; i >= 0; --i) {
    const CPDFAnnot* a = annots[i];
    if (!a || (a->flags & kUnseen) || a->type == CPDFAnnot::kPopup) continue;
    CKLRect r;
    PageRectOf(a, &r);
    if (inside(r)) return annots[i];
  }
  return nullptr;
}

CPDFPageNode* KLNewPageNode(const CKLRect& mediaBox, const CKLRect& cropBox, int32_t rotation,
                            CPDFResources* resources) {
  CPDFPage* page = new (std::nothrow) CPDFPage;
  if (!page) return nullptr;
  if (IsValid(mediaBox)) page->mediaBox = mediaBox;
  if (IsValid(cropBox)) page->cropBox = cropBox;
  page->rotation = rotation;
  page->resources = resources;
  if (resources) page->flags |= CPDFPage::kFlagInheritedResources;
  return page;
}

CPDFPage* KLPageOfNode(CPDFPageNode* leaf) { return static_cast<CPDFPage*>(leaf); }

const CPDFPageNode* KLNodeOfPage(const CPDFPage* page) { return page; }

void KLGetPageSize(const CPDFPage* page, CKLFixed& width, CKLFixed& height) { page->GetSize(width, height); }

void KLGetPageSize100(const CPDFPage* page, int32_t& width, int32_t& height) { page->GetSize100(width, height); }

int16_t& KLPageRefCount(CPDFPage* page) { return page->refCount; }

int32_t KLLockPageContent(CPDFPage* page, int32_t* cancel) { return page->LockContent(cancel); }

void KLUnlockPageContent(CPDFPage* page) { page->UnlockContent(); }

int32_t KLRenderPageContent(CPDFPage* page, CPDFGRender* target, const CKLMatrix& matrix, int32_t drawAnnots,
                            int32_t* cancel) {
  return page->Render(target, matrix, drawAnnots, cancel);
}

int32_t KLCollectPageText(CPDFPage* page, CPDFGRenderText* target, int32_t* cancel) {
  return page->CollectText(target, cancel);
}
