// CPDFStrBSTR: document text decoded straight into the BSTR that goes to the host, with no copy
// between: an Info string may be hundreds of megabytes. An empty text is no text (a null BSTR),
// and the text ends at its first NUL, as the host reads it.
#pragma once

#include "core/text_convert.h"
#include "platform/oleauto.h"

class CPDFStrBSTR final : public CPDFStr {
 public:
  CPDFStrBSTR() = default;
  ~CPDFStrBSTR() { SysFreeString(text_); }
  CPDFStrBSTR(const CPDFStrBSTR&) = delete;
  CPDFStrBSTR& operator=(const CPDFStrBSTR&) = delete;

  void SetAnsi(const char* ansi) override;
  void SetPDFString(const CKLBytes* bytes) override;
  // The BSTR, now the caller's.
  BSTR Take() {
    BSTR out = text_;
    text_ = nullptr;
    return out;
  }

 private:
  void Reset() {
    SysFreeString(text_);
    text_ = nullptr;
  }
  BSTR text_ = nullptr;
};
