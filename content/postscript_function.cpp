// The calculator function: tokenizer, compiler and evaluator. Operators follow PostScript (angles
// in degrees, cvi truncating, round taking halves up); a program that breaks the stack, divides an
// integer by zero or converts a real no integer can hold stops, and its outputs are what the
// stack then holds, clamped to the Range.
#include "content/postscript_function.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/char_class.h"
#include "core/cpu_features.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "filters/pdf_stream.h"
#include "platform/number_format.h"

namespace {

// Sorted by name; the index is the operator's code.
const char* const kOperatorNames[CPDFFuncPostScript::kOperatorCount] = {
    "abs",  "add",      "and",   "atan",  "bitshift", "ceiling", "copy", "cos",  "cvi",   "cvr",
    "div",  "dup",      "eq",    "exch",  "exp",      "false",   "floor", "ge",  "gt",    "idiv",
    "index", "le",      "ln",    "log",   "lt",       "mod",     "mul",  "ne",   "neg",   "not",
    "or",   "pop",      "roll",  "round", "sin",      "sqrt",    "sub",  "true", "truncate", "xor"};

bool IsLetter(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool IsNumberChar(uint8_t c) { return KLIsDigit(c) || c == '-' || c == '.'; }

// The operator index of a word, or -1.
int32_t FindOperator(const char* word, int64_t length) {
  int32_t lo = 0, hi = CPDFFuncPostScript::kOperatorCount - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const char* name = kOperatorNames[mid];
    const int64_t nameLength = static_cast<int64_t>(std::strlen(name));
    int cmp = std::memcmp(word, name, static_cast<size_t>(std::min(length, nameLength)));
    if (cmp == 0) cmp = length < nameLength ? -1 : length > nameLength ? 1 : 0;
    if (cmp == 0) return mid;
    if (cmp < 0) hi = mid - 1; else lo = mid + 1;
  }
  return -1;
}

struct Token {
  enum Kind { kNone, kOpen, kClose, kNumber, kWord };
  Kind kind = kNone;
  const char* text = nullptr;
  int64_t length = 0;

  bool Is(const char* word) const {
    return kind == kWord && length == static_cast<int64_t>(std::strlen(word)) &&
           std::memcmp(text, word, static_cast<size_t>(length)) == 0;
  }
};

class Tokenizer {
 public:
  Tokenizer(const char* text, int64_t length) : text_(text), end_(length) {}

  // The next token; kNone at the end of the text or at a character that starts no token.
  Token Next() {
    SkipSpaceAndComments();
    Token t;
    if (pos_ >= end_) return t;
    const uint8_t c = static_cast<uint8_t>(text_[pos_]);
    t.text = text_ + pos_;
    if (c == '{' || c == '}') {
      t.kind = c == '{' ? Token::kOpen : Token::kClose;
      t.length = 1;
      ++pos_;
      return t;
    }
    bool (*continues)(uint8_t);
    if (IsNumberChar(c)) {
      t.kind = Token::kNumber;
      continues = &IsNumberChar;
    } else if (IsLetter(c)) {
      t.kind = Token::kWord;
      continues = [](uint8_t b) { return IsLetter(b) || KLIsDigit(b); };
    } else {
      return t;
    }
    const int64_t start = pos_;
    while (pos_ < end_ && continues(static_cast<uint8_t>(text_[pos_]))) ++pos_;
    t.length = pos_ - start;
    return t;
  }

 private:
  void SkipSpaceAndComments() {
    while (pos_ < end_) {
      const uint8_t c = static_cast<uint8_t>(text_[pos_]);
      if (KLIsWhitespace(c)) {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < end_ && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
      } else {
        return;
      }
    }
  }

  const char* text_;
  int64_t end_;
  int64_t pos_ = 0;
};

CPDFPSRecord Record(int32_t kind, int32_t value) {
  CPDFPSRecord r;
  r.kind = kind;
  r.i = value;
  return r;
}

// A literal record for a number token: a real when it holds '.', else an integer read up to its
// first non-digit with 32-bit wrap-around.
CPDFPSRecord Literal(const Token& t) {
  if (std::memchr(t.text, '.', static_cast<size_t>(t.length))) {
    CPDFPSRecord r;
    r.kind = CPDFPSRecord::kReal;
    // The text after the token cannot extend a number: the token ends at the first character
    // that is no digit, '-' or '.', and no such character continues a decimal number.
    r.f = static_cast<float>(KLParseDouble(t.text, nullptr));
    return r;
  }
  int64_t i = 0;
  const bool negative = t.text[0] == '-';
  uint32_t v = 0;
  for (i = negative ? 1 : 0; i < t.length && KLIsDigit(static_cast<uint8_t>(t.text[i])); ++i)
    v = v * 10 + static_cast<uint32_t>(t.text[i] - '0');
  if (negative) v = 0 - v;
  return Record(CPDFPSRecord::kInt, static_cast<int32_t>(v));
}

class Compiler {
 public:
  Compiler(CKLArray<CPDFPSRecord>& program, Tokenizer& tokens) : program_(program), tokens_(tokens) {}

  // Compiles up to and including the block's "}".
  bool Block(int depth) {
    if (depth > kl_limits::kMaxCalculatorNesting) return false;
    for (;;) {
      const Token t = tokens_.Next();
      switch (t.kind) {
        case Token::kNone:
          return false;
        case Token::kClose:
          return Append(Record(CPDFPSRecord::kControl, CPDFPSRecord::kEndBlock));
        case Token::kNumber:
          if (!Append(Literal(t))) return false;
          break;
        case Token::kOpen:
          if (!Conditional(depth)) return false;
          break;
        case Token::kWord: {
          const int32_t op = FindOperator(t.text, t.length);
          if (op < 0 || !Append(Record(CPDFPSRecord::kOperator, op))) return false;
          break;
        }
      }
    }
  }

