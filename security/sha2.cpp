/*
 * Computes SHA-2 digests with one templated compression loop, which Sha256 and Sha512 supply with
 * word size, round count, constants and mixing functions. Init loads the chaining words and zeroes
 * the byte count, Update passes input through Absorb, and Final pads the buffered tail, compresses
 * it and writes the words big-endian. Between calls the block buffer holds the count modulo the
 * block size in pending bytes, so it is never left full. SHA-384 differs from SHA-512 here only in
 * its initial values.
 */
#include "security/sha2.h"

#include <bit>
#include <cstring>

#include "core/byte_order.h"

namespace {

constexpr uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The upper halves of the first 64 entries are the values of kK256, which gives a quick check on
// either table.
constexpr uint64_t kK512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

struct Sha256 {
  using W = uint32_t;
  // Must be a multiple of 8 and match the length of kK, because Compress runs rounds in groups of
  // eight and indexes kK by round.
  static constexpr int kRounds = 64;
  static constexpr const W* kK = kK256;
  static W Load(const uint8_t* p) { return KLReadBE32(p); }
  static W Sum0(W x) { return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22); }
  static W Sum1(W x) { return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25); }
  static W Sigma0(W x) { return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3); }
  static W Sigma1(W x) { return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10); }
};

struct Sha512 {
  using W = uint64_t;
  static constexpr int kRounds = 80;
  static constexpr const W* kK = kK512;
  static W Load(const uint8_t* p) { return KLReadBE64(p); }
  static W Sum0(W x) { return std::rotr(x, 28) ^ std::rotr(x, 34) ^ std::rotr(x, 39); }
  static W Sum1(W x) { return std::rotr(x, 14) ^ std::rotr(x, 18) ^ std::rotr(x, 41); }
  static W Sigma0(W x) { return std::rotr(x, 1) ^ std::rotr(x, 8) ^ (x >> 7); }
  static W Sigma1(W x) { return std::rotr(x, 19) ^ std::rotr(x, 61) ^ (x >> 6); }
};

// One round, kept inline so that the working variables stay in registers; callers rotate the
// roles of the eight variables instead of moving them.
template <typename T, typename W = typename T::W>
[[gnu::always_inline]] inline void Round(W a, W b, W c, W& d, W e, W f, W g, W& h, W k, W w) {
  // The term g ^ (e & (f ^ g)) takes each bit from f where e is 1 and from g where e is 0. All
  // sums wrap modulo the word size, as the algorithm requires.
  W t1 = h + T::Sum1(e) + (g ^ (e & (f ^ g))) + k + w;
  // The second term is the bitwise majority of a, b and c.
  W t2 = T::Sum0(a) + ((a & b) | (c & (a | b)));
  d += t1;
  h = t1 + t2;
}

// Eight rounds from round i on; `word(i)` yields the message word of round i.
template <typename T, typename Word, typename W = typename T::W>
[[gnu::always_inline]] inline void EightRounds(W& a, W& b, W& c, W& d, W& e, W& f, W& g, W& h,
                                               int i, Word word) {
  Round<T>(a, b, c, d, e, f, g, h, T::kK[i + 0], word(i + 0));
  // The previous round left its new first variable in h and its new fifth in d, so the arguments
  // shift by one place. After eight rounds each name is back in its own role.
  Round<T>(h, a, b, c, d, e, f, g, T::kK[i + 1], word(i + 1));
  Round<T>(g, h, a, b, c, d, e, f, T::kK[i + 2], word(i + 2));
  Round<T>(f, g, h, a, b, c, d, e, T::kK[i + 3], word(i + 3));
  Round<T>(e, f, g, h, a, b, c, d, T::kK[i + 4], word(i + 4));
  Round<T>(d, e, f, g, h, a, b, c, T::kK[i + 5], word(i + 5));
  Round<T>(c, d, e, f, g, h, a, b, T::kK[i + 6], word(i + 6));
  Round<T>(b, c, d, e, f, g, h, a, T::kK[i + 7], word(i + 7));
}

