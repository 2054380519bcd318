// The type library carried by the module and late binding through the registered library.
#include <vector>

#include "tests/com/com_test_support.h"

namespace kltest {
namespace {

// Takes over the string: the text is copied before SysFreeString, so the caller must not use the
// BSTR afterwards. The length comes from SysStringLen, which keeps embedded nulls. A null BSTR
// gives an empty string, and SysFreeString accepts null.
std::u16string TakeText(BSTR text) {
  std::u16string out = text ? std::u16string(text, SysStringLen(text)) : u"";
  SysFreeString(text);
  return out;
}

// Loads the type library straight from the module's path for each test. Tests that need the
// library in the registry call m_.DllRegisterServer() themselves, so what happens before
// registration can be tested too.
class TypeLibTest : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    // A fatal failure here skips the test body but TearDown still runs, with lib_ null.
    ASSERT_EQ(LoadTypeLib(ModulePath().c_str(), &lib_), S_OK);
  }
  void TearDown() override {
    if (lib_) lib_->Release();
    ComTest::TearDown();
  }

  // The caller owns the returned reference and must release it. EXPECT_EQ is used because the
  // ASSERT_ macros return without a value and do not compile in a function that returns one.
  ITypeInfo* Info(UINT index) {
    ITypeInfo* info = nullptr;
    EXPECT_EQ(lib_->GetTypeInfo(index, &info), S_OK);
    return info;
  }

  // A new object of `clsid`, asked for IDispatch.
  IDispatch* Create(REFCLSID clsid) {
    // Asks the module for its class factory directly instead of going through the registry, so
    // objects can be made before DllRegisterServer has run. The caller owns the result, which
    // stays null when there is no factory or creation fails.
    IClassFactory* factory = nullptr;
    EXPECT_EQ(m_.DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    IDispatch* dispatch = nullptr;
    if (factory) {
      EXPECT_EQ(
          factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch)),
          S_OK);
      // The factory is needed only for the creation; the object lives on its own reference.
      factory->Release();
    }
    return dispatch;
  }

  ITypeLib* lib_ = nullptr;
};

TEST_F(TypeLibTest, ListsItsTypesInOrder) {
  struct Entry {
    TYPEKIND kind;
    const char16_t* name;
  };
  // The position in this table is the type's index in the library. The Enumerations test relies on
  // the same order through its alias indexes 0, 12, 14, 16 and 18. Dual interfaces such as
  // IKelvoDoc are reported as TKIND_DISPATCH, not TKIND_INTERFACE.
  const Entry entries[] = {
      {TKIND_ALIAS, u"KELVO_ERROR"},
      {TKIND_ENUM, u"_KELVO_ERROR"},
      {TKIND_DISPATCH, u"IKelvoAnnot"},
      {TKIND_DISPATCH, u"IKelvoPage"},
      {TKIND_DISPATCH, u"IKelvoDoc"},
      {TKIND_INTERFACE, u"IStream"},
      {TKIND_INTERFACE, u"ISequentialStream"},
      {TKIND_RECORD, u"_LARGE_INTEGER"},
      {TKIND_RECORD, u"_ULARGE_INTEGER"},
      {TKIND_RECORD, u"tagSTATSTG"},
      {TKIND_RECORD, u"_FILETIME"},
      {TKIND_COCLASS, u"KelvoDoc"},
      {TKIND_ALIAS, u"KELVO_VIEWMODE"},
      {TKIND_ENUM, u"_KELVO_VIEWMODE"},
      {TKIND_ALIAS, u"KELVO_TOOL"},
      {TKIND_ENUM, u"_KELVO_TOOL"},
      {TKIND_ALIAS, u"KELVO_SEARCHDIR"},
      {TKIND_ENUM, u"_KELVO_SEARCHDIR"},
      {TKIND_ALIAS, u"KELVO_VIEWOP"},
      {TKIND_ENUM, u"_KELVO_VIEWOP"},
      {TKIND_DISPATCH, u"IKelvoViewer"},
      {TKIND_DISPATCH, u"_IKelvoViewerEvents"},
      {TKIND_COCLASS, u"KelvoViewer"},
      {TKIND_DISPATCH, u"IKelvoOutline"},
      {TKIND_DISPATCH, u"_IKelvoOutlineEvents"},
      {TKIND_COCLASS, u"KelvoOutline"},
      {TKIND_COCLASS, u"KelvoPage"},
      {TKIND_COCLASS, u"KelvoAnnot"},
  };
  // Fatal, because the loop below walks exactly 28 table rows; adding a type means changing the
  // table and both counts.
  ASSERT_EQ(lib_->GetTypeInfoCount(), 28u);
  for (UINT i = 0; i < 28; ++i) {
    TYPEKIND kind;
    ASSERT_EQ(lib_->GetTypeInfoType(i, &kind), S_OK);
    EXPECT_EQ(kind, entries[i].kind) << i;
    BSTR name = nullptr;
    ASSERT_EQ(lib_->GetDocumentation(INT(i), &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(TakeText(name), entries[i].name) << i;
  }
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_KelvoLib));
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->lcid, 0x409u);
  // The attributes belong to the library and go back through its own release call, after the last
  // read of them.
  lib_->ReleaseTLibAttr(attr);
  BSTR name = nullptr;
  // Index -1 stands for the library itself rather than for one of its types.
  ASSERT_EQ(lib_->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(TakeText(name), u"KelvoLib");
}

