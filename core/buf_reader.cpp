/*
 * Scans text and numbers from a stream or a memory block through one sliding window. The init
 * methods choose the read function and fill the window; the skip, find and read methods then move
 * cursor towards filled and call Refill or Compact when they run short. A refill overwrites the
 * window, so a pointer returned earlier doesn't survive it. endPos counts the source bytes
 * delivered up to filled, and a 0 is kept at window[filled] so that short look-ahead past the last
 * byte meets a known value.
 */
#include "core/buf_reader.h"

#include <cstring>

#include "core/char_class.h"
#include "core/stream.h"

CKLBufReader::CKLBufReader() {
  std::memset(storage_, 0, kMaxBack);
  window[0] = 0;
}

void CKLBufReader::InitStream(CKLStream* stream) {
  read = ReadSource;
  source = stream;
  data = nullptr;
  delivered = length = 0;
  cursor = 0;
  filled = stream ? stream->Read(stream, window, kWindow) : 0;
  if (filled > kWindow) filled = kWindow;
  // Tell is asked after the read, so endPos is the source offset of the window's end, not of its
  // start.
  endPos = stream ? stream->Tell(stream) : 0;
  window[filled] = 0;
}

// A null block or a length below 1 gives an empty reader. Only the first window is copied here;
// ReadMemory copies the rest later, so the block must outlive the reading.
void CKLBufReader::InitMemory(const uint8_t* block, int32_t blockLength) {
  read = ReadMemory;
  source = nullptr;
  data = block;
  length = block && blockLength > 0 ? blockLength : 0;
  const uint32_t n = static_cast<uint32_t>(length) < kWindow ? static_cast<uint32_t>(length) : kWindow;
  if (n) std::memcpy(window, block, n);
  filled = n;
  delivered = static_cast<int32_t>(n);
  endPos = n;
  cursor = 0;
  window[filled] = 0;
}

uint32_t CKLBufReader::ReadSource(CKLBufReader* reader, uint8_t* buffer, uint32_t count) {
  // Writes one byte past the requested count, so the buffer needs count + 1 bytes. The window has
  // that spare byte for its closing 0.
  buffer[count] = 0;
  CKLStream* s = reader->source;
  return s ? s->Read(s, buffer, count) : 0;
}

uint32_t CKLBufReader::ReadMemory(CKLBufReader* reader, uint8_t* buffer, uint32_t count) {
  const int32_t left = reader->length - reader->delivered;
  if (left <= 0 || !reader->data) return 0;
  const uint32_t n = count < static_cast<uint32_t>(left) ? count : static_cast<uint32_t>(left);
  std::memcpy(buffer, reader->data + reader->delivered, n);
  reader->delivered += static_cast<int32_t>(n);
  return n;
}

// Moves the unread bytes, and up to keepBefore bytes already read, to the front and fills the
// space behind them with a single read. With filled 100, cursor 90 and keepBefore 4, the 14 bytes
// from offset 86 move down, cursor becomes 4 and new data lands at offset 14. The result counts
// only new bytes, so 0 can still leave unread ones.
uint32_t CKLBufReader::Compact(uint32_t keepBefore) {
  const uint32_t cur = cursor < filled ? cursor : filled;
  const uint32_t keep = keepBefore < cur ? keepBefore : cur;
  const uint32_t from = cur - keep;
  const uint32_t n = filled - from;
  if (from) std::memmove(window, window + from, n);
  filled = n;
  cursor = keep;
  uint32_t got = 0;
  if (filled < kWindow && read) {
    got = read(this, window + filled, kWindow - filled);
    if (got > kWindow - filled) got = kWindow - filled;
    // Moves in step with filled; the bytes dropped from the front don't change where the window
    // ends in the source.
    endPos += got;
    filled += got;
  }
  window[filled] = 0;
  return got;
}

// Replaces the window only once it is fully read, so no unread byte is lost. At the end of the
// input filled and cursor both become 0.
bool CKLBufReader::Refill() {
  if (cursor < filled) return true;
  uint32_t got = read ? read(this, window, kWindow) : 0;
  if (got > kWindow) got = kWindow;
  endPos += got;
  filled = got;
  cursor = 0;
  window[filled] = 0;
  return got != 0;
}

