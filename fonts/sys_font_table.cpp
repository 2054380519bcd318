#include "fonts/sys_font_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "core/limits.h"
#include "core/stream.h"
#include "fonts/font_face.h"
#include "fonts/font_name_cache.h"
#include "fonts/sys_font_table_cache.h"
#include "platform/codepage.h"
#include "platform/file_open.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/system_info.h"

namespace {

// The standard font files of the fonts folder, the standard-14 name each serves (none for Arial
// Narrow), and the names the file carries on Windows. Here the files stand in for those fonts
// under other names, so the Windows names are given to them when they exist (a font installed
// under such a name keeps it).
const struct {
  const char* file;
  const char* standardName;
  const char* windowsNames[2];
} kStandardFiles[] = {
    {"cour.ttf", "Courier", {"Courier New", "CourierNewPSMT"}},
    {"courbd.ttf", "Courier-Bold", {"Courier New Bold", "CourierNewPS-BoldMT"}},
    {"courbi.ttf", "Courier-BoldOblique", {"Courier New Bold Italic", "CourierNewPS-BoldItalicMT"}},
    {"couri.ttf", "Courier-Oblique", {"Courier New Italic", "CourierNewPS-ItalicMT"}},
    {"arial.ttf", "Helvetica", {"Arial", "ArialMT"}},
    {"arialbd.ttf", "Helvetica-Bold", {"Arial Bold", "Arial-BoldMT"}},
    {"arialbi.ttf", "Helvetica-BoldOblique", {"Arial Bold Italic", "Arial-BoldItalicMT"}},
    {"ariali.ttf", "Helvetica-Oblique", {"Arial Italic", "Arial-ItalicMT"}},
    {"arialn.ttf", nullptr, {"Arial Narrow", "ArialNarrow"}},
    {"arialnb.ttf", nullptr, {"Arial Narrow Bold", "ArialNarrow-Bold"}},
    {"arialnbi.ttf", nullptr, {"Arial Narrow Bold Italic", "ArialNarrow-BoldItalic"}},
    {"arialni.ttf", nullptr, {"Arial Narrow Italic", "ArialNarrow-Italic"}},
    {"timesbd.ttf", "Times-Bold", {"Times New Roman Bold", "TimesNewRomanPS-BoldMT"}},
    {"timesbi.ttf", "Times-BoldItalic", {"Times New Roman Bold Italic", "TimesNewRomanPS-BoldItalicMT"}},
    {"timesi.ttf", "Times-Italic", {"Times New Roman Italic", "TimesNewRomanPS-ItalicMT"}},
    {"times.ttf", "Times-Roman", {"Times New Roman", "TimesNewRomanPSMT"}},
    {"symbol.ttf", "Symbol", {"Symbol", "SymbolMT"}},
    {"zapfdingbats.ttf", "ZapfDingbats", {"ZapfDingbats", "ZapfDingbatsITC"}},
};

// The CJK code pages in the order they are read, their slots and the face that replaces a value
// naming no installed face.
const struct {
  const char16_t* page;
  int32_t proportional;
  int32_t fixed;
  const char* fallback;
} kCodePages[] = {
    {u"936", CKLSysFontTable::kGB1Proportional, CKLSysFontTable::kGB1Fixed, nullptr},
    {u"950", CKLSysFontTable::kCNS1Proportional, CKLSysFontTable::kCNS1Fixed, "Microsoft JHengHei"},
    {u"949", CKLSysFontTable::kKorea1Proportional, CKLSysFontTable::kKorea1Fixed, "Malgun Gothic"},
    {u"932", CKLSysFontTable::kJapan1Proportional, CKLSysFontTable::kJapan1Fixed, nullptr},
};

// Letters compared as upper case, every byte as a signed 8-bit value; a prefix sorts first.
int CompareNames(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Paths share long prefixes: equal bytes need no folding.
    if (*a == *b) {
      if (*a == 0) return 0;
      continue;
    }
    int ca = static_cast<signed char>(*a);
    int cb = static_cast<signed char>(*b);
    if (ca >= 'a' && ca <= 'z') ca -= 32;
    if (cb >= 'a' && cb <= 'z') cb -= 32;
    if (ca != cb) return ca - cb;
  }
}

