// The rewriting of one show operation on the text target: while its glyphs are stored, the bytes
// of the glyphs whose records fall in an exclusion range are left out of a new TJ array, and the
// distance they covered is moved over with a TJ number, so every kept character keeps its place.
// The new operation is the old one with an empty string or array (it keeps its effect on the text
// state) followed by that TJ; the operation list that owns the record keeps it.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/fixed.h"
#include "core/pdf_obj.h"
#include "render/text_target.h"

class CPDFGRenderText::Rewriter {
 public:
  // Inactive without exclusion ranges or an operation to rewrite.
  Rewriter(CPDFGRenderText* target, bool vertical);
  ~Rewriter();
  Rewriter(const Rewriter&) = delete;
  Rewriter& operator=(const Rewriter&) = delete;

  // What TJ numbers of the new operation scale with: the horizontal font size across, the font
  // size down a column.
  void SetScale(CKLFixed scale) { scale_ = scale; }

  // The steps below cost one test each while the rewriter is inactive.
  // A string (the operand of a string show, or a TJ element) begins.
  void BeginString(const CKLBytes& s) {
    string_ = &s;
    excluding_ = -1;
    keptFrom_ = 0;
  }
  // After the glyph whose bytes begin at `offset` was stored, before the position advances.
  void Glyph(int64_t offset) {
    if (active_) Step(offset);
  }
  // The string's glyphs are all shown: the string, its kept tail, or the move over its excluded
  // tail goes to the new array.
  void EndString() {
    if (active_) CollectString();
  }
  // A TJ element that is not a string.
  void Number(const CPDFObj* item) {
    if (active_) CollectNumber(item);
  }
  // The show is over: a rewritten operation goes to the operation list.
  void Finish() {
    if (active_) Store();
  }

 private:
  void Step(int64_t offset);
  void CollectString();
  void CollectNumber(const CPDFObj* item);
  void Store();
  CKLFixed Position() const;
  void EnsureStream();
  void AppendKept(int64_t from, int64_t to);
  void AppendMove();
  void Appended(int32_t before);

  CPDFGRenderText* t_;
  bool active_;
  bool vertical_;
  CKLFixed scale_ = 0;
  CPDFArray values_;                 // items of the new TJ array
  CKLStreamMem* stream_ = nullptr;   // made when the first exclusion ends or the show ends in one
  bool failed_ = false;              // something could not be written: nothing is stored
  const CKLBytes* string_ = nullptr;
  int64_t excluding_ = -1;           // offset of the glyph that began the running exclusion
  int64_t keptFrom_ = 0;             // start of the kept bytes not yet collected
  CKLFixed saved_ = 0;               // position where the running exclusion began
};
