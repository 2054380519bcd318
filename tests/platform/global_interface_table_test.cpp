/*
 * Checks the process-wide table that passes COM interface pointers between threads by cookie, from
 * registration through lookup to revocation. The fixture obtains the table before each test and
 * gives its reference back afterwards, while a stack object with a visible reference count serves
 * as the registered interface. That count starts at 1 for the test itself, so it shows when the
 * table takes or drops a reference. Cookies must be revoked before the counted object goes out of
 * scope, because the table holds a pointer to it until then.
 */
#include "platform/global_interface_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/com_activation.h"
#include "tests/platform/registry_test_util.h"

namespace {

// An object with two interfaces that counts its references and may run a step when one is
// released.
class Counted final : public IClassFactory {
 public:
  // Knows two interface ids only, so IID_IStream is the one the tests use to provoke
  // E_NOINTERFACE. A refusal nulls the out pointer and leaves the count alone.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Never deletes the object, which lives on a test's stack. The hook runs after the decrement, so
  // it sees the new count, and the result is saved first because the hook may change the count
  // again.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs;
    if (onRelease) onRelease();
    return left;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void**) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  // One reference belongs to the test, so a reading of 1 means nobody else holds the object.
  // Atomic because several threads take and drop references at once.
  std::atomic<ULONG> refs{1};
  std::function<void()> onRelease;
};

// Every test starts from an empty registry: the table must not need one.
class GlobalInterfaceTableTest : public kltest::RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git_)),
              S_OK);
    ASSERT_NE(git_, nullptr);
  }
  void TearDown() override { git_->Release(); }

  IGlobalInterfaceTable* git_ = nullptr;
};

TEST_F(GlobalInterfaceTableTest, OneTableForTheProcessWithoutCoInitialize) {
  // No CoInitialize on this thread, nor on a new one.
  IGlobalInterfaceTable* other = nullptr;
  std::thread([&] {
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL,
                               IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&other)),
              S_OK);
  }).join();
  // Pointer equality shows one instance; `other` can be read here because the thread has been
  // joined.
  EXPECT_EQ(other, git_);
  IUnknown* identity = nullptr;
  ASSERT_EQ(other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(git_));
  identity->Release();
  other->Release();

  struct Case {
    IUnknown* outer;
    DWORD context;
    const IID* iid;
    HRESULT expected;
  };
  Counted outer;
  // Each row breaks one thing: aggregation with an outer object, a context without the in-process
  // server, an interface the table lacks.
  const Case cases[] = {
      {&outer, CLSCTX_INPROC_SERVER, &IID_IUnknown, CLASS_E_NOAGGREGATION},
      {nullptr, CLSCTX_LOCAL_SERVER, &IID_IGlobalInterfaceTable, REGDB_E_CLASSNOTREG},
      {nullptr, CLSCTX_INPROC_SERVER, &IID_IStream, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    // A non-null start value, so that the null expected below can only come from the call.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, c.outer, c.context, *c.iid, &out),
              c.expected);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(outer.refs.load(), 1u);
}

