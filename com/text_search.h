// Text search of the viewer: a page's text as the text target collects it, and the matching of a
// pattern against it. The records of a page are matched in reading order; white space in the
// pattern matches a run of line-break records, and without match case letters match across case
// and across the presentation forms of Arabic.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "render/text_target.h"

class CPDFDoc;
class CPDFPage;

// A half-open range of record indices.
struct CKLVSearchHit {
  int32_t first;
  int32_t end;
};

// The extracted text of one page with the hits of the current pattern.
class CKLVSearchPage {
 public:
  // The hit list grows by this many entries at a time.
  static constexpr int32_t kHitStep = 8;

  CKLVSearchPage() = default;
  CKLVSearchPage(const CKLVSearchPage&) = delete;
  CKLVSearchPage& operator=(const CKLVSearchPage&) = delete;

  int32_t HitCount() const { return static_cast<int32_t>(hits.Count()); }
  // The units of records first .. end - 1 (clamped to the records), NUL-terminated, from KLAlloc
  // (the caller frees it with KLFree); null for an empty range or without memory.
  char16_t* GetText(int32_t first, int32_t end) const;

  CKLArray<CKLVSearchHit> hits;
  CPDFGRenderText text;
};

class CKLVSearchJob {
 public:
  // Units of the pattern field, terminator included.
  static constexpr int32_t kPatternUnits = 256;

  // Fills the page's hit list with the non-overlapping matches of the NUL-terminated pattern.
  // 0 with an empty list for an empty pattern, or one of kPatternUnits or more units, which is
  // refused rather than cut; else 1.
  static int32_t FindMatches(CKLVSearchPage* page, const char16_t* pattern, int32_t matchCase,
                             int32_t wholeWord);

  // A new text page of `page` matched against the pattern, or null without memory. The content
  // is loaded and unloaded again inside, so the caller only releases the page; a page that does
  // not load gives no records.
  static CKLVSearchPage* ExtractPage(CPDFDoc* doc, CPDFPage* page, const char16_t* pattern,
                                     int32_t matchCase, int32_t wholeWord, int32_t* cancel);
};

// Matches the pattern without match case against `count` records from `records`: the index (from
// `records`) of the record after the match, or -1. A lam followed by an alef in the pattern
// matches one lam-alef ligature record.
int32_t KLVMatchAt(const char16_t* pattern, const CPDFTextChar* records, int32_t count);