bool EndsWithFontType(const std::string& path) {
  if (path.size() < 3) return false;
  const char a = static_cast<char>(path[path.size() - 3] | 0x20);
  const char b = static_cast<char>(path[path.size() - 2] | 0x20);
  const char c = static_cast<char>(path[path.size() - 1] | 0x20);
  return a == 't' && b == 't' && (c == 'f' || c == 'c');
}

constexpr UINT kWindowsFolderRoom = 260;

bool FileExists(const std::string& path) {
  const int units = static_cast<int>(path.size()) + 1;
  CKLArray<WCHAR> wide;
  return wide.Resize(units) && MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.Data(), units) > 0 &&
         KLIsReadableRegularFile(wide.Data());
}

// The font files that the opened Fonts key names, in its order: data with a drive letter or a
// leading '/' is a full path, other data a file of the fonts folder; only TrueType files and
// collections (.ttf, .ttc) are taken.
CKLArray<std::string> RegisteredFiles(HKEY key, const std::string& fontsFolder) {
  CKLArray<std::string> out;
  std::vector<KLRegValueA> values;
  if (KLRegEnumValuesA(key, &values) != ERROR_SUCCESS) return out;
  for (const KLRegValueA& v : values) {
    if (v.name.empty()) continue;
    const std::string value(v.data.c_str());  // up to the string's NUL
    if (value.empty()) continue;
    const bool full = value[0] == '/' || (value.size() > 1 && value[1] == ':');
    std::string path = full ? value : fontsFolder + value;
    if (EndsWithFontType(path)) out.Append(std::move(path));
  }
  return out;
}

// The file rows (paths only: faces are each table's own) and the name rows of `files` and
// `names` appended to empty arrays; false when memory runs out.
bool CopyRows(const CKLArray<CKLSysFontTable::FileRow>& files,
              const CKLArray<CKLSysFontTable::NameRow>& names, CKLArray<CKLSysFontTable::FileRow>* fileCopy,
              CKLArray<CKLSysFontTable::NameRow>* nameCopy) {
  if (!fileCopy->Reserve(files.Count()) || !nameCopy->Reserve(names.Count())) return false;
  for (const CKLSysFontTable::FileRow& row : files) {
    CKLSysFontTable::FileRow copy;
    copy.faceIndex = row.faceIndex;
    copy.path = row.path;
    fileCopy->Append(std::move(copy));
  }
  return nameCopy->AppendRange(names.Data(), names.Count());
}

}  // namespace

bool KLReadRegistryString(HKEY key, const char16_t* name, std::string* out) {
  // Each query reads the hive files again: a value that fits the first buffer takes one.
  constexpr DWORD kFirstUnits = 128;
  CKLArray<char16_t> wide;
  if (!wide.Resize(kFirstUnits + 1)) return false;
  DWORD type = 0, size = kFirstUnits * 2;
  LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(wide.Data()), &size);
  if (rc == ERROR_MORE_DATA) {
    if (size > kl_limits::kMaxRegistryFile || !wide.Resize(size / 2 + 1)) return false;
    rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(wide.Data()), &size);
  }
  if (rc != ERROR_SUCCESS || size < 2) return false;
  wide[size / 2] = 0;
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.Data(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return false;
  out->assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.Data(), -1, out->data(), n, nullptr, nullptr);
  out->pop_back();
  return !out->empty();
}

// A load put off until rows are first needed, shared by a table and the copies made of it before
// then: the first of them that needs the rows runs it, and each takes its own copy of them.
struct CKLSysFontTable::PendingLoad {
  std::atomic<int32_t> refs{1};
  CRITICAL_SECTION lock;
  bool loaded = false;
  bool defaultsPending = false;
  CKLArray<FileRow> files;
  CKLArray<NameRow> names;

  PendingLoad() { InitializeCriticalSectionEx(&lock, 0, CRITICAL_SECTION_NO_DEBUG_INFO); }
  ~PendingLoad() { DeleteCriticalSection(&lock); }

  static void Release(PendingLoad* load) {
    if (load && load->refs.fetch_sub(1) == 1) delete load;
  }

  // The tables that share it may belong to documents of other threads.
  void Run() {
    EnterCriticalSection(&lock);
    if (!loaded) {
      CKLSysFontTable scratch;
      scratch.LoadSystemFonts();
      files = std::move(scratch.files);
      names = std::move(scratch.names);
      defaultsPending = scratch.defaultsPending_;
      loaded = true;
    }
    LeaveCriticalSection(&lock);
  }
};

