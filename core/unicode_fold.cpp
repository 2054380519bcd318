#include "core/unicode_fold.h"

#include "core/char_class.h"

namespace {

constexpr uint32_t kHangulFirst = 0xAC00;
constexpr uint32_t kHangulCount = 11172;
constexpr uint32_t kTrailings = 28;
constexpr uint32_t kVowelsTimesTrailings = 21 * kTrailings;

// The pool record of `c`, null for a character that is its own form with class 0.
const char16_t* RecordOf(uint32_t c) {
  if (c >= static_cast<uint32_t>(kKLFoldBlockCount) << kKLFoldBlockShift) return nullptr;
  const uint32_t block = g_KLFoldBlocks[c >> kKLFoldBlockShift];
  const uint16_t offset = g_KLFoldEntries[(block << kKLFoldBlockShift) | (c & ((1u << kKLFoldBlockShift) - 1))];
  return offset ? g_KLFoldPool + offset : nullptr;
}

// The code points of n UTF-16 units, surrogate pairs joined.
int32_t Decode(const char16_t* units, int32_t n, uint32_t* out) {
  int32_t count = 0;
  for (int32_t i = 0; i < n;) {
    int64_t taken = 1;
    out[count++] = KLCodePointAt(units, i, n, &taken);
    i += static_cast<int32_t>(taken);
  }
  return count;
}

}  // namespace

int32_t KLFoldCharacter(uint32_t c, bool caseless, uint32_t out[kKLFoldMax]) {
  if (c < 0x80) {
    out[0] = caseless && c >= 'A' && c <= 'Z' ? c + 32 : c;
    return 1;
  }
  if (c - kHangulFirst < kHangulCount) {
    // A syllable is its leading consonant, its vowel and, unless it has none, its trailing one.
    const uint32_t s = c - kHangulFirst;
    out[0] = 0x1100 + s / kVowelsTimesTrailings;
    out[1] = 0x1161 + s % kVowelsTimesTrailings / kTrailings;
    if (s % kTrailings == 0) return 2;
    out[2] = 0x11A7 + s % kTrailings;
    return 3;
  }
  const char16_t* record = RecordOf(c);
  const int32_t foldUnits = record ? (record[0] >> 4) & 15 : 0;
  const int32_t normUnits = record ? record[0] & 15 : 0;
  const int32_t units = caseless ? foldUnits : normUnits;
  if (units == 0) {
    out[0] = c;
    return 1;
  }
  return Decode(record + 1 + (caseless ? 0 : foldUnits), units, out);
}

uint8_t KLCombiningClass(uint32_t c) {
  if (c < 0x300) return 0;
  const char16_t* record = RecordOf(c);
  return record ? static_cast<uint8_t>(record[0] >> 8) : 0;
}

void KLOrderMarks(uint32_t* text, int32_t n) {
  // Insertion sort within each run: runs of marks are short.
  for (int32_t i = 1; i < n; ++i) {
    const uint32_t c = text[i];
    const uint8_t ccc = KLCombiningClass(c);
    if (ccc == 0) continue;
    int32_t j = i;
    for (; j > 0; --j) {
      const uint8_t before = KLCombiningClass(text[j - 1]);
      if (before == 0 || before <= ccc) break;
      text[j] = text[j - 1];
    }
    text[j] = c;
  }
}
