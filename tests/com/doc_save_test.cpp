// IKelvoDoc.Save through COM: updates appended to a host's stream and to a file, every way a
// save can fail leaving the original bytes as they were, encrypted documents and permissions,
// and RenderPage refusing to overwrite the open file.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/com_activation.h"
#include "tests/com/doc_test_support.h"
#include "tests/support/failing_writes.h"
#include "tests/support/mem_stream.h"
#include "tests/support/peer_cache.h"
#include "tests/support/regex_match.h"
#include "tests/support/small_file_system.h"
#include "tests/support/traced_child.h"

namespace kltest {
namespace {

std::vector<uint8_t> SampleBytes() {
  return ReadFile(FixturePath("sample.pdf")).value_or(std::vector<uint8_t>{});
}

bool StartsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

size_t Count(const std::vector<uint8_t>& bytes, const std::string& what) {
  const std::string text(bytes.begin(), bytes.end());
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// qpdf --check: exit 0 is a file without errors or warnings.
::testing::AssertionResult QpdfClean(const std::string& path, const std::string& password = "") {
  std::vector<std::string> argv = {"qpdf", "--check"};
  if (!password.empty()) argv.push_back("--password=" + password);
  argv.push_back(path);
  const ToolResult r = RunPeer(argv);
  if (r.exitCode == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "qpdf --check exit " << r.exitCode << ": " << r.out << r.errTail;
}

// A host stream over a MemStream whose writes or commits can fail.
class FaultyStream final : public IStream {
 public:
  enum class Fault { kRefuse, kNothingWritten, kShort, kCommit };
  FaultyStream(std::vector<uint8_t> bytes, Fault fault) : inner(std::move(bytes)), fault_(fault) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ISequentialStream) &&
        !IsEqualIID(riid, IID_IStream)) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return inner.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return inner.Release(); }
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* read) override {
    return inner.Read(pv, cb, read);
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* written) override {
    switch (fault_) {
      case Fault::kRefuse:
        return E_ACCESSDENIED;
      case Fault::kNothingWritten:
        if (written) *written = 0;
        return S_OK;
      case Fault::kShort:
        return inner.Write(pv, cb > 1 ? cb / 2 : cb, written);
      case Fault::kCommit:
        break;
    }
    return inner.Write(pv, cb, written);
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* position) override {
    return inner.Seek(move, origin, position);
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override { return inner.SetSize(size); }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override {
    return inner.CopyTo(to, cb, read, written);
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override {
    return fault_ == Fault::kCommit ? E_FAIL : inner.Commit(flags);
  }
  HRESULT STDMETHODCALLTYPE Revert() override { return inner.Revert(); }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER a, ULARGE_INTEGER b, DWORD c) override {
    return inner.LockRegion(a, b, c);
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER a, ULARGE_INTEGER b, DWORD c) override {
    return inner.UnlockRegion(a, b, c);
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flag) override {
    return inner.Stat(stat, flag);
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override { return inner.Clone(clone); }

  MemStream inner;

 private:
  Fault fault_;
};

class DocSaveTest : public DocTest {
 protected:
  VARIANT_BOOL Save(IKelvoDoc* doc = nullptr) {
    VARIANT_BOOL saved = 1;
    EXPECT_EQ((doc ? doc : doc_)->Save(&saved), S_OK);
    return saved;
  }
  VARIANT_BOOL Render(const std::string& bmp) {
    VARIANT_BOOL done = 1;
    EXPECT_EQ(doc_->RenderPage(0, Bstr(bmp), 0.5f, &done), S_OK);
    return done;
  }
  int OpenStream(IStream* stream, const char* password = nullptr) {
    KELVO_ERROR code = KLERR_RENDER_CANCEL;
    EXPECT_EQ(doc_->OpenStream(stream, password ? Bstr(std::string(password)) : Bstr(), &code),
              S_OK);
    return code;
  }
  std::string WriteSample(const std::string& name) {
    const std::vector<uint8_t> bytes = SampleBytes();
    return Write(name, std::string(bytes.begin(), bytes.end()));
  }
  // The sample through qpdf with `args` before the input and output names.
  std::string MadeByQpdf(const std::string& name, std::vector<std::string> args) {
    const std::string in = WriteSample("in-" + name);
    const std::string out = registryDir_ + "/" + name;
    args.insert(args.begin(), "qpdf");
    args.push_back(in);
    args.push_back(out);
    const ToolResult r = RunPeer(args, 60, {args.size() - 1});
    EXPECT_EQ(r.exitCode, 0) << name << ": " << r.errTail;
    return out;
  }
};

TEST_F(DocSaveTest, UpdateFollowsTheHostsStream) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::vector<uint8_t> classic = SampleBytes();
  const std::vector<uint8_t> objstm =
      ReadFile(MadeByQpdf("objstm.pdf", {"--object-streams=generate"})).value();
  struct Case {
    const char* label;
    const std::vector<uint8_t>& pdf;
    size_t junk;  // bytes of other data before the header
  } cases[] = {{"classic", classic, 0},
               {"classic after junk", classic, 100},
               {"object streams", objstm, 0},
               {"object streams after junk", objstm, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> original(c.junk, 'x');
    original.insert(original.end(), c.pdf.begin(), c.pdf.end());
    MemStream host(original);
    ASSERT_EQ(OpenStream(&host), KLERR_OK);
    EXPECT_EQ(Meta(u"ModDate"), std::nullopt);
    EXPECT_EQ(Save(), VARIANT_TRUE);
    EXPECT_GE(host.commits, 1);
    doc_->Close();
    EXPECT_GT(host.data.size(), original.size());
    EXPECT_TRUE(StartsWith(host.data, original));
    // Offsets count from the header: the file without the junk is whole.
    const std::string saved =
        Write("saved.pdf", std::string(host.data.begin() + c.junk, host.data.end()));
    EXPECT_TRUE(QpdfClean(saved));
    MemStream again(host.data);
    ASSERT_EQ(OpenStream(&again), KLERR_OK);
    EXPECT_NE(Meta(u"ModDate"), std::nullopt);
    EXPECT_EQ(Meta(u"Title"), u"Kelvo sample");
    doc_->Close();
  }
}

TEST_F(DocSaveTest, StreamThatFailsWritesOrCommitIsNotSaved) {
  const std::vector<uint8_t> original = SampleBytes();
  const std::u16string writeError = u"the file could not be written (a write error)";
  struct Case {
    const char* label;
    FaultyStream::Fault fault;
    std::u16string reason;
  } cases[] = {{"write refused", FaultyStream::Fault::kRefuse, u"you have no right to change the file"},
               {"nothing written", FaultyStream::Fault::kNothingWritten, writeError},
               {"short writes", FaultyStream::Fault::kShort, writeError},
               {"commit fails", FaultyStream::Fault::kCommit, writeError}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FaultyStream host(original, c.fault);
    ASSERT_EQ(OpenStream(&host), KLERR_OK);
    EXPECT_EQ(Writeable(), VARIANT_TRUE);
    EXPECT_EQ(Save(), VARIANT_FALSE);
    EXPECT_EQ(TakeErrorDescription(), c.reason);
    doc_->Close();
    EXPECT_TRUE(host.inner.data == original) << "the stream is as it was";
    EXPECT_EQ(host.inner.refs, 1);
  }
}

TEST_F(DocSaveTest, NothingToSaveInto) {
  EXPECT_EQ(doc_->Save(nullptr), E_POINTER);
  EXPECT_EQ(Save(), VARIANT_FALSE);  // never opened
  const std::string path = WriteSample("closed.pdf");
  ASSERT_EQ(OpenPath(path), KLERR_OK);
  doc_->Close();
  EXPECT_EQ(Save(), VARIANT_FALSE);
  EXPECT_EQ(ReadFile(path), SampleBytes());
}

// Each save appends its own update after the file's end: the first one stays byte for byte, with
// no filler before the second one's end block.
TEST_F(DocSaveTest, SecondSaveFollowsTheFirstUpdate) {
  const std::vector<uint8_t> original = SampleBytes();
  const std::string path = WriteSample("twice.pdf");
  ASSERT_EQ(OpenPath(path), KLERR_OK);
  ASSERT_EQ(Save(), VARIANT_TRUE);
  const std::vector<uint8_t> once = ReadFile(path).value();
  ASSERT_EQ(Save(), VARIANT_TRUE);
  const std::vector<uint8_t> twice = ReadFile(path).value();
  doc_->Close();
  EXPECT_TRUE(StartsWith(once, original));
  EXPECT_TRUE(StartsWith(twice, once));
  EXPECT_EQ(Count(original, "startxref"), 1u);
  EXPECT_EQ(Count(once, "startxref"), 2u);
  EXPECT_EQ(Count(twice, "startxref"), 3u);
  EXPECT_EQ(Count(twice, "xref\r\n0 1\r\n"), 2u);
  EXPECT_EQ(std::count(twice.begin(), twice.end(), '\0'), std::count(original.begin(), original.end(), '\0'));
  if (HaveTool("qpdf")) {
    EXPECT_TRUE(QpdfClean(path));
  }
  ASSERT_EQ(OpenPath(path), KLERR_OK);
  EXPECT_EQ(PageCount(), 2);
  EXPECT_NE(Meta(u"ModDate"), std::nullopt);
}

TEST_F(DocSaveTest, ReadOnlyFileIsNotSaved) {
  const std::string path = WriteSample("ro.pdf");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  NoDacOverride asUser;
  ASSERT_TRUE(asUser.ok());
  ASSERT_EQ(OpenPath(path), KLERR_OK);
  EXPECT_EQ(Writeable(), VARIANT_FALSE);
  EXPECT_EQ(Save(), VARIANT_FALSE);
  doc_->Close();
  EXPECT_EQ(ReadFile(path), SampleBytes());
}

// The file may grow only so far (a full disk): writes past the limit fail with EFBIG. Limits at
// the size at open, inside the update's objects and inside its end block: the file is left byte
// for byte as it was, and the error object says why.
TEST_F(DocSaveTest, FullDiskFailsTheSave) {
  const std::vector<uint8_t> original = SampleBytes();
  const std::string probe = WriteSample("probe.pdf");
  ASSERT_EQ(OpenPath(probe), KLERR_OK);
  ASSERT_EQ(Save(), VARIANT_TRUE);
  doc_->Close();
  const int64_t update = static_cast<int64_t>(ReadFile(probe)->size() - original.size());
  ASSERT_GT(update, 40);
  for (int64_t room : {int64_t{0}, update / 2, update - 10}) {
    SCOPED_TRACE("room " + std::to_string(room));
    const std::string path = WriteSample("full-" + std::to_string(room) + ".pdf");
    const ChildResult child = RunInChild(
        [&](FILE* out) {
          signal(SIGXFSZ, SIG_IGN);
          const rlim_t limit = static_cast<rlim_t>(static_cast<int64_t>(original.size()) + room);
          const struct rlimit cap = {limit, limit};
          if (OpenPath(path) != KLERR_OK || setrlimit(RLIMIT_FSIZE, &cap) != 0) return;
          const int saved = Save();
          std::fprintf(out, "%d %s", saved, KLUtf16ToUtf8(TakeErrorDescription().c_str()).c_str());
          doc_->Close();
        },
        30);
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.out, "0 the file would grow past the size limit");
    EXPECT_EQ(ReadFile(path), original);
  }
}

// A disk without room for the update refuses it before any byte is written: the save says that
// the disk is full, and the file is as it was.
TEST_F(DocSaveTest, SmallDiskRefusesTheUpdateWhole) {
  constexpr size_t kPage = 4096;
  SmallFileSystem disk(4 * kPage);
  if (!disk.Mounted()) GTEST_SKIP() << "no file system of our own can be mounted here";
  // A document that ends 100 bytes before a page's end, beside a file that takes every other
  // page: part of the update (its ModDate and identifier) would fit.
  const auto document = [](size_t padding) {
    return MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Padding (" + std::string(padding, 'p') +
                        ") >>"});
  };
  const int64_t size = static_cast<int64_t>(kPage) - 100;
  int64_t padding = 0;
  std::string original = document(0);
  // The padding moves the cross-reference offsets, whose digits count too.
  for (int tries = 0; tries < 4 && static_cast<int64_t>(original.size()) != size; ++tries) {
    padding += size - static_cast<int64_t>(original.size());
    original = document(static_cast<size_t>(padding));
  }
  ASSERT_EQ(static_cast<int64_t>(original.size()), size);
  ASSERT_TRUE(WriteFile(disk.Outside("doc.pdf"), original));
  ASSERT_TRUE(WriteFile(disk.Outside("filler"), std::string(3 * kPage, 'x')));
  const ChildResult child = RunInChild(
      [&](FILE* out) {
        if (!disk.Enter() || OpenPath(disk.Inside("doc.pdf")) != KLERR_OK) return;
        const int saved = Save();
        std::fprintf(out, "%d %s", saved, KLUtf16ToUtf8(TakeErrorDescription().c_str()).c_str());
        doc_->Close();
      },
      30);
  ASSERT_TRUE(child.finished);
  EXPECT_EQ(child.out, "0 the disk is full");
  const auto after = ReadFile(disk.Outside("doc.pdf"));
  EXPECT_TRUE(after && std::string(after->begin(), after->end()) == original);
}

