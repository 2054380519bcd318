// Walks every annotation of the corpus, for the tests that check something of each one.
#pragma once

#include <string>

#include "annots/annot.h"
#include "content/page.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"
#include "tests/support/test_support.h"

namespace kltest {

// visit(path, pageIndex, annotation) for every annotation of every page of CorpusFiles(), with the
// page's content locked; files that do not open are skipped.
template <class Visit>
void ForEachCorpusAnnot(Visit&& visit) {
  for (const std::string& path : CorpusFiles()) {
    OpenedDoc opened(path);
    if (!opened.IsOpen() || opened.doc.LoadCatalog(ProcessResEnv()) != CPDFDoc::KLERR_OK) continue;
    const int32_t pages = opened.doc.GetPageCount();
    for (int32_t i = 0; i < pages; ++i) {
      CPDFPage* page = opened.doc.GetPage(i);
      if (!page) continue;
      int32_t cancel = 0;
      if (page->LockContent(&cancel) == 1) {
        for (CPDFAnnot* a : page->annots) {
          if (a) visit(path, i, a);
        }
        page->UnlockContent();
      }
      opened.doc.ReleasePage(page);
    }
  }
}

}  // namespace kltest
