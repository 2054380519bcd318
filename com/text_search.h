// Text search of the viewer: a page's text as the text target collects it, and the matching of a
// pattern against it. Pattern and page are compared in one normal form: each character's
// compatibility decomposition (a full-width letter, a ligature, a mathematical letter or a
// precomposed accent reads as its plain letters and marks) and, without match case, its Unicode
// case folding, so that text typed or spelled in any of these forms finds what the page shows.
// A match covers whole characters of the page. The records of a page are matched in reading
// order; white space in the pattern matches a run of line-break records, a word hyphenated at
// the end of a line reads as the word, and without match case Arabic letters match their
// presentation forms. A layout's search state steps from hit to hit: within the matched page on
// the window thread, to further pages on the render thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/array.h"
#include "core/unicode_fold.h"
#include "platform/kernel.h"
#include "render/text_target.h"

class CKLVLayout;
class CKLVPageSlot;
class CPDFDoc;
class CPDFPage;
struct CKLVDrawContext;

// A half-open range of record indices.
struct CKLVSearchHit {
  int32_t first;
  int32_t end;
};

// The units of records first .. end - 1 of `text` (clamped to its records), NUL-terminated, from
// KLAlloc (the caller frees it with KLFree); null for an empty range or without memory.
char16_t* KLVRecordUnits(const CPDFGRenderText& text, int32_t first, int32_t end);

// The extracted text of one page with the hits of the current pattern.
class CKLVSearchPage {
 public:
  // The hit list grows by this many entries at a time.
  static constexpr int32_t kHitStep = 8;

  CKLVSearchPage() = default;
  CKLVSearchPage(const CKLVSearchPage&) = delete;
  CKLVSearchPage& operator=(const CKLVSearchPage&) = delete;

  int32_t HitCount() const { return static_cast<int32_t>(hits.Count()); }
  // KLVRecordUnits of the page's text.
  char16_t* GetText(int32_t first, int32_t end) const { return KLVRecordUnits(text, first, end); }

  CKLArray<CKLVSearchHit> hits;
  CPDFGRenderText text;
};

// The search state of a layout. The window thread writes it only while no step runs (idle, or
// after waiting for the done event) and sets idle to 0 just before posting a step; the render
// thread owns it from then until it sets the done event. Setting idle to 1 asks a running step to
// stop before its next page.
class CKLVSearchJob {
 public:
  // Units of the pattern field, terminator included.
  static constexpr int32_t kPatternUnits = 256;
  enum : int32_t { kDown = 1, kUp = -1 };
  // What a step asked for on the window thread comes to.
  enum StepResult : int32_t { kNotFound = 0, kFound = 1, kPending = 2 };
  // Constant alpha of the hit tint.
  static constexpr uint8_t kHitAlpha = 144;

  CKLVSearchJob() = default;
  CKLVSearchJob(const CKLVSearchJob&) = delete;
  CKLVSearchJob& operator=(const CKLVSearchJob&) = delete;

  // Fills the page's hit list with the non-overlapping matches of the NUL-terminated pattern,
  // folded first. 0 with an empty list for an empty pattern, or one of kPatternUnits or more
  // units, which is refused rather than cut; else 1. With whole word, no letter, digit or
  // combining mark of any script or plane stands right before or after a hit.
  static int32_t FindMatches(CKLVSearchPage* page, const char16_t* pattern, int32_t matchCase,
                             int32_t wholeWord);

  // A new text page of `page` matched against the pattern, or null without memory. The content
  // is loaded and unloaded again inside, so the caller only releases the page; a page that does
  // not load gives no records.
  static CKLVSearchPage* ExtractPage(CPDFDoc* doc, CPDFPage* page, const char16_t* pattern,
                                     int32_t matchCase, int32_t wholeWord, int32_t* cancel);

  // Window thread: a new search of the layout's document in `direction` (kDown or kUp) from the
  // page shown: downwards from the start of the page at the view's top-left, upwards from the end
  // of the page at its bottom-right, so that either way every page in view is searched first. A
  // pattern of kPatternUnits or more units is refused: the pattern stays empty.
  static void Start(CKLVLayout* layout, const char16_t* pattern, int32_t matchCase,
                    int32_t wholeWord, int32_t direction);
  // Window thread: the next hit in `direction` (kDown or kUp). Within the matched page the answer
  // is at once (the callback told, the view scrolled to a found hit); else a step is posted to the
  // render thread, which answers with WM_KLV_NOTIFY (2, found).
  static StepResult Step(CKLVLayout* layout, int32_t direction);

