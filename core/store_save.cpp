// What the object store does around a save: the preparation of an incremental update, the
// ModDate stamp, the version raised for cross-reference streams and the copy of one object into
// the output of a complete rewrite. Nothing here writes into the source below its size at open:
// every correction becomes an in-memory object that the update writes.
#include "core/buf_reader.h"
#include "core/char_class.h"
#include "core/memory.h"
#include "core/obj_writer.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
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

}  // namespace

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
  return 1;
}

void CPDFParser::UpgradeHeader(char* docVersion) {
  if ((flags & (kFlagTableRead | kFlagStreamRead)) != kFlagStreamRead) return;
  // Only 1.x versions: a 2.0 document is past 1.5 already.
  if (!docVersion || docVersion[0] != '1' || docVersion[2] >= '5') return;
  docVersion[2] = '5';
  version[2] = '5';
  CPDFObj fetched;
  CPDFDict* catalog = nullptr;
  if (root.tag == PDFOBJ_REF) {
    FetchObject(fetched, root.ref);
    if (fetched.tag == PDFOBJ_DICT) catalog = fetched.dict;
  } else if (root.tag == PDFOBJ_DICT) {
    catalog = root.dict;
  }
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
                                       CPDFXRefEntry* entry, CPDFEncrypt* encrypt) {
  if (!output || !entry || !source || number < 0 || entry->offset < 0) return 0;
  source->Seek(source, CKLStream::kSeekSet, entry->offset);
  CKLBufReader reader;
  reader.InitStream(source);
  const uint8_t* header = KLFindObjHeader(reader, static_cast<uint32_t>(number));
  if (!header) return 0;
  // A scanned position has no generation of its own: the object's header gives it.
  if (entry->generation < 0) entry->generation = HeaderGeneration(header, reader.filled - reader.cursor);
  const int32_t gen = entry->generation;
  CPDFObj value;
  ParseAt(value, reader, static_cast<uint32_t>(number), gen);
  entry->offset = output->Tell(output) - base;

  return WriteIndirect(output, value, number, gen, encrypt);
}

int32_t CPDFParser::WriteIndirect(CKLStream* output, CPDFObj& value, int32_t number, int32_t gen,
                                  CPDFEncrypt* encrypt) {
  CPDFWriteCtx ctx{number, gen, 1, encrypt};
  CPDFStreamObj* stream = value.tag == PDFOBJ_STREAM ? value.stream : nullptr;
  const bool readData = stream && stream->rawLength >= 0 &&
                        (stream->rawLength == 0 || (IsEncrypted() && secHand && !stream->plainData));
  if (!readData) return value.Write(output, &ctx) ? 1 : 0;

  // The data is read whole (decrypted) and written from memory, encrypted again when asked. The
  // record is put back afterwards: an in-memory object is written again by a later save.
  int32_t length = 0;
  const int64_t at = output->Tell(output);
  uint8_t* data = ReadPlainStream(stream, &length);
  // The output may be the source the data was read from: writing goes on where it was.
  output->Seek(output, CKLStream::kSeekSet, at);
  if (!data) return 0;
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
  KLFree(data);
  return written ? 1 : 0;
}
