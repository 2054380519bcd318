// CPDFGRender: the render target that the content interpreter drives. Everything whose
// behaviour differs per target is a virtual operation (27 slots, in a fixed order); the hottest
// state and painting operations are operation pointers held in the object, called as
// `target->PopState(target)`. The base owns what every target shares: the chain of graphics
// states, the path under construction, the text clip path, the glyph scratch path, the base
// matrix of the run, the marked-content stack that decides whether content is hidden, the soft
// mask of the enclosing group and the operation being run.
//
// Nested drawing (forms, transparency groups, soft masks, pattern cells and Type3 glyphs) is
// bounded by one depth counter per chain of targets: a nested target starts at its creator's
// depth, and past kl_limits::kMaxDrawNesting levels nothing more is drawn. Its total work is
// bounded by the page's work budget (content/content_run.h): once that is spent, nothing nested
// begins.
#pragma once

#include <cstdint>

#include "core/fixed.h"
#include "core/limits.h"
#include "core/matrix.h"
#include "core/path.h"
#include "core/rect.h"
#include "fonts/glyph_path.h"
#include "render/gstate.h"

class CKLBytes;
class CPDFArray;
struct CPDFContentOp;
class CPDFDict;
class CPDFFont;
class CPDFFontType3;
class CPDFForm;
class CPDFFunction;
class CPDFImage;
class CPDFOpList;
class CPDFPatTiling;
struct CPDFProperty;
class CPDFResources;
class CPDFShading;
struct CPDFColor;
struct CPDFTileRange;

// One entry of the marked-content stack: the optional-content property it refers to (null for
// ordinary marked content) and a word of the text target's.
struct CPDFMarkedContent {
  CPDFProperty* property;
  int32_t value;
};

class CPDFGRender {
 public:
  // Target flags of the base; bits 0x10 and above belong to the subclasses.
  static constexpr uint32_t kShowing = 0x1;       // a show operation is in progress
  static constexpr uint32_t kTextShown = 0x2;     // text was shown (never cleared by the base)
  static constexpr uint32_t kOverprintSim = 0x4;  // the page asks for overprint simulation
  static constexpr uint32_t kTopLevelRun = 0x8;   // a top-level run is in progress
  // The marked-content stack grows by this many entries.
  static constexpr int32_t kMarkedContentStep = 32;

  using StateOp = void (*)(CPDFGRender* target);
  using PopStateOp = int32_t (*)(CPDFGRender* target);
  using ColorOp = void (*)(CPDFGRender* target, const CPDFColor* color);
  // nonzero: 1 nonzero winding rule, 0 even-odd. addToTextClip: text render modes 4 to 6.
  using FillOp = void (*)(CPDFGRender* target, const CKLPath* path, int32_t nonzero, int32_t addToTextClip);
  using StrokeOp = void (*)(CPDFGRender* target, const CKLPath* path, int32_t addToTextClip);

  CPDFGRender();
  CPDFGRender(const CPDFGRender&) = delete;
  CPDFGRender& operator=(const CPDFGRender&) = delete;

