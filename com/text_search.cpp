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
#include "core/unicode_fold.h"
#include "fonts/std_fonts.h"
#include "platform/gdi.h"

namespace {

bool IsWhite(uint32_t code) { return code == 32 || (code >= 9 && code <= 13); }

// The hyphens that break a word at a line's end.
bool IsHyphen(uint32_t code) { return code == '-' || code == 0xAD || code == 0x2010; }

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

bool Apart(int32_t a0, int32_t a1, int32_t b0, int32_t b1) { return a1 <= b0 || b1 <= a0; }

// When the hyphen at record `hyphen` ends its line, the record where the next line begins, else
// -1: a line break follows it, or the space that joins the lines of a paragraph, before a
// record that shares neither width nor height with the hyphen, as on the next line.
int32_t NextLineAfter(const CPDFTextChar* records, int32_t hyphen, int32_t count) {
  int32_t k = hyphen + 1;
  while (k < count && (records[k].code == 13 || records[k].code == 10)) ++k;
  if (k > hyphen + 1) return k < count ? k : -1;
  if (k + 1 >= count || records[k].code != 32) return -1;
  const CPDFTextChar& h = records[hyphen];
  const CPDFTextChar& next = records[k + 1];
  return Apart(h.x0, h.x1, next.x0, next.x1) && Apart(h.y0, h.y1, next.y0, next.y1) ? k + 1 : -1;
}

// The character at record `k` of `count` (a surrogate pair read whole) as search compares it
// (KLVFoldCharacter); `taken` gets the records it takes.
int32_t FoldRecordAt(const CPDFTextChar* records, int32_t k, int32_t count, bool caseless,
                     uint32_t points[kKLFoldMax], int32_t* taken) {
  const auto unit = static_cast<uint32_t>(records[k].code);
  const uint32_t joined = k + 1 < count ? KLJoinSurrogates(unit, static_cast<uint32_t>(records[k + 1].code)) : 0;
  *taken = joined ? 2 : 1;
  return KLVFoldCharacter(joined ? joined : unit, caseless, points);
}

// Whether the record at `k` begins with a mark that belongs to the character before it.
bool MarkAt(const CPDFTextChar* records, int32_t k, int32_t count) {
  if (k >= count) return false;
  uint32_t points[kKLFoldMax];
  int32_t taken = 1;
  FoldRecordAt(records, k, count, false, points, &taken);
  return KLCombiningClass(points[0]) != 0;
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

int32_t KLVFoldCharacter(uint32_t c, bool caseless, uint32_t out[kKLFoldMax]) {
  if (c < 0xE000 || c > 0xF8FF) return KLFoldCharacter(c, caseless, out);
  char16_t expanded[4];
  ExpandUnicode(c, expanded);
  int32_t n = 0;
  for (int32_t i = 0; i < 3 && expanded[i]; ++i) {
    uint32_t part[kKLFoldMax];
    const int32_t m = KLFoldCharacter(expanded[i], caseless, part);
    for (int32_t j = 0; j < m && n < kKLFoldMax; ++j) out[n++] = part[j];
  }
  return n;
}

uint32_t* KLVFoldPattern(const char16_t* pattern, int32_t matchCase) {
  const int32_t length = pattern ? PatternLength(pattern) : -1;
  if (length <= 0) return nullptr;
  auto* folded = static_cast<uint32_t*>(KLAlloc((static_cast<size_t>(length) * kKLFoldMax + 1) * sizeof(uint32_t)));
  if (!folded) return nullptr;
  int32_t n = 0;
  for (int32_t i = 0; i < length;) {
    int64_t taken = 1;
    const uint32_t c = KLCodePointAt(pattern, i, length, &taken);
    i += static_cast<int32_t>(taken);
    n += KLVFoldCharacter(c, !matchCase, folded + n);
  }
  KLOrderMarks(folded, n);
  folded[n] = 0;
  return folded;
}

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

int32_t KLVMatchAt(const uint32_t* pattern, const CPDFTextChar* records, int32_t count, int32_t matchCase) {
  const bool caseless = !matchCase;
  int32_t k = 0;
  for (const uint32_t* p = pattern; *p;) {
    if (k >= count) return -1;
    const auto t = static_cast<uint32_t>(records[k].code);
    uint32_t points[kKLFoldMax];
    int32_t taken = 1;
    const int32_t n = FoldRecordAt(records, k, count, caseless, points, &taken);
    int32_t same = 0;
    while (same < n && p[same] == points[same]) ++same;
    int32_t units = 0;
    if (same == n) {
      // A character matches whole, never a part of its forms.
      p += n;
      k += taken;
      // A hyphen of the pattern that the page breaks its line at joins the next line.
      int32_t next = -1;
      if (IsHyphen(t) && *p && !IsWhite(*p) && (next = NextLineAfter(records, k - 1, count)) > 0) k = next;
    } else if (caseless && (units = KLVArabicEquivalent(*p, t, p[1])) > 0) {
      // 2: a lam and the alef after it in the pattern stand for one ligature in the text.
      p += units;
      ++k;
    } else if (IsWhite(*p) && IsWhite(t)) {
      ++p;
      k = SkipBreaks(records, k + 1, count);
    } else if (int32_t next = -1; k > 0 && IsHyphen(t) && KLIsWordCharacter(*p) && WordBefore(records, k) &&
                                  (next = NextLineAfter(records, k, count)) > 0) {
      // A word hyphenated at the end of a line reads as the word.
      k = next;
    } else {
      return -1;
    }
  }
  // A match ends between characters, never before a mark of its last one.
  return MarkAt(records, k, count) ? -1 : k;
}

int32_t CKLVSearchJob::FindMatches(CKLVSearchPage* page, const char16_t* pattern, int32_t matchCase,
                                   int32_t wholeWord) {
  page->hits.Reset();
  uint32_t* folded = KLVFoldPattern(pattern, matchCase);
  if (!folded) return pattern && PatternLength(pattern) > 0 ? 1 : 0;
  const CPDFTextChar* records = page->text.records.Data();
  const int32_t count = page->text.Count();
  // The matcher stops where the records end; a lam-alef ligature or a character of several forms
  // lets a match take fewer records than the pattern has code points.
  for (int32_t i = 0; i < count;) {
    const int32_t matched = KLVMatchAt(folded, records + i, count - i, matchCase);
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
  KLFree(folded);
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
                          int32_t newWholeWord, int32_t direction) {
  if (layout->slots.Empty()) return;
  const int32_t startPage = direction == kUp ? layout->PageAtPoint(layout->viewWidth - 1, layout->viewHeight - 1)
                                             : layout->PageAtPoint(0, 0);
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