// Every write of the update refused with one error: the save names the error's cause, and the
// file is as it was.
TEST_F(DocSaveTest, RefusedWritesGiveTheirCause) {
  const std::string writeError = "the file could not be written (a write error)";
  const struct {
    int error;
    std::string reason;
  } cases[] = {{EAGAIN, writeError},
               {EIO, writeError},
               {ENOSPC, "the disk is full"},
               {EDQUOT, "the disk is full"},
               {EFBIG, "the file would grow past the size limit"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    const std::string path = WriteSample("refused-" + std::to_string(c.error) + ".pdf");
    const ChildResult child = RunInChild(
        [&](FILE* out) {
          if (OpenPath(path) != KLERR_OK || !FailPositionedWrites(c.error)) return;
          const int saved = Save();
          std::fprintf(out, "%d %s", saved, KLUtf16ToUtf8(TakeErrorDescription().c_str()).c_str());
          doc_->Close();
        },
        30);
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.out, "0 " + c.reason);
    EXPECT_EQ(ReadFile(path), SampleBytes());
  }
}

// A sync of the file that fails (the disk lost what it was given) fails the save with its cause,
// whichever sync it is: the one before the update is written, after which bytes already in the
// file may be missing from the disk, or the one after it. The file is as it was, and the next
// save lands whole.
TEST_F(DocSaveTest, FailedSyncFailsTheSave) {
  if (!CanFailSyncs()) GTEST_SKIP() << "no system call can be made to fail here";
  const struct {
    const char* label;
    bool earlier;  // a save that syncs twice goes first
    int failing;   // the sync that fails, counted from the first save's first
  } cases[] = {{"before the update", false, 1}, {"after the update", false, 2}, {"before a second update", true, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = WriteSample("sync-" + std::to_string(c.failing) + ".pdf");
    const ChildResult child = RunFailingSyncs(
        [&](FILE* out) {
          if (OpenPath(path) != KLERR_OK || (c.earlier && !Save())) return;
          const auto before = ReadFile(path);
          const bool saved = Save() == VARIANT_TRUE;
          const std::string reason = KLUtf16ToUtf8(TakeErrorDescription().c_str());
          const bool same = ReadFile(path) == before;
          std::fprintf(out, "%d %s; %d %d", saved, reason.c_str(), same, Save() == VARIANT_TRUE);
          doc_->Close();
        },
        30, path, [&](int n) { return n == c.failing ? EIO : 0; });
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.out, "0 the file could not be written (a write error); 1 1") << "saved, reason; as before, saved";
    if (HaveTool("qpdf")) {
      EXPECT_TRUE(QpdfClean(path));
    }
  }
}

