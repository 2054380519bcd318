/*
 * Turns the words of a view script into ViewStep records and parses a WxH size; no step is run
 * here. ParseViewScript makes a ScriptReader over the caller's words. Its Read loop takes a
 * command name, and ReadCommand finds it in kCommands and consumes the words that belong to it,
 * moving the shared index at_ forward. Names are matched exactly, case included. The first wrong
 * or lacking word puts a message on stderr and ends the reading with false.
 */
#include "host/view_script.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_doc.h"
#include "host/view_annot.h"
#include "platform/user.h"

namespace {

// How many coordinates a view may have on either side of 0: the control reads them as the
// signed 16-bit halves of a message.
constexpr long kMaxCoordinate = 32767;
constexpr int kMaxSide = 8192;

// A word the script may use and the number stored for it; long, so that Lookup can write straight
// into ViewStep::number.
struct NamedValue {
  const char* name;
  long value;
};

const NamedValue kModes[] = {{"continuous", 2}, {"dual", 4}};
const NamedValue kTools[] = {{"drag", 0}, {"select", 1}};
const NamedValue kKeys[] = {{"PageUp", VK_PRIOR}, {"PageDown", VK_NEXT}, {"End", VK_END},
                            {"Home", VK_HOME},     {"Left", VK_LEFT},     {"Up", VK_UP},
                            {"Right", VK_RIGHT},   {"Down", VK_DOWN}};
const NamedValue kViewOps[] = {{"MoveUp", 1},   {"MoveDown", 2}, {"MoveLeft", 3},
                               {"MoveRight", 4}, {"PageUp", 5},   {"PageDown", 6},
                               {"Home", 7},      {"End", 8}};
const NamedValue kSearchFlags[] = {{"case", kSearchCase}, {"word", kSearchWord},
                                   {"back", kSearchBack}};

struct CommandName {
  const char* name;
  ViewOp op;
};

// Used twice: ReadCommand finds the operation here, and IsCommand decides from it where an
// optional word ends. A name added here can therefore no longer be given as the value of scale or
// annot.
const CommandName kCommands[] = {
    {"mode", ViewOp::kMode},       {"scale", ViewOp::kScale},   {"jump", ViewOp::kJump},
    {"tool", ViewOp::kTool},       {"press", ViewOp::kPress},   {"drag", ViewOp::kDrag},
    {"release", ViewOp::kRelease}, {"click", ViewOp::kClick},   {"wheel", ViewOp::kWheel},
    {"key", ViewOp::kKey},         {"view", ViewOp::kView},     {"search", ViewOp::kSearch},
    {"copy", ViewOp::kCopy},       {"annot", ViewOp::kAnnot},   {"save", ViewOp::kSave},
    {"shot", ViewOp::kShot},
};

// The array size is deduced, so a table can grow without a count to update. *value is left alone
// when the word is not found.
template <size_t N>
bool Lookup(const NamedValue (&table)[N], const char* word, long* value) {
  for (const NamedValue& entry : table) {
    if (std::strcmp(entry.name, word) == 0) {
      *value = entry.value;
      return true;
    }
  }
  return false;
}

bool IsCommand(const char* word) {
  for (const CommandName& c : kCommands) {
    if (std::strcmp(c.name, word) == 0) return true;
  }
  return false;
}

// A decimal integer in [low, high], the whole word.
bool ParseLong(const char* word, long low, long high, long* value) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a stale value would refuse
  // a good number. An empty word leaves end at word, and "12px" leaves it at 'p', so both are
  // refused. Leading blanks and a sign are accepted by strtol itself.
  errno = 0;
  const long v = std::strtol(word, &end, 10);
  if (errno != 0 || end == word || *end != 0 || v < low || v > high) return false;
  *value = v;
  return true;
}

// Reads one command at words[*at] and its words; false with a message for a wrong one.
class ScriptReader {
 public:
  // The words are not copied, so the array must outlive the reader. The steps copy the strings
  // they take and do not depend on it.
  ScriptReader(const char* const* words, int count) : words_(words), count_(count) {}

