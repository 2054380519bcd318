/*
 * Sets up the arithmetic decoder and builds integers and symbol IDs out of its single binary
 * decisions. Init loads the code register and must run before any decision. DecodeInt and
 * DecodeIAID then call DecodeBit repeatedly, choosing each context by the bits decoded so far, so
 * the adaptive state lives in the caller's context bytes as well as in the decoder.
 */
#include "filters/jbig2_mq.h"

namespace {

// The readable form of a table row: next index after a more probable exchange, next index after a
// less probable one, and whether the latter flips the symbol.
struct Estimate {
  uint16_t qe;
  uint8_t nmps;
  uint8_t nlps;
  uint8_t switchMps;
};

// The probability estimation table of the JBIG2 arithmetic coder.
constexpr Estimate kEstimates[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

}  // namespace

// Stores each transition as old index xor new index, so one exclusive-or updates the context byte.
// State 0 moves to 1 either way and switches on the less probable path: low byte 0x01, high byte
// 0x81.
#define KL_MQ_STATE(i)                                                                       \
  {kEstimates[i].qe, static_cast<uint16_t>(((i) ^ kEstimates[i].nmps) |                      \
                                           ((i) ^ kEstimates[i].nlps ^ (kEstimates[i].switchMps << 7)) << 8)}

// A context that starts with an index from 0 to 46 stays in that range, since each transition
// leads to another row.
const CKLMQDecoder::State CKLMQDecoder::kStates[47] = {
    KL_MQ_STATE(0),  KL_MQ_STATE(1),  KL_MQ_STATE(2),  KL_MQ_STATE(3),  KL_MQ_STATE(4),
    KL_MQ_STATE(5),  KL_MQ_STATE(6),  KL_MQ_STATE(7),  KL_MQ_STATE(8),  KL_MQ_STATE(9),
    KL_MQ_STATE(10), KL_MQ_STATE(11), KL_MQ_STATE(12), KL_MQ_STATE(13), KL_MQ_STATE(14),
    KL_MQ_STATE(15), KL_MQ_STATE(16), KL_MQ_STATE(17), KL_MQ_STATE(18), KL_MQ_STATE(19),
    KL_MQ_STATE(20), KL_MQ_STATE(21), KL_MQ_STATE(22), KL_MQ_STATE(23), KL_MQ_STATE(24),
    KL_MQ_STATE(25), KL_MQ_STATE(26), KL_MQ_STATE(27), KL_MQ_STATE(28), KL_MQ_STATE(29),
    KL_MQ_STATE(30), KL_MQ_STATE(31), KL_MQ_STATE(32), KL_MQ_STATE(33), KL_MQ_STATE(34),
    KL_MQ_STATE(35), KL_MQ_STATE(36), KL_MQ_STATE(37), KL_MQ_STATE(38), KL_MQ_STATE(39),
    KL_MQ_STATE(40), KL_MQ_STATE(41), KL_MQ_STATE(42), KL_MQ_STATE(43), KL_MQ_STATE(44),
    KL_MQ_STATE(45), KL_MQ_STATE(46),
};

#undef KL_MQ_STATE

void CKLMQDecoder::Init(CKLMQDecoder* decoder, const CKLBitReader* reader) {
  decoder->data_ = reader->next;
  decoder->length_ = reader->remaining > 0 ? reader->remaining : 0;
  decoder->pos_ = 0;
  decoder->pastEnd_ = 0;
  // Needs data_, length_ and pos_ set first. ByteIn then supplies the next bits and sets ct_ to 7
  // or 8, which leaves 0 or 1 after the shift by 7.
  decoder->c_ = decoder->ByteAt(0) << 16;
  decoder->ByteIn();
  decoder->c_ <<= 7;
  decoder->ct_ -= 7;
  decoder->a_ = 0x8000;
}

int32_t CKLMQDecoder::DecodeInt(uint8_t* contexts, int32_t* value) {
  uint32_t prev = 1;
  auto bit = [&]() {
    const int32_t d = DecodeBit(contexts + prev);
    // The index grows behind a leading 1 up to nine bits, then keeps the last eight decisions with
    // bit 8 set, so it stays within 1 to 511.
    prev = prev < 256 ? (prev << 1) | d : (((prev << 1) | d) & 511) | 256;
    return d;
  };
  const int32_t sign = bit();
  int32_t bits;
  uint32_t offset;
  // Each offset is the previous one plus the size of the previous range, as in 20 = 4 + 16. Sign
  // 0, prefix 1 0 and bits 0110 give 6 + 4 = 10.
  if (!bit()) {
    bits = 2, offset = 0;
  } else if (!bit()) {
    bits = 4, offset = 4;
  } else if (!bit()) {
    bits = 6, offset = 20;
  } else if (!bit()) {
    bits = 8, offset = 84;
  } else if (!bit()) {
    bits = 12, offset = 340;
  } else {
    bits = 32, offset = 4436;
  }
  uint32_t v = 0;
  for (int32_t i = 0; i < bits; ++i) v = (v << 1) | static_cast<uint32_t>(bit());
  v += offset;
  // Minus zero is the out-of-band signal; *value is left untouched.
  if (sign && v == 0) return 1;
  // Values beyond the 32-bit range are not meaningful; they wrap rather than trap.
  *value = sign ? static_cast<int32_t>(0u - v) : static_cast<int32_t>(v);
  return 0;
}

// Walks a binary tree from node 1. With length 3, bits 1, 0, 1 lead through 3 and 6 to 13, and 13
// - 8 = 5. The length must be below 32 for the final shift.
uint32_t CKLMQDecoder::DecodeIAID(uint8_t* contexts, int32_t codeLength) {
  uint32_t prev = 1;
  for (int32_t i = 0; i < codeLength; ++i) prev = (prev << 1) | static_cast<uint32_t>(DecodeBit(contexts + prev));
  return prev - (uint32_t{1} << codeLength);
}
