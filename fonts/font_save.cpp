// What a save asks of a font: its objects marked, with font programs equal to one already met
// referenced in its place.
#include "core/pdf_parser.h"
#include "core/usage_map.h"
#include "fonts/font.h"

bool CPDFFont::MarkOwnObject(CPDFUsageMap* map) {
  uint8_t* mark = objNum != 0 && owner && map ? map->At(objNum) : nullptr;
  if (!mark || (*mark & CPDFUsageMap::kVisited) || dict.tag != PDFOBJ_DICT) return false;
  *mark |= CPDFUsageMap::kVisited;
  if (!map->noObjectStreams) *mark |= CPDFUsageMap::kObjectStream;
  // The page tree is written from its root, never through its fonts.
  dict.dict->SetValue("Parent", nullptr);
  return true;
}

bool CPDFFont::ShareFontProgram(CPDFDict* fd) {
  for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
    const CPDFObj* entry = fd->Find(key);
    if (!entry) continue;
    CPDFObj program;
    CPDFParser::CopyResolved(owner, program, entry);
    if (program.tag != PDFOBJ_STREAM) return false;
    const CPDFStreamObj* shared = owner->FindSharedStream(program.stream);
    if (!shared || shared->objNum == 0) return false;
    fd->SetRef(key, CPDFRef{shared->objNum, shared->gen});
    return true;
  }
  return false;
}

void CPDFFont::MarkForSave(CPDFUsageMap* map) {
  if (!MarkOwnObject(map)) return;
  CPDFDict* d = dict.dict;
  CPDFObj fd;
  const CPDFObj* entry = d->Find("FontDescriptor");
  CPDFParser::CopyResolved(owner, fd, entry);
  if (fd.tag == PDFOBJ_DICT && ShareFontProgram(fd.dict)) {
    if (entry->tag == PDFOBJ_REF) {
      owner->SetDictObj(entry->ref.num, entry->ref.gen, fd.dict);
    } else {
      d->SetDict("FontDescriptor", fd.dict);
      owner->SetDictObj(objRef.num, objRef.gen, d);
    }
  }
  owner->MarkDict(map, d);
}