 private:
  bool Append(const CPDFPSRecord& r) { return program_.Append(r); }
  int32_t Here() const { return static_cast<int32_t>(program_.Count()); }

  // After "{": one block then "if", or two blocks then "ifelse". Three records at p: the control,
  // the start of the second block, and the index past the blocks.
  bool Conditional(int depth) {
    const int32_t p = Here();
    for (int i = 0; i < 3; ++i) {
      if (!Append(Record(CPDFPSRecord::kTarget, 0))) return false;
    }
    if (!Block(depth + 1)) return false;
    Token t = tokens_.Next();
    if (t.kind == Token::kOpen) {
      const int32_t second = Here();
      if (!Block(depth + 1) || !tokens_.Next().Is("ifelse")) return false;
      program_[p] = Record(CPDFPSRecord::kControl, CPDFPSRecord::kIfElse);
      program_[p + 1] = Record(CPDFPSRecord::kTarget, second);
    } else if (t.Is("if")) {
      program_[p] = Record(CPDFPSRecord::kControl, CPDFPSRecord::kIf);
    } else {
      return false;
    }
    program_[p + 2] = Record(CPDFPSRecord::kTarget, Here());
    return true;
  }

  CKLArray<CPDFPSRecord>& program_;
  Tokenizer& tokens_;
};

// --- Evaluation ---

// A typed 32-bit value. Cells are read and written whole (one 64-bit word), so that an operator
// reading the cell the one before it wrote never waits on a store of half of it.
class Cell {
 public:
  enum : int32_t { kBool = 0, kInt = 1, kReal = 2 };

  int32_t type() const { return static_cast<int32_t>(bits_ >> 32); }
  uint32_t u() const { return static_cast<uint32_t>(bits_); }
  int32_t i() const { return static_cast<int32_t>(u()); }
  float f() const {
    float v;
    const uint32_t b = u();
    std::memcpy(&v, &b, sizeof v);
    return v;
  }

  void Set(int32_t type, uint32_t value) { bits_ = uint64_t{static_cast<uint32_t>(type)} << 32 | value; }
  void SetInt(int32_t v) { Set(kInt, static_cast<uint32_t>(v)); }
  void SetBool(bool v) { Set(kBool, v ? 1 : 0); }
  void SetReal(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    Set(kReal, b);
  }
  // The value bits replaced, the type kept.
  void SetBits(uint32_t value) { Set(type(), value); }
  // The whole cell as one word: type above, value bits below.
  uint64_t Whole() const { return bits_; }
  void SetWhole(uint64_t bits) { bits_ = bits; }

 private:
  uint64_t bits_;
};

static_assert(sizeof(Cell) == 8);

// 128 cells; cell 0 is the empty stack's top, so 127 values fit.
constexpr int kStackCells = 128;

float RealOf(const Cell& c) { return c.type() == Cell::kInt ? static_cast<float>(c.i()) : c.f(); }
int32_t WrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t WrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t WrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

// fmod(degrees, 360), exactly, without the library's general remainder where the turns fit 31
// bits. Whole turns n with n x 360 <= |degrees| < 2n x 360 come off without rounding (Sterbenz);
// the quotient rounded can only be one turn too many, never too few.
double WithinATurn(double degrees) {
  const double x = std::fabs(degrees);
  if (!(x < 2147483648.0)) return std::fmod(degrees, 360.0);
  int64_t turns = static_cast<int64_t>(x / 360.0);
  if (static_cast<double>(turns) * 360.0 > x) --turns;
  return std::copysign(x - static_cast<double>(turns) * 360.0, degrees);
}

// Sine of an angle in degrees, exact at multiples of 90.
float SinDegrees(double degrees) {
  double a = WithinATurn(degrees);
  if (a < 0) a += 360.0;
  // a lies in [0, 360), is 360 when a small negative angle rounds up, or is NaN (taken as 1,
  // no multiple of 90).
  const int whole = a == a ? static_cast<int>(a) : 1;
  if (a == whole && whole % 90 == 0) {
    static const float kQuadrant[4] = {0.0f, 1.0f, 0.0f, -1.0f};
    return kQuadrant[(whole / 90) & 3];
  }
  return static_cast<float>(std::sin(a * (std::numbers::pi / 180.0)));
}

// Equality of eq and ne.
bool Equal(const Cell& a, const Cell& b) {
  if (a.type() == Cell::kInt && b.type() == Cell::kInt) return a.i() == b.i();
  if ((a.type() == Cell::kInt || a.type() == Cell::kReal) && (b.type() == Cell::kInt || b.type() == Cell::kReal))
    return RealOf(a) == RealOf(b);
  return a.u() == b.u();
}

// Comparison of ge, gt, le, lt: -1, 0, 1, or 2 when unordered (NaN).
int Compare(const Cell& a, const Cell& b) {
  if (a.type() == Cell::kInt && b.type() == Cell::kInt) return a.i() < b.i() ? -1 : a.i() > b.i() ? 1 : 0;
  const float x = RealOf(a), y = RealOf(b);
  if (x < y) return -1;
  if (x > y) return 1;
  return x == y ? 0 : 2;
}

// The stack moves that take counts, shared by the stack machine (on cells) and the register
// compiler (on registers): the values are items[1] to items[top], the top last, with the counts
// already read off the top. False where the move stops the program.
template <class T>
bool CopyTop(T* items, int& top, int32_t n) {
  const int below = top - 1;
  if (n < 0 || n > below || below + n >= kStackCells) return false;
  --top;
  for (int32_t k = 0; k < n; ++k) items[top + 1 + k] = items[top - n + 1 + k];
  top += n;
  return true;
}

template <class T>
bool IndexTop(T* items, int top, int32_t n) {
  if (n < 0 || n >= top - 1) return false;
  items[top] = items[top - 1 - n];
  return true;
}

// n values below the two counts move j places toward the top, those pushed past it wrapping round.
template <class T>
bool RollTop(T* items, int& top, int32_t n, int32_t j) {
  if (n > top - 2) return false;
  top -= 2;
  if (n < 1) return true;
  int32_t shift = j % n;
  if (shift < 0) shift += n;
  T* first = items + top - n + 1;
  std::rotate(first, first + (n - shift), first + n);
  return true;
}

class Machine {
 public:
  // Runs the program; false when it stopped on an error.
  bool Run(const CPDFPSRecord* program) {
    int32_t returns[kl_limits::kMaxCalculatorNesting + 1];
    int depth = 0;
    int32_t pc = 0;
    for (;;) {
      const CPDFPSRecord& r = program[pc];
      switch (r.kind) {
        case CPDFPSRecord::kInt:
          if (!Room(1)) return false;
          stack_[++top_].SetInt(r.i);
          ++pc;
          break;
        case CPDFPSRecord::kReal:
          if (!Room(1)) return false;
          stack_[++top_].SetReal(r.f);
          ++pc;
          break;
        case CPDFPSRecord::kOperator:
          if (!Apply(r.i)) return false;
          ++pc;
          break;
        default: {  // control
          if (r.i == CPDFPSRecord::kEndBlock) {
            if (depth == 0) return true;
            pc = returns[--depth];
            break;
          }
          if (top_ < 1) return false;
          const bool taken = stack_[top_--].u() != 0;
          const int32_t after = program[pc + 2].i;
          if (r.i == CPDFPSRecord::kIf && !taken) {
            pc = after;
          } else {
            returns[depth++] = after;
            pc = taken ? pc + 3 : program[pc + 1].i;
          }
          break;
        }
      }
    }
  }

