#include "content/content_run.h"

#include <atomic>

#include "content/op_handlers.h"
#include "content/resources.h"
#include "render/render_target.h"

using namespace kl_ops;

const CPDFOpHandler PDFOpHandlers[PDFOP_COUNT] = {
    SpacedNextLineShow,      // "
    NextLineShow,            // '
    FillStroke,              // B
    FillStrokeEvenOdd,       // B*
    BeginMarked,             // BDC
    InlineImage,             // BI
    BeginMarked,             // BMC
    BeginText,               // BT
    nullptr,                 // BX
    StrokeSpace,             // CS
    nullptr,                 // DP
    DoXObject,               // Do
    nullptr,                 // EI
    EndMarked,               // EMC
    EndText,                 // ET
    nullptr,                 // EX
    Fill,                    // F
    StrokeGray,              // G
    nullptr,                 // ID
    LineCap,                 // J
    StrokeCMYK,              // K
    MiterLimit,              // M
    nullptr,                 // MP
    Restore,                 // Q
    StrokeRGB,               // RG
    Stroke,                  // S
    StrokeColor,             // SC
    StrokeColorN,            // SCN
    NextLine,                // T*
    MoveTextLeading,         // TD
    ShowArray,               // TJ
    Leading,                 // TL
    CharSpacing,             // Tc
    MoveText,                // Td
    Font,                    // Tf
    ShowString,              // Tj
    TextMatrix,              // Tm
    RenderMode,              // Tr
    Rise,                    // Ts
    WordSpacing,             // Tw
    HorizScale,              // Tz
    Clip,                    // W
    ClipEvenOdd,             // W*
    CloseFillStroke,         // b
    CloseFillStrokeEvenOdd,  // b*
    CurveTo,                 // c
    Concat,                  // cm
    FillSpace,               // cs
    Dash,                    // d
    Nothing,                 // d0
    GlyphShape,              // d1
    Fill,                    // f
    FillEvenOdd,             // f*
    FillGray,                // g
    ExtGState,               // gs
    ClosePath,               // h
    Nothing,                 // i
    LineJoin,                // j
    FillCMYK,                // k
    LineTo,                  // l
    MoveTo,                  // m
    EndPath,                 // n
    Save,                    // q
    Rect,                    // re
    FillRGB,                 // rg
    nullptr,                 // ri
    CloseStroke,             // s
    FillColor,               // sc
    FillColorN,              // scn
    Shade,                   // sh
    CurveToV,                // v
    LineWidth,               // w
    CurveToY,                // y
};

namespace {

// The budget of the page being drawn on this thread.
thread_local CKLWorkBudget* t_budget = nullptr;
std::atomic<uint64_t> g_lastBudgetId{0};

bool Spend(CKLWorkBudget* budget, int64_t units) {
  if (budget->left < units) {
    budget->left = -1;
    return false;
  }
  budget->left -= units;
  return true;
}

// The first run of a list under a budget grows the budget by the list's size.
void Admit(CKLWorkBudget* budget, CPDFOpList* ops) {
  if (!ops || ops->workMark == budget->id || budget->left < 0) return;
  ops->workMark = budget->id;
  budget->left = KLSatAdd(budget->left, ops->OpCount() * kWorkPerOperation);
}

thread_local const CPDFResourceScope* t_resourceScope = nullptr;

// Puts a run's resources at the head of this thread's chain for the run's length.
class ScopeEntry {
 public:
  explicit ScopeEntry(CPDFResources* resources) : entry_{resources, t_resourceScope} { t_resourceScope = &entry_; }
  ~ScopeEntry() { t_resourceScope = entry_.outer; }
  ScopeEntry(const ScopeEntry&) = delete;
  ScopeEntry& operator=(const ScopeEntry&) = delete;

 private:
  CPDFResourceScope entry_;
};

// 0 when every operation ran, else the stopping result; `completed` tells which.
int32_t RunOperations(const CPDFContentRun* run, bool* completed) {
  *completed = false;
  const ScopeEntry scope(run->resources);
  CPDFGRender* target = run->target;
  CKLWorkBudget* budget = t_budget;
  Admit(budget, run->ops);
  if (!Spend(budget, 1)) return kContentRunOverBudget;
  if (run->ops) {
    for (const CPDFOpChunk* chunk = run->ops->firstOps; chunk; chunk = chunk->next) {
      for (int32_t i = 0; i < chunk->count; ++i) {
        if (!Spend(budget, 1)) return kContentRunOverBudget;
        const CPDFContentOp* op = &chunk->ops[i];
        target->currentOp = op;
        target->currentOps = run->ops;
        const CPDFOpHandler handler = PDFOpHandlers[op->opcode];
        if (handler) {
          if (const int32_t result = handler(op, run->resources, target)) return result;
        }
        if (KLCancelRequested(run->cancel)) return kContentRunCancelled;
      }
    }
  }
  *completed = true;
  return 0;
}

}  // namespace

CKLWorkScope::CKLWorkScope(int64_t floor) : budget_{0, floor}, opened_(t_budget == nullptr) {
  if (!opened_) return;
  budget_.id = ++g_lastBudgetId;
  t_budget = &budget_;
}

CKLWorkScope::~CKLWorkScope() {
  if (opened_) t_budget = nullptr;
}

const CPDFResourceScope* KLResourceScope() { return t_resourceScope; }

bool KLSpendWork(int64_t units) { return !t_budget || Spend(t_budget, units); }

bool KLWorkSpent() { return t_budget && t_budget->left < 0; }

uint64_t KLWorkId() { return t_budget ? t_budget->id : 0; }

int32_t CPDFOpList::Run(const CPDFContentRun* run) {
  CPDFGRender* target = run ? run->target : nullptr;
  if (!target) return 0;
  CKLWorkScope scope;
  target->BeginContent();
  if (!run->keepState) {
    if (run->resources) run->resources->ResetUseCounts();
    target->SetCTM(run->matrix);
    target->ResetPage();
  }
  bool completed = false;
  const int32_t result = RunOperations(run, &completed);
  if (!run->keepState) {
    target->EndPage();
    target->ResetStates(target);
  }
  target->EndContent();
  if (completed && run->resources) run->resources->decodedBytes = 0;
  return result;
}

int32_t CPDFOpList::RunNested(const CPDFContentRun* run) {
  CPDFGRender* target = run ? run->target : nullptr;
  if (!target) return 0;
  CKLWorkScope scope;
  target->BeginContent();
  target->SetCTM(run->matrix);
  bool completed = false;
  const int32_t result = RunOperations(run, &completed);
  target->EndContent();
  if (completed && run->resources) run->resources->decodedBytes = 0;
  return result;
}
