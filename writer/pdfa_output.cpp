// PDF/A output: the GTS_PDFA1 output intent with its embedded RGB profile and the refreshed XMP
// metadata that a document gets before it is saved for PDF/A, and the pre-check of an opened file.
#include <cstring>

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

// The catalog dictionary: fetched into `fetched` when Root is a reference, else Root's own
// dictionary (changed in place). Null when it is no dictionary.
CPDFDict* CatalogOf(CPDFParser* store, CPDFObj& fetched) {
  if (store->root.tag == PDFOBJ_REF) {
    store->FetchObject(fetched, store->root.ref);
    return fetched.tag == PDFOBJ_DICT ? fetched.dict : nullptr;
  }
  return store->root.tag == PDFOBJ_DICT ? store->root.dict : nullptr;
}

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

// Appends our intent to the catalog's intents, keeping those it has; false when the profile
// stream cannot be made.
bool AddOutputIntent(CPDFParser* store, CPDFDict* catalog, const CPDFObj& current) {
  const int32_t profile = AddProfileStream(store);
  if (!profile) return false;
  CPDFDict intent;
  intent.SetName("Type", "OutputIntent");
  intent.SetName("S", "GTS_PDFA1");
  intent.SetString("OutputConditionIdentifier", kCondition, sizeof kCondition - 1);
  intent.SetString("Info", kCondition, sizeof kCondition - 1);
  intent.SetRef("DestOutputProfile", CPDFRef{profile, 0});
  CPDFObj item;
  item.SetDict(&intent);
  CPDFArray intents;
  if (current.tag == PDFOBJ_ARRAY) intents.CopyFrom(current.array);
  intents.Append(&item);
  catalog->SetArray("OutputIntents", &intents);
  return true;
}

}  // namespace

void CPDFParser::AddPDFAOutputIntent(int32_t force) {
  if (!force && !(flags & kFlagPDFAPart)) return;
  CPDFObj fetched;
  CPDFDict* catalog = CatalogOf(this, fetched);
  if (!catalog) return;
  CPDFObj intents;
  CopyResolved(this, intents, catalog->Find("OutputIntents"));
  // The document's own PDF/A intent and profile stay; ours is added only when it has none.
  if (!HasPDFAIntent(this, intents.tag == PDFOBJ_ARRAY ? intents.array : nullptr) &&
      AddOutputIntent(this, catalog, intents)) {
    outputIntentColors |= kIntentRGB;
  }
  // A declared part and conformance are carried over; only a document without both gets 1B.
  const bool declared = (flags & kFlagPDFAPart) && (flags & kFlagPDFAConformance);
  RefreshPDFAMetadata(catalog, declared ? 0 : 1);
  if (root.tag == PDFOBJ_REF) SetDictObj(root.ref.num, root.ref.gen, catalog);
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
  const CPDFDict* catalog = CatalogOf(this, fetched);
  if (catalog && catalog->Find("NeedsRendering")) return kPDFANeedsRendering;
  if (catalog && catalog->Find("AA")) return kPDFAActions;
  const bool intents = catalog && catalog->Find("OutputIntents");
  if (intents && !catalog->Find("Metadata")) return kPDFANoMetadata;
  // No intent with a profile was read at load, and none was added since.
  if (!intents || outputIntentColors == 0) return kPDFANoOutputIntent;
  return 0;
}
