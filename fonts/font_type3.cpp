#include "fonts/font_type3.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "content/op_list.h"
#include "content/resources_cache.h"
#include "core/pdf_parser.h"
#include "filters/pdf_stream.h"
#include "fonts/font_simple.h"
#include "fonts/std_fonts.h"

namespace {

constexpr CKLFixed kThousand = CKLFixed(int64_t{1000} << 26);

// |b| when a is 0, |a| when b is 0, else the single-precision hypotenuse.
CKLFixed HorizontalScale(const CKLMatrix& m) {
  const int64_t a = m.a;
  const int64_t b = m.b;
  if (a == 0) return b < 0 ? -b : b;
  if (b == 0) return a < 0 ? -a : a;
  const float fa = static_cast<float>(static_cast<double>(a) / 67108864.0);
  const float fb = static_cast<float>(static_cast<double>(b) / 67108864.0);
  return static_cast<int64_t>(hypotf(fa, fb) * 67108864.0f);
}

// A procedure lands on the first code naming its glyph; the other codes naming it draw it too.
void ShareGlyphProcs(CPDFOpList* glyphProcs[256], const KLEncodingEntry& encoding, KLEncodingTable base) {
  for (int32_t c = 0; c < 256; ++c) {
    const char* name = encoding.differences[c] ? encoding.differences[c] : base[c];
    if (glyphProcs[c] || !name) continue;
    int32_t first = -1;
    for (int32_t k = 0; k < 256 && first < 0; ++k)
      if (encoding.differences[k] && std::strcmp(encoding.differences[k], name) == 0) first = k;
    if (first < 0) first = KLEncodingCodeOf(base, name);
    if (first != c) glyphProcs[c] = glyphProcs[first];
  }
}

}  // namespace

CPDFFontType3::CPDFFontType3() : CPDFFont(kType3) {
  DecodeCharProc = &DecodeChar;
  CharWidthProc = &CharWidth;
}

CPDFFontType3::~CPDFFontType3() {
  FreeGlyphProcs();
  KLUnlockResources(resources);
}

void CPDFFontType3::FreeGlyphProcs() {
  // Codes that name one glyph share its list: each list is freed at its first code.
  for (int32_t c = 0; c < 256; ++c) {
    if (std::find(glyphProcs, glyphProcs + c, glyphProcs[c]) == glyphProcs + c) delete glyphProcs[c];
  }
  for (CPDFOpList*& list : glyphProcs) list = nullptr;
}

