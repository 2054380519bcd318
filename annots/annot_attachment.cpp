#include "annots/annot_attachment.h"

#include <cstring>

#include "annots/xfdf_export.h"
#include "content/xobject.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "core/str_buf.h"

namespace {

struct AttachmentIcon {
  const char* name;
  int32_t width;
  int32_t height;
  // Filled with the current fill colour where the annotation colour shows, stroked in black.
  const char* drawing;
};

constexpr AttachmentIcon kIcons[CPDFAnnotFileAtt::kIconCount] = {
    // A pin standing on its point: the head, the neck and the collar filled, two rings across.
    {"PushPin", 14, 20,
     "0 G 0 i 0.61 w 4 M 1 j 0 J  "
     "7 0.5 m 7.6 9 l 12 9 l 12 10 l 9.5 12 l 9.5 16.5 l 11 17 l 11 19.5 l 3 19.5 l 3 17 l 4.5 16.5 l "
     "4.5 12 l 2 10 l 2 9 l 6.4 9 l h B 0.20 w 4.5 16.5 m 9.5 16.5 l S 4.5 12 m 9.5 12 l S"},
    // A white chart with four black bars, and the same bars in the colour half a unit above them.
    {"Graph", 20, 20,
     "0 G 0 i 0.39 w 4 M 1 j 0 J  "
     "q 1 g 0.5 0.5 m 19.5 0.5 l 19.5 19.5 l 0.5 19.5 l h B 0 g "
     "3.5 2.5 m 6 2.5 l 6 7.5 l 3.5 7.5 l h 7.5 2.5 m 10 2.5 l 10 13.5 l 7.5 13.5 l h "
     "11.5 2.5 m 14 2.5 l 14 10.5 l 11.5 10.5 l h 15.5 2.5 m 18 2.5 l 18 15.5 l 15.5 15.5 l h f Q "
     "3 3 m 5.5 3 l 5.5 8 l 3 8 l h 7 3 m 9.5 3 l 9.5 14 l 7 14 l h "
     "11 3 m 13.5 3 l 13.5 11 l 11 11 l h 15 3 m 17.5 3 l 17.5 16 l 15 16 l h B"},
    // The wire of a clip as one outline: three straight runs joined by half circles.
    {"Paperclip", 7, 17,
     "0 G 0 i 0.59 w 4 M 1 j 0 J  "
     "4.15 5 m 4.15 4.8067 4.3067 4.65 4.5 4.65 c 4.6933 4.65 4.85 4.8067 4.85 5 c 4.85 12 l "
     "4.85 12.7456 4.2456 13.35 3.5 13.35 c 2.7544 13.35 2.15 12.7456 2.15 12 c 2.15 3 l "
     "2.15 1.8402 3.0902 0.9 4.25 0.9 c 5.4098 0.9 6.35 1.8402 6.35 3 c 6.35 14 l "
     "6.35 15.574 5.074 16.85 3.5 16.85 c 1.926 16.85 0.65 15.574 0.65 14 c 0.65 5 l "
     "0.65 4.8067 0.8067 4.65 1 4.65 c 1.1933 4.65 1.35 4.8067 1.35 5 c 1.35 14 l "
     "1.35 15.1874 2.3126 16.15 3.5 16.15 c 4.6874 16.15 5.65 15.1874 5.65 14 c 5.65 3 l "
     "5.65 2.2268 5.0232 1.6 4.25 1.6 c 3.4768 1.6 2.85 2.2268 2.85 3 c 2.85 12 l "
     "2.85 12.359 3.141 12.65 3.5 12.65 c 3.859 12.65 4.15 12.359 4.15 12 c h B"},
    // A label pointing left with a round hole (running against the outline, so the fill leaves
    // it open), three lines of text and a string hanging from the hole.
    {"Tag", 20, 17,
     "0 G 0 i 0.59 w 4 M 1 j 0 J  "
     "1 8.5 m 6 14 l 19 14 l 19 3 l 6 3 l h 6.7 8.5 m 6.7 9.1627 6.1627 9.7 5.5 9.7 c "
     "4.8373 9.7 4.3 9.1627 4.3 8.5 c 4.3 7.8373 4.8373 7.3 5.5 7.3 c 6.1627 7.3 6.7 7.8373 6.7 8.5 c h f "
     "1 8.5 m 6 14 l 19 14 l 19 3 l 6 3 l h 6.7 8.5 m 6.7 9.1627 6.1627 9.7 5.5 9.7 c "
     "4.8373 9.7 4.3 9.1627 4.3 8.5 c 4.3 7.8373 4.8373 7.3 5.5 7.3 c 6.1627 7.3 6.7 7.8373 6.7 8.5 c h S "
     "0 g 9 10.2 m 17 10.2 l 17 10.8 l 9 10.8 l h 9 8.2 m 17 8.2 l 17 8.8 l 9 8.8 l h "
     "9 6.2 m 17 6.2 l 17 6.8 l 9 6.8 l h f 5.5 8.5 m 3.5 7 2.5 4 0.8 1 c S"},
};

bool InIconRange(int32_t icon) { return icon >= 0 && icon < CPDFAnnotFileAtt::kIconCount; }

// The icon a Name value selects: only a name picks one, and PushPin or any other gives 0.
int32_t IconOfName(CPDFParser* store, const CPDFObj* value) {
  CPDFObj name;
  CPDFParser::CopyResolved(store, name, value);
  if (name.tag != PDFOBJ_NAME) return CPDFAnnotFileAtt::kPushPin;
  for (int32_t i = 1; i < CPDFAnnotFileAtt::kIconCount; ++i) {
    if (std::strcmp(name.name, kIcons[i].name) == 0) return i;
  }
  return CPDFAnnotFileAtt::kPushPin;
}

// The first name of a file reference that is not empty, in the order the export prefers.
const CKLBytes* ExportedFileName(const CPDFFileSpec& file) {
  const CKLBytes* names[] = {&file.fileName, &file.dosName, &file.macName, &file.unixName};
  for (const CKLBytes* name : names) {
    if (name->length > 0) return name;
  }
  return nullptr;
}

}  // namespace

