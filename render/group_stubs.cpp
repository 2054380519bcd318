/*
 * Defines DrawGroup for the RGBA and gray targets with empty bodies.
 */
#include "render/gray_target.h"
#include "render/rgba_target.h"

void CPDFGRenderRGBA::DrawGroup(CPDFForm*, CPDFResources*) {}
void CPDFGRenderGray::DrawGroup(CPDFForm*, CPDFResources*) {}