// Doesn't promise n bytes: near the end of the input the window may hold fewer, or none, and a
// caller must check filled or rely on the closing 0.
const uint8_t* CKLBufReader::EnsureRefill(int32_t n) {
  if (filled == 0 || n < 1) return nullptr;
  Compact(0);
  return window;
}

const uint8_t* CKLBufReader::Skip(int64_t n) {
  if (n < 1) return window + (cursor < filled ? cursor : filled);
  int64_t pos = static_cast<int64_t>(cursor) + n;
  // Reaching filled exactly also refills, so a non-null result points at a real byte. With filled
  // 100, cursor 90 and n 30, pos goes from 120 to 20 in the next window.
  while (pos >= static_cast<int64_t>(filled)) {
    pos -= filled;
    cursor = filled;
    if (!Refill()) return nullptr;
  }
  cursor = static_cast<uint32_t>(pos);
  return window + cursor;
}

const uint8_t* CKLBufReader::SkipWhitespaceRefill() {
  for (;;) {
    if (cursor >= filled && !Refill()) return nullptr;
    const uint8_t* p = window + cursor;
    const uint8_t* end = window + filled;
    while (p < end && KLIsWhitespace(*p)) ++p;
    cursor = static_cast<uint32_t>(p - window);
    if (p < end) return p;
  }
}

// Stops at the CR or LF that ends the comment and lets SkipWhitespace take it. Without a '%' at
// the cursor nothing is consumed.
const uint8_t* CKLBufReader::SkipComment() {
  if (cursor >= filled && !Refill()) return nullptr;
  if (window[cursor] != '%') return window + cursor;
  for (;;) {
    const uint8_t* p = window + cursor;
    const uint8_t* end = window + filled;
    while (p < end && *p != '\r' && *p != '\n') ++p;
    cursor = static_cast<uint32_t>(p - window);
    if (p < end) break;
    if (!Refill()) return nullptr;
  }
  return SkipWhitespace();
}

const uint8_t* CKLBufReader::SkipWhitespaceAndComments() {
  const uint8_t* p = SkipWhitespace();
  while (p && *p == '%') p = SkipComment();
  return p;
}

// Passes over zero bytes as well as digits, and returns null when the input ends first.
const uint8_t* CKLBufReader::SkipDigits() {
  for (;;) {
    if (cursor >= filled && !Refill()) return nullptr;
    const uint8_t* p = window + cursor;
    const uint8_t* end = window + filled;
    while (p < end && (KLIsDigit(*p) || *p == 0)) ++p;
    cursor = static_cast<uint32_t>(p - window);
    if (p < end) return p;
  }
}

const uint8_t* CKLBufReader::SkipToDigit() {
  if (cursor >= filled) return nullptr;
  for (;;) {
    const uint8_t* p = window + cursor;
    const uint8_t* end = window + filled;
    while (p < end && !KLIsDigit(*p)) ++p;
    cursor = static_cast<uint32_t>(p - window);
    if (p < end) return p;
    if (!Refill()) return nullptr;
  }
}

const uint8_t* CKLBufReader::FindChar(uint8_t byte) {
  for (;;) {
    if (cursor >= filled && !Refill()) return nullptr;
    const void* hit = std::memchr(window + cursor, byte, filled - cursor);
    if (hit) {
      cursor = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - window);
      return window + cursor;
    }
    cursor = filled;
  }
}

const uint8_t* CKLBufReader::FindString(const char* text, int32_t len) {
  return FindBack(text, 0, len);
}

