// CPDFAnnotFileAtt and CPDFAnnotSound: the annotations that carry embedded data. A file
// attachment keeps its file reference (FS) and one of four icons, draws the icon in its colour
// when the dictionary has no appearance, and exports the embedded file's compressed bytes in
// hexadecimal. A sound keeps its Sound stream and the stream's sampling parameters; it is
// neither drawn by the engine nor played.
#pragma once

#include <cstdint>

#include "annots/annot.h"
#include "core/file_reference.h"
#include "core/pdf_obj.h"

class CPDFAnnotFileAtt : public CPDFAnnot {
 public:
  enum : int32_t { kPushPin = 0, kGraph, kPaperclip, kTag, kIconCount };

  CPDFAnnotFileAtt() : CPDFAnnot(kFileAttachment) {}
  ~CPDFAnnotFileAtt() override { Clear(); }

  // The base entries, FS and Name; without an appearance, the icon in the annotation colour.
  void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict) override;
  void Clear() override;
  // Draws the icon in the colour (translucent through an ExtGState when alpha is below 250) into
  // the icon's own box, which the appearance maps onto Rect, then writes C and CA. Nothing
  // without an appearance form.
  void SetColor(uint32_t argb) override;
  bool ExportDict(CPDFDict* /*out*/) const override { return false; }
  // The element "fileattachment" with the embedded file's bytes as one line of hexadecimal
  // digits; 0 with nothing written when there is no embedded file stream or it is compressed
  // otherwise than with FlateDecode alone.
  int32_t ExportXFDF(int32_t pageNumber, CKLStream* out) override;

  // The name of an icon (PushPin, Graph, Paperclip, Tag); its drawing and box.
  static const char* IconName(int32_t icon);
  static const char* IconDrawing(int32_t icon);
  static CKLRect IconBox(int32_t icon);

  // The hexadecimal digits reach the stream in pieces of this many.
  static constexpr int32_t kHexPiece = 252;

  CPDFFileSpec file;  // FS
  int32_t icon = kPushPin;

 private:
  // The embedded file's stream dictionary when it can be exported, else null.
  const CPDFStreamObj* ExportableStream() const;
  bool WriteHexData(CKLXFDFWriter& w, const CPDFStreamObj* stream) const;
};

class CPDFAnnotSound : public CPDFAnnot {
 public:
  enum : int32_t { kRaw = 0, kSigned, kMuLaw, kALaw };

  CPDFAnnotSound() : CPDFAnnot(kSound) {}

  // The base entries, then Sound (resolved) and the R, C, B and E entries of its stream.
  void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict) override;
  bool ExportDict(CPDFDict* /*out*/) const override { return false; }

  CPDFObj sound;          // the resolved Sound value, normally a stream
  int32_t rate = 0;       // samples per second
  int32_t channels = 1;
  int32_t bitsPerSample = 8;
  int32_t encoding = kRaw;
};