CKLSysFontTable::CKLSysFontTable() = default;

FT_LibraryRec_* CKLSysFontTable::Library() const {
  FT_LibraryRec_* library = library_.load(std::memory_order_acquire);
  if (library) return library;
  FT_LibraryRec_* made = CKLFontFace::NewLibrary();
  // Two threads may make one at once: the first stored is kept.
  if (!library_.compare_exchange_strong(library, made, std::memory_order_acq_rel)) {
    CKLFontFace::ReleaseLibrary(made);
    return library;
  }
  return made;
}

CKLSysFontTable::~CKLSysFontTable() {
  PendingLoad::Release(pending_);
  for (CKLFontFace*& face : defaultFaces) {
    CKLFontFace* held = face;
    face = nullptr;
    CKLFontFace::Release(held);
  }
  for (FileRow& row : files) {
    if (row.face) row.face->table = nullptr;  // still held elsewhere: its holders free it
    row.face = nullptr;
  }
  CKLFontFace::ReleaseLibrary(library_.load());
}

void CKLSysFontTable::LoadSystemFontsOnFirstUse() {
  PendingLoad::Release(pending_);
  pending_ = new (std::nothrow) PendingLoad;
  if (!pending_) LoadSystemFonts();
}

void CKLSysFontTable::TakePendingRows() {
  PendingLoad* load = pending_;
  if (!load) return;
  pending_ = nullptr;
  load->Run();
  if (CopyRows(load->files, load->names, &files, &names)) {
    defaultsPending_ = load->defaultsPending;
  } else {
    files.Clear();
    names.Clear();
  }
  PendingLoad::Release(load);
}

