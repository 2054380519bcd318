// FunctionType 4: a program in the calculator subset of PostScript, compiled at load into a flat
// array of records with its conditional blocks laid out in place, and run on a fixed operand
// stack of typed 32-bit cells at each evaluation.
#pragma once

#include <cstdint>

#include "content/function.h"
#include "core/array.h"

// One program record.
struct CPDFPSRecord {
  enum : int32_t { kInt = 1, kReal = 2, kTarget = 3, kControl = 4, kOperator = 5 };
  enum : int32_t { kIf = 40, kIfElse = 41, kEndBlock = 42 };

  int32_t kind;
  union {
    int32_t i;  // integer literal, jump target, control code or operator index
    float f;    // real literal
  };
};

static_assert(sizeof(CPDFPSRecord) == 8);

class CPDFFuncPostScript : public CPDFFunction {
 public:
  // Operator indexes: the operators sorted by name.
  enum Op : int32_t {
    kAbs, kAdd, kAnd, kAtan, kBitshift, kCeiling, kCopy, kCos, kCvi, kCvr,
    kDiv, kDup, kEq, kExch, kExp, kFalse, kFloor, kGe, kGt, kIdiv,
    kIndex, kLe, kLn, kLog, kLt, kMod, kMul, kNe, kNeg, kNot,
    kOr, kPop, kRoll, kRound, kSin, kSqrt, kSub, kTrue, kTruncate, kXor,
    kOperatorCount
  };

  // Largest text read from the stream.
  static constexpr int64_t kMaxProgramText = 0x2000000;

  CPDFFuncPostScript() : CPDFFunction(kPostScript, &EvaluateProgram) {}
  bool Load(const CPDFObj* value, CPDFParser* parser) override;

  // Compiles program text that starts with "{"; false when it is no valid program.
  bool Compile(const char* text, int64_t length);

  CKLArray<CPDFPSRecord> program;

 private:
  static void EvaluateProgram(const CPDFFunction* f, const CKLFixed* in, CKLFixed* out);
};