  void Push(float v) { stack_[++top_].SetReal(v); }
  // The top value as a real and removes it; false on an empty stack.
  bool PopReal(float& v) {
    if (top_ < 1) return false;
    v = RealOf(stack_[top_--]);
    return true;
  }

 private:
  bool Room(int n) const { return top_ + n < kStackCells; }
  bool Has(int n) const { return top_ >= n; }

  bool Apply(int32_t op);

  Cell stack_[kStackCells];
  int top_ = 0;
};

// Operands an operator takes off the stack, for those that compute a value: 1 or 2; 0 for the
// stack moves and the boolean literals.
int OperandCount(int32_t op) {
  using P = CPDFFuncPostScript;
  switch (op) {
    case P::kAbs: case P::kNeg: case P::kCeiling: case P::kFloor: case P::kTruncate: case P::kRound:
    case P::kCvi: case P::kCvr: case P::kSin: case P::kCos: case P::kLn: case P::kLog: case P::kSqrt:
    case P::kNot:
      return 1;
    case P::kTrue: case P::kFalse: case P::kPop: case P::kDup: case P::kCopy: case P::kIndex:
    case P::kExch: case P::kRoll:
      return 0;
    default:
      return 2;
  }
}

// The operators that compute a value, in one dispatch: a one-operand operator replaces x; a
// two-operand one (y was on top) puts its result in x. False on a fault.
inline bool Compute(int32_t op, Cell& x, const Cell& y) {
  using P = CPDFFuncPostScript;
  const auto ints = [&] { return x.type() == Cell::kInt && y.type() == Cell::kInt; };
  switch (op) {
    case P::kAbs:
      if (x.type() == Cell::kInt) {
        if (x.i() < 0 && x.i() != INT32_MIN) x.SetInt(-x.i());
      } else {
        x.Set(Cell::kReal, x.u() & 0x7FFFFFFFu);
      }
      return true;
    case P::kNeg:
      if (x.type() == Cell::kInt) {
        x.SetInt(WrapSub(0, x.i()));
      } else {
        x.Set(Cell::kReal, x.u() ^ 0x80000000u);
      }
      return true;
    case P::kCeiling:
      if (x.type() == Cell::kReal) x.SetReal(std::ceil(x.f()));
      return true;
    case P::kFloor:
      if (x.type() == Cell::kReal) x.SetReal(std::floor(x.f()));
      return true;
    case P::kTruncate:
      if (x.type() == Cell::kReal) x.SetReal(std::trunc(x.f()));
      return true;
    case P::kRound:
      if (x.type() == Cell::kReal) {
        // Halves go up: -2.5 gives -2.0. Comparing the fraction avoids x + 0.5 rounding up.
        const float down = std::floor(x.f());
        x.SetReal(x.f() - down >= 0.5f ? down + 1.0f : down);
      }
      return true;
    case P::kCvi:
      if (x.type() != Cell::kInt) {
        const float t = std::trunc(RealOf(x));
        if (!(t >= -2147483648.0f && t < 2147483648.0f)) return false;
        x.SetInt(static_cast<int32_t>(t));
      }
      return true;
    case P::kCvr:
      if (x.type() == Cell::kInt) x.SetReal(static_cast<float>(x.i()));
      return true;
    case P::kSin:
      x.SetReal(SinDegrees(RealOf(x)));
      return true;
    case P::kCos:
      x.SetReal(SinDegrees(static_cast<double>(RealOf(x)) + 90.0));
      return true;
    case P::kLn:
      x.SetReal(std::log(RealOf(x)));
      return true;
    case P::kLog:
      x.SetReal(std::log10(RealOf(x)));
      return true;
    case P::kSqrt:
      x.SetReal(std::sqrt(RealOf(x)));
      return true;
    case P::kNot:
      if (x.type() == Cell::kInt) x.SetBits(~x.u());
      else x.SetBits(x.u() == 0 ? 1 : 0);
      return true;
    case P::kIdiv:
    case P::kMod:
      if (y.i() == 0 || (x.i() == INT32_MIN && y.i() == -1)) return false;
      x.SetInt(op == P::kIdiv ? x.i() / y.i() : x.i() % y.i());
      return true;
    case P::kAdd:
      if (ints()) x.SetBits(static_cast<uint32_t>(WrapAdd(x.i(), y.i())));
      else x.SetReal(RealOf(x) + RealOf(y));
      return true;
    case P::kSub:
      if (ints()) x.SetBits(static_cast<uint32_t>(WrapSub(x.i(), y.i())));
      else x.SetReal(RealOf(x) - RealOf(y));
      return true;
    case P::kMul:
      if (ints()) x.SetBits(static_cast<uint32_t>(WrapMul(x.i(), y.i())));
      else x.SetReal(RealOf(x) * RealOf(y));
      return true;
    case P::kDiv:
      x.SetReal(RealOf(x) / RealOf(y));
      return true;
    case P::kExp:
      x.SetReal(std::pow(RealOf(x), RealOf(y)));
      return true;
    case P::kAtan: {
      // x is the numerator, y the denominator; the angle in degrees from 0 up to 360.
      double degrees = std::atan2(static_cast<double>(RealOf(x)), static_cast<double>(RealOf(y))) *
                       (180.0 / std::numbers::pi);
      if (degrees < 0) degrees += 360.0;
      x.SetReal(static_cast<float>(degrees));
      return true;
    }
    case P::kAnd:
      if (ints()) x.SetBits(x.u() & y.u());
      else x.SetBool(x.u() != 0 && y.u() != 0);
      return true;
    case P::kOr:
      if (y.type() == Cell::kInt) x.SetBits(x.u() | y.u());
      else x.SetBits((x.u() != 0 || y.u() != 0) ? 1 : 0);
      return true;
    case P::kXor:
      x.SetBits(x.u() ^ y.u());
      return true;
    case P::kBitshift:
      if (y.i() > 0) x.SetBits(x.u() << (y.i() % 32));
      else if (y.i() < 0) x.SetBits(static_cast<uint32_t>(x.i() >> static_cast<int>((-static_cast<int64_t>(y.i())) % 32)));
      return true;
    case P::kEq:
      x.SetBool(Equal(x, y));
      return true;
    case P::kNe:
      x.SetBool(!Equal(x, y));
      return true;
    case P::kGe:
    case P::kGt:
    case P::kLe:
    case P::kLt: {
      const int c = Compare(x, y);
      const bool result = op == P::kGe ? (c == 0 || c == 1)
                          : op == P::kGt ? c == 1
                          : op == P::kLe ? (c == 0 || c == -1)
                                         : c == -1;
      x.SetBool(result);
      return true;
    }
    default:
      return false;
  }
}

bool Machine::Apply(int32_t op) {
  using P = CPDFFuncPostScript;
  // Each operator checks its own operands.
  Cell* a1 = stack_ + top_;
  switch (op) {
    case P::kTrue:
    case P::kFalse:
      if (!Room(1)) return false;
      stack_[++top_].SetBool(op == P::kTrue);
      return true;
    case P::kPop:
      if (!Has(1)) return false;
      --top_;
      return true;
    case P::kDup:
      if (!Has(1) || !Room(1)) return false;
      a1[1] = *a1;
      ++top_;
      return true;
    case P::kCopy:
      return Has(1) && CopyTop(stack_, top_, a1->i());
    case P::kIndex:
      return Has(1) && IndexTop(stack_, top_, a1->i());
    case P::kExch: {
      if (!Has(2)) return false;
      const Cell b = *a1;
      *a1 = a1[-1];
      a1[-1] = b;
      return true;
    }
    case P::kRoll:
      return Has(2) && RollTop(stack_, top_, a1[-1].i(), a1->i());
    default: {
      // One-operand results go in the operand's place; two-operand ones in the lower cell.
      const int n = OperandCount(op);
      if (!Has(n) || !Compute(op, stack_[top_ - n + 1], *a1)) return false;
      top_ -= n - 1;
      return true;
    }
  }
}

// --- The register form ---

// Step codes past the operator indexes: add, sub, mul and div of two operands that are reals in
// every run, which need no test of their types; from kRealConstant, the same with a constant
// second operand.
constexpr int32_t kRealOperands = 64;
constexpr int32_t kRealConstant = 2 * kRealOperands;
// The step code of a select (a conditional's value), past those of the operators.
constexpr int32_t kSelect = kRealConstant + kRealOperands;
static_assert(CPDFFuncPostScript::kOperatorCount <= kRealOperands);

bool HasRealForm(int32_t op) {
  using P = CPDFFuncPostScript;
  return op == P::kAdd || op == P::kSub || op == P::kMul || op == P::kDiv;
}

// The operators that can fault on the values of their operands.
constexpr bool MayFault(int32_t op) {
  using P = CPDFFuncPostScript;
  return op == P::kCvi || op == P::kIdiv || op == P::kMod;
}

// The operator of a step code.
constexpr int32_t OperatorOf(int32_t code) { return code % kRealOperands; }

// The type an operator's result has for operands of these types, -1 for an unknown one: a value
// of each type that no operator faults on stands for the type (every result's type follows from
// the operands' types). An unknown operand type stands for every type; the result's type is
// known where they all give one.
int32_t ResultType(int32_t op, int32_t xType, int32_t yType) {
  const auto sample = [](int32_t type) {
    Cell c;
    if (type == Cell::kReal) c.SetReal(1.0f);
    else c.Set(type, 1);
    return c;
  };
  int32_t result = -2;  // none yet
  for (int32_t x = Cell::kBool; x <= Cell::kReal; ++x) {
    for (int32_t y = Cell::kBool; y <= Cell::kReal; ++y) {
      if ((xType >= 0 && x != xType) || (yType >= 0 && y != yType)) continue;
      Cell a = sample(x);
      const int32_t type = Compute(op, a, sample(y)) ? a.type() : -1;
      if (result != -2 && type != result) return -1;
      result = type;
    }
  }
  return result;
}

// Builds the register form of a program: a stack of registers follows the program, so that stack
// moves and literals cost nothing at run time and operators on constants are computed here.
// Refuses where the program stops on its stack in every run, where it moves by a count it
// computes, where a conditional's ways leave stacks of different depths, and where it needs more
// registers than the form holds.
class RegisterCompiler {
 public:
  explicit RegisterCompiler(CPDFPSRegisterForm& form) : form_(form) {}

