// CPDFStorePatch: changes to the object store that last while one operation reads through them
// and are then taken back as if never made: objects whose value is replaced in memory and new
// objects under numbers of their own. A complete copy is written through one (the page tree it
// holds mended), while the document, and any later update of its file, stay as they were.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/pdf_obj.h"
#include "core/xref_entry.h"

class CPDFParser;

class CPDFStorePatch {
 public:
  explicit CPDFStorePatch(CPDFParser* store);
  // Takes every change back.
  ~CPDFStorePatch() { Revert(); }
  CPDFStorePatch(const CPDFStorePatch&) = delete;
  CPDFStorePatch& operator=(const CPDFStorePatch&) = delete;

  // Object `ref` reads as `value` until the patch is taken back; false when it cannot.
  bool Replace(const CPDFRef& ref, const CPDFObj& value);
  // A new object of `value`, numbered above every number the store knows; {0, 0} when none can
  // be made.
  CPDFRef Add(const CPDFObj& value);
  // Takes every change back, the last first; the patch then changes nothing more.
  void Revert();

 private:
  // What one change replaced: the number's entry, and the value and marks of the slot it had in
  // memory before (hadSlot), which the change took over. A fresh number was free before: no
  // reference names it.
  struct Undo {
    int32_t number;
    bool fresh;
    CPDFXRefEntry entry;
    bool hadSlot;
    CPDFObj value;
    bool unsaved;
    bool otherChange;
  };
  // Records what a change of object `ref` replaces and makes the change; false when it cannot.
  bool Set(const CPDFRef& ref, const CPDFObj& value, bool fresh);

  CPDFParser* store_;  // null once taken back
  CKLArray<Undo> undo_;
  // The store's slots and numbering as they were.
  int64_t slots_;
  int32_t nextObjNum_;
  int64_t largestNumber_;
  int64_t lowFree_;
  bool numbersExhausted_;
};
