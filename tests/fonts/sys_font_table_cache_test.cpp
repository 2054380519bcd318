#include "fonts/sys_font_table_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fonts/cache_file.h"
#include "fonts/sys_font_table.h"
#include "platform/system_info.h"
#include "platform/registry.h"
#include "tests/fonts/font_folder.h"

namespace {

const std::string kShare = "/usr/share/fonts/truetype/";
const char16_t* kFontsKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
// The name of the font the probe file holds until it is overwritten in place.
const char* kProbeName = "DejaVu Serif";

struct Rows {
  std::vector<std::pair<std::string, int32_t>> files, names;
  bool operator==(const Rows&) const = default;
  bool Has(const char* name) const {
    for (const auto& n : names)
      if (strcasecmp(n.first.c_str(), name) == 0) return true;
    return false;
  }
};

Rows RowsOf(const CKLSysFontTable& t) {
  Rows rows;
  for (const CKLSysFontTable::FileRow& f : t.files) rows.files.push_back({f.path, f.faceIndex});
  for (const CKLSysFontTable::NameRow& n : t.names) rows.names.push_back({n.name, n.file});
  return rows;
}

Rows Load() {
  CKLSysFontTable t;
  EXPECT_EQ(t.LoadSystemFonts(), CKLSysFontTable::kLoaded);
  return RowsOf(t);
}

void SetValue(HKEY root, const char16_t* path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Puts the modification time of `path` far back, so that a change made a moment after the cache
// was written moves it even on a coarse file-system clock.
void Age(const std::string& path) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A machine of some Debian fonts, one of them a real file (the probe), and a font registered in
// the registry's Fonts key from outside the folders.
struct Machine {
  Machine()
      : machine({kShare + "dejavu/DejaVuSans.ttf", kShare + "arphic/uming.ttc",
                 kShare + "liberation/LiberationSerif-Regular.ttf", kShare + "liberation/LiberationMono-Regular.ttf"}) {
    probe = machine.fontDir + "/probe.ttf";
    const auto bytes = kltest::ReadFile(kShare + "dejavu/DejaVuSerif.ttf");
    EXPECT_TRUE(bytes && kltest::WriteFile(probe, *bytes));
    mkdir((machine.fontDir + "/sub").c_str(), 0755);
    // Aged before the Fonts key is first reached, which walks the folders.
    Age(machine.fontDir);
    Age(machine.fontDir + "/sub");
    SetValue(HKEY_LOCAL_MACHINE, kFontsKey, u"Registered",
             kltest::Utf16(kShare + "dejavu/DejaVuSansMono.ttf"));
    Age(machine.registryDir + "/HKEY_LOCAL_MACHINE.reg");
  }

  // The names in the cache folder, sorted.
  std::vector<std::string> CacheFiles() const {
    std::vector<std::string> names;
    if (DIR* d = opendir((machine.cacheDir + "/kelvo").c_str())) {
      while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The paths of the installed-font tables kept.
  std::vector<std::string> TableFiles() const {
    std::vector<std::string> tables;
    for (const std::string& name : CacheFiles())
      if (name.rfind("font-table", 0) == 0) tables.push_back(machine.cacheDir + "/kelvo/" + name);
    return tables;
  }

  // The one table kept.
  std::string CacheFile() const {
    const std::vector<std::string> tables = TableFiles();
    EXPECT_EQ(tables.size(), 1u);
    return tables.empty() ? "" : tables[0];
  }

  // Overwrites the probe in place, which leaves every folder's stamp: a table that still names
  // the probe's font came from the cache, one that does not from a scan.
  // Makes this process walk the font folders again, as a new process would: the walk is kept
  // per KELVO_FONT_DIRS, and a trailing separator names the same folders.
  void WalkAgain() {
    const char* dirs = std::getenv("KELVO_FONT_DIRS");
    machine.Set("KELVO_FONT_DIRS", std::string(dirs ? dirs : "") + ":");
  }

  void OverwriteProbe() {
    struct stat st;
    ASSERT_EQ(stat(probe.c_str(), &st), 0);
    const int fd = open(probe.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string junk(static_cast<size_t>(st.st_size), 'x');
    ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    close(fd);
  }

  kltest::TestMachine machine;
  std::string probe;
};

// A second load takes the rows the first one scanned, every one and in the same order, without
// looking at the font files again.
TEST(SysFontTableCache, CachedTableIsTheScannedOne) {
  Machine m;
  const Rows scanned = Load();
  for (const char* name : {kProbeName, "DejaVu Sans", "DejaVu Sans Mono", "AR PL UMing TW", "Courier New",
                           "CourierNewPSMT", "Times-Roman", "Liberation Mono"})
    EXPECT_TRUE(scanned.Has(name)) << name;
  ASSERT_FALSE(m.CacheFile().empty());

  m.OverwriteProbe();
  const Rows cached = Load();
  EXPECT_TRUE(cached == scanned);
  EXPECT_EQ(cached.files.size(), scanned.files.size());
  EXPECT_EQ(cached.names.size(), scanned.names.size());

  // A table loaded on first use, and its copies, take the same rows.
  CKLSysFontTable lazy;
  lazy.LoadSystemFontsOnFirstUse();
  CKLSysFontTable* copy = CKLSysFontTable::Copy(&lazy);
  ASSERT_NE(copy, nullptr);
  int32_t at = 0;
  EXPECT_EQ(copy->FindName(kProbeName, &at), 1);
  EXPECT_TRUE(RowsOf(*copy) == scanned);
  delete copy;
}

// A change to what the table is read from makes the next load scan (the probe's font is gone)
// and find the change.
TEST(SysFontTableCache, ChangedSourcesAreScannedAgain) {
  struct Case {
    const char* what;
    std::function<void(Machine&)> change;
    const char* present;  // a name the scan finds after the change
    const char* absent;   // and one it no longer finds
  } cases[] = {
      {"font added to the folder",
       [](Machine& m) {
         ASSERT_EQ(symlink((kShare + "nanum/NanumGothic.ttf").c_str(), (m.machine.fontDir + "/n.ttf").c_str()), 0);
       },
       "NanumGothic", kProbeName},
      {"font added to a folder below",
       [](Machine& m) {
         ASSERT_EQ(symlink((kShare + "nanum/NanumGothic.ttf").c_str(), (m.machine.fontDir + "/sub/n.ttf").c_str()), 0);
       },
       "NanumGothic", kProbeName},
      {"font removed",
       [](Machine& m) { ASSERT_EQ(unlink((m.machine.fontDir + "/DejaVuSans.ttf").c_str()), 0); }, "AR PL UMing TW",
       "DejaVu Sans"},
      {"font registered in the Fonts key",
       [](Machine&) {
         SetValue(HKEY_LOCAL_MACHINE, kFontsKey, u"Nanum", kltest::Utf16(kShare + "nanum/NanumGothic.ttf"));
       },
       "NanumGothic", kProbeName},
      {"a font folder that was missing is made",
       [](Machine& m) {
         const std::string later = m.machine.fontDir + "-later";
         ASSERT_EQ(mkdir(later.c_str(), 0755), 0);
         ASSERT_EQ(symlink((kShare + "nanum/NanumGothic.ttf").c_str(), (later + "/n.ttf").c_str()), 0);
       },
       "NanumGothic", kProbeName},
      {"other font folders",
       [](Machine& m) { m.machine.Set("KELVO_FONT_DIRS", m.machine.fontDir + "/sub"); }, "DejaVu Sans Mono",
       "AR PL UMing TW"},
  };
  for (const Case& c : cases) {
    Machine m;
    m.machine.Set("KELVO_FONT_DIRS", m.machine.fontDir + ":" + m.machine.fontDir + "-later");
    ASSERT_TRUE(Load().Has(kProbeName)) << c.what;
    m.OverwriteProbe();
    c.change(m);
    m.WalkAgain();
    const Rows after = Load();
    EXPECT_TRUE(after.Has(c.present)) << c.what;
    EXPECT_FALSE(after.Has(c.absent)) << c.what;
    EXPECT_FALSE(after.Has(kProbeName)) << c.what;
    // The scan is kept for the next process.
    EXPECT_TRUE(Load() == after) << c.what;
  }
}

// The cache file a table of spoiled rows gives: whole, with the stamps of the machine as it is.
std::vector<uint8_t> CacheOf(const std::function<void(CKLSysFontTable&)>& spoil, const std::string& cacheFile) {
  CKLSysFontTable t;
  for (const char* name : {"A", "B", "C"}) t.AddName(name, (std::string("/f/") + name + ".ttf").c_str(), 0);
  spoil(t);
  CKLSysFontTableCache cache;
  cache.StampSources();
  cache.Save(t);
  return kltest::ReadFile(cacheFile).value_or(std::vector<uint8_t>{});
}

// A cache file that is damaged anywhere, cut short, not one at all, or whole but holding rows
// that no scan gives, is ignored: the load scans, and the cache is written anew.
TEST(SysFontTableCache, DamagedCacheIsIgnoredAndRewritten) {
  Machine m;
  Load();
  const std::string cacheFile = m.CacheFile();
  const auto good = kltest::ReadFile(cacheFile);
  ASSERT_TRUE(good && good->size() > 100);

  std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged;
  for (size_t at : {size_t{0}, size_t{9}, good->size() / 2, good->size() - 1}) {
    damaged.push_back({"byte " + std::to_string(at) + " changed", *good});
    damaged.back().second[at] ^= 0x20;
  }
  damaged.push_back({"cut short", std::vector<uint8_t>(good->begin(), good->begin() + static_cast<long>(good->size() / 2))});
  damaged.push_back({"empty", {}});
  damaged.push_back({"not a cache", std::vector<uint8_t>(100000, 0xFF)});
  damaged.push_back({"names out of order", CacheOf([](CKLSysFontTable& t) { std::swap(t.names[0], t.names[1]); }, cacheFile)});
  damaged.push_back({"files out of order", CacheOf([](CKLSysFontTable& t) { std::swap(t.files[0].path, t.files[1].path); }, cacheFile)});
  damaged.push_back({"name of no file", CacheOf([](CKLSysFontTable& t) { t.names[2].file = 3; }, cacheFile)});

  m.OverwriteProbe();
  Rows expected;
  for (const auto& [what, bytes] : damaged) {
    ASSERT_TRUE(kltest::WriteFile(cacheFile, bytes)) << what;
    const Rows loaded = Load();
    EXPECT_FALSE(loaded.Has(kProbeName)) << what;
    EXPECT_TRUE(loaded.Has("AR PL UMing TW")) << what;
    if (expected.files.empty()) expected = loaded;
    EXPECT_TRUE(loaded == expected) << what;
    // Written anew: it serves the next load.
    CKLSysFontTable t;
    EXPECT_TRUE(CKLSysFontTableCache().Fill(&t)) << what;
    EXPECT_TRUE(RowsOf(t) == expected) << what;
  }
}

// Processes that write the cache at the same time leave one whole cache, which serves the next
// load, and no file of their own beside it.
TEST(SysFontTableCache, ConcurrentWritersLeaveAWholeCache) {
  Machine m;
  CKLSysFontTable scanned;
  ASSERT_EQ(scanned.LoadSystemFonts(), CKLSysFontTable::kLoaded);
  const std::string cacheFile = m.CacheFile();
  ASSERT_EQ(unlink(cacheFile.c_str()), 0);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> writers;
  for (int i = 0; i < 4; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      while (read(go[0], &c, 1) > 0) {
      }
      for (int n = 0; n < 25; ++n) {
        CKLSysFontTableCache cache;
        cache.StampSources();
        cache.Save(scanned);
      }
      _exit(0);
    }
    writers.push_back(pid);
  }
  // Closing the pipe lets them all go at once.
  close(go[0]);
  close(go[1]);
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  m.OverwriteProbe();
  EXPECT_TRUE(Load() == RowsOf(scanned));
  EXPECT_EQ(m.CacheFiles().size(), 2u);  // the name cache and the one table
  EXPECT_EQ(m.TableFiles(), std::vector<std::string>{cacheFile});
}

// Names as long as a row holds them come back whole from the cache.
TEST(SysFontTableCache, LongestNamesComeBackWhole) {
  Machine m;
  CKLSysFontTable t;
  const std::string longest(CKLSysFontTable::kNameLength, 'x');
  ASSERT_GE(t.AddName(longest.c_str(), "/f/a.ttf", 0), 0);
  ASSERT_GE(t.AddName("A", "/f/b.ttf", 0), 0);
  CKLSysFontTableCache cache;
  cache.StampSources();
  cache.Save(t);
  CKLSysFontTable read;
  ASSERT_TRUE(cache.Fill(&read));
  EXPECT_TRUE(RowsOf(read) == RowsOf(t));
}

// Hosts whose tables would go to the same file keep a table each, whichever started last: each
// has a second file to choose. A third host that finds both of its files taken replaces the table
// written longer ago.
TEST(SysFontTableCache, HostsSharingAFileKeepATableEach) {
  Machine m;
  const std::string folders = m.machine.fontDir;
  // Folder lists that all hold the probe's folder; trailing separators make a host's start walk
  // the folders again, as a new process would.
  int starts = 0;
  const auto use = [&](int host) {
    m.machine.Set("KELVO_FONT_DIRS", folders + ":" + folders + "-other" + std::to_string(host) + std::string(++starts, ':'));
  };
  const auto file = [](int32_t choice) { return KLKeyedCacheFilePath("font-table", KLInstalledFontsSignature(), choice); };
  use(0);
  const std::u16string shared = file(0);
  // Host 1 shares host 0's first file; host 2 shares it too, and host 1's second one.
  int hosts[3] = {0, -1, -1};
  std::u16string second;
  for (int host = 1; hosts[2] < 0; ++host) {
    ASSERT_LT(host, 20000);
    use(host);
    if (file(0) != shared) continue;
    if (hosts[1] < 0) {
      hosts[1] = host;
      second = file(1);
    } else if (file(1) == second) {
      hosts[2] = host;
    }
  }
  const auto load = [&](int host) {
    use(host);
    return Load();
  };
  ASSERT_TRUE(load(hosts[0]).Has(kProbeName));
  ASSERT_TRUE(load(hosts[1]).Has(kProbeName));
  m.OverwriteProbe();
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(load(hosts[0]).Has(kProbeName)) << round;
    EXPECT_TRUE(load(hosts[1]).Has(kProbeName)) << round;
  }
  EXPECT_EQ(m.TableFiles().size(), 2u);

  // Host 1's table is the one written longer ago: host 2 takes its file, host 0 keeps its own.
  for (const std::string& table : m.TableFiles()) {
    if (kltest::Utf16(table) == second) Age(table);
  }
  EXPECT_FALSE(load(hosts[2]).Has(kProbeName));
  EXPECT_TRUE(load(hosts[0]).Has(kProbeName));
  EXPECT_FALSE(load(hosts[1]).Has(kProbeName));
}

// Hosts of other font folders (or another registry) on the same account keep their own tables:
// one starting does not make the other scan again.
TEST(SysFontTableCache, OtherFoldersKeepTheirOwnTable) {
  Machine m;
  const std::string folders = m.machine.fontDir;
  m.machine.Set("KELVO_FONT_DIRS", folders);
  const Rows first = Load();
  ASSERT_TRUE(first.Has(kProbeName));
  // Other folders whose table is kept in a file of its own (most are).
  for (int i = 0; m.TableFiles().size() < 2; ++i) {
    ASSERT_LT(i, 64);
    m.machine.Set("KELVO_FONT_DIRS", folders + "/sub:" + folders + "-other" + std::to_string(i));
    EXPECT_FALSE(Load().Has(kProbeName));
    if (m.TableFiles().size() < 2) {
      // These folders' table took the first one's file: write that again and try others.
      m.machine.Set("KELVO_FONT_DIRS", folders);
      m.WalkAgain();
      EXPECT_TRUE(Load() == first);
    }
  }
  m.OverwriteProbe();
  m.machine.Set("KELVO_FONT_DIRS", folders);
  m.WalkAgain();
  EXPECT_TRUE(Load() == first);
}

}  // namespace
