/*
 * Runs AES on single blocks and in CBC mode, either with lookup tables or with the processor's AES
 * instructions. Setting a key builds the tables on first use and expands the key into m_keys. Both
 * paths read that same schedule, so the choice, taken from g_useInstructions at each block or CBC
 * call, can change without setting the key again. Encryption and decryption need different
 * schedules, so the matching Set...Key call must come before any data.
 */
#include "security/aes.h"

#include <atomic>
#include <bit>
#include <cstring>

#include "core/cpu_features.h"
#include "core/byte_order.h"
#include "security/secure_zero.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KL_AES_X86 1
#endif

namespace {

// Built once by InitTables, read-only afterwards.
uint8_t g_sbox[256];
uint8_t g_invSbox[256];
uint32_t g_te[4][256];  // S-box and MixColumns, one table per byte position
uint32_t g_td[4][256];  // inverse S-box and InvMixColumns
// AES-128 uses all ten: its last multiple of nk is 40, giving index 40 / 4 - 1 = 9. Longer keys
// stop at index 7 (192 bits) or 6 (256 bits).
uint32_t g_rcon[10];

std::atomic<bool> g_useInstructions{false};

// Doubles in GF(2^8): the bit shifted out is folded back as 0x1B, so 0x80 becomes 0x1B.
uint8_t Times2(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add product in GF(2^8), where adding is XOR: b = 3 gives a ^ Times2(a).
uint8_t Multiply(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (; b != 0; b >>= 1, a = Times2(a)) {
    if (b & 1) r ^= a;
  }
  return r;
}

void BuildTables() {
  // Walk the multiplicative group with the generator 3 to get logarithms, hence inverses.
  uint8_t exp[255], log[256] = {};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = x;
    log[x] = static_cast<uint8_t>(i);
    x = Multiply(x, 3);
  }
  for (int v = 0; v < 256; ++v) {
    // The inverse of 3^k is 3^(255 - k). The modulo matters for v = 1, whose log 0 would otherwise
    // index exp[255], past the end; 0 has no inverse and maps to itself.
    uint8_t inv = v == 0 ? 0 : exp[(255 - log[v]) % 255];
    uint8_t s = inv;
    // XORs in inv rotated left by 1 to 4 bits. For v = 1, inv is 1, the XOR gives 0x1F, and 0x63
    // turns that into 0x7C.
    for (int k = 1; k <= 4; ++k) s ^= static_cast<uint8_t>((inv << k) | (inv >> (8 - k)));
    s ^= 0x63;
    g_sbox[v] = s;
    g_invSbox[s] = static_cast<uint8_t>(v);
  }
  // Needs a second pass: the first fills g_invSbox in S-box order, so it is complete only after
  // all 256 values.
  for (int v = 0; v < 256; ++v) {
    uint8_t s = g_sbox[v];
    // The column that a byte in row 0 contributes to MixColumns, coefficients 2, 1, 1, 3 from the
    // low byte up; v = 0 gives s = 0x63 and te = 0xA56363C6.
    uint32_t te =
        Multiply(s, 2) | uint32_t{s} << 8 | uint32_t{s} << 16 | uint32_t{Multiply(s, 3)} << 24;
    uint8_t is = g_invSbox[v];
    uint32_t td = Multiply(is, 14) | uint32_t{Multiply(is, 9)} << 8 |
                  uint32_t{Multiply(is, 13)} << 16 | uint32_t{Multiply(is, 11)} << 24;
    for (int k = 0; k < 4; ++k) {
      // A byte in row k contributes the same column moved down k rows, which with row 0 in the low
      // byte is a left rotation by 8k bits.
      g_te[k][v] = std::rotl(te, 8 * k);
      g_td[k][v] = std::rotl(td, 8 * k);
    }
  }
  uint8_t rc = 1;
  for (int i = 0; i < 10; ++i, rc = Times2(rc)) g_rcon[i] = rc;
}

inline uint32_t B0(uint32_t w) { return w & 0xFF; }
inline uint32_t B1(uint32_t w) { return (w >> 8) & 0xFF; }
inline uint32_t B2(uint32_t w) { return (w >> 16) & 0xFF; }
inline uint32_t B3(uint32_t w) { return w >> 24; }

uint32_t SubWord(uint32_t w) {
  return g_sbox[B0(w)] | uint32_t{g_sbox[B1(w)]} << 8 | uint32_t{g_sbox[B2(w)]} << 16 |
         uint32_t{g_sbox[B3(w)]} << 24;
}

// g_td applies the inverse S-box before InvMixColumns, so going through g_sbox first cancels it
// and leaves InvMixColumns alone.
uint32_t InvMixColumn(uint32_t w) {
  return g_td[0][g_sbox[B0(w)]] ^ g_td[1][g_sbox[B1(w)]] ^ g_td[2][g_sbox[B2(w)]] ^
         g_td[3][g_sbox[B3(w)]];
}

int RoundsFor(int bits) {
  switch (bits) {
    case 128:
      return 10;
    case 192:
      return 12;
    case 256:
      return 14;
    default:
      return 0;
  }
}

void ExpandKey(const uint8_t* key, int rounds, uint32_t* w) {
  // Key length in words: 10, 12 and 14 rounds give 4, 6 and 8.
  const int nk = rounds - 6;
  for (int i = 0; i < nk; ++i) w[i] = KLReadLE32(key + 4 * i);
  for (int i = nk; i < 4 * (rounds + 1); ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      // With the first byte lowest, a right rotation by 8 moves byte 1 to the front, the
      // standard's RotWord, and the round constant lands on that byte.
      t = SubWord(std::rotr(t, 8)) ^ g_rcon[i / nk - 1];
    } else if (nk > 6 && i % nk == 4) {
      t = SubWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
}

// The table forms work on the four column words of the state.
void EncryptWords(const uint32_t* rk, int rounds, uint32_t s[4]) {
  uint32_t s0 = s[0] ^ rk[0], s1 = s[1] ^ rk[1], s2 = s[2] ^ rk[2], s3 = s[3] ^ rk[3];
  const uint32_t *T0 = g_te[0], *T1 = g_te[1], *T2 = g_te[2], *T3 = g_te[3];
  // The last round is done apart, since it has no MixColumns and so cannot use these tables.
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    // ShiftRows is in the choice of words: row r of column c comes from column (c + r) % 4. The
    // results go to t0..t3 first because each one reads all four old words.
    uint32_t t0 = T0[B0(s0)] ^ T1[B1(s1)] ^ T2[B2(s2)] ^ T3[B3(s3)] ^ rk[0];
    uint32_t t1 = T0[B0(s1)] ^ T1[B1(s2)] ^ T2[B2(s3)] ^ T3[B3(s0)] ^ rk[1];
    uint32_t t2 = T0[B0(s2)] ^ T1[B1(s3)] ^ T2[B2(s0)] ^ T3[B3(s1)] ^ rk[2];
    uint32_t t3 = T0[B0(s3)] ^ T1[B1(s0)] ^ T2[B2(s1)] ^ T3[B3(s2)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t* S = g_sbox;
  auto last = [S](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return S[B0(a)] | uint32_t{S[B1(b)]} << 8 | uint32_t{S[B2(c)]} << 16 | uint32_t{S[B3(d)]} << 24;
  };
  s[0] = last(s0, s1, s2, s3) ^ rk[0];
  s[1] = last(s1, s2, s3, s0) ^ rk[1];
  s[2] = last(s2, s3, s0, s1) ^ rk[2];
  s[3] = last(s3, s0, s1, s2) ^ rk[3];
}

// Expects the schedule of SetDecryptKey. Its transformed middle keys let InvMixColumns run before
// the key is added, so a round is again four lookups per word.
void DecryptWords(const uint32_t* rk, int rounds, uint32_t s[4]) {
  uint32_t s0 = s[0] ^ rk[0], s1 = s[1] ^ rk[1], s2 = s[2] ^ rk[2], s3 = s[3] ^ rk[3];
  const uint32_t *T0 = g_td[0], *T1 = g_td[1], *T2 = g_td[2], *T3 = g_td[3];
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    // Rows shift the other way here: row r comes from r columns back, hence s0, s3, s2, s1.
    uint32_t t0 = T0[B0(s0)] ^ T1[B1(s3)] ^ T2[B2(s2)] ^ T3[B3(s1)] ^ rk[0];
    uint32_t t1 = T0[B0(s1)] ^ T1[B1(s0)] ^ T2[B2(s3)] ^ T3[B3(s2)] ^ rk[1];
    uint32_t t2 = T0[B0(s2)] ^ T1[B1(s1)] ^ T2[B2(s0)] ^ T3[B3(s3)] ^ rk[2];
    uint32_t t3 = T0[B0(s3)] ^ T1[B1(s2)] ^ T2[B2(s1)] ^ T3[B3(s0)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t* S = g_invSbox;
  auto last = [S](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return S[B0(a)] | uint32_t{S[B1(b)]} << 8 | uint32_t{S[B2(c)]} << 16 | uint32_t{S[B3(d)]} << 24;
  };
  s[0] = last(s0, s3, s2, s1) ^ rk[0];
  s[1] = last(s1, s0, s3, s2) ^ rk[1];
  s[2] = last(s2, s1, s0, s3) ^ rk[2];
  s[3] = last(s3, s2, s1, s0) ^ rk[3];
}

void Load(const uint8_t* p, uint32_t s[4]) {
  for (int i = 0; i < 4; ++i) s[i] = KLReadLE32(p + 4 * i);
}

void Store(uint8_t* p, const uint32_t s[4]) {
  for (int i = 0; i < 4; ++i) KLWriteLE32(p + 4 * i, s[i]);
}

// CBC over whole blocks with the tables; `iv` is updated to the last ciphertext block.
void EncryptCBCTables(const uint32_t* rk, int rounds, uint8_t iv[16], const uint8_t* in,
                      uint8_t* out, size_t blocks) {
  uint32_t c[4], s[4];
  Load(iv, c);
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    Load(in, s);
    for (int i = 0; i < 4; ++i) s[i] ^= c[i];
    EncryptWords(rk, rounds, s);
    Store(out, s);
    std::memcpy(c, s, sizeof c);
  }
  Store(iv, c);
}

void DecryptCBCTables(const uint32_t* rk, int rounds, uint8_t iv[16], const uint8_t* in,
                      uint8_t* out, size_t blocks) {
  uint32_t c[4], s[4], next[4];
  Load(iv, c);
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    // Keeps the ciphertext in `next` because Store overwrites it when `out` is `in`, and the
    // following block is chained to it.
    Load(in, next);
    std::memcpy(s, next, sizeof s);
    DecryptWords(rk, rounds, s);
    for (int i = 0; i < 4; ++i) s[i] ^= c[i];
    Store(out, s);
    std::memcpy(c, next, sizeof c);
  }
  Store(iv, c);
}

#ifdef KL_AES_X86
// The processor's AES instructions take the same round keys: the encryption schedule as it is and
// the equivalent-inverse schedule for decryption, bytes in memory in FIPS order.
#define KL_AES_TARGET __attribute__((target("aes,sse2")))

KL_AES_TARGET inline __m128i RoundKey(const uint32_t* rk, int r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r));
}