  // Render thread: steps to the next page with a hit in the stored direction; 1 found, 0 not.
  // Sets the done event when it ends.
  int32_t Run();
  // The step was dropped before it ran (its thread is gone): sets the done event all the same.
  void Abandon();
  // Stops a running step and waits for it; empties the pattern and gives back the text and the
  // engine page. The page index, hit index and hit count stay.
  void Reset();
  // Window thread: waits for a running step to end and marks the state idle.
  void WaitIdle();
  // The current page's hit as the view rectangles of its runs, tinted or inverted.
  void DrawHit(const CKLVDrawContext& context, const CKLVPageSlot& slot, int32_t hit, int32_t sx,
               int32_t sy) const;
  void DrawCurrentHit(const CKLVDrawContext& context, const CKLVPageSlot& slot, int32_t hit,
                      int32_t sx, int32_t sy) const;

  char16_t pattern[kPatternUnits] = {};
  int32_t matchCase = 0;
  int32_t wholeWord = 0;
  int32_t pageIndex = 0;  // may run to -1 or the page count at the ends
  int32_t hitIndex = -1;
  int32_t hitCount = 0;
  CPDFPage* page = nullptr;  // held while the text page exists
  CPDFDoc* doc = nullptr;
  CKLVSearchPage* textPage = nullptr;
  int32_t direction = kDown;
  std::atomic<int32_t> idle{1};
  HANDLE done = nullptr;  // auto-reset; owned by the layout

 private:
  // Frees the text page and gives back the engine page.
  void DropPage();
  // Takes the next page in the direction when there is none; false when the loop must go on.
  bool NextPageHasHit(int32_t pages);
  // Calls `paint` with each non-empty view rectangle of hit `hit`'s runs.
  template <typename Paint>
  void ForEachRun(const CKLVPageSlot& slot, int32_t hit, int32_t sx, int32_t sy, Paint paint) const;
};

// Calls `emit` with each run of records first .. end - 1: a record joins the run before it when it
// lies on the same line box and its x range reaches the run's within half its height.
template <typename Emit>
void KLVForEachTextRun(const CPDFTextChar* records, int32_t first, int32_t end, Emit emit) {
  if (first >= end) return;
  CPDFTextChar run = records[first];
  for (int32_t k = first + 1; k < end; ++k) {
    const CPDFTextChar& c = records[k];
    const int64_t half = (int64_t{c.y1} - c.y0) >> 1;
    if (c.y0 == run.y0 && c.y1 == run.y1 && c.x0 < run.x1 + half && run.x0 - half < c.x1) {
      run.x0 = c.x0 < run.x0 ? c.x0 : run.x0;
      run.x1 = c.x1 > run.x1 ? c.x1 : run.x1;
    } else {
      emit(run);
      run = c;
    }
  }
  emit(run);
}

// The code points that character `c` reads as in search (see the top), caseless or not: a
// private-use character as what the fonts' glyph names spell it (a small capital as its letter),
// every other as KLFoldCharacter gives it. Returns their count.
int32_t KLVFoldCharacter(uint32_t c, bool caseless, uint32_t out[kKLFoldMax]);

// The NUL-terminated pattern as search compares it: each character folded (caseless without
// match case), the marks in canonical order, 0-terminated, from KLAlloc (the caller frees it with
// KLFree). Null for an empty pattern, one of CKLVSearchJob::kPatternUnits or more units, or
// without memory.
uint32_t* KLVFoldPattern(const char16_t* pattern, int32_t matchCase);

// Matches the folded pattern against `count` records from `records`: the index (from `records`)
// of the record after the match, or -1. Each character of the records matches as a whole; the
// match ends before no mark of its last one. A hyphen that ends a line is passed over, with the
// line break, where a word goes on in the next line. Without match case a lam followed by an
// alef in the pattern matches one lam-alef ligature record.
int32_t KLVMatchAt(const uint32_t* pattern, const CPDFTextChar* records, int32_t count, int32_t matchCase);
