// Text conversion: PDF text strings (UTF-16BE, UTF-8 or PDFDocEncoding) to UTF-16, ANSI (code
// page 1252) to UTF-16 and back, UTF-8 to UTF-16, and UTF-16 to XML-escaped UTF-8.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "platform/win_types.h"

// A text string that can be set from ANSI text or from a PDF text string.
class CPDFStr {
 public:
  virtual void SetAnsi(const char* text) = 0;
  virtual void SetPDFString(const CKLBytes* bytes) = 0;

 protected:
  ~CPDFStr() = default;
};

class CPDFStrUTF16 final : public CPDFStr {
 public:
  CPDFStrUTF16() = default;
  ~CPDFStrUTF16() { Clear(); }
  CPDFStrUTF16(const CPDFStrUTF16&) = delete;
  CPDFStrUTF16& operator=(const CPDFStrUTF16&) = delete;

  // From NUL-terminated ANSI text; length counts the terminating NUL too. Null text or a failed
  // allocation gives no text and length 0.
  void SetAnsi(const char* text) override;
  // From a PDF text string; length counts the units without the NUL. Null gives no text.
  void SetPDFString(const CKLBytes* bytes) override;
  // Frees the text unless someone else owns it.
  void Clear();

  int32_t length = 0;
  WCHAR* text = nullptr;
  int32_t notOwned = 0;
};

// Decodes a PDF text string into out (count units including the NUL); returns the units written
// without the NUL.
int32_t PDFTextToUTF16(const CKLBytes* bytes, WCHAR* out, int32_t count);
// The units PDFTextToUTF16 writes for the whole string, without the NUL, so that a caller can
// decode straight into a block of the right size.
int32_t PDFTextLength(const CKLBytes* bytes);

// `units` (n of them) as a PDF text string: printable ASCII and line breaks as they are
// (PDFDocEncoding holds them alike), anything else as UTF-16BE after its byte order mark. False
// without memory.
bool KLUTF16ToPDFText(const WCHAR* units, int64_t n, CKLBytes* out);

// The UTF-16 unit of one PDFDocEncoding byte, with bytes below 32 (but LF and CR) and the
// undefined codes as spaces.
WCHAR KLPDFDocToUnicode(uint8_t byte);

// Decodes NUL-terminated UTF-8 into at most max units and a NUL (out holds max + 1 units).
// Malformed bytes become spaces. Returns the units written.
int32_t KLUTF8ToUTF16(const char* in, WCHAR* out, int32_t max);

// To the ANSI code page into out (size bytes); returns the length without the NUL, 0 on failure.
int32_t KLUTF16ToANSI(const WCHAR* in, char* out, int32_t size);

// To UTF-8 with XML escapes, stopping once at least max bytes are written (out holds max + 8
// bytes). Returns the bytes written without the NUL.
int32_t KLUTF16ToXML(const WCHAR* in, char* out, int32_t max);
