/*
 * Storage behind a parsed content list: operands and operations go into two chains of chunks that
 * grow by linking a new chunk, so a record or operand keeps its address until the list is freed.
 * That stability matters because operations point into operand chunks and rewritten content is
 * looked up by the address of its operation. Inline images sit in an array of their own, reached
 * from an operation by index. The list owns all of it, and Free is the one place that takes
 * everything down.
 */
#include "content/op_list.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>

#include "content/image.h"
#include "core/memory.h"
#include "core/stream.h"

// A name's index is its opcode, so the order must match PDFOpCode as well as ascend. Packing from
// the top byte makes numeric order equal to byte order: B is 0x42000000, B* 0x422A0000 and BDC
// 0x42444300.
const uint32_t PDFOpNames[PDFOP_COUNT] = {
    PDFOpPack("\""),  PDFOpPack("'"),   PDFOpPack("B"),  PDFOpPack("B*"),  PDFOpPack("BDC"),
    PDFOpPack("BI"),  PDFOpPack("BMC"), PDFOpPack("BT"), PDFOpPack("BX"),  PDFOpPack("CS"),
    PDFOpPack("DP"),  PDFOpPack("Do"),  PDFOpPack("EI"), PDFOpPack("EMC"), PDFOpPack("ET"),
    PDFOpPack("EX"),  PDFOpPack("F"),   PDFOpPack("G"),  PDFOpPack("ID"),  PDFOpPack("J"),
    PDFOpPack("K"),   PDFOpPack("M"),   PDFOpPack("MP"), PDFOpPack("Q"),   PDFOpPack("RG"),
    PDFOpPack("S"),   PDFOpPack("SC"),  PDFOpPack("SCN"), PDFOpPack("T*"), PDFOpPack("TD"),
    PDFOpPack("TJ"),  PDFOpPack("TL"),  PDFOpPack("Tc"), PDFOpPack("Td"),  PDFOpPack("Tf"),
    PDFOpPack("Tj"),  PDFOpPack("Tm"),  PDFOpPack("Tr"), PDFOpPack("Ts"),  PDFOpPack("Tw"),
    PDFOpPack("Tz"),  PDFOpPack("W"),   PDFOpPack("W*"), PDFOpPack("b"),   PDFOpPack("b*"),
    PDFOpPack("c"),   PDFOpPack("cm"),  PDFOpPack("cs"), PDFOpPack("d"),   PDFOpPack("d0"),
    PDFOpPack("d1"),  PDFOpPack("f"),   PDFOpPack("f*"), PDFOpPack("g"),   PDFOpPack("gs"),
    PDFOpPack("h"),   PDFOpPack("i"),   PDFOpPack("j"),  PDFOpPack("k"),   PDFOpPack("l"),
    PDFOpPack("m"),   PDFOpPack("n"),   PDFOpPack("q"),  PDFOpPack("re"),  PDFOpPack("rg"),
    PDFOpPack("ri"),  PDFOpPack("s"),   PDFOpPack("sc"), PDFOpPack("scn"), PDFOpPack("sh"),
    PDFOpPack("v"),   PDFOpPack("w"),   PDFOpPack("y"),
};

// Parallel to PDFOpNames: entry i of both tables must be the same operator.
const char* const PDFOpNameStrings[PDFOP_COUNT] = {
    "\"", "'",  "B",  "B*", "BDC", "BI", "BMC", "BT", "BX", "CS", "DP", "Do", "EI", "EMC", "ET",
    "EX", "F",  "G",  "ID", "J",   "K",  "M",   "MP", "Q",  "RG", "S",  "SC", "SCN", "T*", "TD",
    "TJ", "TL", "Tc", "Td", "Tf",  "Tj", "Tm",  "Tr", "Ts", "Tw", "Tz", "W",  "W*",  "b",  "b*",
    "c",  "cm", "cs", "d",  "d0",  "d1", "f",   "f*", "g",  "gs", "h",  "i",  "j",   "k",  "l",
    "m",  "n",  "q",  "re", "rg",  "ri", "s",   "sc", "scn", "sh", "v", "w",  "y",
};

// Bit 2 is tested rather than nonzero because CPDFPage::Render sets a word of 0 to 1 when it ends,
// which is no request to stop. Relaxed order is enough, as no other data is read on the strength
// of this flag.
bool KLCancelRequested(int32_t* cancel) {
  return cancel && (std::atomic_ref<int32_t>(*cancel).load(std::memory_order_relaxed) & 2) != 0;
}

