// CPDFDest: a destination (a page and a view of it) parsed from a destination array, or the name
// of a named destination when the value is a name or a string. GoTo, GoToR and GoToE actions
// embed one; a bare Dest is held as a GoTo action.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/fixed.h"
#include "core/pdf_obj.h"
#include "core/rect.h"

class CPDFParser;

class CPDFDest {
 public:
  // Fit modes, in the order of their names.
  enum : int32_t { kNoFit = 0, kXYZ, kFit, kFitH, kFitV, kFitR, kFitB, kFitBH, kFitBV };

  CPDFDest() { position.SetEmpty(); }
  CPDFDest(const CPDFDest&) = delete;
  CPDFDest& operator=(const CPDFDest&) = delete;

  // Fills the record from a value (a reference is fetched through `store` when one is given);
  // a null value counts as null.
  void Load(CPDFParser* store, const CPDFObj* value);

  int32_t pageIndex = -1;    // an integer page (remote destinations)
  CPDFRef pageRef = {0, 0};  // a page object
  CKLBytes name;             // a named destination
  // x0 left, y0 top (or bottom for FitR), x1 right, y1 top (FitR); a coordinate the fit mode
  // does not give, or that is left null, stays at its empty value.
  CKLRect position;
  CKLFixed zoom = CKLFixed::kOne;
  int32_t fitMode = kNoFit;
};

// What of a destination sets the view on its page, kept apart from the destination (which its
// action owns): the fit mode and the coordinates. A view made empty names no part of the page.
struct CPDFDestView {
  CPDFDestView() { position.SetEmpty(); }
  explicit CPDFDestView(const CPDFDest& dest) : fitMode(dest.fitMode), position(dest.position) {}

  int32_t fitMode = CPDFDest::kNoFit;
  CKLRect position;
};
