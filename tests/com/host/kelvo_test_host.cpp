// A host process for the tests: registers the module given on the command line, activates
// KelvoDoc through the registry, calls it early- and late-bound, and unloads it, as an
// application would. Prints one line per failed check; exits 0 when every check passed.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "com/kelvo_idl.h"
#include "platform/com_activation.h"
#include "platform/gdi.h"

namespace {

// Shared by all the checks: a failure only adds to it and the run goes on, and main turns any
// count above zero into exit status 1.
int g_failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++g_failures;
  }
}

// Runs an entry point of the module (as a registration tool would).
HRESULT CallEntry(const char* path, const char* name) {
  // Each byte becomes one UTF-16 unit with no UTF-8 decoding, so the module path has to be plain
  // ASCII.
  std::u16string wide(path, path + std::char_traits<char>::length(path));
  // The load is not undone here. The module stays in COM's hands until main calls
  // CoFreeUnusedLibraries or CoUninitialize, and main checks both.
  if (!CoLoadLibrary(wide.c_str(), TRUE)) return E_FAIL;
  // RTLD_NOLOAD finds the module only if the call above really loaded it under this path. The
  // handle is a reference of its own, which dlclose gives back.
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return E_FAIL;
  auto entry = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(dlsym(handle, name));
  HRESULT hr = entry ? entry() : E_FAIL;
  dlclose(handle);
  return hr;
}

