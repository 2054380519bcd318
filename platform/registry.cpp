#include "platform/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/codepage.h"
#include "platform/registry_hive.h"
#include "platform/registry_limits.h"
#include "platform/system_fonts.h"

namespace {

enum RootId { kMachine = 0, kUser = 1, kClasses = 2 };

// The keys of one path in the order reads consult them: two hive keys (for HKEY_CLASSES_ROOT the
// user's and the machine's), then the machine's built-in key. Built-in keys are found by their
// path and show their values, but are not listed among their parent's subkeys.
constexpr int kLayers = 3;
constexpr int kBuiltinLayer = 2;

struct FreeBytes {
  void operator()(char* p) const { std::free(p); }
};

struct HiveFile {
  explicit HiveFile(const char* name) : fileName(name) {}

  const char* fileName;
  KLRegKey root;
  int fd = -1;       // the file the tree was read from, held open so its inode is not reused
  struct stat st {};  // its identity when read
  bool loaded = false;
  bool damaged = false;
  // A hive is read as its keys are asked for: until it is needed whole, `root` holds only the
  // keys on the paths `asked` (and the values of their keys), read from `text`, the file's text.
  bool partial = false;
  std::unique_ptr<char, FreeBytes> text;
  size_t textSize = 0;
  std::vector<KLRegPath> asked;

  std::string_view Text() const { return std::string_view(text.get(), textSize); }
  void DropText() {
    text.reset();
    textSize = 0;
  }

