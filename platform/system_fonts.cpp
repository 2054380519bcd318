#include "platform/system_fonts.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/registry_hive.h"
#include "platform/system_info.h"

namespace {

constexpr int kMaxFolderDepth = 16;

// The standard font files of Windows and the installed files that stand in for them: Liberation
// for Arial, Arial Narrow, Times New Roman and Courier New, and the URW base-35 faces for the
// Symbol and ZapfDingbats programs that the standard 14 fonts name.
const struct {
  const char* windowsName;
  const char* standInFile;
} kStandardFiles[] = {
    {"arial.ttf", "LiberationSans-Regular.ttf"},    {"arialbd.ttf", "LiberationSans-Bold.ttf"},
    {"arialbi.ttf", "LiberationSans-BoldItalic.ttf"}, {"ariali.ttf", "LiberationSans-Italic.ttf"},
    {"times.ttf", "LiberationSerif-Regular.ttf"},   {"timesbd.ttf", "LiberationSerif-Bold.ttf"},
    {"timesbi.ttf", "LiberationSerif-BoldItalic.ttf"}, {"timesi.ttf", "LiberationSerif-Italic.ttf"},
    {"arialn.ttf", "LiberationSansNarrow-Regular.ttf"}, {"arialnb.ttf", "LiberationSansNarrow-Bold.ttf"},
    {"arialnbi.ttf", "LiberationSansNarrow-BoldItalic.ttf"}, {"arialni.ttf", "LiberationSansNarrow-Italic.ttf"},
    {"cour.ttf", "LiberationMono-Regular.ttf"},     {"courbd.ttf", "LiberationMono-Bold.ttf"},
    {"courbi.ttf", "LiberationMono-BoldItalic.ttf"}, {"couri.ttf", "LiberationMono-Italic.ttf"},
    {"symbol.ttf", "StandardSymbolsPS.otf"},        {"zapfdingbats.ttf", "D050000L.otf"},
};

bool IsStandInFile(const char* name) {
  for (const auto& standard : kStandardFiles)
    if (std::strcmp(name, standard.standInFile) == 0) return true;
  return false;
}

// The fonts that the code pages name: the Unicode pages (Latin) and the four CJK pages.
const struct {
  const char16_t* page;
  const char* proportional;
  const char* fixed;
} kCodePageFonts[] = {
    {u"1200", "Liberation Serif", "Liberation Mono"},
    {u"1201", "Liberation Serif", "Liberation Mono"},
    {u"936", "WenQuanYi Zen Hei", "WenQuanYi Zen Hei Mono"},
    {u"950", "AR PL UMing TW", "AR PL UMing TW"},
    {u"949", "NanumGothic", "NanumGothicCoding"},
    {u"932", "IPAPGothic", "IPAGothic"},
};

std::string Env(const char* name, bool* set) {
  const char* v = std::getenv(name);
  *set = v != nullptr;
  return v ? v : "";
}

std::vector<std::string> FontFolders() {
  bool set = false;
  const std::string dirs = Env("KELVO_FONT_DIRS", &set);
  if (!set) return {"/usr/share/fonts", "/usr/local/share/fonts"};
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string part = dirs.substr(start, end == std::string::npos ? end : end - start);
    if (!part.empty()) out.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool IsFontFileName(const char* name) {
  const size_t n = std::strlen(name);
  if (n < 4 || name[n - 4] != '.') return false;
  const char a = static_cast<char>(name[n - 3] | 0x20), b = static_cast<char>(name[n - 2] | 0x20),
             c = static_cast<char>(name[n - 1] | 0x20);
  return a == 't' && b == 't' && (c == 'f' || c == 'c');
}

// The font files below `dir` into `fonts`, and the stand-in files of the standard files (which
// need not be TrueType) into `standIns`. The folders hold many other files: only the names taken
// are looked at further, and the entry's own type is trusted where the folder gives it.
// Each folder entered goes into `folders` with its stamp, taken before it is read: a change while
// reading shows as a change next time.
void Walk(const std::string& dir, int depth, std::vector<std::string>& fonts, std::vector<std::string>& standIns,
          std::vector<KLPathStamp>& folders) {
  if (depth > kMaxFolderDepth) return;
  folders.push_back({dir, {}});
  KLGetNameStamp(dir.c_str(), &folders.back().stamp);
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const std::string path = dir + "/" + e->d_name;
    unsigned char type = e->d_type;
    struct stat st;
    if (type == DT_UNKNOWN) {
      if (lstat(path.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      Walk(path, depth + 1, fonts, standIns, folders);
      continue;
    }
    const bool font = IsFontFileName(e->d_name), standIn = IsStandInFile(e->d_name);
    if (!font && !standIn) continue;
    // A link counts when it leads to a file.
    if (type == DT_LNK && (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) continue;
    if (type != DT_REG && type != DT_LNK) continue;
    if (font) fonts.push_back(path);
    if (standIn) standIns.push_back(path);
  }
  closedir(d);
}

std::string Basename(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool MakeDirs(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
  return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

// Points `link` at `target`, replacing a link that points elsewhere in one step.
void EnsureLink(const std::string& link, const std::string& target) {
  char current[4096];
  const ssize_t n = readlink(link.c_str(), current, sizeof current - 1);
  if (n >= 0 && std::string_view(current, static_cast<size_t>(n)) == target) return;
  struct stat st;
  if (n < 0 && lstat(link.c_str(), &st) == 0) return;  // a real file of the user's: kept
  const std::string tmp = link + ".tmp." + std::to_string(getpid());
  unlink(tmp.c_str());
  if (symlink(target.c_str(), tmp.c_str()) != 0) return;
  if (rename(tmp.c_str(), link.c_str()) != 0) unlink(tmp.c_str());
}

void SetString(KLRegKey& key, std::u16string_view name, const std::string& utf8) {
  std::u16string value = KLWiden(CP_UTF8, utf8);
  value.push_back(u'\0');
  key.SetValue(name, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
               static_cast<DWORD>(value.size() * sizeof(char16_t)));
}

std::mutex g_scanLock;

// The font files, the stand-in files and the folders entered of the font folders, scanned once
// per KELVO_FONT_DIRS.
void ScanFontFolders(std::vector<std::string>* fontFiles, std::vector<std::string>* standInFiles,
                     std::vector<KLPathStamp>* folderStamps = nullptr) {
  static std::string scannedFor;
  static std::vector<std::string> files, standIns;
  static std::vector<KLPathStamp> folders;
  static bool scanned = false;
  bool set = false;
  const std::string key = Env("KELVO_FONT_DIRS", &set) + (set ? "!" : "?");
  std::lock_guard<std::mutex> guard(g_scanLock);
  if (!scanned || scannedFor != key) {
    files.clear();
    standIns.clear();
    folders.clear();
    for (const std::string& dir : FontFolders()) Walk(dir, 0, files, standIns, folders);
    std::sort(files.begin(), files.end());
    std::sort(standIns.begin(), standIns.end());
    scannedFor = key;
    scanned = true;
  }
  if (fontFiles) *fontFiles = files;
  if (standInFiles) *standInFiles = standIns;
  if (folderStamps) *folderStamps = folders;
}

// The Windows directory the environment names (no trailing separator); empty when none.
std::string WindowsDirectoryName() {
  bool set = false;
  std::string dir = Env("KELVO_WINDOWS_DIR", &set);
  if (dir.empty()) {
    bool xdgSet = false, homeSet = false;
    const std::string xdg = Env("XDG_DATA_HOME", &xdgSet);
    const std::string home = Env("HOME", &homeSet);
    if (!xdg.empty()) {
      dir = xdg + "/kelvo/windows";
    } else if (!home.empty()) {
      dir = home + "/.local/share/kelvo/windows";
    } else {
      return "";
    }
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

const KLRegPath& FontsKeyPath() {
  static const KLRegPath path{u"SOFTWARE", u"Microsoft", u"Windows NT", u"CurrentVersion", u"Fonts"};
  return path;
}

}  // namespace

std::vector<std::string> KLSystemFontFiles() {
  std::vector<std::string> files;
  ScanFontFolders(&files, nullptr);
  return files;
}

std::string KLWindowsDirectory() {
  const std::string dir = WindowsDirectoryName();
  if (dir.empty()) return "";
  const std::string fonts = dir + "/Fonts";
  if (!MakeDirs(fonts)) return "";
  std::vector<std::string> files;
  ScanFontFolders(nullptr, &files);
  for (const auto& standard : kStandardFiles) {
    for (const std::string& file : files) {
      if (Basename(file) == standard.standInFile) {
        EnsureLink(fonts + "/" + standard.windowsName, file);
        break;
      }
    }
  }
  return dir;
}

std::string KLBuiltinKeysSignature() {
  bool set = false;
  return Env("KELVO_FONT_DIRS", &set) + (set ? "!" : "?");
}

void KLFillBuiltinFontsKey(KLRegKey& machine) {
  if (FontFolders().empty()) return;
  const std::vector<std::string> files = KLSystemFontFiles();
  KLRegKey* fonts = KLRegEnsure(machine, FontsKeyPath());
  std::map<std::u16string, int> used;
  for (const std::string& file : files) {
    std::string stem = Basename(file);
    stem.resize(stem.size() - 4);
    std::u16string name = KLWiden(CP_UTF8, stem) + u" (TrueType)";
    const int n = ++used[KLRegFold(name)];
    if (n > 1) name += u" #" + KLWiden(CP_UTF8, std::to_string(n));
    SetString(*fonts, name, file);
  }
}

std::string KLInstalledFontsSignature() {
  std::vector<std::string> parts = FontFolders();
  parts.push_back(WindowsDirectoryName());
  parts.push_back(KLRegMachineHivePath());
  std::string signature;
  for (const std::string& part : parts) signature += std::to_string(part.size()) + ':' + part;  // lengths keep them apart
  return signature;
}

std::vector<KLPathStamp> KLInstalledFontsStamps() {
  std::vector<KLPathStamp> stamps;
  ScanFontFolders(nullptr, nullptr, &stamps);
  auto stampNow = [&stamps](const std::string& path) {
    stamps.push_back({path, {}});
    KLGetNameStamp(path.c_str(), &stamps.back().stamp);
  };
  const std::string windows = KLWindowsDirectory();
  if (!windows.empty()) stampNow(windows + "/Fonts");
  stampNow(KLRegMachineHivePath());
  return stamps;
}

bool KLReachesFontsKey(const KLRegPath& path) {
  const KLRegPath& fonts = FontsKeyPath();
  if (path.size() < 2) return false;  // SOFTWARE itself holds the code pages' keys too
  for (size_t i = 0; i < path.size() && i < fonts.size(); ++i) {
    if (!KLRegSameName(path[i], fonts[i])) return false;
  }
  return true;
}

namespace {

const KLRegPath& CodePagesKeyPath() {
  static const KLRegPath path{u"Software", u"Classes", u"MIME", u"Database", u"Codepage"};
  return path;
}

}  // namespace

bool KLReachesCodePageKeys(const KLRegPath& path) {
  const KLRegPath& pages = CodePagesKeyPath();
  if (path.empty()) return false;  // the root is there without them
  for (size_t i = 0; i < path.size() && i < pages.size(); ++i) {
    if (!KLRegSameName(path[i], pages[i])) return false;
  }
  return true;
}

void KLFillBuiltinKeys(KLRegKey& machine) {
  for (const auto& page : kCodePageFonts) {
    KLRegPath path = CodePagesKeyPath();
    path.emplace_back(page.page);
    KLRegKey* key = KLRegEnsure(machine, path);
    SetString(*key, u"ProportionalFont", page.proportional);
    SetString(*key, u"FixedWidthFont", page.fixed);
  }
}