  // Slot 0. Empties the marked-content stack, pops every state through PopState, frees the
  // stack and the paths.
  virtual ~CPDFGRender();
  // Slots 1 and 2: the bracket of every run.
  virtual void BeginContent();
  virtual void EndContent();
  // Slot 3: 1 for the target that collects characters.
  virtual int32_t IsTextCollector();
  // Slots 4 to 11: show a string or a TJ array, horizontally or vertically, with an outline
  // font or a Type3 font.
  virtual void ShowString(CPDFFont* font, const CKLBytes* text);
  virtual void ShowArray(CPDFFont* font, const CPDFArray* array);
  virtual void ShowStringV(CPDFFont* font, const CKLBytes* text);
  virtual void ShowArrayV(CPDFFont* font, const CPDFArray* array);
  virtual void ShowType3String(CPDFFont* font, const CKLBytes* text);
  virtual void ShowType3Array(CPDFFont* font, const CPDFArray* array);
  virtual void ShowType3StringV(CPDFFont* font, const CKLBytes* text);
  virtual void ShowType3ArrayV(CPDFFont* font, const CPDFArray* array);
  // Slot 12: the soft mask of an ExtGState SMask dictionary. `group` is the G form (not yet
  // loaded); luminosity is 1 for /S /Luminosity and 0 for /Alpha; `backdrop` holds the
  // `backdropCount` values of BC (null without BC); `transfer` is TR or null; `resources` are
  // those of the calling content.
  virtual void SetSoftMask(CPDFForm* group, uint8_t luminosity, const CKLFixed* backdrop, int32_t backdropCount,
                           CPDFFunction* transfer, CPDFResources* resources) = 0;
  // Slot 13: blend index 1 to 16; 0 (no BM) changes nothing.
  virtual void SetBlendMode(int32_t index);
  // Slots 14 and 15: CA and ca.
  virtual void SetStrokeAlpha(const CKLFixed* alpha);
  virtual void SetFillAlpha(const CKLFixed* alpha);
  // Slot 16: BDC /OC with a Properties entry; returns the new stack depth.
  virtual int32_t BeginOptionalContent(CPDFProperty* property);
  // Slot 17: BMC, and BDC other than optional content; `tag` is the tag's name text.
  virtual int32_t BeginMarkedContent(const char* tag, const CPDFDict* properties);
  // Slot 18: EMC.
  virtual void EndMarkedContent();
  // Slot 19: nonzero when the image was drawn.
  virtual int32_t DrawImage(CPDFImage* image) = 0;
  // Slot 20: a form XObject; `resources` are those of the calling content, used when the form
  // has none.
  virtual void DrawForm(CPDFForm* form, CPDFResources* resources) = 0;
  // Slot 21: before a top-level run. Slot 22: after it, before ResetStates.
  virtual void ResetPage();
  virtual void EndPage();
  // Slot 23: intersects the clip with a user-space path.
  virtual void ClipPath(const CKLPath* path, int32_t nonzero) = 0;
  // Slot 24: the sh operator (null for an unknown name).
  virtual void DrawShading(CPDFShading* shading);
  // Slot 25: ends a nested run begun by BeginNestedState: frees the nested chain and makes
  // `saved` current again with the group soft mask `savedMask`.
  virtual void RestoreStates(CPDFGState* saved, const CPDFGMask& savedMask);
  // Slot 26: a tiling pattern over the area `area` and the painted box `box` (both in the space
  // of the base matrix); `color` is B, G, R, A of an uncoloured pattern's paint. The base runs
  // the cell's content once per tile.
  virtual void FillPattern(CPDFPatTiling* pattern, const CKLRect& area, const CKLRect& box, const uint8_t color[4]);

  // One tile: the cell's content (loaded) run in a nested state whose CTM is `ctm` (cell space
  // to device space), clipped to the cell's BBox, with DeviceRGB fill and stroke colours of
  // `color` (B, G, R). Called inside the nesting bracket.
  void RunTilingCell(CPDFPatTiling* pattern, const CKLMatrix& ctm, const uint8_t color[4]);
  // Every tile of the range, rows outer, until the page's work budget is spent.
  void RunTilingCells(CPDFPatTiling* pattern, const CPDFTileRange& range, const uint8_t color[4]);
  // The part of the cell's BBox that its content can paint where `cellToDevice` draws it. A cell
  // runs in a copy of the current state or in a fresh one: its strokes may have either's width.
  CKLRect TilingCellBox(const CPDFPatTiling* pattern, const CKLMatrix& cellToDevice) const;

