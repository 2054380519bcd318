/*
 * Reads the media entries of Movie, Screen, 3D and RichMedia annotations and releases them again.
 * Each Load runs the base first, then resolves its own entries through `store`; an entry of an
 * unexpected type is skipped, not reported. RichMedia goes furthest: Load finds the active
 * configuration, LoadConfiguration turns each listed instance into an element of `instances`, and
 * LoadFlashVars fills in its variables. Two running totals bound that work for the whole
 * annotation, and Clear resets them.
 */
#include "annots/annot_passive.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/action.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "filters/pdf_stream.h"
#include "render/render_target.h"

namespace {

// A missing Subtype, or a name other than these four, gives kOther; the instances are still
// loaded.
int32_t ConfigurationSubtype(CPDFParser* store, const CPDFObj* value) {
  CPDFObj name;
  CPDFParser::CopyResolved(store, name, value);
  return name.IsName("Video")   ? CPDFRichMediaInstance::kVideo
         : name.IsName("Sound") ? CPDFRichMediaInstance::kSound
         : name.IsName("Flash") ? CPDFRichMediaInstance::kFlash
         : name.IsName("3D")    ? CPDFRichMediaInstance::k3D
                                : CPDFRichMediaInstance::kOther;
}

}  // namespace

void CPDFAnnotMovie::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  CPDFAnnotPassive::Load(parser, form, dict);
  CPDFObj movie, file;
  CPDFParser::CopyResolved(store, movie, dict->Find("Movie"));
  if (movie.tag != PDFOBJ_DICT) return;
  CPDFParser::CopyResolved(store, file, movie.dict->Find("F"));
  if (file.tag == PDFOBJ_DICT) movieFile.Load(store, &file);
}

void CPDFAnnotMovie::Clear() {
  movieFile.Clear();
  // Set explicitly, so that a cleared annotation reads as having no movie file loaded.
  movieFile.kind = CPDFFileSpec::kNotLoaded;
  CPDFAnnotPassive::Clear();
}

void CPDFAnnotScreen::Clear() {
  delete action;
  // Nulled because the destructor calls Clear again; deleting null does nothing.
  action = nullptr;
  CPDFAnnotPassive::Clear();
}

void CPDFAnnotScreen::Draw(CPDFGRender* target, const CKLMatrix& matrix, CPDFAnnotDrawRect* drawRect) {
  DrawWithHighlight(target, matrix, drawRect);
}

bool CPDFAnnotScreen::HighlightsRect() const { return action && action->type == CPDFAction::kRendition; }

void CPDFAnnot3D::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  CPDFAnnotPassive::Load(parser, form, dict);
  CPDFParser::CopyResolved(store, stream3D, dict->Find("3DD"));
  if (stream3D.tag == PDFOBJ_DICT) {
    // A 3D reference dictionary: its own 3DD holds the stream.
    CPDFObj referenced;
    // Resolved into a separate object because the dictionary being searched belongs to `stream3D`,
    // which the move then replaces.
    CPDFParser::CopyResolved(store, referenced, stream3D.dict->Find("3DD"));
    stream3D = std::move(referenced);
  }
  // Only one level is followed: a nested 3DD that is again a dictionary ends up cleared here.
  if (stream3D.tag != PDFOBJ_STREAM) stream3D.Clear();
}

void CPDFAnnot3D::Clear() {
  stream3D.Clear();
  CPDFAnnotPassive::Clear();
}

