// Making one decoder stage from a filter name and its decode parameters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pdf_obj.h"
#include "filters/pdf_stream.h"

class CPDFParser;

// Decode parameters of every filter, with their defaults.
struct KLFilterParams {
  // Flate and LZW.
  int32_t predictor = 1;
  int32_t columns = 1;
  int32_t colors = 1;
  int32_t bitsPerComponent = 8;
  int32_t earlyChange = 1;
  // CCITT fax.
  int32_t k = 0;
  bool encodedByteAlign = false;
  int32_t faxColumns = 1728;
  int32_t rows = 0;
  bool blackIs1 = false;
  // DCT: -1 decides from the data.
  int32_t colorTransform = -1;
  // WebP.
  bool alpha = false;
  // JBIG2: the JBIG2Globals stream (object number 0 for none) and the store that holds it.
  CPDFParser* store = nullptr;
  CPDFRef jbig2Globals = {0, 0};
};

// Where a filter name comes from: the abbreviations apply to both, but inline images accept
// neither JBIG2Decode nor JPXDecode and also accept "WebP".
enum class KLFilterNames { kStream, kInlineImage };

// "Crypt" selects a pass-through stage in stream dictionaries.
inline constexpr int kFilterCrypt = STREAM_PLAIN;

// The stage type a filter name selects (whole, case-sensitive match), or -1.
int KLFilterTypeFromName(const char* name, size_t length, KLFilterNames names);

// Makes the stage of `type` over `input`. Null when no stage can be made; the input is then
// untouched (the caller keeps or frees it).
CPDFStream* KLCreateStage(int type, uint8_t* input, int64_t length, bool inputNotOwned,
                          const KLFilterParams& params);
