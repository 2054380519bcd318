/*
 * Fills one process-wide table of libcrypto function pointers the first time it is asked for. Get
 * loads the library and hands Bind to the loader as a callback, which looks up each symbol by
 * name; callers share the one table and must check for null before calling through it.
 */
#include "annots/crypto_library.h"

#include <openssl/opensslv.h>

#include "platform/library_binding.h"

namespace {

// Two macros are needed because # does not expand its operand: with OPENSSL_VERSION_MAJOR defined
// as 3 the result is "libcrypto.so.3", not the macro's own name in quotes.
#define KL_STRINGIFY(x) #x
#define KL_LIBCRYPTO_NAME(major) "libcrypto.so." KL_STRINGIFY(major)

bool Bind(HMODULE m, CKLCryptoLibrary* lib) {
  // The chain stops at the first name that fails to bind and leaves the later pointers null, so a
  // false result makes the whole table unusable.
  return KLBindFunction(m, "d2i_PKCS7", &lib->d2i_PKCS7) &&
         KLBindFunction(m, "PKCS7_free", &lib->PKCS7_free) &&
         KLBindFunction(m, "PKCS7_get_signer_info", &lib->PKCS7_get_signer_info) &&
         KLBindFunction(m, "OBJ_obj2nid", &lib->OBJ_obj2nid) &&
         KLBindFunction(m, "OPENSSL_sk_num", &lib->OPENSSL_sk_num) &&
         KLBindFunction(m, "OPENSSL_sk_value", &lib->OPENSSL_sk_value) &&
         KLBindFunction(m, "X509_find_by_issuer_and_serial",
                        &lib->X509_find_by_issuer_and_serial) &&
         KLBindFunction(m, "X509_get_subject_name", &lib->X509_get_subject_name) &&
         KLBindFunction(m, "X509_NAME_print_ex", &lib->X509_NAME_print_ex) &&
         KLBindFunction(m, "i2d_X509", &lib->i2d_X509) &&
         KLBindFunction(m, "CRYPTO_free", &lib->CRYPTO_free) &&
         KLBindFunction(m, "ERR_clear_error", &lib->ERR_clear_error) &&
         KLBindFunction(m, "BIO_new", &lib->BIO_new) &&
         KLBindFunction(m, "BIO_s_mem", &lib->BIO_s_mem) &&
         KLBindFunction(m, "BIO_ctrl", &lib->BIO_ctrl) &&
         KLBindFunction(m, "BIO_free", &lib->BIO_free);
}

}  // namespace

const CKLCryptoLibrary* CKLCryptoLibrary::Get() {
  // Loaded once; the library stays for the life of the process, as a linked one would.
  static CKLCryptoLibrary lib{};
  // The library of the major version whose headers the engine was built with.
  static const bool loaded =
      KLLoadLibrary(KL_LIBCRYPTO_NAME(OPENSSL_VERSION_MAJOR),
                    [](HMODULE m) { return Bind(m, &lib); }) != nullptr;
  return loaded ? &lib : nullptr;
}
