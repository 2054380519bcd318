// IKelvoDoc::SaveAs: a complete unencrypted copy that qpdf accepts, never written over the open
// document's own file, refused for an encrypted document whose permissions forbid changes when
// opened without the owner password, and never left half-written.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <string>
#include <vector>

#include "platform/com_activation.h"
#include "com/kelvo_doc.h"
#include "com/shared_doc.h"
#include "core/stream.h"
#include "tests/com/doc_test_support.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/traced_child.h"

namespace kltest {
namespace {

class DocSaveAsTest : public DocTest {
 protected:
  VARIANT_BOOL SaveAs(const std::string& path) {
    Bstr p(path);
    VARIANT_BOOL ok = 1;
    EXPECT_EQ(doc_->SaveAs(p, &ok), S_OK);
    return ok;
  }
  VARIANT_BOOL Save() {
    VARIANT_BOOL ok = 1;
    EXPECT_EQ(doc_->Save(&ok), S_OK);
    return ok;
  }
  // qpdf makes an encrypted copy of the sample with these arguments.
  std::string Encrypted(const std::string& name, const std::vector<std::string>& args) {
    const std::string plain = Write("plain-" + name, SampleText());
    std::vector<std::string> argv{"qpdf"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(plain);
    argv.push_back(registryDir_ + "/" + name);
    EXPECT_EQ(RunTool(argv).exitCode, 0) << name;
    return registryDir_ + "/" + name;
  }
  std::string Bytes(const std::string& path) {
    const auto bytes = ReadFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
};

TEST_F(DocSaveAsTest, CopyOfAnEncryptedDocumentIsPlainAndTheSourceStaysEncrypted) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string source = Encrypted("aes.pdf", {"--encrypt", "u-pw", "o-pw", "256", "--"});
  ASSERT_EQ(OpenPath(source, "u-pw"), KLERR_OK);
  const std::string copy = registryDir_ + "/copy.pdf";
  ASSERT_EQ(SaveAs(copy), VARIANT_TRUE);
  EXPECT_EQ(Bytes(copy).compare(0, 8, "%PDF-1.7"), 0);
  EXPECT_EQ(RunTool({"qpdf", "--check", copy}).exitCode, 0);
  EXPECT_EQ(RunTool({"qpdf", "--show-npages", copy}).out, "2\n");
  EXPECT_EQ(RunTool({"qpdf", "--show-encryption", copy}).out.rfind("File is not encrypted", 0), 0u);
  // The open document keeps its source and its encryption: a Save appends an encrypted update.
  const std::string before = Bytes(source);
  ASSERT_EQ(Save(), VARIANT_TRUE);
  const std::string after = Bytes(source);
  EXPECT_EQ(after.compare(0, before.size(), before), 0);
  EXPECT_EQ(RunTool({"qpdf", "--password=u-pw", "--check", source}).exitCode, 0);
}

// An unencrypted copy lifts every restriction, so without the owner password it needs every
// right: a copy of a document that forbids extracting its text used to give its text up.
TEST_F(DocSaveAsTest, PermissionsWithoutTheOwnerPassword) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool copied;  // with the user password
  } cases[] = {
      {"all-rights.pdf", {"--encrypt", "u-pw", "o-pw", "256", "--"}, true},
      {"no-change.pdf", {"--encrypt", "u-pw", "o-pw", "256", "--modify=none", "--"}, false},
      {"no-extract.pdf", {"--encrypt", "u-pw", "o-pw", "256", "--extract=n", "--"}, false},
      {"no-print.pdf", {"--encrypt", "u-pw", "o-pw", "128", "--use-aes=y", "--print=none", "--"}, false},
      {"annotate-only.pdf", {"--encrypt", "u-pw", "o-pw", "256", "--modify=annotate", "--"}, false},
      {"rc4-40-no-extract.pdf", {"--allow-weak-crypto", "--encrypt", "u-pw", "o-pw", "40", "--extract=n", "--"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = Encrypted(c.name, c.args);
    const std::string copy = registryDir_ + "/copy-" + c.name;
    ASSERT_EQ(OpenPath(source, "u-pw"), KLERR_OK);
    EXPECT_EQ(SaveAs(copy), c.copied ? VARIANT_TRUE : VARIANT_FALSE);
    if (c.copied) {
      EXPECT_EQ(RunTool({"qpdf", "--check", copy}).exitCode, 0);
      continue;
    }
    EXPECT_EQ(TakeErrorDescription(),
              u"the document's permissions do not allow an unencrypted copy without the owner password");
    EXPECT_NE(access(copy.c_str(), F_OK), 0) << "no file is left behind";
    ASSERT_EQ(OpenPath(source, "o-pw"), KLERR_OK);
    EXPECT_EQ(SaveAs(copy), VARIANT_TRUE);
    EXPECT_EQ(RunTool({"qpdf", "--show-encryption", copy}).out.rfind("File is not encrypted", 0), 0u);
  }
}

TEST_F(DocSaveAsTest, NeverOverTheOpenFileWhateverItsName) {
  const std::string source = Write("own.pdf", SampleText());
  const std::string link = registryDir_ + "/hard-link.pdf";
  const std::string symlink = registryDir_ + "/sym-link.pdf";
  ASSERT_EQ(::link(source.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink(source.c_str(), symlink.c_str()), 0);
  const std::string before = Bytes(source);
  ASSERT_EQ(OpenPath(source), KLERR_OK);
  for (const std::string& target : {source, link, symlink}) {
    EXPECT_EQ(SaveAs(target), VARIANT_FALSE) << target;
    Bstr bmp(target);
    VARIANT_BOOL rendered = 1;
    EXPECT_EQ(doc_->RenderPage(0, bmp, 1.0f, &rendered), S_OK);
    EXPECT_EQ(rendered, VARIANT_FALSE) << target;
  }
  EXPECT_EQ(Bytes(source), before);
  EXPECT_EQ(SaveAs(registryDir_ + "/other.pdf"), VARIANT_TRUE);
}

TEST_F(DocSaveAsTest, FailuresAnswerFalseWithTheirReason) {
  // No document, and a destination that cannot be created.
  EXPECT_EQ(SaveAs(registryDir_ + "/none.pdf"), VARIANT_FALSE);
  EXPECT_EQ(TakeErrorDescription(), u"no document is open");
  ASSERT_EQ(OpenPath(Write("doc.pdf", SampleText())), KLERR_OK);
  EXPECT_EQ(SaveAs(registryDir_ + "/no-such-dir/copy.pdf"), VARIANT_FALSE);
  EXPECT_EQ(TakeErrorDescription(), u"the folder does not exist");
  EXPECT_EQ(SaveAs(""), VARIANT_FALSE);
  EXPECT_EQ(TakeErrorDescription(), u"the file name is empty or not valid");
  EXPECT_EQ(SaveAs(registryDir_), VARIANT_FALSE);
  EXPECT_EQ(TakeErrorDescription(), u"a folder or device of that name is in the way");
  // A success leaves no error behind.
  EXPECT_EQ(SaveAs(registryDir_ + "/fine.pdf"), VARIANT_TRUE);
  EXPECT_EQ(TakeErrorDescription(), u"");
  // A full disk: writes past 512 bytes fail in a child whose file size is limited.
  const std::string copy = registryDir_ + "/cut.pdf";
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {512, 512};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(SaveAs(copy) == VARIANT_FALSE && access(copy.c_str(), F_OK) != 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a cut copy must be refused and removed";
}

// Over an existing file the copy takes the old file's place only once it is whole: a full disk,
// or the process killed while writing, leaves the old file as it was.
TEST_F(DocSaveAsTest, ExistingFileIsReplacedOnlyByAWholeCopy) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string dir = registryDir_ + "/over";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string target = dir + "/old.pdf";
  ASSERT_TRUE(WriteFile(target, "the user's old file"));
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(OpenPath(Write("source.pdf", SampleText())), KLERR_OK);
  auto hidden = [&] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) n += entry.path().filename() != "old.pdf";
    return n;
  };

  const ChildResult full = RunInChild(
      [&](FILE* out) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {512, 512};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int saved = SaveAs(target);
        std::fprintf(out, "%d %s", saved, KLUtf16ToUtf8(TakeErrorDescription().c_str()).c_str());
      },
      30);
  ASSERT_TRUE(full.finished);
  EXPECT_EQ(full.out, "0 the file would grow past the size limit");
  EXPECT_EQ(Bytes(target), "the user's old file");
  EXPECT_EQ(hidden(), 0u) << "the new file is removed";

