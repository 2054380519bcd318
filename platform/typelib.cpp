/*
 * Serves ITypeLib and ITypeInfo from a static description table, either handed to KLCreateTypeLib
 * or found by LoadTypeLib among the resources of a module it opens. A library object creates type
 * info objects on request, and each of those holds a reference to the library, so the table and
 * the module behind it outlive every view of them. Names, ids and type references are resolved by
 * linear searches or index checks over the table. Attribute and descriptor structs are built
 * afresh per call in calloc memory and go back through the matching Release method, while strings
 * go out as BSTRs the caller frees.
 */
#include "platform/typelib.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/com_activation.h"
#include "platform/module_resources.h"

namespace {

// Folds ASCII letters only, so names that differ in the case of an accented or non-Latin letter
// count as different.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// A null on either side matches nothing, so an unnamed parameter can never be found by name.
bool SameName(const char16_t* a, const char16_t* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b) {
    if (Fold(*a) != Fold(*b)) return false;
  }
  // The loop stops at the first terminator, so the names are equal only if both ended there:
  // "Open" against "OpenAs" compares 0 with 'A' and fails.
  return *a == *b;
}

// A null out pointer means the caller does not want the string, and null text yields a null BSTR;
// both succeed. Only a failed allocation is an error.
HRESULT OutString(const char16_t* text, BSTR* out) {
  if (!out) return S_OK;
  *out = nullptr;
  if (!text) return S_OK;
  *out = SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The answer of GetDocumentation: a name and a help string, no help context or file. On failure
// nothing is handed out.
HRESULT OutDocumentation(const char16_t* n, const char16_t* h, BSTR* name, BSTR* doc, DWORD* helpContext,
                         BSTR* helpFile) {
  if (helpContext) *helpContext = 0;
  if (helpFile) *helpFile = nullptr;
  HRESULT hr = OutString(n, name);
  if (SUCCEEDED(hr)) hr = OutString(h, doc);
  // A failure here can come from the second string after the first was already allocated, so the
  // name is taken back; freeing a null BSTR is harmless.
  if (FAILED(hr) && name) {
    SysFreeString(*name);
    *name = nullptr;
  }
  return hr;
}

// Up to two pointer levels, plus the base type.
constexpr int kTypeDepth = 3;

// Writes a type as a linked chain into an array of kTypeDepth entries that the caller owns. With
// one pointer level, chain[0] is VT_PTR pointing at chain[1], which holds the base type. The links
// are addresses inside that array, so they are valid only as long as the array is.
void FillType(const KLTypeRef& ref, TYPEDESC* chain) {
  // Deeper pointers are cut to two levels so that the base type still fits in the last entry: 5
  // levels become 2, and the base lands in chain[2].
  int levels = ref.pointers < kTypeDepth ? ref.pointers : kTypeDepth - 1;
  for (int i = 0; i < levels; ++i) {
    chain[i].vt = VT_PTR;
    chain[i].hreftype = 0;
    chain[i].lptdesc = &chain[i + 1];
  }
  chain[levels].vt = ref.vt;
  chain[levels].lptdesc = nullptr;
  // A type outside the library gets the all-ones handle, which GetRefTypeInfo turns down because
  // it is no valid type index.
  chain[levels].hreftype = ref.ref >= 0 ? HREFTYPE(ref.ref) : HREFTYPE(0xFFFFFFFFu);
}

class CKLTypeLib;

// View of one type in the library's table. It owns no description data: desc_ refers straight into
// the table, and the reference held on lib_ keeps that table in place.
class CKLTypeInfo final : public ITypeInfo {
 public:
  CKLTypeInfo(CKLTypeLib* lib, UINT index);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITypeInfo)) {
      *ppv = static_cast<ITypeInfo*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attr) override {
    if (!attr) return E_INVALIDARG;
    // calloc leaves every field not set below at zero, which the caller sees as "none".
    auto* a = static_cast<TYPEATTR*>(calloc(1, sizeof(TYPEATTR)));
    if (!a) return E_OUTOFMEMORY;
    a->guid = desc_.guid;
    a->lcid = 0;
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    a->cbSizeInstance = desc_.kind == TKIND_RECORD ? desc_.instanceSize : sizeof(void*);
    a->typekind = desc_.kind;
    a->cFuncs = desc_.funcCount;
    a->cVars = desc_.varCount;
    a->cImplTypes = desc_.implCount;
    // Size in bytes of the whole vtable, inherited slots included: with 8-byte pointers, 7 base
    // slots and 3 functions give (7 + 3) * 8 = 80.
    a->cbSizeVft = WORD((desc_.vtableSlots + desc_.funcCount) * sizeof(void*));
    a->cbAlignment = sizeof(void*);
    a->wTypeFlags = desc_.flags;
    a->wMajorVerNum = LibDesc().major;
    a->wMinorVerNum = LibDesc().minor;
    if (desc_.kind == TKIND_ALIAS) {
      TYPEDESC chain[kTypeDepth];
      FillType(desc_.aliasOf, chain);
      a->tdescAlias = chain[0];
      // The chain is a local array, so a link into it would dangle once this method returns. For
      // an alias of a pointer type the caller therefore sees VT_PTR without the pointed-to type.
      a->tdescAlias.lptdesc = nullptr;
    }
    *attr = a;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) override {
    if (comp) *comp = nullptr;
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (index >= desc_.funcCount) return TYPE_E_ELEMENTNOTFOUND;
    const KLFuncDesc& f = desc_.funcs[index];
    // One block: the FUNCDESC, its ELEMDESCs, then a type chain per ELEMDESC (result last).
    size_t n = size_t(f.paramCount);
    // Each of the n parameters and the result gets its own chain of kTypeDepth entries. For two
    // parameters that makes 3 * 3 = 9 TYPEDESCs, with the result's chain starting at entry 6.
    size_t bytes =
        sizeof(FUNCDESC) + n * sizeof(ELEMDESC) + (n + 1) * kTypeDepth * sizeof(TYPEDESC);
    auto* block = static_cast<uint8_t*>(calloc(1, bytes));
    if (!block) return E_OUTOFMEMORY;
    auto* fd = reinterpret_cast<FUNCDESC*>(block);
    auto* params = reinterpret_cast<ELEMDESC*>(block + sizeof(FUNCDESC));
    auto* chains = reinterpret_cast<TYPEDESC*>(block + sizeof(FUNCDESC) + n * sizeof(ELEMDESC));
    for (size_t i = 0; i < n; ++i) {
      FillType(f.params[i].type, chains + i * kTypeDepth);
      // Copies only the head of the chain; its lptdesc still points at the next entry in the same
      // block, so the whole description stays valid until ReleaseFuncDesc frees the block.
      params[i].tdesc = chains[i * kTypeDepth];
      params[i].paramdesc.wParamFlags = f.params[i].flags;
    }
    FillType(f.result, chains + n * kTypeDepth);
    fd->memid = f.memid;
    fd->lprgelemdescParam = n ? params : nullptr;
    fd->funckind = desc_.kind == TKIND_DISPATCH ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
    fd->invkind = f.invkind;
    fd->callconv = CC_STDCALL;
    fd->cParams = f.paramCount;
    fd->cParamsOpt = 0;
    // Byte offset of the function in the vtable, counted after the inherited slots: with 8-byte
    // pointers, function 2 after 7 base slots is at (7 + 2) * 8 = 72. Dispinterface members are
    // reached by id and report 0.
    fd->oVft =
        desc_.kind == TKIND_DISPATCH ? 0 : SHORT((desc_.vtableSlots + index) * sizeof(void*));
    fd->elemdescFunc.tdesc = chains[n * kTypeDepth];
    *out = fd;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (index >= desc_.varCount) return TYPE_E_ELEMENTNOTFOUND;
    const KLVarDesc& v = desc_.vars[index];
    // As with GetFuncDesc, the constant's VARIANT and the type chain share the VARDESC's block, so
    // one free in ReleaseVarDesc disposes of everything.
    size_t bytes = sizeof(VARDESC) + sizeof(VARIANT) + kTypeDepth * sizeof(TYPEDESC);
    auto* block = static_cast<uint8_t*>(calloc(1, bytes));
    if (!block) return E_OUTOFMEMORY;
    auto* vd = reinterpret_cast<VARDESC*>(block);
    auto* value = reinterpret_cast<VARIANT*>(block + sizeof(VARDESC));
    auto* chain = reinterpret_cast<TYPEDESC*>(block + sizeof(VARDESC) + sizeof(VARIANT));
    FillType(v.type, chain);
    vd->memid = v.memid;
    vd->elemdescVar.tdesc = chain[0];
    // lpvarValue and oInst share a union, so exactly one of them is written, and varkind tells the
    // caller which. Enumeration constants go out as a VT_I4 value, which owns no memory to clear.
    if (desc_.kind == TKIND_ENUM) {
      value->vt = VT_I4;
      value->lVal = v.value;
      vd->lpvarValue = value;
      vd->varkind = VAR_CONST;
    } else {
      vd->oInst = v.offset;
      vd->varkind = desc_.kind == TKIND_DISPATCH ? VAR_DISPATCH : VAR_PERINSTANCE;
    }
    *out = vd;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID id, BSTR* names, UINT maxNames,
                                     UINT* count) override {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    // The names are gathered first as plain pointers into the table, so BSTRs are allocated only
    // for those that fit the caller's array. At most 64 names are considered, the member's own
    // among them.
    const char16_t* list[64];
    UINT n = 0;
    if (const KLFuncDesc* f = FindFunc(id)) {
      list[n++] = f->name;
      for (SHORT i = 0; i < f->paramCount && n < 64; ++i) {
        // Unnamed parameters are skipped, so a name's place in the result need not be the
        // parameter's position.
        if (f->params[i].name) list[n++] = f->params[i].name;
      }
    } else if (const KLVarDesc* v = FindVar(id)) {
      list[n++] = v->name;
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    for (UINT i = 0; i < n && i < maxNames; ++i) {
      HRESULT hr = OutString(list[i], &names[i]);
      if (FAILED(hr)) {
        // Names already allocated are freed here, as the caller gets an error and must not free
        // them itself.
        for (UINT j = 0; j < i; ++j) SysFreeString(names[j]);
        return hr;
      }
      ++*count;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
    if (!ref) return E_INVALIDARG;
    if (index >= desc_.implCount) return TYPE_E_ELEMENTNOTFOUND;
    int16_t r = desc_.impls[index].ref;
    *ref = r >= 0 ? HREFTYPE(r) : HREFTYPE(0xFFFFFFFFu);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) override {
    if (!flags) return E_INVALIDARG;
    if (index >= desc_.implCount) return TYPE_E_ELEMENTNOTFOUND;
    *flags = desc_.impls[index].flags;
    return S_OK;
  }

  // Functions are searched before variables, and only the first match counts. Parameter ids are
  // zero-based positions: asking for "Open" and "mode", where mode is Open's second parameter,
  // gives Open's memid and 1.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    // Every id is preset so that the caller can tell which names were not resolved, even when the
    // call fails.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    const KLFuncDesc* func = nullptr;
    for (WORD i = 0; i < desc_.funcCount && !func; ++i) {
      if (SameName(desc_.funcs[i].name, names[0])) func = &desc_.funcs[i];
    }
    if (!func) {
      for (WORD i = 0; i < desc_.varCount; ++i) {
        if (SameName(desc_.vars[i].name, names[0])) {
          ids[0] = desc_.vars[i].memid;
          // A variable has no parameters, so any further name is unknown; the variable's own id is
          // still returned.
          return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
      }
      return DISP_E_UNKNOWNNAME;
    }
    ids[0] = func->memid;
    HRESULT hr = S_OK;
    for (UINT n = 1; n < count; ++n) {
      for (SHORT p = 0; p < func->paramCount; ++p) {
        if (SameName(func->params[p].name, names[n])) ids[n] = p;
      }
      // The loop goes on after an unknown name, so the remaining parameters still get their ids.
      if (ids[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

  HRESULT STDMETHODCALLTYPE Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
    if (!instance || !params) return E_INVALIDARG;
    if (!desc_.invoke) return DISP_E_MEMBERNOTFOUND;
    // Gives the callee an empty VARIANT to fill. VariantInit does not free earlier contents, so
    // the caller must not pass a result that still owns something.
    if (result) VariantInit(result);
    return desc_.invoke(instance, id, flags, params, result, excepInfo, argErr);
  }

  // The three sources are tried in order: the type itself, then functions, then variables. If a
  // function and a variable shared an id, the function would answer.
  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* helpContext,
                                             BSTR* helpFile) override {
    const char16_t* n = nullptr;
    const char16_t* h = nullptr;
    if (id == MEMBERID_NIL) {
      n = desc_.name, h = desc_.help;
    } else if (const KLFuncDesc* f = FindFunc(id)) {
      n = f->name, h = f->help;
    } else if (const KLVarDesc* v = FindVar(id)) {
      n = v->name, h = v->help;
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    return OutDocumentation(n, h, name, doc, helpContext, helpFile);
  }

  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR* dll, BSTR* name,
                                        WORD* ordinal) override {
    if (dll) *dll = nullptr;
    if (name) *name = nullptr;
    if (ordinal) *ordinal = 0;
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override;

  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, void** address) override {
    if (address) *address = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }

  // Only a coclass can be created; its guid serves as the CLSID, and just in-process servers are
  // considered.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (desc_.kind != TKIND_COCLASS) return TYPE_E_ELEMENTNOTFOUND;
    return CoCreateInstance(desc_.guid, outer, CLSCTX_INPROC_SERVER, riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* mops) override {
    if (mops) *mops = nullptr;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) override;

  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) override { free(attr); }
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) override { free(desc); }
  void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* desc) override { free(desc); }

 private:
  // Defined below the class, because CKLTypeLib is only declared at this point and its members
  // cannot be used yet.
  const KLTypeLibDesc& LibDesc() const;

  // Returns the first function with this id. Where a property's getter and setter share a memid,
  // the one listed first in the table supplies the names and help.
  const KLFuncDesc* FindFunc(MEMBERID id) const {
    for (WORD i = 0; i < desc_.funcCount; ++i) {
      if (desc_.funcs[i].memid == id) return &desc_.funcs[i];
    }
    return nullptr;
  }
  const KLVarDesc* FindVar(MEMBERID id) const {
    for (WORD i = 0; i < desc_.varCount; ++i) {
      if (desc_.vars[i].memid == id) return &desc_.vars[i];
    }
    return nullptr;
  }

  // Starts at one: the creator's reference is the one handed to the caller, without a further
  // AddRef.
  std::atomic<ULONG> refs_{1};
  CKLTypeLib* lib_;
  UINT index_;
  const KLTypeInfoDesc& desc_;
};

