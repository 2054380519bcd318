#include "filters/image_codec_stages.h"

// The codec decoders are not built yet: no stage, so such streams open as nothing.
CPDFStream* KLCreateImageCodecStage(int, uint8_t*, int64_t, bool, const KLFilterParams&) {
  return nullptr;
}
