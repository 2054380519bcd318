// Embedded files under crypt filters: the whole document encrypted with a crypt filter named by
// the file itself (or Identity, stored plain), and attachment-only encryption (strings and
// streams plain, embedded files under EFF or a filter of their own). The reader decrypts each
// with its own filter; an unencrypted copy holds the plain bytes without the Crypt filter; an
// incremental save keeps them readable; a copy that cannot decrypt them is refused, naming the
// object. qpdf extracts the attachment from every file written.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "security/encrypt_std.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"
#include "tests/writer/mem_doc.h"

namespace kltest {
namespace {

// Revision 6 from qpdf (user password "usr", owner "own"); the file key does not depend on the
// file's ID, so any file can use it.
const char kR6Entries[] =
    "/Filter /Standard /Length 256 /V 5 /R 6 /P -4 "
    "/O <956d3f8fcc2324dd88078fbdab16c1982e051a9f96e086b5d8c43af73652773a5f3657a38b5939711688306f571ea2b5> "
    "/OE <782cc987e3a223234fce6ca1871ded603be6b5b08c6a84b0564b41739249edf2> "
    "/Perms <cf930309b6357c7a6dfc359c0f3b392d> "
    "/U <335ce1d5f616acdb500078f417d46b5dd94c2a4ff827de2b470407f1ae82cd7f4936f2fb3a8ae3d7978ebf5c10ac393a> "
    "/UE <538cbfd2de7bd4e986699687bbc6d3777786be1e782c3d9ab1aedc447605498c>";
const char kR6Key[] = "94fb37d7ea926c28f9099cc627d47255469ba89119517f7ac6245f1b61a4b5dc";

const char kText[] = "The attachment's own words, long enough to need more than one AES block.\n";
constexpr int32_t kFileObject = 5;

struct Case {
  const char* what;
  bool attachmentsOnly;  // StmF and StrF Identity, EFF StdCF
  const char* filter;    // the embedded file's Filter and DecodeParms
  bool encrypted;        // its data under StdCF
};

const Case kCases[] = {
    {"document encrypted, the file names StdCF", false,
     "/Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /StdCF >> null]", true},
    {"document encrypted, the file stored plain", false,
     "/Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /Identity >> null]", false},
    // Peers decrypt an embedded file by a Crypt filter of its own only, never by EFF.
    {"attachments only, under EFF", true, "/Filter /FlateDecode", true},
    {"attachments only, the file names StdCF", true,
     "/Filter [/Crypt /FlateDecode] /DecodeParms [<< /Type /CryptFilterDecodeParms /Name /StdCF >> null]", true},
};

class Sealer {
 public:
  explicit Sealer(bool attachmentsOnly) : attachmentsOnly_(attachmentsOnly) {
    const std::vector<uint8_t> key = FromHex(kR6Key);
    CKLBytes bytes;
    bytes.Set(key.data(), static_cast<int32_t>(key.size()));
    encrypt_ = std::make_unique<CPDFEncryptStd>(nullptr, &bytes, -1, CRYPT_AESV3, CRYPT_AESV3, CRYPT_AESV3);
  }
  std::string Data(int32_t number, const std::string& plain) { return Seal(number, plain, false); }
  // A string as it stands in the file: encrypted unless only attachments are.
  std::string String(int32_t number, const std::string& plain) {
    return "<" + Hex(attachmentsOnly_ ? plain : Seal(number, plain, true)) + ">";
  }

 private:
  std::string Seal(int32_t number, const std::string& plain, bool string) {
    std::vector<uint8_t> in(plain.begin(), plain.end());
    std::vector<uint8_t> out(encrypt_->GetEncryptedSize(static_cast<uint32_t>(in.size())));
    int32_t n = 0;
    if (string) encrypt_->EncryptString(number, 0, in.data(), static_cast<int32_t>(in.size()), out.data(), &n);
    else encrypt_->Encrypt(number, 0, in.data(), static_cast<int32_t>(in.size()), out.data(), &n);
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
  }
  static std::string Hex(const std::string& s) {
    return kltest::Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }

