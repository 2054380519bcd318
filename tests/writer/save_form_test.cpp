// Which update a document's Save writes: a classic table when only classic tables were read, a
// cross-reference stream when the file was read through streams (or through no section at all, as
// after a repair) or keeps objects in object streams; the identifier made only for an unencrypted
// file without one. Fixtures are made by qpdf, and qpdf checks the saved files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/buf_reader.h"
#include "core/pdf_doc.h"
#include "core/pdf_obj.h"
#include "core/stream.h"
#include "security/sec_hand_std.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/peer_cache.h"
#include "tests/support/test_support.h"
#include "tests/writer/mem_doc.h"
#include "tests/writer/update_rows.h"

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

// A 1.4 file whose only compressed object is numbered far beyond its size (an entry beside the
// dense ones): the update is a cross-reference stream all the same.
TEST(SaveForm, OldVersionWithAFarCompressedObjectGetsAStream) {
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> at;
  const auto obj = [&](const std::string& header, const std::string& body) {
    at.push_back(pdf.size());
    pdf += header + " obj\n" + body + "\nendobj\n";
  };
  obj("1 0", "<</Type/Catalog/Pages 2 0 R>>");
  obj("2 0", "<</Type/Pages/Kids[3 0 R]/Count 1>>");
  obj("3 0", "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Resources 150002 0 R>>");
  const std::string packed = "150002 0 <</ProcSet[/PDF]>>";
  obj("150001 0", kltest::StreamObject("/Type/ObjStm/N 1/First 9", packed));
  const size_t xref = pdf.size();
  const auto row = [](int type, uint64_t field, int second) {
    std::string r(1, static_cast<char>(type));
    for (int shift = 24; shift >= 0; shift -= 8) r += static_cast<char>((field >> shift) & 0xFF);
    r += static_cast<char>((second >> 8) & 0xFF);
    r += static_cast<char>(second & 0xFF);
    return r;
  };
  std::string rows = row(0, 0, 65535);
  for (int i = 0; i < 3; ++i) rows += row(1, at[static_cast<size_t>(i)], 0);
  rows += row(1, xref, 0) + row(1, at[3], 0) + row(2, 150001, 0);
  pdf += "4 0 obj\n" +
         kltest::StreamObject("/Type/XRef/Size 150003/Index[0 5 150001 2]/W[1 4 2]/Root 1 0 R", rows) +
         "\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  const Saved s = OpenAndSave(pdf);
  ASSERT_EQ(s.result, 1);
  EXPECT_NE(Update(s).find("/Type/XRef"), std::string::npos) << Update(s);
  EXPECT_EQ(Update(s).find("xref\r\n"), std::string::npos);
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

// How object n of the document reads: its value as written, and a stream's decoded data.
std::string Reading(CPDFDoc& doc, int32_t n) {
  CPDFObj value;
  doc.store.FetchObject(value, CPDFRef{n, 0});
  CKLStreamMem out;
  if (value.tag != PDFOBJ_STREAM) value.Write(&out, nullptr);
  return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size)) +
         kltest::DecodedStream(doc.store, value);
}

// A file cut short ends inside its last object, which the repair scan finds: a save must not
// let that object read on into the update, which would add its references to a Kids array or
// its bytes to a stream.
TEST(SaveForm, AnObjectCutByTheEndOfAFileReadsTheSameAfterASave) {
  const std::string head =
      "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>\nendobj\n"
      "4 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>\nendobj\n";
  const std::string pages = "2 0 obj\n<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R";
  const std::string content = "5 0 obj\n<< >>\nstream\n0 0 m 10 10 l S\n";
  const std::string longer = "5 0 obj\n<< /Length 100 >>\nstream\n0 0 m 10 10 l S\n";
  const struct {
    const char* what;
    std::string pdf;
    int32_t cut;
  } cases[] = {
      {"Kids array", head + content + "endstream\nendobj\n" + pages, 2},
      {"stream without endstream", head + pages + "] >>\nendobj\n" + content, 5},
      {"stream whose Length passes the end", head + pages + "] >>\nendobj\n" + longer, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Read from a document of its own: the one saved has not read the object before its save.
    kltest::MemDoc reference(c.pdf);
    ASSERT_TRUE(reference.ok);
    const std::string read = Reading(reference.doc, c.cut);
    ASSERT_NE(read, "");
    kltest::MemDoc before(c.pdf);
    ASSERT_TRUE(before.ok);
    ASSERT_TRUE(before.Save());
    kltest::MemDoc after(before.Bytes());
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(after.doc.GetPageCount(), 2);
    EXPECT_EQ(Reading(after.doc, c.cut), read);
  }
}

// The bytes of the first string of the ID array that `text` begins with ("/ID [<...> <...>]").
std::string FirstIdentifier(const std::string& text) {
  const size_t open = text.find('[');
  if (open == std::string::npos) return "";
  CKLBufReader reader;
  reader.InitMemory(reinterpret_cast<const uint8_t*>(text.data() + open), static_cast<int32_t>(text.size() - open));
  CPDFObj id;
  id.Parse(&reader, nullptr);
  const CPDFObj* first = id.tag == PDFOBJ_ARRAY ? id.array->At(0) : nullptr;
  return first && first->tag == PDFOBJ_STRING && first->str.data
             ? std::string(reinterpret_cast<const char*>(first->str.data), static_cast<size_t>(first->str.length))
             : "";
}

TEST(SaveForm, IdentifierMadeOnlyForAPlainFileWithoutOne) {
  // No ID: one is made.
  const Saved plain = OpenAndSave(kltest::OnePagePdf());
  ASSERT_EQ(plain.result, 1);
  const size_t made = Update(plain).find("/ID[");
  ASSERT_NE(made, std::string::npos) << Update(plain);
  EXPECT_EQ(FirstIdentifier(Update(plain).substr(made)).size(), 16u);
  EXPECT_EQ(QpdfCheck(plain.after), 0);

  // An existing ID is kept as it is, encrypted or not.
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    std::vector<std::string> args{"--object-streams=disable"};
    if (encrypted) args.insert(args.end(), {"--encrypt", "user", "owner", "128", "--use-aes=y", "--"});
    const std::string fixture = Qpdf(args, Sample());
    ASSERT_FALSE(fixture.empty());
    const std::string first = FirstIdentifier(fixture.substr(fixture.rfind("/ID")));
    ASSERT_EQ(first.size(), 16u);
    const Saved s = OpenAndSave(fixture, encrypted ? "user" : "");
    ASSERT_EQ(s.result, 1);
    const std::string update = Update(s);
    const size_t newId = update.find("/ID[");
    ASSERT_NE(newId, std::string::npos);
    EXPECT_EQ(FirstIdentifier(update.substr(newId)), first);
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
    EXPECT_EQ(kltest::ListedObjects(Update(s)), std::vector<int>{4}) << Update(s);
    EXPECT_EQ(QpdfCheck(s.after), 0);
  }
}

}  // namespace
