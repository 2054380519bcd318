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
inline constexpr int32_t kContentRunOverBudget = -2;  // the page's work budget is spent
inline constexpr int32_t kContentHandlerStop = 1;

// ---- The work of one page ----
// A depth limit alone does not bound work: content that draws its next level twice runs
// 2^depth times. Every run spends from the work budget of the page it belongs to: one unit per
// operation (nested content each time it runs), per run and nested state begun and per tile
// stamped, and for a transparency group or soft mask its share of kWorkPerSurface. The budget
// starts at kWorkFloor and grows by kWorkPerOperation for each operation of every list that the
// page runs for the first time, so it follows the content the page can reach. Once it is spent,
// every run stops at its next operation and nothing nested begins: the page ends as drawn.
//
// The floor is over a hundred times the work of the busiest real first page we know of, and an
// operation may run some ten times as often as on the page that reuses its content the most;
// a unit costs about a tenth of a microsecond, so a page whose content fans out ends in well
// under a second.
inline constexpr int64_t kWorkFloor = int64_t{1} << 22;
inline constexpr int64_t kWorkPerOperation = 256;
// What compositing a layer the size of the surface costs, in units: about one millisecond.
inline constexpr int64_t kWorkPerSurface = 4096;

struct CKLWorkBudget {
  uint64_t id;   // unique per budget: marks the lists it counted
  int64_t left;  // -1 once spent
};

// Opens the budget of a page on this thread for the scope's lifetime, unless one is open already
// (then it changes nothing). The page render opens one for the page and its annotations; every
// run opens one for content drawn outside a page.
class CKLWorkScope {
 public:
  explicit CKLWorkScope(int64_t floor = kWorkFloor);
  ~CKLWorkScope();
  CKLWorkScope(const CKLWorkScope&) = delete;
  CKLWorkScope& operator=(const CKLWorkScope&) = delete;

 private:
  CKLWorkBudget budget_;
  bool opened_;
};

// Spends `units` of the open budget; false, for good, once it does not hold them. True with no
// budget open.
bool KLSpendWork(int64_t units);
// True once the open budget is spent.
bool KLWorkSpent();
// The open budget's id, unique to the page it counts; 0 with none open.
uint64_t KLWorkId();
