// A font face of an installed or embedded font program, shared by reference count. The
// font-program handling (outlines, glyph cache, shaping data) comes with the font code.
#pragma once

#include <cstdint>

class CKLFontFace {
 public:
  // Frees the face record and what it holds.
  static void Destroy(CKLFontFace* face);

  uint16_t refCount = 1;
};
