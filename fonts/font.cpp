/*
 * Makes font objects from PDF font values, counts their references through the owner's cache, and
 * gives the base class its neutral answers. Create tries the cache for a reference, then resolves
 * the dictionary, picks a subclass by Subtype and registers the still unloaded font;
 * ReleaseFontRef gives up one such hold. Both depend on objNum, where 0 marks a font outside the
 * cache.
 */
#include "fonts/font.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/memory.h"
#include "core/pdf_parser.h"
#include "fonts/font_cid.h"
#include "fonts/font_face.h"
#include "fonts/font_truetype.h"
#include "fonts/font_type0.h"
#include "fonts/font_type1.h"
#include "fonts/font_type3.h"

namespace {

// Leaves the path untouched, so a font whose class sets no outline procedure can still be called;
// the decode and width pointers start null instead.
void NoGlyphOutline(CPDFFont*, uint32_t, uint32_t, CKLGlyphPath*) {}

// Subtype names in the order they are compared, with the kind each makes.
struct SubtypeRow {
  const char* name;
  uint16_t kind;
};
constexpr SubtypeRow kSubtypes[] = {
    {"Type0", CPDFFont::kType0},    {"Type1", CPDFFont::kType1},     {"MMType1", CPDFFont::kType1},
    {"Type1C", CPDFFont::kType1},   {"Type3", CPDFFont::kType3},     {"TrueType", CPDFFont::kTrueType},
    {"CIDFontType0", CPDFFont::kCID}, {"CIDFontType2", CPDFFont::kCID},
};

CPDFFont* NewFont(uint16_t kind) {
  switch (kind) {
    case CPDFFont::kType1:
      return new (std::nothrow) CPDFFontType1;
    case CPDFFont::kTrueType:
      return new (std::nothrow) CPDFFontTrueType;
    case CPDFFont::kType3:
      return new (std::nothrow) CPDFFontType3;
    case CPDFFont::kCID:
      return new (std::nothrow) CPDFFontCID;
    default:
      return new (std::nothrow) CPDFFontType0;
  }
}

// The cache entry of a number, by bisection; -1 when none.
int64_t CacheIndex(const CPDFParser* owner, int32_t number) {
  // Needs fontCache in ascending number order. Among 3, 8 and 12, a search for 12 tries 8, moves
  // low to 2 and finds it; an empty cache starts with high at -1 and skips the loop.
  int64_t low = 0;
  int64_t high = owner->fontCache.Count() - 1;
  while (low <= high) {
    const int64_t mid = (low + high) >> 1;
    const int32_t n = owner->fontCache[mid].number;
    if (n == number) return mid;
    if (number < n) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return -1;
}

}  // namespace

CPDFFont::CPDFFont(uint16_t k) : GlyphOutlineProc(&NoGlyphOutline), kind(k) {}

CPDFFont::~CPDFFont() { Destroy(); }

void CPDFFont::Destroy() {
  if (descriptor.embeddedFace) {
    // The chosen face may be the embedded one; any other face is not owned and is left alone.
    if (face == descriptor.embeddedFace) face = nullptr;
    CKLFontFace::Destroy(descriptor.embeddedFace);
    descriptor.embeddedFace = nullptr;
  }
  std::free(baseFont);
  baseFont = nullptr;
  // The embedded face reads this buffer, so it must be destroyed before the buffer is freed.
  KLFree(descriptor.program);
  descriptor.program = nullptr;
  descriptor.programSize = 0;
  dict.Clear();
}

CPDFFont* CPDFFont::Create(CPDFParser* owner, const CPDFObj* value) {
  if (!value) return nullptr;
  const bool isRef = value->tag == PDFOBJ_REF;
  const CPDFRef ref = isRef ? value->ref : CPDFRef{0, 0};
  if (isRef && owner) {
    if (CPDFFont* cached = owner->FindFont(ref.num)) return cached;
  }
  CPDFObj resolved;
  CPDFParser::CopyResolved(owner, resolved, value);
  if (resolved.tag != PDFOBJ_DICT) return nullptr;
  CPDFObj subtype;
  // Subtype may itself be a reference, so it is resolved before its tag is tested.
  if (const CPDFObj* s = resolved.dict->Find("Subtype")) CPDFParser::CopyResolved(owner, subtype, s);
  if (subtype.tag != PDFOBJ_NAME) return nullptr;
  CPDFFont* font = nullptr;
  for (const SubtypeRow& row : kSubtypes) {
    if (std::strcmp(subtype.name, row.name) == 0) {
      font = NewFont(row.kind);
      break;
    }
  }
  if (!font) return nullptr;
  font->owner = owner;
  // A direct dictionary keeps objNum 0 and is never cached, so each Create call on it makes a
  // separate font.
  if (isRef) {
    font->objNum = ref.num;
    font->objRef = ref;
    if (owner) owner->CacheFont(font);
  }
  font->dict = static_cast<CPDFObj&&>(resolved);
  return font;
}

void ReleaseFontRef(CPDFFont* font) {
  if (!font) return;
  CPDFParser* owner = font->owner;
  if (font->objNum == 0 || !owner) {
    // Outside the cache: this holder was the only one.
    delete font;
    return;
  }
  const int64_t index = CacheIndex(owner, font->objNum);
  // An entry that holds another font under this number keeps its count.
  if (index < 0 || owner->fontCache[index].font != font) return;
  // From 2 uses to 1 the font stays and only its face's glyph cache is emptied; from 1 to 0
  // control goes on below.
  if (--owner->fontCache[index].uses > 0) {
    if (font->face) font->face->ClearGlyphCache();
    return;
  }
  // Kept for the next page that names it, so that a document parses each font once. A Type3
  // font goes now: its glyph procedures hold resources of the document's shared cache, which may
  // go before the font cache does.
  if (font->kind == CPDFFont::kType3) {
    // The entry goes first, so the cache never points at a deleted font.
    owner->fontCache.RemoveAt(index);
    delete font;
    return;
  }
  owner->KeepUnusedFont(index);
}

// Does not set kFlagLoaded, so EnsureLoaded on a plain base font calls it every time.
void CPDFFont::Load() {}
uint32_t CPDFFont::GetNextCode(uint32_t) { return 0; }
uint32_t CPDFFont::GetCodeUnicode(uint32_t) { return 0; }
uint32_t CPDFFont::UnicodeToCode(uint32_t) { return 0; }

CKLFixed CPDFFont::GetTextWidth(const char16_t*, int32_t) { return 0; }

CKLFixed CPDFFont::GetCharHeight() { return 0; }

CKLFixed CPDFFont::GetCharWidth(uint32_t) { return 0; }

void CPDFFont::WriteText(const char16_t*, int32_t, CKLStream*) {}
int32_t CPDFFont::BuildEmbeddedFont() { return 1; }

void CPDFKerningRun::FreeArray(CPDFKerningRun* runs, int32_t count) {
  if (!runs) return;
  // Each run owns its text, so count must be the array's full length.
  for (int32_t i = 0; i < count; ++i) KLFree(runs[i].text);
  KLFree(runs);
}

int32_t CPDFFont::CheckConformance() {
  // Needs both an opened face and a program object number; either one missing gives
  // kProblemNotEmbedded.
  return descriptor.embeddedFace && descriptor.programRef.num != 0 ? 0 : 0x60304000;
}

void CPDFFont::SetDefaultMetrics() {
  // In thousandths of an em, 880 above the baseline and 120 below it span exactly one em.
  descriptor.ascent = KLWrapShl(880, 26);
  descriptor.descent = KLWrapShl(-120, 26);
}

bool ResolveIn(CPDFParser* store, const CPDFDict* d, const char* key, CPDFObj& out) {
  // Cleared first, so a missing key cannot leave an earlier value in out. True says only that the
  // key exists; callers still check the tag.
  out.Clear();
  const CPDFObj* v = d ? d->Find(key) : nullptr;
  if (!v) return false;
  CPDFParser::CopyResolved(store, out, v);
  return true;
}

bool CPDFFont::Resolve(const char* key, CPDFObj& out) const { return ResolveIn(owner, Dict(), key, out); }
