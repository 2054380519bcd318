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
class CPDFAnnotBorder;
class CPDFAction;
class CPDFForm;
class CPDFGRender;
class CPDFParser;
class CKLStream;
class CKLXFDFWriter;

// What the caller of Draw gives: the rectangle to fill, and an optional callback asked first
// (a result with any of its upper 32 bits set suppresses the annotation).
struct CPDFAnnotDrawRect {
  typedef int64_t (*PreDraw)(void* context, class CPDFAnnot* annot, const CKLMatrix& matrix,
                             CPDFAnnotDrawRect* rect);
  CKLRect rect;
  PreDraw callback = nullptr;
  void* context = nullptr;
};

// What a default appearance string (DA) sets when it is run on a target that draws nothing:
// the fill colour as 0x00RRGGBB (black without a colour operator) and the font size (0 without
// a Tf above zero; bounded by the limits of appearance font sizes, so that a size written above
// zero that reads as 0, such as 1e-30, is the smallest one); autoSize when its Tf asks for size 0,
// a size fitted to the field; the resource name of the font its last Tf selects (empty without
// one). `resources` (or null) resolve its names.
struct KLDefaultAppearance {
  uint32_t rgb = 0;
  CKLFixed fontSize = 0;
  bool autoSize = false;
  CKLBytes fontName;
};
KLDefaultAppearance KLRunDefaultAppearance(const CKLBytes& da, class CPDFResources* resources);

// The Resources of stream dictionary `dict` written into it, each category (and ProcSet) too, so
// that the names a rebuild adds go into this stream's resources alone, never into ones another
// stream shares. False when they could not be written.
bool KLWriteResourcesDirect(CPDFParser* store, CPDFDict* dict);

// Where a page lists an annotation: the page object and the index in its Annots array.
struct CPDFAnnotPlace {
  CPDFRef page;
  int32_t index;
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
  // `place` (or null) tells where the page lists it, for an item written directly in Annots.
  static CPDFAnnot* Create(CPDFParser* store, CPDFAcroForm* form, const CPDFObj* value,
                           int64_t* actionBytes = nullptr, const struct CPDFAnnotPlace* place = nullptr);

  explicit CPDFAnnot(uint16_t typeCode);
  // Runs Clear, so that whatever a subtype's Clear left is released once more by the base.
  virtual ~CPDFAnnot();
  CPDFAnnot(const CPDFAnnot&) = delete;
  CPDFAnnot& operator=(const CPDFAnnot&) = delete;

