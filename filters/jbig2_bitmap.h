// CKLJBig2Bitmap: the reference-counted 1-bit bitmap of the JBIG2 decoder (pages, regions,
// symbols). One heap block: the header below, then height rows of stride bytes; pixels run most
// significant bit first and 1 is black.
#pragma once

#include <cstdint>

// Combination operators of JBIG2 composition.
enum : int32_t {
  JBIG2_COMPOSE_OR = 0,
  JBIG2_COMPOSE_AND = 1,
  JBIG2_COMPOSE_XOR = 2,
  JBIG2_COMPOSE_XNOR = 3,
  JBIG2_COMPOSE_REPLACE = 4,
};

struct CKLJBig2Bitmap {
  int32_t refCount;
  int32_t width;
  int32_t height;
  int32_t stride;  // ((width - 1) >> 3) + 1, 0 for width 0

  // A zeroed bitmap with one reference; null when the sizes are negative, the block would
  // exceed the largest allocation taken from a file, or memory runs out.
  static CKLJBig2Bitmap* Create(int64_t width, int64_t height);
  static void AddRef(CKLJBig2Bitmap* bitmap) {
    if (bitmap) ++bitmap->refCount;
  }
  // Drops one reference and frees the block with the last. Null does nothing.
  static void Release(CKLJBig2Bitmap* bitmap);

  // 0 or 1; 0 outside the bitmap.
  static int32_t GetPixel(const CKLJBig2Bitmap* bitmap, int64_t x, int64_t y);
  void SetPixel(int32_t x, int32_t y, int32_t value) {
    uint8_t* p = Row(y) + (x >> 3);
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    *p = value ? (*p | bit) : (*p & ~bit);
  }

  // Combines `source` into `dest` with its top-left pixel at (x, y); source pixels that fall
  // outside the destination are dropped.
  static void Compose(CKLJBig2Bitmap* dest, const CKLJBig2Bitmap* source, int64_t x, int64_t y,
                      int32_t op);
  // The whole-bitmap form for two bitmaps of equal width, height and stride.
  static void ComposeWhole(CKLJBig2Bitmap* dest, const CKLJBig2Bitmap* source, int32_t op);
  // Copies the pixels of row y from column `from` on into `out` (`bytes` bytes, most significant
  // bit first); pixels outside the bitmap, or past its row's bytes, are 0.
  static void CopyRow(const CKLJBig2Bitmap* bitmap, int64_t y, int64_t from, uint8_t* out, int64_t bytes);

  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  uint8_t* Row(int32_t y) { return Data() + static_cast<int64_t>(y) * stride; }
  const uint8_t* Row(int32_t y) const { return Data() + static_cast<int64_t>(y) * stride; }
  int64_t ByteCount() const { return static_cast<int64_t>(stride) * height; }
};

static_assert(sizeof(CKLJBig2Bitmap) == 16);
