// CPDFImage: the record through which image XObjects and inline images reach a render target.
// The resources make one per image XObject and the interpreter one per inline image; nothing is
// read until a target draws it. A draw calls Load (or LoadInline once), then the decoders, which
// turn the sample data into bitmaps that the image keeps until FreeDecoded. Bitmaps are
// bottom-up: the image's first row is the bitmap's last.
//
// The dictionary reading lives in image.cpp, the sample decoders in image_decode.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "content/image_area.h"
#include "content/xobject.h"

class CKLBmp8;
class CKLBmp32;
class CKLBmpGray;
class CPDFArray;
class CPDFCSBase;
class CPDFDict;
class CPDFParser;
class CPDFResources;
class CPDFStream;
struct CPDFSharedDecoding;

class CPDFImage : public CPDFXObject {
 public:
  // Flag bits.
  enum : uint16_t {
    kImageMask = 0x0001,       // stencil mask
    kSMaskInData = 0x0002,     // the colour and gray decoders refuse the image
    kFewXObjects = 0x0004,     // the running resources hold fewer than 3 XObjects
    kHasMatte = 0x0008,        // a Matte array was read into `matte`
    kInline = 0x0010,
    kDecodeArrays = 0x0020,    // decodeMin and decodeMax are in force
    kInterpolate = 0x0040,     // smooth scaling when drawn
    kMasked = 0x0080,          // a colour key or a mask image; WebP data: pixels carry alpha
    kBorrowedSpace = 0x0100,   // the colour space belongs to the resources
    kJPXAlpha = 0x0200,        // the decode stream delivers an alpha channel
  };
  // Most components and bits per component that are decoded; an image beyond either draws
  // nothing.
  static constexpr int32_t kMaxComponents = 16;
  static constexpr int32_t kMaxBitsPerComponent = 16;
  // Bytes an image record counts for itself in the decoded-image total.
  static constexpr int64_t kRecordBytes = 20;
  // Most pixels of a bitmap decoded without a render target's area (DefaultArea).
  static constexpr int64_t kDefaultDecodePixels = 41943040;
  // Archival-conformance codes.
  static constexpr int32_t kNotAStream = 2;
  static constexpr int32_t kProblemFamily = 0x60204040;
  static constexpr int32_t kProblemAlternates = 0x60208040;
  static constexpr int32_t kProblemEntries = 0x60209040;

  CPDFImage();
  ~CPDFImage() override;

  bool IsValid() const override { return width >= 1 && height >= 1; }
  int32_t CheckConformance() override;

  // Reads an image XObject's dictionary, its Mask and SMask images, and opens the decode stream;
  // an inline image reads its kept source again. Nothing when the image is loaded already.
  void Load();
  // Reads an inline image's dictionary (abbreviated keys first, values as stored) and builds the
  // decode stream over its bytes, which stay with the operation list. A colour-space name that
  // is no device space is looked up in `res` and borrowed. Nothing when it is loaded already;
  // the source is kept, so that Load can read it again after FreeDecoded.
  void LoadInline(const CPDFDict* dict, const uint8_t* bytes, int32_t length, CPDFResources* res);
  // The resources of the last LoadInline.
  const CPDFResources* InlineResources() const { return inlineResources_; }
  // Bytes the image keeps decoded, counted against the decoded-image total of a run.
  int64_t DecodedSize() const;
  // Drops what loading and decoding made, so that the next draw loads again.
  void FreeDecoded();

  // ---- Decoders. Each decodes `area` (DefaultArea when null) of the image, reading the decode
  // stream once, row by row, and keeping only the rows and columns the area needs, each bitmap
  // pixel the mean of the block of samples it stands for; then it deletes the stream. A later
  // call returns the bitmap made the first time (null after a failure); Holds tells whether it
  // serves another area. The results stay owned by the image. ----

  // Any colour image; alpha from a colour key or a JPEG 2000 alpha channel. Null for stencils
  // and images without a colour space, and for SMaskInData images whose data has no alpha.
  CKLBmp32* DecodeRGBA(const CKLImageArea* area = nullptr);
  // One-component images of 8 bits (DeviceGray, CalGray) or 1 bit, without a colour key or
  // mask: an index bitmap and its 256 entries of B, G, R, A written into `palette` (1024
  // bytes). Null, with the decode stream untouched, for anything else.
  CKLBmp8* DecodeIndexed(uint8_t* palette, const CKLImageArea* area = nullptr);
  // A stencil mask: sample 0 paints (255) unless Decode inverts it. A mask image that is not a
  // stencil masks by its sample values, as a soft mask does. Into maskBitmap.
  CKLBmp8* DecodeMask(const CKLImageArea* area = nullptr);
  // A soft mask of 1 to 16 bits without a colour space or in DeviceGray: coverage from the
  // sample values through Decode (wider than 8 bits: the top 8). Into maskBitmap. Null, with
  // the decode stream kept, when the bitmap cannot be made.
  CKLBmp8* DecodeSoftMask(const CKLImageArea* area = nullptr);
  // Gray decoder of every depth into grayBitmap (gray, alpha per pixel); alpha from a colour
  // key or a JPEG 2000 alpha channel. 1, or 0 when it cannot (a stencil, no colour space, an
  // SMaskInData image without alpha, no stream, no memory). It leaves the decode stream for the
  // caller to drop.
  int32_t DecodeGray(const CKLImageArea* area = nullptr);
  // Deletes the decode stream, and the colour space unless borrowed (after a gray decode).
  void DropDecodeStream();

