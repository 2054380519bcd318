// Document information for the COM layer: entries of the trailer's Info dictionary and the PDF/A
// identification read from the catalog's metadata.
#include <cstring>

#include "core/pdf_doc.h"
#include "core/text_convert.h"

void CPDFDoc::GetMeta(const char* key, CPDFStr* out) {
  if (!key || !key[0] || !out) return;
  if (std::strcmp(key, "pdf/a") == 0) {
    const int32_t part = (store.flags >> 8) & 0xF;
    const int32_t conformance = (store.flags >> 12) & 0xF;
    char text[3] = {};
    if (part != 0 && conformance != 0) {
      text[0] = static_cast<char>('0' + part);
      text[1] = conformance == 2 ? 'B' : conformance == 3 ? 'U' : 'A';
    }
    out->SetAnsi(text);
    return;
  }
  // The text is handed from the Info dictionary to `out` without a copy of the string between
  // (a long one is converted once), under the lock that keeps the dictionary.
  EnterCriticalSection(&lock);
  if (info.IsNull()) CPDFParser::CopyResolved(&store, info, &store.info);
  if (info.tag == PDFOBJ_DICT) {
    const CPDFObj* found = info.dict->Find(key);
    CPDFObj fetched;
    if (found && found->tag == PDFOBJ_REF) {
      store.FetchObject(fetched, found->ref);
      found = &fetched;
    }
    out->SetPDFString(found && found->tag == PDFOBJ_STRING ? &found->str : nullptr);
  }
  LeaveCriticalSection(&lock);
}
