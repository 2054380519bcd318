// Form XObjects and soft masks wait for the content interpreter; until then they draw nothing.
#include "render/painter_target.h"

void CPDFGRenderPainter::DrawForm(CPDFForm*, CPDFResources*) {}

void CPDFGRenderPainter::SetSoftMask(CPDFForm*, uint8_t, const CKLFixed*, int32_t, CPDFFunction*, CPDFResources*) {}
