// CPDFAnnotBorder: the border style (BS) of the annotations that draw a border: width, style and
// dash pattern, read from and written to a BS dictionary.
#pragma once

#include <cstdint>

#include "core/fixed.h"

class CPDFDict;
class CPDFParser;

class CPDFAnnotBorder {
 public:
  // Styles, in the order of the S names S, D, B, I, U.
  enum : int32_t { kSolid = 0, kDashed, kBeveled, kInset, kUnderline };

  CPDFAnnotBorder();
  ~CPDFAnnotBorder();
  CPDFAnnotBorder(const CPDFAnnotBorder&) = delete;
  CPDFAnnotBorder& operator=(const CPDFAnnotBorder&) = delete;

  // Back to width 1, solid, one dash value of 3.
  void Reset();
  // Resets, then reads W, S and D of `bs` (a resolved BS dictionary).
  void Read(CPDFParser* store, const CPDFDict* bs);
  // The border of an annotation dictionary: BS when it is a dictionary, else the older Border
  // array [h v width] with an optional dash array, else the defaults.
  void ReadOfAnnot(CPDFParser* store, const CPDFDict* annot);
  // Writes into `bs`, a BS dictionary as a file holds it (or an empty one), those of W, S and D
  // that it does not read as already, so that the entries that stay keep the file's digits.
  // False when an entry could not be made.
  bool WriteChanges(CPDFParser* store, CPDFDict* bs) const;
  // Host values: count 0 removes the dash (solid); otherwise the values become the dash array
  // and the style dashed. False, with nothing changed, for a negative count, more values than a
  // PDF array holds, null values with a positive count, or a value that is not finite or
  // outside the fixed-point range.
  bool SetDash(const float* values, int32_t count);
  // False, with nothing changed, for a width that is not finite or outside the fixed-point range.
  static bool FixedFromHost(float value, CKLFixed* out);
  // A copy of `other`; false, with nothing changed, when its dash cannot be copied.
  bool CopyFrom(const CPDFAnnotBorder& other);
  void Swap(CPDFAnnotBorder& other);

  CKLFixed width = CKLFixed::kOne;
  int32_t style = kSolid;
  CKLFixed* dash = nullptr;  // owned, `dashCount` values
  int32_t dashCount = 0;
};
