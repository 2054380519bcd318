// The still encoded bytes of stream objects, and the security set-up of an opened document.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "core/buf_reader.h"
#include "core/bytes.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "security/sec_hand.h"

namespace {

constexpr int32_t kEndstreamFirst = 516;

// Replaces a reference in `value` by a copy of the object it names.
void ResolveInPlace(CPDFParser* store, CPDFObj* value) {
  if (value->tag != PDFOBJ_REF) return;
  CPDFObj resolved;
  CPDFParser::CopyResolved(store, resolved, value);
  *value = std::move(resolved);
}

// The handler reads the Encrypt dictionary without the store: a CF given by reference, and
// crypt filters in it given by reference, are resolved into the copy first.
void ResolveCryptFilters(CPDFParser* store, const CPDFDict* encrypt) {
  CPDFObj* filters = encrypt->Find("CF");
  if (!filters) return;
  ResolveInPlace(store, filters);
  if (filters->tag != PDFOBJ_DICT) return;
  for (int32_t i = 0; i < filters->dict->count; ++i) ResolveInPlace(store, filters->dict->ValueAt(i));
}

}  // namespace

uint8_t* CPDFParser::ReadRawStream(const CPDFStreamObj* stream, int32_t* length) {
  *length = 0;
  if (!stream || !stream->source || stream->rawLength < 0) return nullptr;
  CKLStream* src = stream->source;
  int64_t n = stream->rawLength;
  if (n == 0) {
    // Fetching an indirect Length moves the document's source: seek only afterwards.
    n = GetInt(this, stream->dict.FindLength(), 0);
    src->Seek(src, 0, stream->dataOffset);
    if (n < 1) {
      bool open = false;
      uint8_t* data = ReadToEndstream(src, length, &open);
      if (open && src == source) openEnded.Insert(stream->objNum);
      return data;
    }
  } else {
    src->Seek(src, 0, stream->dataOffset);
  }
  // The length is a file value: never allocate more than the source holds from the data on.
  const int64_t available = src->GetSize(src) - stream->dataOffset;
  if (n > available && src == source) openEnded.Insert(stream->objNum);
  n = std::clamp<int64_t>(n, 0, std::max<int64_t>(available, 0));
  n = std::min<int64_t>(n, std::numeric_limits<int32_t>::max() - 1);
  uint8_t* data = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(n) + 1));
  if (!data) return nullptr;
  // The data is decoded and kept by its user: what the file's blocks do not hold already comes
  // straight from the file, with no block taken for it.
  int64_t got = 0;
  while (got < n) {
    const uint32_t step = CKLStreamFile::ReadOnceFrom(src, data + got, static_cast<uint32_t>(n - got));
    if (step == 0) break;
    got += step;
  }
  data[got] = 0;
  *length = static_cast<int32_t>(got);
  return data;
}

bool CPDFParser::MayRunToEnd(const CPDFStreamObj& stream) {
  if (stream.rawLength < 0 || !stream.source) return false;
  const int64_t n = stream.rawLength > 0 ? stream.rawLength : GetInt(this, stream.dict.FindLength(), 0);
  const int64_t end = stream.source == source ? fileSize : stream.source->GetSize(stream.source);
  return n < 1 || stream.dataOffset + n > end;
}

bool CPDFParser::FindCryptFilter(const CPDFDict& dict, CPDFObj& name) {
  name.Clear();
  CPDFObj heldFilter, heldFirst;
  const CPDFObj* filter = Resolve(this, dict.Find("Filter"), heldFilter);
  const bool chain = filter && filter->tag == PDFOBJ_ARRAY;
  const CPDFObj* first = chain ? Resolve(this, filter->array->At(0), heldFirst) : filter;
  if (!first || !first->IsName("Crypt")) return false;
  CPDFObj heldParms, heldFirstParms, heldName;
  const CPDFObj* parms = Resolve(this, dict.Find("DecodeParms"), heldParms);
  if (chain) parms = parms && parms->tag == PDFOBJ_ARRAY ? Resolve(this, parms->array->At(0), heldFirstParms) : nullptr;
  const CPDFObj* named =
      parms && parms->tag == PDFOBJ_DICT ? Resolve(this, parms->dict->Find("Name"), heldName) : nullptr;
  name.SetName(named && named->tag == PDFOBJ_NAME ? named->name : "Identity");
  return true;
}

