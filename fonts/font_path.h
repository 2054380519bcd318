// Font files named by text for new text: "an absolute path" or "an absolute path,N" for face N
// of a collection, split into the file and the face, and the face read from the open file.
#pragma once

#include <cstdint>
#include <string>

class CKLStream;
class CKLTrueTypeFile;

// The file's path and face index (0 without ",N") of text in that form; false for text that is
// no absolute path. A trailing ",N" counts as a face index only when N is a decimal number below
// kl_limits::kMaxCollectionFaces; otherwise it is part of the path.
bool KLSplitFontPath(const char* text, std::string* path, int32_t* faceIndex);

// Reads a face of the open font file at `path`: a collection (a path ending in c or C) by its
// index, any other file whole as face 0 (*faceIndex becomes 0). False, with the reader's tables
// freed, when the face cannot be read.
bool KLReadFontFace(CKLTrueTypeFile& reader, CKLStream* file, const std::string& path,
                    int32_t* faceIndex);

// True when text in that form names a face that KLReadFontFace reads.
bool KLCanReadFontFace(const char* text);

// The family of the face that text in that form names: its name table's family name (the US
// English record first), else the file's name without directory and extension; empty for text
// that is no absolute path.
std::string KLFontFamilyName(const char* text);
