// A document opened from bytes in a memory stream that grows as a save appends to it, with an
// optional password, and the two saves a host makes: Save into its own bytes, SaveToStream into
// a copy.
#pragma once

#include <optional>
#include <string>

#include "core/pdf_doc.h"
#include "core/stream.h"
#include "security/sec_hand.h"
#include "security/sec_hand_std.h"

namespace kltest {

// Save as the COM layer calls it: an encrypted document is saved with an encryptor of its own
// key; false when there is none or the save answered 0.
inline bool SaveWithOwnKey(CPDFDoc& doc) {
  const bool encrypted = doc.store.IsEncrypted() && doc.store.secHand;
  CPDFEncrypt* encrypt = encrypted ? doc.CreateEncryptor() : nullptr;
  if (encrypted && !encrypt) return false;
  const bool saved = doc.Save(encrypt) == 1;
  delete encrypt;
  return saved;
}

class MemDoc {
 public:
  explicit MemDoc(const std::string& bytes, const std::string& password = "")
      : handler_(reinterpret_cast<const uint8_t*>(password.data()), static_cast<int32_t>(password.size())) {
    source_.Write(&source_, bytes.data(), static_cast<uint32_t>(bytes.size()));
    ok = doc.Open(&source_, &handler_, CPDFDoc::kOpenLinearized) == CPDFDoc::KLERR_OK &&
         doc.LoadCatalog(nullptr) == CPDFDoc::KLERR_OK;
  }
  MemDoc(const MemDoc&) = delete;
  MemDoc& operator=(const MemDoc&) = delete;

  CPDFParser& store() { return doc.store; }
  std::string Bytes() const {
    return std::string(reinterpret_cast<const char*>(source_.data), static_cast<size_t>(source_.size));
  }

  // The complete rewrite, as SaveAs makes it; nothing when it answered 0.
  std::optional<std::string> Copy() {
    CKLStreamMem out;
    if (doc.SaveToStream(&out, nullptr) != 1) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
  }

  // The incremental update into the document's own bytes.
  bool Save() { return SaveWithOwnKey(doc); }

 private:
  // Declared before the document, which reads them until it is destroyed.
  CKLStreamMem source_;
  CPDFSecHandStd handler_;

 public:
  CPDFDoc doc;
  bool ok = false;
};

}  // namespace kltest
