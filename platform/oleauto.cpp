/*
 * Implements length-prefixed strings and tagged variants on top of malloc, plus conversion between
 * variant types. A conversion has two steps: Read follows VT_BYREF and reduces the source to a
 * small Value, then ToInteger, ToReal or ToText makes the number or text from it. ParseText comes
 * between them when a string is converted to something other than a string. VariantChangeType
 * builds the result in a local variant and replaces the destination last, so a failed conversion
 * leaves the destination as it was. The string functions share one block layout, and Header finds
 * the length in it.
 */
#include "platform/oleauto.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Byte length stored in front of the text.
constexpr size_t kPrefix = sizeof(uint32_t);

// Valid only for a pointer made by SysAllocStringLen, four bytes into its malloc block; callers
// rule out null first.
uint32_t* Header(BSTR text) { return reinterpret_cast<uint32_t*>(text) - 1; }

// One source value, reduced before it is written in the target type.
struct Value {
  enum Kind { kEmpty, kInteger, kReal, kBool, kString, kInterface } kind = kEmpty;
  LONGLONG integer = 0;
  double real = 0;
  bool flag = false;
  BSTR text = nullptr;  // borrowed
  IUnknown* unknown = nullptr;
  bool isDispatch = false;
};

// Takes no ownership: text and interface pointers stay the source's, so the result is usable only
// while the source is unchanged.
HRESULT Read(const VARIANTARG* src, Value* out) {
  VARTYPE vt = src->vt;
  bool ref = (vt & VT_BYREF) != 0;
  vt &= VT_TYPEMASK;
  if (ref && !src->byref) return E_INVALIDARG;
  if (ref && vt == VT_VARIANT) return Read(src->pvarVal, out);
  switch (vt) {
    case VT_EMPTY:
      out->kind = Value::kEmpty;
      return ref ? DISP_E_BADVARTYPE : S_OK;
    case VT_I2:
      out->kind = Value::kInteger;
      out->integer = ref ? *static_cast<SHORT*>(src->byref) : src->iVal;
      return S_OK;
    case VT_I4:
    case VT_INT:
      out->kind = Value::kInteger;
      out->integer = ref ? *src->plVal : src->lVal;
      return S_OK;
    case VT_UI4:
    case VT_UINT:
      out->kind = Value::kInteger;
      // Widening from the unsigned member keeps 0xFFFFFFFF as 4294967295 instead of -1.
      out->integer = ref ? *src->pulVal : src->ulVal;
      return S_OK;
    case VT_R4:
      out->kind = Value::kReal;
      out->real = ref ? *src->pfltVal : src->fltVal;
      return S_OK;
    case VT_R8:
      out->kind = Value::kReal;
      out->real = ref ? *src->pdblVal : src->dblVal;
      return S_OK;
    case VT_BOOL:
      out->kind = Value::kBool;
      out->flag = (ref ? *src->pboolVal : src->boolVal) != 0;
      return S_OK;
    case VT_BSTR:
      out->kind = Value::kString;
      out->text = ref ? *src->pbstrVal : src->bstrVal;
      return S_OK;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      out->kind = Value::kInterface;
      out->unknown = ref ? *src->ppunkVal : src->punkVal;
      out->isDispatch = vt == VT_DISPATCH;
      return S_OK;
    default:
      return DISP_E_BADVARTYPE;
  }
}