  bool Compile(const CPDFPSRecord* program, int inputs, int outputs) {
    program_ = program;
    for (int k = 0; k < inputs; ++k) stack_[++depth_] = NewRegister(false, Cell::kReal);
    return Block(0) && Finish(outputs);
  }

 private:
  // Compiles the block that starts at record pc, up to its end-of-block record.
  bool Block(int32_t pc) {
    for (;; ++pc) {
      const CPDFPSRecord& r = program_[pc];
      bool ok = false;
      if (r.kind == CPDFPSRecord::kInt || r.kind == CPDFPSRecord::kReal) {
        Cell c;
        if (r.kind == CPDFPSRecord::kInt) c.SetInt(r.i);
        else c.SetReal(r.f);
        ok = PushConstant(c);
      } else if (r.kind == CPDFPSRecord::kOperator) {
        ok = Operator(r.i);
      } else if (r.i == CPDFPSRecord::kEndBlock) {
        return true;
      } else {
        ok = Conditional(pc);
        pc = program_[pc + 2].i - 1;
      }
      if (!ok) return false;
    }
  }

  // Most steps both ways of one conditional compile to: every point runs both, so larger ways
  // are left to the stack machine, which runs one.
  static constexpr int64_t kMaxWaySteps = 32;

  // An if or ifelse at record p. On a constant condition only the block taken is compiled.
  // Otherwise both ways are compiled, each from the stack as it was, and where they leave
  // different registers a select step picks by the condition; ways that leave stacks of
  // different depths or more than kMaxWaySteps steps refuse the form. A fault in the way not
  // taken makes the point run on the stack machine, which gives its true outputs.
  bool Conditional(int32_t p) {
    if (!Has(1)) return false;
    const uint16_t condition = stack_[depth_--];
    const bool twoBlocks = program_[p].i == CPDFPSRecord::kIfElse;
    if (known_[condition]) {
      if (values_[condition].u() != 0) return Block(p + 3);
      return !twoBlocks || Block(program_[p + 1].i);
    }
    const int64_t stepsBefore = form_.steps.Count();
    uint16_t before[kStackCells];
    const int depthBefore = depth_;
    std::copy(stack_, stack_ + depth_ + 1, before);
    if (!Block(p + 3)) return false;
    uint16_t taken[kStackCells];
    const int depthTaken = depth_;
    std::copy(stack_, stack_ + depth_ + 1, taken);
    depth_ = depthBefore;
    std::copy(before, before + depthBefore + 1, stack_);
    if (twoBlocks && !Block(program_[p + 1].i)) return false;
    if (depth_ != depthTaken || form_.steps.Count() - stepsBefore > kMaxWaySteps) return false;
    for (int i = 1; i <= depth_; ++i) {
      if (taken[i] != stack_[i] && !Select(condition, taken[i], stack_[i], &stack_[i])) return false;
    }
    form_.selects = 1;
    return true;
  }

