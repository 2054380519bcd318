// Feeds arbitrary bytes to the loading of an interactive form and its XFA bindings: the input up
// to its first NUL byte is the XFA template packet (object 5), the rest becomes objects 6 and up,
// of which the AcroForm's Fields names 6 and 7 and its XFA array names 8 as the datasets packet.
// So mutations reach the template walk and the XML parser on one side and the field tree whose
// names the bindings are matched to on the other. The loaded tree is then searched by paths taken
// from the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "annots/acroform.h"
#include "annots/form_field.h"
#include "core/pdf_doc.h"
#include "core/stream.h"

namespace {

std::string BuildPdf(const std::string& templ, const std::string& objects) {
  std::string out = "%PDF-1.7\n";
  out += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>\nendobj\n";
  out += "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
  out += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 80] >>\nendobj\n";
  out += "4 0 obj\n<< /Fields [6 0 R 7 0 R] /XFA [(preamble) 9 0 R (template) 5 0 R (datasets) 8 0 R] >>\nendobj\n";
  out += "5 0 obj\n<< /Length " + std::to_string(templ.size()) + " >>\nstream\n" + templ + "\nendstream\nendobj\n";
  size_t at = 0;
  for (int number = 6; at < objects.size(); ++number) {
    size_t end = objects.find("endobj", at);
    if (end == std::string::npos) end = objects.size();
    out += std::to_string(number) + " 0 obj\n" + objects.substr(at, end - at) + "\nendobj\n";
    at = end + 6;
  }
  // No cross-reference table: the document is read by the scan.
  return out + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// Searches every top-level field with each of the first 64 lines of `paths`.
void Search(CPDFAcroForm* form, const std::string& paths) {
  size_t at = 0;
  for (int n = 0; n < 64 && at < paths.size(); ++n) {
    size_t end = paths.find('\n', at);
    if (end == std::string::npos) end = paths.size();
    const std::string path = paths.substr(at, end - at);
    for (CPDFField* top : form->Fields()) {
      if (top) top->FindByPath(path.c_str());
    }
    at = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string templ = input.substr(0, split);
  const std::string objects = split == std::string::npos ? std::string() : input.substr(split + 1);
  std::string pdf = BuildPdf(templ, objects);
  CKLStreamMemFix source(pdf.data(), static_cast<int32_t>(pdf.size()));
  CPDFDoc doc;
  if (doc.Open(&source, nullptr, 0) != CPDFDoc::KLERR_OK || doc.LoadCatalog(nullptr) != CPDFDoc::KLERR_OK) return 0;
  CPDFAcroForm* form = doc.GetAcroForm();
  if (!form) return 0;
  Search(form, templ.substr(0, 4096));
  for (CPDFField* top : form->Fields()) {
    if (top) top->Find(form->datasetsRef.num);
  }
  return 0;
}