// Folds only `a`, and only ASCII letters, so `b` must be given in lower case.
bool EqualsNoCase(const std::string& a, const char* b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Parses a decimal number from UTF-16 text, ignoring surrounding blanks.
HRESULT ParseText(BSTR text, Value* out, bool allowBoolWords) {
  std::string ascii;
  for (UINT i = 0, n = SysStringLen(text); i < n; ++i) {
    // Refused before the narrowing below, which would otherwise turn U+0131 into 0x31, the digit
    // 1.
    if (text[i] > 0x7E) return DISP_E_TYPEMISMATCH;
    ascii.push_back(char(text[i]));
  }
  // For "  12 " b is 2 and e is 3, which keeps two characters; all-blank text gives npos and ends
  // up empty, a type mismatch.
  size_t b = ascii.find_first_not_of(" \t");
  size_t e = ascii.find_last_not_of(" \t");
  ascii = b == std::string::npos ? std::string() : ascii.substr(b, e - b + 1);
  if (allowBoolWords) {
    if (EqualsNoCase(ascii, "true")) {
      out->kind = Value::kBool, out->flag = true;
      return S_OK;
    }
    if (EqualsNoCase(ascii, "false")) {
      out->kind = Value::kBool, out->flag = false;
      return S_OK;
    }
  }
  const char* first = ascii.data();
  const char* last = first + ascii.size();
  // from_chars accepts a leading minus but no plus, so the plus is stepped over here.
  if (first != last && *first == '+') ++first;
  double d = 0;
  auto r = std::from_chars(first, last, d);
  if (ascii.empty() || r.ec == std::errc::invalid_argument || r.ptr != last) {
    return DISP_E_TYPEMISMATCH;
  }
  if (r.ec == std::errc::result_out_of_range || !std::isfinite(d)) return DISP_E_OVERFLOW;
  out->kind = Value::kReal;
  out->real = d;
  return S_OK;
}

// An integral value in [lo, hi]; reals round half to even, as automation does.
HRESULT ToInteger(const Value& v, LONGLONG lo, LONGLONG hi, LONGLONG* out) {
  switch (v.kind) {
    case Value::kEmpty:
      *out = 0;
      return S_OK;
    case Value::kBool:
      *out = v.flag ? -1 : 0;
      break;
    case Value::kInteger:
      *out = v.integer;
      break;
    case Value::kReal: {
      // With the default rounding mode 2.5 gives 2 and 3.5 gives 4. The range is tested after
      // rounding, so for VT_I2 32767.4 passes as 32767 while 32767.5 becomes 32768 and overflows.
      double r = std::nearbyint(v.real);
      // Written as a negated test so that NaN, for which both comparisons are false, is refused
      // before the cast.
      if (!(r >= double(lo) && r <= double(hi))) return DISP_E_OVERFLOW;
      *out = LONGLONG(r);
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
  return *out < lo || *out > hi ? DISP_E_OVERFLOW : S_OK;
}

HRESULT ToReal(const Value& v, double* out) {
  switch (v.kind) {
    case Value::kEmpty:
      *out = 0;
      return S_OK;
    case Value::kBool:
      *out = v.flag ? -1.0 : 0.0;
      return S_OK;
    case Value::kInteger:
      *out = double(v.integer);
      return S_OK;
    case Value::kReal:
      *out = v.real;
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

BSTR AsciiToBstr(const char* text, size_t length) {
  BSTR out = SysAllocStringLen(nullptr, UINT(length));
  if (!out) return nullptr;
  for (size_t i = 0; i < length; ++i) out[i] = char16_t(text[i]);
  return out;
}

// Makes a new BSTR the caller owns. sourceType matters just for reals: a VT_R4 0.1 widened to
// double is 0.10000000149011612, and printing it as float gives back "0.1".
HRESULT ToText(const Value& v, USHORT flags, VARTYPE sourceType, BSTR* out) {
  char buf[64];
  std::to_chars_result r{buf, std::errc()};
  switch (v.kind) {
    case Value::kEmpty:
      r.ptr = buf;
      break;
    case Value::kBool:
      if (flags & VARIANT_ALPHABOOL) {
        const char* word = v.flag ? "True" : "False";
        *out = AsciiToBstr(word, strlen(word));
        return *out ? S_OK : E_OUTOFMEMORY;
      }
      r = std::to_chars(buf, buf + sizeof buf, v.flag ? -1 : 0);
      break;
    case Value::kInteger:
      r = std::to_chars(buf, buf + sizeof buf, v.integer);
      break;
    case Value::kReal:
      // Shortest text that reads back as the same value of the source's own precision.
      r = sourceType == VT_R4 ? std::to_chars(buf, buf + sizeof buf, float(v.real))
                              : std::to_chars(buf, buf + sizeof buf, v.real);
      break;
    case Value::kString:
      *out = SysAllocStringLen(v.text, SysStringLen(v.text));
      // A null source yields an allocated empty string; should that allocation fail, the null
      // result still means empty text and counts as success.
      return *out || !v.text ? S_OK : E_OUTOFMEMORY;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  if (r.ec != std::errc()) return DISP_E_OVERFLOW;
  *out = AsciiToBstr(buf, size_t(r.ptr - buf));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  UINT n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // Computed in 64 bits because 0x80000000 characters times two would wrap to 0 in 32. The limit
  // also keeps the count within the 32-bit prefix.
  uint64_t bytes = uint64_t(length) * sizeof(OLECHAR);
  if (bytes > 0x7FFFFFF0u) return nullptr;
  // Two characters take 4 + 4 + 2 = 10 bytes: prefix, text and a terminator that the stored length
  // leaves out.
  auto* block = static_cast<uint8_t*>(malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  uint32_t byteLength = uint32_t(bytes);
  memcpy(block, &byteLength, kPrefix);
  BSTR out = reinterpret_cast<BSTR>(block + kPrefix);
  if (text) {
    memcpy(out, text, bytes);
  } else {
    memset(out, 0, bytes);
  }
  out[length] = 0;
  return out;
}

void SysFreeString(BSTR text) {
  if (text) free(Header(text));
}

UINT SysStringByteLen(BSTR text) { return text ? *Header(text) : 0; }

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

// Overwrites without releasing, so a variant that owns something goes through VariantClear
// instead.
void VariantInit(VARIANTARG* v) {
  memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  // A VT_BYREF variant borrows its target, so nothing is released for it.
  if (!(v->vt & VT_BYREF)) {
    switch (v->vt) {
      case VT_BSTR:
        SysFreeString(v->bstrVal);
        break;
      case VT_DISPATCH:
      case VT_UNKNOWN:
        if (v->punkVal) v->punkVal->Release();
        break;
      default:
        break;
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  // The shallow copy is made independent before dest is cleared, so a failed allocation leaves
  // dest intact. A VT_BYREF source keeps sharing its pointer.
  VARIANT copy = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt == VT_BSTR && src->bstrVal) {
      copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
      src->punkVal->AddRef();
    }
  }
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  Value v;
  HRESULT hr = Read(src, &v);
  if (FAILED(hr)) return hr;
  VARTYPE sourceType = src->vt & VT_TYPEMASK;
  if (v.kind == Value::kString && vt != VT_BSTR) {
    // Only a boolean target takes the words true and false; for VT_I4 they are a type mismatch.
    // v.text is passed by value, so v can be overwritten in place.
    hr = ParseText(v.text, &v, vt == VT_BOOL);
    if (FAILED(hr)) return hr;
  }
  VARIANT out;
  VariantInit(&out);
  out.vt = vt;
  LONGLONG integer = 0;
  double real = 0;
  switch (vt) {
    case VT_EMPTY:
      break;
    case VT_I2:
      hr = ToInteger(v, -32768, 32767, &integer);
      out.iVal = SHORT(integer);
      break;
    case VT_I4:
      hr = ToInteger(v, INT32_MIN, INT32_MAX, &integer);
      out.lVal = LONG(integer);
      break;
    case VT_UI4:
      hr = ToInteger(v, 0, UINT32_MAX, &integer);
      out.ulVal = ULONG(integer);
      break;
    case VT_R4:
      hr = ToReal(v, &real);
      if (SUCCEEDED(hr) && std::fabs(real) > 3.402823466e38) hr = DISP_E_OVERFLOW;
      out.fltVal = float(real);
      break;
    case VT_R8:
      hr = ToReal(v, &real);
      out.dblVal = real;
      break;
    case VT_BOOL:
      if (v.kind == Value::kBool) {
        out.boolVal = v.flag ? VARIANT_TRUE : VARIANT_FALSE;
      } else {
        // Tested as a real, not an integer, so 0.5 is true instead of rounding to 0.
        hr = ToReal(v, &real);
        out.boolVal = real != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      }
      break;
    case VT_BSTR:
      hr = ToText(v, flags, sourceType, &out.bstrVal);
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (v.kind != Value::kInterface) {
        hr = DISP_E_TYPEMISMATCH;
      } else if (!v.unknown) {
        out.punkVal = nullptr;
      } else if (vt == VT_UNKNOWN || v.isDispatch) {
        out.punkVal = v.unknown;
        v.unknown->AddRef();
      } else {
        // QueryInterface hands back its own reference, which the result then owns, matching the
        // AddRef above.
        hr = v.unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&out.pdispVal));
        if (FAILED(hr)) hr = DISP_E_TYPEMISMATCH;
      }
      break;
    default:
      hr = DISP_E_BADVARTYPE;
  }
  if (FAILED(hr)) return hr;
  // The source may be the destination: it is released only now that the result is made.
  VariantClear(dest);
  *dest = out;
  return S_OK;
}