  // A step giving register a where the condition's bits are not all zero, else register b.
  bool Select(uint16_t condition, uint16_t a, uint16_t b, uint16_t* result) {
    const int to = NewRegister(false, type_[a] == type_[b] ? type_[a] : -1);
    if (to == kMaxRegisters) return false;
    Use(condition, false);
    Use(a, false);
    Use(b, false);
    CPDFPSStep step;
    step.op = static_cast<int16_t>(kSelect);
    step.to = static_cast<uint16_t>(to);
    step.a = a;
    step.b = b;
    step.condition = condition;
    *result = step.to;
    return form_.steps.Append(step);
  }

  static constexpr int kMaxRegisters = CPDFPSRegisterForm::kMaxRegisters;

  bool Has(int n) const { return depth_ >= n; }
  bool Room(int n) const { return depth_ + n < kStackCells; }
  // The constant value of the register on the stack `below` places under the top, or null.
  const Cell* Known(int below) const { return known_[stack_[depth_ - below]] ? &values_[stack_[depth_ - below]] : nullptr; }

  // A new register, or kMaxRegisters when none is left.
  int NewRegister(bool known, int32_t type) {
    if (next_ >= kMaxRegisters) return kMaxRegisters;
    known_[next_] = known;
    type_[next_] = type;
    usedWide_[next_] = usedScalar_[next_] = false;
    return next_++;
  }

  bool PushConstant(const Cell& c) {
    if (!Room(1)) return false;
    const int r = NewRegister(true, c.type());
    if (r == kMaxRegisters) return false;
    values_[r] = c;
    stack_[++depth_] = static_cast<uint16_t>(r);
    return true;
  }

  // Where the other operand is a real, an integer constant r becomes the real constant it is
  // converted to (an integer meets a real as the real it converts to); false when no register
  // is left.
  bool RealOrConstant(uint16_t& r, uint16_t other) {
    if (!known_[r] || type_[r] != Cell::kInt || type_[other] != Cell::kReal) return true;
    const int real = NewRegister(true, Cell::kReal);
    if (real == kMaxRegisters) return false;
    values_[real].SetReal(static_cast<float>(values_[r].i()));
    r = static_cast<uint16_t>(real);
    return true;
  }

