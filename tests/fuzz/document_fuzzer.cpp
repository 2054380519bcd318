// Feeds arbitrary bytes as a whole document through what a host's open does: the header search,
// cross-reference data or the scan, the standard security handler, the linearized path and hint
// tables, the catalog with optional content and output intents, the page tree, page sizes, the
// document information, and the name trees with a named destination's page.
#include <cstddef>
#include <cstdint>

#include "core/pdf_doc.h"
#include "core/stream.h"
#include "core/text_convert.h"
#include "content/page.h"
#include "security/sec_hand_std.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  // The first byte picks the open flags and whether a password is given.
  const uint8_t mode = data[0];
  CKLStreamMemFix source(const_cast<uint8_t*>(data + 1), static_cast<int32_t>(size - 1));
  static const uint8_t kPassword[] = "user";
  CPDFSecHandStd handler(mode & 1 ? kPassword : nullptr, mode & 1 ? 4 : 0);
  const int32_t flags = (mode & 2 ? CPDFDoc::kOpenLinearized : 0) |
                        (mode & 4 ? CPDFDoc::kOpenHintPageSizes : 0);

  CPDFDoc doc;
  if (doc.Open(&source, &handler, flags) == CPDFDoc::KLERR_OK &&
      doc.LoadCatalog(nullptr) == CPDFDoc::KLERR_OK) {
    const int32_t count = doc.GetPageCount();
    for (int32_t i = 0; i < count && i < 64; ++i) {
      doc.GetPageWidth(i);
      doc.GetPageHeight(i);
      if (CPDFPage* page = doc.GetPage(i)) doc.ReleasePage(page);
    }
    int32_t w = 0, h = 0;
    doc.GetMaxPageSize(&w, &h);
    CPDFStrUTF16 text;
    doc.GetMeta("Title", &text);
    doc.GetMeta("pdf/a", &text);
    CKLBytes name;
    name.Set("Doc-Start", 9);
    doc.FindNamedDest(&name);
  }
  doc.Close();
  return 0;
}
