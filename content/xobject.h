// External objects that a content stream draws with Do: the base CPDFXObject, and CPDFForm, a
// content stream with its own bounding box, matrix, resources and optional transparency group.
// The same form class carries annotation appearances and soft-mask groups. A form is read on its
// first draw; its parsed content then runs nested inside the content that draws it. The content
// of a stored form is the document's one parse of its stream (content/form_content_cache.h),
// shared by every page, annotation and use that draws it.
#pragma once

#include <cstdint>

#include "core/matrix.h"
#include "core/pdf_obj.h"
#include "core/rect.h"

class CPDFCSBase;
class CPDFOpList;
class CPDFParser;
class CPDFResources;
class CPDFStream;

class CPDFXObject {
 public:
  static constexpr int32_t kKindImage = 1;
  static constexpr int32_t kKindForm = 2;

  explicit CPDFXObject(int32_t xobjectKind) : kind(xobjectKind) {}
  virtual ~CPDFXObject() = default;
  CPDFXObject(const CPDFXObject&) = delete;
  CPDFXObject& operator=(const CPDFXObject&) = delete;

  // 0, or an archival-conformance problem code (2 when the value is not a stream).
  virtual int32_t CheckConformance() { return 0; }
  virtual bool IsValid() const = 0;

  int32_t kind;
  CPDFObj value;  // the stream
};

class CPDFForm : public CPDFXObject {
 public:
  // Problem codes.
  static constexpr int32_t kNotAStream = 2;
  static constexpr int32_t kProblemEntries = 0x60209040;
  static constexpr int32_t kProblemGroupSpace = 0x6020A000;

  CPDFForm();
  ~CPDFForm() override;

  // Reads the form once: visibility, content, BBox, Matrix, Resources and Group. Nothing when it
  // was read already or the value is not a stream.
  void Load();
  // Gives back what Load took (the parse of the content, the resources, the group space), and the
  // document keeps none of it that no other form holds: a form read for one draw leaves nothing
  // behind. The next Load reads the form again. Nothing for a form kept in memory, whose content
  // lives only here.
  void Unload();
  // True once the content is parsed.
  bool IsValid() const override { return ops != nullptr; }
  // Whether the form is a transparency group: from the group once loaded, before loading from the
  // presence of a Group entry.
  bool GetGroupFlags() const;
  int32_t CheckConformance() override;

  // --- Changing the form (appearance builders); every change is stored in the document ---
  // Takes the stream and its resources as the document holds them now, which another form on
  // the same stream may have changed; before resource names are chosen.
  void Refresh();
  // Moves a Resources dictionary written in the stream into an object of its own; the
  // resources, or null when the form has no stream or no resources.
  CPDFResources* MakeResourcesIndirect();
  // False when a graphics state of the form's own resources selects a blend mode other than
  // Normal, whether or not the content uses it.
  bool IsNormalBlendOnly() const;
  // name -> ref under the ExtGState or Font category of the form's resources, made when
  // missing; the resources are locked with the entry. 1, or 0 when the form has no stream.
  int32_t AddExtGState(CPDFParser* parser, const char* name, const CPDFRef& ref);
  int32_t AddFont(CPDFParser* parser, const char* name, const CPDFRef& ref);
  // name -> ref under XObject, written into the resources of the form's stream; RemoveXObject
  // takes the name out of them.
  int32_t AddXObject(CPDFParser* parser, const char* name, const CPDFRef& ref);
  int32_t RemoveXObject(CPDFParser* parser, const char* name);
  // The same with the state written into the resources, for a form kept in memory.
  int32_t AddExtGStateValue(const char* name, const CPDFObj& state);

  // A form of no object, for an appearance made only to be drawn: its content and resources
  // live here and nothing of it reaches the document. Null without memory.
  static CPDFForm* NewInMemory(CPDFParser* store, const CKLRect& box);
  // A new stream object of the document with what a form kept in memory holds (its dictionary,
  // resources and content, compressed when a save writes it); the form itself stays as it is.
  // {0, 0} for any other form or when it cannot be made.
  CPDFRef StoreCopy();
  // Replaces the content by `length` bytes, held plain until a save compresses them
  // (CPDFParser::SetStreamObjToDeflate), with `box` as BBox and `space` as Matrix (none for
  // null), and parses it. Nothing for no data.
  void SetContent(const CKLRect& box, const uint8_t* data, int32_t length, const CPDFObj* space = nullptr);

  CPDFParser* store = nullptr;
  CKLMatrix matrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};
  CKLRect bbox;
  CPDFResources* resources = nullptr;  // owned, locked while the form lives
  CPDFOpList* ops = nullptr;           // the shared parse's, or owned; null until parsed, and for an invisible form
  CPDFCSBase* groupSpace = nullptr;    // owned
  uint8_t loaded = 0;
  uint8_t hasGroup = 0;
  uint8_t visible = 1;  // by optional content
  uint8_t isolated = 0;
  uint8_t knockout = 0;
  uint8_t inMemory = 0;  // made by NewInMemory
  // The page (its work budget, KLWorkId) during which Unload last gave the reading back.
  uint64_t unloadedIn = 0;

 private:
  // Frees the parsed content, or gives back the shared parse (kept unused by the document unless
  // `keep` is false).
  void DropContent(bool keep = true);
  struct CPDFSharedContent* shared_ = nullptr;
  // The content of a form kept in memory, which its stream reads (owned).
  uint8_t* memData_ = nullptr;
  class CKLStreamMemFix* memSource_ = nullptr;
  // Makes `length` bytes of `data` the data of the in-memory stream; false without memory.
  bool KeepInMemory(const uint8_t* data, int32_t length);
  // The visibility by optional content.
  void ReadVisibility();
  // Reads the visibility; when visible, the decoded content (the caller deletes it), else null.
  CPDFStream* OpenVisibleContent();
  // Takes the stream's value as the store holds it now; false when it holds no stream.
  bool RefreshValue();
  // AddExtGState, AddFont and AddXObject: one algorithm over the category `key`.
  int32_t AddResource(CPDFParser* parser, const char* key, const char* name, const CPDFObj& entry);
};
