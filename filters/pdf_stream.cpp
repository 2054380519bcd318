#include "filters/pdf_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/limits.h"
#include "core/memory.h"

CPDFStream::CPDFStream(uint8_t* in, int64_t length, bool notOwned)
    : inputNotOwned(notOwned ? 1 : 0),
      input(in),
      cursor(in),
      remaining(in && length > 0 ? length : 0),
      sizeHint(remaining) {}

CPDFStream::~CPDFStream() { Close(this); }

void CPDFStream::Close(CPDFStream* stage) {
  if (stage->input && !stage->inputNotOwned) KLFree(stage->input);
  stage->input = nullptr;
  stage->cursor = nullptr;
  stage->remaining = 0;
  stage->inputNotOwned = 0;
}

int32_t CPDFStream::Read(CPDFStream* stage, uint8_t* buffer, int32_t length) {
  if (stage->remaining <= 0 || length <= 0) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(length, stage->remaining));
  std::memcpy(buffer, stage->cursor, static_cast<size_t>(n));
  stage->cursor += n;
  stage->remaining -= n;
  return n;
}

namespace kl_filters {

int64_t ReadFully(CPDFStream* stage, uint8_t* buffer, int64_t length) {
  int64_t got = 0;
  while (got < length) {
    int32_t ask = static_cast<int32_t>(std::min<int64_t>(length - got, INT32_MAX));
    int32_t n = stage->pfnRead(stage, buffer + got, ask);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

}  // namespace kl_filters

namespace {

constexpr int64_t kBlock = 1024;
constexpr int64_t kMaxStep = 1048576;
constexpr int64_t kRoom = 4;

// Ends the read; an allocation more than a step larger than the data is given back.
uint8_t* Finish(uint8_t* buffer, int64_t got, int64_t* length, int64_t allocated = 0) {
  if (allocated - got > kMaxStep) {
    if (auto* fitted = static_cast<uint8_t*>(KLRealloc(buffer, static_cast<size_t>(got + kRoom)))) {
      buffer = fitted;
    }
  }
  buffer[got] = 0;
  *length = got;
  return buffer;
}

// A plain stage that owns its whole input and fits the limit hands that buffer over, so that a
// large unfiltered stream (a font program, a content stream) is not held twice; null otherwise.
uint8_t* TakeInput(CPDFStream* stage, int64_t limit, int64_t* length) {
  if (stage->type != STREAM_PLAIN || stage->pfnRead != &CPDFStream::Read || stage->inputNotOwned ||
      !stage->input || stage->cursor != stage->input || stage->remaining <= 0 || stage->remaining > limit)
    return nullptr;
  const int64_t got = stage->remaining;
  auto* buffer = static_cast<uint8_t*>(KLRealloc(stage->input, static_cast<size_t>(got + kRoom)));
  if (!buffer) return nullptr;
  stage->input = nullptr;
  stage->cursor = nullptr;
  stage->remaining = 0;
  return Finish(buffer, got, length);
}

}  // namespace

uint8_t* CPDFStream::ReadAll(CPDFStream* stage, int64_t limit, int64_t* length) {
  // The hint may come from a damaged file's DL: a negative one counts as none, and it is kept
  // within the limit.
  limit = std::clamp<int64_t>(limit, 0, kl_limits::kMaxFileAllocation);
  if (uint8_t* taken = TakeInput(stage, limit, length)) return taken;
  int64_t hint = *length > 0 ? *length : stage->sizeHint;
  hint = std::clamp<int64_t>(hint, 0, limit);
  int64_t capacity = (hint + kBlock - 1) / kBlock * kBlock;
  *length = 0;
  auto* buffer = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(capacity + kRoom)));
  if (!buffer) return nullptr;
  int64_t got = kl_filters::ReadFully(stage, buffer, capacity);
  if (got < capacity) return Finish(buffer, got, length);

  // The first two reads are made whatever the limit. Reads stop at the same boundaries whatever
  // the allocation, which at least doubles (within the limit): a realloc that copies would
  // otherwise copy the data once per MiB.
  int64_t step = kBlock;
  int64_t allocated = capacity;
  for (bool second = true;; second = false) {
    int64_t grown = capacity + step;
    if (!second && grown > limit) return Finish(buffer, got, length, allocated);
    if (grown > allocated) {
      const int64_t wanted = std::max(grown, std::min(allocated * 2, limit));
      auto* bigger = static_cast<uint8_t*>(KLRealloc(buffer, static_cast<size_t>(wanted + kRoom)));
      if (!bigger) {
        KLFree(buffer);
        return nullptr;
      }
      buffer = bigger;
      allocated = wanted;
    }
    int64_t n = kl_filters::ReadFully(stage, buffer + capacity, step);
    got += n;
    if (n < step) return Finish(buffer, got, length, allocated);
    capacity = grown;
    step = std::min(step * 2, kMaxStep);
  }
}
