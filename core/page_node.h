// The base of the page-tree nodes, and the page's small interface: the one way core/ reaches a
// page leaf. CPDFPage (content/page.h) is the leaf; content/page.cpp implements the functions
// below, so that core/ includes nothing of content/.
#pragma once

#include <cstdint>

#include "core/fixed.h"
#include "core/rect.h"

struct CKLMatrix;
class CPDFAcroForm;
class CPDFGRender;
class CPDFGRenderText;
class CPDFObj;
class CPDFPage;
class CPDFPageTree;
class CPDFParser;
class CPDFResources;
class CPDFResourceCache;
class CPDFFormContentCache;
class CPDFDecodedImages;
struct CPDFUsageMap;

class CPDFPageNode {
 public:
  static constexpr int32_t kKindPage = 1;
  static constexpr int32_t kKindNode = 2;

  explicit CPDFPageNode(int32_t nodeKind) : kind(nodeKind) {}
  virtual ~CPDFPageNode() = default;
  CPDFPageNode(const CPDFPageNode&) = delete;
  CPDFPageNode& operator=(const CPDFPageNode&) = delete;

  // Reads the node's dictionary (a reference or a dictionary value); nonzero when usable.
  virtual int32_t Load(CPDFParser* store, CPDFAcroForm* form, const CPDFObj* value) = 0;
  virtual void Unload() = 0;
  // 0, or the code of the first problem found below the node.
  virtual int32_t CheckConformance() { return 0; }
  // Marks what a save writes for the node and below it; a page marks nothing of its own.
  virtual void MarkObjects(CPDFUsageMap*) {}

  int32_t kind;
  int32_t objNum = 0;  // 0 when the node was not given by reference
  int32_t gen = 0;
  // A page made for a kid that is no dictionary: an empty page of the boxes it inherits.
  bool standsIn = false;
  CPDFParser* store = nullptr;
  CPDFPageTree* parent = nullptr;
  CPDFAcroForm* form = nullptr;
};

// A new page, not loaded yet, that takes the boxes (each only when valid), the rotation and the
// resources (borrowed, may be null) its parent hands down; null when out of memory.
CPDFPageNode* KLNewPageNode(const CKLRect& mediaBox, const CKLRect& cropBox, int32_t rotation,
                            CPDFResources* resources);
// The resources of a node's Resources value, loaded but not locked; null when out of memory.
CPDFResources* KLNewResources(CPDFParser* store, const CPDFObj* value);
void KLDeleteResources(CPDFResources* resources);
// Deletes the document's shared resources (content/resources_cache.h); null does nothing.
void KLDeleteResourceCache(CPDFResourceCache* cache);
// Deletes the document's index of shared form content (content/form_content_cache.h).
void KLDeleteFormContentCache(CPDFFormContentCache* cache);
// Deletes the document's index of shared image decodings (content/decoded_images.h).
void KLDeleteDecodedImages(CPDFDecodedImages* images);
// The page of a leaf (a node of kind kKindPage).
CPDFPage* KLPageOfNode(CPDFPageNode* leaf);
// The leaf that is the page (its object number and generation).
const CPDFPageNode* KLNodeOfPage(const CPDFPage* page);
// The crop box after the page matrix, in points and in hundredths of a point.
void KLGetPageSize(const CPDFPage* page, CKLFixed& width, CKLFixed& height);
void KLGetPageSize100(const CPDFPage* page, int32_t& width, int32_t& height);
// The document's count of references to the page.
int16_t& KLPageRefCount(CPDFPage* page);
// The page's counted content lock (the first loads resources, content and annotations; 1 when
// the content is there, 0 when the cancel word stopped the load), its unlock, and the run of the
// locked content into a render target with the page matrix followed by `matrix` (then the
// annotations, unless `drawAnnots` is 0): 0, or nonzero when the run stopped or was cancelled.
int32_t KLLockPageContent(CPDFPage* page, int32_t* cancel);
void KLUnlockPageContent(CPDFPage* page);
int32_t KLRenderPageContent(CPDFPage* page, CPDFGRender* target, const CKLMatrix& matrix, int32_t drawAnnots,
                            int32_t* cancel);
// The page's characters collected into a text target, its content locked for the run
// (CPDFPage::CollectText): 0, or nonzero when the load or the run stopped or was cancelled.
int32_t KLCollectPageText(CPDFPage* page, CPDFGRenderText* target, int32_t* cancel);