// Finds text and returns the address back bytes before the match, with the cursor moved there too.
// The match itself stays unread, so a caller must advance before searching for the next one.
const uint8_t* CKLBufReader::FindBack(const char* text, int32_t back, int32_t len) {
  if (len < 1 || back < 0 || back > kMaxBack || static_cast<int64_t>(back) + len > kWindow) return nullptr;
  const uint32_t need = static_cast<uint32_t>(len);
  const uint32_t behind = static_cast<uint32_t>(back);
  const uint8_t first = static_cast<uint8_t>(text[0]);
  for (;;) {
    if (Available() < need) {
      // Keeps the bytes just before the cursor as well, because a match at the start of the unread
      // part still has to show what precedes it.
      Compact(behind);
      if (Available() < need) return nullptr;
    }
    const uint8_t* p = window + cursor;
    const uint8_t* last = window + filled - need;
    while (p <= last) {
      // last is itself a possible start, the final one where the whole text fits, hence the + 1.
      p = static_cast<const uint8_t*>(std::memchr(p, first, static_cast<size_t>(last - p) + 1));
      if (!p) break;
      if (std::memcmp(p, text, need) == 0) {
        const uint32_t at = static_cast<uint32_t>(p - window);
        // A match nearer to the window's start than back bytes leaves the cursor at 0, while the
        // returned pointer lies before the window: a match at offset 2 with back 5 returns window
        // - 3.
        cursor = at >= behind ? at - behind : 0;
        return p - behind;
      }
      ++p;
    }
    // The next pass keeps the last len - 1 bytes, so a match across the refill is found.
    cursor = filled - need + 1;
  }
}

namespace {

// 10^n, for n up to 19.
constexpr uint64_t PowerOfTen(int32_t n) {
  uint64_t power = 1;
  while (n-- > 0) power *= 10;
  return power;
}
constexpr int32_t kLargestPower = 19;

// magnitude x 10^exponent truncated toward 0, at most INT64_MAX.
uint64_t ScaledInteger(uint64_t magnitude, int32_t exponent) {
  if (exponent < 0) return exponent < -kLargestPower ? 0 : magnitude / PowerOfTen(-exponent);
  constexpr uint64_t kMax = INT64_MAX;
  // Zero is settled before the range test, so that 0e30 gives 0 and not the maximum.
  if (magnitude == 0) return 0;
  // The exponent is tested first because 10^20 doesn't fit 64 bits; dividing the limit then tests
  // the product without overflowing.
  if (exponent > kLargestPower || magnitude > kMax / PowerOfTen(exponent)) return kMax;
  return magnitude * PowerOfTen(exponent);
}

}  // namespace

// Reads an optional sign and digits, then applies an exponent if one follows: 12e2 gives 1200 and
// 125e-1 gives 12. A decimal point ends the number and stays unread. With no digits the result is
// 0, and digits beyond 64 bits wrap.
int64_t CKLBufReader::ReadInt() {
  if (filled == 0) return 0;
  Ensure(32);
  if (cursor >= filled) return 0;
  bool negative = false;
  if (window[cursor] == '-' || window[cursor] == '+') {
    negative = window[cursor] == '-';
    ++cursor;
  }
  uint64_t value = 0;
  if (cursor >= filled && !Refill()) return 0;
  // Where the digits start; before the window once they have filled one.
  const uint8_t* from = window + cursor;
  for (;;) {
    const uint8_t* p = window + cursor;
    const uint8_t* end = window + filled;
    while (p < end && KLIsDigit(*p)) value = value * 10 + static_cast<uint64_t>(*p++ - '0');
    cursor = static_cast<uint32_t>(p - window);
    if (p < end) {
      if ((*p | 0x20) == 'e' && p > from) [[unlikely]] {
        const int32_t exponent = ReadExponent();
        if (exponent != kNoExponent) value = ScaledInteger(value, exponent);
      }
      break;
    }
    if (!Refill()) break;
    // This point is reached only after at least one digit, so an 'e' that opens the new window
    // must still pass the p > from test.
    from = window - 1;
  }
  // Negating as unsigned avoids signed overflow when the magnitude is 2^63.
  return static_cast<int64_t>(negative ? 0 - value : value);
}

