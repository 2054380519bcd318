// Helpers of the document tests: BSTR ownership, and a KelvoDoc created through a private
// registry.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/error_info.h"
#include "platform/oleauto.h"
#include "tests/com/com_test_support.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace kltest {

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

// The description of the calling thread's error object, which is taken; empty without one.
inline std::u16string TakeErrorDescription() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return {};
  BSTR text = nullptr;
  info->GetDescription(&text);
  info->Release();
  return Take(text).value_or(u"");
}

// The sample document's bytes as text.
inline std::string SampleText() {
  const auto bytes = ReadFile(FixturePath("sample.pdf"));
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Without CAP_DAC_OVERRIDE the file's mode bits hold for root too, so a read-only file cannot be
// opened for update by the test even when it runs as root. Restored when it goes.
class NoDacOverride {
 public:
  NoDacOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    ok_ = syscall(SYS_capget, &header_, saved_) == 0;
    if (!ok_) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    ok_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~NoDacOverride() {
    if (ok_) syscall(SYS_capset, &header_, saved_);
  }
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_ = {};
  __user_cap_data_struct saved_[2] = {};
  bool ok_ = false;
};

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
