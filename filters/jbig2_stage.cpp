#include "filters/jbig2_stage.h"

#include <cstring>
#include <new>

#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_parser.h"

namespace {

// Globals larger than this are cut.
constexpr int64_t kMaxGlobals = 0x800000;

// The decoded bytes of the globals stream (from KLAlloc), or null.
uint8_t* ReadGlobals(const KLFilterParams& params, int64_t* length) {
  // A globals stream coded with JBIG2 and globals of its own would open itself again.
  static thread_local int depth = 0;
  *length = 0;
  if (!params.store || params.jbig2Globals.num <= 0 || depth >= 2) return nullptr;
  ++depth;
  uint8_t* bytes = nullptr;
  CPDFObj value;
  params.store->FetchObject(value, params.jbig2Globals);
  if (value.tag == PDFOBJ_STREAM) {
    if (CPDFStream* stream = params.store->OpenStream(value.stream)) {
      bytes = CPDFStream::ReadAll(stream, kMaxGlobals, length);
      delete stream;
    }
  }
  --depth;
  return bytes;
}

// The share of the page drawn on this thread.
thread_local CKLJBig2PageScope* t_pageScope = nullptr;

}  // namespace

CKLJBig2PageScope::CKLJBig2PageScope() : left_(kl_limits::kJBig2AllowanceBase), opened_(t_pageScope == nullptr) {
  if (opened_) t_pageScope = this;
}

CKLJBig2PageScope::~CKLJBig2PageScope() {
  if (opened_) t_pageScope = nullptr;
}

int64_t CKLJBig2PageScope::Left() { return t_pageScope ? t_pageScope->left_ : kl_limits::kJBig2AllowanceBase; }

void CKLJBig2PageScope::Keep(int64_t left) {
  if (t_pageScope && left < t_pageScope->left_) t_pageScope->left_ = left < 0 ? 0 : left;
}

CPDFStream* KLCreateJBig2Stage(uint8_t* input, int64_t length, bool inputNotOwned,
                               const KLFilterParams& params) {
  int64_t globalsLength = 0;
  uint8_t* globals = ReadGlobals(params, &globalsLength);
  CPDFStream* stage = new (std::nothrow) CPDFStreamJBIG2(input, length, inputNotOwned, globals, globalsLength);
  KLFree(globals);
  return stage;
}

CPDFStreamJBIG2::CPDFStreamJBIG2(uint8_t* in, int64_t length, bool notOwned, const uint8_t* globals,
                                 int64_t globalsLength)
    : CPDFStream(in, length, notOwned) {
  type = STREAM_JBIG2;
  pfnRead = &CPDFStreamJBIG2::Read;
  // What the globals decode is drawn on the stream's first page, which pays for it.
  data_.allowance = CKLJBig2Decoder::FirstPageAllowance(in, length, CKLJBig2PageScope::Left());
  if (globals && globalsLength > 0) {
    globals_.allowance = data_.allowance;
    globals_.ReadSegments(globals, globalsLength);
    data_.globals = &globals_;
    data_.allowance = globals_.allowance;
    CKLJBig2PageScope::Keep(data_.allowance);
  }
}

CPDFStreamJBIG2::~CPDFStreamJBIG2() { Close(this); }

void CPDFStreamJBIG2::Close(CPDFStream* base) {
  auto* stage = static_cast<CPDFStreamJBIG2*>(base);
  CKLJBig2Bitmap::Release(stage->page_);
  stage->page_ = nullptr;
  CPDFStream::Close(stage);
}

int32_t CPDFStreamJBIG2::Read(CPDFStream* base, uint8_t* buffer, int32_t length) {
  auto* stage = static_cast<CPDFStreamJBIG2*>(base);
  if (!stage->page_ && stage->size_ == 0) {
    stage->size_ = -1;
    const int32_t parsed = stage->input ? stage->data_.ReadSegments(stage->cursor, stage->remaining) : 0;
    // The stream spends its own pixels' part of its allowance first, the page's share last.
    CKLJBig2PageScope::Keep(stage->data_.allowance);
    if (parsed == 1) {
      stage->page_ = stage->data_.TakeFirstCompletePage();
      if (stage->page_) stage->size_ = stage->page_->ByteCount();
    }
    stage->cursor_ = 0;
  }
  if (!stage->page_) return 0;
  int64_t n = stage->size_ - stage->cursor_;
  if (n > length) n = length;
  if (n < 1) return 0;
  const uint8_t* from = stage->page_->Data() + stage->cursor_;
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, from + i, 8);
    word = ~word;
    std::memcpy(buffer + i, &word, 8);
  }
  for (; i < n; ++i) buffer[i] = static_cast<uint8_t>(~from[i]);
  stage->cursor_ += n;
  return static_cast<int32_t>(n);
}
