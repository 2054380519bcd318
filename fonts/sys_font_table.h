// The table of installed fonts: face names (compared without regard to ASCII case, at most 115
// characters) mapped to a font file and face index, faces opened on first use and shared by
// reference count, and ten default faces per CJK character collection and pitch. The
// process-wide table is filled once from the registry's Fonts key and the files it names; each
// document works with its own copy and its own FreeType library. Most documents embed their fonts
// and never look one up: the process-wide table reads the installed fonts on the first lookup of
// any of its copies, and each default face of a loaded table is opened when it is first asked
// for.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/array.h"

struct FT_LibraryRec_;
struct KLRegHandle;
class CKLFontFace;

// A string value of an open registry key in the ANSI code page; false when it is missing or
// empty.
bool KLReadRegistryString(KLRegHandle* key, const char16_t* name, std::string* out);

class CKLSysFontTable {
 public:
  static constexpr int32_t kNameLength = 115;

  enum DefaultSlot : int32_t {
    kLatinProportional,
    kLatinFixed,
    kGB1Proportional,
    kCNS1Proportional,
    kJapan1Proportional,
    kKorea1Proportional,
    kGB1Fixed,
    kCNS1Fixed,
    kJapan1Fixed,
    kKorea1Fixed,
    kDefaultCount
  };

  // LoadSystemFonts results.
  enum : int32_t { kLoaded = 0, kNoFontsKey = 2, kNoKeyInfo = 3 };

  struct FileRow {
    int32_t faceIndex = 0;
    std::string path;           // ANSI code page
    CKLFontFace* face = nullptr;  // null until first use
  };
  struct NameRow {
    char name[kNameLength + 1];
    int32_t file;  // index of the file row that serves the name
  };

  // Empty; its FreeType library is its own, made when first asked for (Library).
  CKLSysFontTable();
  // Gives back the default faces' references; a face still held elsewhere is left to its
  // holders (its last release frees it), every other face is freed.
  ~CKLSysFontTable();
  CKLSysFontTable(const CKLSysFontTable&) = delete;
  CKLSysFontTable& operator=(const CKLSysFontTable&) = delete;

  // A copy of the source's rows with a library of its own; it opens its own faces, the default
  // ones included, on first use. Null when memory runs out.
  static CKLSysFontTable* Copy(const CKLSysFontTable* source);

  // Fills the table from the registry's Fonts key and the files it names; the code-page keys
  // give the default faces on the first DefaultFace. kLoaded, or kNoFontsKey / kNoKeyInfo when
  // the key cannot be opened or read (nothing added). An empty table takes the rows kept
  // between processes (fonts/sys_font_table_cache.h) while what they were read from is
  // unchanged, and keeps the rows of a scan for the next process.
  int32_t LoadSystemFonts();
  // The same, put off until the rows are first needed: by this table or by a copy made of it
  // before then. The fonts are read once for all of them.
  void LoadSystemFontsOnFirstUse();

  // 1 and the row when a row of that name exists, else 0 and the insertion index. Lookups and
  // additions first run a load that was put off.
  int32_t FindName(const char* name, int32_t* index);
  int32_t FindFile(const char* path, int32_t faceIndex, int32_t* index);
  // The row of the file, added when new; -1 when memory runs out.
  int32_t AddFile(const char* path, int32_t faceIndex);
  // The row of the name; a name already there keeps its file. -1 when memory runs out.
  int32_t AddName(const char* name, const char* path, int32_t faceIndex);

  // True when the file rows are sorted by path and face index, the name rows by name, and each
  // name row serves a file row: rows from outside the table are checked with it.
  bool RowsInOrder() const;

  // The face of the named font with one more reference, opened on first use, or null when the
  // name is not in the table.
  CKLFontFace* FaceByName(const char* name);
  // Releases one reference of the face that the named row holds.
  void ReleaseFace(const char* name);
  // Empties the row that holds the face (called as the face is freed).
  void ForgetFace(const CKLFontFace* face);

  // The default face of a character collection ("GB1", "CNS1", "Japan1", "Korea1", any case)
  // and pitch; the Latin face of the pitch for other orderings and empty slots. No reference is
  // added.
  CKLFontFace* DefaultFace(const char* ordering, int32_t fixedPitch);

  // The table's own FreeType library, made on the first call (most documents never open a
  // face); null when FreeType cannot be loaded or memory runs out.
  FT_LibraryRec_* Library() const;

  CKLArray<NameRow> names;  // sorted by name
  CKLArray<FileRow> files;  // sorted by path, then face index
  CKLFontFace* defaultFaces[kDefaultCount] = {};

 private:
  struct PendingLoad;

  mutable std::atomic<FT_LibraryRec_*> library_{nullptr};

  // Runs a load that was put off and takes its rows.
  void TakePendingRows();
  CKLFontFace* FaceOfFile(int32_t file);
  // The file row of the named font; -1 when the name is not in the table.
  int32_t FileOfName(const char* name);
  // Finds the file of each default face; the faces open when first asked for.
  void FillDefaults();
  // The face of a default slot, opened on the first ask.
  CKLFontFace* DefaultOfSlot(int32_t slot);
  void SetDefault(int32_t slot, CKLFontFace* face);

  bool defaultsPending_ = false;  // loaded, default files not found yet
  int32_t defaultFiles_[kDefaultCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // file row of each slot
  bool defaultOpened_[kDefaultCount] = {};
  PendingLoad* pending_ = nullptr;  // shared with the copies made before the load ran
};
