// Type libraries: the description a module carries of its types (written by the build-time
// generator from the module's IDL file), the ITypeLib and ITypeInfo views that hosts read it
// through, and its registration. Late binding goes through the *registered* library:
// LoadRegTypeLib finds the module path under HKCR\TypeLib and loads the description from it.
#pragma once

#include "platform/oleauto.h"

typedef DWORD HREFTYPE;

enum TYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD,
  TKIND_MODULE,
  TKIND_INTERFACE,
  TKIND_DISPATCH,
  TKIND_COCLASS,
  TKIND_ALIAS,
  TKIND_UNION,
  TKIND_MAX
};

enum TYPEFLAGS {
  TYPEFLAG_FAPPOBJECT = 0x1,
  TYPEFLAG_FCANCREATE = 0x2,
  TYPEFLAG_FLICENSED = 0x4,
  TYPEFLAG_FPREDECLID = 0x8,
  TYPEFLAG_FHIDDEN = 0x10,
  TYPEFLAG_FCONTROL = 0x20,
  TYPEFLAG_FDUAL = 0x40,
  TYPEFLAG_FNONEXTENSIBLE = 0x80,
  TYPEFLAG_FOLEAUTOMATION = 0x100,
  TYPEFLAG_FRESTRICTED = 0x200,
  TYPEFLAG_FAGGREGATABLE = 0x400,
  TYPEFLAG_FREPLACEABLE = 0x800,
  TYPEFLAG_FDISPATCHABLE = 0x1000,
};