// Another program holds the file's save lock for longer than a save waits: the save says so.
TEST_F(DocSaveTest, FileLockedByAnotherProgram) {
  const std::string path = WriteSample("locked.pdf");
  ASSERT_EQ(OpenPath(path), KLERR_OK);
  const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  EXPECT_EQ(Save(), VARIANT_FALSE);
  EXPECT_EQ(KLUtf16ToUtf8(TakeErrorDescription().c_str()), "another program kept the file locked while saving it");
  close(other);
  EXPECT_EQ(ReadFile(path), SampleBytes());
  EXPECT_EQ(Save(), VARIANT_TRUE);
}

// Another program changed the file after the open (or after this document's own save): nothing
// is written over its change, and the save says why.
TEST_F(DocSaveTest, FileChangedOnDiskIsNotWritten) {
  const std::string sample = SampleText();
  auto append = [](const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "ab");
    std::fputs("\n% another program's update\n", f);
    std::fclose(f);
  };
  auto retitle = [](const std::string& path) {
    std::string bytes = Text(ReadFile(path).value());
    const size_t at = bytes.find("Kelvo sample");
    ASSERT_NE(at, std::string::npos);
    ASSERT_LT(at + 1024, bytes.size()) << "outside the end the save compares";
    // Later than the open by more than a clock tick of the file system.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    FILE* f = std::fopen(path.c_str(), "rb+");
    std::fseek(f, static_cast<long>(at), SEEK_SET);
    std::fputs("Kelvo Sample", f);
    std::fclose(f);
  };
  struct Case {
    const char* label;
    bool savedFirst;  // this document saved once before the change
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"an update appended", false, append},
      {"an update appended after our own", true, append},
      {"rewritten shorter", false,
       [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 1000), 0); }},
      {"same size, another end block", false,
       [](const std::string& path) {
         FILE* f = std::fopen(path.c_str(), "rb+");
         std::fseek(f, -11, SEEK_END);
         std::fputs("1090\n%%EOF\n", f);
         std::fclose(f);
       }},
      {"the same bytes put in its place by a rename", true,
       [](const std::string& path) {
         const std::string bytes = Text(ReadFile(path).value());
         ASSERT_TRUE(WriteFile(path + ".new", bytes));
         ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
       }},
      {"deleted", false, [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }},
      // The title's text changed in place, far from the end: the size and the last bytes stay.
      {"same size, changed in place", false, retitle},
      {"same size, changed in place after our own save", true, retitle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = WriteSample("changed-" + std::to_string(&c - cases) + ".pdf");
    ASSERT_EQ(OpenPath(path), KLERR_OK);
    if (c.savedFirst) {
      ASSERT_EQ(Save(), VARIANT_TRUE);
    }
    c.change(path);
    const std::optional<std::vector<uint8_t>> changed = ReadFile(path);
    EXPECT_EQ(Save(), VARIANT_FALSE);
    EXPECT_EQ(TakeErrorDescription(),
              u"the file was changed or replaced on disk since it was opened; open it again to save");
    doc_->Close();
    EXPECT_EQ(ReadFile(path), changed);
  }
}

