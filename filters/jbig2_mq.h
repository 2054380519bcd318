// CKLMQDecoder: the adaptive binary arithmetic decoder of JBIG2, with the integer and symbol ID
// decoding procedures built on it. Contexts are one byte each: bit 7 the more probable symbol,
// bits 0-6 the state index into the probability table. Bytes past the end of the data read as 0.
#pragma once

#include <cstdint>

#include "core/bit_reader.h"

class CKLMQDecoder {
 public:
  // Contexts of one integer decoding procedure (IADH, IADW, ...).
  static constexpr int32_t kIntContexts = 512;

  // Starts decoding at the reader's current byte; the caller's reader is not moved.
  static void Init(CKLMQDecoder* decoder, const CKLBitReader* reader);

  // One decision in context `cx` (updated).
  [[gnu::always_inline]] int32_t DecodeBit(uint8_t* cx) {
    const State& state = kStates[*cx & 0x7F];
    const uint32_t qe = state.qe;
    const uint32_t mps = *cx >> 7;
    a_ -= qe;
    // Whether the less probable symbol comes out, after the conditional exchange; chosen without
    // branches, since it follows the data.
    uint32_t lps;
    if ((c_ >> 16) >= qe) {
      c_ -= qe << 16;
      if (a_ & 0x8000) return static_cast<int32_t>(mps);
      lps = a_ < qe;
    } else {
      lps = a_ >= qe;
      a_ = qe;
    }
    *cx ^= static_cast<uint8_t>(state.exchangeXor >> (lps << 3));
    Renormalise();
    return static_cast<int32_t>(mps ^ lps);
  }

  // How many decisions in a row, up to `most`, in context `cx` DecodeBit would give as the more
  // probable symbol without renormalising (and so without changing the context). A stays at
  // 0x8000 or more between decisions.
  int64_t MpsRunRoom(const uint8_t* cx, int64_t most) const {
    const uint32_t qe = kStates[*cx & 0x7F].qe;
    const uint32_t room = a_ - 0x8000 < (c_ >> 16) ? a_ - 0x8000 : c_ >> 16;
    return room >= most * qe ? most : room / qe;
  }
  // Takes `count` such decisions (at most MpsRunRoom) at once: runs of a bitmap's plain areas.
  void SkipMpsRun(const uint8_t* cx, uint32_t count) {
    const uint32_t span = kStates[*cx & 0x7F].qe * count;
    a_ -= span;
    c_ -= span << 16;
  }

  // The integer decoding procedure over 512 contexts: 1 for the out-of-band value, else 0 with
  // *value set.
  int32_t DecodeInt(uint8_t* contexts, int32_t* value);
  // The symbol ID procedure over 2^codeLength contexts.
  uint32_t DecodeIAID(uint8_t* contexts, int32_t codeLength);
  // True once the decoder has taken in more bytes past the end of its data than the end of
  // complete coded data needs. Generic and refinement rows may still follow (an encoder may drop
  // the trailing bytes that the end marker's 1 bits stand for), but not many values of a text
  // region, which would otherwise run on for as long as the budget lasts.
  bool Exhausted() const { return pastEnd_ > kSlackBytes; }

  // The probability estimation table: per state index, the probability of the less probable
  // symbol and the context changes of the two exchanges.
  struct State {
    uint16_t qe;
    // Exclusive-or into the context after a more-probable exchange (low byte) and after a
    // less-probable one (high byte, flips bit 7 on a switch).
    uint16_t exchangeXor;
    uint8_t MpsXor() const { return static_cast<uint8_t>(exchangeXor); }
    uint8_t LpsXor() const { return static_cast<uint8_t>(exchangeXor >> 8); }
  };
  static const State kStates[47];

 private:
  uint32_t ByteAt(int64_t i) const { return i < length_ ? data_[i] : 0; }
  // Inline, so that a decoder copied into a decoding loop can live in registers.
  void ByteIn() {
    const uint32_t b = ByteAt(pos_);
    if (b == 0xFF) {
      const uint32_t next = ByteAt(pos_ + 1);
      if (next > 0x8F) {
        // A marker: the data has ended; feed 1 bits without moving on.
        c_ += 0xFF00;
        ct_ = 8;
        ++pastEnd_;
        return;
      }
      ++pos_;
      c_ += next << 9;
      ct_ = 7;
    } else {
      ++pos_;
      c_ += ByteAt(pos_) << 8;
      ct_ = 8;
    }
    if (pos_ >= length_) ++pastEnd_;
  }
  // As many bits at a time as A needs and CT allows (A is never 0 here: it stays above Qe).
  void Renormalise() {
    do {
      if (ct_ == 0) ByteIn();
      int32_t shift = __builtin_clz(a_) - 16;
      if (shift > ct_) shift = ct_;
      a_ <<= shift;
      c_ <<= shift;
      ct_ -= shift;
    } while (!(a_ & 0x8000));
  }

  // The final flush leaves the decoder a few bytes short of its last decisions.
  static constexpr int32_t kSlackBytes = 8;

  const uint8_t* data_ = nullptr;
  int64_t length_ = 0;
  int64_t pos_ = 0;  // index of the byte last taken in
  uint32_t c_ = 0;
  uint32_t a_ = 0;
  int32_t ct_ = 0;
  int64_t pastEnd_ = 0;  // bytes taken in at the end marker or beyond the data
};

// Symbol ID decoding contexts: SBSYMCODELEN and 2^SBSYMCODELEN context bytes.
struct CKLJBig2IAID {
  int32_t codeLength = 0;
  uint8_t* contexts = nullptr;
};
