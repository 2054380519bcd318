// Fonts made again in another document, and the compressed streams that font writers store.
#include "fonts/font_copy.h"

#include "core/memory.h"
#include "core/pdf_parser.h"
#include "filters/pdf_stream.h"
#include "fonts/font.h"
#include "writer/deflate_buffer.h"

namespace {

// The bytes compressed as the stream object `ref` of `target`, its dictionary `dict` (taken
// over) with Filter FlateDecode and the compressed Length.
bool StoreCompressed(CPDFParser* target, const CPDFRef& ref, CPDFDict* dict, const uint8_t* bytes,
                     int32_t length) {
  int32_t packedLength = 0;
  uint8_t* packed = KLDeflateBuffer(bytes, length, &packedLength);
  if (!packed) return false;
  dict->SetName("Filter", "FlateDecode");
  dict->SetInt("Length", packedLength);
  return target->SetOwnStreamObj(ref, dict, packed, packedLength);
}

}  // namespace

void CopyDictResolved(CPDFFont* font, const CPDFDict* source, CPDFDict* target) {
  // Nested references are resolved too: in the other document their numbers name other objects.
  CPDFParser::CopyDictResolved(font ? font->owner : nullptr, target, source);
}

CPDFRef CopyStreamCompressed(CPDFFont* font, const CPDFStreamObj* stream, CPDFParser* target) {
  constexpr CPDFRef kNone = {0, 0};
  if (!font || !font->owner || !stream || !target) return kNone;
  CPDFStream* stage = font->owner->OpenStream(stream);
  if (!stage) return kNone;
  // ReadAll stops at the last boundary of its growing reads (at most 1 MiB apart) within its
  // limit: it is asked for 1 MiB more, and what passes the limit is cut.
  int64_t length = 0;
  uint8_t* decoded = CPDFStream::ReadAll(stage, kFontCopyByteLimit + (int64_t{1} << 20), &length);
  delete stage;
  if (!decoded) return kNone;
  if (length > kFontCopyByteLimit) length = kFontCopyByteLimit;
  CPDFDict dict;
  CopyDictResolved(font, &stream->dict, &dict);
  // The data is decoded: its old parameters and decoded-length hint no longer apply.
  dict.SetValue("DecodeParms", nullptr);
  dict.SetValue("DL", nullptr);
  const CPDFRef ref = {static_cast<int32_t>(target->NewObjNum()), 0};
  const bool stored = StoreCompressed(target, ref, &dict, decoded, static_cast<int32_t>(length));
  KLFree(decoded);
  return stored ? ref : kNone;
}

void CopyFontDescriptor(CPDFFont* font, const CPDFDict* fontDict, CPDFParser* target,
                        CPDFDict* out) {
  if (!font || !fontDict || !out) return;
  CPDFObj descriptor;
  CPDFParser::CopyResolved(font->owner, descriptor, fontDict->Find("FontDescriptor"));
  if (descriptor.tag != PDFOBJ_DICT) return;
  // Streams are left out of the resolved copy; the program and CIDSet are copied on their own.
  CopyDictResolved(font, descriptor.dict, out);
  static const char* const kStreamKeys[] = {"FontFile", "FontFile2", "FontFile3", "CIDSet"};
  for (const char* key : kStreamKeys) out->SetValue(key, nullptr);
  out->SetValue("Style", nullptr);
  out->SetValue("FD", nullptr);
  for (const char* key : kStreamKeys) {
    CPDFObj stream;
    CPDFParser::CopyResolved(font->owner, stream, descriptor.dict->Find(key));
    if (stream.tag != PDFOBJ_STREAM) continue;
    const CPDFRef ref = CopyStreamCompressed(font, stream.stream, target);
    if (ref.num != 0) out->SetRef(key, ref);
  }
}

bool WriteCompressedStream(CPDFParser* target, const CPDFRef& ref, const uint8_t* bytes,
                           int32_t length) {
  if (!target || ref.num == 0 || !bytes || length <= 0) return false;
  CPDFDict dict;
  return StoreCompressed(target, ref, &dict, bytes, length);
}
