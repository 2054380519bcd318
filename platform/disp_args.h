// Argument access for the generated late-bound dispatch of dual interfaces: reads the
// arguments of a DISPPARAMS by their position in the member's declaration (the array holds
// them last first), converts them to the declared type, and writes [out,retval] results.
#pragma once

#include "platform/oleauto.h"

class KLDispArgs {
 public:
  KLDispArgs(DISPPARAMS* params, UINT* argErr) : params_(params), argErr_(argErr) {}
  // Frees what conversions made (strings, references).
  ~KLDispArgs();
  KLDispArgs(const KLDispArgs&) = delete;
  KLDispArgs& operator=(const KLDispArgs&) = delete;

  // The call must bring exactly `count` arguments; a property put names its value
  // DISPID_PROPERTYPUT, any other call has no named arguments.
  HRESULT Expect(UINT count, bool propertyPut);

  HRESULT GetI4(UINT position, LONG* value);
  HRESULT GetUI4(UINT position, ULONG* value);
  HRESULT GetR4(UINT position, FLOAT* value);
  HRESULT GetBool(UINT position, VARIANT_BOOL* value);
  // The string stays valid until this object is destroyed.
  HRESULT GetBstr(UINT position, BSTR* value);
  // An interface pointer from a VT_UNKNOWN or VT_DISPATCH argument (null stays null), queried
  // for `iid`; it stays referenced until this object is destroyed.
  HRESULT GetInterface(UINT position, REFIID iid, void** value);
  // The caller's float array: a VT_BYREF | VT_R4 argument.
  HRESULT GetR4Array(UINT position, FLOAT** value);

 private:
  static constexpr UINT kMaxArgs = 8;

  HRESULT Convert(UINT position, VARTYPE vt, VARIANT** out);
  UINT Index(UINT position) const { return params_->cArgs - 1 - position; }

  DISPPARAMS* params_;
  UINT* argErr_;
  VARIANT converted_[kMaxArgs] = {};
  IUnknown* interfaces_[kMaxArgs] = {};
};

// Results of a call. A null `result` discards them (freeing a string or reference).
HRESULT KLDispReturnI4(VARIANT* result, LONG value);
HRESULT KLDispReturnUI4(VARIANT* result, ULONG value);
HRESULT KLDispReturnR4(VARIANT* result, FLOAT value);
HRESULT KLDispReturnBool(VARIANT* result, VARIANT_BOOL value);
HRESULT KLDispReturnBstr(VARIANT* result, BSTR value);            // takes ownership
HRESULT KLDispReturnDispatch(VARIANT* result, IDispatch* value);  // takes the reference
