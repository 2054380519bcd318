/*
 * Builds the stages of a filter chain one after another, decoding each but the last into memory as
 * input for the next. A buffer passes to the stage built over it; when no stage results, it is
 * freed here exactly once.
 */
#include "filters/filter_chain.h"

#include "core/limits.h"
#include "core/memory.h"

CPDFStream* KLCreateFilterStage(uint8_t* input, int64_t length, const KLFilterStep& step) {
  int type = KLFilterTypeFromName(step.name, step.nameLength, KLFilterNames::kStream);
  CPDFStream* stage = type < 0 ? nullptr : KLCreateStage(type, input, length, false, step.params);
  if (!stage) KLFree(input);
  return stage;
}

CPDFStream* KLOpenChain(uint8_t* data, int64_t length, const KLFilterStep* steps, int32_t count,
                        int64_t decodedHint) {
  if (count <= 0) {
    CPDFStream* plain = KLCreateStage(STREAM_PLAIN, data, length, false, KLFilterParams{});
    if (!plain) KLFree(data);
    return plain;
  }
  if (count > kl_limits::kMaxFilterStages) {
    KLFree(data);
    return nullptr;
  }
  CPDFStream* stage = KLCreateFilterStage(data, length, steps[0]);
  int64_t budget = kl_limits::kMaxChainBytes;
  for (int32_t i = 1; stage && i < count; ++i) {
    // Goes in as the size hint and comes back as the byte count, so it is set afresh for each
    // stage.
    int64_t n = decodedHint;
    const int64_t limit = budget < kl_filters::kChainReadLimit ? budget : kl_filters::kChainReadLimit;
    uint8_t* decoded = CPDFStream::ReadAll(stage, limit, &n);
    budget -= n;
    delete stage;
    if (!decoded || n <= 0) {
      KLFree(decoded);
      return nullptr;
    }
    stage = KLCreateFilterStage(decoded, n, steps[i]);
  }
  return stage;
}