// A change of the file's metadata alone (its change time moves, its size and modification time do
// not) leaves its bytes as they were: the save goes ahead. A modification time moved without a
// change of size still refuses, as another program's write in place moves it.
TEST_F(DocSaveTest, MetadataChangeAloneDoesNotBlockTheSave) {
  struct Case {
    const char* label;
    std::function<void(const std::string&)> change;
    bool saved;
  } cases[] = {
      {"chmod to the same mode", [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0644), 0); }, true},
      {"chown to the same owner",
       [](const std::string& path) { ASSERT_EQ(chown(path.c_str(), geteuid(), getegid()), 0); }, true},
      {"a hard link made elsewhere",
       [](const std::string& path) { std::filesystem::create_hard_link(path, path + ".link"); }, true},
      {"the modification time moved",
       [](const std::string& path) {
         const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
         ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = WriteSample("metadata-" + std::to_string(&c - cases) + ".pdf");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    struct stat opened;
    ASSERT_EQ(OpenPath(path), KLERR_OK);
    ASSERT_EQ(stat(path.c_str(), &opened), 0);
    // Later than the open by more than a clock tick of the file system.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.change(path);
    struct stat changed;
    ASSERT_EQ(stat(path.c_str(), &changed), 0);
    ASSERT_NE(changed.st_ctim.tv_nsec + changed.st_ctim.tv_sec * 1000000000LL,
              opened.st_ctim.tv_nsec + opened.st_ctim.tv_sec * 1000000000LL);
    const std::vector<uint8_t> before = ReadFile(path).value();
    EXPECT_EQ(Save(), c.saved ? VARIANT_TRUE : VARIANT_FALSE);
    doc_->Close();
    if (c.saved) {
      EXPECT_TRUE(StartsWith(ReadFile(path).value(), before));
      EXPECT_GT(ReadFile(path)->size(), before.size());
    } else {
      EXPECT_EQ(TakeErrorDescription(),
                u"the file was changed or replaced on disk since it was opened; open it again to save");
      EXPECT_EQ(ReadFile(path), before);
    }
  }
}

