// Feeds arbitrary bytes as a whole file through cross-reference reading (the newest section and
// every section it names), object fetches with object streams, and the repair scan.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/pdf_parser.h"
#include "core/stream.h"

namespace {

// Fetches every object the entries know of (a bounded number).
void FetchAll(CPDFParser& store) {
  const int32_t n = store.entryCount < 2000 ? store.entryCount : 2000;
  for (int32_t i = 0; i < n; ++i) {
    CPDFObj v;
    store.FetchObject(v, CPDFRef{i, 0});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  // The first byte picks the version and the linearized length; the rest is the file.
  const uint8_t mode = data[0];
  CKLStreamMemFix source(const_cast<uint8_t*>(data + 1), static_cast<int32_t>(size - 1));

  CPDFParser store;
  store.source = &source;
  store.fileSize = static_cast<int64_t>(size - 1);
  std::memcpy(store.version, mode & 1 ? "1.3" : "1.7", 4);
  if (mode & 2) store.linearLength = static_cast<int32_t>((size - 1) / 2);

  if (store.LoadXRefSection(store.FindStartXRef())) {
    FetchAll(store);
    store.LoadPendingSections();
    store.NewObjNum();
  }
  // Every position of a small file as a section start.
  if (mode & 4) {
    for (int64_t p = 1; p < store.fileSize && p < 64; ++p) store.LoadXRefSection(p);
  }
  store.Clear();
  store.source = &source;
  if (store.RebuildXRef(mode & 8 ? 0 : 1)) {
    FetchAll(store);
    store.LoadPendingSections();
  }
  return 0;
}
