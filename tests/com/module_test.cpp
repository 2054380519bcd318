// The module's DLL entry points: class objects, unloading, registration and its undoing.
#include <algorithm>
#include <atomic>
#include <vector>

#include "com/kelvo_resource_ids.h"
#include "com/module_dir.h"
#include "platform/commctrl.h"
#include "platform/icon.h"
#include "tests/com/com_test_support.h"

namespace kltest {
namespace {

// One row per class the module can create. Four tests below walk this table, so a new row is at
// once checked for its factory, aggregation, identity and registry keys.
struct ClassCase {
  const CLSID* clsid;
  const char16_t* name;
  const char16_t* threading;
  bool control;
  bool insertable;
  const char16_t* bitmap;  // resource id of the toolbox bitmap, controls only
};

// A row with control set must carry a bitmap id, since the registration test appends it to a
// string without a null check. Rows without control leave it null, and there the test expects the
// key to be absent.
const ClassCase kClasses[] = {
    {&CLSID_KelvoDoc, u"KelvoDoc", u"Apartment", false, false, nullptr},
    {&CLSID_KelvoViewer, u"KelvoViewer", u"Apartment", true, true, u"107"},
    {&CLSID_KelvoOutline, u"KelvoOutline", u"Apartment", true, false, u"109"},
    {&CLSID_KelvoPage, u"KelvoPage", u"Free", false, false, nullptr},
    {&CLSID_KelvoAnnot, u"KelvoAnnot", u"Free", false, false, nullptr},
};

using ModuleTest = ComTest;

TEST_F(ModuleTest, ClassObjects) {
  // The pointer starts as a non-null dummy, so the null check after the failed call proves that
  // the call cleared it. The same trick is used for stream, wrong and none further down.
  IClassFactory* factory = reinterpret_cast<IClassFactory*>(0x1);
  const CLSID unknown = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(m_.DllGetClassObject(unknown, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);
  EXPECT_EQ(m_.DllGetClassObject(CLSID_KelvoDoc, IID_IClassFactory, nullptr), E_POINTER);

  for (const ClassCase& c : kClasses) {
    // second is asked for as IUnknown although it is typed as a factory. That holds because it is
    // used for nothing but the comparison and Release, which IUnknown has.
    IClassFactory* first = nullptr;
    IClassFactory* second = nullptr;
    ASSERT_EQ(m_.DllGetClassObject(*c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&first)),
              S_OK);
    ASSERT_EQ(m_.DllGetClassObject(*c.clsid, IID_IUnknown, reinterpret_cast<void**>(&second)),
              S_OK);
    // Both requests must give the same pointer: a factory has one COM identity, whichever of its
    // interfaces is asked for.
    EXPECT_EQ(static_cast<IUnknown*>(first), static_cast<IUnknown*>(second));
    void* stream = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(first->QueryInterface(IID_IStream, &stream), E_NOINTERFACE);
    EXPECT_EQ(stream, nullptr);
    first->Release();
    second->Release();
  }
}

// Three things can keep the module loaded: a factory reference, a live object and a server lock.
// The steps leave one of them at a time, so an S_FALSE points at exactly one cause.
TEST_F(ModuleTest, UnloadOnlyWhenNothingIsHeld) {
  EXPECT_EQ(m_.DllCanUnloadNow(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(
      m_.DllGetClassObject(CLSID_KelvoPage, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
      S_OK);
  EXPECT_EQ(m_.DllCanUnloadNow(), S_FALSE);  // a client holds the factory
  IUnknown* page = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKelvoPage, reinterpret_cast<void**>(&page)),
            S_OK);
  // The factory goes first, so that the next S_FALSE can come from the page alone.
  factory->Release();
  EXPECT_EQ(m_.DllCanUnloadNow(), S_FALSE);  // a KelvoPage is alive
  page->Release();
  EXPECT_EQ(m_.DllCanUnloadNow(), S_OK);

  ASSERT_EQ(
      m_.DllGetClassObject(CLSID_KelvoDoc, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
      S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(m_.DllCanUnloadNow(), S_FALSE);  // the lock outlives the factory reference
  // The lock is undone through a newly fetched factory pointer, which shows that it belongs to the
  // module and not to the reference that took it.
  ASSERT_EQ(
      m_.DllGetClassObject(CLSID_KelvoDoc, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
      S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(m_.DllCanUnloadNow(), S_OK);
}

// An outer object that counts the references its inner object delegates to it.
class Outer final : public IUnknown {
 public:
  // IUnknown is answered with the outer object itself, which makes it the identity of the
  // aggregate. Other interfaces are asked of inner, whose own unknown does not delegate back, so
  // the call cannot loop.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Never deletes at zero: the object lives on the test's stack, and the count is there to be
  // read.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }

  // Starts at 1 for the test's own reference, so one interface handed out by the inner object
  // makes it 2.
  std::atomic<ULONG> refs{1};
  // Holds the one reference CreateInstance returned. There is no destructor to give it back, so
  // the test must release it.
  IUnknown* inner = nullptr;
};

// Runs the COM aggregation contract on each class: what may be asked for at creation, who counts
// the references and which object answers for identity.
TEST_F(ModuleTest, Aggregation) {
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    IClassFactory* factory = nullptr;
    ASSERT_EQ(m_.DllGetClassObject(*c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    Outer outer;
    void* wrong = reinterpret_cast<void*>(0x1);
    // With an outer object, COM lets the creator ask for IUnknown alone, because the outer needs
    // the inner's own, non-delegating unknown. Asking for IDispatch must therefore fail.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IDispatch, &wrong), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(wrong, nullptr);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    factory->Release();
    // The factory is already released, so it is the aggregated object that keeps the module
    // loaded.
    EXPECT_EQ(m_.DllCanUnloadNow(), S_FALSE);

    // Interfaces of the inner object count on the outer one and answer for it.
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)),
              S_OK);
    // 1 for the test plus 1 for dispatch: the reference was counted on the outer object, not on
    // the inner one.
    EXPECT_EQ(outer.refs.load(), 2u);
    IUnknown* identity = nullptr;
    ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    // The count went from 2 to 3 with identity. The two releases take it back to 1, which shows
    // that the inner object returns what it took.
    identity->Release();
    dispatch->Release();
    EXPECT_EQ(outer.refs.load(), 1u);

    // The inner unknown answers IUnknown with itself.
    IUnknown* self = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self)), S_OK);
    EXPECT_EQ(self, outer.inner);
    self->Release();
    // The inner unknown has its own count: 1 from creation, 2 with self, 1 after self is released
    // and 0 here, which destroys the object. The outer count plays no part.
    EXPECT_EQ(outer.inner->Release(), 0u);
    outer.inner = nullptr;
    EXPECT_EQ(m_.DllCanUnloadNow(), S_OK);
  }
}

// COM's identity rule for objects without an outer: a query for IUnknown gives the same pointer
// whichever interface it starts from, here first IDispatch and then IUnknown itself.
TEST_F(ModuleTest, PlainObjectsKeepOneIdentity) {
  for (const ClassCase& c : kClasses) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(m_.DllGetClassObject(*c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch)),
              S_OK);
    factory->Release();
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(a, b);
    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(a->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    b->Release();
    a->Release();
    // The last of three references, after b and a. A result above 0 would mean that one of the
    // queries leaked a count.
    EXPECT_EQ(dispatch->Release(), 0u);
  }
  EXPECT_EQ(m_.DllCanUnloadNow(), S_OK);
}

TEST_F(ModuleTest, RegistrationWritesTheClassScripts) {
  ASSERT_EQ(m_.DllRegisterServer(), S_OK);
  const std::u16string libid = GuidText(LIBID_KelvoLib);
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    std::u16string key = ClsidKey(*c.clsid);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key), std::u16string(c.name) + u" class");
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, key + u"\\Programmable"));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32"), ModulePath());
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", u"ThreadingModel"),
              std::u16string(c.threading));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key + u"\\TypeLib"), libid);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key + u"\\Version"), u"1.0");
    // Compared with the flag rather than just expected, so a class that is no control also fails
    // if the key turns up.
    EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, key + u"\\Control"), c.control);
    EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, key + u"\\Insertable"), c.insertable);
    if (c.control) {
      // The value is the module path, a comma, a space and the resource id, so it ends in ", 107"
      // for KelvoViewer.
      EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key + u"\\ToolboxBitmap32"),
                ModulePath() + u", " + c.bitmap);
      EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key + u"\\MiscStatus"), u"0");
      EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key + u"\\MiscStatus\\1"), u"131473");
    } else {
      EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key + u"\\ToolboxBitmap32"));
      EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key + u"\\MiscStatus"));
    }
    // No ProgID.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key + u"\\ProgID"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, c.name));
  }
  // Machine-wide: nothing under the current user.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\" + ClsidKey(CLSID_KelvoDoc)));
  // Below the library's GUID the levels are version, locale id (0 for neutral) and platform.
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"TypeLib\\" + libid + u"\\1.0\\0\\win64"), ModulePath());
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"Interface\\" + GuidText(IID_IKelvoDoc)), u"IKelvoDoc");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"Interface\\" + GuidText(IID_IKelvoDoc) + u"\\TypeLib"),
            libid);
}

