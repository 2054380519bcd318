// Fuzz target for the object store: the input gives the flags word and 32 cross-reference
// entries (type, generation, position), then the document bytes. Every object is fetched,
// through references, and every stream's raw data is read and decoded.
#include <cstddef>
#include <cstdint>

#include "core/memory.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "filters/pdf_stream.h"

namespace {

constexpr int32_t kEntries = 32;
constexpr size_t kHeader = 1 + kEntries * 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  CKLStreamMemFix source(const_cast<uint8_t*>(data + kHeader),
                         static_cast<int32_t>(size - kHeader));
  CPDFParser store;
  store.source = &source;
  store.flags = data[0] & 0x1F;
  if (!store.ResizeXRef(kEntries)) return 0;
  for (int32_t i = 0; i < kEntries; ++i) {
    const uint8_t* e = data + 1 + i * 4;
    store.entries[i] = CPDFXRefEntry{e[0] % 6 == 3 ? 3 : e[0] % 6, static_cast<int8_t>(e[1]),
                                     static_cast<int64_t>(e[2] | e[3] << 8)};
    // In-memory slots exist only when made through the store.
    if (store.entries[i].IsInMemory()) store.entries[i].generation = -1;
  }
  for (int32_t i = 0; i < kEntries; ++i) {
    CPDFObj v;
    store.FetchObject(v, CPDFRef{i, 0});
    if (v.tag != PDFOBJ_STREAM) continue;
    CPDFStream* stage = store.OpenStream(v.stream);
    if (!stage) continue;
    int64_t n = 0;
    KLFree(CPDFStream::ReadAll(stage, 1 << 20, &n));
    delete stage;
  }
  return 0;
}
