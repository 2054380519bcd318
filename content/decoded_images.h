// Image decodings shared per document: every image XObject record (one per resource dictionary
// that names the image) decodes on its own, so an image that two pages show at once (a photo
// on facing pages, a letterhead) would be decoded once per page. A record that decoded offers
// its bitmap here; another record of the same image about to decode the same area by the same
// decoder takes it instead, and each holds it until it frees its decodings. A page being drawn
// keeps what its records let go (CPDFKeptDecodings), so that a record drawn again at an area
// it showed before takes that decoding back.
//
// A decoding is found only for the bytes it was decoded from: an image stored anew under the
// same object lies elsewhere and decodes again. Every call runs under the document lock, on the
// thread that draws (never on a target's mask thread).
#pragma once

#include <cstdint>

#include "content/image_area.h"
#include "core/array.h"
#include "core/pdf_obj.h"

class CKLBmp;
class CKLStream;
class CPDFDecodedImages;

// One decoding and its holders.
struct CPDFSharedDecoding {
  // What was decoded: an index bitmap with its palette, a colour bitmap or a mask bitmap.
  enum Kind : int32_t { kIndexed = 1, kColor = 2, kMask = 3 };

  ~CPDFSharedDecoding();

  int32_t kind = 0;
  CKLBmp* bitmap = nullptr;   // owned
  uint8_t* palette = nullptr;  // owned, 1024 bytes (kIndexed)
  CKLImageArea requested;     // what the decoder was asked for
  CKLImageArea decoded;       // what the bitmap holds
  int32_t holders = 0;
  // The image stream's bytes.
  CPDFRef ref{0, 0};
  const CKLStream* source = nullptr;
  int64_t dataOffset = 0;
  int32_t rawLength = 0;
  CPDFDecodedImages* cache = nullptr;  // null once out of the index
};

class CPDFDecodedImages {
 public:
  CPDFDecodedImages() = default;
  // Decodings still held leave the index and go with their last holder.
  ~CPDFDecodedImages();
  CPDFDecodedImages(const CPDFDecodedImages&) = delete;
  CPDFDecodedImages& operator=(const CPDFDecodedImages&) = delete;

  // The decoding of `stream` by `kind` for `requested` that a record holds, with one more holder;
  // null when there is none.
  CPDFSharedDecoding* Acquire(const CPDFStreamObj* stream, int32_t kind, const CKLImageArea& requested);
  // Keeps `entry` (one holder, its image stream `stream`) for other records; false without
  // memory, when it serves its holder alone.
  bool Add(const CPDFStreamObj* stream, CPDFSharedDecoding* entry);
  // Decodings held now.
  int64_t Count() const { return entries_.Count(); }

 private:
  friend void KLReleaseDecoding(CPDFSharedDecoding* entry);
  void Remove(CPDFSharedDecoding* entry);
  CKLArray<CPDFSharedDecoding*> entries_;
};

// Gives back one holder; the last one frees the decoding.
void KLReleaseDecoding(CPDFSharedDecoding* entry);

// The decodings that records let go while a page is drawn, each with the holder its record gave
// up, kept until the page's content goes: a form drawn at alternating sizes makes its images'
// records decode again for every draw, and a kept decoding of the same area serves instead.
// Bounded in bytes, the oldest going first.
class CPDFKeptDecodings {
 public:
  static constexpr int64_t kMaxBytes = int64_t{16} << 20;

  CPDFKeptDecodings() = default;
  ~CPDFKeptDecodings() { Clear(); }
  CPDFKeptDecodings(const CPDFKeptDecodings&) = delete;
  CPDFKeptDecodings& operator=(const CPDFKeptDecodings&) = delete;

  // Takes over the holder of `entry` that its caller gives up; false, the holder still the
  // caller's, for a decoding no record could find again or one larger than the bound.
  bool Take(CPDFSharedDecoding* entry);
  // Gives back every holder.
  void Clear();

 private:
  CKLArray<CPDFSharedDecoding*> entries_;
  int64_t bytes_ = 0;
};

// Sends the decodings that records let go on this thread to `kept` for the scope's lifetime
// (nothing when `kept` is null); the scope before it takes over again at its end.
class CPDFKeepDecodingsScope {
 public:
  explicit CPDFKeepDecodingsScope(CPDFKeptDecodings* kept);
  ~CPDFKeepDecodingsScope();
  CPDFKeepDecodingsScope(const CPDFKeepDecodingsScope&) = delete;
  CPDFKeepDecodingsScope& operator=(const CPDFKeepDecodingsScope&) = delete;

 private:
  CPDFKeptDecodings* outer_;
};

// Gives up a record's holder of `entry`: to the kept decodings of this thread's scope when they
// take it, else back to the decoding.
void KLLetGoDecoding(CPDFSharedDecoding* entry);