// An operand that is no number counts as 0, so a malformed matrix can come out singular.
CKLMatrix CPDFContentOp::GetMatrix() const {
  return CKLMatrix{PDFOperandNumber(Operand(0)), PDFOperandNumber(Operand(1)), PDFOperandNumber(Operand(2)),
                   PDFOperandNumber(Operand(3)), PDFOperandNumber(Operand(4)), PDFOperandNumber(Operand(5))};
}

// Capacities run 16, 32, 64 and so on to 512, then stay there. The new chunk is not linked to
// `previous`; that is left to the caller.
CPDFOperandChunk* CPDFOperandChunk::New(const CPDFOperandChunk* previous) {
  const int32_t slots = previous ? std::min(previous->capacity * 2, kSlots) : kFirstSlots;
  void* block = KLAlloc(sizeof(CPDFOperandChunk) + sizeof(CPDFObj) * static_cast<size_t>(slots));
  if (!block) return nullptr;
  // Only the header is constructed. The slots stay raw until Slot() reaches them, which is why
  // `used` must start at 0.
  CPDFOperandChunk* chunk = new (block) CPDFOperandChunk;
  chunk->values = reinterpret_cast<CPDFObj*>(chunk + 1);
  chunk->capacity = slots;
  return chunk;
}

void CPDFOperandChunk::Delete(CPDFOperandChunk* chunk) { KLFree(chunk); }

int64_t CPDFOperandChunk::Bytes() const {
  return static_cast<int64_t>(sizeof(CPDFOperandChunk) + sizeof(CPDFObj) * static_cast<size_t>(capacity));
}

// The record is counted before it is filled, so the caller must set its fields at once: a zeroed
// opcode is a valid one, PDFOP_DoubleQuote.
CPDFContentOp* CPDFOpList::AppendOp() {
  if (!lastOps || lastOps->count == lastOps->capacity) {
    const int32_t records = lastOps ? std::min(lastOps->capacity * 2, CPDFOpChunk::kRecords) : CPDFOpChunk::kFirstRecords;
    // `next` and `count` are not assigned below; they rely on the block coming zeroed.
    CPDFOpChunk* chunk = static_cast<CPDFOpChunk*>(
        KLCalloc(1, sizeof(CPDFOpChunk) + sizeof(CPDFContentOp) * static_cast<size_t>(records)));
    if (!chunk) return nullptr;
    chunk->ops = reinterpret_cast<CPDFContentOp*>(chunk + 1);
    chunk->capacity = static_cast<uint16_t>(records);
    if (lastOps) {
      lastOps->next = chunk;
    } else {
      firstOps = chunk;
    }
    lastOps = chunk;
  }
  return &lastOps->ops[lastOps->count++];
}

int64_t CPDFOpList::OpCount() const {
  int64_t n = 0;
  for (const CPDFOpChunk* c = firstOps; c; c = c->next) n += c->count;
  return n;
}

namespace {

// The heap bytes of an operand: a string's, or an array's with the strings in it (a TJ array).
int64_t OperandHeapBytes(const CPDFObj& v) {
  if (v.tag == PDFOBJ_STRING) return v.str.length;
  if (v.tag != PDFOBJ_ARRAY) return 0;
  // Only strings directly in the array are added below; an array nested in it counts just as one
  // value.
  int64_t bytes = int64_t{v.array->count} * static_cast<int64_t>(sizeof(CPDFObj));
  for (int32_t i = 0; i < v.array->count; ++i)
    if (v.array->items[i].tag == PDFOBJ_STRING) bytes += v.array->items[i].str.length;
  return bytes;
}

}  // namespace

// Chunks count with their full capacity, operand values only up to `used`, since the slots beyond
// are not constructed. Decoded images, image dictionaries and rewritten streams are left out.
int64_t CPDFOpList::MemoryBytes() const {
  int64_t bytes = 0;
  for (const CPDFOpChunk* c = firstOps; c; c = c->next)
    bytes += static_cast<int64_t>(sizeof(CPDFOpChunk) + sizeof(CPDFContentOp) * c->capacity);
  for (const CPDFOperandChunk* c = firstOperands; c; c = c->next) {
    bytes += c->Bytes();
    for (int32_t i = 0; i < c->used; ++i) bytes += OperandHeapBytes(c->values[i]);
  }
  for (const CPDFInlineImage& record : inlineImages) bytes += record.length;
  return bytes;
}

