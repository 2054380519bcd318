#include "content/page.h"

#include <cstdint>
#include <new>

#include "core/pdf_parser.h"

namespace {

// A4 in points, the size of a page that gives no usable box.
constexpr int64_t kA4Width = 0x94d1a3000;   // 595.2756
constexpr int64_t kA4Height = 0xd278f2000;  // 841.8898
constexpr int64_t kEmptyTest = int64_t{16777215} << 26;

bool IsValid(const CKLRect& r) { return r.x0 < r.x1 && r.y0 < r.y1; }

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

int32_t CPDFPage::Load(CPDFParser* pageStore, CPDFAcroForm* pageForm, const CPDFObj* value) {
  store = pageStore;
  form = pageForm;
  if (value && value->tag == PDFOBJ_REF) {
    objNum = value->ref.num;
    gen = value->ref.gen;
    CPDFObj resolved;
    store->FetchObject(resolved, value->ref);
    if (resolved.tag == PDFOBJ_DICT) dict.CopyFrom(resolved.dict);
  } else if (value && value->tag == PDFOBJ_DICT) {
    dict.CopyFrom(value->dict);
  }

  if (const CPDFObj* media = dict.Find("MediaBox")) CPDFParser::GetRect(store, mediaBox, media);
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
  }
  if (cropBox.x0 >= kEmptyTest && cropBox.x1 <= -kEmptyTest) {
    mediaBox = CKLRect{0, 0, kA4Width, kA4Height};
    cropBox = mediaBox;
  }

  if (const CPDFObj* rotate = dict.Find("Rotate")) rotation = CPDFParser::GetInt(store, rotate, 0);
  // An inherited rotation is normalised too, so that -90 on a node turns its pages by 270.
  rotation %= 360;
  if (rotation < 0) rotation += 360;
  UpdateMatrix();

  if (const CPDFObj* sp = dict.Find("StructParents")) structParents = CPDFParser::GetInt(store, sp, -1);
  refCount = 1;
  return 1;
}

int32_t CPDFPage::CheckConformance() { return dict.Find("AA") ? kProblemPageActions : 0; }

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

CPDFPageNode* KLNewPageNode(const CKLRect& mediaBox, const CKLRect& cropBox, int32_t rotation) {
  CPDFPage* page = new (std::nothrow) CPDFPage;
  if (!page) return nullptr;
  if (IsValid(mediaBox)) page->mediaBox = mediaBox;
  if (IsValid(cropBox)) page->cropBox = cropBox;
  page->rotation = rotation;
  return page;
}

CPDFPage* KLPageOfNode(CPDFPageNode* leaf) { return static_cast<CPDFPage*>(leaf); }

void KLGetPageSize(const CPDFPage* page, CKLFixed& width, CKLFixed& height) { page->GetSize(width, height); }

void KLGetPageSize100(const CPDFPage* page, int32_t& width, int32_t& height) { page->GetSize100(width, height); }

int16_t& KLPageRefCount(CPDFPage* page) { return page->refCount; }
