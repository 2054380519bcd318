// Error objects: one per thread, handed over once, and holding what was set.
#include "platform/error_info.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Builds an error object and returns it with one reference, which the caller releases. The
// creating interface is let go here.
IErrorInfo* MakeError(const char16_t* description) {
  ICreateErrorInfo* created = nullptr;
  EXPECT_EQ(CreateErrorInfo(&created), S_OK);
  created->SetDescription(const_cast<LPOLESTR>(description));
  created->SetSource(const_cast<LPOLESTR>(u"Test"));
  IErrorInfo* info = nullptr;
  EXPECT_EQ(created->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  created->Release();
  return info;
}

std::u16string Description(IErrorInfo* info) {
  BSTR text = nullptr;
  EXPECT_EQ(info->GetDescription(&text), S_OK);
  // A null BSTR gets a visible marker, which keeps it distinct from an empty one.
  std::u16string out = text ? std::u16string(text, SysStringLen(text)) : u"<null>";
  SysFreeString(text);
  return out;
}

TEST(ErrorInfo, EachThreadHasItsOwnAndReadingTakesIt) {
  IErrorInfo* info = MakeError(u"the disk is full");
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  // SetErrorInfo keeps a reference of its own, so the object stays available to GetErrorInfo.
  info->Release();

  // Another thread sees none, and what it sets stays its own.
  std::thread other([] {
    // Starts non-null to prove that GetErrorInfo clears the pointer when there is no error.
    IErrorInfo* none = reinterpret_cast<IErrorInfo*>(0x1);
    EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
    EXPECT_EQ(none, nullptr);
    IErrorInfo* own = MakeError(u"other");
    SetErrorInfo(0, own);
    own->Release();
  });
  // Joined first, so the other thread's error was already set when this one reads its own.
  other.join();

  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Description(got), u"the disk is full");
  BSTR source = nullptr;
  EXPECT_EQ(got->GetSource(&source), S_OK);
  EXPECT_EQ(std::u16string(source), u"Test");
  SysFreeString(source);
  got->Release();
  // The first read took the object away from the thread.
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);

  // Setting null clears what was set.
  info = MakeError(u"stale");
  SetErrorInfo(0, info);
  info->Release();
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
}

}  // namespace