TEST_F(TypeLibTest, Enumerations) {
  struct Enum {
    // Index of the alias in the library, as listed in ListsItsTypesInOrder. The enumeration behind
    // it is reached through the alias, not by an index.
    UINT alias;
    const char16_t* help;
    std::vector<std::pair<std::u16string, LONG>> members;
  };
  const Enum enums[] = {
      {0,
       u"PDF Error code",
       {{u"KLERR_OK", 0},
        {u"KLERR_BAD_FORMAT", 1},
        {u"KLERR_ENCRYPT", 2},
        {u"KLERR_ENCRYPT_UNKNOWN", 3},
        {u"KLERR_NO_PAGES", 4},
        {u"KLERR_RENDER_ERROR", 5},
        {u"KLERR_RENDER_CANCEL", 6}}},
      {12,
       u"PDF View mode",
       {{u"KLVM_UNKNOWN", 0},
        {u"KLVM_SINGLE", 1},
        {u"KLVM_CONTINOUS", 2},
        {u"KLVM_DUAL", 3},
        {u"KLVM_DUAL_CONTINOUS", 4}}},
      {14, u"PDF Tool", {{u"TOOL_DRAG", 0}, {u"TOOL_SELECT", 1}}},
      {16, u"PDF Search Direction", {{u"SEARCH_DOWN", 0}, {u"SEARCH_UP", 1}}},
      {18,
       u"PDF View Operation",
       {{u"VOP_NONE", 0},
        {u"VOP_MOVEUP", 1},
        {u"VOP_MOVEDOWN", 2},
        {u"VOP_MOVELEFT", 3},
        {u"VOP_MOVERIGHT", 4},
        {u"VOP_PAGEUP", 5},
        {u"VOP_PAGEDOWN", 6},
        {u"VOP_HOME", 7},
        {u"VOP_END", 8}}},
  };
  std::vector<GUID> aliasGuids;
  for (const Enum& e : enums) {
    // The alias carries the GUID and the help string, and names the enumeration.
    ITypeInfo* alias = Info(e.alias);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(alias->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_ALIAS);
    EXPECT_FALSE(IsEqualGUID(attr->guid, GUID_NULL));
    aliasGuids.push_back(attr->guid);
    ASSERT_EQ(attr->tdescAlias.vt, VT_USERDEFINED);
    // Copied out because attr is gone after ReleaseTypeAttr. The handle has meaning only for the
    // type info that gave it, so alias must stay alive until GetRefTypeInfo has resolved it.
    HREFTYPE ref = attr->tdescAlias.hreftype;
    alias->ReleaseTypeAttr(attr);
    BSTR help = nullptr;
    ASSERT_EQ(alias->GetDocumentation(MEMBERID_NIL, nullptr, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(TakeText(help), e.help);

    ITypeInfo* info = nullptr;
    ASSERT_EQ(alias->GetRefTypeInfo(ref, &info), S_OK);
    alias->Release();
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_ENUM);
    // The enumeration itself carries no GUID; only its alias does.
    EXPECT_TRUE(IsEqualGUID(attr->guid, GUID_NULL));
    // Fatal, because the loop reads one expected member for each index and a different count would
    // pair them wrongly or leave some unchecked.
    ASSERT_EQ(attr->cVars, e.members.size());
    info->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < e.members.size(); ++i) {
      VARDESC* var = nullptr;
      ASSERT_EQ(info->GetVarDesc(i, &var), S_OK);
      EXPECT_EQ(var->varkind, VAR_CONST);
      // The union member lVal may be read only once the type is known to be VT_I4.
      ASSERT_EQ(var->lpvarValue->vt, VT_I4);
      EXPECT_EQ(var->lpvarValue->lVal, e.members[i].second);
      BSTR name = nullptr;
      UINT count = 0;
      // A constant has no parameters, so one slot is enough for its name.
      ASSERT_EQ(info->GetNames(var->memid, &name, 1, &count), S_OK);
      EXPECT_EQ(count, 1u);
      EXPECT_EQ(TakeText(name), e.members[i].first);
      info->ReleaseVarDesc(var);
    }
    info->Release();
  }
  // Each enumeration has a GUID of its own.
  for (size_t i = 0; i < aliasGuids.size(); ++i) {
    // Starting at i + 1 compares each pair once and never a GUID with itself: five aliases make
    // ten comparisons.
    for (size_t j = i + 1; j < aliasGuids.size(); ++j) {
      EXPECT_FALSE(IsEqualGUID(aliasGuids[i], aliasGuids[j]));
    }
  }
}

