// Argument access of the late-bound dispatch.
#include "platform/disp_args.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Expect compares the argument count and the named arguments with what a member takes. A plain
// call must have no named arguments; a property put must have its value named DISPID_PROPERTYPUT,
// and a missing or different name gives DISP_E_PARAMNOTFOUND.
TEST(DispArgsTest, CountsAndNamedArguments) {
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  DISPID put = DISPID_PROPERTYPUT;
  DISPID other = 5;
  struct Case {
    UINT cArgs;
    UINT cNamed;
    DISPID* named;
    UINT expect;
    bool propertyPut;
    HRESULT hr;
  };
  const Case cases[] = {
      {2, 0, nullptr, 2, false, S_OK},
      {1, 0, nullptr, 2, false, DISP_E_BADPARAMCOUNT},
      {2, 1, &other, 2, false, DISP_E_NONAMEDARGS},
      {1, 1, &put, 1, true, S_OK},
      {1, 0, nullptr, 1, true, DISP_E_PARAMNOTFOUND},
      {1, 1, &other, 1, true, DISP_E_PARAMNOTFOUND},
  };
  for (const Case& c : cases) {
    DISPPARAMS params = {args, c.named, c.cArgs, c.cNamed};
    KLDispArgs a(&params, nullptr);
    EXPECT_EQ(a.Expect(c.expect, c.propertyPut), c.hr) << c.cArgs << " " << c.cNamed;
  }
}

TEST(DispArgsTest, ConvertsByDeclarationPosition) {
  // Declared (long, BSTR, float, VARIANT_BOOL): the array holds them last first.
  VARIANT args[4];
  // Declared position p of four is args[3 - p], so the values set below are read back in reverse.
  for (VARIANT& v : args) VariantInit(&v);
  args[3].vt = VT_BSTR;
  args[3].bstrVal = SysAllocString(u"12");
  args[2].vt = VT_I4;
  args[2].lVal = 34;
  args[1].vt = VT_R8;
  args[1].dblVal = 0.5;
  args[0].vt = VT_I4;
  args[0].lVal = 1;
  DISPPARAMS params = {args, nullptr, 4, 0};
  // Preset to a value that no index here can have.
  UINT argErr = 99;
  {
    KLDispArgs a(&params, &argErr);
    ASSERT_EQ(a.Expect(4, false), S_OK);
    LONG i = 0;
    BSTR s = nullptr;
    FLOAT f = 0;
    VARIANT_BOOL b = 0;
    // Each value is stored in another type than the one asked for: the string 12 comes back as a
    // number, and the number 34 as a string.
    ASSERT_EQ(a.GetI4(0, &i), S_OK);
    ASSERT_EQ(a.GetBstr(1, &s), S_OK);
    ASSERT_EQ(a.GetR4(2, &f), S_OK);
    ASSERT_EQ(a.GetBool(3, &b), S_OK);
    EXPECT_EQ(i, 12);
    EXPECT_EQ(std::u16string(s), u"34");
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(b, VARIANT_TRUE);
    // A value that cannot convert names its index in the array.
    FLOAT* array = nullptr;
    EXPECT_EQ(a.GetR4Array(0, &array), DISP_E_TYPEMISMATCH);
    // Position 0 is array index 3, and position 2 below is index 1.
    EXPECT_EQ(argErr, 3u);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(a.GetInterface(2, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 1u);
  }
  // The caller's arguments are untouched.
  EXPECT_EQ(args[3].vt, VT_BSTR);
  EXPECT_EQ(args[2].vt, VT_I4);
  for (VARIANT& v : args) VariantClear(&v);
}

TEST(DispArgsTest, ArraysAndResults) {
  float dash[3] = {1, 2, 3};
  VARIANT arg;
  VariantInit(&arg);
  // A float array travels as a pointer to its first element; the VARIANT carries no length.
  arg.vt = VT_R4 | VT_BYREF;
  arg.pfltVal = dash;
  DISPPARAMS params = {&arg, nullptr, 1, 0};
  KLDispArgs a(&params, nullptr);
  FLOAT* got = nullptr;
  ASSERT_EQ(a.GetR4Array(0, &got), S_OK);
  // The caller's own array comes back, not a copy.
  EXPECT_EQ(got, dash);

  VARIANT result;
  VariantInit(&result);
  // The result takes over the string, so the test does not free it separately.
  KLDispReturnBstr(&result, SysAllocString(u"x"));
  EXPECT_EQ(result.vt, VT_BSTR);
  KLDispReturnBool(&result, VARIANT_TRUE);  // the string is freed first
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  KLDispReturnBstr(nullptr, SysAllocString(u"dropped"));  // freed, not leaked
  VariantClear(&result);
}

}  // namespace
