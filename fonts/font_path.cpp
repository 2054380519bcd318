#include "fonts/font_path.h"

#include <cstring>

#include "core/file_blocks.h"
#include "core/limits.h"
#include "core/stream.h"
#include "fonts/truetype_file.h"

bool KLSplitFontPath(const char* text, std::string* path, int32_t* faceIndex) {
  path->clear();
  *faceIndex = 0;
  if (!text || text[0] != '/') return false;
  const char* comma = std::strrchr(text, ',');
  int64_t index = -1;
  if (comma && comma[1] != 0) {
    index = 0;
    for (const char* p = comma + 1; *p && index >= 0; ++p) {
      index = (*p >= '0' && *p <= '9') ? index * 10 + (*p - '0') : -1;
      if (index >= kl_limits::kMaxCollectionFaces) index = -1;
    }
  }
  if (index < 0) {
    path->assign(text);
  } else {
    path->assign(text, static_cast<size_t>(comma - text));
    *faceIndex = static_cast<int32_t>(index);
  }
  return true;
}

bool KLReadFontFace(CKLTrueTypeFile& reader, CKLStream* file, const std::string& path,
                    int32_t* faceIndex) {
  const char last = path.empty() ? 0 : path.back();
  if (last == 'c' || last == 'C') return reader.OpenFace(file, *faceIndex) == 1;
  *faceIndex = 0;
  if (reader.Load(file, 0) == CKLTrueTypeFile::kOk) return true;
  reader.Free();
  return false;
}

bool KLCanReadFontFace(const char* text) {
  std::string path;
  int32_t faceIndex = 0;
  if (!KLSplitFontPath(text, &path, &faceIndex)) return false;
  CKLStreamFile file(CKLFileBlocks::kSmallBlockSize);
  if (file.Open(path.c_str()) != CKLFile::kOpened) return false;
  CKLTrueTypeFile reader;
  return KLReadFontFace(reader, &file, path, &faceIndex);
}
