// CKLBufReader: the engine's one scanner over bytes. It keeps a window of up to 4080 bytes over a
// byte stream or a memory block, always followed by a 0 byte, so short look-aheads can run over
// plain bytes. The lexer, the cross-reference readers, the repair scan and the CMap and content
// parsers read through it.
#pragma once

#include <cstdint>

#include "core/char_class.h"
#include "core/fixed.h"

class CKLBytes;
class CKLStream;
struct CPDFDecryptCtx;

// What the number reader adds for each fraction digit: 2^26 / 10 truncated, then a tenth of the
// weight before, truncated; digits after the seventh add nothing.
constexpr int32_t kKLFractionWeights[] = {6710886, 671088, 67108, 6710, 671, 67, 6};
constexpr int32_t kKLFractionDigits = 7;

// The digits of a number's text, kept beside the value read from it (the second word of a real)
// so that a copy writes the file's own digits: the digits without the point as a signed number in
// the high 58 bits, how many stand after the point (up to 62) plus one in the low 6 bits; 0 keeps
// none. Fraction digits past those that fit (17 or 18 significant ones) are dropped when the
// reader does not weigh them (past the seventh); otherwise nothing is kept.
int64_t KLPackDecimal(int64_t digits, int32_t decimals);
// False when `packed` keeps no digits.
bool KLUnpackDecimal(int64_t packed, int64_t* digits, int32_t* decimals);
// The value the number reader gives the text of these digits.
CKLFixed KLDecimalValue(int64_t digits, int32_t decimals);

class CKLBufReader {
 public:
  // Delivers up to `count` bytes into `buffer`; 0 means the data has ended.
  typedef uint32_t (*ReadProc)(CKLBufReader* reader, uint8_t* buffer, uint32_t count);

  static constexpr uint32_t kWindow = 4080;
  // The most bytes FindBack keeps before a match.
  static constexpr int32_t kMaxBack = 64;

  CKLBufReader();
  CKLBufReader(const CKLBufReader&) = delete;
  CKLBufReader& operator=(const CKLBufReader&) = delete;

  // Reads from the stream's current position.
  void InitStream(CKLStream* stream);
  // Reads the caller's block, which must outlive the reader.
  void InitMemory(const uint8_t* block, int32_t blockLength);
  static uint32_t ReadSource(CKLBufReader* reader, uint8_t* buffer, uint32_t count);
  static uint32_t ReadMemory(CKLBufReader* reader, uint8_t* buffer, uint32_t count);

  // Source position of the cursor.
  int64_t Position() const { return endPos - filled + cursor; }
  // Unread bytes in the window.
  uint32_t Available() const { return cursor < filled ? filled - cursor : 0; }
  const uint8_t* Cur() const { return window + cursor; }
  // The byte at the cursor, refilling the window when the cursor has reached its end; -1 at the
  // end of the data.
  int32_t Current() {
    if (cursor >= filled && !Refill()) return -1;
    return window[cursor];
  }

  // Each cursor operation returns a pointer into the window at the new cursor, or null at the end
  // of the data.

  // At least n unread bytes when the data has them; else the window start with a 0 after the
  // last byte.
  const uint8_t* Ensure(int32_t n) {
    if (cursor < filled && filled - cursor >= static_cast<uint32_t>(n) && n > 0) return window + cursor;
    return EnsureRefill(n);
  }
  const uint8_t* Skip(int64_t n);
  // Over 0, 9, 10, 11, 12, 13 and 32.
  const uint8_t* SkipWhitespace() {
    if (cursor < filled && !KLIsWhitespace(window[cursor])) return window + cursor;
    return SkipWhitespaceRefill();
  }
  // One comment at the cursor, then whitespace.
  const uint8_t* SkipComment();
  // Whitespace and any number of comments.
  const uint8_t* SkipWhitespaceAndComments();
  const uint8_t* SkipDigits();
  const uint8_t* SkipToDigit();
  const uint8_t* FindChar(uint8_t byte);
  // To the next place at or after the cursor where the text stands.
  const uint8_t* FindString(const char* text, int32_t length);
  // Like FindString, but the result points `back` bytes (at most kMaxBack) before the match.
  // Those bytes are real when the match lies at least `back` bytes after the place where the
  // search began; otherwise the ones that are no longer in the window read as 0. The cursor
  // stands on the result, or on the window start when the result lies before it.
  const uint8_t* FindBack(const char* text, int32_t back, int32_t length);