namespace {

// A packed decimal: the digits in 58 signed bits, every string of 17 digits among them (as many
// as tell any double apart), the count of decimals plus one in the low 6 bits.
constexpr int32_t kDecimalsBits = 6;
constexpr int64_t kMaxDecimalDigits = (int64_t{1} << (63 - kDecimalsBits)) - 1;
// This is 62, so decimals + 1 runs from 1 to 63 and fits the low bits, leaving 0 there to mean
// that nothing is packed.
constexpr int32_t kMaxDecimals = (1 << kDecimalsBits) - 2;

}  // namespace

// 12.34 is digits 1234 with 2 decimals and packs to 1234 * 64 + 3 = 78979. Anything out of range
// gives 0, which KLUnpackDecimal refuses.
int64_t KLPackDecimal(int64_t digits, int32_t decimals) {
  if (digits > kMaxDecimalDigits || digits < -kMaxDecimalDigits || decimals < 0 || decimals > kMaxDecimals) return 0;
  return static_cast<int64_t>(static_cast<uint64_t>(digits) << kDecimalsBits) | (decimals + 1);
}

bool KLUnpackDecimal(int64_t packed, int64_t* digits, int32_t* decimals) {
  constexpr int64_t kDecimalsMask = (1 << kDecimalsBits) - 1;
  if ((packed & kDecimalsMask) == 0) return false;
  *digits = packed >> kDecimalsBits;
  *decimals = static_cast<int32_t>(packed & kDecimalsMask) - 1;
  return true;
}

// Rebuilds from kept digits the fixed-point value ReadNumber computes, with 26 fraction bits and
// the same weight per decimal place. For 1234 with 2 decimals, whole becomes 12, and 3 and 4 take
// the first two weights.
CKLFixed KLDecimalValue(int64_t digits, int32_t decimals) {
  const uint64_t magnitude = digits < 0 ? 0 - static_cast<uint64_t>(digits) : static_cast<uint64_t>(digits);
  // The digit of place 10^e; a kept number has fewer than 19 digits.
  auto digitAt = [magnitude](int32_t e) -> uint64_t { return e < 18 ? magnitude / PowerOfTen(e) % 10 : 0; };
  uint64_t whole = 0;
  for (int32_t e = 17; e >= decimals; --e) whole = whole * 10 + digitAt(e);
  // The integer part wraps in 32 bits, as the reader's does.
  uint64_t result = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(whole))))
                    << 26;
  int32_t fraction = 0;
  for (int32_t i = 0; i < decimals && i < kKLFractionDigits; ++i)
    fraction += static_cast<int32_t>(digitAt(decimals - 1 - i)) * kKLFractionWeights[i];
  result += static_cast<uint64_t>(static_cast<int64_t>(fraction));
  // The sign is applied last, so a negative number is the exact negation of its positive twin.
  return static_cast<int64_t>(digits < 0 ? 0 - result : result);
}

namespace {

// The value the number reader gives magnitude x 10^scale written out in decimal, not negative; an
// integer part beyond 2147483647 gives 2147483647.
CKLFixed ScaledDecimal(uint64_t magnitude, int32_t scale) {
  constexpr int64_t kLargest = int64_t{INT32_MAX} << 26;
  // A value in range has its seventh decimal within its first 17 digits; later ones add nothing.
  constexpr uint64_t kSignificant = PowerOfTen(17);
  // Each dropped digit raises scale by one, which keeps the magnitude below 10^17 and within what
  // KLDecimalValue can take apart.
  while (magnitude >= kSignificant) {
    magnitude /= 10;
    ++scale;
  }
  if (magnitude == 0) return 0;
  if (scale >= 0) {
    // A nonzero magnitude with scale above 9 is at least 10^10, already beyond the 32-bit integer
    // part.
    if (scale > 9 || magnitude > INT32_MAX / PowerOfTen(scale)) return kLargest;
    return KLDecimalValue(static_cast<int64_t>(magnitude * PowerOfTen(scale)), 0);
  }
  // Below the seventh decimal: nothing.
  if (scale < -17 - kKLFractionDigits) return 0;
  // Below -17 the value is less than 1, since the magnitude is under 10^17, so the division is
  // needed only down to there.
  if (scale >= -17 && magnitude / PowerOfTen(-scale) > INT32_MAX) return kLargest;
  return KLDecimalValue(static_cast<int64_t>(magnitude), -scale);
}

// digits x 10^scale as a signed integer when it is one within the 64-bit range; else kNotWhole.
int64_t WholeValue(uint64_t digits, int32_t scale, bool negative) {
  constexpr uint64_t kMax = INT64_MAX;
  uint64_t magnitude = digits;
  if (digits != 0 && scale < 0) {
    // Trailing zeros may cancel a negative scale: 1200 with scale -2 is 12, while 125 with scale
    // -1 is not whole.
    if (scale < -kLargestPower || digits % PowerOfTen(-scale) != 0) return CKLBufReader::kNotWhole;
    magnitude = digits / PowerOfTen(-scale);
  } else if (digits != 0 && scale > 0) {
    if (scale > kLargestPower || digits > kMax / PowerOfTen(scale)) return CKLBufReader::kNotWhole;
    magnitude = digits * PowerOfTen(scale);
  }
  // Catches unscaled digits above the limit. The magnitude 2^63 is refused even for a negative
  // number.
  if (magnitude > kMax) return CKLBufReader::kNotWhole;
  const int64_t value = static_cast<int64_t>(magnitude);
  return negative ? -value : value;
}

}  // namespace

