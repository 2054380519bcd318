// The annotation properties kelvo-host view reads and sets on the KelvoAnnot last clicked, and
// how their values are written: booleans -1 or 0, colours 0xAARRGGBB, widths as numbers, texts
// as they are.
#pragma once

#include <string>

#include "com/kelvo_idl.h"

enum class AnnotValueKind { kBool, kLong, kColor, kReal, kText };

struct ViewAnnotProperty {
  const char* name;
  AnnotValueKind kind;
  bool settable;
};

// The property of that name (as IKelvoAnnot names it), or null.
const ViewAnnotProperty* FindAnnotProperty(const char* name);
// True when `value` is a value of the property: -1, 0 or 1 for a boolean, a colour in
// hexadecimal after 0x or in decimal, a finite number for a width; any text.
bool CheckAnnotValue(const ViewAnnotProperty& property, const char* value);
// The property's value as printed; false when the annotation did not answer.
bool ReadAnnotProperty(IKelvoAnnot* annot, const ViewAnnotProperty& property, std::string* out);
// Sets the property from a checked value; false when the annotation refused it.
bool WriteAnnotProperty(IKelvoAnnot* annot, const ViewAnnotProperty& property, const char* value);
// The value as ReadAnnotProperty prints it once the property holds it.
std::string PrintedAnnotValue(const ViewAnnotProperty& property, const char* value);