KL_AES_TARGET inline __m128i EncryptOne(const uint32_t* rk, int rounds, __m128i x) {
  x = _mm_xor_si128(x, RoundKey(rk, 0));
  for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, RoundKey(rk, r));
  return _mm_aesenclast_si128(x, RoundKey(rk, rounds));
}

KL_AES_TARGET inline __m128i DecryptOne(const uint32_t* rk, int rounds, __m128i x) {
  x = _mm_xor_si128(x, RoundKey(rk, 0));
  for (int r = 1; r < rounds; ++r) x = _mm_aesdec_si128(x, RoundKey(rk, r));
  return _mm_aesdeclast_si128(x, RoundKey(rk, rounds));
}

KL_AES_TARGET inline __m128i LoadBlock(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

KL_AES_TARGET inline void StoreBlock(uint8_t* p, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}

KL_AES_TARGET void EncryptBlockInstr(const uint32_t* rk, int rounds, const uint8_t* in,
                                     uint8_t* out) {
  StoreBlock(out, EncryptOne(rk, rounds, LoadBlock(in)));
}

KL_AES_TARGET void DecryptBlockInstr(const uint32_t* rk, int rounds, const uint8_t* in,
                                     uint8_t* out) {
  StoreBlock(out, DecryptOne(rk, rounds, LoadBlock(in)));
}

KL_AES_TARGET void EncryptCBCInstr(const uint32_t* rk, int rounds, uint8_t iv[16],
                                   const uint8_t* in, uint8_t* out, size_t blocks) {
  __m128i c = LoadBlock(iv);
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    c = EncryptOne(rk, rounds, _mm_xor_si128(LoadBlock(in), c));
    StoreBlock(out, c);
  }
  StoreBlock(iv, c);
}

