// The file identifier of the trailer: two 16-byte strings. A new identifier digests the store's
// state, the time and the whole source; an existing one keeps its permanent first string and gets
// a new second string at every update, from the time and the cryptographic random source, so
// two updates made in the same second still differ.
#include <cstdint>
#include <ctime>

#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "platform/random.h"
#include "security/md5.h"

namespace {

constexpr int32_t kIdLength = 16;
constexpr uint32_t kChunk = 4096;

void PutLittleEndian(CKLSecMD5& md5, uint64_t value, int32_t bytes) {
  uint8_t out[8];
  for (int32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  md5.Update(out, static_cast<uint32_t>(bytes));
}

// The digest of the count of in-memory objects, the time, the source (when asked) and random
// bytes.
void DigestOfStore(CPDFParser* store, bool withSource, uint8_t out[kIdLength]) {
  CKLSecMD5 md5;
  md5.Init();
  PutLittleEndian(md5, static_cast<uint32_t>(store->newObjs.Count()), 4);
  PutLittleEndian(md5, static_cast<uint64_t>(static_cast<int64_t>(std::time(nullptr))), 8);
  CKLStream* source = store->source;
  if (withSource && source) {
    uint8_t chunk[kChunk];
    source->Seek(source, CKLStream::kSeekSet, 0);
    for (uint32_t got; (got = source->Read(source, chunk, kChunk)) != 0;) md5.Update(chunk, got);
  }
  uint8_t random[kIdLength];
  if (RtlGenRandom(random, sizeof random)) md5.Update(random, sizeof random);
  md5.Final(out);
}

}  // namespace

void CPDFParser::MakeFileID() {
  CPDFObj current;
  CopyResolved(this, current, &id);
  const CPDFObj* first = nullptr;
  if (current.tag == PDFOBJ_ARRAY && current.array->count > 0 &&
      current.array->items[0].tag == PDFOBJ_STRING) {
    first = &current.array->items[0];
  }
  uint8_t fresh[kIdLength];
  CPDFArray ids;
  if (first) {
    DigestOfStore(this, false, fresh);
    ids.Append(first);
    ids.AppendString(fresh, kIdLength);
  } else {
    DigestOfStore(this, true, fresh);
    uint8_t second[kIdLength];
    CKLSecMD5 md5;
    md5.Init();
    md5.Update(fresh, kIdLength);
    md5.Final(second);
    ids.AppendString(fresh, kIdLength);
    ids.AppendString(second, kIdLength);
  }
  if (ids.count == 2) id.SetArray(&ids);
}