// The update of an encrypted document is encrypted with the file's key; without the owner
// password, permissions that forbid changes keep the file as it is.
TEST_F(DocSaveTest, EncryptedDocuments) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"rc4-128.pdf",
       {"--allow-weak-crypto", "--encrypt", "u-pw", "o-pw", "128", "--use-aes=n", "--modify=none",
        "--"}},
      {"aes-128.pdf", {"--encrypt", "u-pw", "o-pw", "128", "--use-aes=y", "--modify=none", "--"}},
      {"aes-256.pdf", {"--encrypt", "u-pw", "o-pw", "256", "--modify=none", "--"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MadeByQpdf(c.name, c.args);
    const std::vector<uint8_t> original = ReadFile(path).value();
    ASSERT_EQ(OpenPath(path, "u-pw"), KLERR_OK);
    // No Save can succeed, as for a read-only file; Writeable says so, and keeps saying it
    // after the close.
    EXPECT_EQ(Writeable(), VARIANT_FALSE);
    EXPECT_EQ(Save(), VARIANT_FALSE);
    EXPECT_EQ(TakeErrorDescription(), u"the document's permissions do not allow changes without the owner password");
    doc_->Close();
    EXPECT_EQ(Writeable(), VARIANT_FALSE);
    EXPECT_EQ(ReadFile(path), original);

    ASSERT_EQ(OpenPath(path, "o-pw"), KLERR_OK);
    EXPECT_EQ(Writeable(), VARIANT_TRUE);
    ASSERT_EQ(Save(), VARIANT_TRUE);
    const std::vector<uint8_t> once = ReadFile(path).value();
    ASSERT_EQ(Save(), VARIANT_TRUE);
    const std::vector<uint8_t> twice = ReadFile(path).value();
    doc_->Close();
    EXPECT_TRUE(StartsWith(twice, once));
    EXPECT_TRUE(QpdfClean(path, "o-pw"));
    EXPECT_TRUE(QpdfClean(path, "u-pw"));
    ASSERT_EQ(OpenPath(path, "u-pw"), KLERR_OK);
    EXPECT_EQ(Meta(u"Title"), u"Kelvo sample");
    EXPECT_NE(Meta(u"ModDate"), std::nullopt);
    doc_->Close();
    // The Info dictionary is written again by each save; AES gives the same title a fresh
    // initialisation vector each time, RC4 the same bytes under the same object key.
    const std::string update1(once.begin() + static_cast<ptrdiff_t>(original.size()), once.end());
    const std::string update2(twice.begin() + static_cast<ptrdiff_t>(once.size()), twice.end());
    const std::optional<kltest::RegexGroups> first = kltest::RegexSearch(update1, "/Title\\s*<([0-9A-F]*)>");
    const std::optional<kltest::RegexGroups> second = kltest::RegexSearch(update2, "/Title\\s*<([0-9A-F]*)>");
    ASSERT_TRUE(first && second);
    const std::string plainHex = Hex(reinterpret_cast<const uint8_t*>("Kelvo sample"), 12);
    EXPECT_EQ((*first)[1].find(plainHex), std::string::npos);
    if (std::string(c.name).rfind("aes", 0) == 0) {
      EXPECT_NE((*first)[1], (*second)[1]);
    } else {
      EXPECT_EQ((*first)[1], (*second)[1]);
    }
  }
}