  // The whole image at full size, or reduced to kDefaultDecodePixels.
  CKLImageArea DefaultArea() const { return CKLImageArea::Whole(width, height, kDefaultDecodePixels); }
  // Nothing is decoded yet, or what was decoded holds `area` at its steps; when false, FreeDecoded
  // and Load make the image ready to decode it.
  bool Holds(const CKLImageArea& area) const;
  // The area that the bitmaps decoded so far hold, on the grid they were decoded on.
  const CKLImageArea& DecodedArea() const { return decodedArea; }

  // Decodings shared with the document's other records of this image (decoded_images.h), on the
  // drawing thread only. Before a draw decodes `area`: the decoding another record holds for it,
  // taken in place of decoding, by the mask decoders when `mask` is set, else by the index or
  // colour decoder that the image's kind calls on. After the draw: what this record decoded,
  // offered to the others.
  void AdoptShared(bool mask, const CKLImageArea& area);
  void OfferShared(bool mask);

  // Set by the render target's mask thread when the mask was found small and fully opaque; its
  // own word, so the decoders' reads of `flags` do not race with it.
  void SetMaskSkipped(bool skipped) { maskSkipped.store(skipped, std::memory_order_relaxed); }
  bool MaskSkipped() const { return maskSkipped.load(std::memory_order_relaxed) != 0; }

  CPDFParser* store = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bitsPerComponent = 0;
  uint16_t flags = kInterpolate;
  CPDFCSBase* colorSpace = nullptr;  // owned unless kBorrowedSpace
  CPDFImage* maskImage = nullptr;    // owned; the explicit mask (Mask stream)
  int32_t colorKeyMin[kMaxComponents] = {};  // Mask array, raw sample values
  int32_t colorKeyMax[kMaxComponents] = {};
  CPDFImage* softMaskImage = nullptr;  // owned; the SMask stream
  CPDFStream* decodeStream = nullptr;  // owned; gone once decoded
  CKLBmp32* colorBitmap = nullptr;     // owned; DecodeRGBA
  CKLBmpGray* grayBitmap = nullptr;    // owned; made by the gray target, filled by DecodeGray
  CKLBmp8* indexBitmap = nullptr;      // owned; DecodeIndexed
  uint8_t* palette = nullptr;          // owned; 256 x B, G, R, A kept with indexBitmap
  CKLBmp8* maskBitmap = nullptr;       // owned; DecodeMask or DecodeSoftMask
  int32_t decodeMin[kMaxComponents] = {};  // first value of each Decode pair, as a byte
  int32_t decodeMax[kMaxComponents] = {};  // (palette indices for Indexed spaces)
  int32_t matte[kMaxComponents] = {};      // this image's Matte, when it is a (soft) mask
  uint32_t matteColor = 0;  // the mask's Matte as a pixel 0xAARRGGBB; alpha 0: none
  std::atomic<uint8_t> maskSkipped{0};

 private:
  // Load without the Mask and SMask entries when `withMasks` is clear (for masks themselves).
  void LoadDictionary(bool withMasks);
  void ReadMasks(const CPDFDict& dict);
  // A mask or soft-mask image for a Mask or SMask value; null for one that is this image.
  CPDFImage* LoadMaskImage(const CPDFObj* entry);
  void OpenDecodeStream();
  void ReadDecode(const CPDFArray* decode);
  void TakeMatte(const CPDFImage* mask);
  // The area a decoder works on: the one asked for (or DefaultArea), moved to the grid the
  // decode stream delivers; requestedArea and decodedArea keep both.
  CKLImageArea StartArea(const CKLImageArea* area);
  // A mask bitmap of one-component samples: stencil (0 paints) or coverage by value. False
  // (decode stream kept) when it cannot be made.
  bool DecodeCoverage(bool stencil, const CKLImageArea* area);

  // The one bitmap slot a decoding made by a decoder for `mask` (see AdoptShared) fills.
  int32_t SharedKind(bool mask) const;
  // DecodeIndexed reads the image (else it leaves it to DecodeRGBA).
  bool Indexable() const;
  // What a decoder decodes for the area it is asked: that area, or DefaultArea when it is not
  // one of this image.
  CKLImageArea RequestFor(const CKLImageArea* asked) const;
  // Lets the shared decoding go (to the page drawn on this thread, which may keep it), leaving
  // its bitmap slot empty.
  void ReleaseShared();

  // An inline image's source, kept so that it can load again after FreeDecoded.
  const CPDFDict* inlineDict_ = nullptr;
  const uint8_t* inlineBytes_ = nullptr;
  int32_t inlineLength_ = 0;
  CPDFResources* inlineResources_ = nullptr;
  bool readsMasks_ = true;     // false for a Mask or SMask image, which has no masks of its own
  CKLImageArea requestedArea;  // what the decoded bitmaps were asked for
  CKLImageArea decodedArea;    // what they hold
  CPDFSharedDecoding* shared_ = nullptr;  // held; its bitmap fills one slot
};
