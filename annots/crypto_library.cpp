#include "annots/crypto_library.h"

#include <openssl/opensslv.h>

#include "core/library_binding.h"
#include "platform/kernel.h"

namespace {

#define KL_STRINGIFY(x) #x
#define KL_LIBCRYPTO_NAME(major) "libcrypto.so." KL_STRINGIFY(major)

bool Load(CKLCryptoLibrary* lib) {
  // The library of the major version whose headers the engine was built with.
  lib->module = LoadLibraryA(KL_LIBCRYPTO_NAME(OPENSSL_VERSION_MAJOR));
  if (!lib->module) return false;
  const bool bound =
      KLBindFunction(lib->module, "d2i_PKCS7", &lib->d2i_PKCS7) &&
      KLBindFunction(lib->module, "PKCS7_free", &lib->PKCS7_free) &&
      KLBindFunction(lib->module, "PKCS7_get_signer_info", &lib->PKCS7_get_signer_info) &&
      KLBindFunction(lib->module, "OBJ_obj2nid", &lib->OBJ_obj2nid) &&
      KLBindFunction(lib->module, "OPENSSL_sk_num", &lib->OPENSSL_sk_num) &&
      KLBindFunction(lib->module, "OPENSSL_sk_value", &lib->OPENSSL_sk_value) &&
      KLBindFunction(lib->module, "X509_find_by_issuer_and_serial",
                     &lib->X509_find_by_issuer_and_serial) &&
      KLBindFunction(lib->module, "X509_get_subject_name", &lib->X509_get_subject_name) &&
      KLBindFunction(lib->module, "X509_NAME_print_ex", &lib->X509_NAME_print_ex) &&
      KLBindFunction(lib->module, "i2d_X509", &lib->i2d_X509) &&
      KLBindFunction(lib->module, "CRYPTO_free", &lib->CRYPTO_free) &&
      KLBindFunction(lib->module, "ERR_clear_error", &lib->ERR_clear_error) &&
      KLBindFunction(lib->module, "BIO_new", &lib->BIO_new) &&
      KLBindFunction(lib->module, "BIO_s_mem", &lib->BIO_s_mem) &&
      KLBindFunction(lib->module, "BIO_ctrl", &lib->BIO_ctrl) &&
      KLBindFunction(lib->module, "BIO_free", &lib->BIO_free);
  if (!bound) {
    FreeLibrary(lib->module);
    lib->module = nullptr;
  }
  return bound;
}

}  // namespace

const CKLCryptoLibrary* CKLCryptoLibrary::Get() {
  // Loaded once; the library stays for the life of the process, as a linked one would.
  static CKLCryptoLibrary lib{};
  static const bool loaded = Load(&lib);
  return loaded ? &lib : nullptr;
}