  // Reads the common entries of the resolved dictionary.
  virtual void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict);
  // Releases the cached state; Rect, type, blend mode, the page reference, the popup link, the
  // appearance state, Rotate, the store and the form stay.
  virtual void Clear();
  // Draws the appearance form fitted to the rectangle, `matrix` mapping page space to device.
  virtual void Draw(CPDFGRender* target, const CKLMatrix& matrix, CPDFAnnotDrawRect* rect);

  // The setters below write the change into the annotation dictionary of the object store, so
  // that the next save keeps it, and change the cached value only when that write succeeded.
  // An annotation given as a direct dictionary (object number 0) cannot be written.

  // `argb` is 0xAARRGGBB; writes C [r g b] unless C reads as that colour already, and CA when the
  // alpha is new and every colour the annotation paints (an interior too) has it.
  virtual void SetColor(uint32_t argb);
  virtual void GetRect(CKLRect* out) const { *out = rect; }
  // Writes Rect; false for a locked annotation or when the write fails.
  virtual bool SetRect(const CKLRect& r);
  virtual int IsReadOnly() const { return flags & kReadOnly; }
  virtual void SetReadOnly(bool on);
  void SetLocked(bool on);
  // Invisible and Hidden together.
  void SetHidden(bool on);
  // Clears Invisible, Hidden and NoView, sets Print and removes CA.
  virtual void MakePrintable();
  // The texts: null from the subtypes that have none (then the setters answer false). A setter
  // takes `length` bytes of `data` as they are; null data removes the entry, a negative length
  // is refused.
  virtual const CKLBytes* GetSubject() const { return HasTexts() ? &subject : nullptr; }
  virtual bool SetSubject(const void* data, int32_t length) { return SetText(&subject, "Subj", data, length); }
  virtual const CKLBytes* GetContents() const { return HasTexts() ? &contents : nullptr; }
  virtual bool SetContents(const void* data, int32_t length) { return SetText(&contents, "Contents", data, length); }
  virtual const CKLBytes* GetTitle() const { return HasTexts() ? &title : nullptr; }
  virtual bool SetTitle(const void* data, int32_t length) { return SetText(&title, "T", data, length); }

  // --- Appearance construction (annots/annot_appearance.cpp) ---
  // An appearance made in memory only, for an annotation without one that is drawn anyway:
  // nothing of it, nor the rectangle its drawing chose, goes into the document until a change
  // stores the annotation dictionary (StoreDict), which stores them with it. False when the
  // annotation has an appearance or memory runs out.
  bool NewDrawnAppearance();
  // Before a change that redraws: a drawn-only appearance, or none (then an empty form with Rect
  // as BBox), becomes a stored AP N with what it shows, replacing any AP without one; one read
  // from the file becomes a copy of its own that AP points at, so that the stream (which a page's
  // content, other annotations or other states may use too) stays as it is for them. True when
  // the annotation now has a stored appearance that it alone shows.
  bool StoreDrawnAppearance();
  // A new empty appearance under AP N `name` (AP and N must be dictionaries); null otherwise.
  // The caller owns the form; the annotation's own appearance stays.
  CPDFForm* AddAppearanceState(const char* name);
  // The name ("gs00", "gs01", ...) of an ExtGState of the appearance form with ca and CA of
  // `alpha`: an existing one that sets those (at byte precision) and nothing else, else a new
  // one. Null when none can be had: no appearance, every name up to "gs999" taken, or the object or
  // resource entry could not be made. The name lives in the form's resources and stays valid
  // until they change again.
  const char* AddTransparencyState(uint8_t alpha) { return AddGraphicsState(alpha, nullptr, 0); }
  // As AddTransparencyState, with `dashCount` > 0 for a state that also sets that dash with
  // phase 0, and line cap and join 0.
  const char* AddGraphicsState(uint8_t alpha, const CKLFixed* dash, int32_t dashCount);
  static constexpr int32_t kMaxTransparencyStates = 1000;
  // From this alpha on an appearance is drawn opaque, without a graphics state.
  static constexpr uint8_t kOpaqueAlpha = 250;
  // The alpha a colour of `alpha` is drawn with.
  static constexpr uint8_t ShownAlpha(uint8_t alpha) { return alpha < kOpaqueAlpha ? alpha : 255; }
  // Adds `state` as a new object under the first name the appearance's ExtGState resources do not
  // hold among `firstName`, then "gs01", "gs02", ... up to gs<lastNumber>; the name, or null when
  // all are taken or the object or entry could not be made.
  const char* AddStateObject(const char* firstName, int32_t lastNumber, const CPDFObj& state);
  // Marks the annotation object and what it refers to (without P and Parent) for a save.
  virtual void MarkObjects(struct CPDFUsageMap* map);
  // The dictionary with references resolved, without P, AP, AS, StructParent, OC, Popup, IRT
  // and R, an RC stream as a string; false when the object is no dictionary.
  virtual bool ExportDict(CPDFDict* out) const;

  // --- XFDF export (annots/xfdf_export.cpp) ---
  // Writes the annotation as one element; 1 when it was written whole, 0 when the subtype has no
  // export or a write to `out` fell short.
  virtual int32_t ExportXFDF(int32_t /*pageNumber*/, CKLStream* /*out*/) { return 0; }
  // The subject and title attributes.
  void WriteXFDFSubjectTitle(CKLXFDFWriter& w) const;
  // The contents as rich text and the popup element; nothing without contents. Fails the writer
  // when the rich-text buffer cannot be had.
  void WriteXFDFPopup(int32_t pageNumber, CKLXFDFWriter& w) const;

  // --- What a host reads and changes through the document ---
  // The document decides which subtypes answer each property; these give where the value lives.
  // Stroke colour: C for the base (FreeText and Widget keep theirs elsewhere).
  virtual uint32_t StrokeColor() const { return color; }
  virtual void SetStrokeColor(uint32_t argb) { SetColor(argb); }
  // Interior colour (IC, a widget's background): false without one.
  virtual bool GetInteriorColor(uint32_t* /*argb*/) const { return false; }
  virtual bool SetInteriorColor(uint32_t /*argb*/) { return false; }
  // The border style; null for subtypes without one.
  virtual const CPDFAnnotBorder* Border() const { return nullptr; }
  // False, with nothing changed, for subtypes without a border or values the border refuses.
  virtual bool SetBorderWidth(float /*width*/) { return false; }
  virtual bool SetBorderDash(const float* /*values*/, int32_t /*count*/) { return false; }

  // Fills the draw rectangle as a highlight: the callback's colour when the record has a
  // callback, else the default highlight colour. Nothing when that colour's alpha is 0.
  static void FillHighlight(CPDFGRender* target, const CPDFAnnotDrawRect* rect, uint32_t argb);
  static constexpr uint32_t kHighlightColor = 0x200040FF;

  // The appearance state (AS), "" when there is none.
  const char* AppearanceState() const { return appearanceState.data ? appearanceState.AsText() : ""; }
  bool SetAppearanceState(const char* name);
  // Frees the state names; for n > 0 makes n empty ones. False when they cannot be had.
  bool ResizeStateNames(int32_t n);

  // The page's links: replies are Text annotations whose IRT names this one.
  bool AddReply(CPDFAnnot* reply) { return replies.Append(reply); }

  CPDFRef ref = {};
  // Where the page lists it ({0, 0} and -1 when not known); an item written directly in Annots
  // is found there, and becomes an object of its own on its first change.
  CPDFAnnotPlace place = {{0, 0}, -1};
  CKLRect rect;
  uint16_t type;
  uint16_t blendMode = 1;
  uint32_t color = 0xFF000000;  // 0xAARRGGBB
  CKLBytes contents;
  CKLBytes subject;
  CKLBytes title;
  CKLBytes modDate;  // M
  CPDFRef pageRef = {};
  CKLBytes name;     // NM
  CPDFRef popupRef = {};
  // The object number this annotation relates to: a Popup's Parent, a Text annotation's IRT.
  int32_t relatedNum = 0;
  CPDFAnnot* popup = nullptr;  // not owned; set by the page
  int32_t popupOpen = 0;  // a Popup's Open
  CKLArray<CPDFAnnot*> replies;  // not owned; set by the page
  CKLBytes appearanceState;
  // The keys of AP N when that is a state dictionary, in key order; `stateCount` is the number
  // of its entries as read.
  CKLArray<CKLBytes> stateNames;
  int16_t stateCount = 0;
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

 protected:
  // A detached copy of the annotation dictionary: the object's, or for a dictionary written
  // directly in the page's Annots the one there; false when there is none.
  bool FetchDict(CPDFObj& out) const;
  // Makes `dict` the stored value of the annotation object; a dictionary written directly in the
  // page's Annots first becomes an object of its own there. A drawn-only appearance is stored
  // with it, as AP N, with the rectangle it was drawn for unless `dict` changes Rect. False when
  // it cannot be stored.
  bool StoreDict(const CPDFDict* dict);
  // The colour of a C or IC array of 1 (gray), 3 (RGB) or 4 (CMYK) numbers as 0xFFRRGGBB; the
  // count it used, or 0 (`argb` untouched) for any other value.
  int32_t ColorFromArray(const CPDFObj* value, uint32_t* argb) const;
  // True when `key` of `dict` now holds a value of kind `tag` (a failed allocation leaves none).
  static bool Holds(const CPDFDict* dict, const char* key, int32_t tag);
  // v / 255 as the nearest fixed-point real; 255 gives exactly 1.0.
  static CKLFixed ByteToReal(uint32_t v);
  // Sets `key` of `dict` to [r g b] of `argb` unless it reads as that colour already, and CA to
  // `alpha` unless it reads as that opacity (no CA reads as opaque): an entry that holds the value
  // keeps the file's digits. `*changed` becomes true when an entry was written; false when an
  // entry could not be made.
  bool WriteColorEntry(CPDFDict* dict, const char* key, uint32_t argb, bool* changed) const;
  bool WriteOpacityEntry(CPDFDict* dict, uint8_t alpha, bool* changed) const;
  // Appends red, green and blue of `argb` as reals; false when they could not all be added.
  static bool RgbArray(uint32_t argb, CPDFArray* out);
  // Replaces the appearance content by an icon's `drawing` filled in `argb` (translucent below
  // alpha 250 through a graphics state when one can be had), with `box` as BBox.
  void SetIconContent(uint32_t argb, const char* drawing, const CKLRect& box);
  // True when the appearance is one this annotation drew itself (in memory, or stored by an edit),
  // so that nothing the file showed is lost when it is drawn again.
  bool ShowsOwnAppearance() const;
  // Sets BS of `dict` to `border`: the entries of its BS that read as the border already stay as
  // they are. False when an entry could not be made.
  bool SetBorderEntry(CPDFDict* dict, const CPDFAnnotBorder& border) const;
  // Writes F with `newFlags` and caches them; false when the write fails.
  bool WriteFlags(uint16_t newFlags);
  // Writes IC as the colour of `argb` (and CA when the stroke colour has its alpha), or removes
  // IC for an alpha of 0; on success `*interior` becomes `argb`, painted with its own alpha, and the
  // appearance is drawn again. False, with nothing changed, for a locked annotation or a failed
  // write.
  bool WriteInteriorColor(uint32_t argb, uint32_t* interior);
  // Draws the appearance the subtype generates again in its current colours and border (storing
  // one drawn only in memory); nothing for subtypes that generate none.
  virtual void Repaint() {}
  // Steps of Draw after its tests: the appearance form fitted onto the draw rectangle, drawn
  // under `matrix`; the target's states are reset afterwards.
  void DrawAppearance(CPDFGRender* target, const CKLMatrix& matrix, const CPDFAnnotDrawRect* rect);
  // The matrix that puts `box` (a form's BBox through its Matrix) onto the rectangle `onto`, as an
  // appearance is placed on its annotation; false for a box without area.
  static bool FitBox(const CKLRect& box, const CKLRect& onto, CKLMatrix* fit);
  // Draw of the subtypes that highlight their rectangle (Link, Screen): the pre-draw callback
  // first (it may suppress the annotation and gives the highlight colour); the appearance unless
  // Invisible or Hidden; then, when HighlightsRect answers true, the highlight under `matrix`.
  void DrawWithHighlight(CPDFGRender* target, const CKLMatrix& matrix, CPDFAnnotDrawRect* rect);
  virtual bool HighlightsRect() const { return false; }
  // Link, Screen and Widget: the action a click follows. `actionBytes` bounds what the actions
  // of one page hold together.
  virtual void LoadAction(const CPDFDict* dict, int64_t& actionBytes);
  // The element of a subtype in two halves around its own attributes: "<element ", position,
  // flags, opacity and colour of `argb`; then subject and title, ">\n", rich text and popup and
  // the end tag, answering 1 when everything reached the stream.
  void WriteXFDFHead(CKLXFDFWriter& w, const char* element, int32_t pageNumber, uint32_t argb) const;
  int32_t WriteXFDFTail(CKLXFDFWriter& w, const char* element, int32_t pageNumber) const;
  // The tail in two halves, for an element with children of its own between them: subject,
  // title and ">\n"; then rich text, popup and the end tag, answering as WriteXFDFTail.
  void WriteXFDFTagEnd(CKLXFDFWriter& w) const;
  int32_t WriteXFDFClose(CKLXFDFWriter& w, const char* element, int32_t pageNumber) const;
  // Both halves with the annotation's colour and `ownAttributes` (each ending with a blank; null
  // for none) between them.
  int32_t ExportXFDFElement(const char* element, int32_t pageNumber, CKLStream* out,
                            const char* ownAttributes) const;

 private:
  // Link, Popup, Movie, Widget, Screen, PrinterMark, TrapNet, Watermark and 3D have no
  // Subj, Contents or T of their own to show or change.
  bool HasTexts() const;
  bool SetText(CKLBytes* cached, const char* key, const void* data, int32_t length);
  void LoadStateNames(const CPDFDict* states);
  void LoadAppearance(const CPDFDict* dict);
  void LoadSignatureState(const CPDFDict* dict);
  void LoadRect(const CPDFDict* dict);
  // The rectangle of a Rect value with its sides in order; false, with `out` untouched, when the
  // value is no array.
  bool ReadRect(const CPDFObj* value, CKLRect* out) const;
  // The Annots item of a dictionary written directly in the page's list: the item at the page's
  // index, else (without one) the first equal to `match`. `page` and `list` hold what was
  // fetched; `listRef` is the list's own object ({0, 0} when the page holds it). Null when none.
  CPDFObj* ListedItem(CPDFObj& page, CPDFObj& list, CPDFRef& listRef, const CPDFDict* match) const;
  // Gives the direct dictionary an object number holding `dict`, replacing the item in Annots;
  // false, with nothing changed in the document, when it cannot be done.
  bool Adopt(const CPDFDict* dict);
  // StoreDict without the appearance, and with it (annots/annot_appearance.cpp).
  bool StoreDictValue(const CPDFDict* dict);
  bool StoreWithDrawnAppearance(const CPDFDict* dict);
  // The copy StoreDrawnAppearance makes of a stored appearance the annotation did not make
  // itself; false, with nothing changed, when it cannot be made.
  bool OwnAppearance();
  // Points the AP entry that shows the appearance (N, or N's entry of the state) at `copy`.
  bool PointAppearanceAt(const CPDFRef& copy);
  // The appearance stream this annotation made and alone shows (0: none yet).
  int32_t ownAppearanceNum_ = 0;
  void LoadColor(const CPDFDict* dict);
};
