// CPDFCSBase::Create: a colour space from its name or array.
#include "content/color_space_factory.h"

#include <cstring>
#include <new>

#include "content/cie_color_space.h"
#include "content/color_space.h"
#include "content/derived_color_space.h"
#include "core/limits.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"

namespace {

// Builds colour spaces by recursion: KLCreateColorSpace resolves the value, then a name goes to
// ByName and an array to ByArray, which picks the class by the first element. A Pattern array
// comes back to KLCreateColorSpace for its underlying space, and the depth passed along bounds
// that recursion. Null reports failure at every level, and the caller owns what is returned.
bool NameIs(const char* name, const char* a, const char* b, const char* c) {
  return std::strcmp(name, a) == 0 || std::strcmp(name, b) == 0 || std::strcmp(name, c) == 0;
}

// A device space or Pattern for a name; null for any other name.
CPDFCSBase* ByName(const char* name) {
  if (NameIs(name, "DeviceGray", "DefaultGray", "G")) return new (std::nothrow) CPDFCSDeviceGray;
  if (NameIs(name, "DeviceRGB", "DefaultRGB", "RGB")) return new (std::nothrow) CPDFCSDeviceRGB;
  if (NameIs(name, "DeviceCMYK", "DefaultCMYK", "CMYK")) return new (std::nothrow) CPDFCSDeviceCMYK;
  if (std::strcmp(name, "Pattern") == 0) return new (std::nothrow) CPDFCSPattern;
  return nullptr;
}

// [/Pattern] or [/Pattern underlying].
CPDFCSBase* PatternOf(const CPDFArray* array, CPDFParser* parser, int depth) {
  if (array->count == 1) return new (std::nothrow) CPDFCSPattern;
  if (array->count != 2) return nullptr;
  // For a Pattern array that contains itself, depth grows by one per round until
  // KLCreateColorSpace returns null, and that null then passes back through every level.
  CPDFCSBase* underlying = KLCreateColorSpace(array->At(1), parser, depth + 1);
  if (!underlying) return nullptr;
  CPDFCSBase* pattern = new (std::nothrow) CPDFCSPattern(underlying);
  // When the allocation fails the constructor never runs, so the underlying space has no other
  // owner yet.
  if (!pattern) delete underlying;
  return pattern;
}

// Makes a space of class T and loads it; null (the half-made space deleted) when loading fails.
template <class T, class... Extra>
CPDFCSBase* Loaded(const CPDFArray* array, CPDFParser* parser, Extra... extra) {
  T* space = new (std::nothrow) T;
  if (space && !space->Load(array, parser, extra...)) {
    delete space;
    return nullptr;
  }
  return space;
}

CPDFCSBase* ByArray(const CPDFArray* array, CPDFParser* parser, int depth) {
  CPDFObj first;
  CPDFParser::CopyResolved(parser, first, array->At(0));
  if (first.tag != PDFOBJ_NAME) return nullptr;
  const char* name = first.name;
  // Must come before ByName, which also knows "Pattern" but would drop the underlying space.
  if (std::strcmp(name, "Pattern") == 0) return PatternOf(array, parser, depth);
  // A device name in an array, as in [/DeviceRGB], works like the bare name; later elements are
  // ignored.
  if (CPDFCSBase* device = ByName(name)) return device;
  if (std::strcmp(name, "CalGray") == 0) return Loaded<CPDFCSCalGray>(array, parser);
  if (std::strcmp(name, "CalRGB") == 0) return Loaded<CPDFCSCalRGB>(array, parser);
  if (std::strcmp(name, "Lab") == 0) return Loaded<CPDFCSLab>(array, parser);
  if (std::strcmp(name, "ICCBased") == 0) return Loaded<CPDFCSICCBased>(array, parser, depth);
  if (std::strcmp(name, "Indexed") == 0 || std::strcmp(name, "I") == 0)
    return Loaded<CPDFCSIndexed>(array, parser, depth);
  if (std::strcmp(name, "Separation") == 0) return Loaded<CPDFCSSeparation>(array, parser, depth);
  if (std::strcmp(name, "DeviceN") == 0) return Loaded<CPDFCSDeviceN>(array, parser, depth);
  return nullptr;
}

}  // namespace

CPDFCSBase* KLCreateColorSpace(const CPDFObj* value, CPDFParser* parser, int depth) {
  if (!value || depth > kl_limits::kMaxColorSpaceNesting) return nullptr;
  // Declared outside the branch because value points to it until the function returns.
  CPDFObj resolved;
  if (value->tag == PDFOBJ_REF) {
    if (!parser) return nullptr;
    parser->FetchObject(resolved, value->ref);
    value = &resolved;
  }
  // Only one fetch is made: a value that is still a reference here yields null.
  if (value->tag == PDFOBJ_NAME) return ByName(value->name);
  if (value->tag == PDFOBJ_ARRAY) return ByArray(value->array, parser, depth);
  return nullptr;
}

CPDFCSBase* CPDFCSBase::Create(const CPDFObj* value, CPDFParser* parser) {
  return KLCreateColorSpace(value, parser, 0);
}
