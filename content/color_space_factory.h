// Creation of the colour spaces that other colour spaces hold (Indexed bases, alternates and the
// underlying spaces of Pattern spaces), within a bound on their nesting.
#pragma once

class CPDFCSBase;
class CPDFObj;
class CPDFParser;

// As CPDFCSBase::Create for a space nested `depth` levels inside the one being made; null past
// the deepest nesting allowed, which also ends spaces that contain themselves.
CPDFCSBase* KLCreateColorSpace(const CPDFObj* value, CPDFParser* parser, int depth);
