// Stages of the image codecs that run through a library or the fax decoder (CCITT fax, DCT,
// JPX, WebP); JBIG2 has its own stage.
#pragma once

#include <cstdint>

#include "filters/pdf_stream.h"
#include "filters/stage_factory.h"

// The stage of an image codec type over `input`; null when it cannot be made (input untouched).
CPDFStream* KLCreateImageCodecStage(int type, uint8_t* input, int64_t length, bool inputNotOwned,
                                    const KLFilterParams& params);
