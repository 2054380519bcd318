// What the corpus and the peer tools say of its documents, for the tests that open whole files:
// the passwords the corpus's own suites use, pdfinfo's pages, and the files whose page tree we
// read otherwise than pdfinfo.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/peer_cache.h"

namespace kltest {

// The path below the corpus root ("pdfjs/x.pdf"); the path itself outside it.
std::string CorpusName(const std::string& path);

// Passwords of the encrypted corpus files, as the suites that came with them open them.
struct CorpusPasswords {
  explicit CorpusPasswords(const std::string& corpus);

  // pdf.js's manifest: (file base name, password), in the manifest's order.
  std::vector<std::pair<std::string, std::string>> manifest;
  // qpdf's table of encrypted files: (name between "enc-" and ".pdf", password), in its order.
  std::vector<std::pair<std::string, std::string>> qpdfTable;
  // The other passwords qpdf's script passes, on command lines and in its C API table; each once.
  std::vector<std::string> qpdfOthers;
};

// The encrypted corpus files present under `corpus`, by path, each with a password its suite
// opens it with (qpdf's table first, then pdf.js's manifest).
std::vector<std::pair<std::string, std::string>> ListedPasswords(const std::string& corpus);

// The pages of a file as pdfinfo reports them.
struct PdfinfoPages {
  bool opened = false;  // pdfinfo read the file
  bool encrypted = false;
  int pages = 0;
  // Width and height in hundredths of a point after the page's rotation, from its CropBox, by
  // page number from 1; a page without a CropBox line is missing.
  std::map<int, std::pair<int, int>> sizes;
};

// pdfinfo's pages of the file, opened with the password as the user's, else as the owner's; a
// run longer than `seconds` counts as not opened.
PdfinfoPages RunPdfinfo(const std::string& path, const std::string* password, int seconds = kPeerAnswerSeconds);

// Corpus files (by CorpusName) whose pages the engine reads otherwise than pdfinfo, for a reason
// it keeps, with that reason.
const std::map<std::string, std::string>& PdfinfoPageDifferences();

}  // namespace kltest