// The library view, and the owner of the module handle when there is one. Type infos are not
// cached: each GetTypeInfo call makes a new object, so two calls for the same index return
// different pointers.
class CKLTypeLib final : public ITypeLib {
 public:
  CKLTypeLib(const KLTypeLibDesc* desc, void* module) : desc_(desc), module_(module) {}

  const KLTypeLibDesc& Desc() const { return *desc_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITypeLib)) {
      *ppv = static_cast<ITypeLib*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) {
      // The handle is copied out because the member is gone after the delete. The module is closed
      // last, since desc_ may point at data inside it.
      void* module = module_;
      delete this;
      if (module) dlclose(module);
    }
    return left;
  }

  UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return desc_->typeCount; }

  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    if (index >= desc_->typeCount) return TYPE_E_ELEMENTNOTFOUND;
    *info = new (std::nothrow) CKLTypeInfo(this, index);
    return *info ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (!kind) return E_INVALIDARG;
    if (index >= desc_->typeCount) return TYPE_E_ELEMENTNOTFOUND;
    *kind = desc_->types[index].kind;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    for (UINT i = 0; i < desc_->typeCount; ++i) {
      // GUID_NULL marks a type without a guid, so it must never match; otherwise a search for it
      // would return the first such type.
      if (IsEqualGUID(desc_->types[i].guid, guid) && !IsEqualGUID(guid, GUID_NULL)) {
        return GetTypeInfo(i, info);
      }
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attr) override {
    if (!attr) return E_INVALIDARG;
    auto* a = static_cast<TLIBATTR*>(calloc(1, sizeof(TLIBATTR)));
    if (!a) return E_OUTOFMEMORY;
    a->guid = desc_->libid;
    a->lcid = desc_->lcid;
    a->syskind = SYS_WIN64;
    a->wMajorVerNum = desc_->major;
    a->wMinorVerNum = desc_->minor;
    a->wLibFlags = 0;
    *attr = a;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) override {
    if (comp) *comp = nullptr;
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* helpContext,
                                             BSTR* helpFile) override {
    const char16_t* n;
    const char16_t* h;
    // -1 is tested first, and only non-negative values reach the unsigned comparison.
    if (index == -1) {
      n = desc_->name, h = desc_->help;
    } else if (index >= 0 && UINT(index) < desc_->typeCount) {
      n = desc_->types[index].name, h = desc_->types[index].help;
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    return OutDocumentation(n, h, name, doc, helpContext, helpFile);
  }

  // Looks at type names and at function and variable names, but not at parameter names. The hash
  // argument is ignored.
  HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG, BOOL* found) override {
    if (!name || !found) return E_INVALIDARG;
    *found = FALSE;
    for (UINT i = 0; i < desc_->typeCount && !*found; ++i) {
      *found = FindMember(i, name) != MEMBERID_NIL || SameName(desc_->types[i].name, name);
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* ids,
                                     USHORT* found) override {
    if (!name || !infos || !ids || !found) return E_INVALIDARG;
    // found is both input and output: the capacity of the two arrays on entry, the number filled
    // on return. With room for 2 and three matching types, the first two in table order are
    // returned.
    USHORT max = *found, n = 0;
    for (UINT i = 0; i < desc_->typeCount && n < max; ++i) {
      MEMBERID id = FindMember(i, name);
      // A type matches through one of its members or by its own name; in the latter case its id
      // goes out as MEMBERID_NIL. Each type adds at most one entry, even if several members match.
      if (id == MEMBERID_NIL && !SameName(desc_->types[i].name, name)) continue;
      HRESULT hr = GetTypeInfo(i, &infos[n]);
      // Type infos already stored are released again, so a failed call leaves the caller nothing
      // to free.
      if (FAILED(hr)) {
        while (n) infos[--n]->Release();
        *found = 0;
        return hr;
      }
      ids[n++] = id;
    }
    *found = n;
    return S_OK;
  }

  void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) override { free(attr); }

 private:
  MEMBERID FindMember(UINT type, const char16_t* name) const {
    const KLTypeInfoDesc& t = desc_->types[type];
    for (WORD f = 0; f < t.funcCount; ++f) {
      if (SameName(t.funcs[f].name, name)) return t.funcs[f].memid;
    }
    for (WORD v = 0; v < t.varCount; ++v) {
      if (SameName(t.vars[v].name, name)) return t.vars[v].memid;
    }
    return MEMBERID_NIL;
  }

  std::atomic<ULONG> refs_{1};
  const KLTypeLibDesc* desc_;
  void* module_;
};