// Decryption chains only through the ciphertext, so four blocks go through the rounds together.
KL_AES_TARGET void DecryptCBCInstr(const uint32_t* rk, int rounds, uint8_t iv[16],
                                   const uint8_t* in, uint8_t* out, size_t blocks) {
  __m128i c = LoadBlock(iv);
  for (; blocks >= 4; blocks -= 4, in += 64, out += 64) {
    // All four ciphertext blocks are read before the first store, which keeps decryption in place
    // correct; c0 to c2 then unchain the next three outputs and c3 carries over.
    __m128i c0 = LoadBlock(in), c1 = LoadBlock(in + 16), c2 = LoadBlock(in + 32),
            c3 = LoadBlock(in + 48);
    __m128i k = RoundKey(rk, 0);
    __m128i x0 = _mm_xor_si128(c0, k), x1 = _mm_xor_si128(c1, k), x2 = _mm_xor_si128(c2, k),
            x3 = _mm_xor_si128(c3, k);
    for (int r = 1; r < rounds; ++r) {
      k = RoundKey(rk, r);
      x0 = _mm_aesdec_si128(x0, k);
      x1 = _mm_aesdec_si128(x1, k);
      x2 = _mm_aesdec_si128(x2, k);
      x3 = _mm_aesdec_si128(x3, k);
    }
    k = RoundKey(rk, rounds);
    StoreBlock(out, _mm_xor_si128(_mm_aesdeclast_si128(x0, k), c));
    StoreBlock(out + 16, _mm_xor_si128(_mm_aesdeclast_si128(x1, k), c0));
    StoreBlock(out + 32, _mm_xor_si128(_mm_aesdeclast_si128(x2, k), c1));
    StoreBlock(out + 48, _mm_xor_si128(_mm_aesdeclast_si128(x3, k), c2));
    c = c3;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    __m128i next = LoadBlock(in);
    StoreBlock(out, _mm_xor_si128(DecryptOne(rk, rounds, next), c));
    c = next;
  }
  StoreBlock(iv, c);
}