  void Forget() {
    if (fd >= 0) close(fd);
    fd = -1;
    root = KLRegKey();
    loaded = false;
    damaged = false;
    partial = false;
    DropText();
    asked.clear();
  }
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

std::string DefaultDir() {
  const char* home = std::getenv("HOME");
  std::string h = home ? home : "";
  if (h.empty()) {
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
      h = found->pw_dir;
    }
  }
  return h + "/.config/kelvo/registry";
}

std::string CurrentDir() {
  const char* env = std::getenv("KELVO_REGISTRY_DIR");
  return env && *env ? std::string(env) : DefaultDir();
}

bool MakeDirs(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

LONG ErrorFromErrno(int err) {
  return err == ENOMEM ? ERROR_OUTOFMEMORY : ERROR_ACCESS_DENIED;
}

// Holds the registry's lock file exclusively: one writer at a time across processes. It is opened
// for each change, so a forked child never shares the lock of its parent.
class WriteLock {
 public:
  explicit WriteLock(const std::string& dir) {
    if (!MakeDirs(dir)) return;
    fd_ = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~WriteLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

// An open key: which root it belongs to and its path below that root (for HKEY_CLASSES_ROOT,
// below Software\Classes of either hive).
struct KLRegHandle {
  int root;
  KLRegPath path;
  REGSAM access;
};

namespace {

struct Registry {
  std::mutex mu;
  std::string dir;
  HiveFile hives[2] = {HiveFile("HKEY_LOCAL_MACHINE.reg"), HiveFile("HKEY_CURRENT_USER.reg")};
  std::unordered_set<KLRegHandle*> handles;
  KLRegHandle predefined[3] = {{kMachine, {}, KEY_ALL_ACCESS},
                               {kUser, {}, KEY_ALL_ACCESS},
                               {kClasses, {}, KEY_ALL_ACCESS}};
  // Keys the machine provides without a hive (installed fonts, fonts of the code pages): read
  // after the hives' own keys, never written.
  KLRegKey builtin;
  std::string builtinSignature;
  bool builtinMade = false;
  bool builtinPagesMade = false;  // the code pages' keys, made when first reached
  bool builtinFontsMade = false;  // the installed fonts' key, made when first reached
  ~Registry() {
    for (KLRegHandle* h : handles) delete h;
  }
};

// Made on first use and freed when the program, or the module that holds this copy of the
// platform, ends; a key closed after that makes a new, empty one.
Registry* g_registry = nullptr;
std::mutex g_registryMade;  // constant-initialised, so usable from any static constructor

struct RegistryRelease {
  ~RegistryRelease() {
    delete g_registry;
    g_registry = nullptr;
  }
} g_registryRelease;

Registry& Reg() {
  std::lock_guard<std::mutex> guard(g_registryMade);
  if (!g_registry) g_registry = new Registry;
  return *g_registry;
}

std::string HivePath(const HiveFile& h) { return Reg().dir + "/" + h.fileName; }

void Load(HiveFile& h, const std::string& path) {
  h.Forget();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // not loaded: tried again on the next call
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return;
  }
  h.fd = fd;
  h.st = st;
  h.loaded = true;
  if (!S_ISREG(st.st_mode) || st.st_size > kKLRegMaxFile) {
    h.damaged = true;
    return;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  char* buf = static_cast<char*>(std::malloc(size + 1));
  if (!buf) {
    h.Forget();
    return;
  }
  h.text.reset(buf);
  size_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, buf + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != size) {
    h.DropText();
    h.damaged = true;
    return;
  }
  h.textSize = size;
  h.partial = true;
}

// Ends reading a hive as its keys are asked for: it is whole now, or damaged and empty.
void EndPartial(HiveFile& h, bool whole) {
  if (!whole) {
    h.root = KLRegKey();
    h.damaged = true;
  }
  h.partial = false;
  h.DropText();
  h.asked.clear();
}

// Makes the whole hive, before its keys are listed or it is changed and written.
void MakeWhole(HiveFile& h) {
  if (!h.partial) return;
  h.root = KLRegKey();
  EndPartial(h, KLRegParseHive(h.Text(), h.root));
}

// How many keys of a hive are read one by one before it is read whole: a read of one key in a
// text found sound costs about a sixth of reading it whole.
constexpr size_t kKeysReadAlone = 4;

// Makes the keys on `path` and the values of the last, for a read of that key. A process that
// asks for a few keys (a host finding its server, the engine its settings) reads only those; the
// first read checks the whole text, the later ones trust it.
void MakePath(HiveFile& h, const KLRegPath& path) {
  if (!h.partial) return;
  for (const KLRegPath& asked : h.asked) {
    if (std::equal(asked.begin(), asked.end(), path.begin(), path.end(), KLRegSameName)) return;
  }
  if (h.asked.size() == kKeysReadAlone) {
    MakeWhole(h);
    return;
  }
  if (!KLRegParseHive(h.Text(), h.root, &path, !h.asked.empty())) {
    EndPartial(h, false);
    return;
  }
  h.asked.push_back(path);
}

// Brings a hive up to date with its file; another process may have replaced it.
void Refresh(HiveFile& h) {
  std::string path = HivePath(h);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (h.fd >= 0 || !h.loaded) {
      h.Forget();
      h.loaded = true;
    }
    return;
  }
  if (h.loaded && h.fd >= 0 && SameFile(st, h.st)) return;
  Load(h, path);
}

// Follows KELVO_REGISTRY_DIR and the files in it; call with the mutex held.
void RefreshAll() {
  Registry& r = Reg();
  std::string dir = CurrentDir();
  if (dir != r.dir) {
    r.dir = dir;
    for (HiveFile& h : r.hives) h.Forget();
  }
  for (HiveFile& h : r.hives) Refresh(h);
  const std::string signature = KLBuiltinKeysSignature();
  if (!r.builtinMade || signature != r.builtinSignature) {
    r.builtin = KLRegKey();
    r.builtinSignature = signature;
    r.builtinMade = true;
    r.builtinPagesMade = false;
    r.builtinFontsMade = false;
  }
}

// Writes a hive to a temporary file and renames it over the old one.
LONG Save(HiveFile& h) {
  std::string text = KLRegSerializeHive(h.root);
  if (static_cast<int64_t>(text.size()) > kKLRegMaxFile) return ERROR_OUTOFMEMORY;
  std::string path = HivePath(h);
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return ErrorFromErrno(errno);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  struct stat st;
  int err = 0;
  if (done != text.size() || fsync(fd) != 0 || fstat(fd, &st) != 0) err = errno ? errno : EIO;
  // A damaged hive is kept beside the new one rather than lost.
  if (!err && h.damaged && h.fd >= 0) rename(path.c_str(), (path + ".damaged").c_str());
  if (!err && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    close(fd);
    unlink(tmp.c_str());
    return ErrorFromErrno(err);
  }
  int dfd = open(Reg().dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  if (h.fd >= 0) close(h.fd);
  h.fd = fd;
  h.st = st;
  h.loaded = true;
  h.damaged = false;
  return ERROR_SUCCESS;
}

const KLRegHandle* Resolve(HKEY key) {
  Registry& r = Reg();
  if (key == HKEY_LOCAL_MACHINE) return &r.predefined[kMachine];
  if (key == HKEY_CURRENT_USER) return &r.predefined[kUser];
  if (key == HKEY_CLASSES_ROOT) return &r.predefined[kClasses];
  return r.handles.count(key) ? key : nullptr;
}

KLRegPath ClassesPath(const KLRegPath& rel) {
  KLRegPath p{u"Software", u"Classes"};
  p.insert(p.end(), rel.begin(), rel.end());
  return p;
}

// Makes the built-in keys that `path` (below HKEY_LOCAL_MACHINE) reaches, the code pages' keys
// always first, as they were made before the installed fonts' key.
void MakeBuiltin(const KLRegPath& path) {
  Registry& r = Reg();
  const bool fonts = !r.builtinFontsMade && KLReachesFontsKey(path);
  if (!r.builtinPagesMade && (fonts || KLReachesCodePageKeys(path))) {
    KLFillBuiltinKeys(r.builtin);
    r.builtinPagesMade = true;
  }
  if (fonts) {
    KLFillBuiltinFontsKey(r.builtin);
    r.builtinFontsMade = true;
  }
}

// The key(s) a path names, in the order reads consult them: a key under HKEY_CLASSES_ROOT is the
// user's Software\Classes key first, then the machine's; a machine key comes before the
// built-in key of the same path. False when the key does not exist. With `subkeys` the hives are
// made whole, so that the keys' subkeys are all there.
bool Locate(int root, const KLRegPath& rel, KLRegKey* out[kLayers], bool subkeys = false) {
  Registry& r = Reg();
  for (int i = 0; i < kLayers; ++i) out[i] = nullptr;
  auto find = [subkeys](HiveFile& h, const KLRegPath& path) {
    if (subkeys) {
      MakeWhole(h);
    } else {
      MakePath(h, path);
    }
    return KLRegFind(h.root, path);
  };
  if (root == kUser) {
    out[0] = find(r.hives[kUser], rel);
    return out[0] != nullptr;
  }
  if (root == kMachine) {
    MakeBuiltin(rel);
    out[0] = find(r.hives[kMachine], rel);
    out[kBuiltinLayer] = KLRegFind(r.builtin, rel);
    return out[0] || out[kBuiltinLayer];
  }
  KLRegPath full = ClassesPath(rel);
  MakeBuiltin(full);
  out[0] = find(r.hives[kUser], full);
  out[1] = find(r.hives[kMachine], full);
  out[kBuiltinLayer] = KLRegFind(r.builtin, full);
  return out[0] || out[1] || out[kBuiltinLayer] || rel.empty();
}

// Where a change to a key goes: its own hive, or for HKEY_CLASSES_ROOT the machine's
// Software\Classes (per-user registration names HKEY_CURRENT_USER\Software\Classes itself).
HiveFile& WriteTarget(int root, const KLRegPath& rel, KLRegPath& hivePath) {
  Registry& r = Reg();
  if (root == kClasses) {
    hivePath = ClassesPath(rel);
    return r.hives[kMachine];
  }
  hivePath = rel;
  return r.hives[root];
}

// Applies `change` (LONG(KLRegKey& hiveRoot, const KLRegPath& hivePath)) to the hive that a change to
// key `rel` goes to, under the registry's write lock and on the latest state of the files.
template <class Change>
LONG Mutate(int root, const KLRegPath& rel, Change change) {
  WriteLock lock(CurrentDir());
  if (!lock.held()) return ERROR_ACCESS_DENIED;
  RefreshAll();
  KLRegPath hivePath;
  HiveFile& hive = WriteTarget(root, rel, hivePath);
  MakeWhole(hive);  // it is written whole
  LONG rc = change(hive.root, hivePath);
  if (rc == ERROR_SUCCESS) rc = Save(hive);
  if (rc != ERROR_SUCCESS) hive.Forget();  // drop whatever was changed in memory only
  return rc;
}

size_t Length(LPCWSTR s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Splits a caller's subkey path into names; a single trailing separator is allowed.
LONG SplitSubKey(LPCWSTR sub, KLRegPath& out) {
  out.clear();
  if (!sub || !*sub) return ERROR_SUCCESS;
  std::u16string_view s(sub, Length(sub));
  if (s.back() == u'\\') s.remove_suffix(1);
  size_t start = 0;
  while (true) {
    size_t end = s.find(u'\\', start);
    std::u16string_view part = s.substr(start, end == std::u16string_view::npos ? end : end - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (part.size() > kKLRegMaxKeyName) return ERROR_INVALID_PARAMETER;
    out.emplace_back(part);
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

LONG JoinPath(const KLRegHandle& parent, LPCWSTR sub, KLRegPath& out) {
  KLRegPath rel;
  LONG rc = SplitSubKey(sub, rel);
  if (rc != ERROR_SUCCESS) return rc;
  out = parent.path;
  out.insert(out.end(), rel.begin(), rel.end());
  if (out.size() + (parent.root == kClasses ? 2 : 0) > static_cast<size_t>(kKLRegMaxDepth)) {
    return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

std::u16string_view ValueName(LPCWSTR name) {
  return name ? std::u16string_view(name, Length(name)) : std::u16string_view();
}

REGSAM GrantedAccess(REGSAM desired) { return desired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY); }

LONG NewHandle(int root, KLRegPath path, REGSAM access, PHKEY out) {
  KLRegHandle* h = new (std::nothrow) KLRegHandle{root, std::move(path), GrantedAccess(access)};
  if (!h) return ERROR_OUTOFMEMORY;
  Reg().handles.insert(h);
  *out = h;
  return ERROR_SUCCESS;
}

// The subkeys of a (possibly merged) key, sorted case-insensitively; the first key's spelling wins.
std::vector<const KLRegKey*> MergedSubkeys(KLRegKey* const keys[kLayers]) {
  std::map<std::u16string, const KLRegKey*> merged;
  for (int i = 0; i < kBuiltinLayer; ++i) {
    if (!keys[i]) continue;
    for (const auto& [folded, child] : keys[i]->subkeys) merged.emplace(folded, child.get());
  }
  std::vector<const KLRegKey*> out;
  out.reserve(merged.size());
  for (const auto& [folded, child] : merged) out.push_back(child);
  return out;
}

// The values of a (possibly merged) key: the first key's, then each later key's that no earlier
// one shadows.
std::vector<const KLRegValue*> MergedValues(KLRegKey* const keys[kLayers]) {
  std::vector<const KLRegValue*> out;
  for (int i = 0; i < kLayers; ++i) {
    if (!keys[i]) continue;
    for (const KLRegValue& v : keys[i]->values) {
      bool shadowed = false;
      for (int j = 0; j < i && !shadowed; ++j) shadowed = keys[j] && keys[j]->FindValue(v.name);
      if (!shadowed) out.push_back(&v);
    }
  }
  return out;
}

LONG CopyData(const KLRegValue& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpType) *lpType = v.type;
  if (!lpcbData) return ERROR_SUCCESS;
  DWORD size = static_cast<DWORD>(v.data.size());
  if (lpData) {
    if (*lpcbData < size) {
      *lpcbData = size;
      return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(lpData, v.data.data(), size);
  }
  *lpcbData = size;
  return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer of *cch characters (NUL included); *cch becomes its length.
LONG CopyName(const std::u16string& name, LPWSTR buf, LPDWORD cch) {
  if (*cch <= name.size()) return ERROR_MORE_DATA;
  std::memcpy(buf, name.data(), name.size() * sizeof(char16_t));
  buf[name.size()] = u'\0';
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

namespace {

// The key that an open handle names, in both hives, on the latest state of the files, when the
// handle has the `need` right. The caller holds the registry's mutex.
LONG LocateOpenKey(HKEY hKey, REGSAM need, KLRegKey* found[kLayers], bool subkeys = false) {
  const KLRegHandle* h = Resolve(hKey);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!(h->access & need)) return ERROR_ACCESS_DENIED;
  RefreshAll();
  return Locate(h->root, h->path, found, subkeys) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

}  // namespace

LONG WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                            const LPSECURITY_ATTRIBUTES, PHKEY phkResult,
                            LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::lock_guard<std::mutex> guard(Reg().mu);
  const KLRegHandle* parent = Resolve(hKey);
  if (!parent) return ERROR_INVALID_HANDLE;
  KLRegPath path;
  LONG rc = JoinPath(*parent, lpSubKey, path);
  if (rc != ERROR_SUCCESS) return rc;
  RefreshAll();
  KLRegKey* found[kLayers];
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  if (!Locate(parent->root, path, found)) {
    if (!(parent->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    bool existed = false;
    rc = Mutate(parent->root, path, [&](KLRegKey& root, const KLRegPath& hivePath) {
      KLRegKey* keys[kLayers];
      if (!Locate(parent->root, parent->path, keys)) return ERROR_KEY_DELETED;
      existed = Locate(parent->root, path, keys);
      if (existed) return ERROR_FILE_NOT_FOUND;  // created meanwhile: nothing to write
      KLRegEnsure(root, hivePath);
      disposition = REG_CREATED_NEW_KEY;
      return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS && !existed) return rc;
  }
  rc = NewHandle(parent->root, std::move(path), samDesired, phkResult);
  if (rc == ERROR_SUCCESS && lpdwDisposition) *lpdwDisposition = disposition;
  return rc;
}

LONG WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::lock_guard<std::mutex> guard(Reg().mu);
  const KLRegHandle* parent = Resolve(hKey);
  if (!parent) return ERROR_INVALID_HANDLE;
  KLRegPath path;
  LONG rc = JoinPath(*parent, lpSubKey, path);
  if (rc != ERROR_SUCCESS) return rc == ERROR_BAD_PATHNAME ? ERROR_FILE_NOT_FOUND : rc;
  RefreshAll();
  KLRegKey* found[kLayers];
  if (!Locate(parent->root, path, found)) {
    return Locate(parent->root, parent->path, found) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  }
  return NewHandle(parent->root, std::move(path), samDesired, phkResult);
}

LONG WINAPI RegCloseKey(HKEY hKey) {
  std::lock_guard<std::mutex> guard(Reg().mu);
  Registry& r = Reg();
  if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER || hKey == HKEY_CLASSES_ROOT) {
    return ERROR_SUCCESS;
  }
  if (!r.handles.erase(hKey)) return ERROR_INVALID_HANDLE;
  delete hKey;
  return ERROR_SUCCESS;
}

LONG WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                           DWORD cbData) {
  std::lock_guard<std::mutex> guard(Reg().mu);
  const KLRegHandle* h = Resolve(hKey);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!(h->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::u16string_view name = ValueName(lpValueName);
  if (name.size() > kKLRegMaxValueName) return ERROR_INVALID_PARAMETER;
  if (!lpData && cbData) return ERROR_NOACCESS;
  if (static_cast<int64_t>(cbData) > kKLRegMaxFile) return ERROR_OUTOFMEMORY;
  return Mutate(h->root, h->path, [&](KLRegKey& root, const KLRegPath& hivePath) {
    KLRegKey* found[kLayers];
    if (!Locate(h->root, h->path, found)) return ERROR_KEY_DELETED;
    KLRegEnsure(root, hivePath)->SetValue(name, dwType, lpData, cbData);
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(Reg().mu);
  KLRegKey* found[kLayers];
  if (LONG rc = LocateOpenKey(hKey, KEY_QUERY_VALUE, found); rc != ERROR_SUCCESS) return rc;
  std::u16string_view name = ValueName(lpValueName);
  for (KLRegKey* k : found) {
    if (const KLRegValue* v = k ? k->FindValue(name) : nullptr) return CopyData(*v, lpType, lpData, lpcbData);
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD,
                          LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(Reg().mu);
  KLRegKey* found[kLayers];
  if (LONG rc = LocateOpenKey(hKey, KEY_ENUMERATE_SUB_KEYS, found, true); rc != ERROR_SUCCESS) return rc;
  std::vector<const KLRegKey*> subkeys = MergedSubkeys(found);
  if (dwIndex >= subkeys.size()) return ERROR_NO_MORE_ITEMS;
  LONG rc = CopyName(subkeys[dwIndex]->name, lpName, lpcchName);
  if (rc != ERROR_SUCCESS) return rc;
  if (lpClass && lpcchClass && *lpcchClass) *lpClass = u'\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                          LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(Reg().mu);
  KLRegKey* found[kLayers];
  if (LONG rc = LocateOpenKey(hKey, KEY_QUERY_VALUE, found); rc != ERROR_SUCCESS) return rc;
  std::vector<const KLRegValue*> values = MergedValues(found);
  if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
  LONG rc = CopyName(values[dwIndex]->name, lpValueName, lpcchValueName);
  if (rc != ERROR_SUCCESS) return rc;
  return CopyData(*values[dwIndex], lpType, lpData, lpcbData);
}

namespace {

// UTF-16 units (a NUL counts as any unit) in the ANSI code page.
std::string ToAnsi(const char16_t* units, size_t count) {
  if (count == 0) return std::string();
  const int n = WideCharToMultiByte(CP_ACP, 0, units, static_cast<int>(count), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_ACP, 0, units, static_cast<int>(count), out.data(), n, nullptr, nullptr);
  }
  return out;
}

// A value's name and data in the ANSI code page; other data as it is.
KLRegValueA AnsiValue(const KLRegValue& v) {
  KLRegValueA out;
  out.name = ToAnsi(v.name.data(), v.name.size());
  out.type = v.type;
  if (v.type == REG_SZ || v.type == REG_EXPAND_SZ || v.type == REG_MULTI_SZ) {
    out.data = ToAnsi(reinterpret_cast<const char16_t*>(v.data.data()), v.data.size() / 2);
  } else {
    out.data.assign(v.data.begin(), v.data.end());
  }
  return out;
}

}  // namespace

LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                          LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(Reg().mu);
  KLRegKey* found[kLayers];
  if (LONG rc = LocateOpenKey(hKey, KEY_QUERY_VALUE, found); rc != ERROR_SUCCESS) return rc;
  std::vector<const KLRegValue*> values = MergedValues(found);
  if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
  const KLRegValueA v = AnsiValue(*values[dwIndex]);
  if (*lpcchValueName <= v.name.size()) return ERROR_MORE_DATA;
  std::memcpy(lpValueName, v.name.c_str(), v.name.size() + 1);
  *lpcchValueName = static_cast<DWORD>(v.name.size());
  if (lpType) *lpType = v.type;
  if (!lpcbData) return ERROR_SUCCESS;
  if (lpData && *lpcbData < v.data.size()) {
    *lpcbData = static_cast<DWORD>(v.data.size());
    return ERROR_MORE_DATA;
  }
  if (lpData && !v.data.empty()) std::memcpy(lpData, v.data.data(), v.data.size());
  *lpcbData = static_cast<DWORD>(v.data.size());
  return ERROR_SUCCESS;
}

LONG KLRegEnumValuesA(HKEY hKey, std::vector<KLRegValueA>* values) {
  if (!values) return ERROR_INVALID_PARAMETER;
  values->clear();
  std::lock_guard<std::mutex> guard(Reg().mu);
  KLRegKey* found[kLayers];
  if (LONG rc = LocateOpenKey(hKey, KEY_QUERY_VALUE, found); rc != ERROR_SUCCESS) return rc;
  for (const KLRegValue* v : MergedValues(found)) values->push_back(AnsiValue(*v));
  return ERROR_SUCCESS;
}

LONG WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD,
                             LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                             LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                             LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  std::lock_guard<std::mutex> guard(Reg().mu);
  KLRegKey* found[kLayers];
  if (LONG rc = LocateOpenKey(hKey, KEY_QUERY_VALUE, found, true); rc != ERROR_SUCCESS) return rc;
  std::vector<const KLRegKey*> subkeys = MergedSubkeys(found);
  std::vector<const KLRegValue*> values = MergedValues(found);
  DWORD maxKey = 0, maxName = 0, maxData = 0;
  for (const KLRegKey* k : subkeys) maxKey = std::max(maxKey, static_cast<DWORD>(k->name.size()));
  for (const KLRegValue* v : values) {
    maxName = std::max(maxName, static_cast<DWORD>(v->name.size()));
    maxData = std::max(maxData, static_cast<DWORD>(v->data.size()));
  }
  if (lpClass && lpcchClass && *lpcchClass) *lpClass = u'\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(subkeys.size());
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxKey;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = static_cast<DWORD>(values.size());
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(Reg().mu);
  const KLRegHandle* h = Resolve(hKey);
  if (!h) return ERROR_INVALID_HANDLE;
  KLRegPath path;
  LONG rc = JoinPath(*h, lpSubKey, path);
  if (rc != ERROR_SUCCESS) return rc == ERROR_BAD_PATHNAME ? ERROR_FILE_NOT_FOUND : rc;
  if (path.empty()) return ERROR_ACCESS_DENIED;  // a root key cannot be deleted
  return Mutate(h->root, path, [&](KLRegKey& root, const KLRegPath& hivePath) {
    KLRegPath parentPath(hivePath.begin(), hivePath.end() - 1);
    KLRegKey* parent = KLRegFind(root, parentPath);
    KLRegKey* key = parent ? parent->Child(hivePath.back()) : nullptr;
    if (!key) return ERROR_FILE_NOT_FOUND;
    if (!key->subkeys.empty()) return ERROR_ACCESS_DENIED;
    parent->subkeys.erase(KLRegFold(hivePath.back()));
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  std::lock_guard<std::mutex> guard(Reg().mu);
  const KLRegHandle* h = Resolve(hKey);
  if (!h) return ERROR_INVALID_HANDLE;
  const REGSAM needed = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
  if ((h->access & needed) != needed) return ERROR_ACCESS_DENIED;
  KLRegPath path;
  LONG rc = JoinPath(*h, lpSubKey, path);
  if (rc != ERROR_SUCCESS) return rc == ERROR_BAD_PATHNAME ? ERROR_FILE_NOT_FOUND : rc;
  bool wholeKey = lpSubKey != nullptr;
  if (wholeKey && path.empty()) return ERROR_ACCESS_DENIED;
  return Mutate(h->root, path, [&](KLRegKey& root, const KLRegPath& hivePath) {
    if (!wholeKey) {
      // Without a subkey, everything below the key goes but the key stays.
      KLRegKey* key = KLRegFind(root, hivePath);
      if (!key) return ERROR_FILE_NOT_FOUND;
      key->subkeys.clear();
      key->values.clear();
      return ERROR_SUCCESS;
    }
    KLRegPath parentPath(hivePath.begin(), hivePath.end() - 1);
    KLRegKey* parent = KLRegFind(root, parentPath);
    if (!parent || !parent->subkeys.erase(KLRegFold(hivePath.back()))) return ERROR_FILE_NOT_FOUND;
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  std::lock_guard<std::mutex> guard(Reg().mu);
  const KLRegHandle* h = Resolve(hKey);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!(h->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::u16string_view name = ValueName(lpValueName);
  return Mutate(h->root, h->path, [&](KLRegKey& root, const KLRegPath& hivePath) {
    KLRegKey* key = KLRegFind(root, hivePath);
    return key && key->EraseValue(name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

std::string KLRegMachineHivePath() { return CurrentDir() + "/" + Reg().hives[kMachine].fileName; }
