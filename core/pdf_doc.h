// One open PDF document: its object store, page tree, page list and size cache, the AcroForm
// holder and the document lock. Open reads the header, the cross-reference data (rebuilt by a
// scan when unusable) and sets up decryption; LoadCatalog reads the catalog and the page tree.
#pragma once

#include <cstdint>

#include "core/fixed.h"
#include "core/name_tree.h"
#include "core/number_tree.h"
#include "core/page_list.h"
#include "core/page_tree.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/update_guard.h"
#include "platform/kernel.h"

struct CKLMatrix;
class CKLStream;
class CPDFAcroForm;
class CPDFAction;
class CPDFAnnot;
class CPDFDest;
struct CPDFDestView;
class CPDFEncrypt;
class CPDFGRender;
class CPDFGRenderText;
class CPDFOutlineItem;
class CPDFOutlines;
class CPDFPage;
class CPDFResEnv;
class CPDFSecHand;
class CPDFStr;
class CPDFStorePatch;

class CPDFDoc {
 public:
  // Results of Open, LoadCatalog and RenderPage.
  enum : int32_t {
    KLERR_OK = 0,
    KLERR_BAD_FORMAT = 1,
    KLERR_ENCRYPT = 2,
    KLERR_ENCRYPT_UNKNOWN = 3,
    KLERR_NO_PAGES = 4,
    KLERR_RENDER_ERROR = 5,
  };
  // Open flags.
  static constexpr int32_t kOpenLinearized = 1;
  static constexpr int32_t kOpenHintPageSizes = 2;
  // Load states.
  static constexpr int32_t kLoadXRef = 0;
  static constexpr int32_t kLoadLinearUnused = 1;
  static constexpr int32_t kLoadLinearSized = 2;
  static constexpr int32_t kLoadLinearHints = 3;
  // Sources up to this size are rebuilt by a scan first when their header asks for it.
  static constexpr int64_t kRepairFirstLimit = 0x1E00000;

  CPDFDoc();
  ~CPDFDoc();
  CPDFDoc(const CPDFDoc&) = delete;
  CPDFDoc& operator=(const CPDFDoc&) = delete;

  // The source and the handler stay the caller's and must outlive the document. On failure the
  // document is already closed.
  int32_t Open(CKLStream* source, CPDFSecHand* handler, int32_t flags);
  int32_t LoadCatalog(const CPDFResEnv* env);
  // Made once, then the same; it reads the catalog's AcroForm when first needed and changes the
  // catalog only when something is added to the form.
  CPDFAcroForm* GetAcroForm();
  // Keeps the changed catalog as the in-memory object of Root, giving it a number first when
  // Root was a direct dictionary.
  void StoreCatalog();
  void Close();

  // --- Saving ---
  // A new encryptor with the key of the standard security handler that opened the document
  // (the caller deletes it); null for any other handler or none.
  CPDFEncrypt* CreateEncryptor();
  // Appends an incremental update of everything changed since the last save (or the open) after
  // the end of the document's own source, stamping ModDate (and an ID for an unencrypted document
  // without one) first; a classic section when only classic tables were read, else a
  // cross-reference stream. 1 when written, 0 otherwise, with the reason in saveFailure and
  // store.saveProblem. Nothing is written when the source is no longer as the open (or this
  // document's last save) left it; a save that fails leaves the source byte for byte as it was.
  int32_t Save(CPDFEncrypt* encrypt);
  // Writes a complete new file of the document into `output` (empty, writable, positioned where
  // the file begins), after stamping ModDate and giving the document an ID when it has none;
  // encrypted only with `encrypt`. 1 when the whole file was written from a source still as the
  // open (or the last save) left it, 0 otherwise, with the reason in saveFailure (kChanged when
  // the source changed) and store.saveProblem.
  int32_t SaveToStream(CKLStream* output, CPDFEncrypt* encrypt);

  // --- Document information (doc_meta.cpp) ---
  // Sets `out` to the Info entry `key` (case-sensitive, decoded as a PDF text string), or for
  // "pdf/a" to the PDF/A part and conformance ("2B"), empty without them. Leaves `out` alone
  // when there is no Info dictionary. `out` is set under the document lock.
  void GetMeta(const char* key, CPDFStr* out);

  // --- Page list and page sizes ---
  int32_t GetPageCount();
  // No reference is added. PeekPage takes the lock to build the list, and to read the list of a
  // linearized file, which fills as its pages load.
  CPDFPage* PeekPage(int32_t index);
  CPDFPage* PeekPageLocked(int32_t index);
  // Adds a reference; every page got is given back with ReleasePage.
  CPDFPage* GetPage(int32_t index);
  void ReleasePage(CPDFPage* page);
  static void GetPageSize(const CPDFPage* page, CKLFixed& width, CKLFixed& height);
  static void GetPageSize100(const CPDFPage* page, int32_t& width, int32_t& height);
  // 1/100 point through the cache; 0 for no such page.
  int32_t GetPageWidth(int32_t index);
  int32_t GetPageHeight(int32_t index);
  // The largest page width and height in 1/100 point, measured once.
  void GetMaxPageSize(int32_t* width, int32_t* height);

