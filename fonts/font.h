// The font base class as the document's object store sees it: the font's object reference and
// the two operations the store calls. The font classes themselves come with the font code.
#pragma once

#include <cstdint>

#include "core/pdf_obj.h"

class CPDFParser;

class CPDFFont {
 public:
  virtual ~CPDFFont() = default;
  // Writes the font's embedded data into the document before a save.
  virtual void BuildEmbeddedFont(CPDFParser* store) = 0;

  int32_t objNum = 0;
  CPDFRef objRef = {};
};
