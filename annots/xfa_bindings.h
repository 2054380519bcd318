// XFA event bindings: the fields of an XFA template whose first event submits the form to a
// target or resets it, collected with their dotted paths (".form1.page1.Name") and then put on
// the AcroForm field records those paths name.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/limits.h"

class TiXmlElement;

// One binding. `path` and `text` share one block (KLAlloc): the path, a NUL, the text, a NUL.
struct CPDFXFAEvent {
  char* path;
  const char* text;  // inside the path's block; "" for a reset
  int32_t kind;  // CPDFField::kXFASubmit or CPDFField::kXFAReset
};

class CPDFXFAEventList {
 public:
  // Bytes of the path buffer ReadSubform works in, its NUL included; a name that would not fit
  // is skipped with whatever lies below it.
  static constexpr int32_t kPathCapacity = 512;
  // Deepest subform nesting walked.
  static constexpr int kMaxSubformNesting = kl_limits::kMaxTreeDepth;
  // Bytes the kept bindings may take together; a template naming more adds no further ones.
  static constexpr int64_t kMaxEventBytes = int64_t{16} << 20;

  CPDFXFAEventList() = default;
  ~CPDFXFAEventList() { Clear(); }
  CPDFXFAEventList(const CPDFXFAEventList&) = delete;
  CPDFXFAEventList& operator=(const CPDFXFAEventList&) = delete;

  // Keeps a copy of path and text; false when it cannot.
  bool Add(const char* path, const char* text, int32_t kind);
  void Clear();
  // Collects the bindings below `subform`: `path` (kPathCapacity bytes) holds the `length` bytes
  // of the enclosing subforms' path, which this subform's name, when it has one, extends.
  void ReadSubform(const TiXmlElement* subform, char* path, int32_t length);

  CKLArray<CPDFXFAEvent> events;

 private:
  void ReadSubformAt(const TiXmlElement* subform, char* path, int32_t length, int depth);
  void ReadField(const TiXmlElement* field, char* path, int32_t length);

  int64_t bytes_ = 0;
};

// Most attributes one element of a template may have: TinyXML checks each attribute of an element
// against all earlier ones, so their number costs quadratic time.
inline constexpr int32_t kMaxXmlAttributes = 256;

// True when TinyXML can be given `text`: it parses nested elements by recursion, and would nest
// no deeper than `maxDepth` elements here, nor meet an element with more than kMaxXmlAttributes
// attributes. The scan follows that parser's grammar; text it could read differently (a
// multi-byte lead byte followed by an ASCII byte, a byte-order mark past the start) is refused.
bool KLXmlFitsParser(const char* text, int maxDepth);