// Returns kNoExponent with the cursor still on the same byte when no exponent starts here. The
// look-ahead may shift the window, so pointers taken before the call are stale either way.
int32_t CKLBufReader::ReadExponent() {
  // The window's 0 after its last byte ends the test when fewer than 3 bytes are left.
  const uint8_t* p = Ensure(3);
  if (!p || !KLIsExponentAt(p)) return kNoExponent;
  const bool negative = p[1] == '-';
  Skip(negative || p[1] == '+' ? 2 : 1);
  int32_t value = 0;
  for (int32_t c = Current(); c >= 0 && KLIsDigit(static_cast<uint8_t>(c)); c = Current()) {
    // Growth stops once the value has four digits, so it can't overflow; further digits are still
    // consumed.
    if (value < 1000) value = value * 10 + (c - '0');
    ++cursor;
  }
  return negative ? -value : value;
}

// The rest of a malformed number such as 1.2.3 or 4-5 is consumed.
inline void CKLBufReader::SkipNumberRest() {
  for (;;) {
    if (cursor >= filled && !Refill()) break;
    const uint8_t* p = window + cursor;
    const uint8_t* end = window + filled;
    while (p < end && (KLIsDigit(*p) || *p == '+' || *p == '-' || *p == '.')) ++p;
    cursor = static_cast<uint32_t>(p - window);
    if (p < end) break;
  }
}

// Finishes a number whose mantissa has been read. For 1.25e3 the digits are 125 with 2 decimals,
// so the scale is 3 - 2 = 1 and the value 1250. On kNoValue the caller carries on as if there were
// no exponent.
int64_t CKLBufReader::ReadScaledRest(uint64_t digits, int32_t decimals, bool exact, bool negative,
                                     int64_t* whole) {
  const int32_t exponent = ReadExponent();
  if (exponent == kNoExponent) return kNoValue;
  const int64_t magnitude = ScaledDecimal(digits, exponent - decimals);
  if (whole && exact) *whole = WholeValue(digits, exponent - decimals, negative);
  SkipNumberRest();
  return negative ? -magnitude : magnitude;
}