  // Appends to *steps. After a failure the steps read before the wrong command are still there, so
  // the result must be checked before they are used.
  bool Read(std::vector<ViewStep>* steps) {
    while (at_ < count_) {
      const char* name = words_[at_++];
      ViewStep step{};
      if (!ReadCommand(name, &step)) return false;
      steps->push_back(step);
    }
    return true;
  }

 private:
  // The result is false in every case, so a caller can report and give up in one return
  // expression.
  bool Fail(const char* command, const char* what) {
    std::fprintf(stderr, "kelvo-host: view: %s: %s.\n", command, what);
    return false;
  }
  // The next word, or null (with the message) when the script has ended.
  const char* Word(const char* command, const char* what) {
    if (at_ < count_) return words_[at_++];
    Fail(command, what);
    return nullptr;
  }
  // The next word when there is one and it is not a command.
  const char* Optional() {
    // A command name stays unread for the Read loop: in "scale mode dual" scale gets no value and
    // mode becomes the next command.
    if (at_ < count_ && !IsCommand(words_[at_])) return words_[at_++];
    return nullptr;
  }
  template <size_t N>
  int Flags(const NamedValue (&table)[N]) {
    // Stops at the first word outside the table and leaves it unread. After "search TEXT", the
    // words "case back copy" give 1 | 4 = 5, and copy is read as a command. A repeated flag
    // changes nothing.
    int flags = 0;
    long flag = 0;
    while (at_ < count_ && Lookup(table, words_[at_], &flag)) {
      flags |= static_cast<int>(flag);
      ++at_;
    }
    return flags;
  }
  template <size_t N>
  bool Named(const char* command, const NamedValue (&table)[N], const char* what, long* value) {
    const char* word = Word(command, what);
    if (!word) return false;
    return Lookup(table, word, value) || Fail(command, what);
  }
  bool Point(const char* command, ViewStep* step) {
    const char* x = Word(command, "X and Y must follow");
    // Y is asked for only once X was there, so a script that ends early gets the message once.
    const char* y = x ? Word(command, "X and Y must follow") : nullptr;
    long vx = 0, vy = 0;
    if (!y) return false;
    if (!ParseLong(x, -kMaxCoordinate, kMaxCoordinate, &vx) ||
        !ParseLong(y, -kMaxCoordinate, kMaxCoordinate, &vy)) {
      return Fail(command, "X and Y are whole numbers of pixels");
    }
    step->x = static_cast<int>(vx);
    step->y = static_cast<int>(vy);
    return true;
  }
  bool ReadCommand(const char* name, ViewStep* step);
  bool ReadAnnot(ViewStep* step);

  const char* const* words_;
  int count_;
  // Index of the next unread word; it moves forward only after a check against count_.
  int at_ = 0;
};

