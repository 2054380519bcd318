// Cross-reference reading and the repair scan over the corpus: entries compared with
// `qpdf --show-xref`, files rewritten with object streams by qpdf, damaged copies of corpus files
// compared with what qpdf and mutool recover, and every damaged corpus file opened in a child
// process with a time limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/support/test_support.h"
#include "tests/support/peer_cache.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFileTime = std::chrono::seconds(20);

struct QpdfEntry {
  bool compressed = false;
  int64_t offset = 0;  // position, or object stream number
  int64_t second = 0;  // generation, or index
};

// `qpdf --show-xref` of a file; empty when qpdf did not read it cleanly (no oracle).
std::map<int32_t, QpdfEntry> QpdfXRef(const std::string& path, bool acceptWarnings = false) {
  std::map<int32_t, QpdfEntry> out;
  const kltest::ToolResult r = kltest::RunPeer({"qpdf", "--show-xref", path}, 30);
  if (r.exitCode != 0 && !(acceptWarnings && r.exitCode == 3)) return out;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    int num = 0, gen = 0;
    long long a = 0, b = 0;
    if (std::sscanf(line.c_str(), "%d/%d: uncompressed; offset = %lld", &num, &gen, &a) == 3) {
      out[num] = QpdfEntry{false, a, gen};
    } else if (std::sscanf(line.c_str(), "%d/%d: compressed; stream = %lld, index = %lld", &num, &gen, &a,
                           &b) == 4) {
      out[num] = QpdfEntry{true, a, b};
    }
  }
  return out;
}

// Object numbers that `mutool show FILE xref` lists as in use; empty when mutool fails.
std::set<int32_t> MutoolObjects(const std::string& path) {
  std::set<int32_t> out;
  const kltest::ToolResult r = kltest::RunPeer({"mutool", "show", path, "xref"}, 30);
  if (r.exitCode != 0) return out;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    int num = 0, gen = 0;
    long long pos = 0;
    char type = 0;
    if (std::sscanf(line.c_str(), "%d: %lld %d %c", &num, &pos, &gen, &type) == 4 &&
        (type == 'n' || type == 'o')) {
      out.insert(num);
    }
  }
  return out;
}

// Whether mutool's repaired trailer names a catalog.
bool MutoolFindsRoot(const std::string& path) {
  const kltest::ToolResult r = kltest::RunPeer({"mutool", "show", path, "trailer"}, 30);
  return r.exitCode == 0 && r.out.find("/Root") != std::string::npos;
}

// A corpus file opened the way a document opens it: the header sets the base and the version,
// the newest section is read and, when it cannot be, the entries are rebuilt by scanning.
class OpenedFile {
 public:
  // withRepair false: only the sections are read.
  bool Open(const std::string& path, bool withRepair) {
    if (file_.Open(path.c_str()) != CKLFile::kOpened) return false;
    char head[1024] = {};
    file_.Seek(&file_, CKLStream::kSeekSet, 0);
    const uint32_t got = file_.Read(&file_, head, sizeof head - 1);
    const void* at = memmem(head, got, "%PDF-", 5);
    if (!at) return false;
    const int64_t base = static_cast<const char*>(at) - head;
    file_.baseOffset = base;
    std::memcpy(store.version, static_cast<const char*>(at) + 5, 3);
    store.source = &file_;
    store.fileSize = file_.GetSize(&file_);
    if (store.LoadXRefSection(store.FindStartXRef())) {
      if (!withRepair) return true;
      CPDFObj catalog;
      if (store.root.tag == PDFOBJ_REF) store.FetchObject(catalog, store.root.ref);
      if (catalog.tag == PDFOBJ_DICT) return true;
    }
    if (!withRepair) return false;
    store.Clear();
    return store.RebuildXRef(0) != 0;
  }

  int64_t base() { return file_.baseOffset; }

  CPDFParser store;

 private:
  CKLStreamFile file_;
};

// Compares the entries with qpdf's; returns the number of differing entries and explains a few.
int CompareWithQpdf(OpenedFile& f, const std::map<int32_t, QpdfEntry>& expected, const std::string& path) {
  f.store.LoadPendingSections();
  int differences = 0;
  for (const auto& [num, e] : expected) {
    const CPDFXRefEntry* got = f.store.GetXRefEntry(static_cast<uint32_t>(num));
    bool same = false;
    if (got && e.compressed) {
      same = got->type == kXRefCompressed && got->offset == e.offset && got->generation == e.second;
    } else if (got) {
      same = (got->type == kXRefOffset || got->type == kXRefBeyondLinear) && got->offset == e.offset &&
             got->generation == e.second;
    }
    if (!same && ++differences <= 3) {
      ADD_FAILURE() << path << " object " << num << ": qpdf " << (e.compressed ? "compressed " : "at ")
                    << e.offset << "/" << e.second << ", ours type " << (got ? got->type : -1) << " "
                    << (got ? got->offset : -1) << "/" << (got ? got->generation : -1);
    }
  }
  return differences;
}

