// The calls the signature reader makes into libcrypto, bound on first use: the library is loaded
// only by a process that decodes a signature, not by every process that loads the engine.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

struct CKLCryptoLibrary {
  // The bound library, loaded once per process; null when it or one of its functions is missing.
  static const CKLCryptoLibrary* Get();

  decltype(&::d2i_PKCS7) d2i_PKCS7;
  decltype(&::PKCS7_free) PKCS7_free;
  decltype(&::PKCS7_get_signer_info) PKCS7_get_signer_info;
  decltype(&::OBJ_obj2nid) OBJ_obj2nid;
  decltype(&::OPENSSL_sk_num) OPENSSL_sk_num;
  decltype(&::OPENSSL_sk_value) OPENSSL_sk_value;
  decltype(&::X509_find_by_issuer_and_serial) X509_find_by_issuer_and_serial;
  decltype(&::X509_get_subject_name) X509_get_subject_name;
  decltype(&::X509_NAME_print_ex) X509_NAME_print_ex;
  decltype(&::i2d_X509) i2d_X509;
  decltype(&::CRYPTO_free) CRYPTO_free;
  decltype(&::ERR_clear_error) ERR_clear_error;
  decltype(&::BIO_new) BIO_new;
  decltype(&::BIO_s_mem) BIO_s_mem;
  decltype(&::BIO_ctrl) BIO_ctrl;
  decltype(&::BIO_free) BIO_free;
};
