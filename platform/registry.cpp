#include "platform/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/limits.h"

namespace {

constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;
constexpr char kHeader[] = "kelvo-registry 1";

enum RootId { kMachine = 0, kUser = 1, kClasses = 2 };

// Key and value names compare like Windows does: case-insensitively on upper-cased UTF-16 units.
char16_t FoldChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  return c;
}

std::u16string Fold(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = FoldChar(c);
  return out;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

struct RegValue {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct RegKey {
  std::u16string name;
  std::map<std::u16string, std::unique_ptr<RegKey>> subkeys;  // by folded name: sorted enumeration
  std::vector<RegValue> values;                               // in the order first set

  RegKey* Child(std::u16string_view n) const {
    auto it = subkeys.find(Fold(n));
    return it == subkeys.end() ? nullptr : it->second.get();
  }
  RegKey* AddChild(std::u16string_view n) {
    std::unique_ptr<RegKey>& slot = subkeys[Fold(n)];
    if (!slot) {
      slot = std::make_unique<RegKey>();
      slot->name = n;
    }
    return slot.get();
  }
  const RegValue* FindValue(std::u16string_view n) const {
    for (const RegValue& v : values) {
      if (SameName(v.name, n)) return &v;
    }
    return nullptr;
  }
  void SetValue(std::u16string_view n, DWORD type, const BYTE* data, DWORD size) {
    RegValue* slot = const_cast<RegValue*>(FindValue(n));
    if (!slot) {
      values.emplace_back();
      slot = &values.back();
      slot->name = n;
    }
    slot->type = type;
    slot->data.assign(data, data + size);
  }
  bool EraseValue(std::u16string_view n) {
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (SameName(it->name, n)) {
        values.erase(it);
        return true;
      }
    }
    return false;
  }
};

using KeyPath = std::vector<std::u16string>;

RegKey* Find(RegKey& root, const KeyPath& path) {
  RegKey* k = &root;
  for (const std::u16string& part : path) {
    k = k->Child(part);
    if (!k) return nullptr;
  }
  return k;
}

RegKey* Ensure(RegKey& root, const KeyPath& path) {
  RegKey* k = &root;
  for (const std::u16string& part : path) k = k->AddChild(part);
  return k;
}

// ---- Text form of a hive ----
// Line 1 is the header; then one line per key, ["path\\of\\key"] (the root is [""]), followed
// by its values: "name"=sz:"text", expand:"text", dword:0000002a or hex(type):0a0b..; the default
// value is written @=. Strings are UTF-8 with \\, \" and \uXXXX escapes.

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendQuoted(std::string& out, std::u16string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((uint32_t{c} - 0xD800) << 10) + (uint32_t{s[i + 1]} - 0xDC00));
      ++i;
    } else if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    } else if (c == u'"' || c == u'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      AppendUtf8(out, c);
    }
  }
  out += '"';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string at `pos` of `line`, leaving `pos` after the closing quote.
bool ParseQuoted(std::string_view line, size_t& pos, std::u16string& out) {
  out.clear();
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  while (pos < line.size()) {
    unsigned char c = static_cast<unsigned char>(line[pos]);
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\') {
      if (pos + 1 >= line.size()) return false;
      char e = line[pos + 1];
      if (e == '\\' || e == '"') {
        out += static_cast<char16_t>(e);
        pos += 2;
      } else if (e == 'u') {
        if (pos + 6 > line.size()) return false;
        uint32_t unit = 0;
        for (size_t i = pos + 2; i < pos + 6; ++i) {
          int d = HexDigit(line[i]);
          if (d < 0) return false;
          unit = unit * 16 + static_cast<uint32_t>(d);
        }
        out += static_cast<char16_t>(unit);
        pos += 6;
      } else {
        return false;
      }
      continue;
    }
    // UTF-8 sequence.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || pos + static_cast<size_t>(extra) >= line.size()) return false;
    uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int i = 1; i <= extra; ++i) {
      unsigned char t = static_cast<unsigned char>(line[pos + static_cast<size_t>(i)]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    pos += static_cast<size_t>(extra) + 1;
  }
  return false;
}

// A REG_SZ-like value is written as text when it is exactly one NUL-terminated string.
bool IsPlainString(const RegValue& v) {
  if (v.data.size() < 2 || v.data.size() % 2 != 0) return false;
  size_t units = v.data.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    bool nul = v.data[2 * i] == 0 && v.data[2 * i + 1] == 0;
    if (nul != (i + 1 == units)) return false;
  }
  return true;
}

