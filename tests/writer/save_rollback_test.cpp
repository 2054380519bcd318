// A save that fails part-way leaves the document's own file or stream byte for byte as it was
// before that save: what it appended is cut away again, and an earlier update of the same open
// document is never touched. The next save that can write then lands whole.
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/stream.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/peer_cache.h"
#include "tests/support/small_file_system.h"
#include "tests/support/traced_child.h"
#include "tests/writer/saving_doc.h"

namespace kltest {
namespace {

std::string SampleText() {
  const auto bytes = ReadFile(FixturePath("sample.pdf"));
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::string FileText(const std::string& path) {
  const auto bytes = ReadFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The Info Subject of a document read from `bytes`.
std::string SubjectOf(const std::string& bytes) {
  CKLStreamMem mem;
  mem.Write(&mem, bytes.data(), static_cast<uint32_t>(bytes.size()));
  CPDFSecHandStd handler(static_cast<const uint8_t*>(nullptr), 0);
  CPDFDoc doc;
  if (doc.Open(&mem, &handler, 0) != CPDFDoc::KLERR_OK) return "<not a document>";
  CPDFObj info;
  CPDFParser::CopyResolved(&doc.store, info, &doc.store.info);
  const CPDFObj* value = info.tag == PDFOBJ_DICT ? info.dict->Find("Subject") : nullptr;
  return value && value->tag == PDFOBJ_STRING ? std::string(value->str.AsText(), static_cast<size_t>(value->str.length))
                                              : "";
}

// A memory stream that takes `budget` more bytes, cuts the write that goes past them short and
// then works again: a passing fault, after which the bytes overwritten can be put back.
class BudgetStream : public CKLStream {
 public:
  BudgetStream() : CKLStream(Size, Tell, Seek, Read, Write, Close, Flush, Resize) {}
  ~BudgetStream() override { Destroy(); }
  std::string Bytes() const { return std::string(reinterpret_cast<const char*>(mem.data), static_cast<size_t>(mem.size)); }

  CKLStreamMem mem;
  int64_t budget = INT64_MAX;

 private:
  static BudgetStream* Of(CKLStream* s) { return static_cast<BudgetStream*>(s); }
  static CKLStream* In(CKLStream* s) { return &Of(s)->mem; }
  static int64_t Size(CKLStream* s) { return In(s)->GetSize(In(s)) - s->baseOffset; }
  static int64_t Tell(CKLStream* s) { return In(s)->Tell(In(s)) - s->baseOffset; }
  static int32_t Seek(CKLStream* s, int32_t origin, int64_t offset) {
    return In(s)->Seek(In(s), origin, origin == kSeekSet ? offset + s->baseOffset : offset);
  }
  static uint32_t Read(CKLStream* s, void* b, uint32_t n) { return In(s)->Read(In(s), b, n); }
  static uint32_t Write(CKLStream* s, const void* b, uint32_t n) {
    BudgetStream* f = Of(s);
    const uint32_t take = f->budget < n ? static_cast<uint32_t>(f->budget) : n;
    f->budget = take < n ? INT64_MAX : f->budget - take;
    return take ? In(s)->Write(In(s), b, take) : 0;
  }
  static int32_t Close(CKLStream*) { return 0; }
  static int32_t Flush(CKLStream*) { return 0; }
  static int32_t Resize(CKLStream* s, int64_t size) { return In(s)->SetSize(In(s), size + s->baseOffset); }
};

void SetSubject(CPDFDoc& doc, const std::string& text) {
  const CPDFRef ref = doc.store.info.ref;
  CPDFObj info;
  doc.store.FetchObject(info, ref);
  ASSERT_EQ(info.tag, PDFOBJ_DICT);
  info.dict->SetString("Subject", text.data(), static_cast<int32_t>(text.size()));
  doc.store.SetDictObj(ref.num, ref.gen, info.dict);
}

TEST(SaveRollback, FailedSaveLeavesTheStreamAsItWas) {
  // The Subject grows or shrinks the update, which rewrites Info each time; a budget stops the
  // failing save at its first byte, inside Info, or just before its end block.
  struct Case {
    const char* label;
    int32_t earlier;  // Subject length of an earlier, successful save; -1 for none
    int32_t failing;  // Subject length of the save that fails
    int64_t budget;
  } cases[] = {
      {"first save, nothing written", -1, 6000, 0},
      {"first save, inside Info", -1, 6000, 1500},
      {"first save, in its section", -1, 6000, 6300},
      {"longer second save, inside Info", 400, 10000, 2000},
      {"shorter second save, nothing written", 10000, 20, 0},
      {"shorter second save, inside its section", 10000, 20, 317},
      {"shorter second save, in its end block", 10000, 20, 357},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BudgetStream stream;
    const std::string original = std::string(7, '#') + SampleText();  // offsets count from the header
    stream.mem.Write(&stream.mem, original.data(), static_cast<uint32_t>(original.size()));
    CPDFSecHandStd handler(static_cast<const uint8_t*>(nullptr), 0);
    CPDFDoc doc;
    ASSERT_EQ(doc.Open(&stream, &handler, 0), CPDFDoc::KLERR_OK);
    ASSERT_EQ(doc.LoadCatalog(ProcessResEnv()), CPDFDoc::KLERR_OK);
    if (c.earlier >= 0) {
      SetSubject(doc, std::string(static_cast<size_t>(c.earlier), 'e'));
      ASSERT_EQ(doc.Save(nullptr), 1);
    }
    const std::string before = stream.Bytes();
    SetSubject(doc, std::string(static_cast<size_t>(c.failing), 'f'));
    stream.budget = c.budget;
    EXPECT_EQ(doc.Save(nullptr), 0);
    EXPECT_EQ(doc.saveFailure, CPDFUpdateGuard::kWriteFailed);
    EXPECT_TRUE(stream.Bytes() == before) << "size " << stream.Bytes().size() << " for " << before.size();

    ASSERT_EQ(doc.Save(nullptr), 1);
    EXPECT_EQ(SubjectOf(stream.Bytes().substr(7)), std::string(static_cast<size_t>(c.failing), 'f'));
  }
}

// The same with a real file whose growth the system refuses (a full disk, ulimit -f).
TEST(SaveRollback, FileThatCannotGrowIsLeftAsItWas) {
  struct Case {
    const char* label;
    int32_t earlier;
    int32_t failing;
    int64_t room;  // bytes the file may still grow by
  } cases[] = {
      {"first save", -1, 6000, 0},
      {"first save, cut inside", -1, 6000, 3000},
      {"longer second save", 100, 9000, 5000},
  };
  const std::string dir = TempDir() + "/rollback";
  std::filesystem::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir + "/" + std::to_string(&c - cases) + ".pdf";
    ASSERT_TRUE(WriteFile(path, SampleText()));
    const ChildResult child = RunInChild(
        [&](FILE* out) {
          signal(SIGXFSZ, SIG_IGN);
          SavingDoc doc(path, "");
          if (!doc.IsOpen()) return;
          if (c.earlier >= 0) {
            doc.SetInfoText("Subject", std::string(static_cast<size_t>(c.earlier), 'e'));
            if (!doc.Save()) return;
          }
          const std::string before = FileText(path);
          doc.SetInfoText("Subject", std::string(static_cast<size_t>(c.failing), 'f'));
          struct rlimit cap;
          getrlimit(RLIMIT_FSIZE, &cap);
          const struct rlimit limited = {static_cast<rlim_t>(before.size() + c.room), cap.rlim_max};
          if (setrlimit(RLIMIT_FSIZE, &limited) != 0) return;
          const bool saved = doc.Save();
          const bool same = FileText(path) == before;
          setrlimit(RLIMIT_FSIZE, &cap);
          std::fprintf(out, "%d %d %d", saved, same, doc.Save());
        },
        30);
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.out, "0 1 1") << "saved, file as before, saved once there was room";
    if (HaveTool("qpdf")) {
      EXPECT_EQ(RunPeer({"qpdf", "--check", path}).exitCode, 0);
    }
  }
}

// An update larger than the memory left to hold it whole is not written at all: the save says
// why, and the file stays as it was.
TEST(SaveRollback, UpdateTheMemoryCannotHoldIsRefused) {
  if (SanitizerBuild()) GTEST_SKIP() << "the sanitizers need address space of their own";
  const std::string path = TempDir() + "/no-memory.pdf";
  ASSERT_TRUE(WriteFile(path, SampleText()));
  const ChildResult child = RunInChild(
      [&](FILE* out) {
        SavingDoc doc(path, "");
        if (!doc.IsOpen()) return;
        doc.SetStreamText(doc.FirstPageContents(), std::string(size_t{48} << 20, ' '));
        CapAddressSpace(int64_t{24} << 20);
        const bool saved = doc.Save();
        std::fprintf(out, "%d %d", saved, doc.doc.store.saveProblem);
      },
      60);
  ASSERT_TRUE(child.finished);
  EXPECT_EQ(child.out, "0 " + std::to_string(CPDFParser::kSaveNoMemory));
  EXPECT_EQ(FileText(path), SampleText());
}

// The write of the second save that carries `gKillAt` hands what was written before it to the
// system (as a buffer may at any moment) and kills the process.
const char* gKillAt = nullptr;

uint32_t KillingWrite(CKLStream* s, const void* bytes, uint32_t count) {
  if (gKillAt && std::string_view(static_cast<const char*>(bytes), count).find(gKillAt) != std::string_view::npos) {
    std::fflush(static_cast<CKLStreamFile*>(s)->file);
    raise(SIGKILL);
  }
  return CKLStreamFile::OpWrite(s, bytes, count);
}

// A second save of one open document killed part-way: every byte the first save reported done
// stays, and the file still reads as the first save left it.
TEST(SaveRollback, KillDuringSecondSaveKeepsTheFirst) {
  const std::string dir = TempDir() + "/killed";
  std::filesystem::create_directories(dir);
  for (const char* moment : {"0 obj", "xref\r\n", "startxref"}) {
    SCOPED_TRACE(moment);
    const std::string path = dir + "/" + std::to_string(std::strlen(moment)) + ".pdf";
    ASSERT_TRUE(WriteFile(path, SampleText()));
    const ChildResult child = RunInChild(
        [&](FILE*) {
          SavingDoc doc(path, "");
          if (!doc.IsOpen()) return;
          doc.SetInfoText("Subject", "first save, " + std::string(3000, 'f'));
          if (!doc.Save() || !WriteFile(path + ".first", FileText(path))) return;
          doc.SetInfoText("Subject", "second");
          doc.Stream().Write = KillingWrite;
          gKillAt = moment;
          doc.Save();
        },
        30);
    EXPECT_FALSE(child.finished);
    EXPECT_FALSE(child.timedOut);
    const std::string first = FileText(path + ".first");
    ASSERT_FALSE(first.empty());
    const std::string after = FileText(path);
    EXPECT_EQ(after.compare(0, first.size(), first), 0) << "the first update is intact";
    SavingDoc reopened(path, "");
    ASSERT_TRUE(reopened.IsOpen());
    EXPECT_EQ(reopened.InfoText("Subject"), "first save, " + std::string(3000, 'f'));
  }
}

// The Contents of annotation 4 as the file's last revision has it: ours and qpdf's reading,
// which must agree ("<none>" when it has none).
std::string AnnotContents(const std::string& path) {
  SavingDoc doc(path, "");
  CPDFObj annot;
  if (doc.IsOpen()) doc.doc.store.FetchObject(annot, CPDFRef{4, 0});
  const CPDFObj* contents = annot.tag == PDFOBJ_DICT ? annot.dict->Find("Contents") : nullptr;
  if (!contents || contents->tag != PDFOBJ_STRING) return "<none>";
  const std::string ours(contents->str.AsText(), static_cast<size_t>(contents->str.length));
  const ToolResult shown = RunTool({"qpdf", "--show-object=4", path});
  if (shown.exitCode != 0 || shown.out.find("(" + ours + ")") == std::string::npos) return "<qpdf reads otherwise>";
  return ours;
}

// Two saves of an edited annotation, each update larger than 64 KiB, killed at every system call
// that writes into the file: the file is always a whole revision (as before the first save, or
// as one of the saves left it), which qpdf reads without a complaint.
TEST(SaveRollback, KillAtEveryWriteCallLeavesAWholeRevision) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string original =
      MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
               "<< /Type /Annot /Subtype /Text /Rect [100 100 120 120] /Contents (before) >>"});
  const std::string dir = TempDir() + "/killed-calls";
  std::filesystem::create_directories(dir);
  const std::string first(70000, 'f');
  const std::string second(80000, 's');
  const auto saveTwice = [&](const std::string& path) {
    return [&, path](FILE* out) {
      SavingDoc doc(path, "");
      if (!doc.IsOpen()) return;
      for (const std::string* text : {&first, &second}) {
        CPDFObj annot;
        doc.doc.store.FetchObject(annot, CPDFRef{4, 0});
        if (annot.tag != PDFOBJ_DICT) return;
        annot.dict->SetString("Contents", text->data(), static_cast<int32_t>(text->size()));
        doc.doc.store.SetDictObj(4, 0, annot.dict);
        std::fprintf(out, "%d", doc.Save() ? 1 : 0);
      }
    };
  };
  int calls = 0;
  int kills = 0;
  for (int killAt = 1; killAt <= 400; ++killAt) {
    SCOPED_TRACE("killed at write call " + std::to_string(killAt));
    const std::string path = dir + "/" + std::to_string(killAt) + ".pdf";
    ASSERT_TRUE(WriteFile(path, original));
    const ChildResult child = RunWatchingWrites(saveTwice(path), 60, path, [&](int n) { return n < killAt; }, &calls);
    ASSERT_FALSE(child.timedOut);
    if (child.finished) {
      EXPECT_EQ(child.out, "11");
      EXPECT_EQ(AnnotContents(path), second);
      break;
    }
    ++kills;
    const std::string after = FileText(path);
    if (after == original) continue;
    const ToolResult checked = RunTool({"qpdf", "--check", path});
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
    EXPECT_EQ(after.compare(after.size() - 6, 6, "%%EOF\n"), 0) << "a tail after the last revision";
    const std::string contents = AnnotContents(path);
    EXPECT_TRUE(contents == first || contents == second) << contents.substr(0, 40);
  }
  // Each update lands through one call.
  EXPECT_EQ(kills, 2);
}

