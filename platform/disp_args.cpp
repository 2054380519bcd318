/*
 * Reads the arguments of a late-bound call by declared position and stores its result. Expect must
 * succeed before a getter runs, since the getters index the argument array without checking it
 * again. Scalars and strings go through Convert, while interfaces and float arrays check the type
 * themselves. Converted values and queried references stay in per-position slots until the
 * destructor frees them.
 */
#include "platform/disp_args.h"

KLDispArgs::~KLDispArgs() {
  // Unused slots are VT_EMPTY or null, so the whole arrays can be walked.
  for (UINT i = 0; i < kMaxArgs; ++i) {
    VariantClear(&converted_[i]);
    if (interfaces_[i]) interfaces_[i]->Release();
  }
}

HRESULT KLDispArgs::Expect(UINT count, bool propertyPut) {
  if (!params_ || (params_->cArgs && !params_->rgvarg)) return E_INVALIDARG;
  if (propertyPut) {
    if (params_->cNamedArgs != 1 || !params_->rgdispidNamedArgs ||
        params_->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      return DISP_E_PARAMNOTFOUND;
    }
  } else if (params_->cNamedArgs != 0) {
    return DISP_E_NONAMEDARGS;
  }
  // The second test keeps positions inside the fixed slot arrays.
  if (params_->cArgs != count || count > kMaxArgs) return DISP_E_BADPARAMCOUNT;
  return S_OK;
}

HRESULT KLDispArgs::Convert(UINT position, VARTYPE vt, VARIANT** out) {
  // The array is last first: of 3 arguments, position 0 is index 2.
  UINT index = Index(position);
  VARIANT* arg = &params_->rgvarg[index];
  if (arg->vt == vt) {
    *out = arg;
    return S_OK;
  }
  // The conversion goes to this object's own slot and leaves the caller's argument unchanged.
  HRESULT hr = VariantChangeType(&converted_[position], arg, 0, vt);
  if (FAILED(hr)) {
    // The caller is told the array index, not the declared position.
    if (argErr_) *argErr_ = index;
    return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
  }
  *out = &converted_[position];
  return S_OK;
}

HRESULT KLDispArgs::GetI4(UINT position, LONG* value) {
  VARIANT* v = nullptr;
  HRESULT hr = Convert(position, VT_I4, &v);
  if (SUCCEEDED(hr)) *value = v->lVal;
  return hr;
}

HRESULT KLDispArgs::GetUI4(UINT position, ULONG* value) {
  VARIANT* v = nullptr;
  HRESULT hr = Convert(position, VT_UI4, &v);
  if (SUCCEEDED(hr)) *value = v->ulVal;
  return hr;
}

HRESULT KLDispArgs::GetR4(UINT position, FLOAT* value) {
  VARIANT* v = nullptr;
  HRESULT hr = Convert(position, VT_R4, &v);
  if (SUCCEEDED(hr)) *value = v->fltVal;
  return hr;
}

HRESULT KLDispArgs::GetBool(UINT position, VARIANT_BOOL* value) {
  VARIANT* v = nullptr;
  HRESULT hr = Convert(position, VT_BOOL, &v);
  if (SUCCEEDED(hr)) *value = v->boolVal;
  return hr;
}

// The string still belongs to the argument or to its slot, so the caller must not free it.
HRESULT KLDispArgs::GetBstr(UINT position, BSTR* value) {
  VARIANT* v = nullptr;
  HRESULT hr = Convert(position, VT_BSTR, &v);
  if (SUCCEEDED(hr)) *value = v->bstrVal;
  return hr;
}

HRESULT KLDispArgs::GetInterface(UINT position, REFIID iid, void** value) {
  *value = nullptr;
  UINT index = Index(position);
  VARIANT* arg = &params_->rgvarg[index];
  IUnknown* unknown = nullptr;
  if (arg->vt == VT_UNKNOWN || arg->vt == VT_DISPATCH) {
    unknown = arg->punkVal;
  } else if (arg->vt == (VT_UNKNOWN | VT_BYREF) || arg->vt == (VT_DISPATCH | VT_BYREF)) {
    unknown = arg->ppunkVal ? *arg->ppunkVal : nullptr;
  } else if (arg->vt != VT_EMPTY && arg->vt != VT_NULL) {
    if (argErr_) *argErr_ = index;
    return DISP_E_TYPEMISMATCH;
  }
  // VT_EMPTY, VT_NULL and null pointers count as a null interface, not as an error.
  if (!unknown) return S_OK;
  if (FAILED(unknown->QueryInterface(iid, value))) {
    if (argErr_) *argErr_ = index;
    return DISP_E_TYPEMISMATCH;
  }
  // Every COM interface begins with IUnknown's functions, so the result for any `iid` can be
  // released through this pointer.
  interfaces_[position] = static_cast<IUnknown*>(*value);
  return S_OK;
}

HRESULT KLDispArgs::GetR4Array(UINT position, FLOAT** value) {
  UINT index = Index(position);
  VARIANT* arg = &params_->rgvarg[index];
  // No conversion is tried: the callee gets the caller's own array, whose length is not known
  // here.
  if (arg->vt != (VT_R4 | VT_BYREF)) {
    if (argErr_) *argErr_ = index;
    return DISP_E_TYPEMISMATCH;
  }
  *value = arg->pfltVal;
  return S_OK;
}

HRESULT KLDispReturnI4(VARIANT* result, LONG value) {
  if (result) {
    // `result` must be an initialised VARIANT, as its old content is freed first.
    VariantClear(result);
    result->vt = VT_I4;
    result->lVal = value;
  }
  return S_OK;
}

HRESULT KLDispReturnUI4(VARIANT* result, ULONG value) {
  if (result) {
    VariantClear(result);
    result->vt = VT_UI4;
    result->ulVal = value;
  }
  return S_OK;
}

HRESULT KLDispReturnR4(VARIANT* result, FLOAT value) {
  if (result) {
    VariantClear(result);
    result->vt = VT_R4;
    result->fltVal = value;
  }
  return S_OK;
}

HRESULT KLDispReturnBool(VARIANT* result, VARIANT_BOOL value) {
  if (result) {
    VariantClear(result);
    result->vt = VT_BOOL;
    result->boolVal = value;
  }
  return S_OK;
}

HRESULT KLDispReturnBstr(VARIANT* result, BSTR value) {
  if (!result) {
    SysFreeString(value);
    return S_OK;
  }
  VariantClear(result);
  result->vt = VT_BSTR;
  result->bstrVal = value;
  return S_OK;
}

HRESULT KLDispReturnDispatch(VARIANT* result, IDispatch* value) {
  if (!result) {
    if (value) value->Release();
    return S_OK;
  }
  VariantClear(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = value;
  return S_OK;
}