// Probes without loading. A successful dlopen still adds a reference, so it is closed at once;
// otherwise the probe itself would keep the library loaded and the later unload checks would fail.
bool Loaded(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// Every interface taken here is released before returning, because main then expects
// CoFreeUnusedLibraries to unload the module.
void UseDocument() {
  IKelvoDoc* doc = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_KelvoDoc, nullptr, CLSCTX_INPROC_SERVER, IID_IKelvoDoc,
                                reinterpret_cast<void**>(&doc));
  Check(hr == S_OK && doc, "CoCreateInstance(KelvoDoc)");
  if (!doc) return;
  // Early bound: straight through the table.
  LONG pages = -1;
  // The count starts at -1, so a 0 must have been written by the call; no document is open.
  Check(doc->get_PageCount(&pages) == S_OK && pages == 0,
        "early-bound PageCount reaches the member");
  // The image codecs are loaded by the first image of their format, not with the module;
  // FreeType by the first font face, libpng by the first picture saved.
  Check(!Loaded(KL_JPEG_SONAME) && !Loaded(KL_OPENJPEG_SONAME) && !Loaded(KL_WEBP_SONAME),
        "no image codec library is loaded before an image needs it");
  // main saves a picture at its very end and then expects the opposite answer.
  Check(!Loaded(KL_PNG_SONAME), "libpng is not loaded before a picture is saved");
  Check(!Loaded(KL_FREETYPE_SONAME), "FreeType is not loaded before a font face is opened");
  // Late bound: by name and DISPID through the registered library.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"PageCount"), const_cast<LPOLESTR>(u"RenderPage")};
  // Both start at 0, which is neither expected DISPID, so 7 and 9 can only come from the lookups.
  // The first is then passed to Invoke.
  DISPID ids[2] = {0, 0};
  Check(doc->GetIDsOfNames(IID_NULL, &names[0], 1, LOCALE_USER_DEFAULT, &ids[0]) == S_OK &&
            ids[0] == 7,
        "GetIDsOfNames(PageCount) = 7");
  Check(doc->GetIDsOfNames(IID_NULL, &names[1], 1, LOCALE_USER_DEFAULT, &ids[1]) == S_OK &&
            ids[1] == 9,
        "GetIDsOfNames(RenderPage) = 9");
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  Check(doc->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result,
                    nullptr, nullptr) == S_OK &&
            result.vt == VT_I4 && result.lVal == 0,
        "late-bound PageCount reaches the member");
  VariantClear(&result);

  ITypeInfo* info = nullptr;
  Check(doc->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info) == S_OK && info, "GetTypeInfo");
  if (info) {
    BSTR help = nullptr;
    // 9 is the DISPID just looked up for RenderPage. The test of help comes before the string is
    // built, since a u16string cannot be made from null.
    Check(info->GetDocumentation(9, nullptr, &help, nullptr, nullptr) == S_OK && help &&
              std::u16string(help) ==
                  u"render page to a BMP file, PageWidth * Scale or PageHeight * Scale value "
                  u"shall in range [128, 4096], otherwise return false.",
          "help string of RenderPage");
    SysFreeString(help);
    info->Release();
  }
  doc->Release();

  IDispatch* annot = nullptr;
  hr = CoCreateInstance(CLSID_KelvoAnnot, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(&annot));
  Check(hr == S_OK && annot, "CoCreateInstance(KelvoAnnot)");
  if (annot) {
    LPOLESTR subj = const_cast<LPOLESTR>(u"PopupSubj");
    DISPID id = 0;
    Check(annot->GetIDsOfNames(IID_NULL, &subj, 1, LOCALE_USER_DEFAULT, &id) == S_OK && id == 12,
          "GetIDsOfNames(PopupSubj) = 12");
    annot->Release();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Status 2 keeps wrong usage apart from failed checks, which give 1.
  if (argc != 2) {
    std::printf("usage: kelvo_test_host MODULE\n");
    return 2;
  }
  const char* module = argv[1];
  void* object = nullptr;
  // Has to run before CoInitialize. The activations that use object are all expected to fail, so
  // it is never released.
  Check(CoCreateInstance(CLSID_KelvoDoc, nullptr, CLSCTX_INPROC_SERVER, IID_IKelvoDoc, &object) ==
            CO_E_NOTINITIALIZED,
        "activation needs CoInitialize");
  Check(CoInitialize(nullptr) == S_OK, "CoInitialize");
  // The run must start with a registry in which the class is not registered.
  Check(CoCreateInstance(CLSID_KelvoDoc, nullptr, CLSCTX_INPROC_SERVER, IID_IKelvoDoc, &object) ==
            REGDB_E_CLASSNOTREG,
        "an unregistered class is not found");

  Check(CallEntry(module, "DllRegisterServer") == S_OK, "DllRegisterServer");
  CoFreeUnusedLibraries();
  Check(!Loaded(module), "the module unloads after registering");

  UseDocument();
  Check(Loaded(module), "the module stays loaded until freed");
  CoFreeUnusedLibraries();
  Check(!Loaded(module), "CoFreeUnusedLibraries unloads the released module");

  // It loads again for the next activation.
  IUnknown* page = nullptr;
  Check(CoCreateInstance(CLSID_KelvoPage, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                         reinterpret_cast<void**>(&page)) == S_OK,
        "CoCreateInstance(KelvoPage) after unloading");
  CoFreeUnusedLibraries();
  Check(Loaded(module), "a live object keeps the module loaded");
  // Released while the module is still loaded, as Release runs code inside it.
  if (page) page->Release();

  Check(CallEntry(module, "DllUnregisterServer") == S_OK, "DllUnregisterServer");
  Check(CoCreateInstance(CLSID_KelvoDoc, nullptr, CLSCTX_INPROC_SERVER, IID_IKelvoDoc, &object) ==
            REGDB_E_CLASSNOTREG,
        "the class is gone after unregistering");
  CoUninitialize();
  // Nothing has freed the module since CallEntry loaded it to unregister, so CoUninitialize itself
  // must have done it.
  Check(!Loaded(module), "the last CoUninitialize unloads the module");

  const BYTE pixel[4] = {0, 0, 255, 255};
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp, and the process id keeps hosts running at the
  // same time from sharing a file.
  const std::string picture = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvo-test-host-" +
                              std::to_string(getpid()) + ".png";
  // The write is evaluated first, so Loaded looks only after libpng was needed.
  Check(KLWritePng(picture.c_str(), pixel, 1, 1) && Loaded(KL_PNG_SONAME),
        "the first picture saved loads libpng");
  std::remove(picture.c_str());
  std::printf("%d failed\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