  // The base matrix and the current state's CTM become `m`; the text rendering base follows.
  void SetCTM(const CKLMatrix& m);
  // cm: CTM := m x CTM. Makes a default state first when there is none.
  void ConcatCTM(const CKLMatrix& m);
  // True while the innermost marked-content entry refers to a hidden optional-content group.
  bool IsContentHidden() const;
  // f and friends for drawing code outside the interpreter: FillPathOp with the current path.
  void FillPath(int32_t nonzero);
  // S and friends: StrokePathOp with the current path; a closed 3-element path with round cap
  // and join is stroked as one open segment.
  void StrokePath();
  // Tj and the quote operators: loads the font, styles its face, marks text shown when the
  // string has a non-zero byte, and shows it through the slot of its kind and writing mode.
  void ShowText(const CKLBytes* text);
  // TJ: the same with an array, through the array slots; it does not mark text shown.
  void ShowTextArray(const CPDFArray* array);
  // Draws a collected glyph path by the render mode (filled nonzero, stroked, both, added to the
  // text clip path, or nothing).
  void DrawGlyphPath(const CKLPath* path);
  // Not a slot: fills glyphs of a show in render mode 0, placed in the glyph scratch's scales
  // under the current CTM, from the faces' coverage masks. False when this target or the current
  // state needs their outlines filled as a path instead (the base always answers false).
  virtual bool FillGlyphMasks(const CKLArray<CKLPlacedGlyph>& glyphs);
  // Runs the glyph procedure of a Type3 code with the glyph origin at text-space (x, y) of the
  // current CTM, in a nested state; a glyph that shows its own font draws nothing.
  void RunType3Glyph(CPDFFontType3* font, uint32_t code, CKLFixed hs, CKLFixed size, CKLFixed x, CKLFixed y);
  // d: replaces the current state's dash.
  void SetDash(const CKLFixed* entries, int32_t count, const CKLFixed* phase);
  // gs /SMask /None: drops the state's soft mask and borrows the enclosing group's.
  void ResetSoftMask();
  // Starts a nested run in a parentless copy of the current state, inside the nesting bracket
  // (EnterNested, EnterPattern), which keeps the depth. `saved` receives the state to give back to
  // RestoreStates and `savedMask` the group soft mask. It spends a unit of the page's work
  // budget; false (nothing changed) when the budget is spent, there is no state or no copy could
  // be made.
  bool BeginNestedState(CPDFGState** saved, CPDFGMask* savedMask);
  // Adds `path` (device space) to the text clip path and marks the clip narrowed.
  void AddToTextClip(const CKLPath* path);
  // Empties a path, keeping its storage.
  static void EmptyPath(CKLPath* path);

  // The nesting bracket of every nested draw. EnterNested is false, and nothing may be drawn,
  // past the limit or once the page's work budget is spent; every true answer is matched by one
  // LeaveNested.
  bool EnterNested();
  void LeaveNested() { --nestingDepth; }
  // The bracket of a tiling-pattern fill: the nesting bracket, refused as well while the same
  // pattern is being filled on this thread, so a cell that fills with its own pattern (directly
  // or through others) paints nothing there. Every true answer is matched by one LeavePattern.
  bool EnterPattern(const CPDFPatTiling* pattern);
  void LeavePattern();

  // The base procedures of the operation pointers; subclasses call them from their own.
  static void BasePushState(CPDFGRender* target);
  static void BaseResetStates(CPDFGRender* target);
  static int32_t BasePopState(CPDFGRender* target);
  static void BaseSetFillColor(CPDFGRender* target, const CPDFColor* color);
  static void BaseSetStrokeColor(CPDFGRender* target, const CPDFColor* color);
  // Frees every state of the chain that starts at `head`.
  static void DeleteChain(CPDFGState* head);
  // The alpha byte of an operand: 255 from 1.0, 0 at or below 0, else rounded.
  static int32_t AlphaByte(const CKLFixed* alpha);

  StateOp PushState;
  StateOp ResetStates;
  PopStateOp PopState;
  ColorOp SetFillColor;
  ColorOp SetStrokeColor;
  FillOp FillPathOp;
  StrokeOp StrokePathOp;

