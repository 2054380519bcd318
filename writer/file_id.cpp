// The file identifier of the trailer: two 16-byte strings. A new one digests the store's state,
// the time and the whole source; an existing one is kept as it is.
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

// The digest of the count of in-memory objects, the time and the whole source.
void DigestOfStore(CPDFParser* store, uint8_t out[kIdLength]) {
  CKLSecMD5 md5;
  md5.Init();
  PutLittleEndian(md5, static_cast<uint32_t>(store->newObjs.Count()), 4);
  PutLittleEndian(md5, static_cast<uint64_t>(static_cast<int64_t>(std::time(nullptr))), 8);
  CKLStream* source = store->source;
  if (source) {
    uint8_t chunk[kChunk];
    source->Seek(source, CKLStream::kSeekSet, 0);
    for (uint32_t got; (got = source->Read(source, chunk, kChunk)) != 0;) md5.Update(chunk, got);
  }
  md5.Final(out);
}

}  // namespace

void CPDFParser::MakeFileID() {
  CPDFObj current;
  CopyResolved(this, current, &id);
  // An identifier is kept; a value that is no array of strings is none (the writers could not
  // write it as two strings) and is replaced.
  if (current.tag == PDFOBJ_ARRAY && current.array->count > 0 && current.array->items[0].tag == PDFOBJ_STRING) return;
  uint8_t first[kIdLength];
  uint8_t second[kIdLength];
  DigestOfStore(this, first);
  CKLSecMD5 md5;
  md5.Init();
  md5.Update(first, kIdLength);
  md5.Final(second);
  CPDFArray ids;
  ids.AppendString(first, kIdLength);
  ids.AppendString(second, kIdLength);
  if (ids.count == 2) id.SetArray(&ids);
}
