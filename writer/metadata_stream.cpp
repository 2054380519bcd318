// The catalog's XMP metadata stream: stored under the number it already has (or a new one),
// refreshed for PDF/A output from the existing packet where there is one, and its dates brought
// to the new modification date at every save.
#include <cstring>

#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "filters/pdf_stream.h"
#include "writer/xmp_packet.h"

namespace {

// Packets are read up to 8 MiB, as the load reads them; a longer one is written anew.
constexpr int64_t kPacketLimit = 0x800000;

// The whole decoded packet of the catalog's Metadata stream (from KLAlloc), or null when there is
// none, it cannot be decoded or it is longer than the limit.
uint8_t* ReadPacket(CPDFParser* store, const CPDFDict* catalog, int32_t* length) {
  CPDFObj metadata;
  CPDFParser::CopyResolved(store, metadata, catalog->Find("Metadata"));
  if (metadata.tag != PDFOBJ_STREAM) return nullptr;
  CPDFStream* stage = store->OpenStream(metadata.stream);
  if (!stage) return nullptr;
  int64_t read = 0;
  uint8_t* data = CPDFStream::ReadAll(stage, kPacketLimit, &read);
  uint8_t more;
  const bool whole = data && read > 0 && CPDFStream::Read(stage, &more, 1) <= 0;
  delete stage;
  if (!whole) {
    KLFree(data);
    return nullptr;
  }
  *length = static_cast<int32_t>(read);
  return data;
}

}  // namespace

int32_t CPDFParser::WriteMetadataStream(CPDFDict* catalog, const uint8_t* packet, int32_t length) {
  if (!catalog || !packet || length < 0) return 0;
  CPDFRef ref{0, 0};
  const CPDFObj* current = catalog->Find("Metadata");
  // A reference to a number no object may have counts as none.
  if (current && current->tag == PDFOBJ_REF && current->ref.num > 0 &&
      current->ref.num <= kl_limits::kMaxObjectNumber && current->ref.gen >= 0) {
    ref = current->ref;
  } else {
    LoadPendingSections();
    ref.num = static_cast<int32_t>(NewObjNum());
  }
  uint8_t* data = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(length) + 1));
  if (!data) return 0;
  std::memcpy(data, packet, static_cast<size_t>(length));
  data[length] = 0;
  CPDFDict dict;
  dict.SetInt("Length", length);
  dict.SetName("Type", "Metadata");
  dict.SetName("Subtype", "XML");
  if (!SetOwnStreamObj(ref, &dict, data, length)) return 0;
  catalog->SetRef("Metadata", ref);
  return 1;
}

int32_t CPDFParser::RefreshMetadataDates() {
  CPDFObj fetched;
  CPDFDict* catalog = CatalogForChange(fetched);
  int32_t oldLength = 0;
  uint8_t* old = catalog ? ReadPacket(this, catalog, &oldLength) : nullptr;
  if (!old) return 0;
  int32_t length = 0;
  uint8_t* packet = UpdateXmpPacket(this, &info, old, oldLength, &length, KLXmpUpdate::kDates);
  // A packet without the dates (or that does not read as XMP) stays as it is.
  const bool changed =
      packet && (length != oldLength || std::memcmp(packet, old, static_cast<size_t>(length)) != 0);
  KLFree(old);
  int32_t stored = 0;
  if (changed) {
    const CPDFObj* before = catalog->Find("Metadata");
    const CPDFRef ref = before && before->tag == PDFOBJ_REF ? before->ref : CPDFRef{0, 0};
    stored = WriteMetadataStream(catalog, packet, length);
    // The catalog changes only when its Metadata had to take a new number.
    const CPDFObj* after = catalog->Find("Metadata");
    const bool moved = after->ref.num != ref.num || after->ref.gen != ref.gen;
    if (stored && moved && root.tag == PDFOBJ_REF) SetDictObj(root.ref.num, root.ref.gen, catalog);
  }
  KLFree(packet);
  return stored;
}

int32_t CPDFParser::RefreshPDFAMetadata(CPDFDict* catalog, int32_t useDefault) {
  if (!catalog) return 0;
  int32_t length = 0;
  uint8_t* packet = nullptr;
  if (int32_t oldLength = 0; uint8_t* old = ReadPacket(this, catalog, &oldLength)) {
    packet = UpdateXmpPacket(this, &info, old, oldLength, &length);
    KLFree(old);
  }
  if (!packet) {
    // A recorded identification is kept, whatever the caller's default.
    const bool recorded = (flags & kFlagPDFAPart) && (flags & kFlagPDFAConformance);
    packet = BuildXmpPacket(recorded ? 0 : useDefault, this, &info, &length);
  }
  if (!packet) return 0;
  const int32_t stored = WriteMetadataStream(catalog, packet, length);
  KLFree(packet);
  return stored;
}
