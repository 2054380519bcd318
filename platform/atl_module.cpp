/*
 * Serves COM class factories from an object map, registers those classes and the type library, and
 * keeps shared objects until Term releases them. GetClassObject makes a factory on first request
 * and caches it, and client references to that factory count as a module lock. Registration runs
 * scripts found in the module's resources, with replacements built from the module path and
 * library id. CKLTypeInfoHolder loads type information on first use and passes its cleanup to
 * AddTermFunc, so Term drops that too. The constructor publishes the module in g_klAtlModule,
 * through which factories and holders reach it.
 */
#include "platform/atl_module.h"

#include <new>

#include "platform/com_activation.h"
#include "platform/registrar.h"

// Set by the module's constructor and cleared by its destructor. Outside that span it is null, so
// the code here tests it before use.
CKLAtlModule* g_klAtlModule = nullptr;

namespace {

// The class factory of one object-map entry. The module keeps it cached with one reference of
// its own; every reference a client holds beyond that locks the module, so the module stays
// loaded while a client keeps a factory.
class CKLClassFactory final : public IClassFactory {
 public:
  explicit CKLClassFactory(KLCreatorFn creator) : creator_(creator) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ULONG refs = ++refs_;
    // The count starts at 1 for the cache, so the step from 1 to 2 is the first client reference
    // and takes one lock. A client with three references brings the count to 4 and still holds one
    // lock; the step back to 1 in Release undoes it.
    if (refs == 2 && g_klAtlModule) g_klAtlModule->Lock();
    return refs;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG refs = --refs_;
    if (refs == 1 && g_klAtlModule) g_klAtlModule->Unlock();
    if (refs == 0) delete this;
    return refs;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return creator_(outer, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (!g_klAtlModule) return E_UNEXPECTED;
    if (lock) {
      g_klAtlModule->Lock();
    } else {
      g_klAtlModule->Unlock();
    }
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
  KLCreatorFn creator_;
};

std::u16string GuidText(REFGUID guid) {
  // The extra element leaves room for the terminating null, which StringFromGUID2 counts in its
  // buffer size.
  char16_t text[KL_GUID_STRING_LENGTH + 1];
  StringFromGUID2(guid, text, KL_GUID_STRING_LENGTH + 1);
  return text;
}

std::u16string DecimalText(DWORD value) {
  std::u16string digits;
  // Digits come out lowest first and are inserted at the front: 405 gives "5", "05", "405". The
  // test at the end lets 0 produce "0" instead of an empty string.
  do {
    digits.insert(digits.begin(), char16_t(u'0' + value % 10));
    value /= 10;
  } while (value);
  return digits;
}

// Controls supply their OLEMISC status bits, in decimal.
KLRegReplacements ClassReplacements(const KLObjectMapEntry& entry) {
  KLRegReplacements extra;
  if (entry.oleMisc) extra.emplace_back(u"OLEMISC", DecimalText(entry.oleMisc));
  return extra;
}

}  // namespace

// The map is pointed to, not copied, so it must outlive the module. factories_ has one slot per
// map entry at the same index. If the critical section cannot be set up, initialized_ stays false
// and GetClassObject and GetGITPtr return E_UNEXPECTED.
CKLAtlModule::CKLAtlModule(const KLObjectMapEntry* map, size_t mapCount, const GUID& libid,
                           KLModuleResourcesFn resources)
    : map_(map), mapCount_(mapCount), libid_(libid), resources_(resources), factories_(mapCount) {
  initialized_ = InitializeCriticalSectionEx(&factoryLock_, 0, 0) != FALSE;
  g_klAtlModule = this;
}

CKLAtlModule::~CKLAtlModule() {
  // Runs while g_klAtlModule is still set, because releasing a cached factory may call Unlock
  // through it.
  Term();
  if (initialized_) DeleteCriticalSection(&factoryLock_);
  if (g_klAtlModule == this) g_klAtlModule = nullptr;
}

LONG CKLAtlModule::Lock() { return ++lockCount_; }
LONG CKLAtlModule::Unlock() { return --lockCount_; }
LONG CKLAtlModule::GetLockCount() { return lockCount_.load(); }

HRESULT CKLAtlModule::GetGITPtr(IGlobalInterfaceTable** git) {
  if (!git) return E_POINTER;
  *git = nullptr;
  if (!initialized_) return E_UNEXPECTED;
  IGlobalInterfaceTable* table = git_.load();
  if (!table) {
    HRESULT hr = S_OK;
    EnterCriticalSection(&factoryLock_);
    // Looked up again under the lock, since another thread may have stored the table after the
    // first look. Without this, two threads could both create one and the earlier reference would
    // be lost.
    table = git_.load();
    if (!table) {
      hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                            IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table));
      if (SUCCEEDED(hr)) git_.store(table);
    }
    LeaveCriticalSection(&factoryLock_);
    if (FAILED(hr)) return hr;
  }
  table->AddRef();
  *git = table;
  return S_OK;
}

