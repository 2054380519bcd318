// File references: a string, a dictionary with its names and embedded files, or a stream.
#include "core/file_reference.h"

#include <utility>

#include "core/pdf_parser.h"
#include "core/text_convert.h"

namespace {

// UF decoded and converted to the ANSI code page; empty when the conversion fails.
void AnsiOfText(const CPDFObj& text, CKLBytes& out) {
  WCHAR wide[512];
  PDFTextToUTF16(&text.str, wide, 512);
  char ansi[1024];
  const int32_t length = KLUTF16ToANSI(wide, ansi, sizeof ansi);
  if (length > 0) {
    out.Set(ansi, length);
  } else {
    out.Clear();
  }
}

// The entry `key` of the EF dictionary, resolved (null without EF).
void EmbeddedEntry(CPDFParser* store, const CPDFObj& ef, const char* key, CPDFObj& out) {
  out.Clear();
  if (ef.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(store, out, ef.dict->Find(key));
}

}  // namespace

void CPDFFileSpec::Clear() {
  fileName.Clear();
  dosName.Clear();
  macName.Clear();
  unixName.Clear();
  description.Clear();
  embeddedFile.Clear();
}

void CPDFFileSpec::Load(CPDFParser* store, const CPDFObj* value) {
  if (!value) return;
  CPDFObj reference;
  CPDFParser::CopyResolved(store, reference, value);
  if (reference.tag == PDFOBJ_STRING) {
    fileName.Copy(&reference.str);
    kind = kString;
    return;
  }
  if (reference.tag == PDFOBJ_STREAM) {
    embeddedFile = std::move(reference);
    kind = kStream;
    return;
  }
  if (reference.tag != PDFOBJ_DICT) return;
  const CPDFDict& dict = *reference.dict;
  CPDFObj ef;
  CPDFParser::CopyResolved(store, ef, dict.Find("EF"));
  CPDFParser::GetBytes(store, description, dict.Find("Desc"));
  CPDFObj f;
  CPDFParser::CopyResolved(store, f, dict.Find("F"));
  if (f.tag == PDFOBJ_STRING) {
    fileName.Copy(&f.str);
    CPDFObj uf;
    CPDFParser::CopyResolved(store, uf, dict.Find("UF"));
    if (uf.tag == PDFOBJ_STRING) AnsiOfText(uf, fileName);
    if (ef.tag == PDFOBJ_DICT) {
      EmbeddedEntry(store, ef, "F", embeddedFile);
      if (embeddedFile.IsNull()) EmbeddedEntry(store, ef, "UF", embeddedFile);
    }
  } else {
    // Without a portable name the platform names apply; the last one present picks the
    // embedded file.
    struct {
      const char* key;
      CKLBytes* name;
    } platforms[] = {{"Mac", &macName}, {"DOS", &dosName}, {"Unix", &unixName}};
    for (const auto& platform : platforms) {
      CPDFObj name;
      CPDFParser::CopyResolved(store, name, dict.Find(platform.key));
      if (name.tag != PDFOBJ_STRING) continue;
      platform.name->Copy(&name.str);
      if (ef.tag == PDFOBJ_DICT) EmbeddedEntry(store, ef, platform.key, embeddedFile);
    }
  }
  kind = kDict;
}
