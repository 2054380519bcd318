// Character maps that font dictionaries carry as streams: a ToUnicode map and an embedded
// encoding CMap, each parsed into a new map with one reference, its named parent ("usecmap")
// taken from the document's predefined maps.
#pragma once

class CPDFParser;
class CPDFObj;
class CPDFCMap;
class CPDFUMap;

// The map of a ToUnicode value; null when the value is not a stream that opens, or when its data
// is DCT or JPX coded (then *imageCoded is set: such a font has no text map at all).
CPDFUMap* KLParseToUnicode(CPDFParser* store, const CPDFObj* value, bool* imageCoded);

// True when a ToUnicode value is a name beginning Identity (Identity-H and the like): each code
// is its own text.
bool KLIsIdentityToUnicode(const CPDFObj* value);

// The CMap of an Encoding stream; null when the value is not a stream that opens.
CPDFCMap* KLParseCMapStream(CPDFParser* store, const CPDFObj* value);
