// Streams of new objects held plain while the document is only read and drawn, compressed
// before a save writes them.
#include <cstring>

#include "core/memory.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "writer/deflate_buffer.h"

bool CPDFParser::SetStreamObjToDeflate(const CPDFRef& ref, CPDFDict* dict, const uint8_t* bytes,
                                       int32_t length) {
  if (!bytes || length <= 0) return false;
  uint8_t* data = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(length)));
  if (!data) return false;
  std::memcpy(data, bytes, static_cast<size_t>(length));
  dict->SetValue("Filter", nullptr);
  dict->SetInt("Length", length);
  if (!SetOwnStreamObj(ref, dict, data, length)) return false;
  CPDFObj stored;
  FetchObject(stored, ref);
  const CKLStreamMemFix* source =
      stored.tag == PDFOBJ_STREAM ? static_cast<const CKLStreamMemFix*>(stored.stream->source) : nullptr;
  // Unrecorded, the stream stays plain: still a whole stream, only larger.
  if (source) heldStreams.Append(CPDFHeldStream{ref, source});
  return true;
}

void CPDFParser::DeflateHeldStreams() {
  for (const CPDFHeldStream& held : heldStreams) {
    CPDFObj stored;
    FetchObject(stored, held.ref);
    // Data stored over the number since then is not ours to compress.
    if (stored.tag != PDFOBJ_STREAM || stored.stream->source != held.source) continue;
    int32_t packedLength = 0;
    uint8_t* packed = KLDeflateBuffer(held.source->data, held.source->size, &packedLength);
    if (!packed) continue;
    CPDFDict dict;
    dict.CopyFrom(&stored.stream->dict);
    dict.SetName("Filter", "FlateDecode");
    dict.SetInt("Length", packedLength);
    SetOwnStreamObj(held.ref, &dict, packed, packedLength);
  }
  heldStreams.Clear();
}
