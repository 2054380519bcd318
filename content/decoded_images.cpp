#include "content/decoded_images.h"

#include "core/memory.h"
#include "core/page_node.h"
#include "raster/bitmap.h"

namespace {

bool SameArea(const CKLImageArea& a, const CKLImageArea& b) {
  return a.gridWidth == b.gridWidth && a.gridHeight == b.gridHeight && a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 &&
         a.y1 == b.y1 && a.stepX == b.stepX && a.stepY == b.stepY;
}

bool SameBytes(const CPDFSharedDecoding* entry, const CPDFStreamObj* stream) {
  return entry->ref.num == stream->objNum && entry->ref.gen == stream->gen && entry->source == stream->source &&
         entry->dataOffset == stream->dataOffset && entry->rawLength == stream->rawLength;
}

}  // namespace

CPDFSharedDecoding::~CPDFSharedDecoding() {
  delete bitmap;
  KLFree(palette);
}

CPDFDecodedImages::~CPDFDecodedImages() {
  for (CPDFSharedDecoding* e : entries_) e->cache = nullptr;
}

CPDFSharedDecoding* CPDFDecodedImages::Acquire(const CPDFStreamObj* stream, int32_t kind,
                                               const CKLImageArea& requested) {
  for (CPDFSharedDecoding* e : entries_) {
    if (e->kind == kind && SameBytes(e, stream) && SameArea(e->requested, requested)) {
      ++e->holders;
      return e;
    }
  }
  return nullptr;
}

bool CPDFDecodedImages::Add(const CPDFStreamObj* stream, CPDFSharedDecoding* entry) {
  entry->ref = CPDFRef{stream->objNum, stream->gen};
  entry->source = stream->source;
  entry->dataOffset = stream->dataOffset;
  entry->rawLength = stream->rawLength;
  if (!entries_.Append(entry)) return false;
  entry->cache = this;
  return true;
}

void CPDFDecodedImages::Remove(CPDFSharedDecoding* entry) {
  for (int64_t i = 0; i < entries_.Count(); ++i) {
    if (entries_[i] == entry) {
      entries_[i] = entries_.Last();
      entries_.RemoveLast();
      return;
    }
  }
}

void KLReleaseDecoding(CPDFSharedDecoding* entry) {
  if (!entry || --entry->holders > 0) return;
  if (entry->cache) entry->cache->Remove(entry);
  delete entry;
}

void KLDeleteDecodedImages(CPDFDecodedImages* images) { delete images; }