#endif

inline bool Instructions() { return g_useInstructions.load(std::memory_order_relaxed); }

}  // namespace

CKLSecAES::~CKLSecAES() { KLSecureZero(m_keys, sizeof m_keys); }

void CKLSecAES::InitTables() {
  // A function-local static is initialized once, with concurrent callers waiting for it, so no
  // thread leaves before the tables are complete. Later calls leave the flag alone.
  static const bool built = [] {
    BuildTables();
    g_useInstructions.store(KLCpuHasAES(), std::memory_order_relaxed);
    return true;
  }();
  (void)built;
}

void CKLSecAES::UseInstructions(bool on) {
  // Must come first: a first InitTables run after the store would reset the flag to the
  // processor's default.
  InitTables();
  g_useInstructions.store(on && KLCpuHasAES(), std::memory_order_relaxed);
}

bool CKLSecAES::UsingInstructions() {
  InitTables();
  return Instructions();
}

bool CKLSecAES::SetEncryptKey(const uint8_t* key, int bits) {
  int rounds = RoundsFor(bits);
  if (rounds == 0) return false;
  InitTables();
  m_rounds = rounds;
  ExpandKey(key, rounds, m_keys);
  return true;
}

bool CKLSecAES::SetDecryptKey(const uint8_t* key, int bits) {
  // A separate context takes the encryption schedule, so a refused size leaves this one unchanged,
  // and its destructor wipes the temporary keys.
  CKLSecAES enc;
  if (!enc.SetEncryptKey(key, bits)) return false;
  const int rounds = enc.m_rounds;
  const uint32_t* ek = enc.m_keys;
  m_rounds = rounds;
  std::memcpy(m_keys, ek + 4 * rounds, 16);
  for (int r = 1; r < rounds; ++r) {
    // Decryption round r takes encryption round key rounds - r: for AES-128, r = 1 reads
    // ek[36..39]. The first and last keys are copied untransformed because only the middle rounds
    // include InvMixColumns.
    for (int i = 0; i < 4; ++i) m_keys[4 * r + i] = InvMixColumn(ek[4 * (rounds - r) + i]);
  }
  std::memcpy(m_keys + 4 * rounds, ek, 16);
  return true;
}

