/*
 * Reads one graphics-state parameter dictionary into plain fields, so that whoever applies it
 * needs no further lookups for them. Load resolves the value, resets the simple fields to their
 * unset marks, fills in those whose keys are present, and hands D, the overprint keys and SMask to
 * their own readers. Blend-mode names become indexes through one table. The number arrays, the
 * transfer function and the soft-mask form belong to the object and go with it, while the font is
 * only a counted reference.
 */
#include "content/ext_gstate.h"

#include <cstring>
#include <new>

#include "content/function.h"
#include "content/xobject.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "fonts/font.h"

namespace {

// The position in this table is the blend index, except that Normal at 0 shares index 1 with
// Compatible. Moving an entry changes what PDFBlendModeFromName returns.
constexpr const char* kBlendModes[] = {
    "Normal",    "Compatible", "Multiply",   "Screen",    "Overlay",    "Darken",
    "Lighten",   "ColorDodge", "ColorBurn",  "HardLight", "SoftLight",  "Difference",
    "Exclusion", "Hue",        "Saturation", "Color",     "Luminosity",
};

// The text of a name or string value; null for other kinds.
const char* TextOf(const CPDFObj& v) {
  if (v.tag == PDFOBJ_NAME) return v.name;
  if (v.tag == PDFOBJ_STRING) return v.str.data ? reinterpret_cast<const char*>(v.str.data) : "";
  return nullptr;
}

// `n` numbers of an array into a new block; null (count 0) when there are none or no memory.
CKLFixed* ReadNumbers(CPDFParser* store, const CPDFArray* array, int32_t* count) {
  *count = 0;
  // The count stays 0 on each early return, so a null block never comes with a nonzero count.
  if (!array || array->count <= 0) return nullptr;
  CKLFixed* values = static_cast<CKLFixed*>(KLAlloc(sizeof(CKLFixed) * static_cast<size_t>(array->count)));
  if (!values) return nullptr;
  for (int32_t i = 0; i < array->count; ++i) CPDFParser::GetNumber(store, values[i], array->At(i));
  *count = array->count;
  return values;
}

}  // namespace

uint8_t PDFBlendModeFromName(const char* name) {
  if (!name) return 0;
  for (size_t i = 0; i < sizeof kBlendModes / sizeof kBlendModes[0]; ++i) {
    // The match is exact, case included: "Multiply" gives 2, "multiply" falls through to 0.
    if (std::strcmp(name, kBlendModes[i]) == 0) return static_cast<uint8_t>(i == 0 ? 1 : i);
  }
  return 0;
}

// Each release matches how the member was made: KLAlloc blocks go through KLFree, objects through
// delete, and the font gives back one reference.
CPDFExtGState::~CPDFExtGState() {
  KLFree(dash);
  delete softMaskGroup;
  KLFree(backdrop);
  delete transfer;
  ReleaseFontRef(font);
}

void CPDFExtGState::Load(CPDFParser* store, const CPDFObj* value) {
  if (!value) return;
  CPDFObj resolved;
  // Kept before resolving, since the resolved copy no longer tells which object it came from.
  if (value->tag == PDFOBJ_REF) ref = value->ref;
  CPDFParser::CopyResolved(store, resolved, value);
  if (resolved.tag != PDFOBJ_DICT) return;
  const CPDFDict* dict = resolved.dict;

  lineWidth = miterLimit = kUnsetWidth;
  if (const CPDFObj* v = dict->Find("LW")) CPDFParser::GetNumber(store, lineWidth, v);
  lineCap = static_cast<uint8_t>(CPDFParser::GetInt(store, dict->Find("LC"), kUnsetByte));
  lineJoin = static_cast<uint8_t>(CPDFParser::GetInt(store, dict->Find("LJ"), kUnsetByte));
  if (const CPDFObj* v = dict->Find("ML")) CPDFParser::GetNumber(store, miterLimit, v);

  if (const CPDFObj* bm = dict->Find("BM")) {
    CPDFObj mode;
    CPDFParser::CopyResolved(store, mode, bm);
    blendMode = PDFBlendModeFromName(TextOf(mode));
    if (mode.tag == PDFOBJ_ARRAY) {
      // TextOf gives null for an array, so blendMode is 0 on entry and the first known name wins:
      // [/Foo /Multiply /Screen] tries Foo (0), then stops at Multiply (2).
      for (int32_t i = 0; i < mode.array->count && blendMode == 0; ++i) {
        CPDFObj item;
        CPDFParser::CopyResolved(store, item, mode.array->At(i));
        blendMode = PDFBlendModeFromName(TextOf(item));
      }
    }
  }

  ReadDash(store, dict->Find("D"));
  strokeAlpha = fillAlpha = kUnsetAlpha;
  if (const CPDFObj* v = dict->Find("CA")) CPDFParser::GetNumber(store, strokeAlpha, v);
  if (const CPDFObj* v = dict->Find("ca")) CPDFParser::GetNumber(store, fillAlpha, v);
  ReadOverprint(store, dict);
  alphaIsShape = kUnsetByte;
  if (const CPDFObj* v = dict->Find("AIS")) alphaIsShape = CPDFParser::GetBool(store, v, 0) ? 1 : 0;

  if (const CPDFObj* f = dict->Find("Font")) {
    CPDFObj fontArray;
    CPDFParser::CopyResolved(store, fontArray, f);
    if (fontArray.tag == PDFOBJ_ARRAY && fontArray.array->count == 2) {
      // The old reference is given back before the pointer is overwritten, or a second Load would
      // lose it.
      ReleaseFontRef(font);
      font = CPDFFont::Create(store, fontArray.array->At(0));
      CPDFParser::GetNumber(store, fontSize, fontArray.array->At(1));
    }
  }
  if (const CPDFObj* v = dict->Find("SMask")) ReadSoftMask(store, v);
}

