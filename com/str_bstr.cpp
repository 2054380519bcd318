/*
 * Decodes ANSI or PDF text in two passes, one to measure and one to write into a BSTR of that
 * size.
 */
#include "com/str_bstr.h"

#include <string>

#include "platform/codepage.h"

void CPDFStrBSTR::SetAnsi(const char* ansi) {
  Reset();
  const int units = ansi ? MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0) : 0;
  // The count includes the terminator, so 1 means an empty string.
  if (units <= 1) return;
  text_ = SysAllocStringLen(nullptr, static_cast<UINT>(units - 1));
  if (text_) MultiByteToWideChar(CP_ACP, 0, ansi, -1, text_, units);
}

void CPDFStrBSTR::SetPDFString(const CKLBytes* bytes) {
  Reset();
  const int32_t units = PDFTextLength(bytes);
  if (units <= 0) return;
  text_ = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (!text_) return;
  PDFTextToUTF16(bytes, text_, units + 1);
  const size_t end = std::char_traits<char16_t>::length(text_);
  if (end < static_cast<size_t>(units)) {
    // A BSTR carries its own length, so text with an early NUL is copied to its shorter size.
    BSTR cut = end ? SysAllocStringLen(text_, static_cast<UINT>(end)) : nullptr;
    SysFreeString(text_);
    text_ = cut;
  }
}