  // --- Page content (doc_page_content.cpp) ---
  // Callers hold a page reference, load its content, render it any number of times, then unload
  // it. Each call takes the document lock for its own work, the render for the whole run, so
  // that a viewer's threads can share the document. The cancel word is the caller's: another
  // thread sets its bit of value 2 to stop a load or a render.
  // Nonzero when the content is there; 0 for a null page or a cancelled load, which leaves the
  // page as it was.
  int32_t LoadPageContent(CPDFPage* page, int32_t* cancel);
  void UnloadPageContent(CPDFPage* page);
  // Runs the content into `target` with the page matrix followed by `matrix`, then the
  // annotations unless `drawAnnots` is 0. KLERR_OK, also for a null page; KLERR_RENDER_ERROR
  // when the run stopped or was cancelled. A cancel word of 0 becomes 1 once the page is done.
  int32_t RenderPage(CPDFPage* page, CPDFGRender* target, const CKLMatrix& matrix, int32_t drawAnnots,
                     int32_t* cancel);
  // The page's characters in page space, collected into `target` (emptied first) as a viewer
  // collects them for search and copy: the content loaded, run with the annotations that carry
  // text, and unloaded, all under the document lock. KLERR_OK, also for a null page or target;
  // KLERR_RENDER_ERROR when the load or the run was cancelled or stopped.
  int32_t CollectPageText(CPDFPage* page, CPDFGRenderText* target, int32_t* cancel);

  // --- Annotation properties a host reads and changes (doc_annots.cpp) ---
  // Each property belongs to some annotation types only; the others, and a null annotation,
  // answer 0 (no colour, no width, no dash) and take no change. Colours are 0xAARRGGBB. The
  // setters run under the document lock, so that a render thread never draws a half-made
  // change; they answer 1 when the annotation took the value.
  // Stroke: FreeText (its text colour), Widget (its border colour), and the C colour of Line,
  // Square, Circle, Polygon, PolyLine, Underline, Squiggly, StrikeOut and Ink.
  static uint32_t GetAnnotStrokeColor(const CPDFAnnot* annot);
  int32_t SetAnnotStrokeColor(CPDFAnnot* annot, uint32_t argb);
  // Fill: the C colour of Text, FreeText, Highlight and FileAttachment (FileAttachment is read
  // only), the interior colour of Line, Square, Circle, Polygon and PolyLine, a Widget's
  // background.
  static uint32_t GetAnnotFillColor(const CPDFAnnot* annot);
  int32_t SetAnnotFillColor(CPDFAnnot* annot, uint32_t argb);
  // Border width and dash: FreeText, Line, Square, Circle, Polygon, PolyLine, Ink and Widget.
  // The width and the dash lengths come from a host as floats; values that are not finite or do
  // not fit a fixed-point number are refused, as is a negative count. Count 0 removes the dash.
  static CKLFixed GetAnnotStrokeWidth(const CPDFAnnot* annot);
  int32_t SetAnnotStrokeWidth(CPDFAnnot* annot, float width);
  // The dash values (the annotation's own) and their count in `count`; null and 0 without.
  static const CKLFixed* GetAnnotStrokeDash(const CPDFAnnot* annot, int32_t* count);
  int32_t SetAnnotStrokeDash(CPDFAnnot* annot, const float* values, int32_t count);

  // --- Named destinations and page references (doc_names.cpp) ---
  // Loads the Dests, EmbeddedFiles and JavaScript trees of the catalog's Names (giving a direct
  // Names dictionary and a direct EmbeddedFiles tree numbers of their own), else the catalog's
  // own Dests, and the page labels; once per open document. Callers hold the lock.
  void LoadNames();
  // The page index of a named destination, or -1.
  int32_t FindNamedDest(const CKLBytes* name);
  // The index of the page object `ref` (object number in the low 32 bits, generation in the
  // high 32 bits), or -1.
  int32_t GetPageIndexByRef(int64_t ref);

