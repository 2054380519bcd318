/*
 * Decides by table lookup, without any state, whether a unit of a search pattern matches a unit of
 * text in Arabic script. KLVArabicEquivalent tries the lam and alef rules first, then the groups
 * of interchangeable units, then the letter rows, and the first match wins. A positive answer is
 * the number of pattern units used up, which is 2 only where lam and alef meet one ligature.
 */
#include "com/arabic_forms.h"

#include <algorithm>
#include <iterator>

namespace {

// Letters U+0628..U+063A and U+0641..U+064A but lam, with their Presentation Forms-B ranges.
constexpr KLVArabicForms kFormsB[] = {
    {0x0628, 0xFE8F, 0xFE92}, {0x0629, 0xFE93, 0xFE94}, {0x062A, 0xFE95, 0xFE98},
    {0x062B, 0xFE99, 0xFE9C}, {0x062C, 0xFE9D, 0xFEA0}, {0x062D, 0xFEA1, 0xFEA4},
    {0x062E, 0xFEA5, 0xFEA8}, {0x062F, 0xFEA9, 0xFEAA}, {0x0630, 0xFEAB, 0xFEAC},
    {0x0631, 0xFEAD, 0xFEAE}, {0x0632, 0xFEAF, 0xFEB0}, {0x0633, 0xFEB1, 0xFEB4},
    {0x0634, 0xFEB5, 0xFEB8}, {0x0635, 0xFEB9, 0xFEBC}, {0x0636, 0xFEBD, 0xFEC0},
    {0x0637, 0xFEC1, 0xFEC4}, {0x0638, 0xFEC5, 0xFEC8}, {0x0639, 0xFEC9, 0xFECC},
    {0x063A, 0xFECD, 0xFED0}, {0x0641, 0xFED1, 0xFED4}, {0x0642, 0xFED5, 0xFED8},
    {0x0643, 0xFED9, 0xFEDC}, {0x0645, 0xFEE1, 0xFEE4}, {0x0646, 0xFEE5, 0xFEE8},
    {0x0647, 0xFEE9, 0xFEEC}, {0x0648, 0xFEED, 0xFEEE}, {0x0649, 0xFEEF, 0xFEF0},
    {0x064A, 0xFEF1, 0xFEF4},
};

// Letters of the extended Arabic alphabets with their Presentation Forms-A ranges.
constexpr KLVArabicForms kFormsA[] = {
    {0x067E, 0xFB56, 0xFB59}, {0x0686, 0xFB7A, 0xFB7D}, {0x0698, 0xFB8A, 0xFB8B},
    {0x06A9, 0xFB8E, 0xFB91}, {0x06AF, 0xFB92, 0xFB95}, {0x06C0, 0xFBA4, 0xFBA5},
    {0x06CC, 0xFBFC, 0xFBFF},
};

// Units that stand for one another; a group ends at its first 0.
constexpr uint16_t kGroups[][5] = {
    {0x064B, 0x08F0, 0xFE70, 0xFE71},  // fathatan
    {0x064C, 0x08F1, 0xFE72},          // dammatan
    {0x064D, 0x08F2, 0xFE74},          // kasratan
    {0x064E, 0xFE76, 0xFE77},          // fatha
    {0x064F, 0xFE78, 0xFE79},          // damma
    {0x0650, 0xFE7A, 0xFE7B},          // kasra
    {0x0651, 0xFE7C, 0xFE7D},          // shadda
    {0x0652, 0xFE7E, 0xFE7F},          // sukun
    {0xFC60, 0xFCF2},                  // shadda ligatures: isolated and medial
    {0xFC61, 0xFCF3},
    {0xFC62, 0xFCF4},
    {0xFE75, 0xFEFD, 0xFEFE},
    {0x0624, 0xFE85, 0xFE86},                  // waw with hamza
    {0x0626, 0xFE89, 0xFE8A, 0xFE8B, 0xFE8C},  // yeh with hamza
    {0xFEF5, 0xFEF6},                          // lam-alef ligatures
    {0xFEF7, 0xFEF8},
    {0xFEF9, 0xFEFA},
    {0xFEFB, 0xFEFC},
    {0x0621, 0xFE80},  // hamza
};

// An alef with its two forms and the two forms of its ligature with lam.
struct AlefRow {
  uint16_t letter;
  // Both ranges are inclusive and hold two units, isolated then final, because an alef does not
  // join to the letter after it.
  uint16_t formFirst;
  uint16_t formLast;
  uint16_t ligatureFirst;
  uint16_t ligatureLast;
};

constexpr AlefRow kAlefs[] = {
    {0x0622, 0xFE81, 0xFE82, 0xFEF5, 0xFEF6},
    {0x0623, 0xFE83, 0xFE84, 0xFEF7, 0xFEF8},
    {0x0625, 0xFE87, 0xFE88, 0xFEF9, 0xFEFA},
    {0x0627, 0xFE8D, 0xFE8E, 0xFEFB, 0xFEFC},
};

constexpr uint32_t kLam = 0x0644;
constexpr uint32_t kLamFormFirst = 0xFEDD;
constexpr uint32_t kLamFormLast = 0xFEE0;
constexpr uint32_t kLamAlefFirst = 0xFEF5;
constexpr uint32_t kLamAlefLast = 0xFEFC;

bool IsLam(uint32_t u) { return u == kLam || (u >= kLamFormFirst && u <= kLamFormLast); }
bool IsLamAlef(uint32_t u) { return u >= kLamAlefFirst && u <= kLamAlefLast; }

bool IsAlefOf(const AlefRow& row, uint32_t u) {
  return u == row.letter || (u >= row.formFirst && u <= row.formLast);
}

const AlefRow* AlefRowOf(uint32_t u) {
  for (const AlefRow& row : kAlefs)
    if (IsAlefOf(row, u)) return &row;
  return nullptr;
}

const AlefRow* AlefRowOfLigature(uint32_t u) {
  for (const AlefRow& row : kAlefs)
    if (u >= row.ligatureFirst && u <= row.ligatureLast) return &row;
  return nullptr;
}

// Needs rows ascending by letter. The search stops at the first letter not below u, so equality
// must still be checked: 0x0644 stops at the row of 0x0645 and gives null.
template <size_t N>
const KLVArabicForms* RowByLetter(const KLVArabicForms (&rows)[N], uint32_t u) {
  const auto* it =
      std::lower_bound(std::begin(rows), std::end(rows), u,
                       [](const KLVArabicForms& r, uint32_t v) { return r.letter < v; });
  return it != std::end(rows) && it->letter == u ? it : nullptr;
}

// Bisects on the end of each range, so the ranges must ascend without overlap. The test on first
// rejects gaps: 0xFEDD stops at 0xFEE1..0xFEE4 and gives null.
template <size_t N>
const KLVArabicForms* RowByForm(const KLVArabicForms (&rows)[N], uint32_t u) {
  const auto* it = std::lower_bound(std::begin(rows), std::end(rows), u,
                                    [](const KLVArabicForms& r, uint32_t v) { return r.last < v; });
  return it != std::end(rows) && it->first <= u ? it : nullptr;
}

// The 0 check also keeps u = 0 from matching the padding; a group of five has no 0 and ends with
// the array.
bool InGroup(const uint16_t (&group)[5], uint32_t u) {
  for (uint16_t member : group) {
    if (member == 0) return false;
    if (member == u) return true;
  }
  return false;
}

}  // namespace