TEST_F(TypeLibTest, CoclassesAndTheControlFlag) {
  struct Coclass {
    // Used only to label a failure; the lookup goes by CLSID.
    UINT index;
    const CLSID* clsid;
    bool control;
    const IID* defaultInterface;
    // The event interface, or null for a class that fires no events.
    const IID* source;
  };
  const Coclass classes[] = {
      {11, &CLSID_KelvoDoc, false, &IID_IKelvoDoc, nullptr},
      {22, &CLSID_KelvoViewer, true, &IID_IKelvoViewer, &DIID__IKelvoViewerEvents},
      {25, &CLSID_KelvoOutline, true, &IID_IKelvoOutline, &DIID__IKelvoOutlineEvents},
      {26, &CLSID_KelvoPage, false, &IID_IKelvoPage, nullptr},
      {27, &CLSID_KelvoAnnot, false, &IID_IKelvoAnnot, nullptr},
  };
  for (const Coclass& c : classes) {
    ITypeInfo* info = nullptr;
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(*c.clsid, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FCANCREATE);
    EXPECT_EQ((attr->wTypeFlags & TYPEFLAG_FCONTROL) != 0, c.control) << c.index;
    // A class with events implements two interfaces, the default one and the source; the others
    // implement just the default one.
    ASSERT_EQ(attr->cImplTypes, c.source ? 2 : 1);
    info->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < (c.source ? 2u : 1u); ++i) {
      INT flags = 0;
      HREFTYPE ref = 0;
      ASSERT_EQ(info->GetImplTypeFlags(i, &flags), S_OK);
      // The handle is resolved through info, the type info that issued it, so info is released
      // only after the loop.
      ASSERT_EQ(info->GetRefTypeOfImplType(i, &ref), S_OK);
      ITypeInfo* itf = nullptr;
      ASSERT_EQ(info->GetRefTypeInfo(ref, &itf), S_OK);
      TYPEATTR* itfAttr = nullptr;
      ASSERT_EQ(itf->GetTypeAttr(&itfAttr), S_OK);
      EXPECT_TRUE(IsEqualGUID(itfAttr->guid, i == 0 ? *c.defaultInterface : *c.source));
      // Index 0 is the default interface for callers and index 1 the default source for events.
      // For KelvoViewer that means IKelvoViewer with FDEFAULT alone, then _IKelvoViewerEvents with
      // FDEFAULT and FSOURCE.
      EXPECT_EQ(flags,
                i == 0 ? IMPLTYPEFLAG_FDEFAULT : IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
      // Dual interfaces are dual; event interfaces are pure dispinterfaces.
      EXPECT_EQ((itfAttr->wTypeFlags & TYPEFLAG_FDUAL) != 0, i == 0);
      itf->ReleaseTypeAttr(itfAttr);
      itf->Release();
    }
    info->Release();
  }
}