  // A register read at run time, at every point or (`scalar`) as one value for all of them: a
  // constant one is set before the steps run.
  void Use(uint16_t r, bool scalar) { (scalar ? usedScalar_ : usedWide_)[r] = true; }

  bool Operator(int32_t op) {
    using P = CPDFFuncPostScript;
    switch (op) {
      case P::kTrue:
      case P::kFalse: {
        Cell c;
        c.SetBool(op == P::kTrue);
        return PushConstant(c);
      }
      case P::kPop:
        if (!Has(1)) return false;
        --depth_;
        return true;
      case P::kDup:
        if (!Has(1) || !Room(1)) return false;
        stack_[depth_ + 1] = stack_[depth_];
        ++depth_;
        return true;
      case P::kExch:
        if (!Has(2)) return false;
        std::swap(stack_[depth_], stack_[depth_ - 1]);
        return true;
      case P::kCopy:
        return Has(1) && Known(0) && CopyTop(stack_, depth_, Known(0)->i());
      case P::kIndex:
        return Has(1) && Known(0) && IndexTop(stack_, depth_, Known(0)->i());
      case P::kRoll:
        return Has(2) && Known(0) && Known(1) && RollTop(stack_, depth_, Known(1)->i(), Known(0)->i());
      default:
        return Operate(op, OperandCount(op));
    }
  }

  // An operator that computes a value from its n operands: done here on constants, else a step.
  bool Operate(int32_t op, int n) {
    if (!Has(n)) return false;
    uint16_t x = stack_[depth_ - n + 1], y = stack_[depth_];
    if (known_[x] && known_[y]) {
      Cell c = values_[x];
      if (!Compute(op, c, values_[y])) return false;
      depth_ -= n;
      return PushConstant(c);
    }
    if (HasRealForm(op) && !(RealOrConstant(x, y) && RealOrConstant(y, x))) return false;
    const int to = NewRegister(false, ResultType(op, type_[x], type_[y]));
    if (to == kMaxRegisters) return false;
    const bool reals = HasRealForm(op) && type_[x] == Cell::kReal && type_[y] == Cell::kReal;
    const bool constant = reals && known_[y];
    Use(x, false);
    Use(y, constant);
    if (MayFault(op)) form_.mayFault = 1;
    CPDFPSStep step;
    step.op = static_cast<int16_t>(constant ? kRealConstant + op : reals ? kRealOperands + op : op);
    step.to = static_cast<uint16_t>(to);
    step.a = x;
    step.b = y;
    depth_ -= n;
    stack_[++depth_] = step.to;
    return form_.steps.Append(step);
  }

  // The outputs are the values on top of the stack, the last output the topmost.
  bool Finish(int outputs) {
    form_.registerCount = next_;
    for (int j = 0; j < outputs; ++j) {
      const int position = depth_ - outputs + j + 1;
      form_.outputs[j] = position < 1 ? -1 : static_cast<int16_t>(stack_[position]);
      form_.outputIsReal[j] = position >= 1 && type_[stack_[position]] == Cell::kReal;
      if (position >= 1) Use(stack_[position], false);
    }
    for (int r = 0; r < next_; ++r) {
      if (!known_[r] || !(usedWide_[r] || usedScalar_[r])) continue;
      CPDFPSConstant c;
      c.to = static_cast<uint16_t>(r);
      c.scalar = usedWide_[r] ? 0 : 1;
      c.bits = values_[r].Whole();
      if (!form_.constants.Append(c)) return false;
    }
    return true;
  }

