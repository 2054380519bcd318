// Registration of type libraries: HKCR\TypeLib\{libid}\<major>.<minor> (hexadecimal) with the
// module path under 0\win64, and HKCR\Interface\{iid} for every dual, automation or dispatch
// interface, so that its calls can be marshaled through the library.
#include <string>
#include <vector>

#include "platform/com_activation.h"
#include "platform/registry.h"
#include "platform/typelib.h"

namespace {

// The automation marshaler that registered interfaces name as their proxy.
constexpr char16_t kAutomationProxy[] = u"{00020424-0000-0000-C000-000000000046}";

// The buffer has one character more than the text for the terminator, which the conversion to a
// string relies on.
std::u16string GuidText(REFGUID guid) {
  char16_t text[KL_GUID_STRING_LENGTH + 1];
  StringFromGUID2(guid, text, KL_GUID_STRING_LENGTH + 1);
  return text;
}

// Digits come out lowest first and are inserted at the front: 26 gives 'a', then '1' before it, so
// "1a". The do loop runs at least once, so 0 yields "0" and not an empty string.
std::u16string Hex(unsigned value) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string out;
  do {
    out.insert(out.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value);
  return out;
}

// Where class registrations live: HKCR (machine-wide) or HKCU\Software\Classes (per user).
struct ClassesRoot {
  HKEY root;
  // Either empty or ending in a backslash, so a key path can simply be appended.
  std::u16string prefix;
};
ClassesRoot Classes(bool perUser) {
  return perUser ? ClassesRoot{HKEY_CURRENT_USER, u"Software\\Classes\\"}
                 : ClassesRoot{HKEY_CLASSES_ROOT, u""};
}

// Path relative to the classes root, shared by registering, unregistering and loading so that all
// three agree. Version 1.10 becomes "1.a", because both parts are hexadecimal.
std::u16string VersionKey(REFGUID libid, WORD major, WORD minor) {
  return u"TypeLib\\" + GuidText(libid) + u"\\" + Hex(major) + u"." + Hex(minor);
}

// Creates the key if needed, along with missing parents, or opens the existing one and overwrites
// the value. A null name sets the key's default value.
LONG SetValue(const ClassesRoot& classes, const std::u16string& key, const char16_t* name,
              const std::u16string& value) {
  HKEY hkey = nullptr;
  std::u16string path = classes.prefix + key;
  LONG rc = RegCreateKeyExW(classes.root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE, nullptr, &hkey, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  // REG_SZ sizes are in bytes and include the terminator: "0" is stored as (1 + 1) * 2 = 4 bytes.
  rc = RegSetValueExW(hkey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      DWORD((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(hkey);
  return rc;
}

// The default (or named) string value of a key; empty when absent.
std::u16string GetValue(HKEY root, const std::u16string& key, const char16_t* name) {
  HKEY hkey = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &hkey) != ERROR_SUCCESS) return u"";
  DWORD type = 0, bytes = 0;
  std::u16string value;
  // The first query only asks for type and size. Anything but a REG_SZ of at least one character
  // is treated as absent.
  if (RegQueryValueExW(hkey, name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      type == REG_SZ && bytes >= 2) {
    value.resize(bytes / 2);
    if (RegQueryValueExW(hkey, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                         &bytes) != ERROR_SUCCESS) {
      value.clear();
    }
    // Cuts the string to the size the second query reported. After a failed read this only adds
    // zero characters to the cleared string, which the loop below strips, so the result is still
    // empty.
    value.resize(bytes / 2);
  }
  RegCloseKey(hkey);
  while (!value.empty() && value.back() == 0) value.pop_back();
  return value;
}

bool HasSubKeys(HKEY root, const std::u16string& key) {
  HKEY hkey = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &hkey) != ERROR_SUCCESS) return false;
  char16_t name[256];
  DWORD length = 256;
  // Any answer other than "no more items", an error included, counts as having subkeys, so in
  // doubt the caller keeps the key.
  bool any = RegEnumKeyExW(hkey, 0, name, &length, nullptr, nullptr, nullptr, nullptr) !=
             ERROR_NO_MORE_ITEMS;
  RegCloseKey(hkey);
  return any;
}

// The interfaces whose Interface keys the library writes.
std::vector<std::pair<GUID, std::u16string>> MarshaledInterfaces(ITypeLib* lib) {
  std::vector<std::pair<GUID, std::u16string>> out;
  // Registering and unregistering both take their interface list from here, so they address the
  // same keys. A type that cannot be read is skipped and does not end the walk.
  for (UINT i = 0, n = lib->GetTypeInfoCount(); i < n; ++i) {
    ITypeInfo* info = nullptr;
    if (FAILED(lib->GetTypeInfo(i, &info))) continue;
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&attr))) {
      // Dispinterfaces always qualify; a plain interface only when flagged dual or automation
      // compatible. Other kinds, such as enumerations and coclasses, get no Interface key.
      bool marshaled = attr->typekind == TKIND_DISPATCH ||
                       (attr->typekind == TKIND_INTERFACE &&
                        (attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)));
      BSTR name = nullptr;
      if (marshaled &&
          SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr))) {
        // Guid and name are copied, because the BSTR and the attributes are released before the
        // next type is read.
        out.emplace_back(attr->guid, name ? std::u16string(name) : std::u16string());
        SysFreeString(name);
      }
      info->ReleaseTypeAttr(attr);
    }
    info->Release();
  }
  return out;
}