  // SIGXFSZ left at its default ends the child in the middle of the write.
  const ChildResult killed = RunInChild(
      [&](FILE*) {
        const struct rlimit limit = {512, 512};
        setrlimit(RLIMIT_FSIZE, &limit);
        SaveAs(target);
      },
      30);
  EXPECT_FALSE(killed.finished);
  EXPECT_FALSE(killed.timedOut);
  EXPECT_EQ(Bytes(target), "the user's old file");

  ASSERT_EQ(SaveAs(target), VARIANT_TRUE);
  EXPECT_EQ(RunTool({"qpdf", "--check", target}).exitCode, 0);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the copy keeps the old file's permission bits";
}

// Another program changes eight bytes of an image's data in the open document's file, in place,
// while the copy is written: the copy, which would mix the two versions, is refused, and the old
// target stays as it was.
TEST_F(DocSaveAsTest, SourceChangedInPlaceDuringTheCopyIsRefused) {
  const std::string image(65536, '@');
  const std::string imageDict = "/Type /XObject /Subtype /Image /Width 256 /Height 256 /ColorSpace /DeviceGray "
                                "/BitsPerComponent 8";
  const std::string pdf = MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Contents 6 0 R"
                                   " /Resources << /XObject << /A 4 0 R /B 5 0 R >> >> >>",
                                   StreamObject(imageDict, image), StreamObject(imageDict, image),
                                   StreamObject("", "q 200 0 0 200 0 0 cm /A Do Q q 200 0 0 200 200 0 cm /B Do Q")});
  const std::string source = Write("changing.pdf", pdf);
  // Inside the second image, far from the end that the copy compares.
  const long at = static_cast<long>(pdf.rfind(image) + 1000);
  const std::string target = registryDir_ + "/copy.pdf";
  ASSERT_TRUE(WriteFile(target, "the user's old file"));
  ASSERT_EQ(OpenPath(source), KLERR_OK);
  const ChildResult child = RunWatchingWrites(
      [&](FILE* out) {
        const int saved = SaveAs(target);
        std::fprintf(out, "%d %s", saved, KLUtf16ToUtf8(TakeErrorDescription().c_str()).c_str());
      },
      30, registryDir_ + "/.kelvo-save-",
      [&](int n) {
        if (n > 1) return true;
        // Later than the copy's start by more than a clock tick of the file system.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        FILE* f = std::fopen(source.c_str(), "rb+");
        if (!f) return true;
        std::fseek(f, at, SEEK_SET);
        std::fwrite("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 1, 8, f);
        std::fclose(f);
        return true;
      });
  ASSERT_TRUE(child.finished);
  EXPECT_EQ(child.out,
            "0 the open document's file was changed on disk while it was copied; open it again to save a copy");
  EXPECT_TRUE(Bytes(target) == "the user's old file") << "the target was replaced";
  EXPECT_EQ(Bytes(source).size(), pdf.size());
}

