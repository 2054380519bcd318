// Chains of decoder stages: every stage but the last is read whole into the input of the next;
// only the last decodes on demand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/pdf_stream.h"
#include "filters/stage_factory.h"

// One filter of a chain: its name as written in the stream dictionary and its parameters.
struct KLFilterStep {
  const char* name = nullptr;  // not necessarily NUL-terminated
  size_t nameLength = 0;
  KLFilterParams params;
};

namespace kl_filters {
// Largest intermediate result of a chain; more is cut at a block boundary.
inline constexpr int64_t kChainReadLimit = 0x8000000;  // 128 MiB
}  // namespace kl_filters

// Makes the stage that a stream dictionary's filter name selects over `input`, which the stage
// takes over (from KLAlloc). Null for an unknown name or a stage that cannot be made; `input` is
// then freed here.
CPDFStream* KLCreateFilterStage(uint8_t* input, int64_t length, const KLFilterStep& step);

// Decodes `data` (from KLAlloc, taken over) through `count` filters and returns the last stage
// unread; no filter gives a plain stage. `decodedHint` (DL, 0 for none) sizes the intermediate
// reads, which together produce at most kl_limits::kMaxChainBytes. Null when there are more
// than kl_limits::kMaxFilterStages filters, a stage cannot be made or an intermediate stage
// yields nothing; every buffer is released then.
CPDFStream* KLOpenChain(uint8_t* data, int64_t length, const KLFilterStep* steps, int32_t count,
                        int64_t decodedHint);
