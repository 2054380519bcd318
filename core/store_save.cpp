// What the object store does around a save: the preparation of an incremental update, the
// ModDate stamp, the version raised for cross-reference streams and the copy of one object into
// the output of a complete rewrite. Nothing here writes into the source below its size at open:
// every correction becomes an in-memory object that the update writes.
#include "core/buf_reader.h"
#include "core/char_class.h"
#include "core/memory.h"
#include "core/obj_num_set.h"
#include "core/obj_writer.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "security/sec_hand.h"
#include "writer/pdf_date.h"

namespace {

constexpr int32_t kMaxGeneration = 65535;

// The generation of the header "N G obj" at p (avail bytes), 0 when it has none.
int32_t HeaderGeneration(const uint8_t* p, uint32_t avail) {
  uint32_t i = 0;
  while (i < avail && KLIsDigit(p[i])) ++i;
  while (i < avail && KLIsSpaceNotNul(p[i])) ++i;
  int32_t gen = 0;
  while (i < avail && KLIsDigit(p[i])) {
    gen = gen * 10 + (p[i++] - '0');
    if (gen > kMaxGeneration) return 0;
  }
  return gen;
}

// True when a catalog's Version names 1.5 or later.
bool DeclaresAtLeast15(const CPDFObj* version) {
  if (!version || version->tag != PDFOBJ_NAME) return false;
  const char* v = version->name;
  return KLIsDigit(v[0]) && (v[0] > '1' || (v[1] == '.' && KLIsDigit(v[2]) && v[2] >= '5'));
}

// Drops a Crypt filter at the head of a stream's Filter, with its parameters: data written
// decrypted has no use for the filter that named its key. The other filters stay.
void DropCryptFilter(CPDFParser* store, CPDFDict& dict) {
  CPDFObj held;
  const CPDFObj* filter = CPDFParser::Resolve(store, dict.Find("Filter"), held);
  if (!filter || filter->tag != PDFOBJ_ARRAY || filter->array->count < 2) {
    dict.SetValue("Filter", nullptr);
    dict.SetValue("DecodeParms", nullptr);
    return;
  }
  CPDFArray rest;
  for (int32_t i = 1; i < filter->array->count; ++i) rest.Append(filter->array->At(i));
  CPDFObj heldParms;
  const CPDFObj* parms = CPDFParser::Resolve(store, dict.Find("DecodeParms"), heldParms);
  if (parms && parms->tag == PDFOBJ_ARRAY) {
    CPDFArray restParms;
    for (int32_t i = 1; i < parms->array->count; ++i) restParms.Append(parms->array->At(i));
    dict.SetArray("DecodeParms", &restParms);
  }
  dict.SetArray("Filter", &rest);
}

// Starts a stream's Filter with a Crypt filter naming `name`, its parameters in step.
void PrependCryptFilter(CPDFParser* store, CPDFDict& dict, const char* name) {
  CPDFDict cryptParms;
  cryptParms.SetName("Name", name);
  CPDFObj crypt, parmsItem, null;
  crypt.SetName("Crypt");
  parmsItem.SetDict(&cryptParms);
  CPDFObj heldFilter, heldParms;
  const CPDFObj* filter = CPDFParser::Resolve(store, dict.Find("Filter"), heldFilter);
  const CPDFObj* parms = CPDFParser::Resolve(store, dict.Find("DecodeParms"), heldParms);
  CPDFArray filters, parmList;
  filters.Append(&crypt);
  parmList.Append(&parmsItem);
  if (filter && filter->tag == PDFOBJ_ARRAY) {
    for (int32_t i = 0; i < filter->array->count; ++i) {
      filters.Append(filter->array->At(i));
      const CPDFObj* p = parms && parms->tag == PDFOBJ_ARRAY ? parms->array->At(i) : nullptr;
      parmList.Append(p ? p : &null);
    }
  } else if (filter && !filter->IsNull()) {
    filters.Append(filter);
    parmList.Append(parms && parms->tag == PDFOBJ_DICT ? parms : &null);
  }
  if (filters.count == 1) {
    dict.SetName("Filter", "Crypt");
    dict.SetDict("DecodeParms", &cryptParms);
    return;
  }
  dict.SetArray("Filter", &filters);
  dict.SetArray("DecodeParms", &parmList);
}

// The crypt filter that an encryptor gives embedded files when it is not the one of every other
// stream: EFF's. Readers that ignore EFF read such a file by a Crypt filter of its own, so the
// writer names it there. Null for no encryptor, another kind of stream or the same filter.
const char* EmbeddedFileFilter(const CPDFEncrypt* encrypt, const CPDFDict& dict) {
  const CPDFObj* type = dict.Find("Type");
  if (!encrypt || !type || !type->IsName("EmbeddedFile")) return nullptr;
  const CPDFObj* eff = encrypt->encryptDict.Find("EFF");
  const CPDFObj* stmf = encrypt->encryptDict.Find("StmF");
  if (!eff || eff->tag != PDFOBJ_NAME) return nullptr;
  return stmf && stmf->IsName(eff->name) ? nullptr : eff->name;
}

}  // namespace

