// The file identifier of the trailer: two 16-byte strings. A new one digests the store's state,
// the time, the source's size and its bytes (the ends of a large one); an existing one is kept as
// it is.
#include <cstdint>
#include <ctime>

#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "security/md5.h"

namespace {

constexpr int32_t kIdLength = 16;
constexpr uint32_t kChunk = 4096;

void PutLittleEndian(CKLSecMD5& md5, uint64_t value, int32_t bytes) {
  uint8_t out[8];
  for (int32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  md5.Update(out, static_cast<uint32_t>(bytes));
}

// Bytes of a large source's beginning and of its end that a new identifier digests: the time, the
// size and these make it unique without reading a large file whole at every save.
constexpr int64_t kSampleBytes = 65536;

void DigestRange(CKLSecMD5& md5, CKLStream* source, int64_t from, int64_t count) {
  uint8_t chunk[kChunk];
  source->Seek(source, CKLStream::kSeekSet, from);
  while (count > 0) {
    const uint32_t want = count < kChunk ? static_cast<uint32_t>(count) : kChunk;
    const uint32_t got = source->Read(source, chunk, want);
    if (got == 0) break;
    md5.Update(chunk, got);
    count -= got;
  }
}

// The digest of the count of in-memory objects, the time, the source's size and its bytes (of a
// large source, its first and last 64 KiB).
void DigestOfStore(CPDFParser* store, int64_t seconds, uint8_t out[kIdLength]) {
  CKLSecMD5 md5;
  md5.Init();
  PutLittleEndian(md5, static_cast<uint32_t>(store->newObjs.Count()), 4);
  PutLittleEndian(md5, static_cast<uint64_t>(seconds), 8);
  CKLStream* source = store->source;
  const int64_t size = source ? source->GetSize(source) : 0;
  PutLittleEndian(md5, static_cast<uint64_t>(size), 8);
  if (size <= 2 * kSampleBytes) {
    if (size > 0) DigestRange(md5, source, 0, size);
  } else {
    DigestRange(md5, source, 0, kSampleBytes);
    DigestRange(md5, source, size - kSampleBytes, kSampleBytes);
  }
  md5.Final(out);
}

}  // namespace

void CPDFParser::MakeFileID() { MakeFileIDAt(static_cast<int64_t>(std::time(nullptr))); }

void CPDFParser::MakeFileIDAt(int64_t seconds) {
  CPDFObj current;
  CopyResolved(this, current, &id);
  // An identifier is kept; a value that is no array of strings is none (the writers could not
  // write it as two strings) and is replaced.
  if (current.tag == PDFOBJ_ARRAY && current.array->count > 0 && current.array->items[0].tag == PDFOBJ_STRING) return;
  uint8_t first[kIdLength];
  uint8_t second[kIdLength];
  DigestOfStore(this, seconds, first);
  CKLSecMD5 md5;
  md5.Init();
  md5.Update(first, kIdLength);
  md5.Final(second);
  CPDFArray ids;
  ids.AppendString(first, kIdLength);
  ids.AppendString(second, kIdLength);
  if (ids.count == 2) id.SetArray(&ids);
}
