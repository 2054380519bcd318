#include "annots/crypto_library.h"

#include <openssl/opensslv.h>

#include "platform/kernel.h"

namespace {

#define KL_STRINGIFY(x) #x
#define KL_LIBCRYPTO_NAME(major) "libcrypto.so." KL_STRINGIFY(major)

// Binds `slot` to the library's function of the same name; false when it is missing.
template <class Fn>
bool Bind(HMODULE module, const char* name, Fn* slot) {
  *slot = reinterpret_cast<Fn>(GetProcAddress(module, name));
  return *slot != nullptr;
}

bool Load(CKLCryptoLibrary* lib) {
  // The library of the major version whose headers the engine was built with.
  lib->module = LoadLibraryA(KL_LIBCRYPTO_NAME(OPENSSL_VERSION_MAJOR));
  if (!lib->module) return false;
  const bool bound =
      Bind(lib->module, "d2i_PKCS7", &lib->d2i_PKCS7) && Bind(lib->module, "PKCS7_free", &lib->PKCS7_free) &&
      Bind(lib->module, "PKCS7_get_signer_info", &lib->PKCS7_get_signer_info) &&
      Bind(lib->module, "OBJ_obj2nid", &lib->OBJ_obj2nid) && Bind(lib->module, "OPENSSL_sk_num", &lib->OPENSSL_sk_num) &&
      Bind(lib->module, "OPENSSL_sk_value", &lib->OPENSSL_sk_value) &&
      Bind(lib->module, "X509_find_by_issuer_and_serial", &lib->X509_find_by_issuer_and_serial) &&
      Bind(lib->module, "X509_get_subject_name", &lib->X509_get_subject_name) &&
      Bind(lib->module, "X509_NAME_print_ex", &lib->X509_NAME_print_ex) && Bind(lib->module, "i2d_X509", &lib->i2d_X509) &&
      Bind(lib->module, "CRYPTO_free", &lib->CRYPTO_free) && Bind(lib->module, "ERR_clear_error", &lib->ERR_clear_error) &&
      Bind(lib->module, "BIO_new", &lib->BIO_new) && Bind(lib->module, "BIO_s_mem", &lib->BIO_s_mem) &&
      Bind(lib->module, "BIO_ctrl", &lib->BIO_ctrl) && Bind(lib->module, "BIO_free", &lib->BIO_free);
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
