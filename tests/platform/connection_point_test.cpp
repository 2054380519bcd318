/*
 * Exercises connection points: sinks advise on a source object, Fire calls them with a DISPID and
 * arguments, and the tests check order, failure handling and reference counts. EventSource
 * supplies two points, while Sink records each Invoke in the fixture's log and can run a callback
 * in the middle of a firing. Sink counts references without ever deleting itself, so a test can
 * read refs after the last Release. The fixture owns the sinks and the log and holds one reference
 * on the source; a test that gives that reference up must null source.
 */
#include "platform/atl_connection_point.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/atl_object.h"

namespace {

const IID kEventsIid = {0x5E2B7A10, 0x4C3D, 0x4E8F, {0x9A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71}};
// Differs from kEventsIid only in the last digit of the first field.
const IID kOtherIid = {0x5E2B7A11, 0x4C3D, 0x4E8F, {0x9A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71}};

// An object with two outgoing interfaces.
class EventSource : public CComObjectRootEx<CComSingleThreadModel>,
                    public CKLConnectionPointContainer {
 public:
  // Adds no reference to the pointer it returns, and gives null for an interface it does not know.
  void* KLFindInterface(REFIID riid) {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPointContainer)) {
      return static_cast<IConnectionPointContainer*>(this);
    }
    return nullptr;
  }
  // The enumeration test expects other as the second point listed.
  CKLConnectionPoint events{this, kEventsIid};
  CKLConnectionPoint other{this, kOtherIid};
};

struct Call {
  std::string sink;
  DISPID id;
  std::vector<VARIANT> args;  // as received: last parameter first
};

// A dispinterface sink that logs its calls; owned by the test.
class Sink final : public IDispatch {
 public:
  // answers is the event interface the sink admits to besides IUnknown and IDispatch. Passing a
  // different one makes a sink that the events point refuses.
  Sink(std::string name, std::vector<Call>* log, IID answers = kEventsIid)
      : name_(std::move(name)), log_(log), answers_(answers) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, answers_)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  // Checks the fixed parts of the call: a plain method, a null IID, the user's default locale, no
  // named arguments and a place for the result. It then logs the arguments, runs during and
  // returns answer, in that order, so the log shows what arrived even when the callback changes
  // params.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    EXPECT_TRUE(IsEqualIID(riid, IID_NULL));
    EXPECT_EQ(lcid, LCID(LOCALE_USER_DEFAULT));
    EXPECT_EQ(flags, WORD(DISPATCH_METHOD));
    EXPECT_EQ(params->cNamedArgs, 0u);
    EXPECT_EQ(params->rgdispidNamedArgs, nullptr);
    EXPECT_NE(result, nullptr);
    // Read before the callback can unadvise, to show the reference held for the call.
    refsDuringCall = refs;
    Call call{name_, id, {}};
    for (UINT i = 0; i < params->cArgs; ++i) {
      VARIANT copy;
      VariantInit(&copy);
      // VariantCopy duplicates strings, so the log does not depend on the caller's arguments.
      // TearDown clears the copies.
      VariantCopy(&copy, &params->rgvarg[i]);
      call.args.push_back(copy);
    }
    log_->push_back(std::move(call));
    if (during) during(params);
    return answer;
  }

  int refs = 1;  // the test's own
  int refsDuringCall = 0;
  HRESULT answer = S_OK;
  // Runs inside Invoke and may alter the arguments, the connections or the source's lifetime.
  std::function<void(DISPPARAMS*)> during;

 private:
  std::string name_;
  std::vector<Call>* log_;
  IID answers_;
};

class ConnectionPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CComObject<EventSource>::CreateInstance(&source), S_OK);
    // ATL's CreateInstance hands out an object with a count of zero; this reference is the
    // fixture's.
    source->AddRef();
  }
  void TearDown() override {
    // Null once a test has released the source itself.
    if (source) source->Release();
    for (Call& call : log) {
      for (VARIANT& v : call.args) VariantClear(&v);
    }
  }
  // Sinks live as long as the fixture, past the source's release in TearDown.
  Sink& MakeSink(const char* name, IID answers = kEventsIid) {
    // A deque does not move its elements when it grows at the end, so Sink references and the
    // pointers held by connection points stay valid.
    return sinks.emplace_back(name, &log, answers);
  }
  // Fires an event as if declared (long, float): args[0] is the last parameter.
  HRESULT FireTwoArgs() {
    VARIANT args[2];
    args[0].vt = VT_R4;
    args[0].fltVal = 792.0f;
    args[1].vt = VT_I4;
    args[1].lVal = 4;
    return source->events.Fire(7, args, 2);
  }
  std::vector<Call> log;
  std::deque<Sink> sinks;
  CComObject<EventSource>* source = nullptr;
};

