#include "annots/text_icons.h"

#include <cstring>

namespace {

struct TextIcon {
  const char* name;
  const char* drawing;
};

// Each drawing: the line state, then its parts placed by translations, outlines painted with b or
// B (fill colour inside, black stroke) and lines with S. Circles are four quarter curves; holes
// run against their outline so that the non-zero fill leaves them open.
constexpr TextIcon kIcons[kKLTextIconCount] = {
    // A sheet with rounded corners and four lines of text, the last one short.
    {"Note",
     "0 G 0 i 0.61 w 4 M 0 j 0 J  "
     "q 1 0 0 1 3 1 cm 1.5 0 m 12.5 0 l 13.3284 0 14 0.6716 14 1.5 c 14 16.5 l 14 17.3284 13.3284 18 12.5 18 c "
     "1.5 18 l 0.6716 18 0 17.3284 0 16.5 c 0 1.5 l 0 0.6716 0.6716 0 1.5 0 c b Q "
     "q 1 0 0 1 5.5 14.5 cm 0 0 m 9 0 l 0 -3 m 9 -3 l 0 -6 m 9 -6 l 0 -9 m 6 -9 l S Q"},
    // A speech bubble: a rounded box with a tail at its lower left.
    {"Comment",
     "0 G 0 i 0.60 w 4 M 1 j 0 J  0 G 0 i 0.59 w 4 M 1 j 0 J  "
     "1 0 0 1 1 6 cm 2 0 m 3.5 0 l 2.5 -4.5 l 8 0 l 16 0 l 17.1046 0 18 0.8954 18 2 c 18 10 l "
     "18 11.1046 17.1046 12 16 12 c 2 12 l 0.8954 12 0 11.1046 0 10 c 0 2 l 0 0.8954 0.8954 0 2 0 c b"},
    // A key lying to the right: a round bow with a hole, a shaft and two teeth.
    {"Key",
     "0 G 0 i 0.59 w 4 M 1 j 0 J  "
     "1 0 0 1 5 10 cm 4.0792 1 m 13 1 l 13 -3 l 11.5 -3 l 11.5 -1 l 10.5 -1 l 10.5 -2.5 l 9 -2.5 l 9 -1 l "
     "4.0792 -1 l 3.5733 -3.0637 1.6058 -4.4245 -0.5036 -4.1697 c -2.6131 -3.9149 -4.2 -2.1248 -4.2 0 c "
     "-4.2 2.1248 -2.6131 3.9149 -0.5036 4.1697 c 1.6058 4.4245 3.5733 3.0637 4.0792 1 c h "
     "-2.5 0 m -2.5 -0.8284 -1.8284 -1.5 -1 -1.5 c -0.1716 -1.5 0.5 -0.8284 0.5 0 c "
     "0.5 0.8284 -0.1716 1.5 -1 1.5 c -1.8284 1.5 -2.5 0.8284 -2.5 0 c h b"},
    // A disc with a question mark cut out of it.
    {"Help",
     "0 G 0 i 0.59 w 4 M 1 j 0 J  "
     "1 0 0 1 10 10 cm 9.2 0 m 9.2 5.081 5.081 9.2 0 9.2 c -5.081 9.2 -9.2 5.081 -9.2 0 c "
     "-9.2 -5.081 -5.081 -9.2 0 -9.2 c 5.081 -9.2 9.2 -5.081 9.2 0 c h "
     "-3.8 2.5 m -3.8 4.2611 -2.59 5.7914 -0.8763 6.1976 c 0.8373 6.6037 2.6054 5.7792 3.3958 4.2054 c "
     "4.1862 2.6317 3.7917 0.721 2.4426 -0.411 c 1 -1.6 l 1 -3 l -1 -3 l -1 -1.2 l 1.157 1.1211 l "
     "1.7961 1.6573 1.9829 2.5624 1.6085 3.3078 c 1.2341 4.0533 0.3966 4.4439 -0.4151 4.2515 c "
     "-1.2268 4.0591 -1.8 3.3342 -1.8 2.5 c h "
     "1.2 -5 m 1.2 -5.6627 0.6627 -6.2 0 -6.2 c -0.6627 -6.2 -1.2 -5.6627 -1.2 -5 c "
     "-1.2 -4.3373 -0.6627 -3.8 0 -3.8 c 0.6627 -3.8 1.2 -4.3373 1.2 -5 c h b"},
    // The letters N and P under a caret.
    {"NewParagraph",
     "0 G 0 i 0.58 w 4 M 0 j 0 J  "
     "q 1 0 0 1 2.5 1 cm 0 0 m 1.6 0 l 1.6 5.2 l 4.4 0 l 6 0 l 6 8 l 4.4 8 l 4.4 2.8 l 1.6 8 l 0 8 l h f Q "
     "q 1 0 0 1 11 1 cm 0 0 m 1.6 0 l 1.6 3.4 l 3.6 3.4 l 5 3.4 6 4.4 6 5.7 c 6 7 5 8 3.6 8 c 0 8 l h "
     "1.6 4.9 m 1.6 6.5 l 3.4 6.5 l 3.9 6.5 4.3 6.2 4.3 5.7 c 4.3 5.2 3.9 4.9 3.4 4.9 c h f Q "
     "q 0 G 0 i 0.59 w 4 M 1 j 0 J  1 0 0 1 10 19 cm 0 0 m -6.5 -7.5 l 6.5 -7.5 l h b Q"},
    // The paragraph sign: a filled bowl on two stems joined at the top.
    {"Paragraph",
     "0 G 0 i 0.59 w 4 M 1 j 0 J  "
     "q 1 0 0 1 10 19 cm 0 0 m -2.7 0 -4.7 -1.9 -4.7 -4.2 c -4.7 -6.5 -2.7 -8.4 0 -8.4 c h b Q "
     "q 1 0 0 1 10 1 cm 0 0 m 0 18 l 4 18 l 4 0 l S Q"},
    {"Insert", "0 G 0 i 0.59 w 4 M 0 j 0 J  1 0 0 1 8.5386 19.8545 cm 0 0 m -8.39 -19.719 l 8.388 -19.719 l h B"},
    // A thick check mark.
    {"Check",
     "0 G 0 i 0.59 w 4 M 1 j 0 J  "
     "1 0 0 1 7.5 2.2 cm -6.5 7.3 m -4.3 9.5 l 0 5 l 8.8 15.6 l 11.3 13.4 l 0 0 l h b"},
    // A ring.
    {"Circle",
     "0 G 0 i 0.59 w 4 M 1 j 0 J  "
     "1 0 0 1 10 10 cm 9 0 m 9 4.9706 4.9706 9 0 9 c -4.9706 9 -9 4.9706 -9 0 c -9 -4.9706 -4.9706 -9 0 -9 c "
     "4.9706 -9 9 -4.9706 9 0 c h 6 0 m 6 -3.3137 3.3137 -6 0 -6 c -3.3137 -6 -6 -3.3137 -6 0 c "
     "-6 3.3137 -3.3137 6 0 6 c 3.3137 6 6 3.3137 6 0 c h b"},
    // A diagonal cross.
    {"Cross",
     "0 G 0 i 0.59 w 4 M 1 j 0 J  "
     "1 0 0 1 10 10 cm 0 2.4 m 5.6 8 l 8 5.6 l 2.4 0 l 8 -5.6 l 5.6 -8 l 0 -2.4 l -5.6 -8 l -8 -5.6 l "
     "-2.4 0 l -8 5.6 l -5.6 8 l h b"},
    // A thin ring crossed by two thin bars that reach past it.
    {"CrossHairs",
     "0 G 0 i 0.61 w 4 M 0 j 0 J  "
     "q 1 0 0 1 10 10 cm 7.5 0 m 7.5 4.1421 4.1421 7.5 0 7.5 c -4.1421 7.5 -7.5 4.1421 -7.5 0 c "
     "-7.5 -4.1421 -4.1421 -7.5 0 -7.5 c 4.1421 -7.5 7.5 -4.1421 7.5 0 c h 6.1 0 m 6.1 -3.369 3.369 -6.1 0 -6.1 c "
     "-3.369 -6.1 -6.1 -3.369 -6.1 0 c -6.1 3.369 -3.369 6.1 0 6.1 c 3.369 6.1 6.1 3.369 6.1 0 c h b Q "
     "q 1 0 0 1 10 10 cm -0.6 9 m -0.6 0.6 l -9 0.6 l -9 -0.6 l -0.6 -0.6 l -0.6 -9 l 0.6 -9 l 0.6 -0.6 l "
     "9 -0.6 l 9 0.6 l 0.6 0.6 l 0.6 9 l h b Q"},
    // A broad arrow pointing right.
    {"RightArrow",
     "0 G 0 i 0.59 w 4 M 0 j 0 J  "
     "1 0 0 1 1.5 10 cm 0 -2.5 m 9.5 -2.5 l 9.5 -7 l 17 0 l 9.5 7 l 9.5 2.5 l 0 2.5 l h b"},
    {"RightPointer",
     "0 G 0.59 w 4 M 0 j 0 J  1 0 0 1 1.1871 17.0000 cm 0 0 m 4.703 -8.703 l 0 -17 l 18.813 -8.703 l b"},
    // A five-pointed star.
    {"Star",
     "0 G 0 i 0.59 w 4 M 1 j 0 J  "
     "1 0 0 1 10 9.083 cm 0 9.6 m -2.1555 2.9668 l -9.1301 2.9666 l -3.4877 -1.1332 l -5.6427 -7.7666 l "
     "0 -3.6672 l 5.6427 -7.7666 l 3.4877 -1.1332 l 9.1301 2.9666 l 2.1555 2.9668 l h b"},
    // A broad arrow pointing up.
    {"UpArrow",
     "0 G 0 i 0.59 w 4 M 1 j 0 J  "
     "1 0 0 1 10 1 cm -2.5 0 m 2.5 0 l 2.5 9.5 l 7 9.5 l 0 18 l -7 9.5 l -2.5 9.5 l h b"},
    // An arrow pointing to the upper left, its head a right-angled corner.
    {"UpLeftArrow",
     "0 G 0 i 0.59 w 4 M 1 j 0 J  "
     "1 0 0 1 1.5 18.5 cm 0 0 m 0 -11 l 4 -7 l 13.5 -16.5 l 16.5 -13.5 l 7 -4 l 11 0 l h b"},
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
