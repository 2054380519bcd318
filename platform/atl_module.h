// The in-process server plumbing that a COM module is built on: the module object with its
// lock count and object map, the cached class factories, registration through the module's
// registry scripts and type library, and the per-interface type-info cache of dual
// interfaces. One module object exists per loaded module (its constructor sets
// g_klAtlModule); the objects of platform/atl_object.h lock and unlock it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/global_interface_table.h"
#include "platform/kernel.h"
#include "platform/module_resources.h"
#include "platform/typelib.h"

typedef HRESULT (*KLCreatorFn)(IUnknown* outer, REFIID riid, void** ppv);

// One creatable class of the module.
struct KLObjectMapEntry {
  const CLSID* clsid;
  UINT registryScript;  // resource id of the class's registry script
  DWORD oleMisc;        // controls: the "OLEMISC" replacement; 0 for other classes
  KLCreatorFn creator;  // plain, or aggregated when an outer unknown is given
};

typedef std::vector<std::pair<std::u16string, std::u16string>> KLRegReplacements;

class CKLAtlModule {
 public:
  // `map` and `resources` are static tables of the module; `libid` names its type library.
  CKLAtlModule(const KLObjectMapEntry* map, size_t mapCount, const GUID& libid,
               KLModuleResourcesFn resources);
  // Releases the cached class factories and type infos (see Term), and ends the module.
  virtual ~CKLAtlModule();

  // False when the module's static initialisation failed (its critical section could not be
  // created): the module must then refuse to load.
  bool Initialized() const { return initialized_; }

  virtual LONG Lock();
  virtual LONG Unlock();
  virtual LONG GetLockCount();
  // The process's Global Interface Table, created on first use and cached until Term; each
  // call adds a reference for the caller.
  virtual HRESULT GetGITPtr(IGlobalInterfaceTable** git);
  // Adds "APPID": the LIBID in braces.
  virtual HRESULT AddCommonRGSReplacements(KLRegReplacements* replacements);

  // Called at process attach with the module's base address.
  void SetInstance(HINSTANCE instance) { instance_ = instance; }
  HINSTANCE Instance() const { return instance_; }
  // Full path of the module file; empty before SetInstance.
  std::u16string ModulePath() const;

  // Per-user registration: "HKCR" in scripts means HKCU\Software\Classes, and the type library
  // is registered for the current user.
  void SetPerUserRegistration(bool perUser) { perUser_ = perUser; }
  bool PerUserRegistration() const { return perUser_; }

  // The DLL entry points.
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
  HRESULT CanUnloadNow() { return GetLockCount() == 0 ? S_OK : S_FALSE; }
  // Module script `moduleScript`, then each class script in map order, then the type library;
  // the thread's locale is LOCALE_SYSTEM_DEFAULT meanwhile and restored afterwards.
  HRESULT RegisterServer(UINT moduleScript);
  // Class scripts and the type library, then the module script; the same locale handling.
  HRESULT UnregisterServer(UINT moduleScript);

  // Runs the registry script resource `id` with the common replacements plus `extra`.
  HRESULT UpdateRegistryFromResource(UINT id, bool registering,
                                     const KLRegReplacements& extra = {});

  // A function run once when the module ends (before unload), in reverse order of addition.
  void AddTermFunc(void (*func)(void*), void* data);
  // Releases the cached factories and Global Interface Table and runs the term functions;
  // called at process detach.
  void Term();

  const KLResource* FindResource(const char16_t* type, UINT id) const;

 private:
  HRESULT RegisterTypeLibrary(bool registering);

  const KLObjectMapEntry* map_;
  size_t mapCount_;
  GUID libid_;
  KLModuleResourcesFn resources_;
  HINSTANCE instance_ = nullptr;
  bool perUser_ = false;
  std::atomic<LONG> lockCount_{0};
  bool initialized_ = false;
  CRITICAL_SECTION factoryLock_;  // serialises the creation of class factories and the table
  std::vector<std::atomic<IClassFactory*>> factories_;
  std::atomic<IGlobalInterfaceTable*> git_{nullptr};
  std::mutex termLock_;
  std::vector<std::pair<void (*)(void*), void*>> termFuncs_;
};

// The module object of this module, or null (set by CKLAtlModule's constructor).
extern CKLAtlModule* g_klAtlModule;

// The type info of one interface, taken on first use from the registered type library and
// then kept until the module ends.
class CKLTypeInfoHolder {
 public:
  constexpr CKLTypeInfoHolder(const IID* iid, const GUID* libid, WORD major, WORD minor)
      : iid_(iid), libid_(libid), major_(major), minor_(minor) {}

  // S_OK with one reference for the caller; TYPE_E_LIBNOTREGISTERED when the library is not
  // registered.
  HRESULT GetTI(ITypeInfo** info);
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info);
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, DISPID* ids);
  HRESULT Invoke(void* instance, DISPID id, REFIID riid, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

 private:
  static void Clear(void* holder);

  const IID* iid_;
  const GUID* libid_;
  WORD major_;
  WORD minor_;
  std::mutex lock_;
  ITypeInfo* info_ = nullptr;
};