HRESULT CKLAtlModule::AddCommonRGSReplacements(KLRegReplacements* replacements) {
  replacements->emplace_back(u"APPID", GuidText(libid_));
  return S_OK;
}

std::u16string CKLAtlModule::ModulePath() const {
  if (!instance_) return u"";
  std::u16string path(4096, u'\0');
  DWORD n = GetModuleFileNameW(instance_, path.data(), DWORD(path.size()));
  // A return of 0 is a failure, and one equal to the buffer size means the path was cut off. Both
  // give an empty string, which RegisterServer refuses, so a truncated path is not registered.
  path.resize(n < path.size() ? n : 0);
  return path;
}

HRESULT CKLAtlModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!initialized_) return E_UNEXPECTED;
  for (size_t i = 0; i < mapCount_; ++i) {
    if (!IsEqualCLSID(*map_[i].clsid, clsid)) continue;
    IClassFactory* factory = factories_[i].load();
    if (!factory) {
      EnterCriticalSection(&factoryLock_);
      // The second look under the lock keeps two threads from filling the same slot with different
      // factories. Later calls find the slot filled and skip the lock.
      factory = factories_[i].load();
      if (!factory) {
        factory = new (std::nothrow) CKLClassFactory(map_[i].creator);
        if (factory) factories_[i].store(factory);
      }
      LeaveCriticalSection(&factoryLock_);
      if (!factory) return E_OUTOFMEMORY;
    }
    // QueryInterface adds the client's reference to the one the cache holds, which locks the
    // module. For an unsupported riid the factory stays cached with its single reference.
    return factory->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

const KLResource* CKLAtlModule::FindResource(const char16_t* type, UINT id) const {
  size_t count = 0;
  const KLResource* table = resources_ ? resources_(&count) : nullptr;
  return KLFindResource(table, count, type, id);
}

HRESULT CKLAtlModule::UpdateRegistryFromResource(UINT id, bool registering,
                                                 const KLRegReplacements& extra) {
  const KLResource* script = FindResource(KL_RT_REGISTRY, id);
  if (!script) return E_UNEXPECTED;
  KLRegReplacements replacements;
  replacements.emplace_back(u"MODULE", ModulePath());
  AddCommonRGSReplacements(&replacements);
  // The class-specific entries go last, after the module path and the common ones.
  replacements.insert(replacements.end(), extra.begin(), extra.end());
  return KLRegistrarRun(static_cast<const char16_t*>(script->data), registering, perUser_,
                        replacements);
}

HRESULT CKLAtlModule::RegisterTypeLibrary(bool registering) {
  const KLResource* res = FindResource(KL_RT_TYPELIB, 1);
  if (!res) return TYPE_E_CANTLOADLIBRARY;
  auto* desc = static_cast<const KLTypeLibDesc*>(res->data);
  // Removal needs just the ids from the descriptor, so no type library is built for it.
  if (!registering) {
    return perUser_
               ? UnRegisterTypeLibForUser(desc->libid, desc->major, desc->minor, desc->lcid,
                                          SYS_WIN64)
               : UnRegisterTypeLib(desc->libid, desc->major, desc->minor, desc->lcid, SYS_WIN64);
  }
  ITypeLib* lib = nullptr;
  HRESULT hr = KLCreateTypeLib(desc, nullptr, &lib);
  if (FAILED(hr)) return hr;
  std::u16string path = ModulePath();
  hr = perUser_ ? RegisterTypeLibForUser(lib, path.c_str(), nullptr)
                : RegisterTypeLib(lib, path.c_str(), nullptr);
  lib->Release();
  return hr;
}

HRESULT CKLAtlModule::RegisterServer(UINT moduleScript) {
  // Registration must not depend on the caller's locale.
  CKLThreadLocaleScope locale(LOCALE_SYSTEM_DEFAULT);
  // Checked before the first script runs, so a module without a usable path writes nothing to the
  // registry.
  if (ModulePath().empty()) return E_UNEXPECTED;
  HRESULT hr = UpdateRegistryFromResource(moduleScript, true);
  for (size_t i = 0; i < mapCount_ && SUCCEEDED(hr); ++i) {
    hr = UpdateRegistryFromResource(map_[i].registryScript, true, ClassReplacements(map_[i]));
  }
  if (SUCCEEDED(hr)) hr = RegisterTypeLibrary(true);
  return hr;
}

// Goes on after a failure so that as much as possible is removed, and returns the first error. If
// the second class script and the type library both fail, the caller gets the script's error. The
// module script, which RegisterServer runs first, runs last here.
HRESULT CKLAtlModule::UnregisterServer(UINT moduleScript) {
  CKLThreadLocaleScope locale(LOCALE_SYSTEM_DEFAULT);
  HRESULT first = S_OK;
  for (size_t i = 0; i < mapCount_; ++i) {
    HRESULT hr =
        UpdateRegistryFromResource(map_[i].registryScript, false, ClassReplacements(map_[i]));
    if (SUCCEEDED(first)) first = hr;
  }
  HRESULT hr = RegisterTypeLibrary(false);
  if (SUCCEEDED(first)) first = hr;
  hr = UpdateRegistryFromResource(moduleScript, false);
  return SUCCEEDED(first) ? hr : first;
}

void CKLAtlModule::AddTermFunc(void (*func)(void*), void* data) {
  std::lock_guard<std::mutex> guard(termLock_);
  termFuncs_.emplace_back(func, data);
}

// Slots are emptied by exchange, so a second Term, such as the one from the destructor, finds
// nothing to release twice. The functions run outside termLock_, so one that calls AddTermFunc
// does not deadlock, and in reverse order, so later additions are cleaned up before earlier ones.
void CKLAtlModule::Term() {
  for (auto& slot : factories_) {
    if (IClassFactory* factory = slot.exchange(nullptr)) factory->Release();
  }
  if (IGlobalInterfaceTable* table = git_.exchange(nullptr)) table->Release();
  std::vector<std::pair<void (*)(void*), void*>> funcs;
  {
    std::lock_guard<std::mutex> guard(termLock_);
    funcs.swap(termFuncs_);
  }
  for (auto it = funcs.rbegin(); it != funcs.rend(); ++it) it->first(it->second);
}

// The lock covers the load, so concurrent first callers share one result. A failed load leaves
// info_ null and the next call tries again. Cleanup is registered after success, once per load, so
// a holder emptied by Clear can load and register anew.
HRESULT CKLTypeInfoHolder::GetTI(ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  if (!info_) {
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadRegTypeLib(*libid_, major_, minor_, 0, &lib);
    if (FAILED(hr)) return hr;
    hr = lib->GetTypeInfoOfGuid(*iid_, &info_);
    lib->Release();
    if (FAILED(hr)) return hr;
    if (g_klAtlModule) g_klAtlModule->AddTermFunc(&CKLTypeInfoHolder::Clear, this);
  }
  info_->AddRef();
  *info = info_;
  return S_OK;
}

void CKLTypeInfoHolder::Clear(void* holder) {
  auto* self = static_cast<CKLTypeInfoHolder*>(holder);
  ITypeInfo* info;
  {
    std::lock_guard<std::mutex> guard(self->lock_);
    info = self->info_;
    self->info_ = nullptr;
  }
  // Released after the lock is given up, so code run by the release cannot block on this holder.
  if (info) info->Release();
}

HRESULT CKLTypeInfoHolder::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  // A dispatch interface here has a single type description, at index 0.
  if (index != 0) return DISP_E_BADINDEX;
  return GetTI(info);
}

HRESULT CKLTypeInfoHolder::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = nullptr;
  HRESULT hr = GetTI(&info);
  if (FAILED(hr)) return hr;
  hr = info->GetIDsOfNames(names, count, ids);
  info->Release();
  return hr;
}

HRESULT CKLTypeInfoHolder::Invoke(void* instance, DISPID id, REFIID riid, WORD flags,
                                  DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                  UINT* argErr) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = nullptr;
  HRESULT hr = GetTI(&info);
  if (FAILED(hr)) return hr;
  // The type info calls through the vtable of the instance, so it must point to the very interface
  // that iid_ names, not to another base of the object.
  hr = info->Invoke(instance, id, flags, params, result, excepInfo, argErr);
  info->Release();
  return hr;
}
