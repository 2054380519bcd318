// GUID text, BSTR and VARIANT of the COM stand-in.
#include "platform/oleauto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

const GUID kGuid = {0x558117C2, 0x4BCB, 0x4790, {0xAF, 0x27, 0x62, 0xD2, 0x79, 0x12, 0xEC, 0x4C}};

TEST(GuidTest, TextRoundTrip) {
  // 32 hex digits, four hyphens and two braces make 38 characters, and the NUL makes 39. One less
  // gives 0 below.
  char16_t text[39];
  ASSERT_EQ(StringFromGUID2(kGuid, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{558117C2-4BCB-4790-AF27-62D27912EC4C}");
  EXPECT_EQ(StringFromGUID2(kGuid, text, 38), 0);
  GUID parsed;
  ASSERT_EQ(CLSIDFromString(u"{558117c2-4bcb-4790-af27-62d27912ec4c}", &parsed), S_OK);
  EXPECT_TRUE(IsEqualGUID(parsed, kGuid));
  EXPECT_FALSE(IsEqualGUID(parsed, GUID_NULL));
}

TEST(GuidTest, RejectsMalformedText) {
  // Apart from the empty text, the entries each break one rule: no braces, no closing brace, a
  // trailing character, a missing hyphen, a letter that is no hex digit, a digit too few, and a
  // plus in place of a hyphen.
  const char16_t* bad[] = {
      u"",
      u"558117C2-4BCB-4790-AF27-62D27912EC4C",
      u"{558117C2-4BCB-4790-AF27-62D27912EC4C",
      u"{558117C2-4BCB-4790-AF27-62D27912EC4C}x",
      u"{558117C2-4BCB-4790-AF2762D27912EC4C}",
      u"{558117C2-4BCB-4790-AF27-62D27912EC4G}",
      u"{558117C2-4BCB-4790-AF27-62D27912EC4}",
      u"{558117C2+4BCB-4790-AF27-62D27912EC4C}",
  };
  for (const char16_t* text : bad) {
    // Starts as a valid value, so the check below shows that a failed parse clears the output.
    GUID g = kGuid;
    EXPECT_EQ(CLSIDFromString(text, &g), E_INVALIDARG);
    EXPECT_TRUE(IsEqualGUID(g, GUID_NULL));
  }
  GUID g;
  EXPECT_EQ(CLSIDFromString(nullptr, &g), E_INVALIDARG);
}

TEST(BstrTest, LengthPrefixAndEmbeddedNul) {
  BSTR s = SysAllocStringLen(u"a\0b", 3);
  // The length is passed in, so the NUL in the middle counts as a character: three units, six
  // bytes. A further NUL follows them at index 3.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s[3], 0);
  // The byte count, without the terminator, is stored in the four bytes just before the first
  // character.
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(s)[-1], 6u);
  SysFreeString(s);
  // An empty string is a real allocation that must be freed, unlike the null that a null source
  // gives.
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  BSTR zeroed = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(zeroed[0], 0);
  EXPECT_EQ(SysStringLen(zeroed), 4u);
  SysFreeString(zeroed);
  // The characters alone take 0xFFFFFFFE bytes. Adding the four-byte prefix and the two-byte NUL
  // passes 32 bits, where a wrapped size would be tiny, so the call must fail.
  EXPECT_EQ(SysAllocStringLen(u"x", 0x7FFFFFFF), nullptr);
}

// An object that counts its references.
struct OleCounted final : public IDispatch {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // With the flag off the object answers for IUnknown alone, which lets a test make a conversion
    // to IDispatch fail.
    if (IsEqualIID(riid, IID_IUnknown) || (dispatch && IsEqualIID(riid, IID_IDispatch))) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Does not delete at zero: the tests keep the object on the stack and read the count after the
  // variants are cleared.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }
  // The first reference belongs to the test itself.
  ULONG refs = 1;
  bool dispatch = true;
};

TEST(VariantTest, CopyAndClearOwnTheirPayload) {
  OleCounted object;
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_UNKNOWN;
  a.punkVal = &object;
  // Clearing the variant releases its pointer, so it needs a reference of its own. The count goes
  // from 1 to 2 here, to 3 with the copy, and back to 1 after both clears.
  object.AddRef();
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(object.refs, 3u);
  VariantClear(&a);
  VariantClear(&b);
  EXPECT_EQ(object.refs, 1u);
  EXPECT_EQ(b.vt, VT_EMPTY);

  a.vt = VT_BSTR;
  a.bstrVal = SysAllocString(u"text");
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  // The copy has its own string. A shared one would be freed twice by the two clears.
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_EQ(std::u16string(b.bstrVal), u"text");
  VariantClear(&a);
  VariantClear(&b);
}

TEST(VariantTest, ChangeTypeNumbersAndText) {
  struct Case {
    VARTYPE from;
    double number;         // when from is numeric or bool
    const char16_t* text;  // when from is VT_BSTR
    VARTYPE to;
    HRESULT hr;
    double expected;
    const char16_t* expectedText;
  };
  // A true VARIANT_BOOL is -1, so 7 becomes -1 as a boolean. Text must be a number to its end:
  // spaces around 42 are accepted, letters after 12 are not. 3e9 is beyond a 32-bit LONG, and 1e39
  // fits a double but not a float.
  const Case cases[] = {
      {VT_R4, 2.5, nullptr, VT_I4, S_OK, 2, nullptr},  // half to even
      {VT_R4, 3.5, nullptr, VT_I4, S_OK, 4, nullptr},
      {VT_R4, -2.5, nullptr, VT_I4, S_OK, -2, nullptr},
      {VT_R8, 3e9, nullptr, VT_I4, DISP_E_OVERFLOW, 0, nullptr},
      {VT_I4, -1, nullptr, VT_UI4, DISP_E_OVERFLOW, 0, nullptr},
      {VT_I4, 7, nullptr, VT_BOOL, S_OK, -1, nullptr},
      {VT_I4, 0, nullptr, VT_BOOL, S_OK, 0, nullptr},
      {VT_BOOL, -1, nullptr, VT_I4, S_OK, -1, nullptr},
      {VT_BSTR, 0, u" 42 ", VT_I4, S_OK, 42, nullptr},
      {VT_BSTR, 0, u"1.25", VT_R4, S_OK, 1.25, nullptr},
      {VT_BSTR, 0, u"+7", VT_I4, S_OK, 7, nullptr},
      {VT_BSTR, 0, u"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
      {VT_BSTR, 0, u"", VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
      {VT_BSTR, 0, u"1e400", VT_R8, DISP_E_OVERFLOW, 0, nullptr},
      {VT_BSTR, 0, u"1e39", VT_R4, DISP_E_OVERFLOW, 0, nullptr},
      {VT_BSTR, 0, u"true", VT_BOOL, S_OK, -1, nullptr},
      {VT_BSTR, 0, u"False", VT_BOOL, S_OK, 0, nullptr},
      {VT_BSTR, 0, u"yes", VT_BOOL, DISP_E_TYPEMISMATCH, 0, nullptr},
      {VT_I4, -123, nullptr, VT_BSTR, S_OK, 0, u"-123"},
      {VT_R4, 0.1, nullptr, VT_BSTR, S_OK, 0, u"0.1"},
      {VT_R8, 1.5, nullptr, VT_BSTR, S_OK, 0, u"1.5"},
      {VT_BOOL, -1, nullptr, VT_BSTR, S_OK, 0, u"-1"},
      {VT_EMPTY, 0, nullptr, VT_I4, S_OK, 0, nullptr},
      {VT_I4, 5, nullptr, VT_DISPATCH, DISP_E_TYPEMISMATCH, 0, nullptr},
  };
  for (const Case& c : cases) {
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    src.vt = c.from;
    switch (c.from) {
      case VT_R4:
        // 0.1 narrows to about 0.1000000015 here, yet its expected text is 0.1, so the conversion
        // has to format with a float's precision rather than a double's.
        src.fltVal = float(c.number);
        break;
      case VT_R8:
        src.dblVal = c.number;
        break;
      case VT_I4:
        src.lVal = LONG(c.number);
        break;
      case VT_BOOL:
        src.boolVal = VARIANT_BOOL(c.number);
        break;
      case VT_BSTR:
        src.bstrVal = SysAllocString(c.text);
        break;
      // VT_EMPTY has no payload to fill in, and converts to 0.
      default:
        break;
    }
    HRESULT hr = VariantChangeType(&dst, &src, 0, c.to);
    EXPECT_EQ(hr, c.hr) << c.from << " -> " << c.to << " " << c.number;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(dst.vt, c.to);
      switch (c.to) {
        case VT_I4:
          EXPECT_EQ(dst.lVal, LONG(c.expected));
          break;
        case VT_R4:
          EXPECT_EQ(dst.fltVal, float(c.expected));
          break;
        case VT_BOOL:
          EXPECT_EQ(dst.boolVal, VARIANT_BOOL(c.expected));
          break;
        case VT_BSTR:
          EXPECT_EQ(std::u16string(dst.bstrVal), c.expectedText);
          break;
        // The other target types appear only in rows that expect a failure.
        default:
          break;
      }
    } else {
      // A failed conversion leaves the destination empty, so clearing it below has nothing to
      // free.
      EXPECT_EQ(dst.vt, VT_EMPTY);
    }
    VariantClear(&src);
    VariantClear(&dst);
  }
}

TEST(VariantTest, ChangeTypeInPlaceAndByReference) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"17");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // frees the string it read
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 17);

  VARIANT_BOOL value = VARIANT_TRUE;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BOOL | VT_BYREF;
  ref.pboolVal = &value;
  // The flag asks for the word, where the table above, converting without it, gets "-1". The value
  // is read through the pointer in the source.
  ASSERT_EQ(VariantChangeType(&v, &ref, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(v.bstrVal), u"True");
  VariantClear(&v);
  VariantClear(&ref);  // a reference owns nothing

  OleCounted object;
  object.dispatch = false;
  v.vt = VT_UNKNOWN;
  // Borrows the object without AddRef, so this variant is not cleared at the end: that would
  // release the test's own reference.
  v.punkVal = &object;
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
  object.dispatch = true;
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_DISPATCH), S_OK);
  // The successful conversion holds a reference through the new pointer, which clearing the result
  // gives back.
  EXPECT_EQ(object.refs, 2u);
  VariantClear(&out);
  EXPECT_EQ(object.refs, 1u);
}

}  // namespace
