// The calculator function: tokenizer, compiler and evaluator. Operators follow PostScript (angles
// in degrees, cvi truncating, round taking halves up); a program that breaks the stack, divides an
// integer by zero or converts a real no integer can hold stops, and its outputs are what the
// stack then holds, clamped to the Range.
#include "content/postscript_function.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/char_class.h"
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

 private:
  uint64_t bits_;
};

// 128 cells; cell 0 is the empty stack's top, so 127 values fit.
constexpr int kStackCells = 128;

float RealOf(const Cell& c) { return c.type() == Cell::kInt ? static_cast<float>(c.i()) : c.f(); }
int32_t WrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t WrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t WrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

// Sine of an angle in degrees, exact at multiples of 90.
float SinDegrees(double degrees) {
  double a = std::fmod(degrees, 360.0);
  if (a < 0) a += 360.0;
  // The multiples of 90 that a can be: [0, 360), or 360 when a small negative angle rounds up.
  if (a == 0 || a == 90 || a == 180 || a == 270 || a == 360) {
    static const float kQuadrant[4] = {0.0f, 1.0f, 0.0f, -1.0f};
    return kQuadrant[static_cast<int>(a / 90.0) & 3];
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
  bool Copy();
  bool Roll();

  Cell stack_[kStackCells];
  int top_ = 0;
};

bool Machine::Copy() {
  const int32_t n = stack_[top_].i();
  const int below = top_ - 1;
  if (n < 0 || n > below || below + n >= kStackCells) return false;
  --top_;
  for (int32_t k = 0; k < n; ++k) stack_[top_ + 1 + k] = stack_[top_ - n + 1 + k];
  top_ += n;
  return true;
}

bool Machine::Roll() {
  const int32_t j = stack_[top_].i();
  const int32_t n = stack_[top_ - 1].i();
  if (n > top_ - 2) return false;
  top_ -= 2;
  if (n < 1) return true;
  int32_t shift = j % n;
  if (shift < 0) shift += n;
  // The top n cells move `shift` places toward the top, those pushed past it wrapping round.
  Cell* first = stack_ + top_ - n + 1;
  std::rotate(first, first + (n - shift), first + n);
  return true;
}

bool Machine::Apply(int32_t op) {
  using P = CPDFFuncPostScript;
  // One dispatch for every operator: each checks its own operands. One-operand results go in
  // the operand's place; two-operand ones (b on top) in a's cell.
  Cell* a1 = stack_ + top_;
  Cell* a = stack_ + (top_ > 0 ? top_ - 1 : 0);  // read only once two operands are known
  const auto ints = [&] { return a->type() == Cell::kInt && a1->type() == Cell::kInt; };
  switch (op) {
    case P::kTrue:
    case P::kFalse:
      if (!Room(1)) return false;
      stack_[++top_].SetBool(op == P::kTrue);
      return true;
    case P::kAbs:
      if (!Has(1)) return false;
      if (a1->type() == Cell::kInt) {
        if (a1->i() < 0 && a1->i() != INT32_MIN) a1->SetInt(-a1->i());
      } else {
        a1->Set(Cell::kReal, a1->u() & 0x7FFFFFFFu);
      }
      return true;
    case P::kNeg:
      if (!Has(1)) return false;
      if (a1->type() == Cell::kInt) {
        a1->SetInt(WrapSub(0, a1->i()));
      } else {
        a1->Set(Cell::kReal, a1->u() ^ 0x80000000u);
      }
      return true;
    case P::kCeiling:
      if (!Has(1)) return false;
      if (a1->type() == Cell::kReal) a1->SetReal(std::ceil(a1->f()));
      return true;
    case P::kFloor:
      if (!Has(1)) return false;
      if (a1->type() == Cell::kReal) a1->SetReal(std::floor(a1->f()));
      return true;
    case P::kTruncate:
      if (!Has(1)) return false;
      if (a1->type() == Cell::kReal) a1->SetReal(std::trunc(a1->f()));
      return true;
    case P::kRound:
      if (!Has(1)) return false;
      if (a1->type() == Cell::kReal) {
        // Halves go up: -2.5 gives -2.0. Comparing the fraction avoids x + 0.5 rounding up.
        const float down = std::floor(a1->f());
        a1->SetReal(a1->f() - down >= 0.5f ? down + 1.0f : down);
      }
      return true;
    case P::kCvi:
      if (!Has(1)) return false;
      if (a1->type() != Cell::kInt) {
        const float t = std::trunc(RealOf(*a1));
        if (!(t >= -2147483648.0f && t < 2147483648.0f)) return false;
        a1->SetInt(static_cast<int32_t>(t));
      }
      return true;
    case P::kCvr:
      if (!Has(1)) return false;
      if (a1->type() == Cell::kInt) a1->SetReal(static_cast<float>(a1->i()));
      return true;
    case P::kSin:
      if (!Has(1)) return false;
      a1->SetReal(SinDegrees(RealOf(*a1)));
      return true;
    case P::kCos:
      if (!Has(1)) return false;
      a1->SetReal(SinDegrees(static_cast<double>(RealOf(*a1)) + 90.0));
      return true;
    case P::kLn:
      if (!Has(1)) return false;
      a1->SetReal(std::log(RealOf(*a1)));
      return true;
    case P::kLog:
      if (!Has(1)) return false;
      a1->SetReal(std::log10(RealOf(*a1)));
      return true;
    case P::kSqrt:
      if (!Has(1)) return false;
      a1->SetReal(std::sqrt(RealOf(*a1)));
      return true;
    case P::kNot:
      if (!Has(1)) return false;
      if (a1->type() == Cell::kInt) a1->SetBits(~a1->u());
      else a1->SetBits(a1->u() == 0 ? 1 : 0);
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
      return Has(1) && Copy();
    case P::kIndex: {
      if (!Has(1)) return false;
      const int32_t n = a1->i();
      if (n < 0 || n >= top_ - 1) return false;
      *a1 = stack_[top_ - 1 - n];
      return true;
    }
    case P::kExch: {
      if (!Has(2)) return false;
      const Cell b = *a1;
      *a1 = *a;
      *a = b;
      return true;
    }
    case P::kRoll:
      return Has(2) && Roll();
    case P::kIdiv:
    case P::kMod:
      if (!Has(2)) return false;
      if (a1->i() == 0 || (a->i() == INT32_MIN && a1->i() == -1)) return false;
      a->SetInt(op == P::kIdiv ? a->i() / a1->i() : a->i() % a1->i());
      break;
    case P::kAdd:
      if (!Has(2)) return false;
      if (ints()) a->SetBits(static_cast<uint32_t>(WrapAdd(a->i(), a1->i())));
      else a->SetReal(RealOf(*a) + RealOf(*a1));
      break;
    case P::kSub:
      if (!Has(2)) return false;
      if (ints()) a->SetBits(static_cast<uint32_t>(WrapSub(a->i(), a1->i())));
      else a->SetReal(RealOf(*a) - RealOf(*a1));
      break;
    case P::kMul:
      if (!Has(2)) return false;
      if (ints()) a->SetBits(static_cast<uint32_t>(WrapMul(a->i(), a1->i())));
      else a->SetReal(RealOf(*a) * RealOf(*a1));
      break;
    case P::kDiv:
      if (!Has(2)) return false;
      a->SetReal(RealOf(*a) / RealOf(*a1));
      break;
    case P::kExp:
      if (!Has(2)) return false;
      a->SetReal(std::pow(RealOf(*a), RealOf(*a1)));
      break;
    case P::kAtan: {
      if (!Has(2)) return false;
      // a is the numerator, b the denominator; the angle in degrees from 0 up to 360.
      double degrees = std::atan2(static_cast<double>(RealOf(*a)), static_cast<double>(RealOf(*a1))) *
                       (180.0 / std::numbers::pi);
      if (degrees < 0) degrees += 360.0;
      a->SetReal(static_cast<float>(degrees));
      break;
    }
    case P::kAnd:
      if (!Has(2)) return false;
      if (ints()) a->SetBits(a->u() & a1->u());
      else a->SetBool(a->u() != 0 && a1->u() != 0);
      break;
    case P::kOr:
      if (!Has(2)) return false;
      if (a1->type() == Cell::kInt) a->SetBits(a->u() | a1->u());
      else a->SetBits((a->u() != 0 || a1->u() != 0) ? 1 : 0);
      break;
    case P::kXor:
      if (!Has(2)) return false;
      a->SetBits(a->u() ^ a1->u());
      break;
    case P::kBitshift:
      if (!Has(2)) return false;
      if (a1->i() > 0) a->SetBits(a->u() << (a1->i() % 32));
      else if (a1->i() < 0) a->SetBits(static_cast<uint32_t>(a->i() >> static_cast<int>((-static_cast<int64_t>(a1->i())) % 32)));
      break;
    case P::kEq:
      if (!Has(2)) return false;
      a->SetBool(Equal(*a, *a1));
      break;
    case P::kNe:
      if (!Has(2)) return false;
      a->SetBool(!Equal(*a, *a1));
      break;
    case P::kGe:
    case P::kGt:
    case P::kLe:
    case P::kLt: {
      if (!Has(2)) return false;
      const int c = Compare(*a, *a1);
      const bool result = op == P::kGe ? (c == 0 || c == 1)
                          : op == P::kGt ? c == 1
                          : op == P::kLe ? (c == 0 || c == -1)
                                         : c == -1;
      a->SetBool(result);
      break;
    }
    default:
      return false;
  }
  --top_;
  return true;
}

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
  return true;
}

void CPDFFuncPostScript::EvaluateProgram(const CPDFFunction* f, const CKLFixed* in, CKLFixed* out) {
  const auto* self = static_cast<const CPDFFuncPostScript*>(f);
  const int n = self->outputs;
  if (n == 0) return;
  Machine machine;
  for (int k = 0; k < self->inputs; ++k) machine.Push(CKLFixed::ToFloat(in[k]));
  machine.Run(self->program.Data());
  for (int j = n - 1; j >= 0; --j) {
    float v = 0;
    machine.PopReal(v);
    out[j] = FixedFromFloat(v);
  }
  self->ClampToRange(out, n);
}