int32_t CKLSysFontTable::FindName(const char* name, int32_t* index) {
  TakePendingRows();
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(names.Count()) - 1;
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

int32_t CKLSysFontTable::FindFile(const char* path, int32_t faceIndex, int32_t* index) {
  TakePendingRows();
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(files.Count()) - 1;
  while (low <= high) {
    const int32_t mid = (low + high) >> 1;
    int c = CompareNames(path, files[mid].path.c_str());
    if (c == 0) c = faceIndex < files[mid].faceIndex ? -1 : faceIndex > files[mid].faceIndex;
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

int32_t CKLSysFontTable::AddFile(const char* path, int32_t faceIndex) {
  int32_t at = 0;
  if (!path) return -1;
  if (FindFile(path, faceIndex, &at)) return at;
  FileRow row;
  row.faceIndex = faceIndex;
  row.path = path;
  if (!files.Insert(at, std::move(row))) return -1;
  // Name rows and default slots keep pointing at their files.
  for (NameRow& n : names) {
    if (n.file >= at) ++n.file;
  }
  for (int32_t& file : defaultFiles_) {
    if (file >= at) ++file;
  }
  return at;
}

int32_t CKLSysFontTable::AddName(const char* name, const char* path, int32_t faceIndex) {
  int32_t at = 0;
  if (!name || !*name) return -1;
  if (FindName(name, &at)) return at;
  const int32_t file = AddFile(path, faceIndex);
  if (file < 0) return -1;
  NameRow row;
  std::strncpy(row.name, name, kNameLength);
  row.name[kNameLength] = 0;
  row.file = file;
  return names.Insert(at, row) ? at : -1;
}

CKLFontFace* CKLSysFontTable::FaceOfFile(int32_t file) {
  if (file < 0 || file >= files.Count()) return nullptr;
  FileRow& row = files[file];
  if (row.face) {
    ++row.face->refCount;
    return row.face;
  }
  row.face = CKLFontFace::OpenFile(row.path.c_str(), row.faceIndex, Library());
  if (row.face) row.face->table = this;
  return row.face;
}

CKLFontFace* CKLSysFontTable::FaceByName(const char* name) {
  int32_t row = 0;
  if (!name || !FindName(name, &row)) return nullptr;
  return FaceOfFile(names[row].file);
}

void CKLSysFontTable::ReleaseFace(const char* name) {
  int32_t row = 0;
  if (!name || pending_ || !FindName(name, &row)) return;
  CKLFontFace::Release(files[names[row].file].face);
}

void CKLSysFontTable::ForgetFace(const CKLFontFace* face) {
  for (FileRow& row : files) {
    if (row.face == face) row.face = nullptr;
  }
  for (CKLFontFace*& slot : defaultFaces) {
    if (slot == face) slot = nullptr;
  }
}

CKLFontFace* CKLSysFontTable::DefaultFace(const char* ordering, int32_t fixedPitch) {
  TakePendingRows();
  if (defaultsPending_) {
    defaultsPending_ = false;
    FillDefaults();
  }
  static const struct {
    const char* ordering;
    int32_t proportional;
    int32_t fixed;
  } kOrderings[] = {{"GB1", kGB1Proportional, kGB1Fixed},
                    {"CNS1", kCNS1Proportional, kCNS1Fixed},
                    {"Korea1", kKorea1Proportional, kKorea1Fixed},
                    {"Japan1", kJapan1Proportional, kJapan1Fixed}};
  CKLFontFace* face = nullptr;
  for (const auto& o : kOrderings) {
    if (ordering && CompareNames(ordering, o.ordering) == 0) {
      face = DefaultOfSlot(fixedPitch ? o.fixed : o.proportional);
      break;
    }
  }
  return face ? face : DefaultOfSlot(fixedPitch ? kLatinFixed : kLatinProportional);
}

CKLFontFace* CKLSysFontTable::DefaultOfSlot(int32_t slot) {
  // A large CJK face costs much to open and most pages never draw with it.
  if (!defaultOpened_[slot]) {
    defaultOpened_[slot] = true;
    if (defaultFiles_[slot] >= 0) SetDefault(slot, FaceOfFile(defaultFiles_[slot]));
  }
  return defaultFaces[slot];
}

void CKLSysFontTable::SetDefault(int32_t slot, CKLFontFace* face) {
  CKLFontFace* old = defaultFaces[slot];
  defaultFaces[slot] = face;
  CKLFontFace::Release(old);
}

CKLSysFontTable* CKLSysFontTable::Copy(const CKLSysFontTable* source) {
  CKLSysFontTable* table = new (std::nothrow) CKLSysFontTable;
  if (!table || !source) return table;
  if (source->pending_) {
    // Not loaded yet: the copy shares the load and takes its rows when it first needs them.
    table->pending_ = source->pending_;
    ++table->pending_->refs;
    return table;
  }
  if (!CopyRows(source->files, source->names, &table->files, &table->names)) {
    delete table;
    return nullptr;
  }
  table->defaultsPending_ = source->defaultsPending_;
  // The copy opens its own default faces on first use, from the file rows the source found.
  std::copy(std::begin(source->defaultFiles_), std::end(source->defaultFiles_), table->defaultFiles_);
  return table;
}

int32_t CKLSysFontTable::LoadSystemFonts() {
  PendingLoad::Release(pending_);
  pending_ = nullptr;
  // Rows added before the load are merged with the scan's: only a scan alone is kept.
  const bool alone = files.Count() == 0 && names.Count() == 0;
  CKLSysFontTableCache tableCache;
  if (alone && tableCache.Fill(this)) {
    defaultsPending_ = true;
    return kLoaded;
  }
  if (alone) tableCache.StampSources();
  OSVERSIONINFOW version;
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version)) return kLoaded;
  const char16_t* keyPath = version.dwPlatformId < VER_PLATFORM_WIN32_NT
                                ? u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Fonts"
                                : u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return kNoFontsKey;
  }
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return kNoKeyInfo;
  }
  // Asking for the folder sets up its links each time: asked once when the name fits.
  std::string fontsFolder(kWindowsFolderRoom, '\0');
  UINT length = GetWindowsDirectoryA(fontsFolder.data(), kWindowsFolderRoom);
  if (length >= kWindowsFolderRoom) {
    fontsFolder.assign(length, '\0');
    length = GetWindowsDirectoryA(fontsFolder.data(), length);
  }
  fontsFolder.resize(length < fontsFolder.size() ? length : 0);
  if (!fontsFolder.empty()) {
    if (fontsFolder.back() != '/') fontsFolder += '/';
    fontsFolder += "Fonts/";
  }
  const CKLArray<std::string> registered = RegisteredFiles(key, fontsFolder);
  RegCloseKey(key);

  // Each file is read once; its file rows come first (every file row exists before the first
  // name row).
  CKLArray<KLScannedFile> scanned;
  CKLFontNameCache nameCache(CKLFontNameCache::DefaultPath().c_str());
  for (const std::string& path : registered) {
    KLScannedFile file;
    if (nameCache.Scan(path, &file)) scanned.Append(std::move(file));
  }
  nameCache.Save();
  for (const KLScannedFile& file : scanned) {
    for (int32_t f = file.faceCount - 1; f >= 0; --f) AddFile(file.path.c_str(), f);
  }
  for (const auto& standard : kStandardFiles) {
    if (standard.standardName) AddFile((fontsFolder + standard.file).c_str(), 0);
  }

  for (const KLScannedFile& file : scanned) {
    for (const KLScannedName& name : file.names) {
      AddName(name.text.c_str(), file.path.c_str(), name.face);
      constexpr size_t kRegular = 8;  // " Regular"
      const std::string& text = name.text;
      if (text.size() > kRegular && text.compare(text.size() - kRegular, kRegular, " Regular") == 0) {
        AddName(text.substr(0, text.size() - kRegular).c_str(), file.path.c_str(), name.face);
      }
    }
  }
  for (const auto& standard : kStandardFiles) {
    if (standard.standardName) AddName(standard.standardName, (fontsFolder + standard.file).c_str(), 0);
  }
  for (const auto& standard : kStandardFiles) {
    const std::string path = fontsFolder + standard.file;
    if (!FileExists(path)) continue;
    for (const char* name : standard.windowsNames) AddName(name, path.c_str(), 0);
  }
  if (alone) tableCache.Save(*this);
  defaultsPending_ = true;
  return kLoaded;
}

