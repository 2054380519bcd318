// Parsed content: CPDFOpList holds the operations of one or more content streams, each an opcode
// with the operands that preceded it, and the inline images cut out of the bytes. Operands and
// operations live in chunks of 16 to 512 values and records, so parsing allocates only when a
// chunk fills and a short list takes little; an operation reads its operands in place. The list is parsed once and run any
// number of times by the interpreter.
#pragma once

#include <cstdint>
#include <new>

#include "core/array.h"
#include "core/matrix.h"
#include "core/pdf_obj.h"

class CKLBufReader;
class CKLStreamMem;
class CPDFDict;
class CPDFImage;
class CPDFOpList;
class CPDFStream;
struct CPDFContentRun;

// The 73 operators, in the sorted order of their packed names; an operator's opcode is its index.
enum PDFOpCode : uint8_t {
  PDFOP_DoubleQuote, PDFOP_Quote, PDFOP_B, PDFOP_Bstar, PDFOP_BDC, PDFOP_BI, PDFOP_BMC, PDFOP_BT,
  PDFOP_BX, PDFOP_CS, PDFOP_DP, PDFOP_Do, PDFOP_EI, PDFOP_EMC, PDFOP_ET, PDFOP_EX, PDFOP_F,
  PDFOP_G, PDFOP_ID, PDFOP_J, PDFOP_K, PDFOP_M, PDFOP_MP, PDFOP_Q, PDFOP_RG, PDFOP_S, PDFOP_SC,
  PDFOP_SCN, PDFOP_Tstar, PDFOP_TD, PDFOP_TJ, PDFOP_TL, PDFOP_Tc, PDFOP_Td, PDFOP_Tf, PDFOP_Tj,
  PDFOP_Tm, PDFOP_Tr, PDFOP_Ts, PDFOP_Tw, PDFOP_Tz, PDFOP_W, PDFOP_Wstar, PDFOP_b, PDFOP_bstar,
  PDFOP_c, PDFOP_cm, PDFOP_cs, PDFOP_d, PDFOP_d0, PDFOP_d1, PDFOP_f, PDFOP_fstar, PDFOP_g,
  PDFOP_gs, PDFOP_h, PDFOP_i, PDFOP_j, PDFOP_k, PDFOP_l, PDFOP_m, PDFOP_n, PDFOP_q, PDFOP_re,
  PDFOP_rg, PDFOP_ri, PDFOP_s, PDFOP_sc, PDFOP_scn, PDFOP_sh, PDFOP_v, PDFOP_w, PDFOP_y,
  PDFOP_COUNT
};

// An operator name packed with its first character in bits 24-31, the second in 16-23 and the
// third in 8-15 (d0 and d1 too).
constexpr uint32_t PDFOpPack(const char* name) {
  uint32_t packed = 0;
  for (int i = 0; i < 3 && name[i]; ++i)
    packed |= static_cast<uint32_t>(static_cast<uint8_t>(name[i])) << (24 - 8 * i);
  return packed;
}

// The packed names, ascending, and the same names as text.
extern const uint32_t PDFOpNames[PDFOP_COUNT];
extern const char* const PDFOpNameStrings[PDFOP_COUNT];

// Operators the parser drops with their operands (they have no handler): BX, EX, MP, DP, ri and
// the ID and EI that only an inline image uses.
constexpr bool PDFOpIsRecorded(uint8_t opcode) {
  return opcode != PDFOP_BX && opcode != PDFOP_DP && opcode != PDFOP_EI && opcode != PDFOP_EX &&
         opcode != PDFOP_ID && opcode != PDFOP_MP && opcode != PDFOP_ri;
}

// A numeric operand as CKLFixed: a real as it is, an integer shifted left by 26, anything else 0.
inline CKLFixed PDFOperandNumber(const CPDFObj* v) {
  if (v->tag == PDFOBJ_REAL) return v->real;
  if (v->tag == PDFOBJ_INT) return KLWrapShl(v->w[0], 26);
  return 0;
}

// Chunks grow with their list: a list's first chunk is small, since most forms, glyph procedures
// and appearances are a few operations long, and each next one twice the one before, up to the
// most a chunk holds.
struct CPDFOperandChunk {
  static constexpr int32_t kSlots = 512;
  static constexpr int32_t kFirstSlots = 16;

  // A chunk after `previous` (null for a list's first), its slots in one block with it; null
  // without memory.
  static CPDFOperandChunk* New(const CPDFOperandChunk* previous);
  // The owner clears the used slots first (CPDFOpList::Free).
  static void Delete(CPDFOperandChunk* chunk);
  // The bytes of the chunk's block.
  int64_t Bytes() const;

  // The slot at `index`, constructed when it is first reached.
  CPDFObj* Slot(int32_t index) {
    if (index >= used) {
      new (&values[index]) CPDFObj;
      used = index + 1;
    }
    return &values[index];
  }

  CPDFOperandChunk* next = nullptr;
  // `capacity` slots after this header; [0, used) are constructed, the rest is raw memory.
  CPDFObj* values = nullptr;
  // Slots ever written (a high-water mark); `capacity` in every chunk but the last.
  int32_t used = 0;
  int32_t capacity = 0;
};

