/*
 * Tests the module object that runs registration scripts and hands out the process's global
 * interface table. The registration test wraps the module so that it notes the thread's locale
 * whenever a script asks for replacements, then compares the notes and the caller's locale after
 * success and failure. Scripts come from a small resource table in this file, reached through a
 * function the module is given. The table test counts COM references around each call, so it
 * depends on every pointer being released in turn.
 */
#include "platform/atl_module.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/com_activation.h"
#include "tests/platform/registry_test_util.h"

namespace {

const GUID kLibid = {0x6C3F0B51, 0x8E2A, 0x4D7C, {0x9B, 0x1E, 0x2A, 0x5D, 0x4C, 0x3B, 0x2A, 0x10}};
constexpr UINT kModuleScript = 101;
constexpr UINT kClassScript = 102;

const KLTypeLibDesc kTypeLib = {u"TestLib", u"", kLibid, 1, 0, 0, nullptr, 0};
const KLResource kResources[] = {
    {KL_RT_TYPELIB, 1, &kTypeLib},
    {KL_RT_REGISTRY, kModuleScript, u"HKCR\r\n"},
    {KL_RT_REGISTRY, kClassScript,
     u"HKCR\r\n{\r\n\tNoRemove CLSID\r\n\t{\r\n\t\tForceRemove "
     u"{0B6C2E53-3D4F-4A8B-9C7D-1E2F3A4B5C60} = s 'Test class'\r\n\t}\r\n}\r\n"},
};

}  // namespace

extern "C" const KLResource* AtlModuleTestResources(size_t* count) {
  *count = sizeof kResources / sizeof kResources[0];
  return kResources;
}

namespace {

// The object map needs a creator, but registering runs scripts and makes no object. Clearing the
// out pointer keeps the usual COM rule for a failed creation.
HRESULT NoCreator(IUnknown*, REFIID, void** ppv) {
  *ppv = nullptr;
  return E_FAIL;
}

const CLSID kClsid = {0x0B6C2E53, 0x3D4F, 0x4A8B, {0x9C, 0x7D, 0x1E, 0x2F, 0x3A, 0x4B, 0x5C, 0x60}};
// Ties the class to its own script, so registering the module runs two scripts: the module's and
// this one.
const KLObjectMapEntry kMap[] = {{&kClsid, kClassScript, 0, &NoCreator}};

// Records the thread's locale each time a script asks for the common replacements.
class LocaleWatchingModule final : public CKLAtlModule {
 public:
  LocaleWatchingModule() : CKLAtlModule(kMap, 1, kLibid, &AtlModuleTestResources) {
    // Any address inside this executable gives it a module path.
    SetInstance(reinterpret_cast<HINSTANCE>(&AtlModuleTestResources));
  }
  // The locale is noted before the base class does its work, so the note shows what was in force
  // when the script asked.
  HRESULT AddCommonRGSReplacements(KLRegReplacements* replacements) override {
    seen.push_back(GetThreadLocale());
    return CKLAtlModule::AddCommonRGSReplacements(replacements);
  }
  std::vector<LCID> seen;
};

using AtlModuleRegistration = kltest::RegistryFixture;

TEST_F(AtlModuleRegistration, RunsUnderTheSystemLocaleAndRestoresTheCallers) {
  constexpr LCID kCallers = 0x0409;
  ASSERT_TRUE(SetThreadLocale(kCallers));
  // One entry for the module script and one for the single class in kMap.
  const std::vector<LCID> twoScripts(2, LCID(LOCALE_SYSTEM_DEFAULT));
  {
    LocaleWatchingModule module;
    EXPECT_EQ(module.RegisterServer(kModuleScript), S_OK);
    EXPECT_EQ(module.seen, twoScripts);
    EXPECT_EQ(GetThreadLocale(), kCallers);
    // The class key comes from the second script alone, so finding it proves that the object map
    // was walked.
    EXPECT_NE(kltest::DumpRegistry().find("{0B6C2E53-3D4F-4A8B-9C7D-1E2F3A4B5C60}"),
              std::string::npos);

    // Without this the unregister run would be compared with four entries instead of two.
    module.seen.clear();
    EXPECT_EQ(module.UnregisterServer(kModuleScript), S_OK);
    EXPECT_EQ(module.seen, twoScripts);
    EXPECT_EQ(GetThreadLocale(), kCallers);
  }
  {
    // Failures restore it too: a missing module script, and a module without a path.
    LocaleWatchingModule module;
    // No resource has the number 999, so the script lookup fails.
    EXPECT_EQ(module.RegisterServer(999), E_UNEXPECTED);
    EXPECT_EQ(GetThreadLocale(), kCallers);
    EXPECT_TRUE(FAILED(module.UnregisterServer(999)));
    EXPECT_EQ(GetThreadLocale(), kCallers);
    module.SetInstance(nullptr);
    EXPECT_EQ(module.RegisterServer(kModuleScript), E_UNEXPECTED);
    EXPECT_EQ(GetThreadLocale(), kCallers);
  }
  // The locale belongs to the thread, which later tests share.
  SetThreadLocale(LOCALE_USER_DEFAULT);
}

// The references an object holds now, read without changing them.
ULONG RefsOf(IUnknown* object) {
  // Release returns the count left after it, so the pair reads the count and leaves it as it was.
  object->AddRef();
  return object->Release();
}

TEST(AtlModule, GlobalInterfaceTableIsCachedWithAReferencePerCall) {
  CKLAtlModule module(nullptr, 0, kLibid, nullptr);
  EXPECT_EQ(module.GetGITPtr(nullptr), E_POINTER);

  IGlobalInterfaceTable* process = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&process)),
            S_OK);
  // Other holders in the process may have references too, so the checks below compare with this
  // start and not with fixed numbers.
  const ULONG before = RefsOf(process);

  IGlobalInterfaceTable* first = nullptr;
  IGlobalInterfaceTable* second = nullptr;
  ASSERT_EQ(module.GetGITPtr(&first), S_OK);
  EXPECT_EQ(first, process);
  // The module's cached reference and the caller's.
  EXPECT_EQ(RefsOf(process), before + 2);
  ASSERT_EQ(module.GetGITPtr(&second), S_OK);
  EXPECT_EQ(second, process);
  // The second call adds one reference for its caller and none for the cache: cache, first and
  // second make three.
  EXPECT_EQ(RefsOf(process), before + 3);
  first->Release();
  second->Release();

  // Ending the module drops its cached reference; a later call caches the table again.
  module.Term();
  EXPECT_EQ(RefsOf(process), before);
  ASSERT_EQ(module.GetGITPtr(&first), S_OK);
  EXPECT_EQ(first, process);
  first->Release();
  EXPECT_EQ(RefsOf(process), before + 1);
  module.Term();
  process->Release();
}

}  // namespace
