// CKLStrBuf: the growable text buffer in which content and appearance streams are built. The
// text always ends with a NUL; the block grows in 4096-byte steps.
#pragma once

#include <cstdint>

class CKLStrBuf {
 public:
  static constexpr int32_t kStep = 4096;

  // Starts with one step of capacity (none when that allocation fails), empty text, no font,
  // font size 1.0.
  CKLStrBuf();
  ~CKLStrBuf();
  CKLStrBuf(const CKLStrBuf&) = delete;
  CKLStrBuf& operator=(const CKLStrBuf&) = delete;

  // Appends n bytes. When the block cannot grow the text is kept and the bytes are dropped;
  // returns false then.
  bool Append(const void* bytes, int32_t n);
  bool Append(const char* text);

  // The text, "" without a block.
  const char* Text() const { return data ? data : ""; }

  // The resources font-map entry last selected by the appearance writer, and its size.
  void* curFont = nullptr;
  float curFontSize = 1.0f;
  char* data = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;
};