// Returns a fixed-point value with 26 fraction bits and can also report the digits as written. For
// -12.5, text receives -125 with 1 decimal, packed. A number with an exponent leaves text at 0.
// whole is written only for an exponent whose digits were all kept, so a caller must preset it.
CKLFixed CKLBufReader::ReadNumber(int64_t* text, int64_t* whole) {
  if (text) *text = 0;
  if (filled == 0) return 0;
  Ensure(32);
  bool negative = false;
  uint64_t result = 0;
  int c = cursor < filled ? window[cursor] : -1;
  if (c == '-' || c == '+') {
    negative = c == '-';
    ++cursor;
  }
  // The digits of the text, for KLPackDecimal: every integer digit (no more than fit unwrapped),
  // then fraction digits while they fit.
  uint64_t digits = 0;
  int32_t integerDigits = 0, decimals = 0;
  for (;;) {
    if (cursor >= filled && !Refill()) break;
    const uint8_t* p = window + cursor;
    const uint8_t* end = window + filled;
    while (p < end && KLIsDigit(*p)) {
      digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
      ++integerDigits;
    }
    cursor = static_cast<uint32_t>(p - window);
    if (p < end) break;
  }
  // Up to 19 digits can't wrap 64 bits; a longer run could wrap to a small number and pass the
  // second test wrongly.
  bool kept = integerDigits <= 19 && digits <= static_cast<uint64_t>(kMaxDecimalDigits);
  // The integer part in 32 bits, wrapping as the digits overflow: the low bits of the digits' value.
  result = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(digits)))) << 26;
  int32_t place = 0;
  // An exponent directly after the digits scales them; the digits are then not the number's.
  if (cursor < filled || Refill()) {
    if (window[cursor] == '.') {
      ++cursor;
      int32_t fraction = 0;
      for (;;) {
        if (cursor >= filled && !Refill()) break;
        const uint8_t* p = window + cursor;
        const uint8_t* end = window + filled;
        while (p < end && KLIsDigit(*p)) {
          const int d = *p++ - '0';
          if (place < kKLFractionDigits) fraction += d * kKLFractionWeights[place];
          // decimals equals place only while no earlier fraction digit was dropped, so a digit
          // after a gap is never added. The limit leaves room for ten times digits plus 9.
          if (decimals == place && decimals < kMaxDecimals &&
              digits <= static_cast<uint64_t>((kMaxDecimalDigits - 9) / 10)) {
            digits = digits * 10 + static_cast<uint64_t>(d);
            ++decimals;
          } else if (place < kKLFractionDigits) {
            // A digit the value depends on does not fit.
            kept = false;
          }
          ++place;
        }
        cursor = static_cast<uint32_t>(p - window);
        if (p < end) {
          // At least one digit must come before the 'e', on either side of the point, so .e5 has
          // no exponent.
          if ((*p | 0x20) == 'e' && integerDigits + place > 0) [[unlikely]] {
            const bool exact = integerDigits <= kLargestPower && place == decimals;
            if (const int64_t v = ReadScaledRest(digits, decimals, exact, negative, whole); v != kNoValue) return v;
          }
          break;
        }
      }
      result += static_cast<uint64_t>(static_cast<int64_t>(fraction));
    } else if ((window[cursor] | 0x20) == 'e' && integerDigits > 0) [[unlikely]] {
      const bool exact = integerDigits <= kLargestPower;
      if (const int64_t v = ReadScaledRest(digits, decimals, exact, negative, whole); v != kNoValue) return v;
    }
  }
  if (negative) result = 0 - result;
  // A lone sign or point has no digits and leaves text at 0, which tells it apart from a written
  // zero.
  if (text && kept && integerDigits + place > 0) {
    const int64_t signedDigits = static_cast<int64_t>(digits);
    *text = KLPackDecimal(negative ? -signedDigits : signedDigits, decimals);
  }
  SkipNumberRest();
  return static_cast<int64_t>(result);
}

// Decodes one name byte: #41 gives 65. If the second hex digit is missing, the first stands alone,
// so #4G gives 4 and leaves G unread. A '#' without a hex digit after it is consumed and gives 0,
// the same result as the end of the input or #00.
int32_t CKLBufReader::ReadNameChar() {
  if (Available() < 3) Ensure(3);
  if (cursor >= filled) return 0;
  const uint8_t c = window[cursor++];
  if (c != '#') return c;
  const int high = cursor < filled ? KLHexValue(window[cursor]) : -1;
  if (high < 0) return 0;
  ++cursor;
  const int low = cursor < filled ? KLHexValue(window[cursor]) : -1;
  if (low < 0) return high;
  ++cursor;
  return high * 16 + low;
}
