/*
 * Picks the decoder class for an image codec type and makes its setup call before the stage is
 * handed out. Setup results are not looked at here, so null stands only for a failed allocation or
 * a type with no case of its own.
 */
#include "filters/image_codec_stages.h"

#include <new>

#include "filters/dct_stage.h"
#include "filters/fax_stage.h"
#include "filters/jpx_stage.h"
#include "filters/webp_stage.h"

CPDFStream* KLCreateImageCodecStage(int type, uint8_t* input, int64_t length, bool notOwned,
                                    const KLFilterParams& p) {
  switch (type) {
    case STREAM_FAX: {
      auto* stage = new (std::nothrow) CPDFStreamFAX(input, length, notOwned);
      if (stage) {
        // The width comes from faxColumns, not the predictor's columns; one out of range still
        // gives a stage, which delivers nothing.
        CPDFStreamFAX::Init(stage, p.k, p.faxColumns, p.rows, p.encodedByteAlign, p.blackIs1);
      }
      return stage;
    }
    case STREAM_DCT: {
      auto* stage = new (std::nothrow) CPDFStreamDCT(input, length, notOwned);
      if (stage) CPDFStreamDCT::Start(stage, p.colorTransform);
      return stage;
    }
    case STREAM_JPX: {
      auto* stage = new (std::nothrow) CPDFStreamJPX(input, length, notOwned);
      if (stage) CPDFStreamJPX::Open(stage);
      return stage;
    }
    case STREAM_WEBP: {
      auto* stage = new (std::nothrow) CPDFStreamWebP(input, length, notOwned);
      if (stage) CPDFStreamWebP::Decode(stage, p.alpha);
      return stage;
    }
    default:
      // JBIG2 is not built yet: no stage, so such streams open as nothing.
      return nullptr;
  }
}
