/*
 * Turns a stream value from a font dictionary into a parsed character map. ReadMapData resolves
 * the value, opens the stream and decodes it into one buffer; ParseMap runs the map's own parser
 * over that buffer and frees it. The parent comes last, because its name is known only once the
 * data has been parsed.
 */
#include "fonts/font_maps.h"

#include <cstring>
#include <new>

#include "core/buf_reader.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "filters/pdf_stream.h"
#include "fonts/cmap.h"

namespace {

// The decoded data of a stream value (KLAlloc, the caller frees); null when it does not open.
uint8_t* ReadMapData(CPDFParser* store, const CPDFObj* value, bool* imageCoded, int64_t* length) {
  if (imageCoded) *imageCoded = false;
  if (!value || !store) return nullptr;
  CPDFObj stream;
  CPDFParser::CopyResolved(store, stream, value);
  if (stream.tag != PDFOBJ_STREAM) return nullptr;
  CPDFStream* stage = store->OpenStream(stream.stream);
  if (!stage) return nullptr;
  // Checked before anything is decoded. A caller that passes null, as KLParseCMapStream does, has
  // such a stream read like any other.
  if (imageCoded && (stage->type == STREAM_DCT || stage->type == STREAM_JPX)) {
    *imageCoded = true;
    delete stage;
    return nullptr;
  }
  uint8_t* data = CPDFStream::ReadAll(stage, kl_limits::kMaxFontProgram, length);
  delete stage;
  return data;
}

// Takes over data and frees it on every path, also when the map cannot be allocated. Null data
// gives a null map.
template <class Map>
Map* ParseMap(uint8_t* data, int64_t length) {
  Map* map = data ? new (std::nothrow) Map : nullptr;
  if (map) {
    CKLBufReader reader;
    reader.InitMemory(data, static_cast<int32_t>(length));
    map->Parse(reader);
  }
  KLFree(data);
  return map;
}

}  // namespace

CPDFUMap* KLParseToUnicode(CPDFParser* store, const CPDFObj* value, bool* imageCoded) {
  int64_t length = 0;
  uint8_t* data = ReadMapData(store, value, imageCoded, &length);
  CPDFUMap* map = ParseMap<CPDFUMap>(data, length);
  // An empty parentName means that the data named no parent, so no lookup is made.
  if (map && map->parentName[0]) map->parent = store->GetUMap(map->parentName);
  return map;
}

bool KLIsIdentityToUnicode(const CPDFObj* value) {
  return value && value->tag == PDFOBJ_NAME && std::strncmp(value->name, "Identity", 8) == 0;
}

CPDFCMap* KLParseCMapStream(CPDFParser* store, const CPDFObj* value) {
  int64_t length = 0;
  uint8_t* data = ReadMapData(store, value, nullptr, &length);
  CPDFCMap* map = ParseMap<CPDFCMap>(data, length);
  if (map && map->parentName[0]) map->parent = store->GetCMap(map->parentName);
  return map;
}
