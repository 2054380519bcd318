// Arbitrary bytes as the text of a CID CMap and of a ToUnicode map, each decoding the input
// itself afterwards, and as a record of the resource files.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "core/buf_reader.h"
#include "core/stream.h"
#include "fonts/cmap.h"

namespace {

template <class Map>
Map* ParseText(const uint8_t* data, size_t size) {
  Map* map = new Map;
  CKLBufReader reader;
  reader.InitMemory(data, static_cast<int32_t>(size));
  map->Parse(reader);
  return map;
}

// Reads the input as a file holding one record at offset 0.
template <class Map>
void LoadRecord(const uint8_t* data, size_t size) {
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return;
  CKLFile file;
  file.file = f;
  Map map;
  map.LoadBinary(file, 0);
  uint16_t units[4];
  int32_t count = 0, length = 0;
  for (size_t at = 0; at + 4 <= size && at < 256; at += 4) {
    if constexpr (std::is_same_v<Map, CPDFCMap>) {
      map.DecodeCID(data + at, 4, &length);
    } else {
      map.DecodeUnicode(data + at, 4, &length, units, &count);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20) || size == 0) return 0;
  CPDFCMap* cmap = ParseText<CPDFCMap>(data, size);
  CPDFUMap* umap = ParseText<CPDFUMap>(data, size);
  // A second map of each kind as the parent of the first.
  cmap->parent = ParseText<CPDFCMap>(data + size / 2, size - size / 2);
  umap->parent = ParseText<CPDFUMap>(data + size / 2, size - size / 2);
  uint16_t units[4];
  int32_t length = 0, count = 0;
  for (size_t at = 0; at < size && at < 4096;) {
    cmap->DecodeCID(data + at, static_cast<int64_t>(size - at), &length);
    umap->DecodeUnicode(data + at, static_cast<int64_t>(size - at), &length, units, &count);
    at += length > 0 ? static_cast<size_t>(length) : 1;
  }
  CPDFCMap::Release(cmap);
  CPDFUMap::Release(umap);
  if (data[0] & 1) {
    LoadRecord<CPDFCMap>(data, size);
  } else {
    LoadRecord<CPDFUMap>(data, size);
  }
  return 0;
}