TEST_F(DocSaveTest, RenderPageNeverOverwritesTheOpenFile) {
  const std::vector<uint8_t> original = SampleBytes();
  const std::string path = WriteSample("own.pdf");
  const std::string hardLink = registryDir_ + "/hard.bmp";
  const std::string symLink = registryDir_ + "/soft.bmp";
  std::filesystem::create_hard_link(path, hardLink);
  std::filesystem::create_symlink(path, symLink);
  ASSERT_EQ(OpenPath(path), KLERR_OK);
  for (const std::string& target : {path, hardLink, symLink, registryDir_ + "/./own.pdf"}) {
    EXPECT_EQ(Render(target), VARIANT_FALSE) << target;
    EXPECT_EQ(ReadFile(path), original) << target;
  }
  EXPECT_EQ(PageCount(), 2);
  const std::string other = registryDir_ + "/page.bmp";
  EXPECT_EQ(Render(other), VARIANT_TRUE);
  const std::optional<std::vector<uint8_t>> bmp = ReadFile(other);
  ASSERT_TRUE(bmp.has_value());
  EXPECT_EQ(bmp->size(), 54u + 4u * 306u * 396u);
}

// A folder for kelvo-host runs with the server registered in its own registry.
std::string HostDir(const std::string& name) {
  const std::string dir = TempDir() + "/" + name;
  std::filesystem::create_directories(dir + "/registry");
  setenv("KELVO_REGISTRY_DIR", (dir + "/registry").c_str(), 1);
  EXPECT_EQ(RunTool({KELVO_HOST, "register", "--user"}).exitCode, 0);
  return dir;
}

