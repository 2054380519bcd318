// Feeds arbitrary bytes as the navigation objects of a ten-page document: the input becomes the
// catalog's Outlines, Names and Dests and one Link annotation on the first page, so mutations hit
// the outline loader, the name trees, actions, destinations and file references rather than
// the file syntax. Every outline item and the link are asked where they go.
#include <cstddef>
#include <cstdint>
#include <string>

#include "annots/annot.h"
#include "core/outline.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "core/text_convert.h"

namespace {

// Objects 13 and up come from the input, split at "endobj"; the catalog names 13 as Outlines, 14
// as Names, 15 as Dests and the first page's Annots as [16 0 R].
std::string BuildPdf(const uint8_t* data, size_t size) {
  std::string objects[16];
  objects[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines 13 0 R /Names 14 0 R /Dests 15 0 R >>";
  objects[1] = "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 11 0 R 12 0 R] /Count 10 >>";
  objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Annots [16 0 R] >>";
  for (int i = 3; i < 12; ++i) objects[i] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>";
  std::string out = "%PDF-1.7\n";
  for (int i = 0; i < 12; ++i) out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  for (int number = 13; at < input.size(); ++number) {
    size_t end = input.find("endobj", at);
    if (end == std::string::npos) end = input.size();
    out += std::to_string(number) + " 0 obj\n" + input.substr(at, end - at) + "\nendobj\n";
    at = end + 6;
  }
  // No cross-reference table: the document is read by the scan.
  return out + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

void Visit(CPDFDoc& doc, const CPDFOutlineItem* item, int& budget) {
  for (; item && budget > 0; item = item->nextSibling, --budget) {
    CKLFixed height = 0;
    CPDFStrUTF16 text;
    doc.GetOutlineDest(item, &height);
    doc.GetOutlineURI(item, &text);
    doc.GetOutlineFile(item, &text);
    Visit(doc, item->firstChild, budget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  std::string pdf = BuildPdf(data, size);
  CKLStreamMemFix source(reinterpret_cast<uint8_t*>(pdf.data()), static_cast<int32_t>(pdf.size()));
  CPDFDoc doc;
  if (doc.Open(&source, nullptr, 0) == CPDFDoc::KLERR_OK && doc.LoadCatalog(nullptr) == CPDFDoc::KLERR_OK) {
    int budget = 2000;
    Visit(doc, doc.GetOutlineRoot(), budget);
    CKLBytes name;
    for (const char* key : {"a", "b", "Chapter1"}) {
      name.Set(key, static_cast<int32_t>(std::char_traits<char>::length(key)));
      doc.FindNamedDest(&name);
    }
    CPDFObj link;
    link.SetRef(16, 0);
    if (CPDFAnnot* annot = CPDFAnnot::Create(&doc.store, nullptr, &link)) {
      CKLFixed height = 0;
      CPDFStrUTF16 text;
      doc.GetAnnotDest(0, annot, &height);
      doc.GetAnnotURI(annot, &text);
      delete annot;
    }
  }
  doc.Close();
  return 0;
}
