/*
 * Shares decoded image bitmaps between records by counting holders. A record first asks Acquire;
 * after a miss it decodes and offers the result with Add. When done it calls KLLetGoDecoding,
 * which hands the holder to the kept list of the thread's current scope or releases it. The index
 * holds no count of its own, so an entry leaves it with its last holder.
 */
#include "content/decoded_images.h"

#include "core/memory.h"
#include "core/page_node.h"
#include "raster/bitmap.h"

namespace {

// All eight fields must match: a decoding that merely covers the requested area is not reused.
bool SameArea(const CKLImageArea& a, const CKLImageArea& b) {
  return a.gridWidth == b.gridWidth && a.gridHeight == b.gridHeight && a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 &&
         a.y1 == b.y1 && a.stepX == b.stepX && a.stepY == b.stepY;
}

bool SameBytes(const CPDFSharedDecoding* entry, const CPDFStreamObj* stream) {
  return entry->ref.num == stream->objNum && entry->ref.gen == stream->gen && entry->source == stream->source &&
         entry->dataOffset == stream->dataOffset && entry->rawLength == stream->rawLength;
}

// A 100 by 50 indexed bitmap with stride 100 counts 5000 + 1024 = 6024 bytes. The result must not
// change while an entry is kept, since eviction subtracts it again.
int64_t DecodingBytes(const CPDFSharedDecoding* entry) {
  const int64_t pixels = entry->bitmap ? int64_t{entry->bitmap->stride} * entry->bitmap->height : 0;
  return pixels + (entry->palette ? 1024 : 0);
}

// The kept decodings of the page drawn on this thread.
thread_local CPDFKeptDecodings* t_kept = nullptr;

}  // namespace

CPDFSharedDecoding::~CPDFSharedDecoding() {
  delete bitmap;
  KLFree(palette);
}

CPDFDecodedImages::~CPDFDecodedImages() {
  // Held entries outlive the index; with the pointer cleared, their last release does not call
  // into a destroyed index.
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
  // Set only after the append succeeded, so an entry that is not in the index never asks to be
  // removed from it.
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

bool CPDFKeptDecodings::Take(CPDFSharedDecoding* entry) {
  const int64_t bytes = DecodingBytes(entry);
  if (!entry->cache || bytes > kMaxBytes) return false;
  for (CPDFSharedDecoding* e : entries_) {
    if (e != entry) continue;
    // Kept already: the caller's holder is one too many.
    KLReleaseDecoding(entry);
    return true;
  }
  // With 15 MiB kept and 3 MiB arriving, the oldest go until at most 13 MiB remain.
  while (bytes_ + bytes > kMaxBytes && !entries_.Empty()) {
    // The size is read before the release, which may delete the entry.
    bytes_ -= DecodingBytes(entries_[0]);
    KLReleaseDecoding(entries_[0]);
    entries_.RemoveAt(0);
  }
  if (!entries_.Append(entry)) return false;
  bytes_ += bytes;
  return true;
}

void CPDFKeptDecodings::Clear() {
  for (CPDFSharedDecoding* e : entries_) KLReleaseDecoding(e);
  entries_.Clear();
  bytes_ = 0;
}

CPDFKeepDecodingsScope::CPDFKeepDecodingsScope(CPDFKeptDecodings* kept) : outer_(t_kept) {
  if (kept) t_kept = kept;
}

CPDFKeepDecodingsScope::~CPDFKeepDecodingsScope() { t_kept = outer_; }

void KLLetGoDecoding(CPDFSharedDecoding* entry) {
  if (!entry || (t_kept && t_kept->Take(entry))) return;
  KLReleaseDecoding(entry);
}

void KLDeleteDecodedImages(CPDFDecodedImages* images) { delete images; }