uint8_t* CPDFParser::ReadPlainStream(const CPDFStreamObj* stream, int32_t* length) {
  uint8_t* data = ReadRawStream(stream, length);
  if (!data || *length <= 0 || stream->plainData || !IsEncrypted() || !secHand) return data;
  const uint32_t room = secHand->GetDecryptedSize(static_cast<uint32_t>(*length));
  uint8_t* plain = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(room) + 1));
  CPDFObj cryptFilter;
  const bool ownFilter = FindCryptFilter(stream->dict, cryptFilter);
  const CPDFObj* type = stream->dict.Find("Type");
  const bool embeddedFile = type && type->IsName("EmbeddedFile");
  int32_t plainLength = 0;
  const bool decrypted = plain && secHand->DecryptStream(ownFilter ? cryptFilter.name : nullptr, embeddedFile,
                                                         stream->objNum, stream->gen, data, *length, plain,
                                                         &plainLength);
  KLFree(data);
  if (!decrypted) {
    KLFree(plain);
    *length = 0;
    return nullptr;
  }
  *length = plainLength > 0 ? plainLength : 0;
  plain[*length] = 0;
  return plain;
}

uint8_t* CPDFParser::ReadToEndstream(CKLStream* source, int32_t* length, bool* open) {
  *length = 0;
  CKLBufReader reader;
  reader.InitStream(source);
  int64_t size = kEndstreamFirst;
  uint8_t* out = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(size)));
  if (!out) return nullptr;
  int64_t n = 0;
  auto append = [&](uint8_t c) {
    if (n >= size - 4) {
      // Doubling: a long stream costs a linear number of copies, wherever the block moves.
      const int64_t grownSize = std::min<int64_t>(size * 2, kl_limits::kMaxFileAllocation);
      if (grownSize <= size) return false;
      uint8_t* grown = static_cast<uint8_t*>(KLRealloc(out, static_cast<size_t>(grownSize)));
      if (!grown) return false;
      out = grown;
      size = grownSize;
    }
    out[n++] = c;
    return true;
  };
  for (;;) {
    const uint8_t* p = reader.Ensure(11);
    if (!p) break;
    const uint32_t filled = reader.filled;
    // Fewer than 9 bytes left: the source has ended and cannot hold the keyword any more.
    if (filled - reader.cursor < 9) break;
    for (uint32_t i = reader.cursor; i + 8 < filled; ++i) {
      const uint8_t c = reader.window[i];
      if (c == 'e' && std::memcmp(reader.window + i, "endstream", 9) == 0) {
        if (n >= 2 && out[n - 2] == '\r' && out[n - 1] == '\n') {
          n -= 2;
        } else if (n >= 1 && (out[n - 1] == '\r' || out[n - 1] == '\n')) {
          n -= 1;
        }
        out[n] = 0;
        *length = static_cast<int32_t>(n);
        return out;
      }
      if (!append(c)) {
        KLFree(out);
        return nullptr;
      }
    }
    // Keep the last 8 bytes so that a keyword cut by the refill is still found.
    reader.cursor = filled - 8;
  }
  if (open) *open = true;
  out[n] = 0;
  *length = static_cast<int32_t>(n);
  return out;
}

int32_t CPDFParser::SetupSecurity(CPDFSecHand* handler) {
  encryptFilter[0] = 0;
  if (encrypt.IsNull()) return kSecurityReadable;
  CPDFObj encryptDict;
  CopyResolved(this, encryptDict, &encrypt);
  // A reference to nothing is no Encrypt entry; anything else that names no handler leaves the
  // strings and streams encrypted by a method nobody can tell.
  if (encryptDict.IsNull()) return kSecurityReadable;
  const CPDFDict* dict = encryptDict.tag == PDFOBJ_DICT ? encryptDict.dict : nullptr;
  if (dict) ResolveCryptFilters(this, dict);
  const CPDFObj* filter = dict ? dict->Find("Filter") : nullptr;
  if (!filter) return kSecurityUnknown;

  CKLBytes name;
  GetBytes(nullptr, name, filter);
  const int32_t keep = std::clamp<int32_t>(name.length, 0, 31);
  if (keep > 0) std::memcpy(encryptFilter, name.data, keep);
  encryptFilter[keep] = 0;

  CPDFObj ids;
  CopyResolved(this, ids, &id);
  const CPDFObj* first = nullptr;
  if (ids.tag == PDFOBJ_ARRAY && ids.array->count > 0 && ids.array->items[0].tag == PDFOBJ_STRING) {
    first = &ids.array->items[0];
  }

  secHand = handler;
  if (!handler) return kSecurityRefused;
  if (!handler->Open(first ? &first->str : nullptr, dict)) {
    return handler->unknownEncryption ? kSecurityUnknown : kSecurityRefused;
  }
  if (handler->encryptMetadata == 0) {
    CPDFObj catalog;
    CopyResolved(this, catalog, &root);
    const CPDFObj* metadata = catalog.tag == PDFOBJ_DICT ? catalog.dict->Find("Metadata") : nullptr;
    if (metadata && metadata->tag == PDFOBJ_REF) handler->plainObjNum = metadata->ref.num;
  }
  return kSecurityReadable;
}