TEST_F(GlobalInterfaceTableTest, RegisterHoldsGetQueriesRevokeReleases) {
  Counted object;
  DWORD cookie = 0;
  ASSERT_EQ(git_->RegisterInterfaceInGlobal(&object, IID_IClassFactory, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(object.refs.load(), 2u);

  // Another thread gets the object itself, as any interface it has.
  std::thread([&] {
    IUnknown* unknown = nullptr;
    ASSERT_EQ(git_->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
              S_OK);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(&object));
    // Test, table and `unknown`: the lookup hands the caller a reference of its own, which it must
    // release.
    EXPECT_EQ(object.refs.load(), 3u);
    unknown->Release();
  }).join();
  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(git_->GetInterfaceFromGlobal(cookie, IID_IStream, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(object.refs.load(), 2u);

  EXPECT_EQ(git_->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(object.refs.load(), 1u);
  none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(git_->GetInterfaceFromGlobal(cookie, IID_IUnknown, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
  // The first revoke ended the cookie, so a second one must not release the object again.
  EXPECT_EQ(git_->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
  EXPECT_EQ(git_->RevokeInterfaceFromGlobal(0), E_INVALIDARG);
}

TEST_F(GlobalInterfaceTableTest, BadArguments) {
  Counted object;
  // A stale value, to show that a failed registration resets the cookie to 0.
  DWORD cookie = 7;
  EXPECT_EQ(git_->RegisterInterfaceInGlobal(nullptr, IID_IUnknown, &cookie), E_INVALIDARG);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(git_->RegisterInterfaceInGlobal(&object, IID_IUnknown, nullptr), E_INVALIDARG);
  cookie = 7;
  EXPECT_EQ(git_->RegisterInterfaceInGlobal(&object, IID_IStream, &cookie), E_NOINTERFACE);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(object.refs.load(), 1u);

  ASSERT_EQ(git_->RegisterInterfaceInGlobal(&object, IID_IUnknown, &cookie), S_OK);
  EXPECT_EQ(git_->GetInterfaceFromGlobal(cookie, IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(git_->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(object.refs.load(), 1u);
}

TEST_F(GlobalInterfaceTableTest, ReleaseMayUseTheTable) {
  // An object that revokes another entry when it is released, as objects do from their
  // destructors: the table must not hold its lock across the release.
  Counted first;
  Counted second;
  DWORD firstCookie = 0, secondCookie = 0;
  ASSERT_EQ(git_->RegisterInterfaceInGlobal(&first, IID_IUnknown, &firstCookie), S_OK);
  ASSERT_EQ(git_->RegisterInterfaceInGlobal(&second, IID_IUnknown, &secondCookie), S_OK);
  // Starts as a failure so the test also fails if the hook never revokes.
  HRESULT nested = E_FAIL;
  first.onRelease = [&] {
    // After the lookup the count is 3: got->Release() brings it to 2 and does nothing here, and
    // the table's own release brings it to 1 and triggers the nested revoke. Without the check the
    // hook would already fire for `got`.
    if (first.refs.load() == 1) nested = git_->RevokeInterfaceFromGlobal(secondCookie);
  };
  IUnknown* got = nullptr;
  ASSERT_EQ(git_->GetInterfaceFromGlobal(firstCookie, IID_IUnknown, reinterpret_cast<void**>(&got)),
            S_OK);
  got->Release();
  EXPECT_EQ(git_->RevokeInterfaceFromGlobal(firstCookie), S_OK);
  EXPECT_EQ(nested, S_OK);
  EXPECT_EQ(first.refs.load(), 1u);
  EXPECT_EQ(second.refs.load(), 1u);
}

TEST_F(GlobalInterfaceTableTest, CookiesStayDistinctAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  Counted object;
  // Sized before the threads start, and each thread appends only to its own element, so no lock is
  // needed.
  std::vector<std::vector<DWORD>> held(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        DWORD cookie = 0;
        if (git_->RegisterInterfaceInGlobal(&object, IID_IClassFactory, &cookie) != S_OK) {
          ++failures;
          continue;
        }
        IUnknown* got = nullptr;
        if (git_->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&got)) !=
                S_OK ||
            got != static_cast<IUnknown*>(&object)) {
          ++failures;
        }
        if (got) got->Release();
        // Every other entry stays registered until the end, so live cookies pile up.
        if (i % 2) {
          // Odd rounds keep their cookie: 150 of 300 per thread, 600 in all.
          held[size_t(t)].push_back(cookie);
        } else if (git_->RevokeInterfaceFromGlobal(cookie) != S_OK) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  std::vector<DWORD> all;
  for (const auto& cookies : held) all.insert(all.end(), cookies.begin(), cookies.end());
  // Sorting puts equal cookies side by side, where adjacent_find sees them.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), size_t(kThreads * kRounds / 2));
  // 600 entries still registered plus the test's own reference make 601.
  EXPECT_EQ(object.refs.load(), 1u + all.size());
  for (DWORD cookie : all) EXPECT_EQ(git_->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(object.refs.load(), 1u);
}

}  // namespace