CPDFDict* CPDFParser::CatalogForChange(CPDFObj& fetched) {
  if (root.tag == PDFOBJ_REF) {
    FetchObject(fetched, root.ref);
    return fetched.tag == PDFOBJ_DICT ? fetched.dict : nullptr;
  }
  return root.tag == PDFOBJ_DICT ? root.dict : nullptr;
}

void CPDFParser::PrepareSave(int32_t newId) {
  LoadPendingSections();
  FlushEmbeddedFonts();
  SetModDate();
  if (newId) MakeFileID();
  AddPDFAOutputIntent(flags & kFlagPDFAIntent);
}

int32_t CPDFParser::SetModDate() {
  if (info.IsNull()) CreateInfo();
  CPDFObj fetched;
  CPDFDict* dict = nullptr;
  if (info.tag == PDFOBJ_REF) {
    FetchObject(fetched, info.ref);
    if (fetched.tag == PDFOBJ_DICT) dict = fetched.dict;
  } else if (info.tag == PDFOBJ_DICT) {
    dict = info.dict;
  }
  if (!dict) return 0;
  char date[24];
  const int32_t length = KLFormatPDFDate(date);
  if (length <= 0) return 0;
  dict->SetString("ModDate", date, length);
  if (info.tag == PDFOBJ_REF && info.ref.num != 0) SetDictObj(info.ref.num, info.ref.gen, dict);
  // A packet whose dates stayed older than ModDate would contradict it.
  RefreshMetadataDates();
  return 1;
}

void CPDFParser::UpgradeHeader(char* docVersion) {
  if ((flags & (kFlagTableRead | kFlagStreamRead)) != kFlagStreamRead) return;
  // Only 1.x versions: a 2.0 document is past 1.5 already.
  if (!docVersion || docVersion[0] != '1' || docVersion[2] >= '5') return;
  docVersion[2] = '5';
  version[2] = '5';
  CPDFObj fetched;
  CPDFDict* catalog = CatalogForChange(fetched);
  if (!catalog || DeclaresAtLeast15(catalog->Find("Version"))) return;
  catalog->SetName("Version", "1.5");
  if (root.tag == PDFOBJ_REF && root.ref.num != 0) SetDictObj(root.ref.num, root.ref.gen, catalog);
}

int32_t CPDFParser::HeaderGenerationAt(int32_t number, int64_t position) {
  if (!source || number < 0 || position < 0) return 0;
  source->Seek(source, CKLStream::kSeekSet, position);
  CKLBufReader reader;
  reader.InitStream(source);
  const uint8_t* header = KLFindObjHeader(reader, static_cast<uint32_t>(number));
  return header ? HeaderGeneration(header, reader.filled - reader.cursor) : 0;
}