  bool attachmentsOnly_;
  std::unique_ptr<CPDFEncryptStd> encrypt_;
};

// A one-page document holding a.txt as an embedded file (object 5), encrypted as the case says.
std::string Fixture(const Case& c) {
  Sealer seal(c.attachmentsOnly);
  const std::string compressed = DeflateText(kText);
  const std::string data = c.encrypted ? seal.Data(kFileObject, compressed) : compressed;
  const std::string methods = c.attachmentsOnly ? "/StmF /Identity /StrF /Identity /EFF /StdCF" : "/StmF /StdCF /StrF /StdCF";
  return MakePdf({"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [" + seal.String(1, "a.txt") +
                      " 4 0 R] >> >> >>",
                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
                  "<< /Type /Filespec /F " + seal.String(4, "a.txt") + " /EF << /F 5 0 R >> >>",
                  "<< /Type /EmbeddedFile " + std::string(c.filter) + " /Length " + std::to_string(data.size()) +
                      " >>\nstream\n" + data + "\nendstream",
                  "<< " + std::string(kR6Entries) + " " + methods +
                      " /CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV3 /Length 32 >> >> >>"},
                 "/Encrypt 6 0 R /ID [<0011223344556677> <0011223344556677>]");
}

// The attachment as qpdf extracts it from these bytes; kText when qpdf is missing.
std::string QpdfAttachment(const std::string& bytes, const std::string& password, const std::string& name) {
  if (!HaveTool("qpdf")) return kText;
  const std::string path = TempDir() + "/" + name;
  if (!WriteFile(path, bytes)) return "<not written>";
  std::vector<std::string> argv = {"qpdf"};
  if (!password.empty()) argv.push_back("--password=" + password);
  argv.insert(argv.end(), {"--show-attachment=a.txt", path});
  const ToolResult r = RunTool(argv);
  return r.exitCode == 0 ? r.out : "<qpdf " + std::to_string(r.exitCode) + ": " + r.errTail + ">";
}

std::string Attachment(MemDoc& doc) {
  CPDFObj stream;
  doc.store().FetchObject(stream, CPDFRef{kFileObject, 0});
  return DecodedStream(doc.store(), stream);
}

TEST(EncryptedAttachment, ReadCopiedPlainAndSavedReadable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string pdf = Fixture(c);
    SaveFuzzSeed("save", std::string("attachment_") + std::to_string(&c - kCases), pdf);

    MemDoc source(pdf, "usr");
    ASSERT_TRUE(source.ok);
    EXPECT_EQ(Attachment(source), kText);

    const std::optional<std::string> copy = source.Copy();
    ASSERT_TRUE(copy.has_value());
    MemDoc copied(*copy);
    ASSERT_TRUE(copied.ok);
    EXPECT_FALSE(copied.store().IsEncrypted());
    CPDFObj file;
    copied.store().FetchObject(file, CPDFRef{kFileObject, 0});
    ASSERT_EQ(file.tag, PDFOBJ_STREAM);
    // The Crypt filter goes with its parameters; the other filter stays.
    const CPDFObj* filter = file.stream->dict.Find("Filter");
    ASSERT_TRUE(filter);
    const bool flateOnly = filter->IsName("FlateDecode") ||
                           (filter->tag == PDFOBJ_ARRAY && filter->array->count == 1 &&
                            filter->array->At(0)->IsName("FlateDecode"));
    EXPECT_TRUE(flateOnly);
    const CPDFObj* parms = file.stream->dict.Find("DecodeParms");
    EXPECT_TRUE(!parms || (parms->tag == PDFOBJ_ARRAY && parms->array->count == 1 && parms->array->At(0)->IsNull()));
    EXPECT_EQ(Attachment(copied), kText);
    EXPECT_EQ(QpdfAttachment(*copy, "", "attachment_copy.pdf"), kText);

    // The embedded file changed in memory and saved into the document: encrypted again as the
    // document encrypts embedded files, under a Crypt filter that names EFF's filter where it
    // differs from the other streams', so that peers read it too.
    file.Clear();
    source.store().FetchObject(file, CPDFRef{kFileObject, 0});
    ASSERT_EQ(file.tag, PDFOBJ_STREAM);
    file.stream->dict.SetBool("Changed", 1);
    source.store().SetStreamObj(kFileObject, 0, file.stream);
    ASSERT_TRUE(source.Save());
    MemDoc saved(source.Bytes(), "usr");
    ASSERT_TRUE(saved.ok);
    EXPECT_EQ(Attachment(saved), kText);
    EXPECT_EQ(QpdfAttachment(source.Bytes(), "usr", "attachment_saved.pdf"), kText);
  }
}

TEST(EncryptedAttachment, WithoutTheKeyTheCopyIsRefused) {
  // Opened without a password that authenticates, a document whose attachments alone are
  // encrypted shows its pages; its attachment cannot be decrypted, so a copy would lose it.
  for (const Case& c : kCases) {
    if (!c.attachmentsOnly) continue;
    SCOPED_TRACE(c.what);
    MemDoc source(Fixture(c));
    ASSERT_TRUE(source.ok);
    EXPECT_EQ(source.doc.GetPageCount(), 1);
    EXPECT_EQ(Attachment(source), "");
    EXPECT_FALSE(source.Copy().has_value());
    // The refusal names the object that could not be decrypted.
    EXPECT_EQ(source.store().saveProblem, CPDFParser::kSaveUnreadable);
    EXPECT_EQ(source.store().saveProblemObject, kFileObject);
    // An update that leaves the attachment alone still saves, and keeps it as it was.
    ASSERT_TRUE(source.Save());
    MemDoc saved(source.Bytes(), "usr");
    ASSERT_TRUE(saved.ok);
    EXPECT_EQ(Attachment(saved), kText);
  }
}

}  // namespace
}  // namespace kltest