// The whole text must equal "user", in upper or lower case. A longer word, a shorter one, a
// leading space, an empty text and null all mean a machine-wide registration.
TEST_F(ModuleTest, DllInstallChoosesPerUserOnlyForTheWordUser) {
  struct Case {
    const char16_t* commandLine;
    bool perUser;
  };
  const Case cases[] = {{u"user", true}, {u"USER", true}, {u"uSeR", true},  {u"userx", false},
                        {u"use", false}, {u"", false},    {nullptr, false}, {u" user", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine ? std::string(c.commandLine,
                                             c.commandLine +
                                                 std::char_traits<char16_t>::length(c.commandLine))
                               : std::string("(null)"));
    // A fresh registry and a fresh module: the per-user choice stays for the module's life.
    TearDown();
    // Called by hand in pairs: the fixture's first SetUp is undone by the TearDown above, and the
    // last SetUp here by the framework's own TearDown.
    SetUp();
    ASSERT_EQ(m_.DllInstall(TRUE, c.commandLine), S_OK);
    // The two paths are equal; what tells the cases apart is the root key they are looked up
    // under.
    std::u16string perUserKey = u"Software\\Classes\\" + ClsidKey(CLSID_KelvoViewer);
    std::u16string machineKey = u"Software\\Classes\\" + ClsidKey(CLSID_KelvoViewer);
    EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, perUserKey), c.perUser);
    EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, machineKey), !c.perUser);
    std::u16string typeLib = u"Software\\Classes\\TypeLib\\" + GuidText(LIBID_KelvoLib);
    EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, typeLib), c.perUser);
    EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, typeLib), !c.perUser);
    // Read through HKEY_CLASSES_ROOT in both modes, since that is the view which must show the
    // class wherever it was written.
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ClsidKey(CLSID_KelvoViewer) + u"\\MiscStatus\\1"),
              u"131473");
  }
}