// Read has already moved past the name, so at_ stands at the command's first own word.
bool ScriptReader::ReadCommand(const char* name, ViewStep* step) {
  const CommandName* command = nullptr;
  for (const CommandName& c : kCommands) {
    if (std::strcmp(c.name, name) == 0) command = &c;
  }
  if (!command) return Fail(name, "no such command");
  step->op = command->op;
  switch (step->op) {
    case ViewOp::kMode:
      return Named(name, kModes, "takes continuous or dual", &step->number);
    case ViewOp::kTool:
      return Named(name, kTools, "takes drag or select", &step->number);
    case ViewOp::kKey:
      return Named(name, kKeys, "takes PageUp, PageDown, End, Home, Left, Up, Right or Down",
                   &step->number);
    case ViewOp::kView:
      return Named(name, kViewOps,
                   "takes MoveUp, MoveDown, MoveLeft, MoveRight, PageUp, PageDown, Home or End",
                   &step->number);
    case ViewOp::kScale:
      if (const char* value = Optional()) {
        step->hasValue = true;
        // Written as !(real > 0) rather than real <= 0 so that a NaN is refused too.
        if (!ParseNumber(value, &step->real) || !(step->real > 0) || step->real > 1e6) {
          return Fail(name, "the scale is a number above 0");
        }
      }
      return true;
    case ViewOp::kJump: {
      const char* page = Word(name, "PAGE and TOP must follow");
      const char* top = page ? Word(name, "PAGE and TOP must follow") : nullptr;
      if (!top) return false;
      // The upper bound is the largest signed 32-bit value, so it also fits where long has 32
      // bits.
      if (!ParseLong(page, 0, 0x7FFFFFFF, &step->number) || !ParseNumber(top, &step->real)) {
        return Fail(name, "PAGE is a page index from 0 and TOP a number of points");
      }
      return true;
    }
    case ViewOp::kPress:
    case ViewOp::kDrag:
    case ViewOp::kRelease:
    case ViewOp::kClick:
      return Point(name, step);
    case ViewOp::kWheel: {
      const char* delta = Word(name, "DELTA must follow");
      if (!delta) return false;
      if (!ParseLong(delta, -kMaxCoordinate, kMaxCoordinate, &step->number)) {
        return Fail(name, "DELTA is a whole number (120 a notch)");
      }
      // "wheel -120 ctrl" gives number -120 and flags 1; without ctrl the flags stay 0.
      static const NamedValue kWheelFlags[] = {{"ctrl", kWheelCtrl}};
      step->flags = Flags(kWheelFlags);
      return true;
    }
    case ViewOp::kSearch: {
      // Taken with Word, not Optional, so a command name can be searched for: "search copy" looks
      // for the text copy.
      const char* text = Word(name, "TEXT must follow");
      if (!text) return false;
      step->text = text;
      step->flags = Flags(kSearchFlags);
      return true;
    }
    case ViewOp::kAnnot:
      return ReadAnnot(step);
    case ViewOp::kShot: {
      const char* file = Word(name, "OUT.png must follow");
      if (!file) return false;
      step->text = file;
      return true;
    }
    case ViewOp::kCopy:
    case ViewOp::kSave:
      return true;
  }
  // Not reached for an entry of kCommands, since each operation listed there has a case above.
  return false;
}

// Property, settability and value are checked while reading, before a step can run. Without a
// value hasValue stays false, which marks a query.
bool ScriptReader::ReadAnnot(ViewStep* step) {
  const char* property = Word("annot", "PROPERTY must follow");
  if (!property) return false;
  const ViewAnnotProperty* p = FindAnnotProperty(property);
  if (!p) return Fail("annot", "no such property");
  step->text = property;
  const char* value = Optional();
  if (!value) return true;
  step->hasValue = true;
  step->value = value;
  if (!p->settable) return Fail(property, "the property cannot be set");
  return CheckAnnotValue(*p, value) || Fail(property, "not a value of the property");
}

}  // namespace

bool ParseViewScript(const char* const* words, int count, std::vector<ViewStep>* steps) {
  ScriptReader reader(words, count);
  return reader.Read(steps);
}

bool ParseViewSize(const char* text, int* width, int* height) {
  const char* x = std::strchr(text, 'x');
  if (!x) return false;
  const std::string w(text, x);
  long vw = 0, vh = 0;
  // ParseLong would let a blank or a sign through, so each side must start with a digit. For
  // "800x" x[1] is the terminating zero, which fails the same test.
  if (w.empty() || w[0] < '0' || w[0] > '9' || x[1] < '0' || x[1] > '9') return false;
  // The second side must reach the end of the text, so "800x600x2" is refused. The outputs are
  // written once both sides are good.
  if (!ParseLong(w.c_str(), 1, kMaxSide, &vw) || !ParseLong(x + 1, 1, kMaxSide, &vh)) return false;
  *width = static_cast<int>(vw);
  *height = static_cast<int>(vh);
  return true;
}
