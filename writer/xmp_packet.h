// XMP metadata for PDF/A output: a packet built from the Info dictionary, an existing packet
// brought up to date in place, and the XMP form of a PDF date.
#pragma once

#include <cstdint>

class CPDFObj;
class CPDFParser;

namespace kl_xmp {

// Bytes an Info value may take in a packet once converted; a longer one is cut at a character.
inline constexpr int32_t kFieldMax = 503;
// Bytes of an XMP date with its zone, and the NUL.
inline constexpr int32_t kDateSize = 26;

}  // namespace kl_xmp

// A packet holding the PDF/A identification, the Info values present and the PDF/A extension
// schema. The identification is part 1, conformance B unless useDefault is 0 and the store records
// both a part and a conformance. Returns the text (from KLAlloc, a NUL after it; the caller frees)
// with its length in bytes, or null when memory runs out.
uint8_t* BuildXmpPacket(int32_t useDefault, CPDFParser* store, const CPDFObj* info, int32_t* length);

// The XMP date (19 characters, 25 with a zone) of an XML-escaped PDF date. A field missing from
// the date takes its default (1900-01-01T00:00:00); a field cut short by the end of the text or by
// a non-digit takes its default, and so does everything after it.
void PdfDateToXmpDate(char out[kl_xmp::kDateSize], const char* escaped);

// What an update of an existing packet brings up to date from Info.
enum class KLXmpUpdate {
  // For PDF/A output: the identification, the modify date, the creation date, the creator tool
  // and the producer, each added where the packet lacks it, and the metadata date where it has one.
  kPDFA,
  // For every save: the modify and metadata dates, where the packet has them.
  kDates,
};

// The existing packet `text` (length bytes) with what `what` names brought up to date from Info
// (the metadata date takes the modification date); everything else is kept byte for byte. For
// PDF/A, the identification becomes the store's recorded part and conformance, part 1 and B where
// the store records none and the packet declares none; a declaration the store does not record
// stays. Null when the text is not a well-formed XMP packet or memory runs out.
uint8_t* UpdateXmpPacket(CPDFParser* store, const CPDFObj* info, const uint8_t* text, int32_t length,
                         int32_t* outLength, KLXmpUpdate what = KLXmpUpdate::kPDFA);