void CPDFAnnotRichmedia::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  CPDFAnnotPassive::Load(parser, form, dict);
  CPDFObj content, settings, activation, assetsDict;
  CPDFParser::CopyResolved(store, content, dict->Find("RichMediaContent"));
  CPDFParser::CopyResolved(store, settings, dict->Find("RichMediaSettings"));
  if (settings.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(store, activation, settings.dict->Find("Activation"));
  // The active configuration is named by reference; its number is matched against the list.
  const CPDFObj* active = activation.tag == PDFOBJ_DICT ? activation.dict->Find("Configuration") : nullptr;
  // Stays 0 when no reference is given; 0 is never the number of an object in use, so it can stand
  // for "none".
  const int32_t activeNum = active && active->tag == PDFOBJ_REF ? active->ref.num : 0;
  if (content.tag != PDFOBJ_DICT) return;
  CPDFParser::CopyResolved(store, assetsDict, content.dict->Find("Assets"));
  CPDFObj held;
  const CPDFArray* configurations = CPDFParser::GetArray(store, content.dict->Find("Configurations"), held);
  if (assetsDict.tag != PDFOBJ_DICT || !configurations || configurations->count == 0) return;
  assets.LoadDict(store, assetsDict.dict);
  for (int32_t i = 0; i < configurations->count; ++i) {
    const CPDFObj* item = configurations->At(i);
    // An index into Configurations, not into `instances`. The last match wins: with references 12,
    // 15, 15 and active number 15 the result is 2. Without a match it stays 0.
    if (activeNum != 0 && item->tag == PDFOBJ_REF && item->ref.num == activeNum) activeConfiguration = i;
    LoadConfiguration(item);
  }
}

void CPDFAnnotRichmedia::LoadConfiguration(const CPDFObj* item) {
  // Configurations and instances share one count, so a configuration with three instances uses
  // four entries. Entries that turn out not to be dictionaries count too.
  if (++entriesRead_ > kl_limits::kMaxRichMediaEntries) return;
  CPDFObj configuration;
  CPDFParser::CopyResolved(store, configuration, item);
  if (configuration.tag != PDFOBJ_DICT) return;
  const int32_t subtype = ConfigurationSubtype(store, configuration.dict->Find("Subtype"));
  CPDFObj held;
  const CPDFArray* list = CPDFParser::GetArray(store, configuration.dict->Find("Instances"), held);
  if (!list) return;
  for (int32_t i = 0; i < list->count && ++entriesRead_ <= kl_limits::kMaxRichMediaEntries; ++i) {
    CPDFObj entry;
    CPDFParser::CopyResolved(store, entry, list->At(i));
    if (entry.tag != PDFOBJ_DICT) continue;
    // Allocated before the slot, so that running out of memory never leaves an instance without
    // its asset.
    auto* asset = new (std::nothrow) CPDFFileSpec;
    CPDFRichMediaInstance* instance = asset ? instances.AppendSlot() : nullptr;
    if (!instance) {
      delete asset;
      return;
    }
    instance->subtype = subtype;
    instance->asset.reset(asset);
    asset->Load(store, entry.dict->Find("Asset"));
    LoadFlashVars(entry.dict->Find("Params"), instance->flashVars);
  }
}

void CPDFAnnotRichmedia::LoadFlashVars(const CPDFObj* params, CKLBytes& out) {
  CPDFObj dict, vars;
  CPDFParser::CopyResolved(store, dict, params);
  if (dict.tag != PDFOBJ_DICT) return;
  CPDFParser::CopyResolved(store, vars, dict.dict->Find("FlashVars"));
  // What is left for this instance: the smaller of its own cap and the annotation's remaining
  // total.
  const int64_t room = std::min(kMaxFlashVars, kl_limits::kMaxRichMediaFlashVars - flashVarsBytes_);
  if (vars.tag == PDFOBJ_STRING) {
    // A string is kept whole or not at all, while a stream is cut. With 1048576 bytes of room,
    // 1048577 bytes leave a string out but keep a stream's first 1048576.
    if (vars.str.length <= room) out.Copy(&vars.str);
  } else if (vars.tag == PDFOBJ_STREAM && room > 0) {
    CPDFStream* stage = store->OpenStream(vars.stream);
    if (!stage) return;
    int64_t length = room;  // the size hint: reading stops at the cut, not before it
    uint8_t* data = CPDFStream::ReadAll(stage, room, &length);
    delete stage;
    // Limiting to `room` comes before the cast, so the length fits 32 bits.
    if (data) out.Set(data, static_cast<int32_t>(std::min(length, room)));
    KLFree(data);
  }
  // Charges what was kept, not what the file offered, so `room` cannot become negative for the
  // next instance.
  flashVarsBytes_ += out.length;
}

void CPDFAnnotRichmedia::Clear() {
  instances.Clear();
  assets.Clear();
  activeConfiguration = 0;
  entriesRead_ = 0;
  flashVarsBytes_ = 0;
  CPDFAnnotPassive::Clear();
}
