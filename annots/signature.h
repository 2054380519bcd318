// CPDFSignature: what a signature dictionary holds: its descriptive strings, the byte ranges it
// claims to cover, the raw Contents and, when Contents is a PKCS#7 signedData object, that object
// decoded with its signer certificate, on first request: a document with signature fields is
// mostly opened to be drawn or read, which never looks at the object, and decoding it costs as much
// as drawing a simple page. Signatures are read, never trusted: no digest is computed, no
// signature value checked, no certificate validated, and nothing here says a signature is valid.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/bytes.h"

class CPDFDict;
class CPDFParser;
typedef struct pkcs7_st PKCS7;
typedef struct x509_st X509;

// One ByteRange pair, as the file gives it.
struct CPDFSigRange {
  int32_t offset;
  int32_t length;
};

// A decoded PKCS#7 object and its signer certificate, which belongs to the object's certificate
// set and is freed with it.
struct CPDFSigPKCS7 {
  PKCS7* pkcs7;
  X509* signer;
};

class CPDFSignature {
 public:
  // Flags of CheckRanges; kRangesSound when none is set.
  enum : uint32_t {
    kRangesSound = 0,
    kRangesMissing = 0x1,    // no pairs at all
    kRangesNegative = 0x2,   // a negative offset or length
    kRangesOutside = 0x4,    // a pair reaches past the end of the file
    kRangesOverlap = 0x8,    // two pairs share bytes
    kRangesUnordered = 0x10, // a pair starts before the one ahead of it ends
  };

  CPDFSignature() = default;
  ~CPDFSignature();
  CPDFSignature(const CPDFSignature&) = delete;
  CPDFSignature& operator=(const CPDFSignature&) = delete;

  // Fills the record from a signature dictionary; parser may be null (references are then not
  // followed). Defects leave the record partly filled. Always 1.
  int32_t Load(CPDFParser* parser, const CPDFDict* dict);
  // The PKCS#7 part: Contents decoded as signedData with its signer, decoded on the first call
  // (which writes the record: callers that share it hold the document lock); null when Contents
  // is not that (or the library is missing).
  const CPDFSigPKCS7* PKCS7Part() const;
  // Frees the PKCS#7 object (and with it the signer certificate), then the part.
  static void Free(CPDFSigPKCS7* part);

  // How the pairs lie in a file of `fileSize` bytes: kRangesSound or a set of the flags above.
  uint32_t CheckRanges(int64_t fileSize) const;
  // The signer certificate's DER encoding and its subject as one RFC 2253 line of UTF-8; both
  // leave `out` empty without a PKCS#7 part (or when the memory cannot be had).
  void GetSignerDER(CKLBytes& out) const;
  void GetSignerSubject(CKLBytes& out) const;

  CKLBytes contents;  // raw Contents: the DER object, usually followed by zero padding
  CKLArray<CPDFSigRange> byteRanges;
  CKLBytes name;
  CKLBytes location;
  CKLBytes reason;
  CKLBytes contactInfo;
  CKLBytes signingTime;  // M, the PDF date string as given

 private:
  void LoadByteRanges(CPDFParser* parser, const CPDFDict* dict);
  void DecodeContents() const;

  // Owned; made by the first PKCS7Part after Load.
  mutable CPDFSigPKCS7* pkcs7_ = nullptr;
  mutable bool decoded_ = false;
};
