// CPDFAnnotWidget: the annotation of an interactive-form field. It links itself to the field's
// record in the document's AcroForm (or makes one for itself), reads its appearance
// characteristics (MK), border and default appearance, repairs radio buttons whose two states
// look alike, and writes its own appearance for text fields and combo boxes whenever a setter
// changes what it shows.
#pragma once

#include <cstdint>

#include "annots/annot.h"
#include "annots/annot_border.h"
#include "core/array.h"
#include "core/bytes.h"
#include "core/fixed.h"
#include "core/pdf_obj.h"

class CPDFField;
class CPDFResources;
class CKLStrBuf;
template <class T>
struct CPDFResEntry;
class CPDFFont;

class CPDFAnnotWidget : public CPDFAnnot {
 public:
  CPDFAnnotWidget() : CPDFAnnot(kWidget) {}
  ~CPDFAnnotWidget() override { Clear(); }

  // Links the field, reads Q, MK (rotation, BC, BG), BS and the field's DA; repairs a radio
  // button whose On and Off appearances are the same bytes.
  void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict) override;
  // Unlinks the field record, or deletes it when the widget made it.
  void Clear() override;
  // The appearance, rebuilt first when an editable text field shows no text although it has a
  // value; a combo box's drop-down button; the highlight of a widget with a field or an action.
  void Draw(CPDFGRender* target, const CKLMatrix& matrix, CPDFAnnotDrawRect* rect) override;
  // The field's read-only flag; without a field, the annotation's own ReadOnly flag.
  int IsReadOnly() const override;
  void SetReadOnly(bool on) override;
  // Appearance streams equal to one already met are shared before the base marking.
  void MarkObjects(struct CPDFUsageMap* map) override;

  // The document's stroke colour is the border colour (BC), its fill colour the background (BG).
  uint32_t StrokeColor() const override { return borderColor; }
  void SetStrokeColor(uint32_t argb) override { SetBorderColor(argb); }
  bool GetInteriorColor(uint32_t* argb) const override;
  bool SetInteriorColor(uint32_t argb) override { return SetBackColor(argb) == 1; }
  const CPDFAnnotBorder* Border() const override { return &border; }
  // Need a field; the appearance is rebuilt (the field's value, DA and DR stay) and BS written.
  // False when BS could not be written or the value is refused.
  bool SetBorderWidth(float width) override;
  bool SetBorderDash(const float* values, int32_t count) override;
  // 1 when the appearance was rebuilt and MK written, else 0 (also without a field). The
  // field's value, DA and DR stay as they are.
  int32_t SetBorderColor(uint32_t argb);
  int32_t SetBackColor(uint32_t argb);
  // Whether the engine draws the field's appearance anew, as a change of its look needs: for text
  // fields and combo boxes. A list's rows, a button's caption, icon or states and a signature's
  // picture are the file's own.
  bool DrawsLookAnew() const;

  // Writes the normal appearance of a text field or combo box for `text` (a PDF text string),
  // the DA of field and widget and the field's value (annots/widget_appearance.cpp). DA keeps the
  // field's own font while that font shows every character the field can show (its value and
  // every option). 1 when the stream was written and the widget dictionary updated, else 0.
  int32_t BuildAppearance(const CKLBytes& text);
  // The same appearance for a value that is drawn, not changed: the field's DA and V, the form's
  // DR and the widget's AP stay as the file has them (the edit that follows points AP at it). 1
  // when the stream was written, else 0.
  int32_t BuildShownAppearance(const CKLBytes& text);
  // Writes the normal appearance of a list box: its options from TI down, one a row, the chosen
  // ones on a band; DA, V and DR stay as they are. 1 when the stream was written, else 0.
  int32_t BuildListAppearance();

  // Shows the Off state: AS /Off and the Off appearance of AP N when there is one.
  void ResetToOff();
  // The colour of `key` (BC, BG) of `dict` or of its MK: one gray, three RGB or four CMYK
  // numbers; any other value leaves `out` alone.
  void ReadMKColor(const char* key, uint32_t* out, const CPDFDict* dict) const;
  // Writes `key` as [r g b] into the MK of `dict` (an indirect MK is stored back; a missing one,
  // or one that is no dictionary, is made in `dict`) and drops `key` from `dict` itself; false
  // when the entry could not be made.
  bool WriteMKColor(const char* key, uint32_t argb, CPDFDict* dict) const;

  // MK R of 450 gives 90, -90 gives 270, 720 gives 0.
  static int32_t NormalizeRotation(int32_t degrees);
  // The turn of a normalized MK R of 90, 180 or 270 degrees; the identity for any other.
  static CKLMatrix QuarterTurn(int32_t degrees);
  static constexpr float kDefaultFontSize = 12.0f;

  uint32_t backColor = 0;    // BG, alpha 0: none
  uint32_t borderColor = 0;  // BC, alpha 0: none
  uint32_t textColor = 0;    // DA fill colour, alpha = opacity
  CKLFixed fontSize = -CKLFixed::kOne;
  // DA's Tf asks for size 0: text and combo appearances fit the size to the field.
  bool autoSize = false;
  // The resource name DA's Tf selects: the field's own font, looked up in DR.
  CKLBytes daFontName;
  CPDFAnnotBorder border;
  CPDFField* field = nullptr;
  bool fieldOwnedByForm = false;
  int32_t rotation = 0;  // MK R in 0..359
  int32_t quadding = 0;  // Q
  bool appearanceCreated = false;
  // The appearance the widget made draws the field's value; clear when it keeps the text of the
  // appearance the file gave it.
  bool drawsValue = false;
  // The new-text font once added, by its object: the widget keeps no pointer into resource maps
  // that a reload frees.
  CPDFRef fontRef = {0, 0};

 protected:
  // A widget with a field or an action is highlighted, also when hidden or without appearance.
  bool HighlightsRect() const override { return field || action; }

 private:
  void LinkField();
  void RunDefaultAppearance();
  void RepairRadio(const CPDFDict* dict);
  // The text a setter rebuilds with: the text value, or a combo box's chosen string.
  CKLBytes TextForBuild() const;
  bool WriteBorderStyle();
  // The appearance of a change of border or background (annots/widget_appearance.cpp): a text
  // field with a format action keeps the text its appearance shows, else the value is drawn. 1
  // when the stream was written, else 0.
  int32_t BuildLookAppearance();
  // The "/Tx BMC ... EMC" part of the appearance, placed for a new stream of the widget's
  // rectangle; false when it has none.
  bool WriteShownText(CKLStrBuf* out);
  // The matrix from the stored appearance's space to the new stream's (`box`, Matrix `space`),
  // both placed on the Rect; false when either box is empty or flat.
  bool ShownTextPlacement(const CKLRect& box, const CPDFObj& space, CKLMatrix* toBox) const;
  // The stream of background, border and `shown`; a new one unless the widget made one.
  int32_t BuildKeptTextAppearance(const CKLStrBuf& shown);
  // The resources of such a stream: the appearance's own, else DR's.
  bool KeptTextResources(CPDFObj* out) const;
  // Records the appearance made, so that the widget loaded anew shows it.
  void NoteAppearance(bool fromValue);
  int32_t SetMKColor(const char* key, uint32_t argb, uint32_t* member);

  // What StoredAppearanceShowsText found; unknown again when the widget is cleared.
  enum StoredText : int8_t { kUnjudged, kShowsText, kShowsNoText };
  StoredText storedText = kUnjudged;

  // Under NeedAppearances the widget makes what the file leaves to the reader: the appearance of
  // a text field with a value and none, and of every choice field. True when one was made.
  bool MakeNeededAppearance();
  // Under NeedAppearances the appearances made are the document's: AP points at the one made.
  // False when the dictionary could not be stored.
  bool StoreMadeAppearance();
  // The axes of the field's text on the page (no shift): MK's rotation, else the appearance's
  // Matrix.
  CKLMatrix TextAxes() const;
  // Whether the appearance read from the file shows any text, found once from the whole of it.
  bool StoredAppearanceShowsText(const CPDFAnnotDrawRect* drawRect);

  // Steps of BuildAppearance and BuildListAppearance (annots/widget_appearance.cpp). `edit` is
  // true when the field's value is set, so that DA, V and DR are written too.
  int32_t WriteValueAppearance(const CKLBytes& text, bool edit);
  bool BeginAppearance(const CKLArray<char16_t>& shown, bool edit, CKLStrBuf* da, CKLBytes* name,
                       CPDFResources** dr);
  CPDFResEntry<CPDFFont>* BeginContent(CKLStrBuf* content, CPDFResources* dr, const char* name);
  void BeginText(CKLStrBuf* content, const CKLStrBuf& da, CPDFResEntry<CPDFFont>* entry, CKLFixed size) const;
  int32_t EndAppearance(CKLStrBuf* content, const CKLStrBuf& da, bool edit);
  // The texts the field can show, one a line: `value`, and a choice field's options.
  bool ShowableTexts(const CKLArray<char16_t>& value, CKLArray<char16_t>* out) const;
  // A null `dr` stands for a form without DR.
  const char* ChooseFont(CPDFResources* dr, const CKLArray<char16_t>& shown, bool edit, CKLStrBuf* da);
  CPDFRef FontForStream(CPDFResources* dr, const char* name);
  CPDFRef NewTextFontRef();
  // The space of the widget's appearance: BBox [0 0 W H] and the Matrix entry (null for none).
  // The appearance the widget made keeps its own. A new one is drawn where the stored one was:
  // unless MK gives a rotation, under the stored one's Matrix where that turns or scales it, over
  // a BBox of the stored one's size; else over the Rect's size without a Matrix.
  void AppearanceSpace(CKLRect* box, CPDFObj* matrix) const;
  // [0 0 W H] of that space, in which background, border and text are laid out.
  CKLRect LayoutBox() const;
  bool CreateAppearance(const CPDFRef& font, const char* name, const CKLRect& box, const CPDFObj& matrix);
  // Makes the form XObject `formRef` the widget's appearance; false when it is no stream.
  bool UseAppearance(const CPDFRef& formRef);
  // Sets AP N of `dict` to the appearance the widget made, when it made one; false when the entry
  // could not be made.
  bool PointAPAtAppearance(CPDFDict* dict) const;
  CPDFResEntry<CPDFFont>* StreamFont(CPDFResources* dr, const char* name);
  void WriteBox(CKLStrBuf* content);
  CKLMatrix TextMatrix(CPDFResEntry<CPDFFont>* font, const char16_t* text, CKLFixed size) const;
  void WriteValue(CKLStrBuf* content, CPDFResEntry<CPDFFont>* font, char16_t* text, int32_t units,
                  CKLFixed size) const;
  // The size an auto-sized value is drawn at (annots/widget_appearance.cpp).
  CKLFixed FittedSize(CPDFResEntry<CPDFFont>* font, const char16_t* text) const;
  CKLFixed FittedLinesSize(CPDFResEntry<CPDFFont>* font, const char16_t* text) const;
};
