// CPDFImage: the record through which image XObjects and inline images reach a render target.
// The resources make one per image XObject and the interpreter one per inline image; nothing is
// decoded until a target draws it. Today the record carries what the interpreter hands over:
// the image's value or inline dictionary, its size and its flags.
#pragma once

#include <cstdint>

#include "content/xobject.h"

class CPDFDict;
class CPDFParser;
class CPDFResources;

class CPDFImage : public CPDFXObject {
 public:
  // Flag bits.
  enum : uint16_t {
    kImageMask = 0x0001,
    kFewXObjects = 0x0004,  // the running resources hold fewer than 3 XObjects
    kInline = 0x0010,
    kInterpolate = 0x0040,
  };
  // Bytes an image record counts for itself in the decoded-image total.
  static constexpr int64_t kRecordBytes = 20;

  CPDFImage() : CPDFXObject(kKindImage) {}
  ~CPDFImage() override = default;

  bool IsValid() const override { return width >= 1 && height >= 1; }

  // Reads an inline image's dictionary (abbreviated keys first, values as stored): size, bits
  // per component and the stencil flag. The data stay with the operation list.
  void LoadInline(const CPDFDict* dict, const uint8_t* bytes, int32_t length, CPDFResources* res);
  // Bytes the image keeps decoded, counted against the decoded-image total of a run.
  int64_t DecodedSize() const;
  // Drops what loading and decoding made, so that the next draw loads again.
  void FreeDecoded();

  CPDFParser* store = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bitsPerComponent = 0;
  uint16_t flags = kInterpolate;
  const uint8_t* data = nullptr;  // an inline image's bytes, owned by its operation list
  int32_t dataLength = 0;
};
