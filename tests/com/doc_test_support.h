// Helpers of the document tests: small PDF files built in the test, BSTR ownership, and a
// KelvoDoc created through a private registry.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/oleauto.h"
#include "tests/com/com_test_support.h"
#include "tests/support/test_support.h"

namespace kltest {

// A complete PDF file from its objects (object i + 1 is objects[i]) with a correct classic
// cross-reference table; `trailer` is added to the trailer after /Size and /Root 1 0 R.
inline std::string MakePdf(const std::vector<std::string>& objects, const std::string& trailer = "") {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailer +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A one-page Letter document whose further objects start at number 4.
inline std::string OnePagePdf(const std::vector<std::string>& more = {}, const std::string& trailer = "") {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};
  objects.insert(objects.end(), more.begin(), more.end());
  return MakePdf(objects, trailer);
}

// A BSTR owned for the length of a test statement.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::u16string& text) : text_(SysAllocStringLen(text.data(), UINT(text.size()))) {}
  explicit Bstr(const std::string& utf8) : Bstr(Utf16(utf8)) {}
  ~Bstr() { SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  operator BSTR() const { return text_; }

 private:
  BSTR text_ = nullptr;
};

// The text of a BSTR result, which is freed; nothing for a null one.
inline std::optional<std::u16string> Take(BSTR text) {
  if (!text) return std::nullopt;
  std::u16string out(text, SysStringLen(text));
  SysFreeString(text);
  return out;
}

// Every test gets a registered server and a KelvoDoc created through the registry.
class DocTest : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(m_.DllRegisterServer(), S_OK);
    doc_ = NewDoc();
    ASSERT_NE(doc_, nullptr);
  }
  void TearDown() override {
    if (doc_) doc_->Release();
    ComTest::TearDown();
  }

  static IKelvoDoc* NewDoc() {
    IKelvoDoc* doc = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_KelvoDoc, nullptr, CLSCTX_INPROC_SERVER, IID_IKelvoDoc,
                               reinterpret_cast<void**>(&doc)),
              S_OK);
    return doc;
  }

  // OpenPath's code; `password` null for none.
  int OpenPath(const std::string& path, const char* password = nullptr, IKelvoDoc* doc = nullptr) {
    Bstr p(path);
    Bstr pw = password ? Bstr(std::string(password)) : Bstr();
    KELVO_ERROR code = KLERR_RENDER_CANCEL;
    EXPECT_EQ((doc ? doc : doc_)->OpenPath(p, pw, &code), S_OK);
    return code;
  }
  int PageCount() {
    LONG n = -1;
    EXPECT_EQ(doc_->get_PageCount(&n), S_OK);
    return n;
  }
  VARIANT_BOOL Writeable() {
    VARIANT_BOOL w = 1;
    EXPECT_EQ(doc_->get_Writeable(&w), S_OK);
    return w;
  }
  float Width(LONG page) {
    FLOAT w = -1;
    EXPECT_EQ(doc_->GetPageWidth(page, &w), S_OK);
    return w;
  }
  float Height(LONG page) {
    FLOAT h = -1;
    EXPECT_EQ(doc_->GetPageHeight(page, &h), S_OK);
    return h;
  }
  // GetMeta's answer for `tag` (null: a null BSTR).
  std::optional<std::u16string> Meta(const char16_t* tag) {
    Bstr text = tag ? Bstr(std::u16string(tag)) : Bstr();
    BSTR out = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(doc_->GetMeta(text, &out), S_OK);
    return Take(out);
  }

  // A file in the test's own directory.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = registryDir_ + "/" + name;
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
  }

  IKelvoDoc* doc_ = nullptr;
};

}  // namespace kltest
