// Export of annotations as XFDF elements: the flags text, PDF text strings as escaped XML, and
// the writer through which the element of each subtype reaches its stream.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/rect.h"

class CKLStream;

// The names of the set annotation flags (invisible ... lockedcontents) joined by ',' into `out`
// (at least 90 bytes); other bits are ignored, no set bit gives "". Returns the length.
int32_t KLXFDFFlags(uint16_t flags, char* out);

// A PDF text string (UTF-16BE, UTF-8 or PDFDocEncoding) as XML-escaped UTF-8 in `out`, stopping
// after the character that brings the output to n - 1 bytes or more (`out` holds n + 7 bytes).
// Null or undecodable text gives "". Returns the length written without the NUL.
int32_t KLPDFTextToXML(const CKLBytes* text, char* out, int32_t n);

// Writes the pieces of one element and keeps whether all of them reached the stream whole:
// after the first short write nothing more is written, so that a caller never takes an element
// with a gap in it for a complete one. Every attribute is written as name="value" and a blank.
class CKLXFDFWriter {
 public:
  // The limit a converted subject or title is cut at, and the scratch that holds the result.
  static constexpr int32_t kTextLimit = 252;
  static constexpr int32_t kScratchSize = 259;

  explicit CKLXFDFWriter(CKLStream* stream) : out(stream), ok(stream != nullptr) {}

  void Write(const char* data, int32_t length);
  // A NUL-terminated text.
  void Write(const char* text);
  void Attribute(const char* name, const char* value);
  // page="%d" rect="%.4f,%.4f,%.4f,%.4f"
  void Position(int32_t pageNumber, const CKLRect& rect);
  void Flags(uint16_t flags);
  // opacity="%f" with alpha / 255, only when alpha is below 0xFE.
  void Opacity(uint8_t alpha);
  // name="#RRGGBB" from the low 24 bits of `argb`.
  void Color(const char* name, uint32_t argb);
  // name="%.4f"
  void Decimal(const char* name, float value);
  // name="%.4f,%.4f"
  void Point(const char* name, float x, float y);
  // %.4f,%.4f outside any attribute.
  void Coordinates(float x, float y);
  // The PDF text string converted with the limit kTextLimit, as an attribute; nothing when the
  // string is empty or all zero bytes.
  void TextAttribute(const char* name, const CKLBytes* text);

  CKLStream* out;
  bool ok;
  char scratch[kScratchSize];

 private:
  // "%.4f,%.4f" into the scratch, NUL-terminated; its length.
  int32_t FormatPair(float x, float y);
};
