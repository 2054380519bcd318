// Documents for the navigation tests: ten pages (objects 3 to 12, page i of height 700 + 10 i)
// whose catalog takes extra entries; further objects start at number 13.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/pdf_doc.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"

namespace kltest {

inline std::string NavPdf(const std::string& catalogEntries, const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R " + catalogEntries + " >>",
                                      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R "
                                      "11 0 R 12 0 R] /Count 10 >>"};
  for (int i = 0; i < 10; ++i)
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 " + std::to_string(700 + 10 * i) + "] >>");
  objects.insert(objects.end(), more.begin(), more.end());
  return MakePdf(objects);
}

// Opened with its catalog loaded; null when either fails.
inline std::unique_ptr<OpenedDoc> OpenNavDoc(const std::string& pdf) {
  auto opened = std::make_unique<OpenedDoc>(std::vector<uint8_t>(pdf.begin(), pdf.end()));
  if (!opened->IsOpen() || opened->doc.LoadCatalog(nullptr) != CPDFDoc::KLERR_OK) return nullptr;
  return opened;
}

}  // namespace kltest
