// The annotations the engine reads but neither edits nor builds appearances for: Caret,
// PrinterMark, TrapNet and Watermark, which keep only the common entries, and the media
// annotations Movie, Screen, 3D and RichMedia, which keep what their media need so that callers
// can reach it; nothing is played. All are drawn from the appearances they bring, and none is
// exported.
#pragma once

#include <cstdint>
#include <memory>

#include "annots/annot.h"
#include "core/array.h"
#include "core/bytes.h"
#include "core/file_reference.h"
#include "core/name_tree.h"
#include "core/pdf_obj.h"

class CPDFAnnotPassive : public CPDFAnnot {
 public:
  explicit CPDFAnnotPassive(uint16_t typeCode) : CPDFAnnot(typeCode) {}
  bool ExportDict(CPDFDict* /*out*/) const override { return false; }
};

class CPDFAnnotCaret final : public CPDFAnnotPassive {
 public:
  CPDFAnnotCaret() : CPDFAnnotPassive(kCaret) {}
};

class CPDFAnnotPrintMark final : public CPDFAnnotPassive {
 public:
  CPDFAnnotPrintMark() : CPDFAnnotPassive(kPrinterMark) {}
};

class CPDFAnnotTrapnet final : public CPDFAnnotPassive {
 public:
  CPDFAnnotTrapnet() : CPDFAnnotPassive(kTrapNet) {}
};

class CPDFAnnotWatermark final : public CPDFAnnotPassive {
 public:
  CPDFAnnotWatermark() : CPDFAnnotPassive(kWatermark) {}
};

class CPDFAnnotMovie final : public CPDFAnnotPassive {
 public:
  CPDFAnnotMovie() : CPDFAnnotPassive(kMovie) {}
  ~CPDFAnnotMovie() override { Clear(); }

  // The base entries, then the F of Movie when both are dictionaries (a file named by a bare
  // string is not kept).
  void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict) override;
  void Clear() override;

  CPDFFileSpec movieFile;
};

// The action (A) is read by the base, as for links.
class CPDFAnnotScreen final : public CPDFAnnotPassive {
 public:
  CPDFAnnotScreen() : CPDFAnnotPassive(kScreen) {}
  ~CPDFAnnotScreen() override { Clear(); }

  // Deletes the action, then the base Clear.
  void Clear() override;
  // The pre-draw callback first (it may suppress the screen and gives the highlight colour);
  // the appearance unless Invisible or Hidden; then, for a Rendition action, the highlight over
  // the rectangle, also when the screen is hidden or has no appearance.
  void Draw(CPDFGRender* target, const CKLMatrix& matrix, CPDFAnnotDrawRect* rect) override;

 protected:
  bool HighlightsRect() const override;
};

class CPDFAnnot3D final : public CPDFAnnotPassive {
 public:
  CPDFAnnot3D() : CPDFAnnotPassive(k3D) {}
  ~CPDFAnnot3D() override { Clear(); }

  // The base entries, then the 3D stream: 3DD itself, or the 3DD of a 3D reference dictionary.
  void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict) override;
  void Clear() override;

  CPDFObj stream3D;  // a stream, or null
};

// One instance of a RichMedia configuration.
struct CPDFRichMediaInstance {
  enum : int32_t { kOther = -1, kVideo = 0, kSound, kFlash, k3D };

  int32_t subtype = kOther;  // the configuration's
  std::unique_ptr<CPDFFileSpec> asset;
  CKLBytes flashVars;
};

class CPDFAnnotRichmedia final : public CPDFAnnotPassive {
 public:
  CPDFAnnotRichmedia() : CPDFAnnotPassive(kRichMedia) {}
  ~CPDFAnnotRichmedia() override { Clear(); }

  // The base entries, the assets and the instances of every configuration, in file order, and
  // which configuration the activation names.
  void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict) override;
  void Clear() override;

  // FlashVars given as a stream are cut at this many decoded bytes.
  static constexpr int64_t kMaxFlashVars = 1048576;

  int32_t activeConfiguration = 0;
  CPDFNameTree assets;
  CKLArray<CPDFRichMediaInstance> instances;

 private:
  // Adds the instances of one item of Configurations.
  void LoadConfiguration(const CPDFObj* item);
  void LoadFlashVars(const CPDFObj* params, CKLBytes& out);

  // What this annotation has read so far, against the bounds of kl_limits.
  int64_t entriesRead_ = 0;
  int64_t flashVarsBytes_ = 0;
};