void CPDFExtGState::ReadDash(CPDFParser* store, const CPDFObj* value) {
  KLFree(dash);
  dash = nullptr;
  dashCount = 0;
  dashPhase = 0;
  hasDash = 0;
  if (!value) return;
  CPDFObj d;
  CPDFParser::CopyResolved(store, d, value);
  if (d.tag != PDFOBJ_ARRAY) return;
  if (d.array->count > 1) CPDFParser::GetNumber(store, dashPhase, d.array->At(1));
  const CPDFObj* lengths = d.array->At(0);
  if (!lengths || lengths->tag != PDFOBJ_ARRAY) return;
  // Set before the lengths are read, so an empty array, [[] 0], still counts as a given dash:
  // hasDash 1 with dash null and dashCount 0.
  hasDash = 1;
  dash = ReadNumbers(store, lengths->array, &dashCount);
}

void CPDFExtGState::ReadOverprint(CPDFParser* store, const CPDFDict* dict) {
  strokeOverprint = fillOverprint = overprintMode = kUnsetByte;
  const CPDFObj* stroke = dict->Find("OP");
  const CPDFObj* fill = dict->Find("op");
  if (stroke) strokeOverprint = CPDFParser::GetBool(store, stroke, 0) ? 1 : 0;
  if (fill) {
    fillOverprint = CPDFParser::GetBool(store, fill, 0) ? 1 : 0;
  } else if (stroke) {
    // A lone OP governs filling too: OP true with OPM 1 and no op sets both flags to 1.
    fillOverprint = strokeOverprint;
  }
  overprintMode = static_cast<uint8_t>(CPDFParser::GetInt(store, dict->Find("OPM"), kUnsetByte));
  // Overprint is kept only together with a nonzero overprint mode.
  if (overprintMode == 0 || overprintMode == kUnsetByte) strokeOverprint = fillOverprint = 0;
}

void CPDFExtGState::ReadSoftMask(CPDFParser* store, const CPDFObj* value) {
  CPDFObj mask;
  CPDFParser::CopyResolved(store, mask, value);
  if (mask.IsName("None")) {
    // An explicit None has its own flag, because a null softMaskGroup alone could also mean that
    // SMask was absent.
    softMaskNone = 1;
    return;
  }
  if (mask.tag != PDFOBJ_DICT) return;
  const CPDFDict* dict = mask.dict;
  CPDFObj subtype;
  CPDFParser::CopyResolved(store, subtype, dict->Find("S"));
  softMaskLuminosity = subtype.IsName("Luminosity") ? 1 : 0;
  if (const CPDFObj* tr = dict->Find("TR")) {
    CPDFObj function;
    CPDFParser::CopyResolved(store, function, tr);
    if (!function.IsNull()) transfer = CPDFFunction::Create(&function, store);
  }
  if (const CPDFObj* bc = dict->Find("BC")) {
    CPDFObj backdropArray;
    CPDFParser::CopyResolved(store, backdropArray, bc);
    if (backdropArray.tag == PDFOBJ_ARRAY) backdrop = ReadNumbers(store, backdropArray.array, &backdropCount);
  }
  // Only the G value is stored here; the form is not loaded. Without memory softMaskGroup stays
  // null, though the fields read above keep their values.
  CPDFForm* group = new (std::nothrow) CPDFForm;
  if (!group) return;
  group->store = store;
  CPDFParser::CopyResolved(store, group->value, dict->Find("G"));
  softMaskGroup = group;
}
