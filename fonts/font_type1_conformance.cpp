// What the archival check asks of a Type1 font (a descriptor whose CharSet names every glyph the
// font uses, a standard encoding, extractable text, an embedded program), the CharSet rewrite
// that repairs it, and the copy into another document.
#include "core/buf_reader.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "fonts/font_face.h"
#include "fonts/font_simple.h"
#include "fonts/font_type1.h"

namespace {

// The glyph names a Type1 font uses, each once, in the order of the codes 0 to 255: the base
// table's name, the Differences name and the chosen face's name of the code's glyph (through its
// selected charmap; glyph 0, the .notdef of every program, is never asked for).
class UsedGlyphNames {
 public:
  UsedGlyphNames(const KLEncodingEntry& encoding, CKLFontFace* face) {
    for (int32_t code = 0; code < 256; ++code) {
      if (encoding.base) Add(encoding.base[code]);
      Add(encoding.differences[code]);
      char name[256];
      if (face && face->GlyphName(face->CharToGlyph(static_cast<uint32_t>(code)), name)) Add(name);
    }
  }

  // Whether every name is in a CharSet text (names such as /a/b/c, read up to the first value that
  // is not a name).
  bool AllListedIn(const CKLBytes& charSet) {
    CKLBufReader reader;
    reader.InitMemory(charSet.data, charSet.data ? charSet.length : 0);
    int32_t found = 0;
    for (;;) {
      CPDFObj name;
      name.Parse(&reader, nullptr);
      if (name.tag != PDFOBJ_NAME) break;
      CPDFObj* mark = seen_.Find(name.name);
      if (mark && mark->Int32() == 0) {
        mark->SetInt(1);
        ++found;
      }
    }
    return found == seen_.count;
  }

  // The names one after another in PDF syntax; false when they could not all be written.
  bool Write(CKLStreamMem* out) {
    for (int32_t i = 0; i < ordered_.count; ++i)
      if (!ordered_.At(i)->Write(out, nullptr)) return false;
    return true;
  }

 private:
  void Add(const char* name) {
    if (!name || !name[0] || seen_.Find(name)) return;
    seen_.SetInt(name, 0);
    ordered_.AppendName(name);
  }

  CPDFDict seen_;  // each name, 1 once the CharSet lists it
  CPDFArray ordered_;
};

}  // namespace

int32_t CPDFFontType1::CheckConformance() {
  const CPDFDict* d = Dict();
  if (!d) return kProblemNotADict;
  EnsureLoaded();
  if (!(flags & kFlagCharSetWritten)) {
    CPDFObj descriptor;
    if (!Resolve("FontDescriptor", descriptor) || descriptor.tag != PDFOBJ_DICT)
      return kProblemNotADict;
    CPDFObj charSet;
    CPDFParser::CopyResolved(owner, charSet, descriptor.dict->Find("CharSet"));
    KLEncodingEntry encoding;
    CPDFObj value;
    if (Resolve("Encoding", value)) KLReadEncoding(owner, &value, &encoding);
    if (!encoding.base) return kProblemTextNotExtractable;
    UsedGlyphNames used(encoding, face);
    const CKLBytes none;
    if (!used.AllListedIn(charSet.tag == PDFOBJ_STRING ? charSet.str : none))
      return kProblemCharSet;
  }
  if (!KLHasExtractableText(owner, d)) return kProblemTextNotExtractable;
  return CPDFFont::CheckConformance();
}

int32_t CPDFFontType1::FixConformance(int32_t problem) {
  if (problem != kProblemCharSet || !Dict()) return 0;
  EnsureLoaded();
  KLEncodingEntry encoding;
  CPDFObj value;
  if (Resolve("Encoding", value)) KLReadEncoding(owner, &value, &encoding);
  UsedGlyphNames used(encoding, face);
  CKLStreamMem names;
  if (!used.Write(&names)) return 0;
  CPDFDict* d = dict.dict;
  if (Resolve("FontDescriptor", value) && value.tag == PDFOBJ_DICT) {
    value.dict->SetString("CharSet", names.data, names.size);
    d->SetDict("FontDescriptor", value.dict);
  } else {
    d->SetValue("FontDescriptor", nullptr);
  }
  if (objNum != 0 && owner) owner->SetDictObj(objRef.num, objRef.gen, d);
  flags |= kFlagCharSetWritten;
  return 1;
}

CPDFFont* CPDFFontType1::CopyToDocument(CPDFParser* target) {
  return KLCopySimpleFont(this, Dict(), target);
}