std::u16string DataAsString(const std::vector<BYTE>& data) {
  std::u16string s(data.size() / 2 - 1, u'\0');
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return s;
}

void SerializeKey(const RegKey& key, std::u16string& path, int depth, std::string& out) {
  out += '[';
  AppendQuoted(out, path);
  out += "]\n";
  for (const RegValue& v : key.values) {
    if (v.name.empty()) {
      out += '@';
    } else {
      AppendQuoted(out, v.name);
    }
    out += '=';
    if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && IsPlainString(v)) {
      out += v.type == REG_SZ ? "sz:" : "expand:";
      AppendQuoted(out, DataAsString(v.data));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
      char buf[16];
      uint32_t d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (uint32_t{v.data[3]} << 24);
      std::snprintf(buf, sizeof buf, "dword:%08x", d);
      out += buf;
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "hex(" + std::to_string(v.type) + "):";
      for (BYTE b : v.data) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      }
    }
    out += '\n';
  }
  if (depth >= kl_limits::kMaxRegistryDepth) return;
  for (const auto& [folded, child] : key.subkeys) {
    size_t keep = path.size();
    if (!path.empty()) path += u'\\';
    path += child->name;
    SerializeKey(*child, path, depth + 1, out);
    path.resize(keep);
  }
}

std::string Serialize(const RegKey& root) {
  std::string out = std::string(kHeader) + "\n";
  std::u16string path;
  SerializeKey(root, path, 0, out);
  return out;
}

bool ParseUnsigned(std::string_view s, int base, uint64_t limit, uint64_t& out) {
  if (s.empty() || s.size() > 16) return false;
  out = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0 || d >= base) return false;
    out = out * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return out <= limit;
}

bool ParseValueLine(std::string_view line, RegKey& key) {
  size_t pos = 0;
  std::u16string name;
  if (!line.empty() && line[0] == '@') {
    pos = 1;
  } else if (!ParseQuoted(line, pos, name) || name.size() > kMaxValueNameChars ||
             name.find(u'\0') != std::u16string::npos) {
    return false;
  }
  if (pos >= line.size() || line[pos] != '=') return false;
  std::string_view rest = line.substr(pos + 1);
  DWORD type;
  std::vector<BYTE> data;
  auto takeText = [&](std::string_view tail) {
    size_t p = 0;
    std::u16string text;
    if (!ParseQuoted(tail, p, text) || p != tail.size()) return false;
    text += u'\0';
    for (char16_t c : text) {
      data.push_back(static_cast<BYTE>(c & 0xFF));
      data.push_back(static_cast<BYTE>(c >> 8));
    }
    return true;
  };
  if (rest.substr(0, 3) == "sz:") {
    type = REG_SZ;
    if (!takeText(rest.substr(3))) return false;
  } else if (rest.substr(0, 7) == "expand:") {
    type = REG_EXPAND_SZ;
    if (!takeText(rest.substr(7))) return false;
  } else if (rest.substr(0, 6) == "dword:") {
    uint64_t d;
    if (rest.size() != 14 || !ParseUnsigned(rest.substr(6), 16, 0xFFFFFFFFu, d)) return false;
    type = REG_DWORD;
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<BYTE>(d >> (8 * i)));
  } else if (rest.substr(0, 4) == "hex(") {
    size_t close = rest.find("):");
    uint64_t t;
    if (close == std::string_view::npos || !ParseUnsigned(rest.substr(4, close - 4), 10, 0xFFFFFFFFu, t)) {
      return false;
    }
    type = static_cast<DWORD>(t);
    std::string_view hex = rest.substr(close + 2);
    if (hex.size() % 2 != 0) return false;
    data.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
      int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
      if (hi < 0 || lo < 0) return false;
      data.push_back(static_cast<BYTE>(hi * 16 + lo));
    }
  } else {
    return false;
  }
  key.SetValue(name, type, data.data(), static_cast<DWORD>(data.size()));
  return true;
}

// Splits a stored key path; false for a name that no caller could have made (empty, over-long, with
// a NUL) or too deep a path.
bool SplitStoredPath(std::u16string_view path, KeyPath& out) {
  out.clear();
  if (path.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t end = path.find(u'\\', start);
    std::u16string_view part = path.substr(start, end == std::u16string_view::npos ? end : end - start);
    if (part.empty() || part.size() > kMaxKeyNameChars || part.find(u'\0') != std::u16string_view::npos) {
      return false;
    }
    if (out.size() >= static_cast<size_t>(kl_limits::kMaxRegistryDepth)) return false;
    out.emplace_back(part);
    if (end == std::u16string_view::npos) return true;
    start = end + 1;
  }
}