  CPDFPSRegisterForm& form_;
  const CPDFPSRecord* program_ = nullptr;
  uint16_t stack_[kStackCells];  // the registers of the values from 1, bottom first, as the machine's
  int depth_ = 0;
  int next_ = 0;
  Cell values_[kMaxRegisters];  // of the constant registers
  bool known_[kMaxRegisters];   // the register holds a constant
  int32_t type_[kMaxRegisters];  // the type of the register's value in every run, -1 if unknown
  bool usedWide_[kMaxRegisters];    // read at every point
  bool usedScalar_[kMaxRegisters];  // read as one value for every point
};

// The steps on one point; kSelects for a form that has select steps.
template <bool kSelects>
bool RunSteps(const CPDFPSRegisterForm& form, Cell* registers) {
  for (const CPDFPSStep& s : form.steps) {
    if (kSelects && s.op == kSelect) {
      registers[s.to] = registers[s.condition].u() != 0 ? registers[s.a] : registers[s.b];
      continue;
    }
    Cell x = registers[s.a];
    if (!Compute(OperatorOf(s.op), x, registers[s.b])) return false;
    registers[s.to] = x;
  }
  return true;
}

// Runs the register form; false on a fault, whose outputs the stack machine then gives.
bool RunRegisters(const CPDFPSRegisterForm& form, int inputs, const CKLFixed* in, float* values, int n) {
  Cell registers[CPDFPSRegisterForm::kMaxRegisters];
  for (int k = 0; k < inputs; ++k) registers[k].SetReal(CKLFixed::ToFloat(in[k]));
  for (const CPDFPSConstant& c : form.constants) registers[c.to].SetWhole(c.bits);
  if (!(form.selects ? RunSteps<true>(form, registers) : RunSteps<false>(form, registers))) return false;
  for (int j = 0; j < n; ++j) values[j] = form.outputs[j] < 0 ? 0.0f : RealOf(registers[form.outputs[j]]);
  return true;
}

// --- The register form on many points ---

// Cells for the registers of one run on many points: each register holds one cell a point.
constexpr int kRowCells = 2048;
constexpr int kRowPoints = 64;

// One step on n points; a point whose operator faults is marked in `faults`.
template <int32_t kCode>
void ComputeRow(Cell* to, const Cell* a, const Cell* b, int n, bool* faults) {
  using P = CPDFFuncPostScript;
  constexpr int32_t kOp = OperatorOf(kCode);
  if constexpr (kCode >= kRealOperands) {
    // Both operands reals: the sum, difference, product or quotient of their values; with SSE2
    // four points at a time, by the same single-precision operations. A cell is its value's
    // bits, then its type, so the values of four cells are the even lanes of two loads. A
    // constant second operand is read from the register's first cell.
    constexpr bool kConstant = kCode >= kRealConstant;
    int i = 0;
#ifdef __SSE2__
    const __m128 real = _mm_castsi128_ps(_mm_set1_epi32(Cell::kReal));
    const auto values = [](const Cell* c) {
      const float* p = reinterpret_cast<const float*>(c);
      return _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0));
    };
    for (; i + 4 <= n; i += 4) {
      const __m128 x = values(a + i), y = kConstant ? _mm_set1_ps(b[0].f()) : values(b + i);
      const __m128 r = kOp == P::kAdd ? _mm_add_ps(x, y)
                       : kOp == P::kSub ? _mm_sub_ps(x, y)
                       : kOp == P::kMul ? _mm_mul_ps(x, y)
                                        : _mm_div_ps(x, y);
      float* t = reinterpret_cast<float*>(to + i);
      _mm_storeu_ps(t, _mm_unpacklo_ps(r, real));
      _mm_storeu_ps(t + 4, _mm_unpackhi_ps(r, real));
    }
#endif
    for (; i < n; ++i) {
      const float x = a[i].f(), y = b[kConstant ? 0 : i].f();
      to[i].SetReal(kOp == P::kAdd ? x + y : kOp == P::kSub ? x - y : kOp == P::kMul ? x * y : x / y);
    }
    return;
  }
  // A row's points often share an operand (a coordinate that stays put along a row of pixels):
  // a one-operand library function then takes the result of the point before.
  constexpr bool kLibraryCall = kOp == P::kSin || kOp == P::kCos || kOp == P::kLn || kOp == P::kLog;
  Cell lastIn{}, lastOut{};
  bool lastOk = true;
  for (int i = 0; i < n; ++i) {
    const Cell in = a[i];
    if constexpr (kLibraryCall) {
      if (i > 0 && in.Whole() == lastIn.Whole()) {
        if constexpr (MayFault(kOp)) faults[i] = faults[i] || !lastOk;
        to[i] = lastOut;
        continue;
      }
    }
    Cell x = in;
    const bool ok = Compute(kOp, x, b[i]);
    if constexpr (MayFault(kOp)) faults[i] = faults[i] || !ok;
    to[i] = x;
    lastIn = in;
    lastOut = x;
    lastOk = ok;
  }
}

// A select on n points.
void SelectRow(Cell* to, const Cell* condition, const Cell* a, const Cell* b, int n) {
  for (int i = 0; i < n; ++i) to[i] = condition[i].u() != 0 ? a[i] : b[i];
}

using ComputeRowFn = void (*)(Cell*, const Cell*, const Cell*, int, bool*);

template <size_t... kOps>
constexpr std::array<ComputeRowFn, sizeof...(kOps)> ComputeRowTable(std::index_sequence<kOps...>) {
  return {&ComputeRow<static_cast<int32_t>(kOps)>...};
}

// The step of each step code.
constexpr std::array<ComputeRowFn, kRealConstant + kRealOperands> kComputeRow =
    ComputeRowTable(std::make_index_sequence<kRealConstant + kRealOperands>());

// The steps on m points, each register's cells `points` apart; kSelects for a form that has
// select steps.
template <bool kSelects>
void RunRowSteps(const CPDFPSRegisterForm& form, Cell* cells, int points, int m, bool* faults) {
  for (const CPDFPSStep& s : form.steps) {
    if (kSelects && s.op == kSelect) {
      SelectRow(cells + s.to * points, cells + s.condition * points, cells + s.a * points, cells + s.b * points, m);
      continue;
    }
    kComputeRow[s.op](cells + s.to * points, cells + s.a * points, cells + s.b * points, m, faults);
  }
}

#if defined(__x86_64__)
// Bounds within 2^51 let a truncated double become its integer by adding 2^52 + 2^51.
constexpr double kVectorBound = 2251799813685248.0;

// ClampedFromFloat of the reals values[0 .. m - 1] into column[i * outStride], four at a time,
// for bounds within kVectorBound; returns the points done (the last m mod 4 are left).
KL_TARGET_AVX2 int ClampedRealsAvx2(const Cell* values, int m, double low, double high, CKLFixed* column,
                                    int32_t outStride) {
  const __m256d scale = _mm256_set1_pd(67108864.0), lo = _mm256_set1_pd(low), hi = _mm256_set1_pd(high);
  const __m256d magic = _mm256_set1_pd(6755399441055744.0);
  int i = 0;
  for (; i + 4 <= m; i += 4) {
    // A cell is its value's bits, then its type: the values of four cells are the even lanes.
    const float* p = reinterpret_cast<const float*>(values + i);
    const __m128 f = _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0));
    __m256d d = _mm256_mul_pd(_mm256_cvtps_pd(f), scale);
    d = _mm256_and_pd(d, _mm256_cmp_pd(d, d, _CMP_ORD_Q));  // NaN becomes 0
    d = _mm256_min_pd(_mm256_max_pd(d, lo), hi);
    d = _mm256_round_pd(d, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256i v = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(d, magic)), _mm256_castpd_si256(magic));
    alignas(32) int64_t four[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(four), v);
    for (int k = 0; k < 4; ++k) column[int64_t{i + k} * outStride] = four[k];
  }
  return i;
}
#endif

}  // namespace

