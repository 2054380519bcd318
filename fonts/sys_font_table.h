// The table of installed fonts: face names (compared without regard to ASCII case) mapped to a
// font file and face index, with the face opened on first use and shared by reference count.
#pragma once

#include <cstdint>

class CKLFontFace;

class CKLSysFontTable {
 public:
  static constexpr int32_t kNameLength = 115;

  struct FileRow {
    int32_t faceIndex;
    char* path;         // owned
    CKLFontFace* face;  // owned; null until first use
  };
  struct NameRow {
    char name[kNameLength + 1];
    int32_t file;  // index of the file row that serves the name
  };

  CKLSysFontTable() = default;
  // Frees the rows and destroys every opened face, whatever its reference count.
  ~CKLSysFontTable();
  CKLSysFontTable(const CKLSysFontTable&) = delete;
  CKLSysFontTable& operator=(const CKLSysFontTable&) = delete;

  // A copy of the source's rows that shares no face; null when memory runs out.
  static CKLSysFontTable* Copy(const CKLSysFontTable* source);

  // 1 and the row when a row of that name exists, else 0 and the insertion index.
  int32_t FindName(const char* name, int32_t* index) const;

  // The face of the named font with one more reference, or null.
  CKLFontFace* FaceByName(const char* name);

  // Releases one reference of the face held by the named row; at zero the face is destroyed and
  // the row forgets it.
  void ReleaseFace(const char* name);

  NameRow* names = nullptr;
  int32_t nameCount = 0;
  int32_t nameCapacity = 0;
  FileRow* files = nullptr;
  int32_t fileCount = 0;
  int32_t fileCapacity = 0;
  CKLFontFace* defaultFaces[10] = {};
};