int32_t CPDFParser::CopyObjectToOutput(CKLStream* output, int64_t base, int32_t number,
                                       CPDFXRefEntry* entry, CPDFEncrypt* encrypt, const CPDFObjNumSet* kept) {
  if (!output || !entry || !source || number < 0 || entry->offset < 0) return 0;
  // A value a bound cut while it was read would be written short.
  if (cutObjects.Contains(number)) return FailSave(kSaveCut, number);
  source->Seek(source, CKLStream::kSeekSet, entry->offset);
  CKLBufReader reader;
  reader.InitStream(source);
  const uint8_t* header = KLFindObjHeader(reader, static_cast<uint32_t>(number));
  if (!header) return FailSave(kSaveUnreadable, number);
  // A scanned position has no generation of its own: the object's header gives it.
  if (entry->generation < 0) entry->generation = HeaderGeneration(header, reader.filled - reader.cursor);
  const int32_t gen = entry->generation;
  CPDFObj value;
  ParseAt(value, reader, static_cast<uint32_t>(number), gen);
  if (cutObjects.Contains(number)) return FailSave(kSaveCut, number);
  if (kept) DropReferencesOutside(value, *kept);
  entry->offset = output->Tell(output) - base;

  return WriteIndirect(output, value, number, gen, encrypt);
}

int32_t CPDFParser::WriteIndirect(CKLStream* output, CPDFObj& value, int32_t number, int32_t gen,
                                  CPDFEncrypt* encrypt) {
  CPDFWriteCtx ctx{number, gen, 1, encrypt};
  CPDFStreamObj* stream = value.tag == PDFOBJ_STREAM ? value.stream : nullptr;
  // Data a Length does not bound within its source is read as far as it goes, as an update reads it.
  const bool readData = stream && stream->rawLength >= 0 &&
                        (stream->rawLength == 0 || (IsEncrypted() && secHand && !stream->plainData) ||
                         MayRunToEnd(*stream));
  const char* embeddedFilter = stream ? EmbeddedFileFilter(encrypt, stream->dict) : nullptr;
  if (!readData && !embeddedFilter) return value.Write(output, &ctx) ? 1 : 0;

  // The dictionary may change for the write (its Crypt filter); it is put back afterwards, as the
  // record is: an in-memory object is written again by a later save.
  CPDFDict original;
  original.CopyFrom(&stream->dict);
  CPDFObj cryptFilter;
  if (!readData) {
    if (!FindCryptFilter(stream->dict, cryptFilter)) PrependCryptFilter(this, stream->dict, embeddedFilter);
    const bool written = value.Write(output, &ctx);
    stream->dict.TakeFrom(&original);
    return written ? 1 : 0;
  }

  // The data is read whole (decrypted) and written from memory, encrypted again when asked.
  int32_t length = 0;
  const int64_t at = output->Tell(output);
  uint8_t* data = ReadPlainStream(stream, &length);
  // Data written decrypted has no use for the Crypt filter that named its key.
  if (data && !stream->plainData && IsEncrypted() && secHand && FindCryptFilter(stream->dict, cryptFilter)) {
    DropCryptFilter(this, stream->dict);
  }
  if (data && embeddedFilter) PrependCryptFilter(this, stream->dict, embeddedFilter);
  // The output may be the source the data was read from: writing goes on where it was.
  output->Seek(output, CKLStream::kSeekSet, at);
  if (!data) {
    stream->dict.TakeFrom(&original);
    return FailSave(kSaveUnreadable, stream->objNum > 0 ? stream->objNum : number);
  }
  CKLStreamMemFix plain(data, length);
  CKLStream* const source = stream->source;
  const int64_t dataOffset = stream->dataOffset;
  const int32_t rawLength = stream->rawLength;
  const int32_t decodedLength = stream->decodedLength;
  const int32_t plainData = stream->plainData;
  stream->source = &plain;
  stream->dataOffset = 0;
  stream->rawLength = length;
  stream->decodedLength = 0;
  stream->plainData = 1;
  const bool written = value.Write(output, &ctx);
  stream->source = source;
  stream->dataOffset = dataOffset;
  stream->rawLength = rawLength;
  stream->decodedLength = decodedLength;
  stream->plainData = plainData;
  stream->dict.TakeFrom(&original);
  KLFree(data);
  return written ? 1 : 0;
}
