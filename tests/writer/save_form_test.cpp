// Which update a document's Save writes: a classic table when only classic tables were read, a
// cross-reference stream when the file was read through streams (or through no section at all, as
// after a repair) or keeps objects in object streams; the identifier made only for an unencrypted
// file without one. Fixtures are made by qpdf, and qpdf checks the saved files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/pdf_doc.h"
#include "core/stream.h"
#include "security/sec_hand_std.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/peer_cache.h"
#include "tests/support/test_support.h"

namespace {

struct Saved {
  int32_t result = -1;
  std::string before;
  std::string after;
  int32_t flags = 0;
};

// Opens the bytes in a stream that grows (reading the catalog and page tree when asked, as the
// COM layer does), saves, and returns the bytes before and after.
Saved OpenAndSave(const std::string& bytes, const char* password = "", bool loadCatalog = false) {
  Saved out;
  out.before = bytes;
  CKLStreamMem stream;
  stream.Write(&stream, bytes.data(), static_cast<uint32_t>(bytes.size()));
  CPDFSecHandStd handler(reinterpret_cast<const uint8_t*>(password), static_cast<int32_t>(std::strlen(password)));
  CPDFDoc doc;
  if (doc.Open(&stream, &handler, CPDFDoc::kOpenLinearized) != CPDFDoc::KLERR_OK) return out;
  if (loadCatalog && doc.LoadCatalog(nullptr) != CPDFDoc::KLERR_OK) return out;
  CPDFEncrypt* encrypt = doc.CreateEncryptor();
  out.result = doc.Save(encrypt);
  delete encrypt;
  out.flags = doc.store.flags;
  out.after.assign(reinterpret_cast<const char*>(stream.data), static_cast<size_t>(stream.size));
  return out;
}

std::string Qpdf(const std::vector<std::string>& args, const std::string& input) {
  const std::string dir = kltest::TempDir();
  const std::string in = dir + "/save_form_in.pdf", out = dir + "/save_form_out.pdf";
  if (!kltest::WriteFile(in, input)) return "";
  std::vector<std::string> argv{"qpdf"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(in);
  argv.push_back(out);
  const kltest::ToolResult r = kltest::RunPeer(argv, 30, {argv.size() - 1});
  if (r.exitCode != 0 && r.exitCode != 3) return "";
  const auto bytes = kltest::ReadFile(out);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

// qpdf --check of the saved bytes: exit status 0 means no errors and no warnings.
int QpdfCheck(const std::string& bytes, const std::string& password = "") {
  const std::string path = kltest::TempDir() + "/save_form_check.pdf";
  kltest::WriteFile(path, bytes);
  std::vector<std::string> argv{"qpdf", "--check", path};
  if (!password.empty()) argv.insert(argv.begin() + 1, "--password=" + password);
  return kltest::RunTool(argv, 30).exitCode;
}

std::string Update(const Saved& s) { return s.after.substr(s.before.size()); }

// The object numbers the classic table of an update lists, in order.
std::vector<int> ListedObjects(const std::string& update) {
  std::vector<int> numbers;
  const size_t table = update.find("xref");
  if (table == std::string::npos) return numbers;
  std::istringstream in(update.substr(table + 4, update.find("trailer", table) - table - 4));
  int first = 0, count = 0;
  while (in >> first >> count) {
    for (int i = 0; i < count; ++i) {
      std::string offset, generation, kind;
      in >> offset >> generation >> kind;
      if (kind == "n") numbers.push_back(first + i);
    }
  }
  return numbers;
}

std::string Sample() {
  const auto bytes = kltest::ReadFile(kltest::FixturePath("sample.pdf"));
  return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

TEST(SaveForm, WriterFollowsWhatWasRead) {
  struct Case {
    const char* name;
    std::vector<std::string> qpdfArgs;
    bool stream;
  };
  const Case cases[] = {
      {"1.7, classic tables", {"--object-streams=disable", "--force-version=1.7"}, false},
      {"1.3, classic tables", {"--object-streams=disable", "--force-version=1.3"}, false},
      {"1.7, stream", {"--object-streams=generate", "--force-version=1.7"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fixture = Qpdf(c.qpdfArgs, Sample());
    ASSERT_FALSE(fixture.empty());
    const Saved s = OpenAndSave(fixture);
    ASSERT_EQ(s.result, 1);
    ASSERT_EQ(s.after.compare(0, s.before.size(), s.before), 0);
    const std::string update = Update(s);
    EXPECT_EQ(update.find("xref\r\n") != std::string::npos, !c.stream) << update;
    EXPECT_EQ(update.find("/Type/XRef") != std::string::npos, c.stream) << update;
    EXPECT_EQ(QpdfCheck(s.after), 0);
    if (c.stream) {
      EXPECT_NE(s.flags & CPDFParser::kFlagStreamRead, 0);
    }
  }
}

TEST(SaveForm, OldVersionWithObjectStreamsGetsAStreamAndVersion15) {
  // qpdf will not write object streams under 1.5: its 1.5 file is relabelled 1.4.
  std::string fixture = Qpdf({"--object-streams=generate", "--force-version=1.5"}, Sample());
  ASSERT_EQ(fixture.compare(0, 8, "%PDF-1.5"), 0);
  fixture[7] = '4';
  const Saved s = OpenAndSave(fixture);
  ASSERT_EQ(s.result, 1);
  EXPECT_EQ(s.after.compare(0, s.before.size(), s.before), 0) << "the header is not rewritten";
  EXPECT_NE(Update(s).find("/Type/XRef"), std::string::npos);
  EXPECT_NE(s.flags & CPDFParser::kFlagStreamRead, 0);
  // Readers learn of 1.5 through the catalog instead.
  EXPECT_NE(Update(s).find("/Version/1.5"), std::string::npos);
  EXPECT_EQ(QpdfCheck(s.after), 0);
}

TEST(SaveForm, RepairedFileGetsAStreamListingWhatTheScanFound) {
  std::string fixture = Qpdf({"--object-streams=disable", "--force-version=1.7"}, Sample());
  ASSERT_FALSE(fixture.empty());
  // startxref names nothing: the entries come from the scan alone.
  const size_t at = fixture.rfind("startxref\n");
  ASSERT_NE(at, std::string::npos);
  fixture.replace(at + 10, fixture.find('\n', at + 10) - (at + 10), "99999999");
  const Saved s = OpenAndSave(fixture);
  ASSERT_EQ(s.result, 1);
  EXPECT_NE(Update(s).find("/Type/XRef"), std::string::npos);
  EXPECT_EQ(QpdfCheck(s.after) == 2, false) << "qpdf finds errors in the saved file";
}

TEST(SaveForm, IdentifierMadeOnlyForAPlainFileWithoutOne) {
  // No ID: one is made.
  const Saved plain = OpenAndSave(kltest::OnePagePdf());
  ASSERT_EQ(plain.result, 1);
  EXPECT_NE(Update(plain).find("/ID[<"), std::string::npos) << Update(plain);
  EXPECT_EQ(QpdfCheck(plain.after), 0);

  // An existing ID is kept as it is, encrypted or not.
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    std::vector<std::string> args{"--object-streams=disable"};
    if (encrypted) args.insert(args.end(), {"--encrypt", "user", "owner", "128", "--use-aes=y", "--"});
    const std::string fixture = Qpdf(args, Sample());
    ASSERT_FALSE(fixture.empty());
    const size_t id = fixture.rfind("/ID");
    ASSERT_NE(id, std::string::npos);
    const std::string first = fixture.substr(fixture.find('<', id), 34);
    const Saved s = OpenAndSave(fixture, encrypted ? "user" : "");
    ASSERT_EQ(s.result, 1);
    const std::string update = Update(s);
    const size_t newId = update.find("/ID[");
    ASSERT_NE(newId, std::string::npos);
    EXPECT_EQ(update.substr(newId + 4, 34), first);
    EXPECT_EQ(QpdfCheck(s.after, encrypted ? "user" : ""), 0);
  }
}

// A save of a document that nothing changed writes its Info (the new ModDate) and nothing else,
// whether its catalog has no AcroForm, a direct one or an indirect one.
TEST(SaveForm, UnchangedDocumentUpdatesOnlyItsInfo) {
  const struct {
    const char* what;
    std::string pdf;
  } cases[] = {
      {"no AcroForm", kltest::MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>", "<< /Title (t) >>"},
                                      "/Info 4 0 R")},
      {"direct AcroForm",
       kltest::MakePdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /DR << /Font << >> >> >> >>",
                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>", "<< /Title (t) >>"},
                       "/Info 4 0 R")},
      {"indirect AcroForm",
       kltest::MakePdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>", "<< /Title (t) >>",
                        "<< /Fields [] >>"},
                       "/Info 4 0 R")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Saved s = OpenAndSave(c.pdf, "", true);
    ASSERT_EQ(s.result, 1);
    EXPECT_EQ(ListedObjects(Update(s)), std::vector<int>{4}) << Update(s);
    EXPECT_EQ(QpdfCheck(s.after), 0);
  }
}

}  // namespace