// A disk with room for part of an update, and a kill at each call that writes into the file:
// the update is refused before any byte of it is written, so whenever the kill comes, the file is
// as it was; the save that runs to its end says that the disk is full.
TEST(SaveRollback, FullDiskAndAKillLeaveNoPartOfAnUpdate) {
  constexpr int64_t kPage = 4096;
  constexpr int64_t kPages = 16;
  SmallFileSystem disk(kPages * kPage);
  if (!disk.Mounted()) GTEST_SKIP() << "no file system of our own can be mounted here";
  const std::string original = SampleText();
  const int64_t documentPages = (static_cast<int64_t>(original.size()) + kPage - 1) / kPage;
  ASSERT_LT(documentPages + 1, kPages);
  // Left free: the end of the document's last page and one page more.
  const size_t filler = static_cast<size_t>((kPages - documentPages - 1) * kPage);
  ASSERT_TRUE(WriteFile(disk.Outside("filler"), std::string(filler, 'x')));
  const std::string path = disk.Inside("doc.pdf");
  bool finished = false;
  for (int killAt = 1; killAt <= 4 && !finished; ++killAt) {
    SCOPED_TRACE("killed at write call " + std::to_string(killAt));
    ASSERT_TRUE(WriteFile(disk.Outside("doc.pdf"), original));
    const ChildResult child = RunWatchingWrites(
        [&](FILE* out) {
          if (!disk.Enter()) return;
          SavingDoc doc(path, "");
          if (!doc.IsOpen()) return;
          doc.SetInfoText("Subject", std::string(3 * kPage, 's'));
          const bool saved = doc.Save();
          std::fprintf(out, "%d %s", saved, std::strerror(doc.Stream().lastError));
        },
        30, path, [&](int n) { return n < killAt; });
    ASSERT_FALSE(child.timedOut);
    EXPECT_TRUE(FileText(disk.Outside("doc.pdf")) == original);
    finished = child.finished;
    if (finished) {
      EXPECT_EQ(child.out, std::string("0 ") + std::strerror(ENOSPC));
    }
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace kltest