bool CKLSysFontTable::RowsInOrder() const {
  for (int64_t i = 1; i < files.Count(); ++i) {
    const int c = CompareNames(files[i - 1].path.c_str(), files[i].path.c_str());
    if (c > 0 || (c == 0 && files[i - 1].faceIndex >= files[i].faceIndex)) return false;
  }
  for (int64_t i = 0; i < names.Count(); ++i) {
    if (names[i].file < 0 || names[i].file >= files.Count()) return false;
    if (i > 0 && CompareNames(names[i - 1].name, names[i].name) >= 0) return false;
  }
  return true;
}

int32_t CKLSysFontTable::FileOfName(const char* name) {
  int32_t row = 0;
  return name && FindName(name, &row) ? names[row].file : -1;
}

void CKLSysFontTable::FillDefaults() {
  for (int32_t slot = 0; slot < kDefaultCount; ++slot) {
    SetDefault(slot, nullptr);
    defaultFiles_[slot] = -1;
    defaultOpened_[slot] = false;
  }
  defaultFiles_[kLatinProportional] = FileOfName("Times New Roman");
  std::string value;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"MIME\\Database\\Codepage\\1200", 0, KEY_READ, &key) ==
          ERROR_SUCCESS ||
      RegOpenKeyExW(HKEY_CLASSES_ROOT, u"MIME\\Database\\Codepage\\1201", 0, KEY_READ, &key) ==
          ERROR_SUCCESS) {
    if (defaultFiles_[kLatinProportional] < 0 && KLReadRegistryString(key, u"ProportionalFont", &value))
      defaultFiles_[kLatinProportional] = FileOfName(value.c_str());
    if (KLReadRegistryString(key, u"FixedWidthFont", &value)) defaultFiles_[kLatinFixed] = FileOfName(value.c_str());
    RegCloseKey(key);
  }
  for (const auto& page : kCodePages) {
    const std::u16string path = std::u16string(u"MIME\\Database\\Codepage\\") + page.page;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    const struct {
      const char16_t* value;
      int32_t slot;
    } reads[] = {{u"ProportionalFont", page.proportional}, {u"FixedWidthFont", page.fixed}};
    for (const auto& read : reads) {
      if (!KLReadRegistryString(key, read.value, &value)) continue;
      int32_t file = FileOfName(value.c_str());
      if (file < 0) file = FileOfName(page.fallback);
      defaultFiles_[read.slot] = file;
    }
    RegCloseKey(key);
    // A page without a proportional face draws proportional text with its fixed-pitch one.
    if (defaultFiles_[page.proportional] < 0) defaultFiles_[page.proportional] = defaultFiles_[page.fixed];
  }
}