enum INVOKEKIND {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8
};
enum FUNCKIND { FUNC_VIRTUAL, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
enum VARKIND { VAR_PERINSTANCE, VAR_STATIC, VAR_CONST, VAR_DISPATCH };
enum CALLCONV { CC_STDCALL = 4 };
enum SYSKIND { SYS_WIN16, SYS_WIN32, SYS_MAC, SYS_WIN64 };

#define PARAMFLAG_NONE 0x0
#define PARAMFLAG_FIN 0x1
#define PARAMFLAG_FOUT 0x2
#define PARAMFLAG_FLCID 0x4
#define PARAMFLAG_FRETVAL 0x8
#define PARAMFLAG_FOPT 0x10

#define IMPLTYPEFLAG_FDEFAULT 0x1
#define IMPLTYPEFLAG_FSOURCE 0x2

#define LIBFLAG_FCONTROL 0x2

#define TYPE_E_REGISTRYACCESS ((HRESULT)0x8002801C)
#define TYPE_E_LIBNOTREGISTERED ((HRESULT)0x8002801D)
#define TYPE_E_ELEMENTNOTFOUND ((HRESULT)0x8002802B)
#define TYPE_E_CANTLOADLIBRARY ((HRESULT)0x80029C4A)

// What GetTypeAttr, GetFuncDesc and GetVarDesc hand out (each freed with its Release call).
struct TYPEDESC {
  const TYPEDESC* lptdesc;  // VT_PTR: the pointed-to type
  HREFTYPE hreftype;        // VT_USERDEFINED: the referenced type
  VARTYPE vt;
};
struct PARAMDESC {
  void* pparamdescex;
  USHORT wParamFlags;
};
struct ELEMDESC {
  TYPEDESC tdesc;
  PARAMDESC paramdesc;
};
struct TYPEATTR {
  GUID guid;
  LCID lcid;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;
};
struct FUNCDESC {
  MEMBERID memid;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};
struct VARDESC {
  MEMBERID memid;
  union {
    ULONG oInst;          // VAR_PERINSTANCE: offset in the record
    VARIANT* lpvarValue;  // VAR_CONST: the value
  };
  ELEMDESC elemdescVar;
  WORD wVarFlags;
  VARKIND varkind;
};
struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

// ---- The description a module carries (static data made by the generator) ----

// A type in a description. `ref` is the index of a type in the same library for
// VT_USERDEFINED, or -1 for a type outside it (the IDispatch or IUnknown base).
struct KLTypeRef {
  VARTYPE vt;
  uint8_t pointers;  // levels of VT_PTR around it
  int16_t ref;
};

struct KLParamDesc {
  const char16_t* name;  // null for an unnamed parameter
  KLTypeRef type;
  USHORT flags;  // PARAMFLAG_*
};

struct KLFuncDesc {
  const char16_t* name;
  const char16_t* help;  // null: none
  MEMBERID memid;
  INVOKEKIND invkind;
  const KLParamDesc* params;
  SHORT paramCount;
  KLTypeRef result;
};

struct KLVarDesc {
  const char16_t* name;
  const char16_t* help;
  MEMBERID memid;
  KLTypeRef type;
  LONG value;    // enumeration constants
  ULONG offset;  // record fields
};

struct KLImplDesc {
  int16_t ref;                   // base or implemented interface; -1 outside the library
  const char16_t* externalName;  // name of a type outside the library
  int flags;                     // IMPLTYPEFLAG_*
};

// Late-bound call of one member on an interface pointer of this type.
typedef HRESULT (*KLInvokeFn)(void* instance, DISPID id, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

struct KLTypeInfoDesc {
  TYPEKIND kind;
  const char16_t* name;
  const char16_t* help;
  GUID guid;   // GUID_NULL: none
  WORD flags;  // TYPEFLAG_*
  const KLFuncDesc* funcs;
  WORD funcCount;
  const KLVarDesc* vars;
  WORD varCount;
  const KLImplDesc* impls;
  WORD implCount;
  WORD vtableSlots;    // first member's slot = slots of the base interfaces
  ULONG instanceSize;  // records
  KLTypeRef aliasOf;   // TKIND_ALIAS
  KLInvokeFn invoke;   // dual interfaces and dispinterfaces implemented by the module
};

struct KLTypeLibDesc {
  const char16_t* name;
  const char16_t* help;
  GUID libid;
  WORD major;
  WORD minor;
  LCID lcid;
  const KLTypeInfoDesc* types;
  UINT typeCount;
};

// ---- Interfaces ----

struct ITypeLib;
struct ITypeComp;

inline constexpr IID IID_ITypeInfo = {
    0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ITypeLib = {
    0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct ITypeInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attr) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** desc) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** desc) = 0;
  // The member's name followed by its parameter names.
  virtual HRESULT STDMETHODCALLTYPE GetNames(MEMBERID id, BSTR* names, UINT maxNames,
                                             UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* ref) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) = 0;
  // Names compare case-insensitively; the first is a member, the rest its parameters.
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(void* instance, MEMBERID id, WORD flags,
                                           DISPPARAMS* params, VARIANT* result,
                                           EXCEPINFO* excepInfo, UINT* argErr) = 0;
  // MEMBERID_NIL (-1) asks about the type itself.
  virtual HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc,
                                                     DWORD* helpContext, BSTR* helpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID id, INVOKEKIND kind, BSTR* dll, BSTR* name,
                                                WORD* ordinal) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID id, INVOKEKIND kind,
                                                    void** address) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMops(MEMBERID id, BSTR* mops) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
  virtual void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) = 0;
  virtual void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) = 0;
  virtual void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* desc) = 0;
};

#define MEMBERID_NIL DISPID_UNKNOWN

struct ITypeLib : public IUnknown {
  virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attr) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) = 0;
  // index -1 asks about the library itself.
  virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* doc,
                                                     DWORD* helpContext, BSTR* helpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG hash, BOOL* found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos,
                                             MEMBERID* ids, USHORT* found) = 0;
  virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) = 0;
};

// ---- Functions ----

// Wraps a description in an ITypeLib. `module` (a dlopen handle, or null) is closed when the
// last reference to the library and its type infos goes.
HRESULT KLCreateTypeLib(const KLTypeLibDesc* desc, void* module, ITypeLib** lib);

// Loads type library resource 1 of the module file at `path` (UTF-16).
HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib);

// Loads the library registered under HKCR\TypeLib\{libid}\major.minor.
// TYPE_E_LIBNOTREGISTERED when it is not registered.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib);

// Registers the library (TypeLib key with the module path, and the Interface keys of its
// dual, automation and dispatch interfaces) machine-wide, or for the current user under
// HKCU\Software\Classes. Unregistration removes exactly those keys again.
HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir);
HRESULT RegisterTypeLibForUser(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir);
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
HRESULT UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