// kelvo-host save and saveas as a host runs them: registered, a child process per call.
TEST(KelvoHostSaveTest, SavesAndReportsRefusal) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string dir = HostDir("kelvo-host-save");
  const std::string sample = dir + "/sample.pdf";
  std::filesystem::copy_file(FixturePath("sample.pdf"), sample);
  const std::vector<uint8_t> original = SampleBytes();

  EXPECT_EQ(RunTool({KELVO_HOST, "save", sample}).exitCode, 0);
  const std::vector<uint8_t> saved = ReadFile(sample).value();
  EXPECT_GT(saved.size(), original.size());
  EXPECT_TRUE(StartsWith(saved, original));
  EXPECT_TRUE(QpdfClean(sample));

  // A file the host cannot write (no capability overrides the mode bits), and a document whose
  // permissions forbid changes, opened without the owner password.
  const std::string readOnly = dir + "/ro.pdf";
  std::filesystem::copy_file(FixturePath("sample.pdf"), readOnly);
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  if (HaveTool("setpriv")) {
    const ToolResult r =
        RunTool({"setpriv", "--bounding-set=-dac_override", KELVO_HOST, "save", readOnly});
    EXPECT_EQ(r.exitCode, 5) << r.errTail;
    EXPECT_NE(r.errTail.find("was not saved: the file was opened read-only"), std::string::npos) << r.errTail;
    EXPECT_EQ(ReadFile(readOnly), original);
  }
  // A file size limit (ulimit -f, here below the file's size): the write fails and says so, the
  // signal it raises ends nothing, and the file is as it was.
  const std::vector<uint8_t> limitedBefore = ReadFile(sample).value();
  const ToolResult limited = RunTool({"sh", "-c", "ulimit -f 2 && exec \"$0\" save \"$1\"", KELVO_HOST, sample});
  EXPECT_EQ(limited.exitCode, 5) << "signal " << limited.termSignal;
  EXPECT_NE(limited.errTail.find("was not saved: the file would grow past the size limit."), std::string::npos)
      << limited.errTail;
  EXPECT_EQ(ReadFile(sample), limitedBefore);

  const std::string locked = dir + "/locked.pdf";
  ASSERT_EQ(
      RunPeer({"qpdf", "--encrypt", "u-pw", "o-pw", "256", "--modify=none", "--", sample, locked},
              60, {8})
          .exitCode,
      0);
  const std::vector<uint8_t> lockedBytes = ReadFile(locked).value();
  const ToolResult refused = RunTool({KELVO_HOST, "save", locked, "--password", "u-pw"});
  EXPECT_EQ(refused.exitCode, 5);
  EXPECT_NE(refused.errTail.find("was not saved: the document's permissions do not allow changes"),
            std::string::npos)
      << refused.errTail;
  EXPECT_EQ(ReadFile(locked), lockedBytes);
  EXPECT_EQ(RunTool({KELVO_HOST, "save", locked, "--password", "o-pw"}).exitCode, 0);
  EXPECT_TRUE(QpdfClean(locked, "o-pw"));

  // info tells that no Save can succeed.
  const ToolResult info = RunTool({KELVO_HOST, "info", locked, "--password", "u-pw"});
  EXPECT_NE(info.out.find("Writeable: no\n"), std::string::npos) << info.out;

  // saveas: a plain copy; refused onto the open file itself and without the right to change.
  const std::string copy = dir + "/copy.pdf";
  EXPECT_EQ(RunTool({KELVO_HOST, "saveas", locked, copy, "--password", "o-pw"}).exitCode, 0);
  EXPECT_TRUE(QpdfClean(copy));
  const std::vector<uint8_t> before = ReadFile(sample).value();
  EXPECT_EQ(RunTool({KELVO_HOST, "saveas", sample, sample}).exitCode, 5);
  EXPECT_EQ(ReadFile(sample), before);
  EXPECT_EQ(RunTool({KELVO_HOST, "saveas", locked, dir + "/refused.pdf", "--password", "u-pw"}).exitCode, 5);
  EXPECT_FALSE(std::filesystem::exists(dir + "/refused.pdf"));

  // A document that forbids extracting its text (qpdf reads it so) is copied unencrypted, with
  // the text free to take, only with the owner password.
  const std::string noExtract = dir + "/no-extract.pdf";
  ASSERT_EQ(RunPeer({"qpdf", "--encrypt", "u-pw", "o-pw", "256", "--extract=n", "--", sample, noExtract}, 60, {8})
                .exitCode,
            0);
  EXPECT_NE(RunTool({"qpdf", "--show-encryption", "--password=u-pw", noExtract}).out.find(
                "extract for any purpose: not allowed"),
            std::string::npos);
  const ToolResult noCopy = RunTool({KELVO_HOST, "saveas", noExtract, dir + "/text.pdf", "--password", "u-pw"});
  EXPECT_EQ(noCopy.exitCode, 5);
  EXPECT_NE(noCopy.errTail.find("was not saved: the document's permissions do not allow an unencrypted copy "
                                "without the owner password."),
            std::string::npos)
      << noCopy.errTail;
  EXPECT_FALSE(std::filesystem::exists(dir + "/text.pdf"));
  EXPECT_EQ(RunTool({KELVO_HOST, "saveas", noExtract, dir + "/text.pdf", "--password", "o-pw"}).exitCode, 0);
  EXPECT_EQ(RunTool({"qpdf", "--show-encryption", dir + "/text.pdf"}).out.rfind("File is not encrypted", 0), 0u);
}