const KLVArabicForms* KLVArabicFormRow(uint32_t u) {
  if (u >= 0x0622 && u <= 0x064A) return RowByLetter(kFormsB, u);
  if (u >= 0xFE81 && u <= 0xFEF4) return RowByForm(kFormsB, u);
  if (u >= 0x067A && u <= 0x06CC) return RowByLetter(kFormsA, u);
  if (u >= 0xFB56 && u <= 0xFBFF) return RowByForm(kFormsA, u);
  return nullptr;
}

int32_t KLVLamAlefEquivalent(uint32_t a, uint32_t b, uint32_t next) {
  if (const AlefRow* row = AlefRowOf(a)) {
    // An alef also matches the ligature that contains it, whatever precedes it in the pattern.
    const bool ligature = b >= row->ligatureFirst && b <= row->ligatureLast;
    return IsAlefOf(*row, b) || ligature ? 1 : 0;
  }
  if (!IsLam(a)) return 0;
  // A lam that ends the pattern matches any lam-alef ligature, as there is no alef to compare.
  if (IsLam(b) || (IsLamAlef(b) && next == 0)) return 1;
  // The ligature must hold the very alef that follows: lam then 0x0627 against 0xFEFB gives 2, but
  // lam then 0x0623 gives 0.
  const AlefRow* row = AlefRowOfLigature(b);
  return row && IsAlefOf(*row, next) ? 2 : 0;
}

int32_t KLVArabicEquivalent(uint32_t b, uint32_t t, uint32_t next) {
  // Every letter, mark and form of the tables lies from hamza on.
  if (b < 0x0621) return 0;
  // A 0 here falls through to the tables below; lam and the alefs are in neither, so for them it
  // stays 0.
  if (const int32_t lamAlef = KLVLamAlefEquivalent(b, t, next); lamAlef > 0) return lamAlef;
  for (const auto& group : kGroups)
    if (InGroup(group, b) && InGroup(group, t)) return 1;
  const KLVArabicForms* row = KLVArabicFormRow(b);
  if (!row) return 0;
  // The pattern unit may itself be a form, so 0x0628 and 0xFE91 match either way round. Equal
  // units that no table holds still give 0.
  return t == row->letter || (t >= row->first && t <= row->last) ? 1 : 0;
}

bool KLVHasArabicMarks(const char16_t* text) {
  if (!text) return false;
  for (; *text; ++text)
    if (IsLamAlef(*text) || (*text >= 0x064B && *text <= 0x0652)) return true;
  return false;
}
