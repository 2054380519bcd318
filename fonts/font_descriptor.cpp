// The FontDescriptor of a font: metrics, flags and the embedded font program, opened as a face.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "filters/pdf_stream.h"
#include "fonts/font.h"
#include "fonts/font_directory.h"
#include "fonts/font_face.h"
#include "fonts/res_env.h"
#include "fonts/sys_font_table.h"
#include "fonts/truetype_file.h"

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

uint32_t Be(const uint8_t* p, int32_t n) {
  uint32_t v = 0;
  for (int32_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// The data of entry `index` of the CFF INDEX at `at` of the table [cff, end): its range, and in
// `next` where the INDEX ends. False when the INDEX leaves the table.
bool CffIndexEntry(const uint8_t* cff, int64_t end, int64_t at, uint32_t index, int64_t* first, int64_t* last,
                   int64_t* next) {
  if (at + 2 > end) return false;
  const uint32_t count = Be(cff + at, 2);
  if (count == 0) {
    *next = at + 2;
    return false;
  }
  if (at + 3 > end) return false;
  const int32_t offSize = cff[at + 2];
  const int64_t offsets = at + 3, data = offsets + int64_t{count + 1} * offSize - 1;
  if (offSize < 1 || offSize > 4 || data >= end || index >= count) return false;
  *first = data + Be(cff + offsets + int64_t{index} * offSize, offSize);
  *last = data + Be(cff + offsets + int64_t{index + 1} * offSize, offSize);
  *next = data + Be(cff + offsets + int64_t{count} * offSize, offSize);
  return *first <= *last && *last <= end;
}

// FreeType scales the glyphs of a CID-keyed CFF program in an OpenType wrapper by their FDArray
// matrix a second time when the top DICT carries a FontMatrix of its own, as the identity
// [1 0 0 1 0 0] that CID-keyed fonts are made with: they come out a thousandth of their size or
// less. The identity changes no glyph, so its operator is turned into one that no reader knows
// (skipped with its operands) in the program the face reads.
void HideIdentityTopMatrix(uint8_t* program, int64_t size) {
  if (size < 12 || Be(program, 4) != 0x4F54544F) return;  // "OTTO"
  CKLStreamMemFix stream(program, static_cast<int32_t>(size));
  CKLFontDirectory directory;
  CKLFontDirectory::OffsetTable header;
  CKLArray<CKLFontDirectory::TableRecord> records;
  if (directory.ReadFace(&stream, 0, CKLTrueTypeFile::kMaxTables, &header, &records) != 0) return;
  const uint8_t* cff = nullptr;
  int64_t end = 0;
  for (const CKLFontDirectory::TableRecord& r : records) {
    if (r.tag == 0x43464620 && int64_t{r.offset} + r.length <= size) {  // "CFF "
      cff = program + r.offset;
      end = r.length;
    }
  }
  int64_t first = 0, last = 0, next = 0;
  if (!cff || end < 4 || !CffIndexEntry(cff, end, cff[2], 0, &first, &last, &next)) return;  // names
  if (!CffIndexEntry(cff, end, next, 0, &first, &last, &next)) return;  // top DICTs
  // Operands (integers only) and operators of the top DICT.
  int64_t operands[6];
  int32_t count = 0;
  bool cidKeyed = false;
  int64_t identityAt = -1;
  for (int64_t at = first; at < last;) {
    const uint8_t b = cff[at];
    int64_t v = 0;
    if (b >= 32 && b <= 246) {
      v = b - 139;
      at += 1;
    } else if (b >= 247 && b <= 254 && at + 1 < last) {
      v = b < 251 ? (b - 247) * 256 + cff[at + 1] + 108 : -(b - 251) * 256 - cff[at + 1] - 108;
      at += 2;
    } else if (b == 28 && at + 2 < last) {
      v = static_cast<int16_t>(Be(cff + at + 1, 2));
      at += 3;
    } else if (b == 29 && at + 4 < last) {
      v = static_cast<int32_t>(Be(cff + at + 1, 4));
      at += 5;
    } else if (b == 30) {
      // A real: never part of the identity looked for.
      while (++at < last && (cff[at] & 0x0F) != 0x0F && (cff[at] >> 4) != 0x0F) {
      }
      ++at;
      count = 7;
      continue;
    } else if (b == 12 && at + 1 < last) {
      const uint8_t op = cff[at + 1];
      if (op == 30) cidKeyed = true;
      const int64_t identity[6] = {1, 0, 0, 1, 0, 0};
      if (op == 7 && count == 6 && std::equal(operands, operands + 6, identity)) identityAt = at + 1;
      count = 0;
      at += 2;
      continue;
    } else {
      count = 0;  // another operator, or a byte that is none
      at += 1;
      continue;
    }
    if (count < 6) operands[count] = v;
    ++count;
  }
  if (cidKeyed && identityAt >= 0) program[(cff - program) + identityAt] = 0xFF;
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
  HideIdentityTopMatrix(program, length);
  if (type1) {
    opened = owner->resEnv ? owner->resEnv->OpenMemoryFace(program, static_cast<int32_t>(length)) : nullptr;
  } else {
    CKLSysFontTable* table = owner->resEnv ? owner->resEnv->fontTable : nullptr;
    opened = table ? CKLFontFace::OpenMemory(program, static_cast<int32_t>(length), table->Library()) : nullptr;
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
