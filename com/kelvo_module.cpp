/*
 * Exports the entry points through which COM loads, queries, registers and unloads this module,
 * and holds the table of classes it can create. Process attach must come first: it stores the
 * instance handle and the module's directory, and DllGetClassObject answers E_UNEXPECTED without
 * that handle. The exports hand their work to the one g_module, which is built over the object map
 * and the type library id.
 */
#include "com/kelvo_module.h"

#include "com/kelvo_annot.h"
#include "com/kelvo_doc.h"
#include "com/kelvo_idl.h"
#include "com/kelvo_outline.h"
#include "com/kelvo_page.h"
#include "com/kelvo_resource_ids.h"
#include "com/kelvo_viewer.h"
#include "com/module_dir.h"
#include "platform/com_activation.h"
#include "platform/commctrl.h"
#include "platform/kernel.h"

extern "C" const KLResource* KLModuleResources(size_t* count);

namespace {

// OLEMISC_RECOMPOSEONRESIZE | CANTLINKINSIDE | INSIDEOUT | ACTIVATEWHENVISIBLE |
// SETCLIENTSITEFIRST.
constexpr DWORD kControlMisc = 131473;

const KLObjectMapEntry kObjectMap[] = {
    {&CLSID_KelvoAnnot, IDR_KELVOANNOT, 0, &KLCreateObject<CKelvoAnnot>},
    {&CLSID_KelvoPage, IDR_KELVOPAGE, 0, &KLCreateObject<CKelvoPage>},
    {&CLSID_KelvoDoc, IDR_KELVODOC, 0, &KLCreateObject<CKelvoDoc>},
    {&CLSID_KelvoOutline, IDR_KELVOOUTLINE, kControlMisc, &KLCreateObject<CKelvoOutline>},
    {&CLSID_KelvoViewer, IDR_KELVOVIEWER, kControlMisc, &KLCreateObject<CKelvoViewer>},
};

// Lowers `a` alone, and just its ASCII letters, so `b` must be given in lower case. "USER" equals
// u"user"; "users" does not, because one string still has a letter where the other ends.
bool EqualsNoCase(LPCWSTR a, const char16_t* b) {
  for (; *a && *b; ++a, ++b) {
    char16_t c = *a >= u'A' && *a <= u'Z' ? char16_t(*a - u'A' + u'a') : *a;
    if (c != *b) return false;
  }
  return *a == *b;
}

}  // namespace

CKelvoModule::CKelvoModule()
    : CKLAtlModule(kObjectMap, sizeof kObjectMap / sizeof kObjectMap[0], LIBID_KelvoLib,
                   &KLModuleResources) {}

CKelvoModule g_module;
HINSTANCE g_hInstance = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    // Drops the cached factories and type infos: the type infos hold the module loaded.
    g_module.Term();
    return TRUE;
  }
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  // The outline control's tree view.
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TREEVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  g_hInstance = instance;
  g_module.SetInstance(instance);
  DWORD n = GetModuleFileNameW(instance, g_moduleDir, kModuleDirCapacity);
  // A result equal to the capacity means the path was cut short, and a cut path could name the
  // wrong directory, so it is dropped like a failed call.
  if (n == 0 || n >= kModuleDirCapacity) g_moduleDir[0] = 0;
  KLTruncateToDirectory(g_moduleDir);
  // FALSE at process attach makes the load itself fail.
  return g_module.Initialized() ? TRUE : FALSE;
}

extern "C" HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return g_module.CanUnloadNow(); }

extern "C" HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!g_module.Instance() || !g_module.Initialized()) return E_UNEXPECTED;
  return g_module.GetClassObject(clsid, riid, ppv);
}

extern "C" HRESULT STDMETHODCALLTYPE DllRegisterServer() {
  return g_module.RegisterServer(IDR_KELVO);
}

extern "C" HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
  return g_module.UnregisterServer(IDR_KELVO);
}

extern "C" HRESULT STDMETHODCALLTYPE DllInstall(BOOL install, LPCWSTR commandLine) {
  // Set before the branch below, since registering and unregistering both go through g_module.
  if (commandLine && EqualsNoCase(commandLine, u"user")) g_module.SetPerUserRegistration(true);
  if (!install) return DllUnregisterServer();
  HRESULT hr = DllRegisterServer();
  // Takes back a partial registration; the caller still gets the first error.
  if (FAILED(hr)) DllUnregisterServer();
  return hr;
}
