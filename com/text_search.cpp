#include "com/text_search.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "com/arabic_forms.h"
#include "com/page_slot.h"
#include "com/render_ring.h"
#include "com/viewer_callback.h"
#include "com/viewer_layout.h"
#include "core/char_class.h"
#include "core/memory.h"
#include "core/pdf_doc.h"
#include "platform/gdi.h"

namespace {

bool IsWhite(int32_t code) { return code == 32 || (code >= 9 && code <= 13); }

// Whether the character that ends before record `at` (a surrogate pair read whole) is part of a word.
bool WordBefore(const CPDFTextChar* records, int32_t at) {
  if (at <= 0) return false;
  const auto unit = static_cast<uint32_t>(records[at - 1].code);
  const uint32_t joined = at >= 2 ? KLJoinSurrogates(static_cast<uint32_t>(records[at - 2].code), unit) : 0;
  return KLIsWordCharacter(joined ? joined : unit);
}

// Whether the character that starts at record `at` of `count` is part of a word.
bool WordAt(const CPDFTextChar* records, int32_t at, int32_t count) {
  if (at >= count) return false;
  const auto unit = static_cast<uint32_t>(records[at].code);
  const uint32_t joined = at + 1 < count ? KLJoinSurrogates(unit, static_cast<uint32_t>(records[at + 1].code)) : 0;
  return KLIsWordCharacter(joined ? joined : unit);
}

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
  // The multiplication and division signs, sharp s and y with diaeresis sit among the Latin-1
  // letters without being each other's case.
  if (b == 0xD7 || b == 0xF7 || b == 0xDF || b == 0xFF) return false;
  if ((b >= 'A' && b <= 'Z') || (b >= 0x0410 && b <= 0x042F) || (b >= 0x00C0 && b <= 0x00DE))
    return t == b + 32;
  if ((b >= 'a' && b <= 'z') || (b >= 0x0430 && b <= 0x044F) || (b >= 0x00E0 && b <= 0x00FE))
    return t == b - 32;
  static constexpr uint32_t kCyrillicPairs[][2] = {
      {0x0406, 0x0456}, {0x0462, 0x0463}, {0x0472, 0x0473}, {0x0474, 0x0475}};
  for (const auto& pair : kCyrillicPairs)
    if ((b == pair[0] && t == pair[1]) || (b == pair[1] && t == pair[0])) return true;
  // Latin Extended pairs capitals with the small letter after them, from an even or an odd
  // code by stretch; the IPA letters from U+0250 on have no capitals.
  if ((b >= 0x0100 && b <= 0x0137) || (b >= 0x014A && b <= 0x0177) || (b >= 0x0200 && b <= 0x0233) ||
      (b >= 0x0246 && b <= 0x024F))
    return EvenOddPair(b, t, true);
  if ((b >= 0x0139 && b <= 0x0148) || (b >= 0x0179 && b <= 0x017E)) return EvenOddPair(b, t, false);
  return false;
}

// A record the page's text keeps unfolded (a ligature a font's map names) against the folded
// pattern from `p`: the count of pattern units its folded form takes when `same` holds for each,
// else 0.
template <class Same>
int32_t FoldedRecordMatch(const char16_t* p, int32_t code, Same same) {
  char16_t folded[4];
  const int32_t n = CPDFGRenderText::FoldUnit(static_cast<char16_t>(code), folded);
  if (n == 0 || (n == 1 && folded[0] == code)) return 0;
  for (int32_t i = 0; i < n; ++i)
    if (!p[i] || !same(p[i], folded[i])) return 0;
  return n;
}

bool SameUnit(uint32_t a, uint32_t b) { return a == b; }

// The match-case twin of KLVMatchAt: equal codes only.
int32_t MatchExactAt(const char16_t* pattern, const CPDFTextChar* records, int32_t count) {
  int32_t k = 0;
  for (const char16_t* p = pattern; *p;) {
    if (k >= count) return -1;
    const int32_t t = records[k].code;
    int32_t units = 0;
    if (t == *p) {
      ++p;
      ++k;
    } else if (IsWhite(*p) && IsWhite(t)) {
      ++p;
      k = SkipBreaks(records, k + 1, count);
    } else if ((units = FoldedRecordMatch(p, t, SameUnit)) > 0) {
      p += units;
      ++k;
    } else {
      return -1;
    }
  }
  return k;
}

