/*
 * Converts between the text given to or printed by the host and the typed properties of an
 * IKelvoAnnot. An entry of kProperties steers the work: its kind selects the parser, formatter and
 * value type, then its name selects the getter or setter. CheckAnnotValue, PrintedAnnotValue and
 * WriteAnnotProperty share the same parsers, so they agree on what a text means. After a write the
 * view session compares ReadAnnotProperty with PrintedAnnotValue, so the two have to format each
 * kind identically.
 */
#include "host/view_annot.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_doc.h"
#include "platform/number_format.h"
#include "platform/oleauto.h"

namespace {

// Entries live as long as the program, so pointers to them stay valid. A new entry also needs its
// own case in the helpers that choose by name, since those treat an unknown name as their last
// property.
const ViewAnnotProperty kProperties[] = {
    {"Type", AnnotValueKind::kLong, false},        {"Hidden", AnnotValueKind::kBool, true},
    {"Locked", AnnotValueKind::kBool, true},       {"ReadOnly", AnnotValueKind::kBool, true},
    {"StrokeColor", AnnotValueKind::kColor, true}, {"FillColor", AnnotValueKind::kColor, true},
    {"StrokeWidth", AnnotValueKind::kReal, true},  {"PopupText", AnnotValueKind::kText, true},
    {"PopupLabel", AnnotValueKind::kText, true},   {"PopupSubj", AnnotValueKind::kText, true},
};

// Both 1 and -1 become VARIANT_TRUE, which is why a value given as 1 is printed as -1.
bool ParseBool(const char* text, VARIANT_BOOL* value) {
  if (std::strcmp(text, "0") == 0) {
    *value = VARIANT_FALSE;
  } else if (std::strcmp(text, "-1") == 0 || std::strcmp(text, "1") == 0) {
    *value = VARIANT_TRUE;
  } else {
    return false;
  }
  return true;
}

bool ParseColor(const char* text, ULONG* value) {
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = hex ? text + 2 : text;
  // strtoull skips blanks and accepts signs, even wrapping negative numbers, so a decimal must
  // begin with a digit and a minus is refused anywhere.
  if (*digits < '0' || (*digits > '9' && !hex) || std::strchr(digits, '-')) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
  // The wider result lets values beyond 32 bits be refused instead of truncated: 4294967295
  // passes, 4294967296 does not.
  if (errno != 0 || end == digits || *end != 0 || v > 0xFFFFFFFFull) return false;
  *value = static_cast<ULONG>(v);
  return true;
}

bool ParseWidth(const char* text, FLOAT* value) {
  double v = 0;
  // The bound lies well inside FLOAT's range of about 3.4e38, so the narrowing below cannot
  // overflow.
  if (!ParseNumber(text, &v) || std::fabs(v) > 1e30) return false;
  *value = static_cast<FLOAT>(v);
  return true;
}

// Six significant digits, as a stream prints a double; no stream, so that the host carries no
// locale machinery to set up at every start.
std::string FormatReal(double value) {
  char text[32];
  return KLFormatGeneral(text, sizeof text, value, 6) < 0 ? std::string() : std::string(text);
}

HRESULT GetBool(IKelvoAnnot* a, const char* name, VARIANT_BOOL* v) {
  if (!std::strcmp(name, "Hidden")) return a->get_Hidden(v);
  if (!std::strcmp(name, "Locked")) return a->get_Locked(v);
  return a->get_ReadOnly(v);
}

HRESULT PutBool(IKelvoAnnot* a, const char* name, VARIANT_BOOL v) {
  if (!std::strcmp(name, "Hidden")) return a->put_Hidden(v);
  if (!std::strcmp(name, "Locked")) return a->put_Locked(v);
  return a->put_ReadOnly(v);
}

HRESULT GetText(IKelvoAnnot* a, const char* name, BSTR* v) {
  if (!std::strcmp(name, "PopupText")) return a->get_PopupText(v);
  if (!std::strcmp(name, "PopupLabel")) return a->get_PopupLabel(v);
  return a->get_PopupSubj(v);
}

HRESULT PutText(IKelvoAnnot* a, const char* name, BSTR v) {
  if (!std::strcmp(name, "PopupText")) return a->put_PopupText(v);
  if (!std::strcmp(name, "PopupLabel")) return a->put_PopupLabel(v);
  return a->put_PopupSubj(v);
}

}  // namespace

const ViewAnnotProperty* FindAnnotProperty(const char* name) {
  for (const ViewAnnotProperty& p : kProperties) {
    if (std::strcmp(p.name, name) == 0) return &p;
  }
  return nullptr;
}

