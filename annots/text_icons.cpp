#include "annots/text_icons.h"

#include <cstring>

namespace {

struct TextIcon {
  const char* name;
  const char* drawing;
};

// Until each drawing is written, the icons without one draw as Insert.
constexpr const char* kInsert =
    "0 G 0 i 0.59 w 4 M 0 j 0 J  1 0 0 1 8.5386 19.8545 cm 0 0 m -8.39 -19.719 l 8.388 -19.719 l h B";

constexpr TextIcon kIcons[kKLTextIconCount] = {
    {"Note", kInsert},         {"Comment", kInsert},   {"Key", kInsert},
    {"Help", kInsert},         {"NewParagraph", kInsert}, {"Paragraph", kInsert},
    {"Insert", kInsert},       {"Check", kInsert},     {"Circle", kInsert},
    {"Cross", kInsert},        {"CrossHairs", kInsert},
    {"RightArrow", kInsert},
    {"RightPointer",
     "0 G 0.59 w 4 M 0 j 0 J  1 0 0 1 1.1871 17.0000 cm 0 0 m 4.703 -8.703 l 0 -17 l 18.813 -8.703 l b"},
    {"Star", kInsert},         {"UpArrow", kInsert},   {"UpLeftArrow", kInsert},
};

}  // namespace

int32_t KLTextIconIndex(const uint8_t* name, int32_t length) {
  if (!name || length <= 0) return 0;
  for (int32_t i = 0; i < kKLTextIconCount; ++i) {
    const char* n = kIcons[i].name;
    if (std::strlen(n) == static_cast<size_t>(length) && std::memcmp(n, name, length) == 0) return i;
  }
  return 0;
}

const char* KLTextIconName(int32_t index) {
  return index >= 0 && index < kKLTextIconCount ? kIcons[index].name : nullptr;
}

const char* KLTextIconDrawing(int32_t index) {
  return index >= 0 && index < kKLTextIconCount ? kIcons[index].drawing : nullptr;
}
