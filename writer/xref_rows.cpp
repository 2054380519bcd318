/*
 * Deflates the finished rows in memory and writes them through a stream object that lives only for
 * the call.
 */
#include "writer/xref_rows.h"

#include <cstdint>

#include "core/memory.h"
#include "core/obj_writer.h"
#include "core/pdf_obj.h"
#include "core/stream.h"
#include "writer/deflate_buffer.h"

bool KLWriteXRefStream(CKLStream* out, int32_t number, CPDFDict* dict, const uint8_t* rows, int64_t size) {
  // The cast to 32 bits below would truncate a larger size.
  if (size > INT32_MAX) return false;
  int32_t packedLength = 0;
  uint8_t* packed = KLDeflateBuffer(rows, static_cast<int32_t>(size), &packedLength);
  if (!packed) return false;
  CPDFStreamObj xref;
  xref.dict.TakeFrom(dict);
  xref.dict.SetName("Filter", "FlateDecode");
  xref.dict.SetInt("Length", packedLength);
  xref.dict.SetName("Type", "XRef");
  CKLStreamMemFix data(packed, packedLength);
  xref.source = &data;
  xref.rawLength = packedLength;
  xref.plainData = 1;
  CPDFObj value;
  value.SetStream(&xref);
  const CPDFWriteCtx ctx{number, 0, 1, nullptr};
  const bool written = value.Write(out, &ctx);
  // The stream object's source was built over this buffer, so it is freed only after Write,
  // whether or not that succeeded.
  KLFree(packed);
  return written;
}