// Hosts saving one file at once, through save and through the viewer: every save either lands
// whole or answers failure with its reason; none is lost while reported done.
TEST(KelvoHostSaveTest, ConcurrentSavesLoseNothing) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string dir = HostDir("kelvo-host-concurrent");
  const std::string file = dir + "/shared.pdf";
  std::filesystem::copy_file(FixturePath("sample.pdf"), file);
  constexpr int kHosts = 8;
  ToolResult results[kHosts];
  std::vector<std::thread> hosts;
  for (int i = 0; i < kHosts; ++i) {
    hosts.emplace_back([&, i] {
      results[i] = i % 4 == 3 ? RunTool({KELVO_HOST, "view", file, "--size", "320x240", "save"})
                              : RunTool({KELVO_HOST, "save", file});
    });
  }
  for (std::thread& host : hosts) host.join();
  int saved = 0;
  for (const ToolResult& r : results) {
    if (r.exitCode == 0) {
      ++saved;
      continue;
    }
    EXPECT_EQ(r.exitCode, 5) << r.errTail;
    EXPECT_NE(r.errTail.find("not saved: the file was changed or replaced on disk"), std::string::npos)
        << r.errTail;
  }
  EXPECT_GE(saved, 1);
  // One end block for the file as it was and one for each update a host reported saved.
  const std::vector<uint8_t> bytes = ReadFile(file).value();
  EXPECT_EQ(Count(bytes, "startxref"), static_cast<size_t>(1 + saved));
  EXPECT_TRUE(QpdfClean(file));
}

}  // namespace
}  // namespace kltest