TEST_F(ConnectionPoints, FiresEverySinkInConnectionOrderWithTheArgumentsAsGiven) {
  Sink& a = MakeSink("a");
  Sink& b = MakeSink("b");
  DWORD ca = 0, cb = 0;
  // b connects first although a was made first, so the order checked below can only come from the
  // connections.
  ASSERT_EQ(source->events.Advise(&b, &cb), S_OK);
  ASSERT_EQ(source->events.Advise(&a, &ca), S_OK);
  EXPECT_NE(ca, 0u);
  EXPECT_NE(ca, cb);
  EXPECT_EQ(b.refs, 2);  // the point holds each sink

  EXPECT_EQ(FireTwoArgs(), S_OK);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].sink, "b");
  EXPECT_EQ(log[1].sink, "a");
  for (const Call& call : log) {
    EXPECT_EQ(call.id, 7);
    ASSERT_EQ(call.args.size(), 2u);
    EXPECT_EQ(call.args[0].vt, VT_R4);
    EXPECT_EQ(call.args[0].fltVal, 792.0f);
    EXPECT_EQ(call.args[1].vt, VT_I4);
    EXPECT_EQ(call.args[1].lVal, 4);
  }
  // One reference added for the call, on top of the test's and the point's.
  EXPECT_EQ(a.refsDuringCall, 3);
  EXPECT_EQ(a.refs, 2);

  EXPECT_EQ(source->events.Unadvise(ca), S_OK);
  EXPECT_EQ(a.refs, 1);
  // A spent cookie is refused, and so is 0.
  EXPECT_EQ(source->events.Unadvise(ca), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(source->events.Unadvise(0), CONNECT_E_NOCONNECTION);
  log.clear();
  EXPECT_EQ(FireTwoArgs(), S_OK);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].sink, "b");
  EXPECT_EQ(source->events.Unadvise(cb), S_OK);
  EXPECT_EQ(b.refs, 1);
}

TEST_F(ConnectionPoints, AFailingSinkEndsTheFiring) {
  Sink& a = MakeSink("a");
  Sink& b = MakeSink("b");
  Sink& c = MakeSink("c");
  DWORD cookie;
  for (Sink* s : {&a, &b, &c}) ASSERT_EQ(source->events.Advise(s, &cookie), S_OK);
  b.answer = DISP_E_EXCEPTION;
  // Fire passes on b's failure code and does not reach c, so the log holds two calls.
  EXPECT_EQ(FireTwoArgs(), DISP_E_EXCEPTION);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].sink, "b");
  EXPECT_EQ(b.refs, 2);  // its call reference went back despite the failure
}

TEST_F(ConnectionPoints, EachSinkGetsItsOwnCopyOfTheArguments) {
  Sink& a = MakeSink("a");
  Sink& b = MakeSink("b");
  DWORD cookie;
  ASSERT_EQ(source->events.Advise(&a, &cookie), S_OK);
  ASSERT_EQ(source->events.Advise(&b, &cookie), S_OK);
  // A careless sink frees its string argument.
  a.during = [](DISPPARAMS* params) {
    // The log already has its own copy by now, so its entry for this sink survives.
    SysFreeString(params->rgvarg[0].bstrVal);
    params->rgvarg[0].bstrVal = nullptr;
  };
  VARIANT arg;
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(u"https://example.org/");
  EXPECT_EQ(source->events.Fire(2, &arg, 1), S_OK);
  ASSERT_EQ(log.size(), 2u);
  ASSERT_EQ(log[1].args[0].vt, VT_BSTR);
  // b and the caller still see the whole string, so what the first sink freed was a separate copy.
  EXPECT_EQ(std::u16string(log[1].args[0].bstrVal), u"https://example.org/");
  EXPECT_EQ(std::u16string(arg.bstrVal), u"https://example.org/");
  VariantClear(&arg);
}

TEST_F(ConnectionPoints, ChangesDuringAFiringAffectOnlyLaterSinks) {
  Sink& a = MakeSink("a");
  Sink& b = MakeSink("b");
  Sink& c = MakeSink("c");
  Sink& late = MakeSink("late");
  DWORD ca, cb, cc, clate = 0;
  ASSERT_EQ(source->events.Advise(&a, &ca), S_OK);
  ASSERT_EQ(source->events.Advise(&b, &cb), S_OK);
  ASSERT_EQ(source->events.Advise(&c, &cc), S_OK);
  // The first sink unadvises itself and the second, and advises a new one.
  a.during = [&](DISPPARAMS*) {
    EXPECT_EQ(source->events.Unadvise(ca), S_OK);
    EXPECT_EQ(source->events.Unadvise(cb), S_OK);
    EXPECT_EQ(source->events.Advise(&late, &clate), S_OK);
  };
  EXPECT_EQ(FireTwoArgs(), S_OK);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].sink, "a");
  // b was disconnected before its turn and is skipped; late joined after the firing began and has
  // to wait for the next one.
  EXPECT_EQ(log[1].sink, "c");
  EXPECT_EQ(a.refs, 1);
  EXPECT_EQ(b.refs, 1);
  log.clear();
  EXPECT_EQ(FireTwoArgs(), S_OK);
  ASSERT_EQ(log.size(), 2u);
  // Now c and late are connected, in that order.
  EXPECT_EQ(log[1].sink, "late");
  // The point lets its sinks go with the object.
  source->Release();
  source = nullptr;
  EXPECT_EQ(c.refs, 1);
  EXPECT_EQ(late.refs, 1);
}