// Parses a hive file; false (with `root` left partly filled) when it is damaged in any way.
bool Parse(std::string_view text, RegKey& root) {
  size_t pos = text.find('\n');
  if (pos == std::string_view::npos || text.substr(0, pos) != kHeader) return false;
  ++pos;
  RegKey* current = nullptr;
  KeyPath path;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return false;  // a hive always ends with a newline
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (line[0] == '[') {
      size_t p = 1;
      std::u16string keyPath;
      if (!ParseQuoted(line, p, keyPath) || p + 1 != line.size() || line[p] != ']') return false;
      if (!SplitStoredPath(keyPath, path)) return false;
      current = Ensure(root, path);
    } else {
      if (!current || !ParseValueLine(line, *current)) return false;
    }
  }
  return true;
}

// ---- Files ----

struct HiveFile {
  explicit HiveFile(const char* name) : fileName(name) {}

  const char* fileName;
  RegKey root;
  int fd = -1;       // the file the tree was read from, held open so its inode is not reused
  struct stat st {};  // its identity when read
  bool loaded = false;
  bool damaged = false;

  void Forget() {
    if (fd >= 0) close(fd);
    fd = -1;
    root = RegKey();
    loaded = false;
    damaged = false;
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
  KeyPath path;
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
};

// Never destroyed: keys may still be closed while the process exits.
Registry& Reg() {
  static Registry* r = new Registry;
  return *r;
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
  if (!S_ISREG(st.st_mode) || st.st_size > kl_limits::kMaxRegistryFile) {
    h.damaged = true;
    return;
  }
  std::string text;
  char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(st.st_size) + 1));
  if (!buf) {
    h.Forget();
    return;
  }
  size_t got = 0;
  while (got < static_cast<size_t>(st.st_size)) {
    ssize_t n = pread(fd, buf + got, static_cast<size_t>(st.st_size) - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != static_cast<size_t>(st.st_size) || !Parse(std::string_view(buf, got), h.root)) {
    h.root = RegKey();
    h.damaged = true;
  }
  std::free(buf);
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
}

