#include "com/text_search.h"

#include <new>

#include "com/arabic_forms.h"
#include "core/memory.h"
#include "core/pdf_doc.h"

namespace {

// Whole word holds only for patterns within these units; beyond them words need not stand
// between spaces.
constexpr uint32_t kWholeWordFirst = 32;
constexpr uint32_t kWholeWordLast = 592;

bool IsWhite(int32_t code) { return code == 32 || (code >= 9 && code <= 13); }

// After a white-space match, the rest of a line break or tab run goes with it; spaces do not.
int32_t SkipBreaks(const CPDFTextChar* records, int32_t k, int32_t count) {
  while (k < count && records[k].code >= 9 && records[k].code <= 13) ++k;
  return k;
}

bool EvenOddPair(uint32_t b, uint32_t t, bool evenIsUpper) {
  const bool upper = ((b & 1) == 0) == evenIsUpper;
  return t == (upper ? b + 1 : b - 1);
}

// The letter pairs that match across case.
bool CaseEquivalent(uint32_t b, uint32_t t) {
  if (t == b) return true;
  if ((b >= 'A' && b <= 'Z') || (b >= 0x0410 && b <= 0x042F) || (b >= 0x00C0 && b <= 0x00DF))
    return t == b + 32;
  if ((b >= 'a' && b <= 'z') || (b >= 0x0430 && b <= 0x044F) || (b >= 0x00E0 && b <= 0x00FF))
    return t == b - 32;
  static constexpr uint32_t kCyrillicPairs[][2] = {
      {0x0406, 0x0456}, {0x0462, 0x0463}, {0x0472, 0x0473}, {0x0474, 0x0475}};
  for (const auto& pair : kCyrillicPairs)
    if ((b == pair[0] && t == pair[1]) || (b == pair[1] && t == pair[0])) return true;
  if ((b >= 0x0100 && b <= 0x0137) || (b >= 0x014A && b <= 0x017E) || (b >= 0x0200 && b <= 0x02AF))
    return EvenOddPair(b, t, true);
  if (b >= 0x0139 && b <= 0x0148) return EvenOddPair(b, t, false);
  return false;
}

// The match-case twin of KLVMatchAt: equal codes only.
int32_t MatchExactAt(const char16_t* pattern, const CPDFTextChar* records, int32_t count) {
  int32_t k = 0;
  for (const char16_t* p = pattern; *p; ++p) {
    if (k >= count) return -1;
    const int32_t t = records[k].code;
    if (t == *p) {
      ++k;
    } else if (IsWhite(*p) && IsWhite(t)) {
      k = SkipBreaks(records, k + 1, count);
    } else {
      return -1;
    }
  }
  return k;
}

// Appends a hit, growing the list by a fixed step.
bool AppendHit(CKLArray<CKLVSearchHit>& hits, const CKLVSearchHit& hit) {
  if (hits.Count() == hits.Capacity() && !hits.Reserve(hits.Capacity() + CKLVSearchPage::kHitStep))
    return false;
  return hits.Append(hit);
}

// Units before the terminator, or -1 when there is none within the pattern field.
int32_t PatternLength(const char16_t* pattern) {
  for (int32_t n = 0; n < CKLVSearchJob::kPatternUnits; ++n)
    if (pattern[n] == 0) return n;
  return -1;
}

}  // namespace

char16_t* CKLVSearchPage::GetText(int32_t first, int32_t end) const {
  if (first < 0) first = 0;
  if (end > text.Count()) end = text.Count();
  if (first >= end) return nullptr;
  auto* units =
      static_cast<char16_t*>(KLAlloc(static_cast<size_t>(end - first + 1) * sizeof(char16_t)));
  if (!units) return nullptr;
  for (int32_t k = first; k < end; ++k)
    units[k - first] = static_cast<char16_t>(text.records[k].code & 0xFFFF);
  units[end - first] = 0;
  return units;
}

int32_t KLVMatchAt(const char16_t* pattern, const CPDFTextChar* records, int32_t count) {
  int32_t k = 0;
  for (const char16_t* p = pattern; *p;) {
    if (k >= count) return -1;
    const int32_t code = records[k].code;
    const auto t = static_cast<uint32_t>(code);
    // 2: a lam and the alef after it in the pattern stand for one ligature in the text.
    const int32_t units = CaseEquivalent(*p, t) ? 1 : KLVArabicEquivalent(*p, t, p[1]);
    if (units > 0) {
      p += units;
      ++k;
    } else if (IsWhite(*p) && IsWhite(code)) {
      ++p;
      k = SkipBreaks(records, k + 1, count);
    } else {
      return -1;
    }
  }
  return k;
}

int32_t CKLVSearchJob::FindMatches(CKLVSearchPage* page, const char16_t* pattern, int32_t matchCase,
                                   int32_t wholeWord) {
  page->hits.Reset();
  const int32_t length = pattern ? PatternLength(pattern) : 0;
  if (length <= 0) return 0;
  for (int32_t k = 0; k < length && wholeWord; ++k)
    if (pattern[k] < kWholeWordFirst || pattern[k] > kWholeWordLast) wholeWord = 0;
  const CPDFTextChar* records = page->text.records.Data();
  const int32_t count = page->text.Count();
  // The matchers stop where the records end; a lam-alef ligature lets a match take fewer records
  // than the pattern has units.
  for (int32_t i = 0; i < count;) {
    const int32_t matched = matchCase ? MatchExactAt(pattern, records + i, count - i)
                                      : KLVMatchAt(pattern, records + i, count - i);
    if (matched < 0) {
      ++i;
      continue;
    }
    const int32_t end = i + matched;
    int32_t first = i;
    // The leading white space of a match is not part of its hit, but a hit keeps one record.
    if (!wholeWord) {
      if (IsWhite(records[i].code) && i + 1 < end) first = i + 1;
    } else {
      while (first + 1 < end && IsWhite(records[first].code)) ++first;
      i = first;
      const bool openBefore = first > 0 && !IsWhite(records[first - 1].code);
      const bool openAfter = end < count && !IsWhite(records[end].code);
      if (openBefore || openAfter) {
        ++i;
        continue;
      }
    }
    // Without room for more hits the page keeps those it has.
    if (!AppendHit(page->hits, CKLVSearchHit{first, end})) break;
    i = end;
  }
  return 1;
}

CKLVSearchPage* CKLVSearchJob::ExtractPage(CPDFDoc* doc, CPDFPage* page, const char16_t* pattern,
                                           int32_t matchCase, int32_t wholeWord, int32_t* cancel) {
  auto* textPage = new (std::nothrow) CKLVSearchPage;
  if (!textPage) return nullptr;
  // Loads the content, runs it with the identity matrix and the annotations into the target with
  // the page box as its window, and unloads it.
  if (doc) doc->CollectPageText(page, &textPage->text, cancel);
  FindMatches(textPage, pattern, matchCase, wholeWord);
  return textPage;
}
