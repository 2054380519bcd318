#include "platform/atl_module.h"

#include <gtest/gtest.h>

#include "platform/com_activation.h"

namespace {

const GUID kLibid = {0x6C3F0B51, 0x8E2A, 0x4D7C, {0x9B, 0x1E, 0x2A, 0x5D, 0x4C, 0x3B, 0x2A, 0x10}};

// The references an object holds now, read without changing them.
ULONG RefsOf(IUnknown* object) {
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
  const ULONG before = RefsOf(process);

  IGlobalInterfaceTable* first = nullptr;
  IGlobalInterfaceTable* second = nullptr;
  ASSERT_EQ(module.GetGITPtr(&first), S_OK);
  EXPECT_EQ(first, process);
  // The module's cached reference and the caller's.
  EXPECT_EQ(RefsOf(process), before + 2);
  ASSERT_EQ(module.GetGITPtr(&second), S_OK);
  EXPECT_EQ(second, process);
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