  // Optional sign and decimal digits as a 64-bit value (wrapping); 0 without digits. An exponent
  // directly after the digits (1e3) scales them: truncated toward 0, saturating at the 64-bit range.
  int64_t ReadInt();
  // A decimal number as CKLFixed; fraction digits after the seventh add nothing. `text` receives
  // its digits packed by KLPackDecimal (0 when they cannot be kept). An exponent directly after
  // the digits (1.5e-3) gives the value of the number written out in decimal (0.0015), with an
  // integer part beyond 2147483647 saturated; such a number keeps no digits. `whole` receives
  // the number as an integer when an exponent makes it one within the 64-bit range (6e0, 60e-1,
  // 2.5e1), so that it serves where an integer is asked for, as its plain form does; otherwise
  // it is left as it was (the caller sets it to kNotWhole).
  static constexpr int64_t kNotWhole = INT64_MIN;
  CKLFixed ReadNumber(int64_t* text = nullptr, int64_t* whole = nullptr);
  // One byte of a name, '#' escapes decoded.
  int32_t ReadNameChar();

  // Lexer readers (obj_parser.cpp).
  // Cursor at '/': a new NUL-terminated name (free()), or null.
  char* ReadName();
  // Cursor at '(' or '<': the string's bytes, decrypted with the context when one is given.
  // False when the string was too long to keep (or memory ran out): out is empty then.
  bool ReadString(CKLBytes* out, const CPDFDecryptCtx* ctx);
  // One byte of a literal string with escapes, or -1 when the escape yields none.
  int32_t ReadStringChar(int32_t* depth);

  ReadProc read = nullptr;
  uint32_t filled = 0;
  uint32_t cursor = 0;
  int64_t endPos = 0;  // source position just past the last byte in the window
  CKLStream* source = nullptr;

 private:
  // kMaxBack zero bytes, then the window.
  uint8_t storage_[kMaxBack + 4096];

 public:
  // Up to kWindow bytes, always followed by a 0.
  uint8_t* const window = storage_ + kMaxBack;
  // Memory form.
  const uint8_t* data = nullptr;
  int32_t delivered = 0;
  int32_t length = 0;

 private:
  const uint8_t* EnsureRefill(int32_t n);
  const uint8_t* SkipWhitespaceRefill();
  // Moves the unread bytes (and up to `keepBefore` bytes before the cursor that are still in the
  // window) to the window start and fills the rest. Returns the number of bytes delivered.
  uint32_t Compact(uint32_t keepBefore);
  // Refills the whole window when the cursor has reached the end; false at the end of the data.
  bool Refill();
  // At an exponent (KLIsExponentAt): consumes it and returns its value, clamped to +-9999.
  // Elsewhere consumes nothing and returns kNoExponent.
  static constexpr int32_t kNoExponent = INT32_MIN;
  int32_t ReadExponent();
  // ReadNumber after the digits of a number: at an exponent, consumes it and the rest of the
  // number and returns what the reader gives digits x 10^(exponent - decimals) written out in
  // decimal, negated when asked; `whole` as ReadNumber gives it, when `exact` says the digits
  // are all the number's. Elsewhere consumes nothing and returns kNoValue.
  static constexpr int64_t kNoValue = INT64_MIN;
  int64_t ReadScaledRest(uint64_t digits, int32_t decimals, bool exact, bool negative, int64_t* whole);
  void SkipNumberRest();
};