// The pattern folded as the page's text is, into `folded` (three units for each of the pattern's).
void FoldPattern(const char16_t* pattern, int32_t length, char16_t* folded) {
  int32_t n = 0;
  for (int32_t i = 0; i < length; ++i) n += CPDFGRenderText::FoldUnit(pattern[i], folded + n);
  folded[n] = 0;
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

char16_t* KLVRecordUnits(const CPDFGRenderText& text, int32_t first, int32_t end) {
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
    int32_t units = CaseEquivalent(*p, t) ? 1 : KLVArabicEquivalent(*p, t, p[1]);
    if (units > 0) {
      p += units;
      ++k;
    } else if (IsWhite(*p) && IsWhite(code)) {
      ++p;
      k = SkipBreaks(records, k + 1, count);
    } else if ((units = FoldedRecordMatch(p, code, CaseEquivalent)) > 0) {
      p += units;
      ++k;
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
  char16_t folded[3 * kPatternUnits];
  FoldPattern(pattern, length, folded);
  pattern = folded;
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
      // Punctuation and symbols bound a word as white space does.
      if (WordBefore(records, first) || WordAt(records, end, count)) {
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

void CKLVSearchJob::Start(CKLVLayout* layout, const char16_t* newPattern, int32_t newMatchCase,
                          int32_t newWholeWord) {
  if (layout->slots.Empty()) return;
  const int32_t startPage = layout->PageAtPoint(0, 0);
  CKLVSearchJob& state = layout->search;
  state.Reset();
  if (!layout->doc) return;
  const int32_t length = newPattern ? PatternLength(newPattern) : -1;
  // A pattern that does not fit the field is refused, never cut.
  if (length > 0) std::copy_n(newPattern, length + 1, state.pattern);
  state.doc = layout->doc;
  state.matchCase = newMatchCase;
  state.wholeWord = newWholeWord;
  state.pageIndex = startPage;
  state.DropPage();
  state.hitIndex = -1;
  state.hitCount = 0;
}

CKLVSearchJob::StepResult CKLVSearchJob::Step(CKLVLayout* layout, int32_t newDirection) {
  CKLVSearchJob& state = layout->search;
  CPDFViewerCallback* callback = layout->callback;
  auto answer = [&](StepResult result) {
    // The view is at the hit before anyone hears of it.
    if (result == kFound) layout->ScrollToHit();
    if (callback) callback->OnSearchDone(result == kFound);
    return result;
  };
  if (state.pattern[0] == 0) return answer(kNotFound);
  if (!state.idle.load()) KLVWaitRetried(state.done);
  state.direction = newDirection >= 0 ? kDown : kUp;
  if (state.done) KLVResetEventRetried(state.done);
  auto post = [&] {
    // A step no thread would run would leave every later wait for it hanging.
    if (!layout->ring.IsRunning()) {
      state.idle.store(1);
      return answer(kNotFound);
    }
    state.idle.store(0);
    // Tiles waiting outside the view make way for the step; a paint queues them again behind it.
    layout->YieldOutOfView(INT64_MAX);
    layout->ring.PostCommand(CKLVRenderRing::kCommandSearch, &state, 0);
    return kPending;
  };
  if (!state.page) return post();
  state.idle.store(1);
  if (state.direction == kUp) {
    if (state.hitIndex >= 0) --state.hitIndex;
    if (state.hitIndex >= 0) return answer(kFound);
    return state.pageIndex > 0 ? post() : answer(kNotFound);
  }
  if (state.hitIndex < state.hitCount) ++state.hitIndex;
  if (state.hitIndex < state.hitCount) return answer(kFound);
  return state.pageIndex < layout->pageCount - 1 ? post() : answer(kNotFound);
}

void CKLVSearchJob::DropPage() {
  delete textPage;
  textPage = nullptr;
  // The text was collected with its own load of the content, unloaded since: an unload here would
  // take away the load of a tile being rendered.
  if (page && doc) doc->ReleasePage(page);
  page = nullptr;
}

bool CKLVSearchJob::NextPageHasHit(int32_t pages) {
  const bool down = direction != kUp;
  if (!page) {
    if (down && pageIndex < 0) pageIndex = 0;
    if (!down && pageIndex >= pages) pageIndex = pages - 1;
    page = doc->GetPage(pageIndex);
    delete textPage;
    int32_t cancel = 0;
    // A page that does not load gives no records and so no hits.
    textPage = ExtractPage(doc, page, pattern, matchCase, wholeWord, &cancel);
    hitCount = textPage ? textPage->HitCount() : 0;
    hitIndex = down ? 0 : hitCount - 1;
  }
  if (down ? hitIndex < hitCount : hitIndex >= 0) return true;
  DropPage();
  hitCount = 0;
  pageIndex += down ? 1 : -1;
  return false;
}

int32_t CKLVSearchJob::Run() {
  const int32_t pages = doc ? doc->GetPageCount() : 0;
  const bool down = direction != kUp;
  auto inRange = [&] { return down ? pageIndex < pages : pageIndex >= 0; };
  while (doc && (!page || (down ? hitIndex >= hitCount : hitIndex < 0))) {
    if (!inRange() || idle.load()) break;
    if (NextPageHasHit(pages)) break;
  }
  const int32_t found = doc && page && !idle.load() && inRange() ? 1 : 0;
  if (!found) DropPage();
  if (done) KLVSetEventRetried(done);
  return found;
}

void CKLVSearchJob::Abandon() {
  if (done) KLVSetEventRetried(done);
}

void CKLVSearchJob::WaitIdle() {
  if (idle.load()) return;
  KLVWaitRetried(done);
  idle.store(1);
}

void CKLVSearchJob::Reset() {
  if (!idle.load()) {
    idle.store(1);
    KLVWaitRetried(done);
  }
  pattern[0] = 0;
  DropPage();
}

template <typename Paint>
void CKLVSearchJob::ForEachRun(const CKLVPageSlot& slot, int32_t hit, int32_t sx, int32_t sy,
                               Paint paint) const {
  if (!textPage || hit < 0 || hit >= textPage->HitCount()) return;
  const CPDFTextChar* records = textPage->text.records.Data();
  const int32_t first = std::max(textPage->hits[hit].first, 0);
  int32_t end = std::min(textPage->hits[hit].end, textPage->text.Count());
  // The marks and the ligature's second half have no box of their own worth tinting.
  if (char16_t* units = textPage->GetText(first, end)) {
    if (KLVHasArabicMarks(units)) --end;
    KLFree(units);
  }
  if (first >= end) return;
  const int64_t pl = slot.PageLeft(), pb = slot.PageBottom();
  auto view = [&](int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  auto emit = [&](const CPDFTextChar& run) {
    const RECT box{view(pl + KLVPointPixels(run.x0, slot.zoom) - sx),
                   view(pb - KLVPointPixels(run.y1, slot.zoom) - sy),
                   view(pl + KLVPointPixels(run.x1, slot.zoom) - sx),
                   view(pb - KLVPointPixels(run.y0, slot.zoom) - sy)};
    if (box.right > 0 && box.bottom > 0 && box.right > box.left && box.bottom > box.top) paint(box);
  };
  KLVForEachTextRun(records, first, end, emit);
}

void CKLVSearchJob::DrawHit(const CKLVDrawContext& context, const CKLVPageSlot& slot, int32_t hit,
                            int32_t sx, int32_t sy) const {
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, kHitAlpha, 0};
  ForEachRun(slot, hit, sx, sy, [&](const RECT& box) {
    AlphaBlend(context.dc, box.left, box.top, box.right - box.left, box.bottom - box.top,
               context.grayOverlay, 0, 0, 8, 8, blend);
  });
}

void CKLVSearchJob::DrawCurrentHit(const CKLVDrawContext& context, const CKLVPageSlot& slot,
                                   int32_t hit, int32_t sx, int32_t sy) const {
  ForEachRun(slot, hit, sx, sy, [&](const RECT& box) { InvertRect(context.dc, &box); });
}
