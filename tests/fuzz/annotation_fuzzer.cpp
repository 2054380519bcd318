// Feeds arbitrary bytes as the annotations of a one-page document: the input becomes objects 6
// and up, the page's Annots names 6 to 9 and the interactive form's DR is object 5's value, so
// mutations reach the annotation loaders, their appearances and the defaults they draw with rather
// than the file syntax. Every annotation is drawn, changed through each property a host can set
// (which regenerates appearances), walked, exported and drawn again, and the document is saved
// into memory and its page drawn from the saved copy.
#include <cstddef>
#include <cstdint>
#include <string>

#include "annots/annot.h"
#include "core/pdf_obj.h"
#include "core/stream.h"
#include "core/usage_map.h"
#include "tests/fuzz/render_first_page.h"

namespace {

std::string BuildPdf(const uint8_t* data, size_t size) {
  std::string out = "%PDF-1.7\n";
  out += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /DR 5 0 R >> >>\nendobj\n";
  out += "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
  out += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 80] /Contents 4 0 R "
         "/Annots [6 0 R 7 0 R 8 0 R 9 0 R] >>\nendobj\n";
  out += "4 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj\n";
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  for (int number = 5; at < input.size(); ++number) {
    size_t end = input.find("endobj", at);
    if (end == std::string::npos) end = input.size();
    out += std::to_string(number) + " 0 obj\n" + input.substr(at, end - at) + "\nendobj\n";
    at = end + 6;
  }
  // No cross-reference table: the document is read by the scan.
  return out + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

void Change(CPDFParser* store, CPDFAnnot* a, uint8_t seed) {
  a->SetColor(0x80FF8000u ^ (static_cast<uint32_t>(seed) << 24));
  a->SetStrokeColor(0xFF0000FFu);
  a->SetInteriorColor(0x4000FF00u);
  a->SetBorderWidth(seed / 16.0f);
  const float dash[3] = {3.0f, seed / 32.0f, 1.0f};
  a->SetBorderDash(dash, seed % 4);
  CKLRect r;
  a->GetRect(&r);
  r.x1 += CKLFixed::kOne * (seed % 7);
  a->SetRect(r);
  a->SetHidden(seed & 1);
  a->SetLocked(seed & 2);
  a->SetReadOnly(seed & 4);
  a->SetContents("\xFE\xFF\0H\0i", 6);
  a->SetAppearanceState(seed & 8 ? "On" : "Off");
  a->AddTransparencyState(seed);
  CPDFUsageMap map;
  if (map.Init(static_cast<int32_t>(store->NewObjNum()))) a->MarkObjects(&map);
  CPDFDict exported;
  a->ExportDict(&exported);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  std::string pdf = BuildPdf(data, size);
  CKLStreamMemFix source(pdf.data(), static_cast<int32_t>(pdf.size()));
  CPDFDoc doc;
  if (doc.Open(&source, nullptr, 0) != CPDFDoc::KLERR_OK || doc.LoadCatalog(nullptr) != CPDFDoc::KLERR_OK) return 0;
  CPDFPage* page = doc.GetPage(0);
  if (!page) return 0;
  if (page->LockContent(nullptr)) {
    klfuzz::RenderLockedPage(page, 1);
    uint8_t seed = size ? data[size - 1] : 0;
    for (CPDFAnnot* a : page->annots) {
      if (a) Change(&doc.store, a, seed++);
    }
    klfuzz::RenderLockedPage(page, 1);
    page->UnlockContent();
  }
  doc.ReleasePage(page);
  CKLStreamMem saved;
  if (doc.SaveToStream(&saved, nullptr) != 1 || saved.size <= 0) return 0;
  std::string copy(reinterpret_cast<const char*>(saved.data), saved.size);
  klfuzz::RenderFirstPage(copy, nullptr, 1);
  return 0;
}
