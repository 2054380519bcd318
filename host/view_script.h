// The script of kelvo-host view: the command words after FILE and the options, read into steps
// before anything runs, so that a wrong script changes nothing.
//
// Each command takes a fixed number of words; an optional word is taken when it is not itself a
// command name (`scale`, `annot`), and `search` and `wheel` take their flag words while the next
// word is one of them.
#pragma once

#include <string>
#include <vector>

enum class ViewOp {
  kMode,     // number: 2 continuous, 4 dual
  kScale,    // hasValue: set number, else print the scale
  kJump,     // number: page index from 0, real: top in points
  kTool,     // number: 0 drag, 1 select
  kPress,    // x, y
  kDrag,     // x, y: the pointer moved with the button held
  kRelease,  // x, y
  kClick,    // x, y: press and release at one point
  kWheel,    // number: delta; flags & kWheelCtrl
  kKey,      // number: virtual key
  kView,     // number: KELVO_VIEWOP
  kSearch,   // text; flags kSearchCase, kSearchWord, kSearchBack
  kCopy,
  kAnnot,    // text: property; hasValue with value: the new value
  kSave,
  kShot,     // text: the PNG file
};

inline constexpr int kSearchCase = 1;
inline constexpr int kSearchWord = 2;
inline constexpr int kSearchBack = 4;
inline constexpr int kWheelCtrl = 1;

struct ViewStep {
  ViewOp op;
  std::string text;
  std::string value;
  bool hasValue = false;
  long number = 0;
  double real = 0;
  int x = 0, y = 0;
  int flags = 0;
};

// Reads words[0..count) into steps; false (with a message on stderr) for an unknown command, a
// missing word or a word that is not what its command takes.
bool ParseViewScript(const char* const* words, int count, std::vector<ViewStep>* steps);

// "WxH", each side 1 to 8192 pixels.
bool ParseViewSize(const char* text, int* width, int* height);
