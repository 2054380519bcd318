// GUIDs (interface, class and library identifiers): comparison, and the registry text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in both directions.
#pragma once

#include "platform/win_types.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID IID_NULL = GUID_NULL;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
constexpr bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
constexpr bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

// Length of the braced text form, without the terminating NUL.
constexpr int KL_GUID_STRING_LENGTH = 38;

// Writes the braced, upper-case form and a NUL; returns the characters written including the
// NUL (39), or 0 when `cchMax` is too small.
int StringFromGUID2(REFGUID guid, LPWSTR text, int cchMax);

// Parses the braced form (hex digits of either case). E_INVALIDARG for anything else; `guid`
// is then GUID_NULL.
HRESULT CLSIDFromString(LPCWSTR text, CLSID* guid);
HRESULT IIDFromString(LPCWSTR text, IID* guid);
