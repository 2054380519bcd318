// The code tables of CCITT fax data (ITU-T T.4 and T.6) and the lookup tables built from them at
// compile time for the fax decoder stage.
#pragma once

#include <array>
#include <cstdint>

namespace kl_fax {

// One run-length code: its bits (right-aligned), their count and the run it stands for.
struct RunCode {
  uint16_t bits;
  uint8_t length;
  uint16_t run;
};

// clang-format off
inline constexpr RunCode kWhiteCodes[] = {
    // Terminating codes, runs 0 to 63.
    {0x35, 8, 0},   {0x07, 6, 1},   {0x07, 4, 2},   {0x08, 4, 3},   {0x0B, 4, 4},   {0x0C, 4, 5},
    {0x0E, 4, 6},   {0x0F, 4, 7},   {0x13, 5, 8},   {0x14, 5, 9},   {0x07, 5, 10},  {0x08, 5, 11},
    {0x08, 6, 12},  {0x03, 6, 13},  {0x34, 6, 14},  {0x35, 6, 15},  {0x2A, 6, 16},  {0x2B, 6, 17},
    {0x27, 7, 18},  {0x0C, 7, 19},  {0x08, 7, 20},  {0x17, 7, 21},  {0x03, 7, 22},  {0x04, 7, 23},
    {0x28, 7, 24},  {0x2B, 7, 25},  {0x13, 7, 26},  {0x24, 7, 27},  {0x18, 7, 28},  {0x02, 8, 29},
    {0x03, 8, 30},  {0x1A, 8, 31},  {0x1B, 8, 32},  {0x12, 8, 33},  {0x13, 8, 34},  {0x14, 8, 35},
    {0x15, 8, 36},  {0x16, 8, 37},  {0x17, 8, 38},  {0x28, 8, 39},  {0x29, 8, 40},  {0x2A, 8, 41},
    {0x2B, 8, 42},  {0x2C, 8, 43},  {0x2D, 8, 44},  {0x04, 8, 45},  {0x05, 8, 46},  {0x0A, 8, 47},
    {0x0B, 8, 48},  {0x52, 8, 49},  {0x53, 8, 50},  {0x54, 8, 51},  {0x55, 8, 52},  {0x24, 8, 53},
    {0x25, 8, 54},  {0x58, 8, 55},  {0x59, 8, 56},  {0x5A, 8, 57},  {0x5B, 8, 58},  {0x4A, 8, 59},
    {0x4B, 8, 60},  {0x32, 8, 61},  {0x33, 8, 62},  {0x34, 8, 63},
    // Make-up codes, 64 to 1728.
    {0x1B, 5, 64},    {0x12, 5, 128},   {0x17, 6, 192},   {0x37, 7, 256},   {0x36, 8, 320},
    {0x37, 8, 384},   {0x64, 8, 448},   {0x65, 8, 512},   {0x68, 8, 576},   {0x67, 8, 640},
    {0xCC, 9, 704},   {0xCD, 9, 768},   {0xD2, 9, 832},   {0xD3, 9, 896},   {0xD4, 9, 960},
    {0xD5, 9, 1024},  {0xD6, 9, 1088},  {0xD7, 9, 1152},  {0xD8, 9, 1216},  {0xD9, 9, 1280},
    {0xDA, 9, 1344},  {0xDB, 9, 1408},  {0x98, 9, 1472},  {0x99, 9, 1536},  {0x9A, 9, 1600},
    {0x18, 6, 1664},  {0x9B, 9, 1728},
};

inline constexpr RunCode kBlackCodes[] = {
    // Terminating codes, runs 0 to 63.
    {0x37, 10, 0},  {0x02, 3, 1},   {0x03, 2, 2},   {0x02, 2, 3},   {0x03, 3, 4},   {0x03, 4, 5},
    {0x02, 4, 6},   {0x03, 5, 7},   {0x05, 6, 8},   {0x04, 6, 9},   {0x04, 7, 10},  {0x05, 7, 11},
    {0x07, 7, 12},  {0x04, 8, 13},  {0x07, 8, 14},  {0x18, 9, 15},  {0x17, 10, 16}, {0x18, 10, 17},
    {0x08, 10, 18}, {0x67, 11, 19}, {0x68, 11, 20}, {0x6C, 11, 21}, {0x37, 11, 22}, {0x28, 11, 23},
    {0x17, 11, 24}, {0x18, 11, 25}, {0xCA, 12, 26}, {0xCB, 12, 27}, {0xCC, 12, 28}, {0xCD, 12, 29},
    {0x68, 12, 30}, {0x69, 12, 31}, {0x6A, 12, 32}, {0x6B, 12, 33}, {0xD2, 12, 34}, {0xD3, 12, 35},
    {0xD4, 12, 36}, {0xD5, 12, 37}, {0xD6, 12, 38}, {0xD7, 12, 39}, {0x6C, 12, 40}, {0x6D, 12, 41},
    {0xDA, 12, 42}, {0xDB, 12, 43}, {0x54, 12, 44}, {0x55, 12, 45}, {0x56, 12, 46}, {0x57, 12, 47},
    {0x64, 12, 48}, {0x65, 12, 49}, {0x52, 12, 50}, {0x53, 12, 51}, {0x24, 12, 52}, {0x37, 12, 53},
    {0x38, 12, 54}, {0x27, 12, 55}, {0x28, 12, 56}, {0x58, 12, 57}, {0x59, 12, 58}, {0x2B, 12, 59},
    {0x2C, 12, 60}, {0x5A, 12, 61}, {0x66, 12, 62}, {0x67, 12, 63},
    // Make-up codes, 64 to 1728.
    {0x0F, 10, 64},   {0xC8, 12, 128},  {0xC9, 12, 192},  {0x5B, 12, 256},  {0x33, 12, 320},
    {0x34, 12, 384},  {0x35, 12, 448},  {0x6C, 13, 512},  {0x6D, 13, 576},  {0x4A, 13, 640},
    {0x4B, 13, 704},  {0x4C, 13, 768},  {0x4D, 13, 832},  {0x72, 13, 896},  {0x73, 13, 960},
    {0x74, 13, 1024}, {0x75, 13, 1088}, {0x76, 13, 1152}, {0x77, 13, 1216}, {0x52, 13, 1280},
    {0x53, 13, 1344}, {0x54, 13, 1408}, {0x55, 13, 1472}, {0x5A, 13, 1536}, {0x5B, 13, 1600},
    {0x64, 13, 1664}, {0x65, 13, 1728},
};

// Extended make-up codes shared by both colours, 1792 to 2560.
inline constexpr RunCode kExtendedCodes[] = {
    {0x08, 11, 1792}, {0x0C, 11, 1856}, {0x0D, 11, 1920}, {0x12, 12, 1984}, {0x13, 12, 2048},
    {0x14, 12, 2112}, {0x15, 12, 2176}, {0x16, 12, 2240}, {0x17, 12, 2304}, {0x1C, 12, 2368},
    {0x1D, 12, 2432}, {0x1E, 12, 2496}, {0x1F, 12, 2560},
};
// clang-format on

// Modes of two-dimensional coding. Vertical modes are kVertical + d for d = -3 (VL3) to +3 (VR3).
enum Mode : uint8_t {
  kPass = 0,
  kHorizontal = 1,
  kVertical = 5,
  kExtension = 9,  // 0000001: an extension code follows (uncompressed mode is 0000001111)
  kZeros = 10,     // seven 0 bits: an end-of-line code, fill or damage
};

struct ModeCode {
  uint8_t bits;
  uint8_t length;
  uint8_t mode;
};

inline constexpr ModeCode kModeCodes[] = {
    {0x1, 4, kPass},         {0x1, 3, kHorizontal},   {0x1, 1, kVertical},
    {0x3, 3, kVertical + 1}, {0x3, 6, kVertical + 2}, {0x3, 7, kVertical + 3},
    {0x2, 3, kVertical - 1}, {0x2, 6, kVertical - 2}, {0x2, 7, kVertical - 3},
    {0x1, 7, kExtension},    {0x0, 7, kZeros},
};

// A run lookup entry: the run in bits 4 to 15 and the code length in bits 0 to 3. Length 0 marks
// an invalid code, length 15 a code that continues in the second-level table.
inline constexpr uint16_t kEscape = 15;

constexpr uint16_t RunEntry(uint16_t run, uint8_t length) {
  return static_cast<uint16_t>(run << 4 | length);
}

// A table indexed by the `indexBits` bits that follow `prefixBits` bits equal to `prefix`; holds
// every listed code that starts with that prefix and fits. Codes that start with the prefix but
// are longer are marked as escapes when `escapeLonger` is set.
template <int kIndexBits, size_t N>
constexpr void AddCodes(std::array<uint16_t, 1u << kIndexBits>& table, const RunCode (&codes)[N],
                        int prefixBits, uint32_t prefix) {
  for (const RunCode& c : codes) {
    if (c.length <= prefixBits) continue;
    if (static_cast<uint32_t>(c.bits >> (c.length - prefixBits)) != prefix) continue;
    const int rest = c.length - prefixBits;
    if (rest > kIndexBits) continue;
    const uint32_t tail = c.bits & ((1u << rest) - 1);
    const uint32_t first = tail << (kIndexBits - rest);
    for (uint32_t i = 0; i < (1u << (kIndexBits - rest)); ++i)
      table[first + i] = RunEntry(c.run, static_cast<uint8_t>(c.length));
  }
}

// White codes: the first 9 bits find every code but the extended make-up codes, which all start
// with 00000001 and are found by the 5 bits after seven 0 bits.
inline constexpr int kWhiteBits = 9;
inline constexpr int kWhiteLongBits = 5;  // after seven 0 bits

constexpr std::array<uint16_t, 1u << kWhiteBits> BuildWhite() {
  std::array<uint16_t, 1u << kWhiteBits> t{};
  AddCodes<kWhiteBits>(t, kWhiteCodes, 0, 0);
  t[0] = t[1] = t[2] = t[3] = RunEntry(0, kEscape);  // 0000000xx
  return t;
}

constexpr std::array<uint16_t, 1u << kWhiteLongBits> BuildLong() {
  std::array<uint16_t, 1u << kWhiteLongBits> t{};
  AddCodes<kWhiteLongBits>(t, kExtendedCodes, 7, 0);
  return t;
}

// Black codes: the first 6 bits find every code that does not start with 0000; those are found
// by the 9 bits after the four 0 bits.
inline constexpr int kBlackBits = 6;
inline constexpr int kBlackLongBits = 9;  // after four 0 bits

constexpr std::array<uint16_t, 1u << kBlackBits> BuildBlack() {
  std::array<uint16_t, 1u << kBlackBits> t{};
  AddCodes<kBlackBits>(t, kBlackCodes, 0, 0);
  for (uint32_t i = 0; i < 4; ++i) t[i] = RunEntry(0, kEscape);  // 0000xx
  return t;
}

constexpr std::array<uint16_t, 1u << kBlackLongBits> BuildBlackLong() {
  std::array<uint16_t, 1u << kBlackLongBits> t{};
  AddCodes<kBlackLongBits>(t, kBlackCodes, 4, 0);
  AddCodes<kBlackLongBits>(t, kExtendedCodes, 4, 0);
  return t;
}

// Mode lookup by 7 bits: the mode in bits 4 to 7 and the code length in bits 0 to 3.
inline constexpr int kModeBits = 7;

constexpr std::array<uint8_t, 1u << kModeBits> BuildModes() {
  std::array<uint8_t, 1u << kModeBits> t{};
  for (const ModeCode& c : kModeCodes) {
    const uint32_t first = uint32_t{c.bits} << (kModeBits - c.length);
    for (uint32_t i = 0; i < (1u << (kModeBits - c.length)); ++i)
      t[first + i] = static_cast<uint8_t>(c.mode << 4 | c.length);
  }
  return t;
}

inline constexpr auto kWhiteTable = BuildWhite();
inline constexpr auto kWhiteLongTable = BuildLong();
inline constexpr auto kBlackTable = BuildBlack();
inline constexpr auto kBlackLongTable = BuildBlackLong();
inline constexpr auto kModeTable = BuildModes();

}  // namespace kl_fax