void CPDFFontType3::Load() {
  if (!Dict()) return;
  std::free(baseFont);
  baseFont = nullptr;
  CPDFObj v;
  firstChar = Resolve("FirstChar", v) ? static_cast<uint32_t>(CPDFParser::GetInt(owner, &v, 0)) : 0;
  lastChar = Resolve("LastChar", v) ? static_cast<uint32_t>(CPDFParser::GetInt(owner, &v, 0)) : 255;
  CPDFParser::GetMatrix(owner, fontMatrix, Dict()->Find("FontMatrix"));
  CPDFParser::GetRect(owner, fontBox, Dict()->Find("FontBBox"));

  for (CKLFixed& w : widths) w = 0;
  if (Resolve("Widths", v) && v.tag == PDFOBJ_ARRAY) {
    const CKLFixed scale = HorizontalScale(fontMatrix);
    // Items beyond the 256 codes have no entry.
    const int32_t n = v.array->count < 256 ? v.array->count : 256;
    for (int32_t i = n - 1; i >= 0; --i) {
      CKLFixed w = 0;
      CPDFParser::GetNumber(owner, w, v.array->At(i));
      widths[i] = CKLFixed::Mul(w, scale);
    }
  }
  if (Resolve("FontDescriptor", v) && v.tag == PDFOBJ_DICT) {
    LoadDescriptor(v.dict);
  } else {
    SetDefaultMetrics();
  }

  KLEncodingEntry encoding;
  if (Resolve("Encoding", v)) KLReadEncoding(owner, &v, &encoding);
  const KLEncodingTable base = encoding.base ? encoding.base : g_KLStandardEncoding;

  // Shared per document; a ring of fonts holding one another through them ends with the document.
  if (const CPDFObj* r = Dict()->Find("Resources")) {
    if (!resources) resources = KLLockResources(owner, r, objNum);
  }

  FreeGlyphProcs();
  if (Resolve("CharProcs", v) && v.tag == PDFOBJ_DICT && owner) {
    for (int32_t i = 0; i < v.dict->count; ++i) {
      const char* key = v.dict->KeyAt(i);
      int32_t code = -1;
      for (int32_t c = 0; c < 256 && code < 0; ++c)
        if (encoding.differences[c] && std::strcmp(encoding.differences[c], key) == 0) code = c;
      if (code < 0) code = KLEncodingCodeOf(base, key);
      CPDFObj stream;
      CPDFParser::CopyResolved(owner, stream, v.dict->ValueAt(i));
      if (stream.tag != PDFOBJ_STREAM) continue;
      delete glyphProcs[code];
      glyphProcs[code] = nullptr;
      CPDFStream* stage = owner->OpenStream(stream.stream);
      if (!stage) continue;
      CPDFOpList* list = new (std::nothrow) CPDFOpList;
      if (list) {
        CPDFOpList::Parse(&stage, 1, list, nullptr);
        glyphProcs[code] = list;
      }
      delete stage;
    }
    ShareGlyphProcs(glyphProcs, encoding, base);
  }

  for (int32_t c = 0; c < 256; ++c) {
    codeToUnicode[c] = static_cast<uint16_t>(GlyphNameToUnicode(encoding.differences[c] ? encoding.differences[c] : base[c]));
    // A drawn glyph whose name says nothing (C41, rect) stands for its code, as in the other
    // simple fonts, rather than for no text at all.
    if (codeToUnicode[c] == 0 && glyphProcs[c]) codeToUnicode[c] = static_cast<uint16_t>(c);
  }
  uint16_t text[256][4] = {};
  for (int32_t c = 0; c < 256; ++c) {
    char16_t units[4] = {};
    ExpandUnicode(codeToUnicode[c], units);
    for (int32_t i = 0; i < 4; ++i) text[c][i] = units[i];
  }
  if (Resolve("ToUnicode", v) && KLReadToUnicode(owner, &v, text)) {
    for (int32_t c = 0; c < 256; ++c) codeToUnicode[c] = text[c][0];
    flags |= kFlagClass40;
  } else {
    flags &= static_cast<uint16_t>(~kFlagClass40);
  }
  flags |= kFlagLoaded;
}

uint32_t CPDFFontType3::GetNextCode(uint32_t code) {
  for (uint32_t c = code + 1; c <= 255; ++c)
    if (glyphProcs[c]) return c;
  return 0;
}

uint32_t CPDFFontType3::GetCodeUnicode(uint32_t code) { return code < 256 ? codeToUnicode[code] : 0; }

uint32_t CPDFFontType3::DecodeChar(CPDFFont* font, const uint8_t* bytes, int64_t, int32_t* consumed, uint32_t* character,
                                   char16_t units[4], int32_t* unitCount) {
  auto* self = static_cast<CPDFFontType3*>(font);
  const uint8_t c = bytes[0];
  *consumed = 1;
  *character = self->codeToUnicode[c];
  units[0] = self->codeToUnicode[c];
  *unitCount = 1;
  return c;
}

int32_t CPDFFontType3::CharWidth(CPDFFont* font, uint32_t code, CPDFGlyphWidth* width) {
  auto* self = static_cast<CPDFFontType3*>(font);
  width->w1 = width->vx = width->vy = 0;
  if (code < self->firstChar || code > self->lastChar || code - self->firstChar >= 256) {
    width->w0 = CKLFixed::Div(self->descriptor.missingWidth, kThousand);
  } else {
    width->w0 = self->widths[code - self->firstChar];
  }
  return 0;
}