TEST_F(ConnectionPoints, ASinkMayReleaseTheLastReferenceToTheSource) {
  Sink& a = MakeSink("a");
  Sink& b = MakeSink("b");
  DWORD cookie;
  ASSERT_EQ(source->events.Advise(&a, &cookie), S_OK);
  ASSERT_EQ(source->events.Advise(&b, &cookie), S_OK);
  a.during = [&](DISPPARAMS*) {
    source->Release();
    source = nullptr;
  };
  VARIANT arg;
  arg.vt = VT_I4;
  arg.lVal = 1;
  // The callback sets source to null, so the call goes through a copy of the pointer.
  CComObject<EventSource>* firing = source;
  EXPECT_EQ(firing->events.Fire(1, &arg, 1), S_OK);
  // b is still called after the fixture's reference is gone, so the source has to outlive the loop
  // in Fire. Afterwards both sinks are back to the test's own reference.
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(a.refs, 1);
  EXPECT_EQ(b.refs, 1);
}

TEST_F(ConnectionPoints, RefusesSinksWithoutTheInterfaceAndUnknownInterfaces) {
  // Answers IDispatch but not kEventsIid, and that is enough to be refused.
  Sink& wrong = MakeSink("wrong", kOtherIid);
  // Starts non-zero to show that a failed Advise clears it.
  DWORD cookie = 99;
  EXPECT_EQ(source->events.Advise(&wrong, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(wrong.refs, 1);
  EXPECT_EQ(source->events.Advise(nullptr, &cookie), E_POINTER);

  IConnectionPoint* point = nullptr;
  const IID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(source->FindConnectionPoint(unknown, &point), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point, nullptr);
  // The point comes back with a reference, which the test gives back at its end.
  ASSERT_EQ(source->FindConnectionPoint(kOtherIid, &point), S_OK);
  EXPECT_EQ(point, &source->other);
  IID iid;
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(IsEqualIID(iid, kOtherIid));
  IConnectionPointContainer* container = nullptr;
  EXPECT_EQ(point->GetConnectionPointContainer(&container), S_OK);
  EXPECT_EQ(container, static_cast<IConnectionPointContainer*>(source));
  container->Release();
  point->Release();
}

TEST_F(ConnectionPoints, EnumeratorsHoldWhatTheyList) {
  Sink& a = MakeSink("a");
  Sink& b = MakeSink("b");
  DWORD ca, cb;
  ASSERT_EQ(source->events.Advise(&a, &ca), S_OK);
  ASSERT_EQ(source->events.Advise(&b, &cb), S_OK);
  IEnumConnections* connections = nullptr;
  ASSERT_EQ(source->events.EnumConnections(&connections), S_OK);
  // The test's, the point's and the enumerator's references.
  EXPECT_EQ(a.refs, 3);
  EXPECT_EQ(source->events.Unadvise(ca), S_OK);  // the snapshot keeps listing it
  CONNECTDATA got[3];
  ULONG fetched = 0;
  // Fewer than the three asked for were left, hence S_FALSE with the two counted in fetched.
  EXPECT_EQ(connections->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0].pUnk, static_cast<IUnknown*>(&a));
  EXPECT_EQ(got[0].dwCookie, ca);
  EXPECT_EQ(got[1].dwCookie, cb);
  // Each entry from Next carries a reference of its own.
  for (ULONG i = 0; i < fetched; ++i) got[i].pUnk->Release();
  EXPECT_EQ(connections->Reset(), S_OK);
  EXPECT_EQ(connections->Skip(3), S_FALSE);
  connections->Release();
  // The snapshot held the last reference to a besides the test's; b is still connected.
  EXPECT_EQ(a.refs, 1);
  EXPECT_EQ(b.refs, 2);

  IEnumConnectionPoints* points = nullptr;
  ASSERT_EQ(source->EnumConnectionPoints(&points), S_OK);
  IEnumConnectionPoints* clone = nullptr;
  ASSERT_EQ(points->Clone(&clone), S_OK);
  points->Release();
  // The enumerator keeps the source alive through its points.
  source->Release();
  source = nullptr;
  IConnectionPoint* listed[2] = {};
  // Exactly as many as asked for, so S_OK, although the enumerator it was cloned from is gone.
  EXPECT_EQ(clone->Next(2, listed, &fetched), S_OK);
  IID iid;
  listed[1]->GetConnectionInterface(&iid);
  EXPECT_TRUE(IsEqualIID(iid, kOtherIid));
  listed[0]->Release();
  listed[1]->Release();
  clone->Release();
  // With the last holders released the source goes, and its connection to b with it.
  EXPECT_EQ(b.refs, 1);
}

}  // namespace
