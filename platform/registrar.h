// Runs registry scripts: the small language in which a COM module describes the keys and values
// that register its classes. A script names root keys (HKCR, HKCU, HKLM) and below them nested keys
// in braces, each optionally flagged NoRemove or ForceRemove and optionally given a default value
// (= s 'text' or = d 'number'); `val name = s 'text'` sets a named value. Names may be quoted with
// '...' ('' stands for one quote). %NAME% is replaced by the caller's value for NAME (%% by %).
//
// Registering creates every key and value; a ForceRemove key is first deleted with everything
// below it. Unregistering removes what registering wrote: every key except NoRemove ones (which are
// only descended into), a plain key only once nothing is left below it, and the named values of the
// keys that stay. In per-user mode HKCR stands for HKEY_CURRENT_USER\Software\Classes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/win_types.h"

// S_OK; E_POINTER for a null script; E_FAIL for a syntax error or an unknown %NAME% (nothing is
// written then); else the failing registry call's error as an HRESULT (0x8007xxxx).
HRESULT KLRegistrarRun(const char16_t* script, bool registering, bool perUser,
                       const std::vector<std::pair<std::u16string, std::u16string>>& replacements);