  // A show draws its glyphs in batches of at most this many.
  static constexpr int64_t kGlyphBatch = 4096;
  CKLGlyphPath glyph;  // outlines of the glyphs of one show operation
  CKLArray<CKLPlacedGlyph> placedGlyphs;  // glyphs of the show's current batch
  CKLPath path;      // built by the path operators
  CKLPath textClip;  // device-space outlines collected by the clipping text modes
  CPDFGState* state = nullptr;
  CKLMatrix baseMatrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};
  uint32_t flags = 0;
  CPDFGMask groupSoftMask;
  CPDFMarkedContent* marked = nullptr;
  int32_t markedCount = 0;
  int32_t markedCapacity = 0;
  // BMC/BDC met while the stack could not grow; EMC consumes these first.
  int32_t markedUnpushed = 0;
  const CPDFContentOp* currentOp = nullptr;
  CPDFOpList* currentOps = nullptr;  // the list that owns currentOp
  // Nested draws under way in this chain of targets.
  int32_t nestingDepth = 0;
  // Type3 fonts whose glyphs are being run on this target, innermost last.
  static constexpr int32_t kMaxType3Depth = kl_limits::kMaxDrawNesting;
  CPDFFontType3* type3Active[kMaxType3Depth] = {};
  int32_t type3Count = 0;

  // Pops one state for a Q: consumes an unpushed level first (returning 1); otherwise hands the
  // text position to the parent, frees the state and returns whether one remains. `popped` is
  // set when a state was really popped.
  static int32_t PopOne(CPDFGRender* target, bool* popped);

 protected:
  void FreeMarkedContent();

 private:
  class GlyphBatches;

  void PrepareFontFace(CPDFFont* font);
  // The outline-font slots: a string or a TJ array, horizontally or vertically.
  void ShowOutlines(CPDFFont* font, const CKLBytes* text, const CPDFArray* array, bool vertical);
  // The Type3 slots 8 to 11.
  void ShowType3(CPDFFont* font, const CKLBytes* text, const CPDFArray* array, int32_t slot);
};

// The target that draws nothing: default-appearance strings run on it, and it records what
// their caller reads afterwards.
class CPDFGRenderEmpty : public CPDFGRender {
 public:
  CPDFGRenderEmpty() = default;
  ~CPDFGRenderEmpty() override = default;

  void SetSoftMask(CPDFForm*, uint8_t, const CKLFixed*, int32_t, CPDFFunction*, CPDFResources*) override {}
  void ShowString(CPDFFont*, const CKLBytes*) override {}
  void ShowArray(CPDFFont*, const CPDFArray*) override {}
  void ShowStringV(CPDFFont*, const CKLBytes*) override {}
  void ShowArrayV(CPDFFont*, const CPDFArray*) override {}
  void ShowType3String(CPDFFont*, const CKLBytes*) override {}
  void ShowType3Array(CPDFFont*, const CPDFArray*) override {}
  void ShowType3StringV(CPDFFont*, const CKLBytes*) override {}
  void ShowType3ArrayV(CPDFFont*, const CPDFArray*) override {}
  int32_t DrawImage(CPDFImage*) override { return 0; }
  void DrawForm(CPDFForm*, CPDFResources*) override {}
  void ClipPath(const CKLPath*, int32_t) override {}
  // Empties both paths, sets both alphas to 255, the save count to 0 and the final CTM to the
  // current state's.
  void ResetPage() override;
  // Pops back to the root state, counting the unbalanced q operators, and records the clip flag,
  // the final CTM and the alphas in that state.
  void EndPage() override;

  CKLMatrix finalCTM{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};
  uint8_t fillAlpha = 255;
  uint8_t strokeAlpha = 255;
  int32_t clipFlag = 0;
  int32_t unbalancedSaves = 0;
};
