// The FontDescriptor of a font: metrics, flags and the embedded font program, opened as a face.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "filters/pdf_stream.h"
#include "fonts/font.h"
#include "fonts/font_face.h"
#include "fonts/res_env.h"
#include "fonts/sys_font_table.h"

namespace {

constexpr CKLFixed kTwo = CKLFixed(int64_t{2} << 26);

CKLFixed NumberOr(CPDFParser* store, const CPDFDict* d, const char* key, int64_t def) {
  CKLFixed v = KLWrapShl(def, 26);
  if (const CPDFObj* o = d->Find(key)) CPDFParser::GetNumber(store, v, o);
  return v;
}

// Real values round to the nearest integer.
int32_t IntegerOf(CPDFParser* store, const CPDFObj* value) {
  CPDFObj v;
  CPDFParser::CopyResolved(store, v, value);
  if (v.tag == PDFOBJ_REAL) return static_cast<int32_t>(KLRoundFixed(v.real));
  return v.tag == PDFOBJ_INT ? v.Int32() : 0;
}

// Ascent and Descent are accepted in em only; they are brought to a span of 1000 to 1200.
void NormaliseMetrics(CPDFFontDescriptor& d) {
  if (d.ascent <= 0 || d.ascent > kTwo || d.descent > 0) {
    d.ascent = KLWrapShl(880, 26);
    d.descent = KLWrapShl(-120, 26);
    return;
  }
  const CKLFixed span = d.ascent - d.descent;
  CKLFixed target = 0;
  if (span < KLWrapShl(500, 26)) {
    target = KLWrapShl(1000, 26);
  } else if (span > KLWrapShl(1200, 26)) {
    target = KLWrapShl(1200, 26);
  } else {
    return;
  }
  const CKLFixed factor = CKLFixed::Div(target, span);
  d.ascent = CKLFixed::Mul(d.ascent, factor);
  d.descent = CKLFixed::Mul(d.descent, factor);
}

}  // namespace

void CPDFFont::LoadDescriptor(const CPDFDict* fd) {
  CPDFFontDescriptor& d = descriptor;
  d.flags = 0;
  if (const CPDFObj* v = fd->Find("Flags")) d.flags = static_cast<uint32_t>(CPDFParser::GetInt(owner, v, 0));
  d.italicAngle = 0;
  if (const CPDFObj* v = fd->Find("ItalicAngle")) d.italicAngle = KLWrapShl(IntegerOf(owner, v), 26);
  d.ascent = NumberOr(owner, fd, "Ascent", 880);
  d.descent = NumberOr(owner, fd, "Descent", -120);
  d.missingWidth = NumberOr(owner, fd, "MissingWidth", 0);
  NormaliseMetrics(d);
  d.cidSetRef = {};
  if (const CPDFObj* v = fd->Find("CIDSet"); v && v->tag == PDFOBJ_REF) d.cidSetRef = v->ref;
  d.programSubtype = CPDFFontDescriptor::kNoProgram3;
  if (d.embeddedFace && face == d.embeddedFace) face = nullptr;
  CKLFontFace::Destroy(d.embeddedFace);
  d.embeddedFace = nullptr;
  d.programRef = {};
  KLFree(d.program);
  d.program = nullptr;
  d.programSize = 0;

  const char* key = nullptr;
  const CPDFObj* file = nullptr;
  for (const char* k : {"FontFile", "FontFile2", "FontFile3"}) {
    if ((file = fd->Find(k)) != nullptr) {
      key = k;
      break;
    }
  }
  if (!file) return;
  if (file->tag == PDFOBJ_REF) d.programRef = file->ref;
  CPDFObj stream;
  CPDFParser::CopyResolved(owner, stream, file);
  if (stream.tag != PDFOBJ_STREAM || !owner) return;
  const bool type1 = std::strcmp(key, "FontFile") == 0;
  if (std::strcmp(key, "FontFile3") == 0) {
    CPDFObj subtype;
    if (const CPDFObj* s = stream.stream->dict.Find("Subtype")) CPDFParser::CopyResolved(owner, subtype, s);
    if (subtype.tag == PDFOBJ_NAME) {
      const char* names[] = {"Type1C", "TrueType", "CIDFontType0C", "OpenType"};
      for (int32_t i = 0; i < 4; ++i)
        if (std::strcmp(subtype.name, names[i]) == 0) d.programSubtype = i + 1;
    }
  }
  // The decoding stages handle the file's encryption, filter chain and parameters, and a Length
  // that is missing or 0 (the data then ends at "endstream").
  CPDFStream* stage = owner->OpenStream(stream.stream);
  if (!stage) return;
  int64_t length = 0;
  for (const char* hint : {"Length1", "Length2", "Length3"}) {
    if (const CPDFObj* v = stream.stream->dict.Find(hint)) {
      length = CPDFParser::GetInt(owner, v, 0);
      break;
    }
    if (!type1) break;  // only Type 1 programs give their size in parts
  }
  if (length < 0 || length > kl_limits::kMaxFontProgram) length = 0;
  uint8_t* program = CPDFStream::ReadAll(stage, kl_limits::kMaxFontProgram, &length);
  delete stage;
  if (!program || length <= 0) {
    KLFree(program);
    return;
  }
  CKLFontFace* opened = nullptr;
  if (type1) {
    opened = owner->resEnv ? owner->resEnv->OpenMemoryFace(program, static_cast<int32_t>(length)) : nullptr;
  } else {
    CKLSysFontTable* table = owner->resEnv ? owner->resEnv->fontTable : nullptr;
    opened = table ? CKLFontFace::OpenMemory(program, static_cast<int32_t>(length), table->library) : nullptr;
  }
  if (!opened || !opened->ftFace) {
    CKLFontFace::Destroy(opened);
    KLFree(program);
    return;
  }
  d.embeddedFace = opened;
  d.program = program;
  d.programSize = static_cast<int32_t>(length);
  if (baseFont) opened->MarkTricky(baseFont);
  if (!baseFont) {
    char name[16];
    std::snprintf(name, sizeof name, "em%09d", d.programRef.num);
    baseFont = static_cast<char*>(std::malloc(std::strlen(name) + 1));
    if (baseFont) std::strcpy(baseFont, name);
  }
}