// Parses into locals that are thrown away, so no annotation is needed. A kLong value is refused
// because Type, the only such property, has no setter here.
bool CheckAnnotValue(const ViewAnnotProperty& property, const char* value) {
  VARIANT_BOOL b = VARIANT_FALSE;
  ULONG color = 0;
  FLOAT width = 0;
  switch (property.kind) {
    case AnnotValueKind::kBool: return ParseBool(value, &b);
    case AnnotValueKind::kColor: return ParseColor(value, &color);
    case AnnotValueKind::kReal: return ParseWidth(value, &width);
    case AnnotValueKind::kText: return true;
    case AnnotValueKind::kLong: return false;
  }
  return false;
}

std::string PrintedAnnotValue(const ViewAnnotProperty& property, const char* value) {
  VARIANT_BOOL b = VARIANT_FALSE;
  ULONG color = 0;
  FLOAT width = 0;
  switch (property.kind) {
    case AnnotValueKind::kBool: return ParseBool(value, &b) && b ? "-1" : "0";
    case AnnotValueKind::kColor: {
      ParseColor(value, &color);
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(color));
      return text;
    }
    // Passing through FLOAT rounds the text just as WriteAnnotProperty does before storing it, so
    // 1.23456789 gives 1.23457 on both sides of the comparison.
    case AnnotValueKind::kReal: ParseWidth(value, &width); return FormatReal(width);
    case AnnotValueKind::kText: {
      const std::u16string text = Utf8ToUtf16(value);
      return OneLineUtf8(text.c_str(), text.size());
    }
    case AnnotValueKind::kLong: break;
  }
  return value;
}

// `out` is filled even when the getter fails, for instance with 0 for a boolean left at its
// initial value, so only the result tells whether it can be used.
bool ReadAnnotProperty(IKelvoAnnot* annot, const ViewAnnotProperty& property, std::string* out) {
  const char* name = property.name;
  HRESULT hr = E_FAIL;
  switch (property.kind) {
    case AnnotValueKind::kBool: {
      VARIANT_BOOL v = VARIANT_FALSE;
      hr = GetBool(annot, name, &v);
      *out = v ? "-1" : "0";
      break;
    }
    case AnnotValueKind::kLong: {
      LONG v = 0;
      hr = annot->get_Type(&v);
      *out = std::to_string(v);
      break;
    }
    case AnnotValueKind::kColor: {
      ULONG v = 0;
      hr = std::strcmp(name, "StrokeColor") == 0 ? annot->get_StrokeColor(&v)
                                                  : annot->get_FillColor(&v);
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
      *out = text;
      break;
    }
    case AnnotValueKind::kReal: {
      FLOAT v = 0;
      hr = annot->get_StrokeWidth(&v);
      *out = FormatReal(v);
      break;
    }
    case AnnotValueKind::kText: {
      BSTR v = nullptr;
      hr = GetText(annot, name, &v);
      *out = OneLineUtf8(v, v ? SysStringLen(v) : 0);
      // The getter hands the string over to its caller; SysFreeString accepts null.
      SysFreeString(v);
      break;
    }
  }
  return SUCCEEDED(hr);
}

bool WriteAnnotProperty(IKelvoAnnot* annot, const ViewAnnotProperty& property, const char* value) {
  const char* name = property.name;
  // Stays a failure when the text does not parse, the string cannot be allocated or the property
  // is a kLong.
  HRESULT hr = E_FAIL;
  switch (property.kind) {
    case AnnotValueKind::kBool: {
      VARIANT_BOOL v = VARIANT_FALSE;
      if (ParseBool(value, &v)) hr = PutBool(annot, name, v);
      break;
    }
    case AnnotValueKind::kColor: {
      ULONG v = 0;
      if (ParseColor(value, &v)) {
        hr = std::strcmp(name, "StrokeColor") == 0 ? annot->put_StrokeColor(v)
                                                    : annot->put_FillColor(v);
      }
      break;
    }
    case AnnotValueKind::kReal: {
      FLOAT v = 0;
      if (ParseWidth(value, &v)) hr = annot->put_StrokeWidth(v);
      break;
    }
    case AnnotValueKind::kText: {
      const std::u16string text = Utf8ToUtf16(value);
      BSTR v = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (v) hr = PutText(annot, name, v);
      // A setter's string argument remains the caller's under COM rules, so it is freed whether or
      // not the call succeeded.
      SysFreeString(v);
      break;
    }
    case AnnotValueKind::kLong:
      break;
  }
  return SUCCEEDED(hr);
}