// Compares full dumps of the registry, so a leftover key and a key removed too many both show as a
// difference.
TEST_F(ModuleTest, UnregistrationRemovesWhatRegistrationWrote) {
  for (const char16_t* commandLine : {u"", u"user"}) {
    TearDown();
    SetUp();
    // A machine as hosts find it: the shared parent keys and somebody else's class exist.
    const std::u16string other = u"{0F0F0F0F-1111-2222-3333-444455556666}";
    // Both roots are filled in either mode. Deleting a shared parent key, or a neighbour's entry
    // below it, would change the dump.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      CreateKey(root, u"Software\\Classes\\CLSID\\" + other + u"\\InprocServer32");
      CreateKey(root, u"Software\\Classes\\TypeLib\\" + other + u"\\1.0");
      CreateKey(root, u"Software\\Classes\\Interface\\" + other);
    }
    const auto before = DumpRegistry();
    ASSERT_EQ(m_.DllInstall(TRUE, commandLine), S_OK);
    // Without this check a registration that wrote nothing would pass the test.
    EXPECT_NE(DumpRegistry(), before);
    ASSERT_EQ(m_.DllInstall(FALSE, commandLine), S_OK);
    EXPECT_EQ(DumpRegistry(), before);
  }
}

TEST_F(ModuleTest, RegistrationFailureIsReported) {
  // A registry that cannot be written: its directory is a file.
  std::string blocked = registryDir_ + "/file";
  ASSERT_TRUE(WriteFile(blocked, std::string("x")));
  // No directory can be created below a regular file, so the path is unusable whatever rights the
  // test runs with.
  setenv("KELVO_REGISTRY_DIR", (blocked + "/registry").c_str(), 1);
  EXPECT_TRUE(FAILED(m_.DllInstall(TRUE, u"")));
  EXPECT_TRUE(FAILED(m_.DllRegisterServer()));
}