// The target's folder moved away while the copy is written into it (and another folder put at
// its name): the copy takes no place, neither in the moved folder nor in the new one, the save
// says why, and no copy is left wherever the folder went.
TEST_F(DocSaveAsTest, FolderMovedDuringTheCopyKeepsNothingOfIt) {
  const struct {
    const char* label;
    bool replaced;  // another folder takes the old one's name
    const char16_t* reason;
  } cases[] = {{"moved away", false, u"the folder does not exist"},
               {"moved and replaced", true, u"the folder was moved or replaced while the copy was written"}};
  ASSERT_EQ(OpenPath(Write("source.pdf", SampleText())), KLERR_OK);
  const auto entries = [](const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = registryDir_ + "/folder-" + std::to_string(c.replaced);
    const std::string moved = dir + "-moved";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    ASSERT_TRUE(WriteFile(dir + "/copy.pdf", "the user's old file"));
    const ChildResult child = RunWatchingWrites(
        [&](FILE* out) {
          const int saved = SaveAs(dir + "/copy.pdf");
          std::fprintf(out, "%d %s", saved, KLUtf16ToUtf8(TakeErrorDescription().c_str()).c_str());
        },
        30, dir + "/.kelvo-save-",
        [&](int n) {
          if (n == 1) {
            std::filesystem::rename(dir, moved);
            if (c.replaced) std::filesystem::create_directory(dir);
          }
          return true;
        });
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.out, "0 " + KLUtf16ToUtf8(c.reason));
    EXPECT_EQ(entries(moved), std::vector<std::string>{"copy.pdf"});
    EXPECT_EQ(Bytes(moved + "/copy.pdf"), "the user's old file");
    if (c.replaced) {
      EXPECT_TRUE(entries(dir).empty());
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir));
    }
  }
}