struct CPDFContentOp {
  uint8_t opcode;
  uint8_t operandCount;  // 0 to 32
  // Slot of the first operand in `chunk`; for an inline image, its index in the list's records.
  uint16_t firstOperand;
  union {
    CPDFOperandChunk* chunk;  // holds the first operand; operands may continue in the next chunks
    CPDFOpList* list;         // an inline image: the list that owns its record
  };

  // Operand i; the caller checks operandCount first.
  const CPDFObj* Operand(int32_t i) const {
    int32_t index = firstOperand + i;
    const CPDFOperandChunk* c = chunk;
    while (index >= c->used) {
      index -= c->used;
      c = c->next;
    }
    return &c->values[index];
  }
  // The first six operands as a, b, c, d, e, f; the caller checks that there are six.
  CKLMatrix GetMatrix() const;
};

// Grows as CPDFOperandChunk does.
struct CPDFOpChunk {
  static constexpr int32_t kRecords = 512;
  static constexpr int32_t kFirstRecords = 16;
  CPDFOpChunk* next;
  CPDFContentOp* ops;  // `capacity` records after this header
  uint16_t count;
  uint16_t capacity;
};

// One inline image cut out of the content.
struct CPDFInlineImage {
  CPDFImage* image;  // owned; made by the first run that draws it
  CPDFDict* dict;    // owned; the keys as written (abbreviations kept)
  uint8_t* data;     // owned (KLAlloc); the bytes between ID and EI
  int32_t length;
};

// An operation rebuilt by the text target (render/text_target_rewrite.cpp) and its new text.
struct CPDFRewrittenOp {
  const CPDFContentOp* op;
  CKLStreamMem* stream;  // owned by the list
};

class CPDFOpList {
 public:
  // Results of Parse and Tokenize.
  static constexpr int32_t kParseOk = 0;        // ended at a token boundary
  static constexpr int32_t kParseStopped = -1;  // cancelled, too many operands, out of memory
  static constexpr int32_t kParseBadToken = -2;
  // Operands pending before an operator.
  static constexpr int32_t kMaxOperands = 32;
  // Inline-image records a list can address.
  static constexpr int32_t kMaxInlineImages = 65535;
  // Values an inline image dictionary may hold; an image with more is dropped.
  static constexpr int32_t kMaxInlineValues = 32;

  CPDFOpList() = default;
  ~CPDFOpList() { Free(this); }
  CPDFOpList(const CPDFOpList&) = delete;
  CPDFOpList& operator=(const CPDFOpList&) = delete;

  // Parses the decoded data of the stages, joined with one blank after each, into an empty list.
  // Null stages are skipped. Whatever the result, the operations parsed so far stay. `cancel` is
  // the caller's word (or null); its bit of value 2 stops the parse.
  static int32_t Parse(CPDFStream* const* stages, int32_t count, CPDFOpList* list, int32_t* cancel);
  // Parses the content a reader delivers into an empty list.
  static int32_t Tokenize(CKLBufReader* reader, CPDFOpList* list, int32_t* cancel);
  // Keeps an inline image: takes over `data` (freed when the image cannot be kept) and the
  // entries of `dict`. 1 when both the record and its operation were added.
  static int32_t AddInlineImage(CPDFOpList* list, uint8_t* data, int32_t length, CPDFDict* dict);
  // Frees everything; the list may be parsed again.
  static void Free(CPDFOpList* list);

  // Runs the operations against the run's target (content_run.cpp): 0 when all ran, a handler's
  // nonzero result, or -1 when cancelled. A top-level run resets the use counts, installs the
  // matrix, and leaves the target in a fresh state.
  static int32_t Run(const CPDFContentRun* run);
  // The same for nested content (groups, pattern cells): installs the matrix and runs, with no
  // resets around it.
  static int32_t RunNested(const CPDFContentRun* run);

  // A new record at the end, or null when no chunk can be had.
  CPDFContentOp* AppendOp();
  int64_t OpCount() const;
  // About the memory the list takes: its chunks, the strings and arrays of its operands and the
  // bytes of its inline images.
  int64_t MemoryBytes() const;
  // Frees the images made from the inline records; the next run makes them again.
  void DropInlineImageLoads();

  // Takes over `stream` as the rewritten content of `op`, a record of this list, in place of any
  // earlier one; false, with the stream freed, when it cannot be kept.
  bool SetRewrittenContent(const CPDFContentOp* op, CKLStreamMem* stream);
  // The rewritten content of `op`, or null.
  const CKLStreamMem* RewrittenContent(const CPDFContentOp* op) const;

  CPDFOperandChunk* firstOperands = nullptr;
  CPDFOperandChunk* lastOperands = nullptr;
  CPDFOpChunk* firstOps = nullptr;
  CPDFOpChunk* lastOps = nullptr;
  CKLArray<CPDFInlineImage> inlineImages;
  // Kept apart so that the records stay small; sorted by record address. Empty unless the text
  // target was given characters to remove.
  CKLArray<CPDFRewrittenOp> rewritten;
  // The last page work budget that counted this list's size (content_run.cpp).
  uint64_t workMark = 0;
};

// True when the caller's cancel word asks to stop (its bit of value 2). The word may be written by
// another thread while it is read.
bool KLCancelRequested(int32_t* cancel);