TEST_F(ModuleTest, RegistrationReplacesAStaleClassKey) {
  // ForceRemove: whatever an older version left under the class key goes.
  std::u16string key = u"Software\\Classes\\" + ClsidKey(CLSID_KelvoDoc);
  CreateKey(HKEY_LOCAL_MACHINE, key + u"\\Stale");
  ASSERT_EQ(m_.DllRegisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key + u"\\Stale"));
  // The key must have been written anew, not merely deleted.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, key + u"\\InprocServer32"));
}

TEST_F(ModuleTest, TheOutlineIconsLoadFromTheModuleIntoASmallImageList) {
  // Any address inside the module names it, as its base address does.
  const auto instance = reinterpret_cast<HINSTANCE>(m_.DllGetClassObject);
  HIMAGELIST list = ImageList_Create(16, 16, ILC_MASK, 2, 2);
  ASSERT_NE(list, nullptr);
  for (UINT id : {IDI_OUTLINE_ITEM, IDI_OUTLINE_ITEM_SELECTED}) {
    HICON icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0));
    ASSERT_NE(icon, nullptr) << id;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(KLIconPixels(icon, &width, &height, &pixels));
    // Both sides in one number: 16 * 100 + 16 = 1616.
    EXPECT_EQ(width * 100 + height, 1616);
    EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p >> 24 == 0; }))
        << "the icon has transparent pixels";
    // The top byte of a pixel is its alpha. Together with the check above, this rules out an icon
    // that is fully transparent and one whose mask was lost.
    EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p >> 24 != 0; }));
    EXPECT_GE(ImageList_AddIcon(list, icon), 0);
    // The list keeps its own image of the icon, so the handle can go before the list is used
    // again.
    DestroyIcon(icon);
  }
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  // An id the module has no icon for gives null, so the successful loads above do not come from a
  // fallback.
  EXPECT_EQ(LoadImageW(instance, MAKEINTRESOURCEW(999), IMAGE_ICON, 16, 16, 0), nullptr);
  ImageList_Destroy(list);
}

// The cut comes after the last separator of either kind, which stays in the result. For
// "C:/a/b\c/Kelvo.dll" that is the slash after c. A bare file name has none and stays whole.
TEST(ModuleDirTest, KeepsTheLastSeparator) {
  struct Case {
    std::u16string path;
    std::u16string dir;
  };
  const Case cases[] = {
      {u"C:\\a\\b\\Kelvo.dll", u"C:\\a\\b\\"},
      {u"/opt/kelvo/Kelvo.so", u"/opt/kelvo/"},
      {u"C:/a/b\\c/Kelvo.dll", u"C:/a/b\\c/"},
      {u"/Kelvo.so", u"/"},
      {u"Kelvo.so", u"Kelvo.so"},
  };
  for (const Case& c : cases) {
    // The function cuts the text in place, so it gets a copy and the table row stays as it is.
    std::u16string buffer = c.path;
    KLTruncateToDirectory(buffer.data());
    // Cutting in place does not change the string's own length. Going through c_str() stops at the
    // new terminator, where comparing buffer itself would include the old tail.
    EXPECT_EQ(std::u16string(buffer.c_str()), c.dir);
  }
}

}  // namespace
}  // namespace kltest