// Compresses `blocks` consecutive blocks. The message schedule is kept as a window of 16 words.
template <typename T, typename W = typename T::W>
void Compress(W state[8], const uint8_t* p, size_t blocks) {
  // Each block starts from the state the previous one left; zero blocks leave the state as it is.
  for (; blocks > 0; --blocks, p += 16 * sizeof(W)) {
    W w[16];
    W a = state[0], b = state[1], c = state[2], d = state[3];
    W e = state[4], f = state[5], g = state[6], h = state[7];
    auto load = [&w, p](int i) { return w[i] = T::Load(p + i * sizeof(W)); };
    // Slot i & 15 still holds word i - 16, so the += completes the recurrence in place. For i =
    // 16, slot 0 gains Sigma1 of word 14, word 9 and Sigma0 of word 1. Each call overwrites a
    // slot, so it must run exactly once per round, in ascending order.
    auto next = [&w](int i) {
      return w[i & 15] +=
             T::Sigma1(w[(i - 2) & 15]) + w[(i - 7) & 15] + T::Sigma0(w[(i - 15) & 15]);
    };
    // These sixteen rounds also fill the window, which `next` needs before round 16.
    EightRounds<T>(a, b, c, d, e, f, g, h, 0, load);
    EightRounds<T>(a, b, c, d, e, f, g, h, 8, load);
    for (int i = 16; i < T::kRounds; i += 8) EightRounds<T>(a, b, c, d, e, f, g, h, i, next);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

void Compress256(uint32_t state[8], const uint8_t* p, size_t blocks) {
  Compress<Sha256>(state, p, blocks);
}

void Compress512(uint64_t state[8], const uint8_t* p, size_t blocks) {
  Compress<Sha512>(state, p, blocks);
}

// Adds `count` bytes to a two-word byte counter and feeds whole blocks to `compress`, the rest
// to the block buffer.
template <size_t Block, typename State, typename Fn>
void Absorb(State* state, uint32_t length[2], uint8_t* buffer, const uint8_t* data, uint32_t count,
            Fn compress) {
  if (count == 0) return;
  // Taken before the count changes. The low word is enough, since both block sizes divide 2^32.
  uint32_t used = length[0] % Block;
  length[0] += count;
  // A sum smaller than the addend means the low word wrapped: 0xFFFFFFF0 + 0x20 gives 0x10, so one
  // is carried.
  if (length[0] < count) ++length[1];
  if (used != 0) {
    uint32_t room = Block - used;
    if (count < room) {
      std::memcpy(buffer + used, data, count);
      return;
    }
    // Completes the pending block first to keep the bytes in order. With 60 of 64 bytes used and
    // 10 arriving, 4 go here and 6 remain.
    std::memcpy(buffer + used, data, room);
    compress(state, buffer, 1);
    data += room;
    count -= room;
  }
  // Whole blocks are compressed straight from the input, without a copy. For 200 bytes and a block
  // of 64, three blocks are consumed and 8 bytes stay for the buffer.
  if (count >= Block) {
    compress(state, data, count / Block);
    data += count - count % Block;
    count %= Block;
  }
  if (count != 0) std::memcpy(buffer, data, count);
}

}  // namespace

// The buffer needs no clearing, as a zero length marks its old bytes as unused.
void CKLSecSHA256::Init() {
  static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(m_state, kInit, sizeof kInit);
  m_length[0] = 0;
  m_length[1] = 0;
}

// Works on the caller's state alone, with no padding or length count.
void CKLSecSHA256::Transform(uint32_t state[8], const uint8_t block[64]) {
  Compress256(state, block, 1);
}

void CKLSecSHA256::Update(const uint8_t* data, uint32_t count) {
  Absorb<64>(m_state, m_length, m_buffer, data, count, Compress256);
}

void CKLSecSHA256::Final(uint8_t* out) {
  uint32_t used = m_length[0] % 64;
  m_buffer[used++] = 0x80;
  // The last 8 bytes are reserved for the length. With 55 bytes pending the marker ends at 56 and
  // one block suffices; with 56 it ends at 57, so this block is zero-filled and a second carries
  // the length.
  if (used > 56) {
    std::memset(m_buffer + used, 0, 64 - used);
    Compress256(m_state, m_buffer, 1);
    used = 0;
  }
  std::memset(m_buffer + used, 0, 56 - used);
  // The length is stored in bits, so the 64-bit byte count is shifted left by 3 across two words;
  // the top three bits of the low word move into the high one.
  KLWriteBE32(m_buffer + 56, (m_length[1] << 3) | (m_length[0] >> 29));
  KLWriteBE32(m_buffer + 60, m_length[0] << 3);
  Compress256(m_state, m_buffer, 1);
  for (int i = 0; i < 8; ++i) KLWriteBE32(out + 4 * i, m_state[i]);
}

void CKLSecSHA512::Init() {
  static constexpr uint64_t kInit[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                        0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                        0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  std::memcpy(m_state, kInit, sizeof kInit);
  m_length[0] = 0;
  m_length[1] = 0;
}

// Being virtual, this is also what runs when Init is called through a CKLSecSHA512 pointer or
// reference; Update and Final are inherited.
void CKLSecSHA384::Init() {
  static constexpr uint64_t kInit[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                        0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                        0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
  std::memcpy(m_state, kInit, sizeof kInit);
  m_length[0] = 0;
  m_length[1] = 0;
}

void CKLSecSHA512::Transform(uint64_t state[8], const uint8_t block[128]) {
  Compress512(state, block, 1);
}

void CKLSecSHA512::Update(const uint8_t* data, uint32_t count) {
  Absorb<128>(m_state, m_length, m_buffer, data, count, Compress512);
}

void CKLSecSHA512::Final(uint8_t* out) {
  uint32_t used = m_length[0] % 128;
  m_buffer[used++] = 0x80;
  // Here the length field takes 16 bytes, so 111 pending bytes still fit in one block and 112 need
  // a second.
  if (used > 112) {
    std::memset(m_buffer + used, 0, 128 - used);
    Compress512(m_state, m_buffer, 1);
    used = 0;
  }
  std::memset(m_buffer + used, 0, 112 - used);
  uint64_t bytes = (uint64_t{m_length[1]} << 32) | m_length[0];
  // The bit count can exceed 64 bits, so the three bits that bytes << 3 drops go into the upper
  // half of the field.
  KLWriteBE64(m_buffer + 112, bytes >> 61);
  KLWriteBE64(m_buffer + 120, bytes << 3);
  Compress512(m_state, m_buffer, 1);
  for (int i = 0; i < 8; ++i) KLWriteBE64(out + 8 * i, m_state[i]);
}