void CPDFOpList::DropInlineImageLoads() {
  for (CPDFInlineImage& record : inlineImages) {
    delete record.image;
    // Null marks the image as not made and keeps Free from deleting it twice.
    record.image = nullptr;
  }
}

namespace {

// The first entry in [first, last) whose record does not come before `op` in address order.
template <typename Entry>
Entry* RewrittenSlot(Entry* first, Entry* last, const CPDFContentOp* op) {
  return std::lower_bound(first, last, op, [](const CPDFRewrittenOp& entry, const CPDFContentOp* key) {
    // Records may lie in different chunks, and std::less orders such unrelated pointers where a
    // plain < guarantees nothing.
    return std::less<const CPDFContentOp*>()(entry.op, key);
  });
}

}  // namespace

bool CPDFOpList::SetRewrittenContent(const CPDFContentOp* op, CKLStreamMem* stream) {
  if (!op || !stream) {
    delete stream;
    return false;
  }
  CPDFRewrittenOp* at = RewrittenSlot(rewritten.begin(), rewritten.end(), op);
  if (at != rewritten.end() && at->op == op) {
    delete at->stream;
    at->stream = stream;
    return true;
  }
  // Inserting at the lower bound keeps the array sorted, which both lookups depend on.
  if (rewritten.Insert(at - rewritten.begin(), CPDFRewrittenOp{op, stream})) return true;
  delete stream;
  return false;
}

const CKLStreamMem* CPDFOpList::RewrittenContent(const CPDFContentOp* op) const {
  const CPDFRewrittenOp* at = RewrittenSlot(rewritten.begin(), rewritten.end(), op);
  // The slot found may belong to a later record, hence the comparison. The stream stays the list's
  // and lasts until it is replaced or the list is freed.
  return at != rewritten.end() && at->op == op ? at->stream : nullptr;
}

int32_t CPDFOpList::AddInlineImage(CPDFOpList* list, uint8_t* data, int32_t length, CPDFDict* dict) {
  // The limit keeps the index within the 16 bits of firstOperand: the last image gets 65534. A
  // full list and a failed allocation both leave `copy` null and share the exit below.
  CPDFDict* copy = list->inlineImages.Count() < kMaxInlineImages ? new (std::nothrow) CPDFDict : nullptr;
  if (!copy || !list->inlineImages.Append(CPDFInlineImage{nullptr, copy, data, length})) {
    delete copy;
    KLFree(data);
    return 0;
  }
  // Entries move only once the record is kept, so a failure above leaves `dict` untouched.
  copy->TakeFrom(dict);
  CPDFContentOp* op = list->AppendOp();
  // `data` already belongs to the record here, so a caller that gets 0 must not free it.
  if (!op) return 0;  // the record stays, never drawn
  op->opcode = PDFOP_BI;
  op->operandCount = 0;
  op->firstOperand = static_cast<uint16_t>(list->inlineImages.Count() - 1);
  // Shares a union with `chunk`, so Operand() must not be called on this operation; its
  // operandCount of 0 says so.
  op->list = list;
  return 1;
}

void CPDFOpList::Free(CPDFOpList* list) {
  for (CPDFOperandChunk* c = list->firstOperands; c;) {
    // Delete runs no destructors, so strings and arrays held by the operands have to be released
    // first.
    for (int32_t i = c->used - 1; i >= 0; --i) c->values[i].Clear();
    CPDFOperandChunk* next = c->next;
    CPDFOperandChunk::Delete(c);
    c = next;
  }
  for (CPDFOpChunk* c = list->firstOps; c;) {
    CPDFOpChunk* next = c->next;
    // Operation records own nothing, so their chunks go without a walk through them.
    KLFree(c);
    c = next;
  }
  for (CPDFInlineImage& record : list->inlineImages) {
    delete record.image;
    delete record.dict;
    KLFree(record.data);
  }
  list->inlineImages.Clear();
  for (CPDFRewrittenOp& entry : list->rewritten) delete entry.stream;
  list->rewritten.Clear();
  // With the chains null and the arrays empty, a second call, such as the destructor's after an
  // explicit Free, finds nothing to release.
  list->firstOperands = list->lastOperands = nullptr;
  list->firstOps = list->lastOps = nullptr;
  list->workMark = 0;
}