  // --- Outline, link and outline targets (doc_targets.cpp) ---
  // The first top-level outline item, the outline loaded on first call; null without one.
  CPDFOutlineItem* GetOutlineRoot();
  // The topmost annotation of the loaded page whose rectangle holds the page point, or null.
  CPDFAnnot* GetAnnotAtPoint(const CPDFPage* page, const CKLFixed* x, const CKLFixed* y);
  // The first URI action of an annotation's or item's chain into `out`: 1 when there is one
  // (also an empty URI), else 0. A relative URI is resolved against the base URI of the catalog
  // (URI << /Base >>) as RFC 3986 resolves references.
  int32_t GetAnnotURI(const CPDFAnnot* annot, CPDFStr* out);
  int32_t GetOutlineURI(const CPDFOutlineItem* item, CPDFStr* out);
  // The first file name of a GoToR, GoToE or Launch action of the item's chain: 1 or 0.
  int32_t GetOutlineFile(const CPDFOutlineItem* item, CPDFStr* out);
  // The page a link on page `current` goes to (the last GoTo or Named action of its chain
  // decides), with the top of the view in `height` (ShownTop); -1 for none. A page beyond the
  // last is the last.
  int32_t GetAnnotDest(int32_t current, const CPDFAnnot* annot, CKLFixed* height);
  // The page an outline item goes to (the first Named action ends the chain), with the top of
  // the view in `height` (ShownTop); -1 for none. A page beyond the last is the last.
  int32_t GetOutlineDest(const CPDFOutlineItem* item, CKLFixed* height);
  // Where a destination's view begins on page `index` as it is shown: points above the bottom
  // of the crop box turned by the page's rotation. The page's height when the destination does
  // not give the coordinate that becomes it (on a page turned by 90 or 270 degrees its left).
  CKLFixed ShownTop(const CPDFDestView& view, int32_t index);

  CRITICAL_SECTION lock;
  // The source as the open or the last save left it, and why the last Save or SaveToStream
  // failed (CPDFUpdateGuard::kSaved when it did not; the store's saveProblem may say more).
  CPDFUpdateGuard updateGuard;
  int32_t saveFailure = CPDFUpdateGuard::kSaved;
  CPDFAcroForm* acroForm = nullptr;  // owned
  char version[4] = {};
  int32_t noBinaryComment = 0;
  CPDFObj catalog;
  CPDFObj info;  // the trailer's Info, resolved by the first GetMeta
  int32_t loadState = kLoadXRef;
  CPDFPageTree pageTree;
  CPDFParser store;
  CPDFPageList pageList;
  // Pages the document reports where its page tree holds none (a page list that a linearized
  // file sized past the leaves its Kids give, a node whose Kids give none of its Count), each
  // made when first asked for; owned, deleted before the tree whose resources they borrow.
  CKLArray<CPDFPageNode*> strayPages;
  int32_t maxPageWidth = 0;   // 0 until measured
  int32_t maxPageHeight = 0;
  // Navigation, filled by LoadNames and GetOutlineRoot.
  CPDFNameTree destsTree;
  CPDFNameTree embeddedFilesTree;
  CPDFNameTree javaScriptTree;
  CPDFDict oldDests;  // a copy of the catalog's own Dests, read when it has no Names
  CPDFNumberTree pageLabels;
  int32_t namesLoaded = 0;
  CPDFOutlines* outlines = nullptr;  // owned

 private:
  bool ReadHeader(CKLStream* source);
  bool LoadXRef(CKLStream* source);
  // Reads the catalog from the trailer's Root; false when it is not a dictionary.
  bool ResolveCatalog();
  // Loads the page tree from the catalog's Pages; false when missing or not loadable.
  bool LoadPageTree();
  // Loads the page tree from `pages` as its root, forgetting any earlier load.
  bool LoadPageTreeAt(const CPDFObj& pages);
  // For a Pages entry that names a page: loads the tree from the page's furthest ancestor.
  bool LoadPageTreeAbovePage();
  // LoadNames' part for a catalog with Names (`entry`, its value in the catalog).
  void LoadNameTrees(const CPDFObj* entry);
  bool IsLinearized() const { return loadState == kLoadLinearSized || loadState == kLoadLinearHints; }
  void BuildPageList();
  // The page at `index`, where the tree holds none: the object a linearized file's hint table
  // names for it when that is a page, else an empty page of the size the root hands down. Null
  // when out of memory. The caller holds the lock.
  CPDFPage* MakeStrayPage(int32_t index);
  void DeleteStrayPages();
  // Mends, through `patch`, the page tree a complete copy holds, so that it holds every page the
  // document shows (CPDFPageTree::MendForCopy), the pages past the tree's leaves included. The
  // caller holds the lock; false when the patch could not be made.
  bool MendPageTreeForCopy(CPDFStorePatch* patch);
  void MeasurePage(int32_t index, int32_t& width, int32_t& height);
  // A named destination's value in the Dests tree, else (absent or null there) in the catalog's
  // own Dests; null when neither has it.
  const CPDFObj* FindDestValue(const CKLBytes* name);
  // The GoTo action of a named destination's value (the caller deletes it); null otherwise.
  CPDFAction* CreateNamedGoto(const CKLBytes* name);
  // The destination's page index, else the index of its page reference.
  int32_t IndexOfDest(const CPDFDest& dest);
  // A page index beyond the last page is the last page.
  int32_t ClampToLastPage(int32_t index);
};
