/*
 * Handles font paths that may carry a face index after the last comma, as in "/f/a.ttc,2".
 * KLSplitFontPath separates the two parts, and the functions that take such a text call it first
 * and give up when it fails. With the parts in hand, the file is opened either to load a face's
 * tables or to find a family name to show for it.
 */
#include "fonts/font_path.h"

#include <cstring>

#include "core/file_blocks.h"
#include "core/limits.h"
#include "core/stream.h"
#include "fonts/face_tables_cache.h"
#include "fonts/font_directory.h"
#include "fonts/truetype_file.h"

// "/f/a.ttc,2" gives "/f/a.ttc" and 2. In "/f/a,b.ttf" the tail is not a number, so the whole text
// stays the path, with index 0; a comma at the very end is kept in the same way.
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
      // Tested after each digit, so a long run of digits stops here before index can overflow.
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
  // The last letter of the path decides, as in .ttc or .otc. For other files the caller's index is
  // reset to 0.
  const bool collection = last == 'c' || last == 'C';
  if (!collection) *faceIndex = 0;
  return KLLoadFaceTables(reader, file, path.c_str(), *faceIndex, collection);
}

std::string KLFontFamilyName(const char* text) {
  std::string path;
  int32_t faceIndex = 0;
  if (!KLSplitFontPath(text, &path, &faceIndex)) return std::string();
  constexpr uint16_t kFamilyID = 1, kWindows = 3, kUSEnglish = 0x409;
  CKLStreamFile file(CKLFileBlocks::kSmallBlockSize);
  if (file.Open(path.c_str()) == CKLFile::kOpened) {
    CKLFontDirectory directory;
    directory.Read(&file);
    CKLFontDirectory::NameTable table;
    const int32_t face = directory.collection ? faceIndex : 0;
    std::string family, name;
    if (directory.ReadNameTable(face, &table)) {
      for (int32_t i = 0; i < table.records.Count(); ++i) {
        const CKLFontDirectory::NameRecord& r = table.records[i];
        if (r.nameID != kFamilyID || directory.ReadNameText(i, face, table, &name) != 0 || name.empty()) continue;
        // A Windows US English name wins wherever it stands; failing that, the first family name
        // found is used, then the file name.
        if (r.platformID == kWindows && r.languageID == kUSEnglish) return name;
        if (family.empty()) family = name;
      }
    }
    if (!family.empty()) return family;
  }
  // The split made sure of a leading slash, so rfind finds one. "/f/Arial.ttf" gives "Arial",
  // while "/f/.ttf" keeps ".ttf", as cutting at the dot would leave nothing.
  const size_t slash = path.rfind('/') + 1;
  const size_t dot = path.rfind('.');
  return path.substr(slash, dot != std::string::npos && dot > slash ? dot - slash : std::string::npos);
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