// The index is used unchecked, so the caller must have compared it with typeCount, as GetTypeInfo
// does.
CKLTypeInfo::CKLTypeInfo(CKLTypeLib* lib, UINT index)
    : lib_(lib), index_(index), desc_(lib->Desc().types[index]) {
  lib_->AddRef();
}

ULONG CKLTypeInfo::Release() {
  ULONG left = --refs_;
  if (left == 0) {
    // The library pointer is saved before the delete and released after it, because that release
    // may be the last one and close the module that desc_ refers to.
    CKLTypeLib* lib = lib_;
    delete this;
    lib->Release();
  }
  return left;
}

const KLTypeLibDesc& CKLTypeInfo::LibDesc() const { return lib_->Desc(); }

HRESULT CKLTypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = nullptr;
  if (ref >= lib_->Desc().typeCount) return TYPE_E_ELEMENTNOTFOUND;
  return lib_->GetTypeInfo(ref, info);
}

HRESULT CKLTypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
  if (!lib) return E_INVALIDARG;
  // The caller receives a reference of its own and must release it.
  lib_->AddRef();
  *lib = lib_;
  if (index) *index = index_;
  return S_OK;
}

}  // namespace

// The description is not copied and must stay valid as long as the library or any of its type
// infos lives. The new object takes over the module handle only on success; after a failure it is
// still the caller's to close.
HRESULT KLCreateTypeLib(const KLTypeLibDesc* desc, void* module, ITypeLib** lib) {
  if (!lib) return E_INVALIDARG;
  *lib = nullptr;
  if (!desc) return E_INVALIDARG;
  *lib = new (std::nothrow) CKLTypeLib(desc, module);
  return *lib ? S_OK : E_OUTOFMEMORY;
}

HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib) {
  if (!lib) return E_INVALIDARG;
  *lib = nullptr;
  if (!path || !path[0]) return E_INVALIDARG;
  // RTLD_NOW makes a module with unresolved functions fail here instead of at a later call, and
  // RTLD_LOCAL keeps its symbols from being used to resolve other modules.
  void* module = dlopen(KLUtf16ToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return TYPE_E_CANTLOADLIBRARY;
  auto resources = reinterpret_cast<KLModuleResourcesFn>(dlsym(module, KL_MODULE_RESOURCES_EXPORT));
  size_t count = 0;
  const KLResource* table = resources ? resources(&count) : nullptr;
  const KLResource* res = KLFindResource(table, count, KL_RT_TYPELIB, 1);
  if (!res) {
    dlclose(module);
    return TYPE_E_CANTLOADLIBRARY;
  }
  HRESULT hr = KLCreateTypeLib(static_cast<const KLTypeLibDesc*>(res->data), module, lib);
  // No library object exists to own the handle in this case, so it is closed here.
  if (FAILED(hr)) dlclose(module);
  return hr;
}