// A sync of the copy that fails (the disk lost what it was given) fails the save with its cause:
// the old target stays and the copy goes.
TEST_F(DocSaveAsTest, FailedSyncOfTheCopyFailsTheSave) {
  if (!CanFailSyncs()) GTEST_SKIP() << "no system call can be made to fail here";
  ASSERT_EQ(OpenPath(Write("source.pdf", SampleText())), KLERR_OK);
  const std::string dir = registryDir_ + "/synced";
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  const std::string target = dir + "/copy.pdf";
  ASSERT_TRUE(WriteFile(target, "the user's old file"));
  int syncs = 0;
  for (int failing = 1;; ++failing) {
    SCOPED_TRACE("sync " + std::to_string(failing));
    const ChildResult child = RunFailingSyncs(
        [&](FILE* out) {
          const int saved = SaveAs(target);
          std::fprintf(out, "%d %s", saved, KLUtf16ToUtf8(TakeErrorDescription().c_str()).c_str());
        },
        30, dir + "/.kelvo-save-", [&](int n) { return n == failing ? EIO : 0; }, &syncs);
    ASSERT_TRUE(child.finished);
    if (failing > syncs) break;
    EXPECT_EQ(child.out, "0 the file could not be written (a write error)");
    EXPECT_EQ(Bytes(target), "the user's old file");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  }
  EXPECT_GE(syncs, 1);
}

