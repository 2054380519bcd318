#include "fonts/sys_font_table.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "fonts/font_face.h"

namespace {

// Letters compared as upper case, every byte as a signed 8-bit value; a prefix sorts first.
int CompareNames(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = static_cast<signed char>(*a);
    int cb = static_cast<signed char>(*b);
    if (ca >= 'a' && ca <= 'z') ca -= 32;
    if (cb >= 'a' && cb <= 'z') cb -= 32;
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
}

}  // namespace

CKLSysFontTable::~CKLSysFontTable() {
  for (int32_t i = 0; i < fileCount; ++i) {
    std::free(files[i].path);
    if (files[i].face) CKLFontFace::Destroy(files[i].face);
  }
  std::free(files);
  std::free(names);
}

CKLSysFontTable* CKLSysFontTable::Copy(const CKLSysFontTable* source) {
  CKLSysFontTable* table = new (std::nothrow) CKLSysFontTable;
  if (!table || !source) return table;
  if (source->nameCount > 0) {
    table->names = static_cast<NameRow*>(std::malloc(sizeof(NameRow) * source->nameCount));
    if (!table->names) {
      delete table;
      return nullptr;
    }
    std::memcpy(table->names, source->names, sizeof(NameRow) * source->nameCount);
    table->nameCount = table->nameCapacity = source->nameCount;
  }
  if (source->fileCount > 0) {
    table->files = static_cast<FileRow*>(std::calloc(source->fileCount, sizeof(FileRow)));
    if (!table->files) {
      delete table;
      return nullptr;
    }
    table->fileCount = table->fileCapacity = source->fileCount;
    for (int32_t i = 0; i < source->fileCount; ++i) {
      table->files[i].faceIndex = source->files[i].faceIndex;
      table->files[i].path = source->files[i].path ? strdup(source->files[i].path) : nullptr;
      if (source->files[i].path && !table->files[i].path) {
        delete table;
        return nullptr;
      }
    }
  }
  return table;
}

int32_t CKLSysFontTable::FindName(const char* name, int32_t* index) const {
  int32_t low = 0;
  int32_t high = nameCount - 1;
  while (low <= high) {
    const int32_t mid = (low + high) >> 1;
    const int c = CompareNames(name, names[mid].name);
    if (c == 0) {
      *index = mid;
      return 1;
    }
    if (c < 0) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  *index = low;
  return 0;
}

// Faces are opened from their font files by the font code; until a row holds a face, a name
// gives null.
CKLFontFace* CKLSysFontTable::FaceByName(const char* name) {
  int32_t row = 0;
  if (!name || !FindName(name, &row)) return nullptr;
  CKLFontFace* face = files[names[row].file].face;
  if (face) ++face->refCount;
  return face;
}

void CKLSysFontTable::ReleaseFace(const char* name) {
  int32_t row = 0;
  if (!name || !FindName(name, &row)) return;
  CKLFontFace*& face = files[names[row].file].face;
  if (!face || --face->refCount != 0) return;
  CKLFontFace::Destroy(face);
  face = nullptr;
}