TEST(XRefConformance, EntriesMatchQpdfShowXRef) {
  if (!kltest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  const std::vector<std::string> files = kltest::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  int compared = 0, withUpdates = 0, withStreams = 0, failedFiles = 0;
  for (const std::string& path : files) {
    const std::map<int32_t, QpdfEntry> expected = QpdfXRef(path);
    if (expected.empty()) continue;
    const auto start = Clock::now();
    OpenedFile f;
    const bool opened = f.Open(path, false);
    if (f.base() != 0) continue;  // offsets counted from a shifted header: not comparable
    // Its cross-reference stream has "/Filter null", which opens as no data at all.
    if (!opened && path.ends_with("/xref-range.pdf")) continue;
    if (!opened) {
      ADD_FAILURE() << path << ": newest section not read";
      ++failedFiles;
      continue;
    }
    if (f.store.pending.Count() > 0) ++withUpdates;
    const int differences = CompareWithQpdf(f, expected, path);
    if (f.store.flags & CPDFParser::kFlagStreamRead) ++withStreams;
    if (differences) ++failedFiles;
    EXPECT_LT(Clock::now() - start, kFileTime) << path;
    ++compared;
  }
  EXPECT_EQ(failedFiles, 0);
  EXPECT_GT(compared, kltest::CorpusMinimum(100));
  EXPECT_GT(withUpdates, kltest::CorpusMinimum(5));
  EXPECT_GT(withStreams, kltest::CorpusMinimum(5));
}

TEST(XRefConformance, ObjectStreamsWrittenByQpdf) {
  if (!kltest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  const std::vector<std::string> files = kltest::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  const std::string dir = kltest::TempDir();
  int converted = 0;
  for (size_t i = 0; i < files.size() && converted < 25; i += 7) {
    const std::string out = dir + "/os.pdf";
    // Kept in the peer cache, so that the questions about the copy are answered from it too.
    const kltest::ToolResult r =
        kltest::RunPeer({"qpdf", "--object-streams=generate", "--decrypt", files[i], out},
                        kltest::kPeerAnswerSeconds, {4});
    if (r.exitCode != 0) continue;
    const std::map<int32_t, QpdfEntry> expected = QpdfXRef(out);
    int compressed = 0;
    for (const auto& [num, e] : expected) compressed += e.compressed;
    if (compressed == 0) continue;
    ++converted;
    OpenedFile f;
    ASSERT_TRUE(f.Open(out, false)) << files[i];
    EXPECT_EQ(CompareWithQpdf(f, expected, files[i]), 0);
    // Every compressed object comes out of its stream as the kind of value qpdf shows.
    int checked = 0;
    for (const auto& [num, e] : expected) {
      if (!e.compressed || checked++ >= 6) continue;
      const kltest::ToolResult shown =
          kltest::RunPeer({"qpdf", "--show-object=" + std::to_string(num), out});
      if (shown.exitCode != 0 || shown.out.empty()) continue;
      CPDFObj v;
      f.store.FetchObject(v, CPDFRef{num, 0});
      const char c = shown.out[0];
      const int32_t want = c == '<' ? (shown.out.compare(0, 2, "<<") == 0 ? PDFOBJ_DICT : PDFOBJ_STRING)
                           : c == '[' ? PDFOBJ_ARRAY
                           : c == '/' ? PDFOBJ_NAME
                           : c == '(' ? PDFOBJ_STRING
                           : -1;
      if (want >= 0) {
        EXPECT_EQ(v.tag, want) << files[i] << " object " << num;
      } else {
        EXPECT_FALSE(v.IsNull() && shown.out.compare(0, 4, "null") != 0) << files[i] << " " << num;
      }
    }
  }
  EXPECT_GE(converted, kltest::CorpusMinimum(10));
}

// Damaged copies of a file, each made from its bytes.
struct Damage {
  const char* name;
  bool (*make)(std::string& bytes);
};

size_t LastStartXRef(const std::string& b) { return b.rfind("startxref"); }

const Damage kDamages[] = {
    {"truncated tail", [](std::string& b) {
       b.resize(b.size() * 3 / 4);
       return true;
     }},
    {"zeroed xref", [](std::string& b) {
       const size_t s = LastStartXRef(b);
       if (s == std::string::npos) return false;
       const long long pos = std::atoll(b.c_str() + s + 9);
       if (pos <= 0 || static_cast<size_t>(pos) >= s) return false;
       std::memset(&b[static_cast<size_t>(pos)], 0, std::min<size_t>(s - static_cast<size_t>(pos), 400));
       return true;
     }},
    {"wrong startxref", [](std::string& b) {
       const size_t s = LastStartXRef(b);
       if (s == std::string::npos) return false;
       b = b.substr(0, s) + "startxref\n17\n%%EOF\n";
       return true;
     }},
    {"shifted offsets", [](std::string& b) {
       const size_t eol = b.find('\n');
       if (eol == std::string::npos) return false;
       b.insert(eol + 1, std::string(37, '\n'));
       return true;
     }},
    {"no trailer", [](std::string& b) {
       bool any = false;
       for (size_t at = b.find("trailer"); at != std::string::npos; at = b.find("trailer", at + 1)) {
         b.replace(at, 7, "tra1ler");
         any = true;
       }
       return any;
     }},
};

TEST(RepairConformance, DamagedCopiesFindWhatPeersRecover) {
  if (!kltest::HaveTool("qpdf") || !kltest::HaveTool("mutool")) GTEST_SKIP() << "peer tools missing";
  const std::vector<std::string> files = kltest::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  const std::string dir = kltest::TempDir();
  int sources = 0, compared = 0;
  for (size_t i = 3; i < files.size() && sources < 16; i += 11) {
    if (QpdfXRef(files[i]).empty()) continue;  // start from files qpdf reads cleanly
    const auto original = kltest::ReadFile(files[i]);
    if (!original || original->size() > (8u << 20)) continue;
    ++sources;
    for (const Damage& d : kDamages) {
      std::string bytes(original->begin(), original->end());
      if (!d.make(bytes)) continue;
      const std::string path = dir + "/damaged.pdf";
      ASSERT_TRUE(kltest::WriteFile(path, bytes));
      std::set<int32_t> want = MutoolObjects(path);
      want.erase(0);
      const std::map<int32_t, QpdfEntry> q = QpdfXRef(path, true);
      if (!q.empty()) {
        std::set<int32_t> both;
        for (const auto& [num, e] : q) {
          if (num > 0 && (want.empty() || want.count(num))) both.insert(num);
        }
        want = both;
      }
      if (want.empty()) continue;  // no oracle
      const auto start = Clock::now();
      OpenedFile f;
      if (!f.Open(path, true)) {
        // A file in which the peers find no catalog either cannot be opened by anyone.
        if (!MutoolFindsRoot(path)) continue;
        ADD_FAILURE() << files[i] << " (" << d.name << "): not rebuilt, peers recover " << want.size();
        continue;
      }
      f.store.LoadPendingSections();
      int missing = 0;
      for (int32_t num : want) {
        const CPDFXRefEntry* e = f.store.GetXRefEntry(static_cast<uint32_t>(num));
        if (!e || e->type == kXRefUnset) {
          if (++missing <= 3) ADD_FAILURE() << files[i] << " (" << d.name << "): object " << num << " not found";
        }
      }
      EXPECT_LT(Clock::now() - start, kFileTime) << files[i] << " " << d.name;
      ++compared;
    }
  }
  EXPECT_GE(compared, kltest::CorpusMinimum(40));
}

// Opens a file, fetches its objects and returns; run in a child process.
void OpenAndWalk(const std::string& path) {
  OpenedFile f;
  if (!f.Open(path, true)) return;
  const int32_t n = f.store.entryCount < 4000 ? f.store.entryCount : 4000;
  for (int32_t i = 0; i < n; ++i) {
    CPDFObj v;
    f.store.FetchObject(v, CPDFRef{i, 0});
  }
  f.store.LoadPendingSections();
  f.store.NewObjNum();
}

TEST(RepairConformance, EveryCorpusFileOpensOrFailsCleanly) {
  const std::vector<std::string> files = kltest::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  int ran = 0;
  for (const std::string& path : files) {
    const kltest::ChildResult child = kltest::RunInChild([&](FILE*) { OpenAndWalk(path); }, 60);
    EXPECT_TRUE(child.finished) << path << (child.timedOut ? ": took over 60 s" : ": crashed");
    ++ran;
  }
  EXPECT_GT(ran, kltest::CorpusMinimum(500));
}

}  // namespace
