/*
 * Keeps the position, range, page and visibility of each window's two scroll bars in the window
 * table, under the Win32 names. Lookups and the use of the bar they yield stay under one hold of
 * KLUserLock. Changes to range, page or position are stored first and then clamped together. The
 * redraw arguments are ignored.
 */
#include <algorithm>

#include "platform/window_table.h"

namespace {

// The caller must hold KLUserLock; SB_CTL and SB_BOTH give null, as neither indexes a bar.
KLScrollBar* FindBar(HWND window, int bar) {
  KLWindow* w = KLFindWindow(window);
  if (w == nullptr || (bar != SB_HORZ && bar != SB_VERT)) return nullptr;
  return &w->bars[bar];
}

// The page is at most the range; the position lies in [min, max - max(page - 1, 0)].
void Clamp(KLScrollBar& b) {
  // In 64 bits, as a range over all of int has 2^32 positions; a maximum below the minimum counts
  // as none.
  const int64_t range = std::max<int64_t>(int64_t{b.max} - b.min + 1, 0);
  if (b.page > range) b.page = static_cast<UINT>(range);
  // Range 0 to 99 with page 10 ends at 90. The floor at min keeps the clamp's bounds in order when
  // max is below min.
  const int64_t last = std::max<int64_t>(int64_t{b.max} - std::max<int64_t>(int64_t{b.page} - 1, 0), b.min);
  b.pos = static_cast<int>(std::clamp<int64_t>(b.pos, b.min, last));
}

}  // namespace

int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL) {
  if (info == nullptr || info->cbSize != sizeof(SCROLLINFO)) return 0;
  std::lock_guard<std::mutex> lock(KLUserLock());
  KLScrollBar* b = FindBar(window, bar);
  if (b == nullptr) return 0;
  if (info->fMask & SIF_RANGE) {
    b->min = info->nMin;
    b->max = info->nMax;
  }
  if (info->fMask & SIF_PAGE) b->page = info->nPage;
  if (info->fMask & SIF_POS) b->pos = info->nPos;
  // Even a new range or page alone can move the position.
  Clamp(*b);
  return b->pos;
}

// No thumb is ever dragged here, so the track position is the position.
BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO* info) {
  if (info == nullptr || info->cbSize != sizeof(SCROLLINFO) || (info->fMask & SIF_ALL) == 0) return FALSE;
  std::lock_guard<std::mutex> lock(KLUserLock());
  const KLScrollBar* b = FindBar(window, bar);
  if (b == nullptr) return FALSE;
  if (info->fMask & SIF_RANGE) {
    info->nMin = b->min;
    info->nMax = b->max;
  }
  if (info->fMask & SIF_PAGE) info->nPage = b->page;
  if (info->fMask & SIF_POS) info->nPos = b->pos;
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = b->pos;
  return TRUE;
}

int SetScrollPos(HWND window, int bar, int position, BOOL) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  KLScrollBar* b = FindBar(window, bar);
  if (b == nullptr) return 0;
  const int previous = b->pos;
  b->pos = position;
  Clamp(*b);
  return previous;
}

int GetScrollPos(HWND window, int bar) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  const KLScrollBar* b = FindBar(window, bar);
  return b != nullptr ? b->pos : 0;
}

BOOL ShowScrollBar(HWND window, int bar, BOOL show) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  KLWindow* w = KLFindWindow(window);
  // SB_CTL lies between SB_VERT and SB_BOTH, so the bounds alone would let it through.
  if (w == nullptr || bar < SB_HORZ || bar > SB_BOTH || bar == SB_CTL) return FALSE;
  for (int b = SB_HORZ; b <= SB_VERT; ++b) {
    if (bar == b || bar == SB_BOTH) w->bars[b].shown = show != FALSE;
  }
  return TRUE;
}

BOOL EnableScrollBar(HWND window, UINT bar, UINT arrows) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  KLWindow* w = KLFindWindow(window);
  // Being unsigned, a negative bar arrives as a huge value and fails the upper bound.
  if (w == nullptr || bar > SB_BOTH || bar == SB_CTL) return FALSE;
  for (UINT b = SB_HORZ; b <= SB_VERT; ++b) {
    if (bar == b || bar == SB_BOTH) w->bars[b].arrowsDisabled = arrows;
  }
  return TRUE;
}
