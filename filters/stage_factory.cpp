/*
 * Turns a filter name into a type code through one table, and a type code into a newly allocated
 * decoder stage. Both steps are stateless and meet only in the code: a name that is unknown, or
 * not accepted where it stands, gives -1, for which the second step returns null. Stages that need
 * decode parameters get them here, before the caller can read from them.
 */
#include "filters/stage_factory.h"

#include <cstring>
#include <new>

#include "filters/ascii_stages.h"
#include "filters/flate_stage.h"
#include "filters/image_codec_stages.h"
#include "filters/jbig2_stage.h"
#include "filters/lzw_stage.h"
#include "filters/runlength_stage.h"

namespace {

// One accepted spelling; the two flags say where it is valid, so an abbreviation is a row of its
// own with the same type.
struct FilterName {
  const char* name;
  int type;
  bool inStreams;
  bool inInlineImages;
};

// clang-format off
constexpr FilterName kNames[] = {
    {"Crypt", kFilterCrypt, true, false},
    {"FlateDecode", STREAM_FLATE, true, true},
    {"Fl", STREAM_FLATE, true, true},
    {"ASCIIHexDecode", STREAM_ASCIIHEX, true, true},
    {"AHx", STREAM_ASCIIHEX, true, true},
    {"ASCII85Decode", STREAM_ASCII85, true, true},
    {"A85", STREAM_ASCII85, true, true},
    {"LZWDecode", STREAM_LZW, true, true},
    {"LZW", STREAM_LZW, true, true},
    {"RunLengthDecode", STREAM_RUNLEN, true, true},
    {"RL", STREAM_RUNLEN, true, true},
    {"CCITTFaxDecode", STREAM_FAX, true, true},
    {"CCF", STREAM_FAX, true, true},
    {"DCTDecode", STREAM_DCT, true, true},
    {"DCT", STREAM_DCT, true, true},
    {"JBIG2Decode", STREAM_JBIG2, true, false},
    {"JPXDecode", STREAM_JPX, true, false},
    {"WebPDecode", STREAM_WEBP, true, true},
    {"WebP", STREAM_WEBP, false, true},
};
// clang-format on

}  // namespace

int KLFilterTypeFromName(const char* name, size_t length, KLFilterNames names) {
  if (!name) return -1;
  for (const FilterName& f : kNames) {
    // A row not valid in this context is skipped as if absent: "WebP" in a stream dictionary ends
    // in -1.
    if (names == KLFilterNames::kStream ? !f.inStreams : !f.inInlineImages) continue;
    // The length is compared first, so `name` needs no terminating NUL and a prefix such as "Fl"
    // cannot match "FlateDecode".
    if (std::strlen(f.name) == length && std::memcmp(f.name, name, length) == 0) return f.type;
  }
  return -1;
}

CPDFStream* KLCreateStage(int type, uint8_t* input, int64_t length, bool notOwned,
                          const KLFilterParams& p) {
  switch (type) {
    case STREAM_PLAIN:
      return new (std::nothrow) CPDFStream(input, length, notOwned);
    case STREAM_FLATE: {
      auto* stage = new (std::nothrow) CPDFStreamFlate(input, length, notOwned);
      if (stage) {
        // Runs even for the default predictor 1; the parameters are passed on unchecked, as read
        // from the document.
        CPDFStreamFlate::SetPredictor(stage, p.predictor, p.columns, p.colors, p.bitsPerComponent);
      }
      return stage;
    }
    case STREAM_ASCIIHEX:
      return new (std::nothrow) CPDFStreamASCIIHex(input, length, notOwned);
    case STREAM_ASCII85:
      return new (std::nothrow) CPDFStreamASCII85(input, length, notOwned);
    case STREAM_LZW: {
      auto* stage = new (std::nothrow) CPDFStreamLZW(input, length, notOwned);
      if (stage) {
        // Besides the predictor values, LZW needs earlyChange, so it has its own setup call.
        CPDFStreamLZW::Init(stage, p.predictor, p.columns, p.colors, p.bitsPerComponent,
                            p.earlyChange);
      }
      return stage;
    }
    case STREAM_RUNLEN:
      return new (std::nothrow) CPDFStreamRunlen(input, length, notOwned);
    case STREAM_JBIG2:
      return KLCreateJBig2Stage(input, length, notOwned, p);
    case STREAM_FAX:
    case STREAM_DCT:
    case STREAM_JPX:
    case STREAM_WEBP:
      return KLCreateImageCodecStage(type, input, length, notOwned, p);
    // Also reached by the -1 of a failed name lookup; `input` is not touched.
    default:
      return nullptr;
  }
}
