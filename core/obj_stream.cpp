// Object streams: compressed objects decoded once per document.
#include "core/pdf_parser.h"

// No object-stream reader is built yet: compressed objects cannot be had.
CPDFObjStm* CPDFParser::GetObjectStream(int64_t position, int32_t number) {
  (void)position;
  (void)number;
  return nullptr;
}