// Run as root over another user's file, the copy stays that user's, with its group and mode.
TEST_F(DocSaveAsTest, CopyKeepsTheTargetsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string target = Write("theirs.pdf", "another user's old file");
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65533;
  ASSERT_EQ(chown(target.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(OpenPath(Write("source.pdf", SampleText())), KLERR_OK);
  ASSERT_EQ(SaveAs(target), VARIANT_TRUE);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Bytes(target).compare(0, 8, "%PDF-1.7"), 0);
}

// What stops a copy is said as it is: a folder that takes no new file (the file itself may be
// writable), a reference past the object number limit, a source cut short while it is copied.
TEST_F(DocSaveAsTest, RefusalsGiveTheirTrueReason) {
  const std::string folder = registryDir_ + "/read-only";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string inside = folder + "/writable.pdf";
  ASSERT_TRUE(WriteFile(inside, "old"));
  ASSERT_EQ(chmod(inside.c_str(), 0666), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  ASSERT_EQ(OpenPath(Write("source.pdf", SampleText())), KLERR_OK);
  {
    NoDacOverride asUser;
    ASSERT_TRUE(asUser.ok());
    EXPECT_EQ(SaveAs(inside), VARIANT_FALSE);
    EXPECT_EQ(TakeErrorDescription(), u"the folder is read-only");
  }
  EXPECT_EQ(Bytes(inside), "old");
  chmod(folder.c_str(), 0755);

  const std::string far = Write("far.pdf", MakePdf({"<< /Type /Catalog /Pages 2 0 R /Far 2000000000 0 R >>",
                                                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"}));
  ASSERT_EQ(OpenPath(far), KLERR_OK);
  EXPECT_EQ(SaveAs(registryDir_ + "/far-copy.pdf"), VARIANT_FALSE);
  EXPECT_EQ(TakeErrorDescription(),
            u"the document refers to object 2000000000, past the largest object number that can be kept");

  // The source loses its second half as the copy starts reading it.
  const std::string source = Write("shrinking.pdf", SampleText());
  ASSERT_EQ(OpenPath(source), KLERR_OK);
  CKLStream* stream = CKelvoDoc::FromInterface(doc_)->SharedDoc()->stream;
  static FILE* shrinking = nullptr;
  shrinking = static_cast<CKLStreamFile*>(stream)->file;
  stream->Read = [](CKLStream* s, void* buffer, uint32_t count) -> uint32_t {
    if (shrinking && ftruncate(fileno(shrinking), 700) == 0) shrinking = nullptr;
    return CKLStreamFile::OpRead(s, buffer, count);
  };
  const std::string copy = registryDir_ + "/shrunk-copy.pdf";
  EXPECT_EQ(SaveAs(copy), VARIANT_FALSE);
  EXPECT_EQ(TakeErrorDescription(),
            u"the open document's file was changed on disk while it was copied; open it again to save a copy");
  EXPECT_EQ(shrinking, nullptr);
  EXPECT_NE(access(copy.c_str(), F_OK), 0);
}

// A last stream whose Length runs past the end of the file (the file cut inside its data): the
// copy holds its data as far as the file goes, as a save of the file itself writes it.
TEST_F(DocSaveAsTest, StreamCutByTheEndOfTheFileIsCopiedAsSaveReadsIt) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  for (const size_t kept : {size_t{10}, size_t{70000}}) {
    SCOPED_TRACE(std::to_string(kept) + " bytes kept");
    const std::string cut =
        "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /XObject << /X 5 0 R >> >> >>\nendobj\n"
        "4 0 obj\n<< /Length 34 >>\nstream\nBT /F1 24 Tf 72 700 Td (Hi) Tj ET\nendstream\nendobj\n"
        "5 0 obj\n<< /Length " + std::to_string(kept + 1000) + " >>\nstream\n" + std::string(kept, 'A');
    const std::string name = "cut-" + std::to_string(kept);
    const std::string source = Write(name + ".pdf", cut);
    const std::string saved = Write(name + "-saved.pdf", cut);
    const std::string copy = registryDir_ + "/" + name + "-copy.pdf";
    ASSERT_EQ(OpenPath(source), KLERR_OK);
    EXPECT_EQ(SaveAs(copy), VARIANT_TRUE) << KLUtf16ToUtf8(TakeErrorDescription().c_str());
    ASSERT_EQ(OpenPath(saved), KLERR_OK);
    ASSERT_EQ(Save(), VARIANT_TRUE);
    doc_->Close();
    const ToolResult checked = RunTool({"qpdf", "--check", copy});
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
    const ToolResult copied = RunTool({"qpdf", "--show-object=5", "--raw-stream-data", copy});
    const ToolResult updated = RunTool({"qpdf", "--show-object=5", "--raw-stream-data", saved});
    EXPECT_EQ(copied.out.compare(0, kept, std::string(kept, 'A')), 0);
    EXPECT_EQ(copied.out, updated.out);
  }
}

TEST_F(DocSaveAsTest, PdfAIdentityKeptThroughSaveAsAndSave) {
  if (!HaveTool("gs") || !HaveTool("qpdf")) GTEST_SKIP() << "no Ghostscript or qpdf";
  // Ghostscript makes PDF/A-1b (which the copy is readied for) and PDF/A-2b (kept as declared).
  for (const char* part : {"1", "2"}) {
    SCOPED_TRACE(std::string("PDF/A-") + part);
    const std::string ps = Write("page.ps", "%!PS\n0 0 1 setrgbcolor 72 72 100 100 rectfill showpage\n");
    const std::string pdf = registryDir_ + "/pdfa" + part + ".pdf";
    ASSERT_EQ(RunTool({"gs", "-q", "-dSAFER", std::string("-dPDFA=") + part, "-dBATCH", "-dNOPAUSE",
                       "-sDEVICE=pdfwrite", "-dPDFACompatibilityPolicy=1", "-sColorConversionStrategy=RGB",
                       "-sOutputFile=" + pdf, ps},
                      60)
                  .exitCode,
              0);
    const std::u16string declared = std::u16string(1, static_cast<char16_t>(part[0])) + u"B";
    ASSERT_EQ(OpenPath(pdf), KLERR_OK);
    const std::string copy = registryDir_ + "/pdfa-copy" + part + ".pdf";
    ASSERT_EQ(SaveAs(copy), VARIANT_TRUE);
    ASSERT_EQ(Save(), VARIANT_TRUE);
    for (const std::string& file : {copy, pdf}) {
      EXPECT_EQ(RunTool({"qpdf", "--check", file}).exitCode, 0) << file;
      ASSERT_EQ(OpenPath(file), KLERR_OK);
      EXPECT_EQ(Meta(u"pdf/a"), std::optional<std::u16string>(declared)) << file;
    }
    // One GTS_PDFA1 intent in each, whatever the document had.
    for (const std::string& file : {copy, pdf}) {
      const std::string json = RunTool({"qpdf", "--json", "--json-key=qpdf", file}).out;
      size_t intents = 0;
      for (size_t at = json.find("\"/GTS_PDFA1\""); at != std::string::npos; at = json.find("\"/GTS_PDFA1\"", at + 1)) ++intents;
      EXPECT_EQ(intents, 1u) << file;
    }
  }
}

}  // namespace
}  // namespace kltest
