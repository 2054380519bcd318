// CKLStrBuf: the growable text buffer in which content and appearance streams are built. The
// text always ends with a NUL; the block grows in 4096-byte steps.
#pragma once

#include <cstdint>

class CKLFixed;
struct CKLMatrix;
class CKLPath;
class CPDFExtGState;
class CPDFFont;
class CPDFForm;
template <class T>
struct CPDFResEntry;

class CKLStrBuf {
 public:
  static constexpr int32_t kStep = 4096;
  // Alignments of WriteText; any other value aligns left.
  enum : int32_t { kAlignLeft = 0, kAlignCenter = 1, kAlignRight = 2 };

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
  // Appends a KLAlloc'd text and frees it; false when there was none or it could not be appended.
  bool AppendOwned(char* text);

  // The text, "" without a block.
  const char* Text() const { return data ? data : ""; }

  // --- Content operators (core/str_buf.cpp) ---
  // Numbers are the "%f" text of single-precision values, with '.' whatever the C locale; a
  // value that is not finite is written as 0. AppendReal writes the number alone; the operators
  // below append one line each, ended by CR LF.
  void AppendReal(float value);
  // "a b c d e f cm".
  void ConcatMatrix(const CKLMatrix& m);
  // "r g b rg" and "r g b RG" from the red, green and blue bytes of `argb` (0xAARRGGBB), each
  // divided by 255; the alpha byte is not used.
  void SetFillRGB(uint32_t argb);
  void SetStrokeRGB(uint32_t argb);
  // "width w".
  void SetLineWidth(float width);
  // "tx ty Td".
  void MoveText(float tx, float ty);
  // "leading TL".
  void SetLeading(float leading);
  // "[d0 d1 ...] 0 d".
  void SetDash(const CKLFixed* values, int32_t count);
  // The path's construction operators, then "f"; nothing for a path without elements.
  void FillPath(const CKLPath& path);

  // --- Appearance text (annots/appearance_text.cpp) ---
  // Text is UTF-16 ending in 0; one leading U+202B is skipped. Reals are written as "%f".
  // "/Name size Tf", and the entry and size become the current font; a null entry does nothing.
  void SetFont(CPDFResEntry<CPDFFont>* font, float size);
  // "/Name gs"; a null entry does nothing.
  void SetExtGState(CPDFResEntry<CPDFExtGState>* state);
  // The glyph operators of the text at the current font, "T*" between lines; nothing without a
  // current font or text.
  void ShowText(const char16_t* text);
  // Paragraphs laid out in a box `boxWidth` em wide (null: 0) at the current font: each line is a
  // "Td" from the previous line's start, its glyph operators and, when wrapping, "T*". Without
  // wrapping the text is one line, each line break (CR LF, CR or LF) a space. The caller opens
  // the text object, sets the leading and the first line's position. Returns 0 without a current
  // font, else 1 plus the lines written when wrapping, 1 when not.
  int32_t WriteText(int32_t align, const char16_t* text, const CKLFixed* boxWidth, int32_t wrap);

  // The resources font-map entry last selected by SetFont, and its size.
  CPDFResEntry<CPDFFont>* curFont = nullptr;
  // The form the text is written into. Given one whose resources hold the current font,
  // ShowText and WriteText set each character the current font lacks in the document's new-text
  // font, else in an installed face that has it: those fonts are added to the form's resources
  // (KLF001 for the new-text font, KLF002 and on for the others) and chosen by "Tf" around the
  // characters, the current font chosen again after them. Null: all in the current font.
  CPDFForm* textForm = nullptr;
  float curFontSize = 1.0f;
  char* data = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;

 private:
  // The three colour components of `argb` and the operator `op`.
  void AppendRGB(uint32_t argb, const char* op);
};
