// The decoded bytes of a stream value, for tests that compare stream contents.
#pragma once

#include <cstdint>
#include <string>

#include "core/memory.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "filters/pdf_stream.h"

namespace kltest {

// At most 64 MiB of the value's decoded data; empty when the value is no stream or cannot be
// opened.
inline std::string DecodedStream(CPDFParser& store, const CPDFObj& value) {
  if (value.tag != PDFOBJ_STREAM) return "";
  CPDFStream* stage = store.OpenStream(value.stream);
  if (!stage) return "";
  int64_t length = 0;
  uint8_t* data = CPDFStream::ReadAll(stage, int64_t{1} << 26, &length);
  delete stage;
  std::string out(reinterpret_cast<const char*>(data), data ? static_cast<size_t>(length) : 0);
  KLFree(data);
  return out;
}

}  // namespace kltest
