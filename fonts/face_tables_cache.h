// The TrueType tables of the faces new text uses, read once per process: the first reader of a
// face parses the file, later readers (the new-text font's check, each document's embedded copy
// and its shaping font) get a copy of those tables while the file keeps its size and
// modification time. Copies are the readers' own, so documents share nothing that changes.
#pragma once

#include <cstdint>

class CKLStream;
class CKLTrueTypeFile;

// Loads into `reader` face `faceIndex` of the collection (OpenFace), or the single face of any
// other file (Load at 0, `faceIndex` unused), open as `file` from the file-system name `path`;
// glyph data is read from `file` afterwards. False, with the reader's tables freed, when the face
// cannot be read.
bool KLLoadFaceTables(CKLTrueTypeFile& reader, CKLStream* file, const char* path, int32_t faceIndex,
                      bool collection);