HRESULT Register(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir, bool perUser) {
  if (!lib || !fullPath || !fullPath[0]) return E_INVALIDARG;
  TLIBATTR* attr = nullptr;
  HRESULT hr = lib->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  // Copied by value so that the library's allocation can be given back at once, before any later
  // return.
  TLIBATTR a = *attr;
  lib->ReleaseTLibAttr(attr);
  BSTR name = nullptr, doc = nullptr;
  hr = lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  // The help string is preferred as the library's title, then its name; with neither, the title is
  // empty.
  std::u16string title = doc && doc[0] ? doc : (name ? name : u"");
  SysFreeString(name);
  SysFreeString(doc);

  ClassesRoot classes = Classes(perUser);
  std::u16string version = VersionKey(a.guid, a.wMajorVerNum, a.wMinorVerNum);
  std::u16string path(fullPath);
  // Without a help directory the module's own is used, trailing separator included:
  // "/opt/app/x.so" gives "/opt/app/". A path with no separator gives an empty string, since npos
  // + 1 wraps to 0.
  std::u16string dir =
      helpDir ? std::u16string(helpDir) : path.substr(0, path.find_last_of(u"/\\") + 1);
  // The writes are chained through rc: the first error skips all later ones and is what the caller
  // gets back.
  LONG rc = SetValue(classes, version, nullptr, title);
  if (rc == ERROR_SUCCESS) rc = SetValue(classes, version + u"\\FLAGS", nullptr, Hex(a.wLibFlags));
  if (rc == ERROR_SUCCESS) rc = SetValue(classes, version + u"\\HELPDIR", nullptr, dir);
  if (rc == ERROR_SUCCESS) {
    // Neutral locale: the library serves every locale.
    rc = SetValue(classes, version + u"\\0\\win64", nullptr, path);
  }
  std::u16string libText = GuidText(a.guid);
  std::u16string versionText = Hex(a.wMajorVerNum) + u"." + Hex(a.wMinorVerNum);
  for (const auto& [iid, iname] : MarshaledInterfaces(lib)) {
    if (rc != ERROR_SUCCESS) break;
    std::u16string key = u"Interface\\" + GuidText(iid);
    rc = SetValue(classes, key, nullptr, iname);
    if (rc == ERROR_SUCCESS)
      rc = SetValue(classes, key + u"\\ProxyStubClsid32", nullptr, kAutomationProxy);
    if (rc == ERROR_SUCCESS) rc = SetValue(classes, key + u"\\TypeLib", nullptr, libText);
    // The version is a named value on the interface's TypeLib key, beside the default value that
    // holds the library's guid.
    if (rc == ERROR_SUCCESS) rc = SetValue(classes, key + u"\\TypeLib", u"Version", versionText);
  }
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

// The order matters: the module path lies under the version key and is needed to find the
// Interface keys, so that key must be deleted after them.
HRESULT Unregister(REFGUID libid, WORD major, WORD minor, bool perUser) {
  ClassesRoot classes = Classes(perUser);
  std::u16string version = classes.prefix + VersionKey(libid, major, minor);
  HKEY hkey = nullptr;
  if (RegOpenKeyExW(classes.root, version.c_str(), 0, KEY_READ, &hkey) != ERROR_SUCCESS) {
    return TYPE_E_REGISTRYACCESS;
  }
  RegCloseKey(hkey);
  // The Interface keys are found from the library itself, as registered here.
  std::u16string path = GetValue(classes.root, version + u"\\0\\win64", nullptr);
  // If no path is stored or the module does not load, the Interface keys are left alone and the
  // version key is still removed.
  ITypeLib* lib = nullptr;
  if (!path.empty() && SUCCEEDED(LoadTypeLib(path.c_str(), &lib))) {
    std::u16string libText = GuidText(libid);
    for (const auto& entry : MarshaledInterfaces(lib)) {
      std::u16string key = classes.prefix + u"Interface\\" + GuidText(entry.first);
      // Only keys that still name this library are ours to remove.
      if (GetValue(classes.root, key + u"\\TypeLib", nullptr) == libText) {
        RegDeleteTreeW(classes.root, key.c_str());
      }
    }
    lib->Release();
  }
  LONG rc = RegDeleteTreeW(classes.root, version.c_str());
  std::u16string libKey = classes.prefix + u"TypeLib\\" + GuidText(libid);
  // The key above the versions goes only when no other version of the library is registered under
  // it.
  if (rc == ERROR_SUCCESS && !HasSubKeys(classes.root, libKey)) {
    rc = RegDeleteKeyW(classes.root, libKey.c_str());
  }
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

}  // namespace

HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) {
  return Register(lib, fullPath, helpDir, false);
}

HRESULT RegisterTypeLibForUser(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) {
  return Register(lib, fullPath, helpDir, true);
}

// Locale and system kind are ignored, because Register writes a single entry per version, under
// 0\win64.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID, SYSKIND) {
  return Unregister(libid, major, minor, false);
}

HRESULT UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor, LCID, SYSKIND) {
  return Unregister(libid, major, minor, true);
}

// Needs the exact version: both numbers are part of the key path, and no other minor version is
// tried. The locale is ignored, as only the neutral entry is read.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID, ITypeLib** lib) {
  if (!lib) return E_INVALIDARG;
  *lib = nullptr;
  std::u16string path =
      GetValue(HKEY_CLASSES_ROOT, VersionKey(libid, major, minor) + u"\\0\\win64", nullptr);
  if (path.empty()) return TYPE_E_LIBNOTREGISTERED;
  return LoadTypeLib(path.c_str(), lib);
}
