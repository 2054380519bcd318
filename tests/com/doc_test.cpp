// KelvoDoc through COM only: opening from a path and from a host's IStream, passwords, page
// sizes, document information and the life of the open file.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/com/doc_test_support.h"
#include "tests/support/mem_stream.h"

namespace kltest {
namespace {

const std::string& Sample() {
  static const std::string path = FixturePath("sample.pdf");
  return path;
}

std::vector<uint8_t> SampleDocBytes() { return ReadFile(Sample()).value_or(std::vector<uint8_t>{}); }


// Open descriptors of this process that name `path`.
int OpenDescriptors(const std::string& path) {
  const std::string want = std::filesystem::canonical(path).string();
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec).string() == want) ++n;
  }
  return n;
}

TEST_F(DocTest, SampleEarlyBound) {
  const std::string path = Write("sample.pdf", SampleText());
  ASSERT_EQ(OpenPath(path), KLERR_OK);
  EXPECT_EQ(PageCount(), 2);
  EXPECT_EQ(Writeable(), VARIANT_TRUE);
  EXPECT_EQ(Width(0), 61200 * 0.01f);
  EXPECT_EQ(Height(0), 79200 * 0.01f);
  EXPECT_EQ(Width(1), 59528 * 0.01f);
  EXPECT_EQ(Height(1), 84189 * 0.01f);
  // Indices outside the document.
  EXPECT_EQ(Width(2), 0.0f);
  EXPECT_EQ(Height(-1), 0.0f);
  EXPECT_EQ(Width(INT32_MIN), 0.0f);
  EXPECT_EQ(Meta(u"Title"), u"Kelvo sample");
  EXPECT_EQ(Meta(u"Author"), u"Kelvo developers");
  EXPECT_EQ(Meta(u"title"), std::nullopt);
  EXPECT_EQ(Meta(u"Producer"), std::nullopt);
  EXPECT_EQ(Meta(u"pdf/a"), std::nullopt);
  EXPECT_EQ(Meta(nullptr), std::nullopt);
  EXPECT_EQ(Meta(u""), std::nullopt);
}

