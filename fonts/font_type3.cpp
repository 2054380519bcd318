#include "fonts/font_type3.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "content/op_list.h"
#include "content/resources_cache.h"
#include "core/char_class.h"
#include "core/pdf_parser.h"
#include "core/text_convert.h"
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

// The first code that names a glyph: in the Differences when they name it, else in the base
// encoding (0 when neither does). Sorted once, so that a font of many procedures does not
// compare every name with every code.
class FirstCodes {
 public:
  FirstCodes(const KLEncodingEntry& encoding, KLEncodingTable base) {
    differenceCount_ = Fill(differences_, [&](int32_t c) -> const char* { return encoding.differences[c]; });
    baseCount_ = Fill(base_, [&](int32_t c) -> const char* { return base ? base[c] : nullptr; });
  }

  int32_t Of(const char* name) const {
    const int32_t code = Find(differences_, differenceCount_, name);
    if (code >= 0) return code;
    const int32_t inBase = Find(base_, baseCount_, name);
    return inBase >= 0 ? inBase : 0;
  }

 private:
  struct Entry {
    const char* name;
    int32_t code;
  };

  static bool Before(const Entry& a, const Entry& b) {
    const int order = std::strcmp(a.name, b.name);
    return order < 0 || (order == 0 && a.code < b.code);
  }

  template <class NameAt>
  static int32_t Fill(Entry* entries, NameAt nameAt) {
    int32_t n = 0;
    for (int32_t c = 0; c < 256; ++c)
      if (const char* name = nameAt(c)) entries[n++] = Entry{name, c};
    std::sort(entries, entries + n, Before);
    return n;
  }

  // The lowest code of `name`, or -1.
  static int32_t Find(const Entry* entries, int32_t count, const char* name) {
    const Entry* end = entries + count;
    const Entry* at = std::lower_bound(entries, end, Entry{name, -1}, Before);
    return at != end && std::strcmp(at->name, name) == 0 ? at->code : -1;
  }

  Entry differences_[256];
  Entry base_[256];
  int32_t differenceCount_ = 0;
  int32_t baseCount_ = 0;
};

// A procedure lands on the first code naming its glyph; the other codes naming it draw it too.
void ShareGlyphProcs(CPDFOpList* glyphProcs[256], const KLEncodingEntry& encoding, KLEncodingTable base,
                     const FirstCodes& firstCodes) {
  for (int32_t c = 0; c < 256; ++c) {
    const char* name = encoding.differences[c] ? encoding.differences[c] : base[c];
    if (glyphProcs[c] || !name) continue;
    const int32_t first = firstCodes.Of(name);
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
    const FirstCodes firstCodes(encoding, base);
    for (int32_t i = 0; i < v.dict->count; ++i) {
      const int32_t code = firstCodes.Of(v.dict->KeyAt(i));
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
    ShareGlyphProcs(glyphProcs, encoding, base, firstCodes);
  }

  for (int32_t c = 0; c < 256; ++c) {
    codeToUnicode[c] = GlyphNameToUnicode(encoding.differences[c] ? encoding.differences[c] : base[c]);
    // A drawn glyph whose name says nothing (C41, rect) stands for its code, as in the other
    // simple fonts, rather than for no text at all.
    if (codeToUnicode[c] == 0 && glyphProcs[c]) codeToUnicode[c] = static_cast<uint32_t>(c);
  }
  uint16_t text[256][4] = {};
  for (int32_t c = 0; c < 256; ++c) {
    char16_t units[4] = {};
    ExpandUnicode(codeToUnicode[c], units);
    for (int32_t i = 0; i < 4; ++i) text[c][i] = units[i];
  }
  if (Resolve("ToUnicode", v) && KLReadToUnicode(owner, &v, text)) {
    // The first character of each text, a surrogate pair whole.
    for (int32_t c = 0; c < 256; ++c) {
      const uint32_t joined = KLJoinSurrogates(text[c][0], text[c][1]);
      codeToUnicode[c] = joined ? joined : text[c][0];
    }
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
  *unitCount = KLSplitSurrogates(self->codeToUnicode[c], units);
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
