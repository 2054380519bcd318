#include "annots/signature.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "annots/crypto_library.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"

namespace {

// A ByteRange item as int32: an integer, a rounded real, or what a reference names read the same
// way; anything else 0. Values beyond int32 are held at its ends rather than wrapped, so an
// offset too large for any file cannot come back as a small plausible one.
int32_t RangeItem(CPDFParser* parser, const CPDFObj* item) {
  CPDFObj held;
  int64_t value = 0;
  if (!KLIntOrRounded(CPDFParser::Resolve(parser, item, held), &value)) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The certificate of the PKCS#7 object's set that the first signer info names by issuer and
// serial number; null when the object is not signedData, names no signer, or lacks that
// certificate.
X509* FindSigner(const CKLCryptoLibrary* lib, PKCS7* p7) {
  if (!p7->d.ptr || lib->OBJ_obj2nid(p7->type) != NID_pkcs7_signed) return nullptr;
  const OPENSSL_STACK* infos = reinterpret_cast<const OPENSSL_STACK*>(lib->PKCS7_get_signer_info(p7));
  if (!infos || lib->OPENSSL_sk_num(infos) <= 0) return nullptr;
  const PKCS7_SIGNER_INFO* first = static_cast<const PKCS7_SIGNER_INFO*>(lib->OPENSSL_sk_value(infos, 0));
  if (!first || !first->issuer_and_serial || !p7->d.sign->cert) return nullptr;
  return lib->X509_find_by_issuer_and_serial(p7->d.sign->cert, first->issuer_and_serial->issuer,
                                             first->issuer_and_serial->serial);
}

}  // namespace

CPDFSignature::~CPDFSignature() { Free(pkcs7_); }

void CPDFSignature::Free(CPDFSigPKCS7* part) {
  if (!part) return;
  // A part exists only when the library was bound.
  CKLCryptoLibrary::Get()->PKCS7_free(part->pkcs7);
  delete part;
}

int32_t CPDFSignature::Load(CPDFParser* parser, const CPDFDict* dict) {
  if (!dict) return 1;
  CPDFParser::GetBytes(parser, contents, dict->Find("Contents"));
  CPDFParser::GetBytes(parser, name, dict->Find("Name"));
  CPDFParser::GetBytes(parser, location, dict->Find("Location"));
  CPDFParser::GetBytes(parser, reason, dict->Find("Reason"));
  CPDFParser::GetBytes(parser, contactInfo, dict->Find("ContactInfo"));
  CPDFParser::GetBytes(parser, signingTime, dict->Find("M"));
  LoadByteRanges(parser, dict);
  Free(pkcs7_);
  pkcs7_ = nullptr;
  decoded_ = false;
  return 1;
}

const CPDFSigPKCS7* CPDFSignature::PKCS7Part() const {
  if (!decoded_) DecodeContents();
  return pkcs7_;
}

void CPDFSignature::LoadByteRanges(CPDFParser* parser, const CPDFDict* dict) {
  byteRanges.Clear();
  CPDFObj held;
  const CPDFArray* items = CPDFParser::GetArray(parser, dict->Find("ByteRange"), held);
  if (!items || items->count < 2) return;
  // The pairs the array holds; an odd last item is left out.
  const int32_t pairs = items->count / 2;
  if (!byteRanges.Reserve(pairs)) return;
  for (int32_t i = 0; i < pairs; ++i)
    byteRanges.Append(CPDFSigRange{RangeItem(parser, items->At(2 * i)), RangeItem(parser, items->At(2 * i + 1))});
}

void CPDFSignature::DecodeContents() const {
  decoded_ = true;
  const CKLCryptoLibrary* lib = contents.length > 0 ? CKLCryptoLibrary::Get() : nullptr;
  if (!lib) return;
  // Decoded from the record's own copy of the string, never past its length; the decoder stops
  // at the end of the DER object, so the zero padding after it does no harm.
  const unsigned char* cursor = contents.data;
  PKCS7* p7 = lib->d2i_PKCS7(nullptr, &cursor, contents.length);
  X509* signer = p7 ? FindSigner(lib, p7) : nullptr;
  if (signer) pkcs7_ = new (std::nothrow) CPDFSigPKCS7{p7, signer};
  if (!pkcs7_) lib->PKCS7_free(p7);
  // A damaged object leaves its reasons queued; they would mislead the next reader of the queue.
  lib->ERR_clear_error();
}

uint32_t CPDFSignature::CheckRanges(int64_t fileSize) const {
  if (byteRanges.Empty()) return kRangesMissing;
  uint32_t flags = kRangesSound;
  CKLArray<CPDFSigRange> sorted;
  if (!sorted.Reserve(byteRanges.Count())) return kRangesOverlap;  // cannot tell: not sound
  for (int64_t i = 0; i < byteRanges.Count(); ++i) {
    const CPDFSigRange& r = byteRanges[i];
    if (r.offset < 0 || r.length < 0) {
      flags |= kRangesNegative;
      continue;
    }
    if (int64_t{r.offset} + r.length > fileSize) flags |= kRangesOutside;
    if (i > 0 && r.offset < byteRanges[i - 1].offset) flags |= kRangesUnordered;
    if (r.length > 0) sorted.Append(r);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const CPDFSigRange& a, const CPDFSigRange& b) { return a.offset < b.offset; });
  int64_t reached = 0;
  for (const CPDFSigRange& r : sorted) {
    if (r.offset < reached) flags |= kRangesOverlap;
    reached = std::max<int64_t>(reached, int64_t{r.offset} + r.length);
  }
  return flags;
}

void CPDFSignature::GetSignerDER(CKLBytes& out) const {
  out.Clear();
  const CPDFSigPKCS7* part = PKCS7Part();
  if (!part) return;
  const CKLCryptoLibrary* lib = CKLCryptoLibrary::Get();
  unsigned char* der = nullptr;
  const int length = lib->i2d_X509(part->signer, &der);
  if (length > 0) out.Set(der, length);
  lib->CRYPTO_free(der, OPENSSL_FILE, OPENSSL_LINE);
}

void CPDFSignature::GetSignerSubject(CKLBytes& out) const {
  out.Clear();
  const CPDFSigPKCS7* part = PKCS7Part();
  if (!part) return;
  const CKLCryptoLibrary* lib = CKLCryptoLibrary::Get();
  BIO* text = lib->BIO_new(lib->BIO_s_mem());
  if (!text) return;
  const unsigned long format = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;  // UTF-8 kept as it is
  BUF_MEM* buffer = nullptr;
  if (lib->X509_NAME_print_ex(text, lib->X509_get_subject_name(part->signer), 0, format) >= 0 &&
      lib->BIO_ctrl(text, BIO_C_GET_BUF_MEM_PTR, 0, reinterpret_cast<char*>(&buffer)) == 1 && buffer &&
      buffer->length <= INT32_MAX)
    out.Set(buffer->data, static_cast<int32_t>(buffer->length));
  lib->BIO_free(text);
}
