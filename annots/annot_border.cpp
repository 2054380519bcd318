#include "annots/annot_border.h"

#include <cmath>
#include <new>

#include "core/pdf_obj.h"
#include "core/pdf_parser.h"

CPDFAnnotBorder::CPDFAnnotBorder() { Reset(); }

CPDFAnnotBorder::~CPDFAnnotBorder() { delete[] dash; }

void CPDFAnnotBorder::Reset() {
  width = CKLFixed::kOne;
  style = kSolid;
  delete[] dash;
  dash = new (std::nothrow) CKLFixed[1];
  dashCount = dash ? 1 : 0;
  if (dash) dash[0] = 3 * CKLFixed::kOne;
}
