// CPDFField: one node of an interactive form's field tree, read from a field dictionary and its
// Kids. FT and Ff pass down to kids that lack them; V falls back to the parent's V, then to DV.
// The few writers (value, DA, read-only) change the field dictionary in the object store, so that
// the next save keeps the change.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/bytes.h"
#include "core/pdf_obj.h"

class CPDFAnnotWidget;
class CPDFGRender;
class CPDFParser;
struct CKLMatrix;
struct CPDFAnnotDrawRect;
class CPDFSignature;

// One Opt item: a plain string fills only the export text.
struct CPDFFieldOption {
  CKLBytes exportText;
  CKLBytes displayText;
};

// What few fields have, kept apart so that the record of a plain field stays small (a form may
// hold a million): a choice field's options and selection, a signature field's Lock and
// signature dictionary.
struct CPDFFieldExtras {
  CPDFFieldExtras() = default;
  ~CPDFFieldExtras();
  CPDFFieldExtras(const CPDFFieldExtras&) = delete;
  CPDFFieldExtras& operator=(const CPDFFieldExtras&) = delete;

  CKLArray<CPDFFieldOption> options;  // Opt
  CKLArray<int32_t> selected;  // I
  CPDFObj lock;  // Lock, its referenced Fields array copied in
  CPDFSignature* signature = nullptr;  // owned; of a V that is a dictionary
};

class CPDFField {
 public:
  // Field types.
  enum : uint8_t { kNone = 0, kButton, kText, kChoice, kSignature };
  // Field flags (Ff) the form code tests.
  enum : uint32_t {
    kReadOnly = 0x1,
    kMultiline = 0x1000,
    kPassword = 0x2000,
    kRadio = 0x8000,
    kPushbutton = 0x10000,
    kCombo = 0x20000,
    kComb = 0x1000000,
  };
  // XFA binding kinds.
  enum : uint16_t { kXFANone = 0, kXFASubmit = 1, kXFAReset = 2 };
  // Deepest field nesting read; deeper kids are not loaded.
  static constexpr int32_t kMaxDepth = 100;

  CPDFField() = default;
  virtual ~CPDFField();
  CPDFField(const CPDFField&) = delete;
  CPDFField& operator=(const CPDFField&) = delete;

  // Fills the record from the field dictionary `fieldRef` names, with its kids; false (only the
  // store kept) when it is no dictionary. The type and flags already in the record are the
  // inherited ones.
  bool Load(CPDFField* parentField, CPDFParser* parser, const CPDFRef& fieldRef);
  // The record of this subtree whose own object, or one of whose widget references, has
  // `number`; this node before its children. Null when none.
  CPDFField* Find(int32_t number);
  // The record the XFA path (without its leading '.') names in this subtree, or null.
  CPDFField* FindByPath(const char* path);
  // The string V of this text field or of the nearest text ancestor that has one; null at a
  // non-text node.
  const CKLBytes* GetTextValue() const;
  // True when the field or an ancestor has a format action (AA F): what it shows of V is the
  // action's text.
  bool FormatsValue() const;
  // Text fields only: V (or DA) becomes a string of `length` bytes, written to the dictionary.
  void SetValue(const void* data, int32_t length);
  void SetDA(const void* data, int32_t length);
  // The ReadOnly flag of the node that owns it (a radio's group, a check box's topmost check-box
  // ancestor, else the field itself).
  bool IsReadOnly() const;
  void SetReadOnly(bool on);
  // The node carrying the read-only flag for this field.
  const CPDFField* Owner() const;
  // A combo box's drop-down button inside the draw rectangle at the end of the field's text, whose
  // axes on the page `textAxes` gives (annots/form_field_draw.cpp); nothing for other fields or a
  // read-only combo box.
  void DrawComboButton(CPDFGRender* target, const CKLMatrix& matrix, const CPDFAnnotDrawRect* rect,
                       const CKLMatrix& textAxes) const;
  // Whether option `index` of a choice field is chosen: listed in I, else named by V (export
  // text, a string or an array of them).
  bool IsSelected(int32_t index) const;
  // The text a combo box shows: V, or its option's display text.
  const CKLBytes* ChoiceText() const;
  bool IsTextField() const { return type == kText; }
  bool IsComboBox() const { return type == kChoice && (flags & kCombo) != 0; }

  CPDFParser* store = nullptr;  // not owned
  CPDFRef ref = {0, 0};
  uint32_t flags = 0;  // Ff, own or inherited
  uint16_t index = 0;  // position in the parent's children
  uint8_t type = kNone;
  CPDFField* parent = nullptr;
  CKLBytes name;  // T, raw text-string bytes
  // V, a resolved copy; without one the parent's, else DV (kept nowhere else: a kid without V
  // and DV reaches its parent's DV through the parent's V).
  CPDFObj value;
  CPDFObj defaultAppearance;  // DA
  CKLArray<CPDFRef> widgetRefs;  // kids that are pure widgets of this field
  CKLArray<CPDFField*> children;  // owned; an entry may be null
  uint16_t maxLength = 0;  // MaxLen of a text field
  uint16_t xfaKind = kXFANone;
  char* xfaText = nullptr;  // owned (KLAlloc), null for none
  CPDFFieldExtras* extras = nullptr;  // owned; null when the field has none of them
  CPDFAnnotWidget* widget = nullptr;  // not owned; the widget linked to this record

 private:
  // Load from the field's dictionary, fetched once by whoever met it. `budget` counts the records
  // the tree may still make: no more than the file has objects, so shared kids cannot multiply
  // the work.
  void LoadDict(CPDFField* parentField, const CPDFRef& fieldRef, const CPDFDict* dict, int32_t depth,
                int64_t* budget);
  void LoadKids(const CPDFDict* dict, int32_t depth, int64_t* budget);
  // The extras, made on first use; null without memory.
  CPDFFieldExtras* Extras();
  void LoadOptions(const CPDFDict* dict);
  void LoadSelected(const CPDFDict* dict);
  void LoadSignature(const CPDFDict* dict);
  void LoadValues(const CPDFDict* dict);
  bool OnAncestorPath(int32_t number) const;
  void SetTextEntry(CPDFObj* cached, const char* key, const void* data, int32_t length);
};
