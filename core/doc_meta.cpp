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
  CPDFObj value;
  EnterCriticalSection(&lock);
  if (info.IsNull()) CPDFParser::CopyResolved(&store, info, &store.info);
  const bool haveInfo = info.tag == PDFOBJ_DICT;
  if (haveInfo) CPDFParser::CopyResolved(&store, value, info.dict->Find(key));
  LeaveCriticalSection(&lock);
  // The text object is the caller's: it is set outside the lock.
  if (haveInfo) out->SetPDFString(value.tag == PDFOBJ_STRING ? &value.str : nullptr);
}
