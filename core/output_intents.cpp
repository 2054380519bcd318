// Output intents and the PDF/A identification of the XMP metadata: what the writer needs to know
// to keep or add a PDF/A output intent.
#include <cstring>

#include "core/memory.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/string_util.h"
#include "filters/pdf_stream.h"

namespace {

// An ICC profile header names its colour space in bytes 16 to 19.
constexpr int32_t kProfileHeaderRead = 256;
constexpr int32_t kColorSpaceField = 16;
// Metadata is searched in its first 8 MiB.
constexpr int64_t kMetadataLimit = 0x800000;
// Each property is written as an element or, as many writers do, as an attribute of its
// description element.
constexpr char kPartTag[] = "<pdfaid:part>";
constexpr char kPartAttribute[] = "pdfaid:part";
constexpr char kConformanceTag[] = "<pdfaid:conformance>";
constexpr char kConformanceAttribute[] = "pdfaid:conformance";
// The part field is four bits wide.
constexpr int32_t kLargestPart = 15;

int32_t ProfileColorFlag(const uint8_t* field) {
  if (std::memcmp(field, "GRAY", 4) == 0) return CPDFParser::kIntentGray;
  if (std::memcmp(field, "RGB ", 4) == 0) return CPDFParser::kIntentRGB;
  if (std::memcmp(field, "CMY ", 4) == 0 || std::memcmp(field, "CMYK", 4) == 0) {
    return CPDFParser::kIntentCMYK;
  }
  return CPDFParser::kIntentOther;
}

// The part number after the tag, or 0 when it does not fit the field (signs, wrapping values and
// numbers above 15 included).
int32_t PartNumber(const char* text) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  int32_t digits = 0;
  while (p[digits] >= '0' && p[digits] <= '9') ++digits;
  if (digits == 0 || digits > 9) return 0;
  const int32_t part = KLAtoi(text);
  return part >= 1 && part <= kLargestPart ? part : 0;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the property's value starts: after the element's start tag, else inside the quotes of
// the attribute; null when the text has neither.
template <size_t TagSize, size_t AttributeSize>
const char* PropertyValue(const char* text, const char (&tag)[TagSize],
                          const char (&attribute)[AttributeSize]) {
  if (const char* element = std::strstr(text, tag)) return element + TagSize - 1;
  for (const char* p = std::strstr(text, attribute); p; p = std::strstr(p, attribute)) {
    p += AttributeSize - 1;
    while (IsXmlSpace(*p)) ++p;
    if (*p != '=') continue;
    ++p;
    while (IsXmlSpace(*p)) ++p;
    if (*p == '\'' || *p == '"') return p + 1;
  }
  return nullptr;
}

int32_t ConformanceBits(char level) {
  switch (level) {
    case 'A':
    case 'a':
      return 0x1000;
    case 'B':
    case 'b':
      return 0x2000;
    case 'U':
    case 'u':
      return 0x3000;
    default:
      return 0;
  }
}

}  // namespace

void CPDFParser::LoadOutputIntents(const CPDFArray* intents) {
  if (!intents) return;
  for (int32_t i = 0; i < intents->count; ++i) {
    CPDFObj intent;
    CopyResolved(this, intent, &intents->items[i]);
    if (intent.tag != PDFOBJ_DICT) continue;
    CPDFObj profile;
    CopyResolved(this, profile, intent.dict->Find("DestOutputProfile"));
    if (profile.tag != PDFOBJ_STREAM) continue;
    CPDFStream* stage = OpenStream(profile.stream);
    if (!stage) continue;
    uint8_t header[kProfileHeaderRead];
    const int64_t got = kl_filters::ReadFully(stage, header, kProfileHeaderRead);
    delete stage;
    // A profile too short to name its colour space says nothing about the intent.
    if (got >= kColorSpaceField + 4)
      outputIntentColors |= ProfileColorFlag(header + kColorSpaceField);
  }
}

void CPDFParser::LoadPDFAId(const CPDFDict* catalog) {
  if (!catalog) return;
  CPDFObj metadata;
  CopyResolved(this, metadata, catalog->Find("Metadata"));
  if (metadata.tag != PDFOBJ_STREAM) return;
  CPDFStream* stage = OpenStream(metadata.stream);
  if (!stage) return;
  int64_t length = 0;
  uint8_t* data = CPDFStream::ReadAll(stage, kMetadataLimit, &length);
  delete stage;
  if (!data) return;
  // ReadAll ends the bytes with a 0; a 0 inside the packet ends the search there.
  const char* text = reinterpret_cast<const char*>(data);
  const char* value = PropertyValue(text, kPartTag, kPartAttribute);
  const int32_t part = value ? PartNumber(value) : 0;
  // A part that cannot be recorded counts as none, and so does its level.
  if (part) {
    flags |= part << 8;
    const char* level = PropertyValue(text, kConformanceTag, kConformanceAttribute);
    if (level) flags |= ConformanceBits(*level);
  }
  KLFree(data);
}

bool CPDFParser::IsPDFAOutputCandidate() const {
  return (flags & kFlagPDFAPart) == 0x100 &&
         (outputIntentColors & (kIntentGray | kIntentRGB | kIntentCMYK)) != 0;
}
