// CPDFAnnot: one annotation of a page, made by the factory from an item of the page's Annots
// array when the page's content is first locked. The base reads the entries every subtype shares
// and draws the normal appearance form onto the annotation rectangle; the subtypes' own entries
// and appearance builders are added by the annotation code.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/bytes.h"
#include "core/matrix.h"
#include "core/pdf_obj.h"
#include "core/rect.h"

class CPDFAcroForm;
class CPDFAction;
class CPDFForm;
class CPDFGRender;
class CPDFParser;

// What the caller of Draw gives: the rectangle to fill, and an optional callback asked first
// (a result with any of its upper 32 bits set suppresses the annotation).
struct CPDFAnnotDrawRect {
  typedef int64_t (*PreDraw)(void* context, class CPDFAnnot* annot, const CKLMatrix& matrix,
                             CPDFAnnotDrawRect* rect);
  CKLRect rect;
  PreDraw callback = nullptr;
  void* context = nullptr;
};

class CPDFAnnot {
 public:
  // Type codes, in the order of the PDF subtypes; 0 for any other subtype.
  enum : uint16_t {
    kOther = 0, kText, kLink, kFreeText, kLine, kSquare, kCircle, kPolygon, kPolyLine, kHighlight,
    kUnderline, kSquiggly, kStrikeOut, kStamp, kCaret, kInk, kPopup, kFileAttachment, kSound,
    kMovie, kWidget, kScreen, kPrinterMark, kTrapNet, kWatermark, k3D, kRichMedia,
  };
  // Annotation flags (F).
  enum : uint16_t {
    kInvisible = 0x1,
    kHidden = 0x2,
    kPrint = 0x4,
    kNoZoom = 0x8,
    kNoRotate = 0x10,
    kNoView = 0x20,
    kReadOnly = 0x40,
    kLocked = 0x80,
  };

  // An annotation for one Annots item (a reference or a dictionary), loaded; null when the item
  // is no dictionary or has no Subtype name. The annotations of one page pass one `actionBytes`,
  // so that their actions share one bound on what they hold (links that all name one large
  // script do not decode it once each).
  static CPDFAnnot* Create(CPDFParser* store, CPDFAcroForm* form, const CPDFObj* value,
                           int64_t* actionBytes = nullptr);

  explicit CPDFAnnot(uint16_t typeCode);
  virtual ~CPDFAnnot();
  CPDFAnnot(const CPDFAnnot&) = delete;
  CPDFAnnot& operator=(const CPDFAnnot&) = delete;

  // Reads the common entries of the resolved dictionary.
  virtual void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict);
  // Draws the appearance form fitted to the rectangle, `matrix` mapping page space to device.
  virtual void Draw(CPDFGRender* target, const CKLMatrix& matrix, CPDFAnnotDrawRect* rect);
  virtual void GetRect(CKLRect* out) const { *out = rect; }

  // The page's links: replies are Text annotations whose IRT names this one.
  bool AddReply(CPDFAnnot* reply) { return replies.Append(reply); }

  CPDFRef ref = {};
  CKLRect rect;
  uint16_t type;
  uint16_t blendMode = 1;
  uint32_t color = 0xFF000000;  // 0xAARRGGBB
  CKLBytes contents;
  CKLBytes subject;
  CKLBytes title;
  CPDFRef pageRef = {};
  CPDFRef popupRef = {};
  // The object number this annotation relates to: a Popup's Parent, a Text annotation's IRT.
  int32_t relatedNum = 0;
  CPDFAnnot* popup = nullptr;  // not owned; set by the page
  CKLArray<CPDFAnnot*> replies;  // not owned; set by the page
  int16_t rotate = 0;
  uint16_t flags = 0;
  CPDFParser* store = nullptr;
  CPDFForm* appearance = nullptr;  // owned; the normal appearance
  CPDFAcroForm* acroForm = nullptr;
  // A Widget of a signature field (FT Sig) without a signature value (V no dictionary with an
  // entry); FT and V are inherited through the field's Parent chain.
  bool unsignedSignature = false;
  // Link, Screen and Widget: the action chain (owned) a click follows; A, else a Link's Dest or
  // a Widget's AA D.
  CPDFAction* action = nullptr;

 private:
  void LoadAppearance(const CPDFDict* dict);
  void LoadSignatureState(const CPDFDict* dict);
  void LoadColor(const CPDFDict* dict);
  void LoadAction(const CPDFDict* dict, int64_t& actionBytes);
};
