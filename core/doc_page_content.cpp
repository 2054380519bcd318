// The document's page-content entries: each takes the document lock for exactly its own work and
// reaches the page only through its small interface.
#include "core/page_node.h"
#include "core/pdf_doc.h"

// Each entry returns early on a null argument, before the lock is taken, and otherwise holds the
// lock around a single KL call. Loading passes that call's result on, while rendering and text
// collection turn a non-zero one into KLERR_RENDER_ERROR.
int32_t CPDFDoc::LoadPageContent(CPDFPage* page, int32_t* cancel) {
  if (!page) return 0;
  EnterCriticalSection(&lock);
  const int32_t loaded = KLLockPageContent(page, cancel);
  LeaveCriticalSection(&lock);
  return loaded;
}

// The document lock is not held between loading and unloading; each takes it afresh.
void CPDFDoc::UnloadPageContent(CPDFPage* page) {
  if (!page) return;
  EnterCriticalSection(&lock);
  KLUnlockPageContent(page);
  LeaveCriticalSection(&lock);
}

int32_t CPDFDoc::RenderPage(CPDFPage* page, CPDFGRender* target, const CKLMatrix& matrix, int32_t drawAnnots,
                            int32_t* cancel) {
  // Having nothing to draw or no target counts as success, not as an error.
  if (!page || !target) return KLERR_OK;
  EnterCriticalSection(&lock);
  const int32_t stopped = KLRenderPageContent(page, target, matrix, drawAnnots, cancel);
  LeaveCriticalSection(&lock);
  return stopped != 0 ? KLERR_RENDER_ERROR : KLERR_OK;
}

int32_t CPDFDoc::CollectPageText(CPDFPage* page, CPDFGRenderText* target, int32_t* cancel) {
  if (!page || !target) return KLERR_OK;
  EnterCriticalSection(&lock);
  const int32_t stopped = KLCollectPageText(page, target, cancel);
  LeaveCriticalSection(&lock);
  return stopped != 0 ? KLERR_RENDER_ERROR : KLERR_OK;
}
