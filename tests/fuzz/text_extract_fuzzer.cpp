// Feeds arbitrary bytes as a whole document through text extraction as a viewer does it: the
// document opened, the text of its first pages (their annotations included) collected into the
// text target through the document, and the character under a few points of each page looked up.
// With KELVO_RESOURCE_DIR naming a build directory the predefined CMaps and installed faces take
// part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/pdf_doc.h"
#include "core/stream.h"
#include "fonts/res_env.h"
#include "render/text_target.h"

namespace {

constexpr int32_t kPages = 4;

const CPDFResEnv* Environment() {
  static CPDFResEnv* env = [] {
    const char* dir = std::getenv("KELVO_RESOURCE_DIR");
    CPDFResEnv* e = dir ? new CPDFResEnv : nullptr;
    if (e) e->SetResourceDir(dir);
    return e;
  }();
  return env;
}

// The corners and the middle of the page, in hundredths, and one point far outside it.
void LookUpPoints(const CPDFGRenderText& target) {
  const int32_t x1 = CPDFGRenderText::ToHundredths(target.window.x1);
  const int32_t y1 = CPDFGRenderText::ToHundredths(target.window.y1);
  const int32_t points[][2] = {{0, 0}, {x1, y1}, {x1 / 2, y1 / 2}, {0, y1}, {INT32_MIN, INT32_MAX}};
  for (const auto& p : points) {
    const int32_t index = target.CharAtPoint(p[0], p[1]);
    if (index < -1 || index >= target.Count()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  CKLStreamMemFix source(const_cast<uint8_t*>(data), static_cast<int32_t>(size));
  CPDFDoc doc;
  if (doc.Open(&source, nullptr, CPDFDoc::kOpenLinearized) == CPDFDoc::KLERR_OK &&
      doc.LoadCatalog(Environment()) == CPDFDoc::KLERR_OK) {
    // One target for every page, as a viewer's search keeps one: each collect starts it afresh.
    CPDFGRenderText target;
    const int32_t count = doc.GetPageCount();
    for (int32_t i = 0; i < count && i < kPages; ++i) {
      CPDFPage* page = doc.GetPage(i);
      if (!page) continue;
      int32_t cancel = 0;
      doc.CollectPageText(page, &target, &cancel);
      LookUpPoints(target);
      doc.ReleasePage(page);
    }
  }
  doc.Close();
  return 0;
}
