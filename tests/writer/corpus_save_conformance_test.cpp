// Every corpus file saved into a copy of itself: each file the engine opens (encrypted ones with
// the password their suite lists) takes an incremental update of what the save itself changes
// (ModDate, an identifier, the catalog's AcroForm). The bytes as opened stay the copy's prefix,
// and the engine reads the copy again with the same pages, sizes and look of page 1. The open
// document is then rewritten whole into a second file, which must read the same, unencrypted.
// qpdf checks the copies whose update is out of the ordinary (encrypted, linearized) and a spread
// of the others, and finds no problem it did not find in the original.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/corpus_oracles.h"
#include "tests/support/engine_render.h"
#include "tests/support/peer_cache.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"
#include "tests/writer/saving_doc.h"

namespace kltest {
namespace {

constexpr int kSecondsPerFile = 30;
// Low: the page is compared with itself, to see that the update lost nothing it draws.
constexpr int kDpi = 24;
// Of the ordinary updates, qpdf checks one in this many: each check is a process of its own.
constexpr size_t kQpdfSpread = 8;

// Files whose saved copy qpdf reads otherwise than the original, for a reason the engine keeps.
const std::map<std::string, std::string> kQpdfExceptions = {
    {"qpdf/bad6.pdf",
     "read by the repair scan (no binary comment line): the update lists every object the scan found, "
     "object 4 too, which the last revision frees; qpdf now parses it and misses its endobj"},
};

// Files whose complete rewrite the engine refuses, and why: only this refusal is accepted of them.
const std::map<std::string, std::string> kRewriteRefusals = {
    {"pdfjs/auth-event-ef-open.pdf",
     "its attachment alone is encrypted, under a password not listed: opened without it, the "
     "attachment cannot be decrypted, and an unencrypted copy would lose it"},
};

// Files whose incremental save the engine refuses, and why: only this refusal (the store's save
// problem) is accepted of them.
const std::map<std::string, std::pair<int32_t, std::string>> kSaveRefusals = {
    {"pdfjs/bug1980958.pdf",
     {CPDFParser::kSaveBeyondLimit,
      "defines object 2147483647, past the largest number the store can hold: the update's section "
      "would follow the file's without knowing that object"}},
};

// What the child reports of one file.
enum class Outcome { kNotOpened, kPasswordNeeded, kLocked, kSaveFailed, kSaved };

struct Pages {
  int count = 0;
  std::vector<std::pair<int, int>> sizes;  // hundredths of a point
};

Pages ReadPages(CPDFDoc& doc) {
  Pages p;
  p.count = doc.GetPageCount();
  for (int i = 0; i < p.count; ++i) p.sizes.emplace_back(doc.GetPageWidth(i), doc.GetPageHeight(i));
  return p;
}

// An update out of the ordinary, which qpdf always checks: of an encrypted or a linearized file.
bool Unusual(SavingDoc& doc) {
  const int32_t state = doc.doc.loadState;
  const bool linearized = state == CPDFDoc::kLoadLinearSized || state == CPDFDoc::kLoadLinearHints;
  return linearized || doc.doc.store.IsEncrypted();
}

// Opens the copy for writing, saves it and reads it again. Writes the outcome, 1 when qpdf should
// check the copy, then what differs after the save (nothing when all is the same).
// The complete rewrite of the open document into `path`; false when it was not written whole.
bool Rewrite(SavingDoc& doc, const std::string& path) {
  CKLStreamFile stream;
  stream.file = KLOpenRegularFile(Utf16(path).c_str(), u"wb+");
  if (!stream.file) return false;
  return doc.doc.SaveToStream(&stream, nullptr) == 1;
}

// What differs in the rewrite at `path` from the source's pages and page 1 (`drawn`).
std::string RewriteDifferences(const std::string& path, const Pages& before, const std::optional<RgbImage>& drawn) {
  SavingDoc copy(path, "");
  if (!copy.IsOpen()) return " rewrite-open-code-" + std::to_string(copy.openCode);
  if (copy.doc.store.IsEncrypted()) return " rewrite-encrypted";
  const Pages after = ReadPages(copy.doc);
  if (after.count != before.count) return " rewrite-pages-" + std::to_string(before.count) + "-now-" + std::to_string(after.count);
  if (after.sizes != before.sizes) return " rewrite-page-sizes-differ";
  const std::vector<uint8_t> bytes = ReadFile(path).value_or(std::vector<uint8_t>{});
  const std::optional<RgbImage> image = RenderWithKelvo(bytes, 0, kDpi, nullptr);
  if (image.has_value() != drawn.has_value()) return std::string(" rewrite-page-1-") + (image ? "drawn-only-now" : "no-longer-drawn");
  if (drawn && !ComparePixels(*image, *drawn).AgreesWithInteriors()) {
    return " rewrite-page-1-draws-otherwise(" + ComparePixels(*image, *drawn).Describe() + ")";
  }
  return "";
}

void SaveAndReread(FILE* out, const std::string& copy, const std::string& password) {
  const std::vector<uint8_t> original = ReadFile(copy).value_or(std::vector<uint8_t>{});
  Pages before;
  bool unusual = false;
  bool rewritten = false;
  {
    SavingDoc doc(copy, password);
    Outcome refused = Outcome::kSaved;
    if (!doc.IsOpen()) {
      refused = doc.openCode == CPDFDoc::KLERR_ENCRYPT ? Outcome::kPasswordNeeded : Outcome::kNotOpened;
    } else if (!doc.MayModify()) {
      refused = Outcome::kLocked;
    } else {
      before = ReadPages(doc.doc);
      unusual = Unusual(doc);
      if (doc.Save()) {
        rewritten = Rewrite(doc, copy + ".full.pdf");
      } else {
        refused = Outcome::kSaveFailed;
      }
    }
    if (refused != Outcome::kSaved) {
      // A refused save says why.
      std::fprintf(out, "%d 0 save-problem-%d", static_cast<int>(refused), doc.doc.store.saveProblem);
      return;
    }
  }
  std::fprintf(out, "%d %d", static_cast<int>(Outcome::kSaved), unusual ? 1 : 0);
  const std::vector<uint8_t> saved = ReadFile(copy).value_or(std::vector<uint8_t>{});
  if (saved.size() < original.size() || !std::equal(original.begin(), original.end(), saved.begin())) {
    std::fprintf(out, " bytes-as-opened-changed");
  }
  SavingDoc reread(copy, password);
  if (!reread.IsOpen()) {
    std::fprintf(out, " reopen-code-%d", reread.openCode);
    return;
  }
  const Pages after = ReadPages(reread.doc);
  if (after.count != before.count) {
    std::fprintf(out, " pages-%d-now-%d", before.count, after.count);
  } else if (after.sizes != before.sizes) {
    std::fprintf(out, " page-sizes-differ");
  }
  const std::optional<RgbImage> drawnBefore = RenderWithKelvo(original, 0, kDpi, &password);
  const std::optional<RgbImage> drawnAfter = RenderWithKelvo(saved, 0, kDpi, &password);
  if (drawnBefore.has_value() != drawnAfter.has_value()) {
    std::fprintf(out, " page-1-%s", drawnAfter ? "drawn-only-now" : "no-longer-drawn");
  } else if (drawnBefore && !ComparePixels(*drawnAfter, *drawnBefore).AgreesWithInteriors()) {
    std::fprintf(out, " page-1-draws-otherwise(%s)", ComparePixels(*drawnAfter, *drawnBefore).Describe().c_str());
  }
  std::fprintf(out, "%s", rewritten ? RewriteDifferences(copy + ".full.pdf", before, drawnBefore).c_str()
                                    : " rewrite-not-written");
}

struct FileJob {
  std::string path;
  std::string password;
  std::string copy;
};

struct FileReport {
  bool finished = false;
  bool timedOut = false;
  Outcome outcome = Outcome::kNotOpened;
  bool unusual = false;
  std::string differences;
};

// Saves the files from `first` on in one child process (a process a file costs more than most
// saves), each under its own time limit; a line a file, "index outcome unusual differences".
// Returns the reports of the files the child went through: a crash or a time limit ends the
// child, and the file it was on is the last report, not finished.
std::vector<FileReport> SaveInChild(const std::vector<FileJob>& jobs, size_t first) {
  const ChildResult child = RunInChild(
      [&](FILE* out) {
        for (size_t i = first; i < jobs.size(); ++i) {
          alarm(kSecondsPerFile);
          std::fprintf(out, "%zu ", i);
          std::fflush(out);
          std::error_code ec;
          std::filesystem::copy_file(jobs[i].path, jobs[i].copy, std::filesystem::copy_options::overwrite_existing, ec);
          SaveAndReread(out, jobs[i].copy, jobs[i].password);
          std::fprintf(out, "\n");
          std::fflush(out);
        }
      },
      kSecondsPerFile);
  std::vector<FileReport> reports;
  std::istringstream in(child.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    size_t index = 0;
    int outcome = -1, unusual = 0;
    FileReport r;
    if (!(fields >> index)) break;
    r.finished = static_cast<bool>(fields >> outcome >> unusual);
    if (!r.finished) {
      r.timedOut = child.timedOut;
      reports.push_back(r);
      break;
    }
    r.outcome = static_cast<Outcome>(outcome);
    r.unusual = unusual != 0;
    std::getline(fields, r.differences);
    reports.push_back(r);
  }
  return reports;
}

// qpdf --check's verdict: its exit code (0 clean, 3 warnings, 2 errors) and the warnings it
// printed, which are counted only when the end of its error output kept them all.
struct QpdfVerdict {
  int exitCode = -1;
  int warnings = -1;
};

QpdfVerdict CheckWithQpdf(const std::string& path, const std::string& password, bool keep) {
  std::vector<std::string> argv = {"qpdf"};
  if (!password.empty()) argv.push_back("--password=" + password);
  argv.insert(argv.end(), {"--check", path});
  const ToolResult r = keep ? RunPeer(argv, kSecondsPerFile) : RunTool(argv, kSecondsPerFile);
  QpdfVerdict v{r.exitCode, -1};
  if (r.errTail.size() < 4000) {
    v.warnings = 0;
    for (size_t at = r.errTail.find("WARNING"); at != std::string::npos; at = r.errTail.find("WARNING", at + 1)) {
      ++v.warnings;
    }
  }
  return v;
}

// What qpdf finds in a saved copy (`copy`, read with `password`) beyond what it finds in the
// original, or empty. A file qpdf could not read before is not compared.
std::string NewQpdfProblems(const FileJob& job, const std::string& copy, const std::string& password) {
  const QpdfVerdict after = CheckWithQpdf(copy, password, false);
  if (after.exitCode == 0) return "";
  const QpdfVerdict before = CheckWithQpdf(job.path, job.password, true);
  const bool moreWarnings = after.warnings >= 0 && before.warnings >= 0 && after.warnings > before.warnings;
  const bool worse = after.exitCode < 0 || before.exitCode == 0 ||
                     (before.exitCode == 3 && (after.exitCode != 3 || moreWarnings));
  if (!worse) return "";
  return "qpdf --check exit " + std::to_string(after.exitCode) + " with " + std::to_string(after.warnings) +
         " warnings, the original " + std::to_string(before.exitCode) + " with " + std::to_string(before.warnings);
}

TEST(CorpusSaveConformance, SavedAndRewrittenCopiesKeepTheirPagesAndReadCleanInQpdf) {
  const std::vector<std::string> files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  std::map<std::string, std::string> passwords;
  for (const auto& [path, password] : ListedPasswords(CorpusDir())) passwords.emplace(path, password);
  const std::string dir = TempDir();
  std::vector<FileJob> jobs;
  for (const std::string& path : files) {
    const auto listed = passwords.find(path);
    jobs.push_back({path, listed == passwords.end() ? "" : listed->second, dir + "/" + std::to_string(jobs.size()) + ".pdf"});
  }
  // Loaded once here, so that the child starts with it.
  ProcessResEnv();

  std::map<Outcome, int> counts;
  int timedOut = 0, crashed = 0, checked = 0, ordinary = 0;
  std::vector<std::string> problems;
  for (size_t next = 0; next < jobs.size();) {
    const std::vector<FileReport> reports = SaveInChild(jobs, next);
    if (reports.empty()) {
      problems.push_back(CorpusName(jobs[next].path) + ": the child reported nothing");
      ++next;
      continue;
    }
    const size_t begin = next;
    for (const FileReport& r : reports) {
      const FileJob& job = jobs[next++];
      const std::string name = CorpusName(job.path);
      if (!r.finished) {
        ++(r.timedOut ? timedOut : crashed);
        problems.push_back(name + ": " + (r.timedOut ? "ran out of time" : "crashed"));
        continue;
      }
      ++counts[r.outcome];
      if (r.outcome == Outcome::kSaveFailed) {
        const auto refusal = kSaveRefusals.find(name);
        const bool excused =
            refusal != kSaveRefusals.end() && r.differences == " save-problem-" + std::to_string(refusal->second.first);
        if (!excused) problems.push_back(name + ": opened but Save answered false (" + r.differences + ")");
      }
      if (r.outcome != Outcome::kSaved) continue;
      const bool excused = kRewriteRefusals.count(name) && r.differences == " rewrite-not-written";
      if (!r.differences.empty() && !excused) {
        problems.push_back(name + ":" + r.differences);
      }
      if (r.unusual || ordinary++ % kQpdfSpread == 0) {
        ++checked;
        const std::string q = NewQpdfProblems(job, job.copy, job.password);
        if (!q.empty() && !kQpdfExceptions.count(name)) problems.push_back(name + ": " + q);
        const std::string full = NewQpdfProblems(job, job.copy + ".full.pdf", "");
        if (!full.empty()) problems.push_back(name + " (rewrite): " + full);
      }
    }
    for (size_t i = begin; i < next; ++i) {
      std::error_code ec;
      std::filesystem::remove(jobs[i].copy, ec);
      std::filesystem::remove(jobs[i].copy + ".full.pdf", ec);
    }
  }
  std::printf("%zu files: %d saved (%d checked by qpdf), %d not opened, %d needing a password not listed, %d whose "
              "permissions forbid changes, %d where Save answered false, %d ran out of time, %d crashed\n",
              files.size(), counts[Outcome::kSaved], checked, counts[Outcome::kNotOpened],
              counts[Outcome::kPasswordNeeded], counts[Outcome::kLocked], counts[Outcome::kSaveFailed], timedOut,
              crashed);
  std::string all;
  for (const std::string& p : problems) all += "  " + p + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " files:\n" << all;
  EXPECT_GE(counts[Outcome::kSaved], CorpusMinimum(820));
}

}  // namespace
}  // namespace kltest
