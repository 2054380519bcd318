// FunctionType 4: a program in the calculator subset of PostScript, compiled at load into a flat
// array of records with its conditional blocks laid out in place, and run on a fixed operand
// stack of typed 32-bit cells at each evaluation. A program whose stack moves take literal counts
// and whose conditionals leave the stack as deep either way is also compiled into steps on
// registers: its stack has the same shape on every run, so the moves, literals and operators on
// literals are done once, at load, and a conditional becomes both its ways and a select.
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

// One step of the register form: the operator on registers a and b (b unused by one-operand
// operators), its result into register to; or a select of a or b by register `condition`.
struct CPDFPSStep {
  int16_t op;
  uint16_t to, a, b;
  uint16_t condition = 0;
};

// A register set to a constant (the bits of a typed cell) before the steps run; on many points
// only its first cell when every step reads it as one value for all points (`scalar`).
struct CPDFPSConstant {
  uint16_t to;
  uint16_t scalar;
  uint64_t bits;
};

// The register form. Registers 0 to inputs - 1 hold the inputs.
struct CPDFPSRegisterForm {
  // Most registers: inputs, constants and step results together.
  static constexpr int32_t kMaxRegisters = 512;

  CKLArray<CPDFPSStep> steps;
  CKLArray<CPDFPSConstant> constants;
  int32_t registerCount = 0;
  uint8_t mayFault = 0;  // a step can fault on the values it meets
  uint8_t selects = 0;   // some steps are selects
  // The register of each output, -1 for an output the stack lacks.
  int16_t outputs[CPDFFunction::kMaxOutputs] = {};
  // The output is a real in every run.
  uint8_t outputIsReal[CPDFFunction::kMaxOutputs] = {};
  uint8_t usable = 0;
};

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

  CPDFFuncPostScript() : CPDFFunction(kPostScript, &EvaluateProgram) { pfnEvaluateRow = &EvaluateProgramRow; }
  bool Load(const CPDFObj* value, CPDFParser* parser) override;

  // Compiles program text that starts with "{"; false when it is no valid program.
  bool Compile(const char* text, int64_t length);

  CKLArray<CPDFPSRecord> program;
  CPDFPSRegisterForm registers;

 private:
  static void EvaluateProgram(const CPDFFunction* f, const CKLFixed* in, CKLFixed* out);
  // The register form run on many points at once, each step over all of them.
  static void EvaluateProgramRow(const CPDFFunction* f, const CKLFixed* in, int32_t inStride,
                                 CKLFixed* out, int32_t outStride, int32_t count);
};
