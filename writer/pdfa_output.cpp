// PDF/A output: the GTS_PDFA1 output intent with its embedded RGB profile and the refreshed XMP
// metadata that a document gets before it is saved for PDF/A, and the pre-check of an opened file.
#include <cstring>
#include <utility>

#include "core/memory.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"

// The profile compressed at build time (tools/gen_icc_profile.py): an RGB profile made to match
// Adobe RGB (1998), written unchanged under /FlateDecode.
extern const uint8_t g_KLOutputIntentProfile[];
extern const int32_t g_KLOutputIntentProfileSize;

namespace {

// The condition the profile is made for, as OutputConditionIdentifier and Info name it.
constexpr char kCondition[] = "Adobe RGB (1998)";
constexpr int32_t kHeaderBytes = 16;

bool HasPDFAIntent(CPDFParser* store, const CPDFArray* intents) {
  for (int32_t i = 0; intents && i < intents->count; ++i) {
    CPDFObj intent;
    CPDFParser::CopyResolved(store, intent, &intents->items[i]);
    if (intent.tag != PDFOBJ_DICT) continue;
    const CPDFObj* subtype = intent.dict->Find("S");
    if (subtype && subtype->IsName("GTS_PDFA1")) return true;
  }
  return false;
}

// The profile as a new in-memory stream object; its number, or 0 when it cannot be made.
int32_t AddProfileStream(CPDFParser* store) {
  const int32_t size = g_KLOutputIntentProfileSize;
  uint8_t* data = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(size)));
  if (!data) return 0;
  std::memcpy(data, g_KLOutputIntentProfile, static_cast<size_t>(size));
  const int32_t number = static_cast<int32_t>(store->NewObjNum());
  CPDFDict dict;
  dict.SetInt("N", 3);
  dict.SetInt("Length", size);
  dict.SetName("Filter", "FlateDecode");
  if (!store->SetOwnStreamObj(CPDFRef{number, 0}, &dict, data, size)) return 0;
  return number;
}

// The profile stream an intent carries, as its reference; {0, 0} when it carries none.
CPDFRef ProfileOf(CPDFParser* store, const CPDFDict& intent) {
  const CPDFObj* profile = intent.Find("DestOutputProfile");
  if (!profile || profile->tag != PDFOBJ_REF) return CPDFRef{0, 0};
  CPDFObj held;
  const CPDFObj* stream = CPDFParser::Resolve(store, profile, held);
  return stream && stream->tag == PDFOBJ_STREAM ? profile->ref : CPDFRef{0, 0};
}

// Our intent for the profile that another intent carries: a copy of that intent, so that its
// condition describes the profile. PDF/A allows one destination profile only, so the intents
// that carry another one keep their entries without it. False when no intent carries a profile.
bool ShareProfile(CPDFParser* store, CPDFArray& intents, CPDFDict& ours) {
  CPDFRef shared{0, 0};
  for (int32_t i = 0; i < intents.count; ++i) {
    CPDFObj intent;
    CPDFParser::CopyResolved(store, intent, &intents.items[i]);
    if (intent.tag != PDFOBJ_DICT) continue;
    const CPDFRef profile = ProfileOf(store, *intent.dict);
    if (profile.num == 0) continue;
    if (shared.num == 0) {
      shared = profile;
      ours.CopyFrom(intent.dict);
    } else if (profile.num != shared.num || profile.gen != shared.gen) {
      intent.dict->SetValue("DestOutputProfile", nullptr);
      intents.items[i] = std::move(intent);
    }
  }
  return shared.num != 0;
}

// Appends our intent to the catalog's intents, keeping those it has: with the profile that one of
// them carries, else with our own RGB profile (and kIntentRGB is set). False when the profile
// stream cannot be made.
bool AddOutputIntent(CPDFParser* store, CPDFDict* catalog, const CPDFObj& current) {
  CPDFArray intents;
  if (current.tag == PDFOBJ_ARRAY) intents.CopyFrom(current.array);
  CPDFDict intent;
  if (!ShareProfile(store, intents, intent)) {
    const int32_t profile = AddProfileStream(store);
    if (!profile) return false;
    intent.SetString("OutputConditionIdentifier", kCondition, sizeof kCondition - 1);
    intent.SetString("Info", kCondition, sizeof kCondition - 1);
    intent.SetRef("DestOutputProfile", CPDFRef{profile, 0});
    store->outputIntentColors |= CPDFParser::kIntentRGB;
  }
  intent.SetName("Type", "OutputIntent");
  intent.SetName("S", "GTS_PDFA1");
  CPDFObj item;
  item.SetDict(&intent);
  intents.Append(&item);
  catalog->SetArray("OutputIntents", &intents);
  return true;
}

}  // namespace

void CPDFParser::AddPDFAOutputIntent(int32_t force) {
  if (!force && !(flags & kFlagPDFAPart)) return;
  CPDFObj fetched;
  CPDFDict* catalog = CatalogForChange(fetched);
  if (!catalog) return;
  CPDFObj before;
  before.SetDict(catalog);
  CPDFObj intents;
  CopyResolved(this, intents, catalog->Find("OutputIntents"));
  // The document's own PDF/A intent and profile stay; ours is added only when it has none.
  if (!HasPDFAIntent(this, intents.tag == PDFOBJ_ARRAY ? intents.array : nullptr)) {
    AddOutputIntent(this, catalog, intents);
  }
  // A declared part and conformance are carried over; only a document without both gets 1B.
  const bool declared = (flags & kFlagPDFAPart) && (flags & kFlagPDFAConformance);
  RefreshPDFAMetadata(catalog, declared ? 0 : 1);
  // A catalog that came out as it was is not written again.
  if (root.tag == PDFOBJ_REF && !before.SameAs(&fetched)) SetDictObj(root.ref.num, root.ref.gen, catalog);
}

int32_t CPDFParser::CheckPDFA() {
  if (!source) return kPDFANoSource;
  if ((flags & kFlagPDFAPart) == 0x100 &&
      (flags & (kFlagTableRead | kFlagStreamRead)) != kFlagTableRead) {
    return kPDFAPart1NotClassic;
  }
  // "%PDF-1.x", an end of line, then a comment of binary bytes; missing bytes count as text.
  uint8_t h[kHeaderBytes] = {};
  source->Seek(source, CKLStream::kSeekSet, 0);
  source->Read(source, h, kHeaderBytes);
  if (h[0] != '%' || h[9] != '%' || h[10] < 128 || (h[11] < 128 && h[12] < 128) || h[13] < 128) {
    return kPDFABadHeader;
  }
  if (id.IsNull() || !encrypt.IsNull()) return kPDFATrailer;
  CPDFObj fetched;
  const CPDFDict* catalog = CatalogForChange(fetched);
  if (catalog && catalog->Find("NeedsRendering")) return kPDFANeedsRendering;
  if (catalog && catalog->Find("AA")) return kPDFAActions;
  const bool intents = catalog && catalog->Find("OutputIntents");
  if (intents && !catalog->Find("Metadata")) return kPDFANoMetadata;
  // No intent with a profile was read at load, and none was added since.
  if (!intents || outputIntentColors == 0) return kPDFANoOutputIntent;
  return 0;
}