// Writes a hive to a temporary file and renames it over the old one.
LONG Save(HiveFile& h) {
  std::string text = Serialize(h.root);
  if (static_cast<int64_t>(text.size()) > kl_limits::kMaxRegistryFile) return ERROR_OUTOFMEMORY;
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

KeyPath ClassesPath(const KeyPath& rel) {
  KeyPath p{u"Software", u"Classes"};
  p.insert(p.end(), rel.begin(), rel.end());
  return p;
}

// The key(s) a path names, in the order reads consult them: a key under HKEY_CLASSES_ROOT is the
// user's Software\Classes key first, then the machine's. False when the key does not exist.
bool Locate(int root, const KeyPath& rel, RegKey* out[2]) {
  Registry& r = Reg();
  out[0] = out[1] = nullptr;
  if (root != kClasses) {
    out[0] = Find(r.hives[root].root, rel);
    return out[0] != nullptr;
  }
  KeyPath full = ClassesPath(rel);
  out[0] = Find(r.hives[kUser].root, full);
  out[1] = Find(r.hives[kMachine].root, full);
  return out[0] || out[1] || rel.empty();
}

// Where a change to a key goes: its own hive, or for HKEY_CLASSES_ROOT the machine's
// Software\Classes (per-user registration names HKEY_CURRENT_USER\Software\Classes itself).
HiveFile& WriteTarget(int root, const KeyPath& rel, KeyPath& hivePath) {
  Registry& r = Reg();
  if (root == kClasses) {
    hivePath = ClassesPath(rel);
    return r.hives[kMachine];
  }
  hivePath = rel;
  return r.hives[root];
}

// Applies `change` (LONG(RegKey& hiveRoot, const KeyPath& hivePath)) to the hive that a change to
// key `rel` goes to, under the registry's write lock and on the latest state of the files.
template <class Change>
LONG Mutate(int root, const KeyPath& rel, Change change) {
  WriteLock lock(CurrentDir());
  if (!lock.held()) return ERROR_ACCESS_DENIED;
  RefreshAll();
  KeyPath hivePath;
  HiveFile& hive = WriteTarget(root, rel, hivePath);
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
LONG SplitSubKey(LPCWSTR sub, KeyPath& out) {
  out.clear();
  if (!sub || !*sub) return ERROR_SUCCESS;
  std::u16string_view s(sub, Length(sub));
  if (s.back() == u'\\') s.remove_suffix(1);
  size_t start = 0;
  while (true) {
    size_t end = s.find(u'\\', start);
    std::u16string_view part = s.substr(start, end == std::u16string_view::npos ? end : end - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (part.size() > kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
    out.emplace_back(part);
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

LONG JoinPath(const KLRegHandle& parent, LPCWSTR sub, KeyPath& out) {
  KeyPath rel;
  LONG rc = SplitSubKey(sub, rel);
  if (rc != ERROR_SUCCESS) return rc;
  out = parent.path;
  out.insert(out.end(), rel.begin(), rel.end());
  if (out.size() + (parent.root == kClasses ? 2 : 0) > static_cast<size_t>(kl_limits::kMaxRegistryDepth)) {
    return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

std::u16string_view ValueName(LPCWSTR name) {
  return name ? std::u16string_view(name, Length(name)) : std::u16string_view();
}

REGSAM GrantedAccess(REGSAM desired) { return desired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY); }

LONG NewHandle(int root, KeyPath path, REGSAM access, PHKEY out) {
  KLRegHandle* h = new (std::nothrow) KLRegHandle{root, std::move(path), GrantedAccess(access)};
  if (!h) return ERROR_OUTOFMEMORY;
  Reg().handles.insert(h);
  *out = h;
  return ERROR_SUCCESS;
}

// The subkeys of a (possibly merged) key, sorted case-insensitively; the first key's spelling wins.
std::vector<const RegKey*> MergedSubkeys(RegKey* const keys[2]) {
  std::vector<const RegKey*> out;
  if (!keys[1] || !keys[0]) {
    const RegKey* k = keys[0] ? keys[0] : keys[1];
    if (k) {
      for (const auto& [folded, child] : k->subkeys) out.push_back(child.get());
    }
    return out;
  }
  auto a = keys[0]->subkeys.begin(), b = keys[1]->subkeys.begin();
  while (a != keys[0]->subkeys.end() || b != keys[1]->subkeys.end()) {
    if (b == keys[1]->subkeys.end() || (a != keys[0]->subkeys.end() && a->first <= b->first)) {
      if (b != keys[1]->subkeys.end() && a->first == b->first) ++b;
      out.push_back((a++)->second.get());
    } else {
      out.push_back((b++)->second.get());
    }
  }
  return out;
}

// The values of a (possibly merged) key: the first key's, then the second's that it does not shadow.
std::vector<const RegValue*> MergedValues(RegKey* const keys[2]) {
  std::vector<const RegValue*> out;
  if (keys[0]) {
    for (const RegValue& v : keys[0]->values) out.push_back(&v);
  }
  if (keys[1]) {
    for (const RegValue& v : keys[1]->values) {
      if (!keys[0] || !keys[0]->FindValue(v.name)) out.push_back(&v);
    }
  }
  return out;
}

LONG CopyData(const RegValue& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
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

LONG WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                            const LPSECURITY_ATTRIBUTES, PHKEY phkResult,
                            LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::lock_guard<std::mutex> guard(Reg().mu);
  const KLRegHandle* parent = Resolve(hKey);
  if (!parent) return ERROR_INVALID_HANDLE;
  KeyPath path;
  LONG rc = JoinPath(*parent, lpSubKey, path);
  if (rc != ERROR_SUCCESS) return rc;
  RefreshAll();
  RegKey* found[2];
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  if (!Locate(parent->root, path, found)) {
    if (!(parent->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    bool existed = false;
    rc = Mutate(parent->root, path, [&](RegKey& root, const KeyPath& hivePath) {
      RegKey* keys[2];
      if (!Locate(parent->root, parent->path, keys)) return ERROR_KEY_DELETED;
      existed = Locate(parent->root, path, keys);
      if (existed) return ERROR_FILE_NOT_FOUND;  // created meanwhile: nothing to write
      Ensure(root, hivePath);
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
  KeyPath path;
  LONG rc = JoinPath(*parent, lpSubKey, path);
  if (rc != ERROR_SUCCESS) return rc == ERROR_BAD_PATHNAME ? ERROR_FILE_NOT_FOUND : rc;
  RefreshAll();
  RegKey* found[2];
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
  if (name.size() > kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
  if (!lpData && cbData) return ERROR_NOACCESS;
  if (static_cast<int64_t>(cbData) > kl_limits::kMaxRegistryFile) return ERROR_OUTOFMEMORY;
  return Mutate(h->root, h->path, [&](RegKey& root, const KeyPath& hivePath) {
    RegKey* found[2];
    if (!Locate(h->root, h->path, found)) return ERROR_KEY_DELETED;
    Ensure(root, hivePath)->SetValue(name, dwType, lpData, cbData);
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(Reg().mu);
  const KLRegHandle* h = Resolve(hKey);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!(h->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  RefreshAll();
  RegKey* found[2];
  if (!Locate(h->root, h->path, found)) return ERROR_KEY_DELETED;
  std::u16string_view name = ValueName(lpValueName);
  for (RegKey* k : found) {
    if (const RegValue* v = k ? k->FindValue(name) : nullptr) return CopyData(*v, lpType, lpData, lpcbData);
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD,
                          LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(Reg().mu);
  const KLRegHandle* h = Resolve(hKey);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!(h->access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  RefreshAll();
  RegKey* found[2];
  if (!Locate(h->root, h->path, found)) return ERROR_KEY_DELETED;
  std::vector<const RegKey*> subkeys = MergedSubkeys(found);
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
  const KLRegHandle* h = Resolve(hKey);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!(h->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  RefreshAll();
  RegKey* found[2];
  if (!Locate(h->root, h->path, found)) return ERROR_KEY_DELETED;
  std::vector<const RegValue*> values = MergedValues(found);
  if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
  LONG rc = CopyName(values[dwIndex]->name, lpValueName, lpcchValueName);
  if (rc != ERROR_SUCCESS) return rc;
  return CopyData(*values[dwIndex], lpType, lpData, lpcbData);
}

LONG WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD,
                             LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                             LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                             LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  std::lock_guard<std::mutex> guard(Reg().mu);
  const KLRegHandle* h = Resolve(hKey);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!(h->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  RefreshAll();
  RegKey* found[2];
  if (!Locate(h->root, h->path, found)) return ERROR_KEY_DELETED;
  std::vector<const RegKey*> subkeys = MergedSubkeys(found);
  std::vector<const RegValue*> values = MergedValues(found);
  DWORD maxKey = 0, maxName = 0, maxData = 0;
  for (const RegKey* k : subkeys) maxKey = std::max(maxKey, static_cast<DWORD>(k->name.size()));
  for (const RegValue* v : values) {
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
  KeyPath path;
  LONG rc = JoinPath(*h, lpSubKey, path);
  if (rc != ERROR_SUCCESS) return rc == ERROR_BAD_PATHNAME ? ERROR_FILE_NOT_FOUND : rc;
  if (path.empty()) return ERROR_ACCESS_DENIED;  // a root key cannot be deleted
  return Mutate(h->root, path, [&](RegKey& root, const KeyPath& hivePath) {
    KeyPath parentPath(hivePath.begin(), hivePath.end() - 1);
    RegKey* parent = Find(root, parentPath);
    RegKey* key = parent ? parent->Child(hivePath.back()) : nullptr;
    if (!key) return ERROR_FILE_NOT_FOUND;
    if (!key->subkeys.empty()) return ERROR_ACCESS_DENIED;
    parent->subkeys.erase(Fold(hivePath.back()));
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  std::lock_guard<std::mutex> guard(Reg().mu);
  const KLRegHandle* h = Resolve(hKey);
  if (!h) return ERROR_INVALID_HANDLE;
  const REGSAM needed = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
  if ((h->access & needed) != needed) return ERROR_ACCESS_DENIED;
  KeyPath path;
  LONG rc = JoinPath(*h, lpSubKey, path);
  if (rc != ERROR_SUCCESS) return rc == ERROR_BAD_PATHNAME ? ERROR_FILE_NOT_FOUND : rc;
  bool wholeKey = lpSubKey != nullptr;
  if (wholeKey && path.empty()) return ERROR_ACCESS_DENIED;
  return Mutate(h->root, path, [&](RegKey& root, const KeyPath& hivePath) {
    if (!wholeKey) {
      // Without a subkey, everything below the key goes but the key stays.
      RegKey* key = Find(root, hivePath);
      if (!key) return ERROR_FILE_NOT_FOUND;
      key->subkeys.clear();
      key->values.clear();
      return ERROR_SUCCESS;
    }
    KeyPath parentPath(hivePath.begin(), hivePath.end() - 1);
    RegKey* parent = Find(root, parentPath);
    if (!parent || !parent->subkeys.erase(Fold(hivePath.back()))) return ERROR_FILE_NOT_FOUND;
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  std::lock_guard<std::mutex> guard(Reg().mu);
  const KLRegHandle* h = Resolve(hKey);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!(h->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::u16string_view name = ValueName(lpValueName);
  return Mutate(h->root, h->path, [&](RegKey& root, const KeyPath& hivePath) {
    RegKey* key = Find(root, hivePath);
    return key && key->EraseValue(name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}
