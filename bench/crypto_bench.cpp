// Throughput of the digests and ciphers that run over every encrypted stream, beside OpenSSL's.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level RC4 interface
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rc4.h>

#include <cstdint>
#include <random>
#include <vector>

#include "security/aes.h"
#include "security/md5.h"
#include "security/rc4.h"
#include "security/sha2.h"

namespace {

// The seed is fixed, so our routine and OpenSSL's work on identical bytes at each size.
std::vector<uint8_t> Data(size_t n) {
  std::mt19937 rng(1);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// The AES and RC4 runs use only the first 16 bytes, as they ask for 128 bits or a length of 16.
const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Called after the timing loop, when the iteration count is final. It holds only if each pass
// handles exactly range(0) bytes.
void Bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Setup and padding are timed with the data, which weighs on the short size: 64 bytes fill one MD5
// block, so the padding needs a second, while 64 KiB take 1025 blocks.
void BM_MD5(benchmark::State& state) {
  auto data = Data(static_cast<size_t>(state.range(0)));
  uint8_t out[16];
  for (auto _ : state) {
    CKLSecMD5 md5;
    md5.Init();
    md5.Update(data.data(), static_cast<uint32_t>(data.size()));
    md5.Final(out);
    benchmark::DoNotOptimize(out);
  }
  Bytes(state);
}

void BM_SHA256(benchmark::State& state) {
  auto data = Data(static_cast<size_t>(state.range(0)));
  uint8_t out[32];
  for (auto _ : state) {
    CKLSecSHA256 sha;
    sha.Init();
    sha.Update(data.data(), static_cast<uint32_t>(data.size()));
    sha.Final(out);
    benchmark::DoNotOptimize(out);
  }
  Bytes(state);
}

// SHA-512 works in 128-byte blocks, so the 64-byte message and its padding fit in one block, where
// MD5 and SHA-256 need two.
void BM_SHA512(benchmark::State& state) {
  auto data = Data(static_cast<size_t>(state.range(0)));
  uint8_t out[64];
  for (auto _ : state) {
    CKLSecSHA512 sha;
    sha.Init();
    sha.Update(data.data(), static_cast<uint32_t>(data.size()));
    sha.Final(out);
    benchmark::DoNotOptimize(out);
  }
  Bytes(state);
}

// EVP_Digest does init, update and final in one call, matching the three calls timed for our
// digests. The buffer has OpenSSL's maximum digest size, so one function serves all three
// algorithms.
void OpenSSLDigest(benchmark::State& state, const EVP_MD* md) {
  auto data = Data(static_cast<size_t>(state.range(0)));
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  Bytes(state);
}

void BM_OpenSSL_MD5(benchmark::State& state) { OpenSSLDigest(state, EVP_md5()); }
void BM_OpenSSL_SHA256(benchmark::State& state) { OpenSSLDigest(state, EVP_sha256()); }
void BM_OpenSSL_SHA512(benchmark::State& state) { OpenSSLDigest(state, EVP_sha512()); }

// One stream's work: key schedule, then CBC over the data.
void AesDecrypt(benchmark::State& state, bool instructions) {
  // The switch is static, so it applies to every CKLSecAES object and not just to the ones made
  // here.
  CKLSecAES::UseInstructions(instructions);
  auto data = Data(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    CKLSecAES aes;
    aes.SetDecryptKey(kKey, 128);
    // Declared inside the loop so that each pass starts its chain from a zero vector, whatever
    // DecryptCBC does to the array.
    uint8_t iv[16] = {};
    // The input is random rather than real ciphertext, which CBC decrypts just as well as long as
    // it is whole blocks: 64 bytes are 4 blocks, 64 KiB are 4096.
    aes.DecryptCBC(data.size(), iv, data.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  // Turned back on whatever the argument was, because the encrypt benchmark runs later without
  // setting the switch itself.
  CKLSecAES::UseInstructions(true);
  Bytes(state);
}

void BM_AES128_CBC_Decrypt(benchmark::State& state) { AesDecrypt(state, true); }
void BM_AES128_CBC_Decrypt_Tables(benchmark::State& state) { AesDecrypt(state, false); }

void BM_AES128_CBC_Encrypt(benchmark::State& state) {
  auto data = Data(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(data.size() + 16);
  for (auto _ : state) {
    CKLSecAES aes;
    aes.SetEncryptKey(kKey, 128);
    uint8_t iv[16] = {};
    aes.EncryptCBC(data.size(), iv, data.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  Bytes(state);
}

void BM_OpenSSL_AES128_CBC_Decrypt(benchmark::State& state) {
  auto data = Data(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(data.size() + 16);
  // One context serves all passes, so its allocation is not timed; the key setup is, since the
  // init call in the loop passes the key again.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const uint8_t iv[16] = {};
  for (auto _ : state) {
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, iv);
    // With padding on, DecryptUpdate would hold back the last block for a final call. Off, it
    // writes all the blocks, and random data needs no valid padding.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_DecryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  Bytes(state);
}

// RC4's state advances with each byte, so every pass sets the key again. That schedule takes 256
// steps, more than the 64 bytes of the short size.
void BM_RC4(benchmark::State& state) {
  auto data = Data(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    CKLSecRC4 rc4;
    rc4.Init(kKey, 16);
    rc4.Crypt(data.data(), out.data(), data.size());
    benchmark::DoNotOptimize(out.data());
  }
  Bytes(state);
}

void BM_OpenSSL_RC4(benchmark::State& state) {
  auto data = Data(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    RC4_KEY key;
    RC4_set_key(&key, 16, kKey);
    RC4(&key, data.size(), data.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  Bytes(state);
}

// A short string object and a typical content stream.
#define KL_SIZES Arg(64)->Arg(64 << 10)

// The macro starts with a bare Arg so that it can follow the arrow: this line registers BM_MD5
// with 64 and then 65536.
BENCHMARK(BM_MD5)->KL_SIZES;
BENCHMARK(BM_OpenSSL_MD5)->KL_SIZES;
BENCHMARK(BM_SHA256)->KL_SIZES;
BENCHMARK(BM_OpenSSL_SHA256)->KL_SIZES;
BENCHMARK(BM_SHA512)->KL_SIZES;
BENCHMARK(BM_OpenSSL_SHA512)->KL_SIZES;
BENCHMARK(BM_AES128_CBC_Decrypt)->KL_SIZES;
BENCHMARK(BM_AES128_CBC_Decrypt_Tables)->KL_SIZES;
BENCHMARK(BM_OpenSSL_AES128_CBC_Decrypt)->KL_SIZES;
BENCHMARK(BM_AES128_CBC_Encrypt)->KL_SIZES;
BENCHMARK(BM_RC4)->KL_SIZES;
BENCHMARK(BM_OpenSSL_RC4)->KL_SIZES;

}  // namespace