const char* CPDFAnnotFileAtt::IconName(int32_t i) { return InIconRange(i) ? kIcons[i].name : nullptr; }

const char* CPDFAnnotFileAtt::IconDrawing(int32_t i) { return InIconRange(i) ? kIcons[i].drawing : nullptr; }

CKLRect CPDFAnnotFileAtt::IconBox(int32_t i) {
  if (!InIconRange(i)) i = kPushPin;
  return CKLRect{0, 0, kIcons[i].width * CKLFixed::kOne, kIcons[i].height * CKLFixed::kOne};
}

void CPDFAnnotFileAtt::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  CPDFAnnot::Load(parser, form, dict);
  file.Load(store, dict->Find("FS"));
  icon = IconOfName(store, dict->Find("Name"));
  if (!appearance && NewDrawnAppearance()) SetIconContent(color, IconDrawing(icon), IconBox(icon));
}

void CPDFAnnotFileAtt::Clear() {
  file.Clear();
  file.kind = CPDFFileSpec::kNotLoaded;
  icon = kPushPin;
  CPDFAnnot::Clear();
}

void CPDFAnnotFileAtt::SetColor(uint32_t argb) {
  if (!StoreDrawnAppearance()) return;
  SetIconContent(argb, IconDrawing(icon), IconBox(icon));
  CPDFAnnot::SetColor(argb);
}

const CPDFStreamObj* CPDFAnnotFileAtt::ExportableStream() const {
  if (file.kind != CPDFFileSpec::kDict && file.kind != CPDFFileSpec::kStream) return nullptr;
  if (file.embeddedFile.tag != PDFOBJ_STREAM) return nullptr;
  const CPDFStreamObj* stream = file.embeddedFile.stream;
  // The element declares FlateDecode: any other encoding, or a chain, cannot be described.
  CPDFObj filter;
  CPDFParser::CopyResolved(store, filter, stream->dict.Find("Filter"));
  return filter.IsName("FlateDecode") ? stream : nullptr;
}

bool CPDFAnnotFileAtt::WriteHexData(CKLXFDFWriter& w, const CPDFStreamObj* stream) const {
  // The bytes as the file compressed them, without the document's encryption: ciphertext would
  // not inflate anywhere else.
  int32_t length = 0;
  uint8_t* data = store->ReadPlainStream(stream, &length);
  if (!data) return false;
  static const char kHex[] = "0123456789ABCDEF";
  char piece[kHexPiece];
  int32_t filled = 0;
  for (int32_t i = 0; i < length && w.ok; ++i) {
    piece[filled++] = kHex[data[i] >> 4];
    piece[filled++] = kHex[data[i] & 0xF];
    if (filled == kHexPiece) {
      w.Write(piece, filled);
      filled = 0;
    }
  }
  w.Write(piece, filled);
  KLFree(data);
  return true;
}

int32_t CPDFAnnotFileAtt::ExportXFDF(int32_t pageNumber, CKLStream* out) {
  const CPDFStreamObj* stream = ExportableStream();
  if (!stream || !store) return 0;
  CKLXFDFWriter w(out);
  w.Write("<fileattachment ");
  w.Position(pageNumber, rect);
  w.Flags(flags);
  w.Color("color", color);
  w.TextAttribute("file", ExportedFileName(file));
  if (icon != kPushPin) w.Attribute("icon", IconName(icon));
  WriteXFDFSubjectTitle(w);
  w.Write(">\n<data MODE=\"raw\" encoding=\"hex\" filter=\"FlateDecode\">\n");
  if (!WriteHexData(w, stream)) w.ok = false;
  w.Write("\n</data>\n");
  WriteXFDFPopup(pageNumber, w);
  w.Write("</fileattachment>\n");
  return w.ok ? 1 : 0;
}

void CPDFAnnotSound::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  CPDFAnnot::Load(parser, form, dict);
  CPDFParser::CopyResolved(store, sound, dict->Find("Sound"));
  // The sampling parameters are entries of the sound stream; any other value keeps the defaults.
  const CPDFDict* params = sound.tag == PDFOBJ_STREAM ? &sound.stream->dict : nullptr;
  auto find = [params](const char* key) { return params ? params->Find(key) : nullptr; };
  rate = CPDFParser::GetInt(store, find("R"), 0);
  channels = CPDFParser::GetInt(store, find("C"), 0);
  if (channels < 1) channels = 1;
  bitsPerSample = CPDFParser::GetInt(store, find("B"), 0);
  if (bitsPerSample == 0) bitsPerSample = 8;
  CPDFObj e;
  CPDFParser::CopyResolved(store, e, find("E"));
  encoding = e.IsName("Signed") ? kSigned : e.IsName("muLaw") ? kMuLaw : e.IsName("ALaw") ? kALaw : kRaw;
}
