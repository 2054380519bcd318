// Small PDF files built by the tests themselves.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kltest {

// A complete PDF file from its objects (object i + 1 is objects[i]) with a correct classic
// cross-reference table; `trailer` is added to the trailer after /Size and /Root 1 0 R.
inline std::string MakePdf(const std::vector<std::string>& objects, const std::string& trailer = "") {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailer +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A one-page Letter document whose further objects start at number 4.
inline std::string OnePagePdf(const std::vector<std::string>& more = {}, const std::string& trailer = "") {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};
  objects.insert(objects.end(), more.begin(), more.end());
  return MakePdf(objects, trailer);
}

// A stream object: the dictionary entries, /Length and the data.
inline std::string StreamObject(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A one-page document of width x height points drawing `content` with `resources` (the inside of
// the Resources dictionary); further objects start at number 5.
inline std::string ContentPagePdf(int width, int height, const std::string& content, const std::string& resources = "",
                                  const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
                                          std::to_string(height) + "] /Contents 4 0 R /Resources << " + resources +
                                          " >> >>",
                                      StreamObject("", content)};
  objects.insert(objects.end(), more.begin(), more.end());
  return MakePdf(objects);
}

}  // namespace kltest