void CKLSecAES::EncryptBlock(const uint8_t in[16], uint8_t out[16]) const {
#ifdef KL_AES_X86
  if (Instructions()) return EncryptBlockInstr(m_keys, m_rounds, in, out);
#endif
  uint32_t s[4];
  Load(in, s);
  EncryptWords(m_keys, m_rounds, s);
  Store(out, s);
}

void CKLSecAES::DecryptBlock(const uint8_t in[16], uint8_t out[16]) const {
#ifdef KL_AES_X86
  if (Instructions()) return DecryptBlockInstr(m_keys, m_rounds, in, out);
#endif
  uint32_t s[4];
  Load(in, s);
  DecryptWords(m_keys, m_rounds, s);
  Store(out, s);
}

void CKLSecAES::EncryptCBC(size_t length, uint8_t iv[16], const uint8_t* in, uint8_t* out) const {
  auto cbc = EncryptCBCTables;
#ifdef KL_AES_X86
  if (Instructions()) cbc = EncryptCBCInstr;
#endif
  // Length 20 gives one whole block and rest = 4, so 12 bytes of value 12 follow and 32 bytes are
  // written; length 32 gives rest = 0 and a third block of 16s.
  const size_t whole = length / 16, rest = length % 16;
  cbc(m_keys, m_rounds, iv, in, out, whole);
  uint8_t last[16], chain[16];
  // Guarded so that an empty input may be a null pointer, which memcpy does not allow even for
  // zero bytes.
  if (rest != 0) std::memcpy(last, in + 16 * whole, rest);
  std::memset(last + rest, static_cast<int>(16 - rest), 16 - rest);
  // Chaining the padding block through a copy preserves `iv`; with fewer than 16 input bytes it
  // keeps the value passed in.
  std::memcpy(chain, iv, 16);
  cbc(m_keys, m_rounds, chain, last, out + 16 * whole, 1);
}

void CKLSecAES::DecryptCBC(size_t length, uint8_t iv[16], const uint8_t* in, uint8_t* out) const {
  auto cbc = DecryptCBCTables;
#ifdef KL_AES_X86
  if (Instructions()) cbc = DecryptCBCInstr;
#endif
  const size_t whole = length / 16, rest = length % 16;
  cbc(m_keys, m_rounds, iv, in, out, whole);
  // In place, the tail is already where it belongs, since the block loop stops at 16 * whole.
  if (rest != 0 && out != in) std::memmove(out + 16 * whole, in + 16 * whole, rest);
}
