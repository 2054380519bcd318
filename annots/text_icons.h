// The sixteen note icons of Text annotations: content drawings in a 20 x 20 box, filled with the
// current fill colour and stroked in black.
#pragma once

#include <cstdint>

constexpr int32_t kKLTextIconCount = 16;

// The icon index of a Name value (byte comparison, case matters); 0 (Note) when unlisted.
int32_t KLTextIconIndex(const uint8_t* name, int32_t length);
// The Name of an icon index 0 to 15; null outside.
const char* KLTextIconName(int32_t index);
// The content drawing of an icon index 0 to 15 (no line end at its end); null outside.
const char* KLTextIconDrawing(int32_t index);