TEST_F(TypeLibTest, MembersOfIKelvoDoc) {
  ITypeInfo* info = nullptr;
  ASSERT_EQ(lib_->GetTypeInfoOfGuid(IID_IKelvoDoc, &info), S_OK);
  struct Member {
    DISPID id;
    const char16_t* name;
    INVOKEKIND kind;
    // The parameter names in declared order, without the member's own name but with the one that
    // returns the result.
    std::vector<std::u16string> params;
  };
  const Member members[] = {
      {1, u"OpenPath", INVOKE_FUNC, {u"path", u"password", u"ret"}},
      {2, u"OpenStream", INVOKE_FUNC, {u"stream", u"password", u"ret"}},
      {3, u"SaveAs", INVOKE_FUNC, {u"path", u"ret"}},
      {4, u"Close", INVOKE_FUNC, {}},
      {5, u"GetPageWidth", INVOKE_FUNC, {u"pageno", u"ret"}},
      {6, u"GetPageHeight", INVOKE_FUNC, {u"pageno", u"ret"}},
      {7, u"PageCount", INVOKE_PROPERTYGET, {u"pVal"}},
      {8, u"Writeable", INVOKE_PROPERTYGET, {u"pVal"}},
      {9, u"RenderPage", INVOKE_FUNC, {u"pageno", u"bmp_file", u"scale", u"ret"}},
      {10, u"GetMeta", INVOKE_FUNC, {u"tag", u"ret"}},
      {11, u"GetPage", INVOKE_FUNC, {u"pageno", u"page"}},
      {12, u"Save", INVOKE_FUNC, {u"ret"}},
  };
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->cFuncs, 12);
  // The mask leaves out other type flags, so only these three are required and any further flag is
  // tolerated.
  EXPECT_EQ(attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION),
            TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION);
  info->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < 12; ++i) {
    FUNCDESC* func = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &func), S_OK);
    EXPECT_EQ(func->memid, members[i].id);
    EXPECT_EQ(func->invkind, members[i].kind);
    // Eight slots leave room to spare: the longest entry, RenderPage, fills five with its own name
    // and four parameters.
    BSTR names[8] = {};
    UINT count = 0;
    ASSERT_EQ(info->GetNames(func->memid, names, 8, &count), S_OK);
    // GetNames puts the member's name first, hence the + 1 here and the p - 1 below. Close,
    // without parameters, gives a count of 1.
    ASSERT_EQ(count, members[i].params.size() + 1);
    EXPECT_EQ(TakeText(names[0]), members[i].name);
    for (UINT p = 1; p < count; ++p) EXPECT_EQ(TakeText(names[p]), members[i].params[p - 1]);
    // The last parameter is the result where there is one.
    if (func->cParams > 0 && members[i].id != 4) {
      EXPECT_TRUE(func->lprgelemdescParam[func->cParams - 1].paramdesc.wParamFlags &
                  PARAMFLAG_FRETVAL);
    }
    info->ReleaseFuncDesc(func);
  }
  BSTR help = nullptr;
  // The argument is a member id, not a function index: RenderPage has id 9 but sits at index 8.
  ASSERT_EQ(info->GetDocumentation(9, nullptr, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(TakeText(help),
            u"render page to a BMP file, PageWidth * Scale or PageHeight * Scale value shall in "
            u"range [128, 4096], otherwise return false.");
  ASSERT_EQ(info->GetDocumentation(4, nullptr, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(TakeText(help),
            u"This function to close PDF file, to careful, when the PDFDoc object is attached to "
            u"PDFViewer, plz close PDFViewer first.");
  ASSERT_EQ(info->GetDocumentation(1, nullptr, &help, nullptr, nullptr), S_OK);
  // A member without help gives a null BSTR. The variable still held the string freed just before,
  // so this also shows that the call wrote its out parameter.
  EXPECT_EQ(help, nullptr);
  info->Release();
}

TEST_F(TypeLibTest, FindsTypesAndNames) {
  ITypeInfo* info = nullptr;
  const GUID unknown = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(lib_->GetTypeInfoOfGuid(unknown, &info), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(info, nullptr);
  // One past the last valid index, 27.
  EXPECT_EQ(lib_->GetTypeInfo(28, &info), TYPE_E_ELEMENTNOTFOUND);

  BOOL found = FALSE;
  // The lookup ignores case: the library spells this name PageCount.
  ASSERT_EQ(lib_->IsName(const_cast<LPOLESTR>(u"pagecount"), 0, &found), S_OK);
  EXPECT_TRUE(found);
  ASSERT_EQ(lib_->IsName(const_cast<LPOLESTR>(u"KELVO_TOOL"), 0, &found), S_OK);
  EXPECT_TRUE(found);
  ASSERT_EQ(lib_->IsName(const_cast<LPOLESTR>(u"NoSuchName"), 0, &found), S_OK);
  EXPECT_FALSE(found);

  // PDFOpen is a member of both controls' interfaces.
  ITypeInfo* infos[4] = {};
  MEMBERID ids[4] = {};
  // In and out: the room in the arrays goes in, the number of hits comes out. Room for four lets
  // an unexpected third hit show up in the count.
  USHORT count = 4;
  ASSERT_EQ(lib_->FindName(const_cast<LPOLESTR>(u"PDFOpen"), 0, infos, ids, &count), S_OK);
  ASSERT_EQ(count, 2);
  for (USHORT i = 0; i < count; ++i) {
    EXPECT_EQ(ids[i], 1);
    BSTR name = nullptr;
    ASSERT_EQ(infos[i]->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
    // The hits come in library order, IKelvoViewer at index 20 before IKelvoOutline at index 23.
    EXPECT_EQ(TakeText(name), i == 0 ? u"IKelvoViewer" : u"IKelvoOutline");
    // Each hit carries a reference of its own to release.
    infos[i]->Release();
  }

  ITypeLib* other = nullptr;
  EXPECT_EQ(LoadTypeLib(u"/nonexistent/Kelvo.so", &other), TYPE_E_CANTLOADLIBRARY);
  // Must run before DllRegisterServer below, which makes the same request succeed.
  EXPECT_EQ(LoadRegTypeLib(LIBID_KelvoLib, 1, 0, 0, &other), TYPE_E_LIBNOTREGISTERED);
  ASSERT_EQ(m_.DllRegisterServer(), S_OK);
  ASSERT_EQ(LoadRegTypeLib(LIBID_KelvoLib, 1, 0, 0, &other), S_OK);
  other->Release();
  // The library is registered as version 1.0, and another major version does not match it.
  EXPECT_EQ(LoadRegTypeLib(LIBID_KelvoLib, 2, 0, 0, &other), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(TypeLibTest, LateBindingNeedsTheRegisteredLibrary) {
  IDispatch* doc = Create(CLSID_KelvoDoc);
  ASSERT_NE(doc, nullptr);
  LPOLESTR name = const_cast<LPOLESTR>(u"RenderPage");
  DISPID id = 0;
  // The object exists, since Create needs no registration, but resolving a name needs the type
  // information of the registered library.
  EXPECT_EQ(doc->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id),
            TYPE_E_LIBNOTREGISTERED);
  // Early binding goes through the table and reaches the member all the same.
  IKelvoDoc* early = nullptr;
  ASSERT_EQ(doc->QueryInterface(IID_IKelvoDoc, reinterpret_cast<void**>(&early)), S_OK);
  // Starts at -1 so that the 0 of an object with no document open is seen to have been written by
  // the call.
  LONG pages = -1;
  EXPECT_EQ(early->get_PageCount(&pages), S_OK);
  EXPECT_EQ(pages, 0);
  early->Release();
  doc->Release();
}

TEST_F(TypeLibTest, NamesResolveThroughTheRegisteredLibrary) {
  ASSERT_EQ(m_.DllRegisterServer(), S_OK);
  struct Case {
    const CLSID* clsid;
    const char16_t* name;
    DISPID id;
  };
  // Ids are per interface, so 7 is PageCount on a document and StrokeWidth on an annotation. The
  // lower-case row checks that case is ignored.
  const Case cases[] = {
      {&CLSID_KelvoDoc, u"RenderPage", 9},    {&CLSID_KelvoDoc, u"PageCount", 7},
      {&CLSID_KelvoDoc, u"pagecount", 7},     {&CLSID_KelvoAnnot, u"PopupSubj", 12},
      {&CLSID_KelvoAnnot, u"StrokeWidth", 7}, {&CLSID_KelvoViewer, u"PDFChangeView", 9},
      {&CLSID_KelvoOutline, u"PDFClose", 2},
  };
  for (const Case& c : cases) {
    IDispatch* object = Create(*c.clsid);
    ASSERT_NE(object, nullptr);
    LPOLESTR name = const_cast<LPOLESTR>(c.name);
    DISPID id = 0;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, c.id);
    object->Release();
  }
  IDispatch* doc = Create(CLSID_KelvoDoc);
  ASSERT_NE(doc, nullptr);
  // A member with its parameter names; an unknown name.
  LPOLESTR names[3] = {const_cast<LPOLESTR>(u"RenderPage"), const_cast<LPOLESTR>(u"scale"),
                       const_cast<LPOLESTR>(u"nothing")};
  DISPID ids[3];
  // The first name is the member, the others its parameters, numbered from 0: pageno 0, bmp_file
  // 1, scale 2. One unknown name fails the call, yet the names that are known still get their ids.
  EXPECT_EQ(doc->GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 9);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);
  ITypeInfo* info = nullptr;
  UINT count = 0;
  EXPECT_EQ(doc->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(doc->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), S_OK);
  BSTR docName = nullptr;
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &docName, nullptr, nullptr, nullptr), S_OK);
  // The type info describes the dispatch interface, not the coclass KelvoDoc.
  EXPECT_EQ(TakeText(docName), u"IKelvoDoc");
  info->Release();
  doc->Release();
}

TEST_F(TypeLibTest, InvokeChecksTheCallBeforeTheMember) {
  ASSERT_EQ(m_.DllRegisterServer(), S_OK);
  IDispatch* doc = Create(CLSID_KelvoDoc);
  ASSERT_NE(doc, nullptr);
  VARIANT args[3];
  // Every element must be a valid VARIANT, since all are cleared at the end whether or not they
  // were filled.
  for (VARIANT& v : args) VariantInit(&v);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  // A value no argument index here can have, so the later check for 2 proves that Invoke wrote it.
  UINT argErr = 99;

  // The call reaches the member.
  EXPECT_EQ(doc->Invoke(7, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, &argErr),
            S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 0);
  // Id 7 exists only as a property get, so asking for it as a method finds no member.
  EXPECT_EQ(doc->Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, &argErr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(doc->Invoke(99, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, &argErr),
            DISP_E_MEMBERNOTFOUND);
  // The interface argument of Invoke is reserved and must be IID_NULL; anything else is refused
  // even for a valid member.
  EXPECT_EQ(
      doc->Invoke(7, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, &argErr),
      DISP_E_UNKNOWNINTERFACE);
  // RenderPage(pageno, bmp_file, scale): arguments come last first.
  DISPPARAMS two = {args, nullptr, 2, 0};
  // Three arguments are expected, because ret is handed back through result and is not counted.
  // Two are one short.
  EXPECT_EQ(doc->Invoke(9, IID_NULL, 0, DISPATCH_METHOD, &two, &result, nullptr, &argErr),
            DISP_E_BADPARAMCOUNT);
  // In reverse order, args[2] is pageno, args[1] is bmp_file and args[0] is scale. Text that is no
  // number cannot become a page number.
  args[2].vt = VT_BSTR;
  args[2].bstrVal = SysAllocString(u"not a number");
  args[1].vt = VT_BSTR;
  args[1].bstrVal = SysAllocString(u"/tmp/out.bmp");
  args[0].vt = VT_R4;
  args[0].fltVal = 1.0f;
  DISPPARAMS three = {args, nullptr, 3, 0};
  EXPECT_EQ(doc->Invoke(9, IID_NULL, 0, DISPATCH_METHOD, &three, &result, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  // The reported index is the position in args, so the first declared parameter, pageno, is 2 and
  // not 0.
  EXPECT_EQ(argErr, 2u);
  // Frees the old string before the slot gets a new one.
  VariantClear(&args[2]);
  args[2].vt = VT_BSTR;
  // A numeric string converts to the integer pageno, so the same call now passes the type check.
  args[2].bstrVal = SysAllocString(u"3");
  // Converted arguments reach the member: whatever it answers, the dispatch layer has no
  // complaint (no DISP_E_ code).
  const HRESULT hr = doc->Invoke(9, IID_NULL, 0, DISPATCH_METHOD, &three, &result, nullptr, &argErr);
  // The upper 16 bits hold the severity and facility: DISP_E_TYPEMISMATCH, 0x80020005, gives
  // 0x8002. The cast to unsigned keeps the sign bit of a failing HRESULT from being shifted in.
  EXPECT_NE(static_cast<uint32_t>(hr) >> 16, 0x8002u) << std::hex << hr;
  VariantClear(&result);
  // Frees the two strings still held in args; the float in args[0] needs no freeing.
  for (VARIANT& v : args) VariantClear(&v);
  doc->Release();
}

}  // namespace
}  // namespace kltest
