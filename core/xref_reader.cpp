// Reading cross-reference sections into the object store.
#include "core/pdf_parser.h"

// No section reader is built yet: every pending section fails to load and stays on the stack,
// so only entries set directly (or by a scan) are known.
int32_t CPDFParser::LoadXRefSection(int64_t position) {
  (void)position;
  return 0;
}
