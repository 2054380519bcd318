// The forms in which search compares text: a character's compatibility decomposition (NFKD), and
// its compatibility caseless form (the same after case folding), both with their marks in
// canonical order, and its canonical combining class. The tables are generated at build time from
// the Unicode character database by tools/gen_unicode_fold.py, whose docstring gives their format
// and the few characters they leave as they are.
#pragma once

#include <cstdint>

// The most code points a character folds to.
constexpr int32_t kKLFoldMax = 15;

// The code points that character `c` reads as, caseless (case folded) or not, into `out`;
// returns their count (a character without another form gives itself).
int32_t KLFoldCharacter(uint32_t c, bool caseless, uint32_t out[kKLFoldMax]);

// The canonical combining class of `c`: 0 for a starter.
uint8_t KLCombiningClass(uint32_t c);

// Puts each run of non-starters of the n code points into canonical order (by class, stable).
void KLOrderMarks(uint32_t* text, int32_t n);

// The generated tables (see gen_unicode_fold.py).
constexpr int32_t kKLFoldBlockShift = 7;
constexpr int32_t kKLFoldBlockCount = 0x30000 >> kKLFoldBlockShift;
extern const uint16_t g_KLFoldBlocks[kKLFoldBlockCount];
extern const uint16_t g_KLFoldEntries[];
extern const char16_t g_KLFoldPool[];
