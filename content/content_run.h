// The content interpreter: one run of a parsed operation list against a render target. Each
// operation's handler reads its operands in place, resolves names in the resources and changes
// the target's graphics state or calls the target; whether anything is painted is the target's
// business.
#pragma once

#include <cstdint>

#include "content/op_list.h"
#include "core/matrix.h"

class CPDFGRender;
class CPDFResources;

struct CPDFContentRun {
  // 0: a top-level run (a page), which resets the target around it; nonzero: a run that goes on
  // in the target's current state (forms drawn by the targets).
  int32_t keepState = 0;
  CKLMatrix matrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};  // user space to device
  CPDFOpList* ops = nullptr;
  CPDFResources* resources = nullptr;
  CPDFGRender* target = nullptr;
  int32_t* cancel = nullptr;  // the caller's word; its bit of value 2 asks to stop
};

// 0 lets the run go on; anything else stops it and becomes the run's result.
typedef int32_t (*CPDFOpHandler)(const CPDFContentOp* op, CPDFResources* res, CPDFGRender* target);

// One handler per opcode; null for the operators the parser never records.
extern const CPDFOpHandler PDFOpHandlers[PDFOP_COUNT];

// Results of a run besides a handler's own.
inline constexpr int32_t kContentRunCancelled = -1;
inline constexpr int32_t kContentHandlerStop = 1;
