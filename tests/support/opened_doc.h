// A document opened from a file as the corpus tests open it: linearized reading allowed, an
// encrypted file with the empty user password.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/pdf_doc.h"
#include "core/stream.h"
#include "security/sec_hand_std.h"
#include "tests/support/test_support.h"

namespace kltest {

class OpenedDoc {
 public:
  explicit OpenedDoc(const std::string& path) : OpenedDoc(ReadFile(path).value_or(std::vector<uint8_t>{})) {}
  explicit OpenedDoc(std::vector<uint8_t> bytes, int32_t openFlags = CPDFDoc::kOpenLinearized)
      : bytes_(std::move(bytes)), stream_(bytes_.data(), static_cast<int32_t>(bytes_.size())) {
    open_ = !bytes_.empty() && doc.Open(&stream_, &handler_, openFlags) == CPDFDoc::KLERR_OK;
  }
  OpenedDoc(const OpenedDoc&) = delete;
  OpenedDoc& operator=(const OpenedDoc&) = delete;

  bool IsOpen() const { return open_; }

 private:
  // Declared before the document, which reads them until it is destroyed.
  std::vector<uint8_t> bytes_;
  CKLStreamMemFix stream_;
  CPDFSecHandStd handler_{reinterpret_cast<const WCHAR*>(u""), 0};
  bool open_ = false;

 public:
  CPDFDoc doc;
};

}  // namespace kltest
