// kelvo-open: opens a PDF file with the engine as a host's open does (header, cross-reference
// data or the repair scan, the linearized path, the catalog and the page tree) and prints its page
// count and every page's size, as `pdfinfo -f 1 -l N` does. The peer comparisons time it in a
// child process beside the peer tools. Exit code 0, or the document's failure code.
#include <cstdio>

#include "core/pdf_doc.h"
#include "core/stream.h"
#include "security/sec_hand_std.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kelvo-open FILE\n", stderr);
    return 64;
  }
  CKLStreamFile file;
  if (file.Open(argv[1]) != CKLFile::kOpened) return 1;
  // As a host's open without a password: files whose user password is empty open. The handler
  // outlives the document.
  CPDFSecHandStd handler(static_cast<const uint8_t*>(nullptr), 0);
  CPDFDoc doc;
  int32_t code = doc.Open(&file, &handler, CPDFDoc::kOpenLinearized);
  if (code == CPDFDoc::KLERR_OK) code = doc.LoadCatalog(nullptr);
  if (code != CPDFDoc::KLERR_OK) return code;
  const int32_t pages = doc.GetPageCount();
  std::printf("Pages: %d\n", pages);
  for (int32_t i = 0; i < pages; ++i) {
    std::printf("Page %d size: %d x %d\n", i + 1, doc.GetPageWidth(i), doc.GetPageHeight(i));
  }
  return 0;
}
