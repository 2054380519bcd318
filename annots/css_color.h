// The colour of a CSS style text, as rich-text annotations carry their default style (DS).
#pragma once

#include <cstdint>

// Reads the value of the first "color" property of `style` into *color (0xAARRGGBB):
// "#" and up to eight hexadecimal digits give the whole 32-bit value (six digits leave the alpha
// byte 0); "(" and three decimal numbers give red, green and blue, each at most 255, and leave
// the alpha byte. A property is matched by name only: "color:" at the start or after ';', '{',
// '"' or white space, so "background-color:" is not one. Without such a property, or when its
// value is neither form, the colour is left as it was; a null style sets 0xFF000000.
void KLParseCSSColor(const char* style, uint32_t* color);
