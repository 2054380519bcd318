// Arabic letters and their presentation forms for search without match case: a letter in the
// pattern matches its isolated, final, initial and medial forms in a page's text, the vowel marks
// match their spacing forms, and lam and alef match the lam-alef ligatures.
#pragma once

#include <cstdint>

// One letter with the range of its presentation forms.
struct KLVArabicForms {
  uint16_t letter;
  uint16_t first;
  uint16_t last;
};

// The row of `u`, by letter or by form, in the letters whose forms are contiguous; null for
// anything else (lam, the alefs and the hamza carriers among them).
const KLVArabicForms* KLVArabicFormRow(uint32_t u);

// For pattern unit `a` followed by pattern unit `next` (0 at the pattern's end) against text
// unit `b`: 1 when an alef, or a lam, matches the text unit; 2 when lam and the following alef
// of the pattern together match one lam-alef ligature; else 0.
int32_t KLVLamAlefEquivalent(uint32_t a, uint32_t b, uint32_t next);

// Pattern unit `b` (followed by `next`) against text unit `t`: the lam-alef answer when it is
// above 0, else 1 when both are forms of one mark, ligature or letter, else 0.
int32_t KLVArabicEquivalent(uint32_t b, uint32_t t, uint32_t next);

// True when the NUL-terminated text holds a lam-alef ligature or a vowel mark U+064B..U+0652;
// null holds none.
bool KLVHasArabicMarks(const char16_t* text);