bool CPDFFuncPostScript::Load(const CPDFObj* value, CPDFParser* parser) {
  if (!CPDFFunction::Load(value, parser) || !hasRange || value->tag != PDFOBJ_STREAM || !parser)
    return false;
  CPDFStream* stage = parser->OpenStream(value->stream);
  if (!stage) return false;
  int64_t length = 0;
  uint8_t* text = CPDFStream::ReadAll(stage, kMaxProgramText, &length);
  delete stage;
  if (!text) return false;
  const bool ok = Compile(reinterpret_cast<const char*>(text), length);
  KLFree(text);
  return ok;
}

bool CPDFFuncPostScript::Compile(const char* text, int64_t length) {
  program.Clear();
  Tokenizer tokens(text, length);
  if (tokens.Next().kind != Token::kOpen) return false;
  Compiler compiler(program, tokens);
  if (!compiler.Block(0) || !program.Append(Record(CPDFPSRecord::kControl, CPDFPSRecord::kEndBlock)))
    return false;
  program.Trim();
  registers.steps.Clear();
  registers.constants.Clear();
  registers.mayFault = 0;
  registers.selects = 0;
  RegisterCompiler forms(registers);
  registers.usable = forms.Compile(program.Data(), inputs, outputs) ? 1 : 0;
  return true;
}

void CPDFFuncPostScript::EvaluateProgram(const CPDFFunction* f, const CKLFixed* in, CKLFixed* out) {
  const auto* self = static_cast<const CPDFFuncPostScript*>(f);
  const int n = self->outputs;
  if (n == 0) return;
  float values[kMaxOutputs];
  if (!self->registers.usable || !RunRegisters(self->registers, self->inputs, in, values, n)) {
    Machine machine;
    for (int k = 0; k < self->inputs; ++k) machine.Push(CKLFixed::ToFloat(in[k]));
    machine.Run(self->program.Data());
    for (int j = n - 1; j >= 0; --j) {
      values[j] = 0;
      machine.PopReal(values[j]);
    }
  }
  for (int j = 0; j < n; ++j) out[j] = FixedFromFloat(values[j]);
  self->ClampToRange(out, n);
}

void CPDFFuncPostScript::EvaluateProgramRow(const CPDFFunction* f, const CKLFixed* in, int32_t inStride,
                                            CKLFixed* out, int32_t outStride, int32_t count) {
  const auto* self = static_cast<const CPDFFuncPostScript*>(f);
  const CPDFPSRegisterForm& form = self->registers;
  if (!form.usable || self->outputs == 0) {
    EvaluateEach(f, in, inStride, out, outStride, count);
    return;
  }
  const int points = std::min(kRowPoints, kRowCells / std::max(form.registerCount, 1));
  const int n = self->outputs;
  Cell cells[kRowCells];
  bool faults[kRowPoints];
  for (int32_t base = 0; base < count; base += points) {
    const int m = std::min<int32_t>(points, count - base);
    const CKLFixed* first = in + int64_t{base} * inStride;
    for (int k = 0; k < self->inputs; ++k) {
      Cell* r = cells + k * points;
      if (k >= inStride) {
        for (int i = 0; i < m; ++i) r[i].SetReal(0.0f);
        continue;
      }
      for (int i = 0; i < m; ++i) r[i].SetReal(CKLFixed::ToFloat(first[int64_t{i} * inStride + k]));
    }
    for (const CPDFPSConstant& c : form.constants) {
      Cell* r = cells + c.to * points;
      const int filled = c.scalar ? 1 : m;
      for (int i = 0; i < filled; ++i) r[i].SetWhole(c.bits);
    }
    if (form.mayFault) std::fill(faults, faults + m, false);
    if (form.selects) RunRowSteps<true>(form, cells, points, m, faults);
    else RunRowSteps<false>(form, cells, points, m, faults);
    // The outputs output by output, then the points that faulted from the stack machine.
    CKLFixed* row = out + int64_t{base} * outStride;
    for (int32_t j = 0; j < outStride; ++j) {
      CKLFixed* column = row + j;
      if (j >= n || form.outputs[j] < 0) {
        // Past the outputs, or a value the stack lacks.
        const CKLFixed v = j < n ? self->ClampOutput(j, 0) : CKLFixed(0);
        for (int i = 0; i < m; ++i) column[int64_t{i} * outStride] = v;
        continue;
      }
      const Cell* values = cells + form.outputs[j] * points;
      CKLFixed lo, hi;
      self->OutputBounds(j, &lo, &hi);
      if (ClampsInDoubles(lo, hi)) {
        const double low = static_cast<double>(lo), high = static_cast<double>(hi);
        if (form.outputIsReal[j]) {
          int i = 0;
#if defined(__x86_64__)
          if (-low <= kVectorBound && high <= kVectorBound && KLCpuHasAVX2())
            i = ClampedRealsAvx2(values, m, low, high, column, outStride);
#endif
          for (; i < m; ++i) column[int64_t{i} * outStride] = ClampedFromFloat(values[i].f(), low, high);
        } else {
          for (int i = 0; i < m; ++i) column[int64_t{i} * outStride] = ClampedFromFloat(RealOf(values[i]), low, high);
        }
        continue;
      }
      for (int i = 0; i < m; ++i) column[int64_t{i} * outStride] = Clamp(FixedFromFloat(RealOf(values[i])), lo, hi);
    }
    for (int i = 0; form.mayFault && i < m; ++i) {
      if (faults[i]) EvaluateEach(f, first + int64_t{i} * inStride, inStride, row + int64_t{i} * outStride, outStride, 1);
    }
  }
}