TEST_F(DocTest, SampleLateBound) {
  IDispatch* disp = nullptr;
  ASSERT_EQ(doc_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
  VARIANT args[2];
  VARIANT result;
  VariantInit(&result);
  // OpenPath(path, password): the last parameter comes first.
  args[0].vt = VT_BSTR;
  args[0].bstrVal = nullptr;
  args[1].vt = VT_BSTR;
  args[1].bstrVal = SysAllocString(Utf16(Sample()).c_str());
  DISPPARAMS open = {args, nullptr, 2, 0};
  ASSERT_EQ(disp->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &open, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, KLERR_OK);
  VariantClear(&args[1]);

  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  ASSERT_EQ(disp->Invoke(7, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 2);

  args[0].vt = VT_I4;
  args[0].lVal = 1;
  DISPPARAMS one = {args, nullptr, 1, 0};
  ASSERT_EQ(disp->Invoke(6, IID_NULL, 0, DISPATCH_METHOD, &one, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_R4);
  EXPECT_EQ(result.fltVal, 84189 * 0.01f);

  args[0].vt = VT_BSTR;
  args[0].bstrVal = SysAllocString(u"Subject");
  ASSERT_EQ(disp->Invoke(10, IID_NULL, 0, DISPATCH_METHOD, &one, &result, nullptr, nullptr), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(result.bstrVal), u"Two pages of different sizes");
  VariantClear(&result);
  VariantClear(&args[0]);

  ASSERT_EQ(disp->Invoke(8, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  disp->Release();
}

TEST_F(DocTest, FailedOpensAndClose) {
  // A missing file, a name with a NUL inside, and no name at all: not readable.
  EXPECT_EQ(OpenPath(registryDir_ + "/missing.pdf"), KLERR_BAD_FORMAT);
  EXPECT_EQ(Writeable(), VARIANT_FALSE);
  EXPECT_EQ(PageCount(), 0);
  const std::string sample = Write("s.pdf", SampleText());
  std::u16string withNul = Utf16(sample) + u'\0' + u"x";
  KELVO_ERROR code = KLERR_OK;
  EXPECT_EQ(doc_->OpenPath(Bstr(withNul), nullptr, &code), S_OK);
  EXPECT_EQ(code, KLERR_BAD_FORMAT);
  EXPECT_EQ(doc_->OpenPath(nullptr, nullptr, &code), S_OK);
  EXPECT_EQ(code, KLERR_BAD_FORMAT);
  // Not a PDF; a directory.
  EXPECT_EQ(OpenPath(Write("text.pdf", "hello, not a document\n")), KLERR_BAD_FORMAT);
  EXPECT_EQ(OpenPath(registryDir_), KLERR_BAD_FORMAT);
  // No page tree.
  EXPECT_EQ(OpenPath(Write("nopages.pdf", MakePdf({"<< /Type /Catalog >>"}))), KLERR_NO_PAGES);
  EXPECT_EQ(Writeable(), VARIANT_FALSE);
  EXPECT_EQ(PageCount(), 0);

  ASSERT_EQ(OpenPath(sample), KLERR_OK);
  // A null stream changes nothing, the open document and Writeable included.
  EXPECT_EQ(doc_->OpenStream(nullptr, nullptr, &code), S_OK);
  EXPECT_EQ(code, KLERR_BAD_FORMAT);
  EXPECT_EQ(Writeable(), VARIANT_TRUE);
  EXPECT_EQ(PageCount(), 2);
  // A failed open keeps the open document.
  EXPECT_EQ(OpenPath(registryDir_ + "/missing.pdf"), KLERR_BAD_FORMAT);
  EXPECT_EQ(PageCount(), 2);
  EXPECT_EQ(Writeable(), VARIANT_FALSE);
  ASSERT_EQ(OpenPath(sample), KLERR_OK);

  EXPECT_EQ(doc_->Close(), S_OK);
  EXPECT_EQ(doc_->Close(), S_OK);
  EXPECT_EQ(PageCount(), 0);
  EXPECT_EQ(Writeable(), VARIANT_TRUE);  // the last open's
  EXPECT_EQ(Width(0), 0.0f);
  EXPECT_EQ(Meta(u"Title"), std::nullopt);
  // Null result pointers are refused, not written.
  EXPECT_EQ(doc_->OpenPath(Bstr(sample), nullptr, nullptr), E_POINTER);
  EXPECT_EQ(doc_->get_PageCount(nullptr), E_POINTER);
  EXPECT_EQ(doc_->GetMeta(Bstr(std::u16string(u"Title")), nullptr), E_POINTER);
}

TEST_F(DocTest, ReadOnlyFileOpensNotWriteable) {
  const std::string path = Write("ro.pdf", SampleText());
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  NoDacOverride asUser;
  ASSERT_TRUE(asUser.ok());
  ASSERT_EQ(OpenPath(path), KLERR_OK);
  EXPECT_EQ(Writeable(), VARIANT_FALSE);
  EXPECT_EQ(PageCount(), 2);
}

TEST_F(DocTest, NamesOutsideTheAnsiCodePageOpen) {
  const std::string bytes = SampleText();
  for (const char* name : {"образец.pdf", "文档 样本.pdf", "café.pdf", "emoji \xF0\x9F\x93\x84.pdf"}) {
    const std::string path = Write(name, bytes);
    EXPECT_EQ(OpenPath(path), KLERR_OK) << name;
    EXPECT_EQ(PageCount(), 2) << name;
  }
}

TEST_F(DocTest, ReleasingTheObjectClosesTheFile) {
  const std::string path = Write("held.pdf", SampleText());
  IKelvoDoc* other = NewDoc();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(OpenPath(path, nullptr, other), KLERR_OK);
  EXPECT_EQ(OpenDescriptors(path), 1);
  other->Release();
  EXPECT_EQ(OpenDescriptors(path), 0);
  // Close does the same; a failed open leaves no descriptor either.
  ASSERT_EQ(OpenPath(path), KLERR_OK);
  doc_->Close();
  EXPECT_EQ(OpenDescriptors(path), 0);
  const std::string bad = Write("bad.pdf", "%PDF-1.4\nnothing else\n");
  EXPECT_NE(OpenPath(bad), KLERR_OK);
  EXPECT_EQ(OpenDescriptors(bad), 0);
}

TEST_F(DocTest, DocumentInformation) {
  const std::string pdf = OnePagePdf(
      {"<< /Title <FEFF004B00E9006C0076006F> /title (lower case) /Count 5 /Author 5 0 R "
       "/Keywords <EFBBBF6361666520C3A9> /Subject (caf\\351) /PDF#2FA (capitals) /Empty () >>",
       "(indirect author)"},
      "/Info 4 0 R");
  ASSERT_EQ(OpenPath(Write("info.pdf", pdf)), KLERR_OK);
  struct Case {
    const char16_t* tag;
    std::optional<std::u16string> value;
  } cases[] = {
      {u"Title", u"K\u00E9lvo"},       // UTF-16BE
      {u"Keywords", u"cafe \u00E9"},   // UTF-8
      {u"Subject", u"caf\u00E9"},      // PDFDocEncoding
      {u"title", u"lower case"},       // keys are case-sensitive
      {u"TITLE", std::nullopt},
      {u"Author", u"indirect author"}, // a reference is followed
      {u"Count", std::nullopt},        // not a string
      {u"Empty", std::nullopt},
      {u"PDF/A", u"capitals"},         // an ordinary Info key
      {u"pdf/a", std::nullopt},        // no PDF/A identification
      {u"Creator", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Meta(c.tag), c.value) << KLUtf16ToUtf8(c.tag);

  // A long entry arrives whole (it used to be copied about six times on its way: 1.18 GB at the
  // peak for 200 MB), and a UTF-16 text ends at its first NUL unit, as a host reads it.
  const std::string longTitle(8 << 20, 'x');
  ASSERT_EQ(OpenPath(Write("long.pdf", OnePagePdf({"<< /Title (" + longTitle + ") /Subject <FEFF00410000004200> >>"},
                                                   "/Info 4 0 R"))),
            KLERR_OK);
  const std::optional<std::u16string> title = Meta(u"Title");
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(title->size(), longTitle.size());
  EXPECT_EQ(Meta(u"Subject"), u"A");

  // Without Info, or with an Info that is not a dictionary, nothing is found.
  ASSERT_EQ(OpenPath(Write("noinfo.pdf", OnePagePdf())), KLERR_OK);
  EXPECT_EQ(Meta(u"Title"), std::nullopt);
  ASSERT_EQ(OpenPath(Write("badinfo.pdf", OnePagePdf({"[(Title) (x)]"}, "/Info 4 0 R"))), KLERR_OK);
  EXPECT_EQ(Meta(u"Title"), std::nullopt);
}

// A Ghostscript PDF/A-2b file answers "2B" through the document object.
TEST_F(DocTest, PdfAIdentificationOfAGhostscriptFile) {
  if (!HaveTool("gs")) GTEST_SKIP() << "no Ghostscript";
  const std::string ps = Write("page.ps", "%!PS\n0 0 1 setrgbcolor 72 72 100 100 rectfill showpage\n");
  const std::string pdf = TempDir() + "/pdfa2.pdf";
  ASSERT_EQ(RunTool({"gs", "-q", "-dSAFER", "-dPDFA=2", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                     "-dPDFACompatibilityPolicy=1", "-sColorConversionStrategy=RGB",
                     "-sOutputFile=" + pdf, ps},
                    60)
                .exitCode,
            0);
  ASSERT_EQ(OpenPath(pdf), KLERR_OK);
  EXPECT_EQ(Meta(u"pdf/a"), std::optional<std::u16string>(u"2B"));
}

TEST_F(DocTest, OpenStreamFromTheHostsStream) {
  MemStream host(SampleDocBytes());
  KELVO_ERROR code = KLERR_RENDER_CANCEL;
  ASSERT_EQ(doc_->OpenStream(&host, nullptr, &code), S_OK);
  ASSERT_EQ(code, KLERR_OK);
  EXPECT_EQ(host.refs, 2);
  EXPECT_EQ(PageCount(), 2);
  EXPECT_EQ(Writeable(), VARIANT_TRUE);
  EXPECT_EQ(Meta(u"Title"), u"Kelvo sample");
  doc_->Close();
  EXPECT_EQ(host.refs, 1);

  // 100 bytes of other data before the header.
  const std::string prefixed = std::string(100, 'x') + std::string(host.data.begin(), host.data.end());
  MemStream shifted(std::vector<uint8_t>(prefixed.begin(), prefixed.end()));
  ASSERT_EQ(doc_->OpenStream(&shifted, nullptr, &code), S_OK);
  EXPECT_EQ(code, KLERR_OK);
  EXPECT_EQ(Height(1), 84189 * 0.01f);

  // A failed open gives its reference back; releasing the object gives back the other.
  MemStream junk(std::vector<uint8_t>(300, 'z'));
  ASSERT_EQ(doc_->OpenStream(&junk, nullptr, &code), S_OK);
  EXPECT_EQ(code, KLERR_BAD_FORMAT);
  EXPECT_EQ(junk.refs, 1);
  EXPECT_EQ(shifted.refs, 2);
  doc_->Release();
  doc_ = nullptr;
  EXPECT_EQ(shifted.refs, 1);

  // A stream that fails Stat gives a size of 0, never an unwritten one; whatever the engine
  // makes of that, the reference goes back.
  MemStream noStat(SampleDocBytes());
  noStat.failStat = true;
  IKelvoDoc* other = NewDoc();
  ASSERT_EQ(other->OpenStream(&noStat, nullptr, &code), S_OK);
  other->Release();
  EXPECT_EQ(noStat.refs, 1);
}

TEST_F(DocTest, Passwords) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string plain = Write("plain.pdf", SampleText());
  struct Made {
    const char* name;
    std::vector<std::string> args;
  } made[] = {
      {"rc4.pdf", {"--allow-weak-crypto", "--encrypt", "u-pw", "o-pw", "128", "--use-aes=n", "--"}},
      {"aes256.pdf", {"--encrypt", "u-pw", "o-pw", "256", "--"}},
      {"latin.pdf", {"--encrypt", "p\xC3\xA4sswort", "o-pw", "128", "--use-aes=y", "--"}},
      {"empty-user.pdf", {"--encrypt", "", "o-pw", "256", "--"}},
      {"cyrillic.pdf", {"--encrypt", "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C", "o-pw", "256", "--"}},
  };
  for (const Made& m : made) {
    std::vector<std::string> argv = {"qpdf"};
    argv.insert(argv.end(), m.args.begin(), m.args.end());
    argv.push_back(plain);
    argv.push_back(registryDir_ + "/" + m.name);
    ASSERT_EQ(RunTool(argv).exitCode, 0) << m.name;
  }
  const std::string dir = registryDir_ + "/";
  struct Case {
    const char* file;
    const char* password;
    int code;
  } cases[] = {
      {"rc4.pdf", nullptr, KLERR_ENCRYPT},   {"rc4.pdf", "", KLERR_ENCRYPT},
      {"rc4.pdf", "wrong", KLERR_ENCRYPT},   {"rc4.pdf", "u-pw", KLERR_OK},
      {"rc4.pdf", "o-pw", KLERR_OK},         {"aes256.pdf", "U-PW", KLERR_ENCRYPT},
      {"aes256.pdf", "u-pw", KLERR_OK},      {"aes256.pdf", "o-pw", KLERR_OK},
      {"latin.pdf", "p\xC3\xA4sswort", KLERR_OK},  // UTF-16 to the ANSI code page
      {"latin.pdf", "passwort", KLERR_ENCRYPT},
      // Outside the ANSI code page: revision 6 takes the password's UTF-8 form.
      {"cyrillic.pdf", "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C", KLERR_OK},
      {"cyrillic.pdf", "?????", KLERR_ENCRYPT},
      {"empty-user.pdf", nullptr, KLERR_OK}, {"empty-user.pdf", "", KLERR_OK},
      {"plain.pdf", nullptr, KLERR_OK},      {"plain.pdf", "", KLERR_OK},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.file) + " / " + (c.password ? c.password : "(null)");
    EXPECT_EQ(OpenPath(dir + c.file, c.password), c.code) << label;
    EXPECT_EQ(PageCount(), c.code == KLERR_OK ? 2 : 0) << label;
    if (c.code == KLERR_OK) {
      EXPECT_EQ(Meta(u"Title"), u"Kelvo sample") << label;
    }
    doc_->Close();
  }
  // The refused file is closed again.
  EXPECT_EQ(OpenPath(dir + "aes256.pdf", "wrong"), KLERR_ENCRYPT);
  EXPECT_EQ(OpenDescriptors(dir + "aes256.pdf"), 0);
  // From a stream too.
  MemStream host(ReadFile(dir + "aes256.pdf").value());
  KELVO_ERROR code = KLERR_OK;
  EXPECT_EQ(doc_->OpenStream(&host, Bstr(std::string("nope")), &code), S_OK);
  EXPECT_EQ(code, KLERR_ENCRYPT);
  EXPECT_EQ(doc_->OpenStream(&host, Bstr(std::string("u-pw")), &code), S_OK);
  EXPECT_EQ(code, KLERR_OK);
  doc_->Close();
  EXPECT_EQ(host.refs, 1);
}

}  // namespace
}  // namespace kltest
