// kelvo-host run as a new user would run it: a fresh registry, registration, then info on the
// sample and on files that fail, checked for its output and exit code.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/com/doc_test_support.h"

namespace kltest {
namespace {

class KelvoHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    dir_ = TempDir() + "/kelvo-host-" + std::to_string(++serial);
    std::filesystem::create_directories(dir_ + "/registry");
    setenv("KELVO_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
    sample_ = dir_ + "/sample.pdf";
    std::filesystem::copy_file(FixturePath("sample.pdf"), sample_);
  }

  static ToolResult Host(std::vector<std::string> args) {
    args.insert(args.begin(), KELVO_HOST);
    return RunTool(args, 60);
  }

  std::string dir_;
  std::string sample_;
};

TEST_F(KelvoHostTest, RegistersAndPrintsTheSample) {
  // Nothing registered yet.
  ToolResult r = Host({"info", sample_});
  EXPECT_EQ(r.exitCode, 69);
  EXPECT_EQ(r.out, "");

  r = Host({"register", "--user"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("for the current user"), std::string::npos) << r.out;

  r = Host({"info", sample_});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "Pages: 2\n"
            "Page 1 size: 612 x 792 pts\n"
            "Page 2 size: 595.28 x 841.89 pts\n"
            "Writeable: yes\n"
            "Title: Kelvo sample\n"
            "Author: Kelvo developers\n"
            "Subject: Two pages of different sizes\n"
            "Creator: hand-written, xref by qpdf\n");

  // The sizes are pdfinfo's.
  if (HaveTool("pdfinfo")) {
    ToolResult oracle = RunTool({"pdfinfo", "-f", "1", "-l", "2", sample_});
    EXPECT_NE(oracle.out.find("Page    2 size:  595.28 x 841.89 pts"), std::string::npos) << oracle.out;
  }

  r = Host({"unregister", "--user"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Host({"info", sample_}).exitCode, 69);
}

// --help prints the usage and ends well, and the usage holds every command as the README lists it
// (the README's list is what a user reads first).
TEST_F(KelvoHostTest, HelpMatchesTheReadme) {
  const ToolResult help = Host({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(Host({"render", "--help"}).out, help.out);
  EXPECT_NE(Host({"unknown"}).exitCode, 0);
  const auto readme = ReadFile(std::string(KELVO_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(readme);
  std::istringstream lines(std::string(readme->begin(), readme->end()));
  int listed = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::string lead = "    build/kelvo-host ";
    if (line.rfind(lead, 0) != 0) continue;
    std::string synopsis = line.substr(lead.size());
    synopsis = synopsis.substr(0, synopsis.find("  #"));
    while (!synopsis.empty() && synopsis.back() == ' ') synopsis.pop_back();
    EXPECT_NE(help.out.find("kelvo-host " + synopsis + "\n"), std::string::npos) << synopsis;
    ++listed;
  }
  EXPECT_EQ(listed, 9);
}

TEST_F(KelvoHostTest, FailuresHaveTheirExitCodes) {
  ASSERT_EQ(Host({"register"}).exitCode, 0);  // for all users
  EXPECT_EQ(Host({"info", dir_ + "/missing.pdf"}).exitCode, 1);
  ASSERT_TRUE(WriteFile(dir_ + "/text.pdf", std::string("plain text\n")));
  EXPECT_EQ(Host({"info", dir_ + "/text.pdf"}).exitCode, 1);
  ASSERT_TRUE(WriteFile(dir_ + "/nopages.pdf", MakePdf({"<< /Type /Catalog >>"})));
  ToolResult r = Host({"info", dir_ + "/nopages.pdf"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.out, "");
  // A document whose page tree reads, but holds no page, gives the same code in every command
  // that opens it, before anything is done with it.
  const std::string empty = dir_ + "/empty.pdf";
  const std::string emptyPdf = MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
  ASSERT_TRUE(WriteFile(empty, emptyPdf));
  const std::vector<std::vector<std::string>> commands = {
      {"info", empty},           {"render", empty, dir_ + "/out.bmp"}, {"save", empty},
      {"saveas", empty, dir_ + "/copy.pdf"}, {"page", empty, "1"},    {"outline", empty},
      {"view", empty, "search", "word"},
  };
  for (const std::vector<std::string>& command : commands) {
    r = Host(command);
    EXPECT_EQ(r.exitCode, 4) << command[0];
    EXPECT_EQ(r.out, "") << command[0];
  }
  EXPECT_EQ(ReadFile(empty), std::vector<uint8_t>(emptyPdf.begin(), emptyPdf.end()));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/copy.pdf"));
  // A wrong command line.
  EXPECT_EQ(Host({}).exitCode, 64);
  EXPECT_EQ(Host({"info"}).exitCode, 64);
  EXPECT_EQ(Host({"info", sample_, "--password"}).exitCode, 64);
  EXPECT_EQ(Host({"register", "--all"}).exitCode, 64);

  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string locked = dir_ + "/locked.pdf";
  ASSERT_EQ(RunTool({"qpdf", "--encrypt", "secret", "owner", "256", "--", sample_, locked}).exitCode, 0);
  EXPECT_EQ(Host({"info", locked}).exitCode, 2);
  r = Host({"info", locked, "--password", "wrong"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  r = Host({"info", locked, "--password", "secret"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Pages: 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Title: Kelvo sample\n"), std::string::npos) << r.out;
}

// Encryption dictionaries the server cannot read, whatever the password: another handler, an
// unknown revision or crypt method, a V or strings that do not fit the revision, a crypt filter
// that CF does not define (or no CF at all), an Encrypt entry that is no dictionary or names no
// handler. Each file used to open as plain (its
// encrypted strings and streams shown as they are) or to report a refused password; qpdf refuses
// each.
TEST_F(KelvoHostTest, EncryptionsTheServerCannotReadAreNamedAsSuch) {
  ASSERT_EQ(Host({"register", "--user"}).exitCode, 0);
  const std::string hash32 = "<2a2f0a1990192c60114730bdcd39f37828a53c89a340dd473c85299dc5258e1c>";
  const std::string keys = " /P -4 /O " + hash32 + " /U " + hash32;
  const std::string hash48 = "<" + std::string(96, 'a') + ">";
  const struct {
    const char* name;
    std::string encrypt;
  } cases[] = {
      {"not-a-dictionary", "[/Standard]"},
      {"no-filter", "<< /V 2 /R 3 /Length 128" + keys + " >>"},
      {"other-handler", "<< /Filter /Foo /V 2 /R 3 /Length 128" + keys + " >>"},
      {"revision-7", "<< /Filter /Standard /V 5 /R 7 /Length 256 /P -4 /O " + hash48 + " /U " + hash48 +
                         " /OE " + hash32 + " /UE " + hash32 +
                         " /CF << /StdCF << /CFM /AESV3 /Length 32 >> >> /StmF /StdCF /StrF /StdCF >>"},
      {"bogus-method", "<< /Filter /Standard /V 4 /R 4 /Length 128" + keys +
                           " /CF << /StdCF << /CFM /Bogus /Length 16 >> >> /StmF /StdCF /StrF /StdCF >>"},
      {"no-crypt-filters", "<< /Filter /Standard /V 4 /R 4 /Length 128" + keys + " /StmF /StdCF /StrF /StdCF >>"},
      {"revision-5-with-v2", "<< /Filter /Standard /V 2 /R 5 /Length 128" + keys + " >>"},
      {"version-9", "<< /Filter /Standard /V 9 /R 4 /Length 128" + keys +
                        " /CF << /StdCF << /CFM /AESV2 /Length 16 >> >> /StmF /StdCF /StrF /StdCF >>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_ + "/" + c.name + ".pdf";
    ASSERT_TRUE(WriteFile(file, OnePagePdf({c.encrypt}, "/Encrypt 4 0 R /ID [<00112233445566778899aabbccddeeff> "
                                                        "<00112233445566778899aabbccddeeff>]")));
    for (const std::vector<std::string>& password : {std::vector<std::string>{}, {"--password", "x"}}) {
      std::vector<std::string> args = {"info", file};
      args.insert(args.end(), password.begin(), password.end());
      const ToolResult r = Host(args);
      EXPECT_EQ(r.exitCode, 3);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.errTail.find(file + " uses an encryption this library cannot read."), std::string::npos)
          << r.errTail;
    }
    if (HaveTool("qpdf")) {
      EXPECT_NE(RunTool({"qpdf", "--check", file}).exitCode, 0);
    }
  }
}

// Revision 6 passwords with a character the preparation maps away (a soft hyphen to nothing, a
// no-break space to a space), hashed as typed by the writer, open as qpdf opens them.
TEST_F(KelvoHostTest, Revision6PasswordsOpenAsTyped) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  ASSERT_EQ(Host({"register", "--user"}).exitCode, 0);
  for (const std::string password : {"a\xC2\xAD" "b", "a\xC2\xA0" "b"}) {
    const std::string file = dir_ + "/typed.pdf";
    std::filesystem::remove(file);
    ASSERT_EQ(RunTool({"qpdf", "--encrypt", password, "owner", "256", "--", sample_, file}).exitCode, 0);
    ASSERT_EQ(RunTool({"qpdf", "--check", "--password=" + password, file}).exitCode, 0);
    const ToolResult r = Host({"info", file, "--password", password});
    EXPECT_EQ(r.exitCode, 0) << r.errTail;
    EXPECT_NE(r.out.find("Title: Kelvo sample\n"), std::string::npos) << r.out;
    EXPECT_EQ(Host({"info", file, "--password", "ab"}).exitCode, 2);
  }
}

TEST_F(KelvoHostTest, OpensAnyNameAndOnlyRegularFiles) {
  ASSERT_EQ(Host({"register", "--user"}).exitCode, 0);
  // A name whose bytes are not UTF-8 (Latin-1 é, a lone continuation byte) used to reach the
  // server as U+FFFD and name no file.
  const std::string odd = dir_ + "/caf\xE9 \x80.pdf";
  std::filesystem::copy_file(sample_, odd);
  ToolResult r = Host({"info", odd});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Pages: 2\n"), std::string::npos) << r.out;
  // A directory, a FIFO and devices are refused at once: the FIFO used to block the open, a
  // device to feed an endless read.
  const std::string fifo = dir_ + "/fifo.pdf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {dir_, fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
    r = RunTool({KELVO_HOST, "info", path}, 20);
    EXPECT_EQ(r.exitCode, 1) << path;
  }
}

TEST_F(KelvoHostTest, HoldsPagesThroughGetPage) {
  ASSERT_EQ(Host({"register", "--user"}).exitCode, 0);
  ToolResult r = Host({"page", sample_, "2"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Page 2: held and released\n");
  r = Host({"page", sample_, "3"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Host({"page", dir_ + "/missing.pdf", "1"}).exitCode, 1);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"page", sample_}, {"page", sample_, "0"}, {"page", sample_, "1", "2"},
        {"page", sample_, "x"}}) {
    EXPECT_EQ(Host(args).exitCode, 64) << args.back();
  }
}

// Width and height of a BMP file's header; 0, 0 when there is no such file.
std::pair<int, int> BmpSize(const std::string& path) {
  auto data = ReadFile(path);
  if (!data || data->size() < 54 || (*data)[0] != 'B' || (*data)[1] != 'M') return {0, 0};
  auto le32 = [&](size_t at) {
    return static_cast<int>((*data)[at] | (*data)[at + 1] << 8 | (*data)[at + 2] << 16 | (*data)[at + 3] << 24);
  };
  if (data->size() != 54 + static_cast<size_t>(le32(18)) * le32(22) * 4) return {0, 0};
  return {le32(18), le32(22)};
}

TEST_F(KelvoHostTest, RendersPagesToBmpFiles) {
  ASSERT_EQ(Host({"register", "--user"}).exitCode, 0);
  const std::string out = dir_ + "/page.bmp";
  ToolResult r = Host({"render", sample_, out});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Page 1: 612 x 792 pixels written to " + out + "\n");
  EXPECT_EQ(BmpSize(out), std::make_pair(612, 792));
  r = Host({"render", sample_, out, "--scale", "0.5", "--page", "2"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(BmpSize(out), std::make_pair(297, 420));
  std::filesystem::remove(out);

  struct Case {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      // A page outside the document, and sizes outside 128..4096 pixels.
      {{"--page", "3"}, 3},
      {{"--scale", "0.2"}, 3},
      {{"--scale", "10"}, 3},
      // Wrong command lines.
      {{"--page", "0"}, 64},
      {{"--page", "1x"}, 64},
      {{"--scale", "-1"}, 64},
      {{"--scale", "nan"}, 64},
      {{"--scale", "abc"}, 64},
      {{"--scale", "0x2"}, 64},
      {{"--scale", "2 "}, 64},
      {{"--scale", ""}, 64},
      {{"--page", "1", "--page", "2"}, 64},
      {{"extra"}, 64},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", sample_, out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = Host(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << c.args.back();
    if (c.exitCode != 0) {
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(std::filesystem::exists(out));
    }
    std::filesystem::remove(out);
  }
  EXPECT_EQ(Host({"render", sample_}).exitCode, 64);
  EXPECT_EQ(Host({"render", dir_ + "/missing.pdf", out}).exitCode, 1);
  ASSERT_TRUE(WriteFile(dir_ + "/nopages.pdf", MakePdf({"<< /Type /Catalog >>"})));
  EXPECT_EQ(Host({"render", dir_ + "/nopages.pdf", out}).exitCode, 4);
  // The BMP cannot be written.
  EXPECT_EQ(Host({"render", sample_, dir_ + "/missing/page.bmp"}).exitCode, 5);
  EXPECT_EQ(Host({"render", sample_, dir_}).exitCode, 5);

  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string locked = dir_ + "/locked.pdf";
  ASSERT_EQ(RunTool({"qpdf", "--encrypt", "secret", "owner", "256", "--", sample_, locked}).exitCode, 0);
  EXPECT_EQ(Host({"render", locked, out}).exitCode, 2);
  EXPECT_EQ(Host({"render", locked, out, "--password", "secret"}).exitCode, 0);
  EXPECT_EQ(BmpSize(out), std::make_pair(612, 792));
}

}  // namespace
}  // namespace kltest
